// A shared plan's claims and the other benches' lines, every answer on the bench's thread.
#include "batchengine/sharedrows.h"

#include <algorithm>
#include <utility>

namespace {
// How often a bench on a shared ledger looks for the lines of the others, and so learns that the
// server does not answer while no port asks it anything.
constexpr int LookForLinesMs = 2000;
} // namespace

SharedRows::SharedRows(BenchRecorder &recorder, SharedLedgerOpening::Opened opened,
                       const QList<int> &redo, QObject *parent)
    : RowSource(recorder, parent)
    , m_link(std::make_unique<SharedLedgerLink>(std::move(opened.ledger), opened.lines.horizon))
    // The lines delivered come back with the next lines read, as this bench's own.
    , m_appliedAhead(std::move(opened.delivered))
    , m_redo(redo)
{
    for (const SharedLedger::Numbered &numbered : opened.lines.lines)
        m_versions[numbered.line.row] = numbered.version;
    m_lookForLines.setInterval(LookForLinesMs);
    connect(&m_lookForLines, &QTimer::timeout, this, &SharedRows::lookForLines);
    recorder.setDelivery([this](const LedgerLine &line) {
        m_link->deliver(line, [this](const SharedLedgerLink::Answer &answer) { heard(answer); });
    });
    // Its own lines come back from the database with the others' lines, already applied.
    connect(&recorder, &BenchRecorder::recorded, this,
            [this](const LedgerLine &line) { m_appliedAhead.push_back(line); });
}

std::vector<LedgerLine> SharedRows::earlierLines(const SharedLedgerOpening::Opened &opened)
{
    std::vector<LedgerLine> lines;
    lines.reserve(opened.lines.lines.size() + opened.delivered.size());
    for (const SharedLedger::Numbered &numbered : opened.lines.lines)
        lines.push_back(numbered.line);
    lines.insert(lines.end(), opened.delivered.begin(), opened.delivered.end());
    return lines;
}

void SharedRows::beforePlacing(const std::function<void()> &then)
{
    m_link->catchUp([this, then](const SharedLedgerLink::Answer &answer) {
        heard(answer);
        then();
    });
}

void SharedRows::start()
{
    m_stopping = false;
    m_lookForLines.start();
}

void SharedRows::stop()
{
    m_stopping = true;
}

void SharedRows::redo(int row)
{
    m_redo << row;
}

std::optional<QString> SharedRows::unreachable() const
{
    return m_unreachable;
}

void SharedRows::take(const QString &port, const RowBook::Row & /*row*/, const Then &then)
{
    LedgerLine taken = m_recorder.lineOf(port, 0, Outcome::Taken, {});
    taken.unit = unitOn(port);
    m_link->claim(taken, m_redo, [this, taken, then](const SharedLedgerLink::Answer &answer) {
        claimed(answer, taken, then);
    });
}

void SharedRows::claimed(const SharedLedgerLink::Answer &answer, LedgerLine taken, const Then &then)
{
    if (answer.claim && answer.claim->kind == SharedLedger::Claim::Kind::Taken) {
        taken.row = answer.claim->row;
        taken.settings = m_recorder.book().row(taken.row).plan.settings;
        m_versions[taken.row] = answer.claim->version;
        m_redo.removeAll(taken.row);
        if (!m_recorder.journal(taken)) {
            then({.kind = Placement::Kind::End});
            return;
        }
        m_recorder.tell(taken);
        heard(answer);
        if (m_stopping) {
            m_recorder.settle(taken.port, taken.row, Outcome::Released,
                              QStringLiteral("the bench stopped before the row was written"));
            then({.kind = Placement::Kind::End});
            return;
        }
        then({.kind = Placement::Kind::Write, .row = taken.row, .settings = taken.settings});
        return;
    }
    heard(answer);
    // Rows other benches are claiming may come free again, and a server away may answer.
    then({.kind = !answer.reachable || m_recorder.book().next(taken.port)
                      ? Placement::Kind::LookAgain
                      : Placement::Kind::Unclaimed});
}

void SharedRows::lookForLines()
{
    if (m_lookingForLines)
        return;
    m_lookingForLines = true;
    m_link->catchUp([this](const SharedLedgerLink::Answer &answer) {
        m_lookingForLines = false;
        heard(answer);
    });
}

void SharedRows::heard(const SharedLedgerLink::Answer &answer)
{
    apply(answer.lines);
    setAsideLostClaims();
    if (answer.reachable) {
        if (std::exchange(m_unreachable, std::nullopt))
            emit noted({BenchNote::Kind::LedgerReached});
    } else {
        if (!m_unreachable)
            emit noted({BenchNote::Kind::LedgerUnreachable, {}, answer.error});
        m_unreachable = answer.error;
        emit unanswered();
    }
    if (!answer.lines.empty())
        emit planMoved();
}

void SharedRows::apply(const std::vector<SharedLedger::Numbered> &lines)
{
    for (const SharedLedger::Numbered &numbered : lines) {
        const LedgerLine &line = numbered.line;
        qint64 &version = m_versions[line.row];
        const auto ahead =
            std::find_if(m_appliedAhead.begin(), m_appliedAhead.end(), [&](const LedgerLine &each) {
                return sharedLineKey(each) == sharedLineKey(line);
            });
        if (ahead != m_appliedAhead.end()) {
            m_appliedAhead.erase(ahead);
            version = std::max(version, numbered.version);
            continue;
        }
        // A line of a row that the book has moved past: it came a moment late.
        if (numbered.version <= version)
            continue;
        version = numbered.version;
        m_recorder.book().apply(line);
        emit learned(line);
        // A claim of this bench's that it never heard was committed: no dongle got the row,
        // but one on another bench may be taking it, so the row waits for someone to look.
        if (line.bench == m_recorder.bench() && line.outcome == Outcome::Taken)
            m_lostClaims.push_back(line.row);
    }
}

void SharedRows::setAsideLostClaims()
{
    for (const int row : std::exchange(m_lostClaims, {})) {
        m_recorder.settle(
            row, Outcome::SetAside,
            QStringLiteral("its claim was committed while the ledger did not answer"));
    }
}

void SharedRows::deliverWaiting(const std::function<void()> &then)
{
    if (m_link->waiting() == 0) {
        then();
        return;
    }
    m_link->catchUp([this, then](const SharedLedgerLink::Answer &answer) {
        heard(answer);
        if (const qsizetype waiting = m_link->waiting())
            emit noted({BenchNote::Kind::LinesWaiting, m_recorder.path(), {}, 0, waiting});
        then();
    });
}
