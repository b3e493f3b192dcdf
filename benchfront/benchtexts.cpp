// The words of the bench: each port event, note, label line, total and the summary said once for
// both fronts.
#include "benchfront/benchtexts.h"

#include "transaction/settingstext.h"

namespace BenchTexts {
namespace {
// "local-ip 10.1.0.3, target-ip 10.1.0.100, store-code 3, flow none"
QString described(const Settings &settings)
{
    QStringList parts;
    // A setting with no value still gets its key, followed by a space and nothing else, so each
    // member that membersOf gives keeps its place in the list.
    for (const JsonMember &setting : membersOf(settings))
        parts << setting.key + u' ' + setting.value.value_or(QString());
    return parts.join(QStringLiteral(", "));
}

// Both ends belong to the range: 6 and 6 give "row 6", 6 and 7 give "rows 6-7". The order is not
// checked, so the caller passes the lower row first.
QString rowsNamed(int first, int last)
{
    return first == last ? QStringLiteral("row %1").arg(first)
                         : QStringLiteral("rows %1-%2").arg(first).arg(last);
}

// "rows 6-7 on bench window-a, row 9 on bench b": runs of rows one after another on one bench.
QString rowsOnBenches(const std::vector<RowElsewhere> &rows)
{
    QStringList runs;
    // Here first and last are indexes into the list, not row numbers. With rows 6 and 7 on
    // window-a and row 9 on b, last moves from 0 to 1 and stops there, since the bench changes;
    // first then becomes 2 and row 9 makes a run of its own. The list is not sorted here, so only
    // neighbours in it can join.
    for (size_t first = 0; first < rows.size();) {
        size_t last = first;
        while (last + 1 < rows.size() && rows[last + 1].bench == rows[first].bench &&
               rows[last + 1].row == rows[last].row + 1)
            ++last;
        // Both texts go in with one arg call, so a "%1" or "%2" inside a bench name stays as it
        // is.
        runs << QStringLiteral("%1 on bench %2")
                    .arg(rowsNamed(rows[first].row, rows[last].row), rows[first].bench);
        first = last + 1;
    }
    return runs.join(QStringLiteral(", "));
}

QString planPortOf(const RowBook::Row &row)
{
    return row.plan.port.isEmpty() ? QStringLiteral("any port") : row.plan.port;
}
} // namespace

QString portLine(const PortEvent &event)
{
    const int row = event.row;
    switch (event.state) {
    case PortState::Waiting:
        // The order decides what is shown: a reason given with the event comes first, then rows
        // that may come back from other benches. With neither, a waiting port reads the same as an
        // asking one.
        if (!event.reason.isEmpty())
            return event.reason;
        if (!event.awaited.empty())
            return QStringLiteral("nothing left to claim: waiting for %1, which may come back")
                .arg(rowsOnBenches(event.awaited));
        [[fallthrough]];
    case PortState::Asking:
        if (!event.ledgerUnreachable)
            return QStringLiteral("waiting for a dongle");
        return event.ledgerReason.isEmpty()
                   ? ledgerUnreachable()
                   : QStringLiteral("%1: %2").arg(ledgerUnreachable(), event.ledgerReason);
    // The settings are read without a check here and under Writing, so an event in either state
    // must carry them.
    case PortState::Answered:
        return QStringLiteral("a dongle answered: %1").arg(described(*event.settings));
    case PortState::Scanning:
        return QStringLiteral("scan the dongle");
    case PortState::Checked:
        return QStringLiteral("row %1 checked: label, dongle and ledger agree").arg(row);
    case PortState::CheckFailed:
        return event.reason;
    // In this state reason holds the place where the row is being written, not the cause of a
    // failure.
    case PortState::Holding:
        return QStringLiteral("it holds the settings of row %1, which is being written on %2: "
                              "remove it")
            .arg(row)
            .arg(event.reason);
    case PortState::Writing:
        return QStringLiteral("writing row %1 (%2)").arg(row).arg(event.settings->localIp);
    case PortState::ReadingBack:
        return QStringLiteral("reading row %1 back").arg(row);
    case PortState::Done:
        return event.alreadyDone
                   ? QStringLiteral("already set up as row %1").arg(row)
                   : QStringLiteral("row %1 done and verified - remove the dongle").arg(row);
    case PortState::Failed:
        // The row number is filled in before the reason. The other way round, a "%1" inside the
        // reason would be taken for the place of the number.
        return QStringLiteral("row %1 failed: %2").arg(row).arg(event.reason);
    case PortState::SetAside:
        // The port waits for this dongle to go before it gives a row again.
        return QStringLiteral("row %1 set aside: %2 - remove the dongle")
            .arg(row)
            .arg(event.reason);
    case PortState::Ended:
        break;
    }
    return {};
}

QString tileText(const PortEvent &event)
{
    // portLine gives an empty text for Ended, so the tile's words for that state are chosen here,
    // by whether rows were left.
    if (event.state != PortState::Ended)
        return portLine(event);
    return event.nothingLeft ? QStringLiteral("nothing left") : QStringLiteral("ended");
}

QString readyText(bool workLeft)
{
    return workLeft ? QStringLiteral("ready") : QStringLiteral("nothing left");
}

QString aboutOf(const PortEvent &event)
{
    // Without settings the result is empty even when the unit is known. The return also covers
    // both uses of the settings below.
    if (!event.settings)
        return {};
    QString about;
    if (event.state == PortState::Answered || event.state == PortState::Holding ||
        event.state == PortState::Scanning)
        about = settingTexts(*event.settings).join(QStringLiteral(", "));
    else if (event.row != 0)
        about = QStringLiteral("row %1 · %2").arg(event.row).arg(event.settings->localIp);
    if (event.unit.isEmpty())
        return about;
    const QString unit = QStringLiteral("unit ") + event.unit;
    return about.isEmpty() ? unit : about + QStringLiteral(" · ") + unit;
}

Sound soundOf(const PortEvent &event)
{
    switch (event.state) {
    case PortState::Done:
        // A dongle found already set up ends in Done as well, but stays silent; the pass sound is
        // kept for the other case.
        return event.alreadyDone ? Sound::None : Sound::Pass;
    case PortState::Failed:
    case PortState::SetAside:
        return Sound::Fail;
    case PortState::Checked:
        return Sound::Agreed;
    case PortState::CheckFailed:
        return Sound::Differs;
    default:
        return Sound::None;
    }
}

QString noteOf(const BenchNote &note)
{
    using Kind = BenchNote::Kind;
    // What reason holds depends on the kind: the whole sentence for BookWarning, the quoted text
    // for ScanUnwanted, a cause for most others.
    switch (note.kind) {
    case Kind::LineLeftOut:
        return QStringLiteral("%1: line %2 left out").arg(note.path, note.reason);
    case Kind::BookWarning:
        return note.reason;
    case Kind::SetAsideAtStart:
        return QStringLiteral("row %1 set aside: %2").arg(note.row).arg(note.reason);
    case Kind::LedgerUnwritable:
        return QStringLiteral("cannot write %1: %2: nothing more is sent")
            .arg(note.path, note.reason);
    case Kind::LedgerUnreachable:
        return QStringLiteral("%1: %2").arg(ledgerUnreachable(), note.reason);
    case Kind::LedgerReached:
        return QStringLiteral("ledger reached again");
    case Kind::ScanRefused:
        // A refusal that belongs to no port leaves out both the port name and the call to scan
        // again.
        return note.port.isEmpty() ? QStringLiteral("scan refused: %1").arg(note.reason)
                                   : QStringLiteral("%1: scan refused: %2 - scan again")
                                         .arg(note.port, note.reason);
    case Kind::ScanUnwanted:
        return QStringLiteral("no port is waiting for a scan: '%1' left unused").arg(note.reason);
    case Kind::NameStillHeld:
        return QStringLiteral("%1: asking for the name again every %2 s")
            .arg(note.reason)
            .arg(SharedLedgerOpening::NameRetryMs / 1000);
    case Kind::LinesWaiting:
        return QStringLiteral(
                   "ledger unreachable: %1 lines of %2 go to it when the bench starts again")
            .arg(note.count)
            .arg(note.path);
    }
    return {};
}

QString ledgerUnreachable()
{
    return QStringLiteral("ledger unreachable - waiting");
}

QString headline(const BatchTotals &totals)
{
    return QStringLiteral("done %1 of %2, failed %3, set aside %4, left %5")
        .arg(totals.done)
        .arg(totals.rows)
        .arg(totals.failed)
        .arg(totals.setAside)
        .arg(totals.left);
}

QString checkHeadline(const BatchTotals &totals)
{
    // The first number is the sum of the other two: 5 agreed and 1 failed give "checked 6, agreed
    // 5, failed 1".
    return QStringLiteral("checked %1, agreed %2, failed %3")
        .arg(totals.checksAgreed + totals.checksFailed)
        .arg(totals.checksAgreed)
        .arg(totals.checksFailed);
}

QString rate(const BatchTotals &totals)
{
    // The 'f' format with one decimal keeps long times out of exponent notation.
    return QStringLiteral("took %1 s, %2 dongles a minute")
        .arg(totals.seconds, 0, 'f', 1)
        .arg(totals.perMinute(), 0, 'f', 1);
}

QString rowOutcome(const RowBook::Row &row)
{
    // Any state other than Failed is worded as set aside, so only rows in one of those two states
    // belong here; openRows keeps to that.
    const bool failed = row.state == RowBook::State::Failed;
    return QStringLiteral("row %1 %2 on %3: %4")
        .arg(row.plan.line)
        .arg(failed ? QStringLiteral("failed") : QStringLiteral("set aside"),
             row.port.isEmpty() ? planPortOf(row) : row.port, row.detail);
}

QStringList openRows(const RowBook &book)
{
    using State = RowBook::State;
    QStringList lines;
    // A run of rows left for the same port, none of which has failed, is one line.
    int runFirst = 0;
    int runLast = 0;
    QString runPort;
    // A runFirst of 0 means no run is open, so a second call in a row adds nothing. The old
    // runLast and runPort may stay, as the next run sets both.
    auto endRun = [&] {
        if (runFirst != 0)
            lines << QStringLiteral("%1 left, for %2").arg(rowsNamed(runFirst, runLast), runPort);
        runFirst = 0;
    };
    for (const RowBook::Row &row : book.rows()) {
        const QString planPort = planPortOf(row);
        const bool left = row.state == State::Queued || row.state == State::InProgress;
        // The open run is written before the switch adds a line for this row, which keeps the
        // lines in book order. A finished row ends a run too: with 4 and 5 queued, 6 done and 7
        // queued, all for any port, the result is "rows 4-5 left, for any port" and "row 7 left,
        // for any port".
        if (!left || row.failures > 0 || planPort != runPort)
            endRun();
        switch (row.state) {
        case State::Done:
            break;
        case State::Failed:
        case State::SetAside:
            lines << rowOutcome(row);
            break;
        case State::Queued:
        case State::InProgress:
            // A row that failed before but is still to be done gets its own line, because its last
            // detail would be lost in a run.
            if (row.failures > 0) {
                lines << QStringLiteral("row %1 left, for %2; it failed: %3")
                             .arg(row.plan.line)
                             .arg(planPort, row.detail);
            } else {
                if (runFirst == 0) {
                    runFirst = row.plan.line;
                    runPort = planPort;
                }
                runLast = row.plan.line;
            }
            break;
        }
    }
    // A run that reaches the end of the book has no later row to close it; without this call its
    // line would be missing.
    endRun();
    return lines;
}

QString summary(const BatchTotals &totals, const RowBook &book)
{
    // Each part ends with a newline, the last one too. With no open rows the headline is followed
    // directly by the rate.
    QString text = headline(totals) + u'\n';
    for (const QString &line : openRows(book))
        text += line + u'\n';
    return text + rate(totals) + u'\n';
}
QString labelText(RowBook::Label label, const QString &detail)
{
    // The detail is a job for a printed label and a cause for a failed or unknown one; for None
    // and Sent it is not shown. Unknown leaves the switch and shares the last return with any
    // value not listed.
    switch (label) {
    case RowBook::Label::None:
        return {};
    case RowBook::Label::Sent:
        return QStringLiteral("label sent");
    case RowBook::Label::Printed:
        return detail.isEmpty() ? QStringLiteral("label printed")
                                : QStringLiteral("label printed (job %1)").arg(detail);
    case RowBook::Label::Failed:
        return QStringLiteral("label failed: ") + detail;
    case RowBook::Label::Unknown:
        break;
    }
    return QStringLiteral("label unknown: ") + detail;
}

QString labelLine(const LedgerLine &line)
{
    // The ledger's outcome is turned into a label state first, so a ledger line is worded by the
    // same labelText as a state held in the book.
    return QStringLiteral("row %1: %2")
        .arg(line.row)
        .arg(labelText(RowBook::labelOf(line.outcome), line.detail));
}
} // namespace BenchTexts
