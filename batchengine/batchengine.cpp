// The bench's engine: the coordinator that starts a prepared bench, settles its rows and ends it.
#include "batchengine/batchengine.h"

#include "batchengine/benchrun.h"
#include "batchengine/checkstation.h"
#include "ledger/unitcode.h"

#include <algorithm>
#include <utility>

namespace {
const QString StillRunning = QStringLiteral("the bench is running: finish it first");
const QString NoPrinter = QStringLiteral("no label printer: give one with --label-printer");
} // namespace

BatchEngine::BatchEngine(QObject *parent)
    : QObject(parent)
{}

BatchEngine::~BatchEngine() = default;

std::optional<BatchEngine::Failure> BatchEngine::refusedWhileRunning() const
{
    if (running())
        return Failure{Failure::Kind::Usage, {StillRunning}};
    return std::nullopt;
}

std::optional<QString> BatchEngine::reprint(int row)
{
    if (!m_run || !m_run->labels)
        return NoPrinter;
    return m_run->labels->reprint(row);
}

void BatchEngine::scanned(const QString &code)
{
    ScanQueue *scans = m_run ? &m_run->scans : nullptr;
    const QString longest = scans ? scans->first().value_or(QString()) : QString();
    // A code that cannot be a unit is never shown: it may hold a terminal's escape.
    const qsizetype maxLength = m_run && m_run->request.check ? MaxLabelScanLength : MaxUnitLength;
    if (const std::optional<QString> fault = scanFault(code, maxLength)) {
        emit noted({.kind = BenchNote::Kind::ScanRefused, .reason = *fault, .port = longest});
        return;
    }
    const std::optional<ScanQueue::Given> given =
        scans ? scans->give(code) : std::optional<ScanQueue::Given>();
    if (!given) {
        emit noted({.kind = BenchNote::Kind::ScanUnwanted, .reason = code});
    } else if (given->refusal) {
        emit noted(
            {.kind = BenchNote::Kind::ScanRefused, .reason = *given->refusal, .port = given->port});
    }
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
    if (CheckStation *checks = run.checks.get(); checks && run.running)
        checks->start();
}

void BatchEngine::settle(PortRunner &port, int row, Outcome outcome, const QString &detail)
{
    // Of the dongle on the port: an already-done line's unit may be other than the row's.
    const std::optional<LedgerLine> line =
        m_run->recorder->settle(port.port(), row, outcome, detail, port.unit());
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
    if (CheckStation *checks = m_run->checks.get())
        checks->close();
}

void BatchEngine::endWhenIdle()
{
    Run &run = *m_run;
    if (!run.running)
        return;
    // A check station checks the dongles of a plan done, until it is told to finish.
    if (!run.closing && !run.request.check && run.recorder->book().finished()) {
        // Closing ends the idle ports, each of which comes back here: the bench may have ended.
        close();
        if (!run.running)
            return;
    }
    const CheckStation *checks = run.checks.get();
    const bool idle = std::all_of(run.ports.begin(), run.ports.end(),
                                  [](const auto &port) { return port->hasEnded(); }) &&
                      (!checks || checks->hasEnded());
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
    if (auto refused = refusedWhileRunning())
        return refused->errors.front();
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
    if (const CheckStation *checks = m_run->checks.get()) {
        totals.checksAgreed = checks->agreed();
        totals.checksFailed = checks->failed();
    }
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
        if (const CheckStation *checks = m_run->checks.get())
            ports << checks->ports();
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
