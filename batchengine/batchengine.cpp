// The bench's engine: the coordinator that prepares a bench, wires its parts and ends it.
#include "batchengine/batchengine.h"

#include "batchengine/benchlabels.h"
#include "batchengine/benchrecorder.h"
#include "batchengine/portrunner.h"
#include "batchengine/sharedrows.h"
#include "plan/benchports.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {
const QString StillRunning = QStringLiteral("the bench is running: finish it first");
const QString NoPrinter = QStringLiteral("no label printer: give one with --label-printer");
} // namespace

struct BatchEngine::Run {
    // As prepared; its ports and labels as set last.
    BatchRequest request;
    // The plan as read, its rows' ports as the plan names them.
    Plan plan;
    QStringList planPorts;
    QString bench;
    // The shared ledger's start while it goes on beside.
    std::unique_ptr<SharedLedgerOpening> opening;
    // The journal and its lines, until the book is read from them.
    std::unique_ptr<Ledger> journal;
    std::vector<LedgerLine> earlier;
    // The shared ledger as its start left it, until the book is read.
    std::optional<SharedLedgerOpening::Opened> shared;
    // The parts of a prepared bench, each of those after it using the ones before.
    std::unique_ptr<BenchRecorder> recorder;
    std::unique_ptr<RowSource> rows;
    std::unique_ptr<BenchLabels> labels;
    std::vector<std::unique_ptr<PortRunner>> ports;
    // Once the ports have ended, the lines still to be delivered are tried once more.
    enum class LastDelivery { NotTried, Trying, Tried };
    LastDelivery lastDelivery = LastDelivery::NotTried;
    QDateTime started;
    QElapsedTimer clock;
    bool running = false;
    bool closing = false;
};

BatchEngine::BatchEngine(QObject *parent)
    : QObject(parent)
{}

BatchEngine::~BatchEngine() = default;

std::optional<BatchEngine::Failure> BatchEngine::prepare(const BatchRequest &request)
{
    if (auto failed = beginPreparing(request, true))
        return failed;
    if (SharedLedger::isDatabaseUri(request.ledgerPath)) {
        auto opened = SharedLedgerOpening::open(
            openingOf(request), [this](const QString &reason) { nameStillHeld(reason); });
        if (auto failed = adoptShared(request, opened))
            return failed;
    }
    return endPreparing();
}

void BatchEngine::prepareBeside(const BatchRequest &request)
{
    if (auto failed = beginPreparing(request, false)) {
        emit prepared(failed);
        return;
    }
    if (!SharedLedger::isDatabaseUri(request.ledgerPath)) {
        emit prepared(endPreparing());
        return;
    }
    // The run's own: a later preparation that replaces the run lets go of it, and of its answer.
    m_run->opening = std::make_unique<SharedLedgerOpening>();
    m_run->opening->start(
        openingOf(request), [this](const QString &reason) { nameStillHeld(reason); },
        [this, request](SharedLedgerOpening::Result &opened) {
            m_run->opening.release()->deleteLater();
            auto failed = adoptShared(request, opened);
            if (!failed)
                failed = endPreparing();
            emit prepared(failed);
        });
}

bool BatchEngine::preparing() const
{
    return m_run && m_run->opening;
}

std::optional<BatchEngine::Failure> BatchEngine::refusedWhileRunning() const
{
    if (running())
        return Failure{Failure::Kind::Usage, {StillRunning}};
    return std::nullopt;
}

// The plan checked whole and the journal opened and read, for a new run.
std::optional<BatchEngine::Failure> BatchEngine::beginPreparing(const BatchRequest &request,
                                                                bool portNeeded)
{
    if (auto refused = refusedWhileRunning())
        return refused;
    m_run = std::make_unique<Run>();
    auto read = readPlan(request.planPath);
    if (auto *errors = std::get_if<QStringList>(&read))
        return Failure{Failure::Kind::Plan, *errors};
    m_run->plan = std::get<Plan>(std::move(read));
    m_run->request = request;
    if (portNeeded && !request.labelsOnly) {
        Plan renamed = m_run->plan;
        if (benchPorts(request.ports, renamed).isEmpty())
            return noPort();
    }
    m_run->planPorts = m_run->plan.ports();
    // A ledger in a file is one bench's, whose lines name none.
    if (SharedLedger::isDatabaseUri(request.ledgerPath))
        m_run->bench = benchNameOf(request);
    return openLedger(request);
}

