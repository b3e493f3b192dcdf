// A bench made ready to start: its plan read, its ledger opened and read, its parts made over
// the book; and its ports and labels changed before a start.
#include "batchengine/batchengine.h"

#include "batchengine/benchrun.h"
#include "batchengine/checkstation.h"
#include "batchengine/sharedrows.h"
#include "plan/benchports.h"

#include <QFileInfo>

#include <utility>

// Readies a bench in three steps: beginPreparing reads the plan and the journal into a new Run,
// adoptShared takes in a database ledger when one is named, and endPreparing builds the book,
// recorder, row source, labels and ports from them. prepare goes through the steps in one call and
// returns the failure, while prepareBeside leaves the database step to go on beside and answers
// with the prepared signal. The steps hand their results on through m_run, so their order is
// fixed. setPorts and setLabels change a prepared run later, and are refused while it runs.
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

// A missing port is no failure here, since setPorts can still name one. With a plan fault or a
// ledger in a file, prepared is emitted before this returns, so a listener must be connected
// beforehand.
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
    // The request is captured by copy: the answer may come after the caller's own is gone.
    m_run->opening->start(
        openingOf(request), [this](const QString &reason) { nameStillHeld(reason); },
        [this, request](SharedLedgerOpening::Result &opened) {
            // The opening is what calls this function, so it is deleted later from the event loop,
            // not in the middle of its own call. Releasing it first also makes preparing() false
            // by the time prepared is emitted.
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

// The plan checked whole and the journal opened and read, for a new run.
std::optional<BatchEngine::Failure> BatchEngine::beginPreparing(const BatchRequest &request,
                                                                bool portNeeded)
{
    // This comes before m_run is replaced, which would otherwise destroy the parts of a bench at
    // work.
    if (auto refused = refusedWhileRunning())
        return refused;
    m_run = std::make_unique<Run>();
    auto read = readPlan(request.planPath);
    if (auto *errors = std::get_if<QStringList>(&read))
        return Failure{Failure::Kind::Plan, *errors};
    m_run->plan = std::get<Plan>(std::move(read));
    m_run->request = request;
    if (portNeeded && !request.labelsOnly) {
        // benchPorts is given a copy, so that m_run->plan keeps the ports as the plan names them.
        // The check stands before openLedger, so a bench without a port fails before its ledger is
        // opened.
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
    // A line that cannot be read is noted and left out; it does not stop the preparation.
    for (const QString &line : m_run->journal->unreadable())
        emit noted({BenchNote::Kind::LineLeftOut, m_run->journal->path(), line});
    m_run->earlier = m_run->journal->takeEarlierLines();
    return std::nullopt;
}

// Valid only after beginPreparing, which fills in the bench's name, the plan and the journal's
// earlier lines.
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
        // The journal is let go at once, as the failed run itself stays until another preparation
        // replaces it.
        run.journal.reset();
        return failureOf(*error, request.planPath);
    }
    run.shared = std::get<SharedLedgerOpening::Opened>(std::move(opened));
    // These lines take the place of the journal's own, which have already gone into the opening's
    // request.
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
    // The ports are worked out before the book is made, because benchPorts works on the same local
    // plan that the book is then read from.
    const QStringList ports =
        run.request.labelsOnly ? QStringList() : benchPorts(run.request.ports, plan);
    auto book = RowBook::fromLedger(plan, run.earlier, run.request.redo, run.bench);
    if (auto *errors = std::get_if<QStringList>(&book)) {
        // An empty run drops the journal and all else held so far. The reference run is dangling
        // from here on, so nothing may use it before the return.
        m_run = std::make_unique<Run>();
        return Failure{Failure::Kind::Usage, *errors};
    }
    // The journal moves into the recorder. From here a non-null recorder is what tells setPorts
    // and setLabels that a plan is prepared.
    run.recorder = std::make_unique<BenchRecorder>(std::move(run.journal),
                                                   std::get<RowBook>(std::move(book)), run.bench);
    // Connected before settleLastRun, so that the lines it records are passed on as well.
    connect(run.recorder.get(), &BenchRecorder::recorded, this, &BatchEngine::recorded);
    connect(run.recorder.get(), &BenchRecorder::journalFailed, this, &BatchEngine::journalFailed);
    if (run.shared) {
        // The exchange leaves run.shared empty: the opened ledger now belongs to the row source
        // alone.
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
    // The leftovers of the last batch are settled before a port runner exists that could ask for
    // rows.
    if (auto failed = settleLastRun())
        return failed;
    addPorts(ports);
    return std::nullopt;
}

std::optional<BatchEngine::Failure> BatchEngine::settleLastRun()
{
    BenchRecorder &recorder = *m_run->recorder;
    // Such a row is set aside rather than written again, since its dongle may already hold the
    // settings. The note goes out only once the line is in the journal.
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
    // The loop above ignores what settle returns; failed() stays true after one failed append, so
    // a single look here covers all its rows.
    if (recorder.failed())
        return Failure{Failure::Kind::LedgerUnwritable, {recorder.error()}};
    return std::nullopt;
}

void BatchEngine::addPorts(const QStringList &ports)
{
    // A check station takes this branch and returns, so m_run->ports stays empty and no runner
    // draws rows.
    if (m_run->request.check) {
        // Its own ports alone: the plan's port column names the bench's.
        Plan none;
        m_run->checks =
            std::make_unique<CheckStation>(benchPorts(m_run->request.ports, none),
                                           m_run->request.program, *m_run->recorder, m_run->scans);
        connect(m_run->checks.get(), &CheckStation::portChanged, this, &BatchEngine::portChanged);
        connect(m_run->checks.get(), &CheckStation::portEnded, this, &BatchEngine::endWhenIdle);
        return;
    }
    for (const QString &port : ports) {
        auto runner = std::make_unique<PortRunner>(port, m_run->request.program, *m_run->rows,
                                                   m_run->request.scan ? &m_run->scans : nullptr);
        // The plain pointer stays good when the unique_ptr moves into the vector, as the runner
        // itself does not move. The lambda needs it to tell settle which port's row ended.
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
    // Each call starts again from the plan's own port names, so names set by an earlier call do
    // not carry over.
    Plan plan = m_run->plan;
    const QStringList named = benchPorts(ports, plan);
    m_run->request.ports = ports;
    m_run->recorder->book().renamePorts(plan);
    // The old runners go before new ones are made for the same ports. With no port named, the
    // bench is left with none and the caller gets noPort().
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
    // The old labels go first, and the request is set before openLabels reads it. Given no labels,
    // openLabels does nothing and printing is off; a refusal also leaves the bench without labels.
    m_run->labels.reset();
    m_run->request.labels = labels;
    return openLabels();
}

BatchEngine::LabelNames BatchEngine::labelNamesOf(const BatchRequest &request)
{
    // A plan name in the request counts only with a database ledger. Otherwise the file gives it:
    // lots/may.csv is printed as "may".
    return {SharedLedger::isDatabaseUri(request.ledgerPath) && !request.planName.isEmpty()
                ? request.planName
                : QFileInfo(request.planPath).completeBaseName(),
            benchNameOf(request)};
}

// The printer and the template checked, and the names that go on the labels.
std::optional<BatchEngine::Failure> BatchEngine::openLabels()
{
    const BatchRequest &request = m_run->request;
    // A check station prints no labels, even when the request asks for them.
    if (!request.labels || request.check)
        return std::nullopt;
    const LabelNames names = labelNamesOf(request);
    // The labels keep a reference to the recorder, so it must be made before them and outlive
    // them.
    auto labels = BenchLabels::open(*request.labels, names.plan, names.bench, *m_run->recorder);
    if (const auto *refusal = std::get_if<LabelDesk::Refusal>(&labels))
        return failureOf(*refusal);
    m_run->labels = std::get<std::unique_ptr<BenchLabels>>(std::move(labels));
    connect(m_run->labels.get(), &BenchLabels::testAnswered, this, &BatchEngine::testLabelAnswered);
    connect(m_run->labels.get(), &BenchLabels::nowIdle, this, &BatchEngine::endWhenIdle);
    return std::nullopt;
}