std::optional<BatchEngine::Failure> BatchEngine::openLedger(const BatchRequest &request)
{
    auto ledger = Ledger::open(journalPathOf(request));
    if (const auto *error = std::get_if<Ledger::OpenError>(&ledger))
        return failureOf(*error);
    m_run->journal = std::move(std::get<std::unique_ptr<Ledger>>(ledger));
    for (const QString &line : m_run->journal->unreadable())
        emit noted({BenchNote::Kind::LineLeftOut, m_run->journal->path(), line});
    m_run->earlier = m_run->journal->takeEarlierLines();
    return std::nullopt;
}

SharedLedgerOpening::Request BatchEngine::openingOf(const BatchRequest &request) const
{
    return {request.ledgerPath, m_run->bench, sharedPlanNameOf(request), m_run->plan.rows,
            m_run->earlier};
}

// The plan adopted by the database, or checked against the one it has, and this bench's journal
// delivered where the database lacks it: the book is then read from every bench's lines.
std::optional<BatchEngine::Failure> BatchEngine::adoptShared(const BatchRequest &request,
                                                             SharedLedgerOpening::Result &opened)
{
    Run &run = *m_run;
    if (const auto *error = std::get_if<SharedLedger::Error>(&opened)) {
        run.journal.reset();
        return failureOf(*error, request.planPath);
    }
    run.shared = std::get<SharedLedgerOpening::Opened>(std::move(opened));
    run.earlier = SharedRows::earlierLines(*run.shared);
    return std::nullopt;
}

void BatchEngine::nameStillHeld(const QString &reason)
{
    emit noted({BenchNote::Kind::NameStillHeld, {}, reason});
}

// The book read from the ledger, the bench's parts made over it, and a port runner for each port.
std::optional<BatchEngine::Failure> BatchEngine::endPreparing()
{
    Run &run = *m_run;
    Plan plan = run.plan;
    const QStringList ports =
        run.request.labelsOnly ? QStringList() : benchPorts(run.request.ports, plan);
    auto book = RowBook::fromLedger(plan, run.earlier, run.request.redo, run.bench);
    if (auto *errors = std::get_if<QStringList>(&book)) {
        m_run = std::make_unique<Run>();
        return Failure{Failure::Kind::Usage, *errors};
    }
    run.recorder = std::make_unique<BenchRecorder>(std::move(run.journal),
                                                   std::get<RowBook>(std::move(book)), run.bench);
    connect(run.recorder.get(), &BenchRecorder::recorded, this, &BatchEngine::recorded);
    connect(run.recorder.get(), &BenchRecorder::journalFailed, this, &BatchEngine::journalFailed);
    if (run.shared) {
        run.rows = std::make_unique<SharedRows>(*run.recorder, *std::exchange(run.shared, {}),
                                                run.request.redo);
    } else {
        run.rows = std::make_unique<BookRows>(*run.recorder);
    }
    connect(run.rows.get(), &RowSource::noted, this, &BatchEngine::noted);
    connect(run.rows.get(), &RowSource::learned, this, &BatchEngine::learned);
    connect(run.rows.get(), &RowSource::planMoved, this, &BatchEngine::endWhenIdle);
    if (auto failed = openLabels()) {
        m_run = std::make_unique<Run>();
        return failed;
    }
    for (const QString &warning : run.recorder->book().warnings())
        emit noted({BenchNote::Kind::BookWarning, {}, warning});
    if (auto failed = settleLastRun())
        return failed;
    addPorts(ports);
    return std::nullopt;
}

std::optional<BatchEngine::Failure> BatchEngine::settleLastRun()
{
    BenchRecorder &recorder = *m_run->recorder;
    for (const int row : recorder.book().interrupted()) {
        const QString detail =
            QStringLiteral("the last batch ended while writing it: the dongle may hold it");
        if (!recorder.settle(row, Outcome::SetAside, detail))
            return Failure{Failure::Kind::LedgerUnwritable, {recorder.error()}};
        emit noted({BenchNote::Kind::SetAsideAtStart, {}, detail, row});
    }
    for (const int row : recorder.book().labelsUnknown()) {
        recorder.settle(row, Outcome::LabelUnknown,
                        QStringLiteral("the last batch ended before the printer answered: printed "
                                       "or not, it is not printed again by itself"));
    }
    if (recorder.failed())
        return Failure{Failure::Kind::LedgerUnwritable, {recorder.error()}};
    return std::nullopt;
}

void BatchEngine::addPorts(const QStringList &ports)
{
    for (const QString &port : ports) {
        auto runner = std::make_unique<PortRunner>(port, m_run->request.program, *m_run->rows);
        PortRunner *each = runner.get();
        connect(each, &PortRunner::changed, this, &BatchEngine::portChanged);
        connect(each, &PortRunner::rowEnded, this,
                [this, each](int row, Outcome outcome, const QString &detail) {
                    settle(*each, row, outcome, detail);
                });
        connect(each, &PortRunner::ended, this, &BatchEngine::endWhenIdle);
        m_run->ports.push_back(std::move(runner));
    }
}

std::optional<BatchEngine::Failure> BatchEngine::setPorts(const QStringList &ports)
{
    if (auto refused = refusedWhileRunning())
        return refused;
    if (!m_run || !m_run->recorder)
        return noPort();
    Plan plan = m_run->plan;
    const QStringList named = benchPorts(ports, plan);
    m_run->request.ports = ports;
    m_run->recorder->book().renamePorts(plan);
    m_run->ports.clear();
    addPorts(named);
    if (named.isEmpty())
        return noPort();
    return std::nullopt;
}

std::optional<BatchEngine::Failure>
BatchEngine::setLabels(const std::optional<LabelRequest> &labels)
{
    if (auto refused = refusedWhileRunning())
        return refused;
    if (!m_run || !m_run->recorder)
        return Failure{Failure::Kind::Usage, {QStringLiteral("no plan")}};
    m_run->labels.reset();
    m_run->request.labels = labels;
    return openLabels();
}

BatchEngine::LabelNames BatchEngine::labelNamesOf(const BatchRequest &request)
{
    return {SharedLedger::isDatabaseUri(request.ledgerPath) && !request.planName.isEmpty()
                ? request.planName
                : QFileInfo(request.planPath).completeBaseName(),
            benchNameOf(request)};
}

// The printer and the template checked, and the names that go on the labels.
std::optional<BatchEngine::Failure> BatchEngine::openLabels()
{
    const BatchRequest &request = m_run->request;
    if (!request.labels)
        return std::nullopt;
    const LabelNames names = labelNamesOf(request);
    auto labels = BenchLabels::open(*request.labels, names.plan, names.bench, *m_run->recorder);
    if (const auto *refusal = std::get_if<LabelDesk::Refusal>(&labels))
        return failureOf(*refusal);
    m_run->labels = std::get<std::unique_ptr<BenchLabels>>(std::move(labels));
    connect(m_run->labels.get(), &BenchLabels::testAnswered, this, &BatchEngine::testLabelAnswered);
    connect(m_run->labels.get(), &BenchLabels::nowIdle, this, &BatchEngine::endWhenIdle);
    return std::nullopt;
}

std::optional<QString> BatchEngine::reprint(int row)
{
    if (!m_run || !m_run->labels)
        return NoPrinter;
    return m_run->labels->reprint(row);
}

std::optional<QString> BatchEngine::printTestLabel()
{
    if (!m_run || !m_run->labels)
        return NoPrinter;
    return m_run->labels->printTest();
}

void BatchEngine::start()
{
    Run &run = *m_run;
    run.running = true;
    run.closing = false;
    run.lastDelivery = Run::LastDelivery::NotTried;
    run.started = QDateTime::currentDateTimeUtc();
    run.clock.start();
    run.rows->start();
    // A bench whose rows are all done already ends before it asks a port.
    endWhenIdle();
    for (const auto &port : run.ports) {
        if (run.running)
            port->start();
    }
}

void BatchEngine::settle(PortRunner &port, int row, Outcome outcome, const QString &detail)
{
    const std::optional<LedgerLine> line =
        m_run->recorder->settle(port.port(), row, outcome, detail);
    if (!line)
        return;
    port.showLine(*line);
    if (m_run->labels)
        m_run->labels->due(*line);
}

// A ledger that cannot be written closes the bench.
void BatchEngine::journalFailed(bool first)
{
    if (first) {
        emit noted(
            {BenchNote::Kind::LedgerUnwritable, m_run->recorder->path(), m_run->recorder->error()});
    }
    close();
}

void BatchEngine::finish()
{
    if (running() && !m_run->closing)
        close();
}

void BatchEngine::stopNow()
{
    if (!m_run)
        return;
    if (running() && m_run->rows)
        m_run->rows->stop();
    if (m_run->labels)
        m_run->labels->dropWaiting();
    finish();
    for (const auto &port : m_run->ports)
        port->stopWriting();
}

void BatchEngine::close()
{
    m_run->closing = true;
    for (const auto &port : m_run->ports)
        port->close();
}

void BatchEngine::endWhenIdle()
{
    Run &run = *m_run;
    if (!run.running)
        return;
    if (!run.closing && run.recorder->book().finished()) {
        // Closing ends the idle ports, each of which comes back here: the bench may have ended.
        close();
        if (!run.running)
            return;
    }
    const bool idle = std::all_of(run.ports.begin(), run.ports.end(),
                                  [](const auto &port) { return port->hasEnded(); });
    if (!idle)
        return;
    // The labels of the last rows are printed or failed first, within their deadlines.
    if (run.labels && !run.labels->idle())
        return;
    using LastDelivery = Run::LastDelivery;
    if (run.lastDelivery == LastDelivery::Trying)
        return;
    if (run.lastDelivery == LastDelivery::NotTried) {
        run.lastDelivery = LastDelivery::Trying;
        deliverWaiting([this] {
            m_run->lastDelivery = LastDelivery::Tried;
            endWhenIdle();
        });
        return;
    }
    // A shared plan's lines are still looked for, so that a window shows the other benches'
    // rows until it is closed or prepared again.
    run.running = false;
    emit ended();
}

void BatchEngine::deliverWaiting(const std::function<void()> &then)
{
    if (!m_run || !m_run->rows) {
        then();
        return;
    }
    m_run->rows->deliverWaiting(then);
}

std::optional<QString> BatchEngine::redo(int row)
{
    if (running())
        return StillRunning;
    auto refused = m_run->recorder->book().redo(row);
    if (!refused)
        m_run->rows->redo(row);
    return refused;
}

BatchTotals BatchEngine::totals() const
{
    using State = RowBook::State;
    BatchTotals totals;
    if (!m_run || !m_run->recorder)
        return totals;
    const RowBook &book = m_run->recorder->book();
    totals.rows = int(book.rows().size());
    totals.done = book.count(State::Done);
    totals.failed = book.count(State::Failed);
    totals.setAside = book.count(State::SetAside);
    totals.left = book.count(State::Queued) + book.count(State::InProgress);
    totals.doneHere = m_run->started.isValid() ? book.doneBy(m_run->bench, m_run->started) : 0;
    totals.seconds = m_run->clock.isValid() ? double(m_run->clock.elapsed()) / 1000 : 0;
    return totals;
}

const RowBook &BatchEngine::book() const
{
    return m_run->recorder->book();
}

bool BatchEngine::running() const
{
    return m_run && m_run->running;
}

bool BatchEngine::ledgerFailed() const
{
    return m_run && m_run->recorder && m_run->recorder->failed();
}

qsizetype BatchEngine::linesWaiting() const
{
    return m_run && m_run->rows ? m_run->rows->linesWaiting() : 0;
}

QStringList BatchEngine::ports() const
{
    QStringList ports;
    if (m_run) {
        for (const auto &port : m_run->ports)
            ports << port->port();
    }
    return ports;
}

QStringList BatchEngine::planPorts() const
{
    return m_run ? m_run->planPorts : QStringList();
}

QString BatchEngine::ledgerPath() const
{
    if (m_run && m_run->recorder)
        return m_run->recorder->path();
    return m_run && m_run->journal ? m_run->journal->path() : QString();
}

QString BatchEngine::ledgerServer() const
{
    return m_run && m_run->rows ? m_run->rows->server() : QString();
}

const std::vector<LedgerLine> &BatchEngine::earlierLines() const
{
    return m_run->earlier;
}
