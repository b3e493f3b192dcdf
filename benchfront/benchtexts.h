// The bench's texts (BenchTexts), which its terminal and its window both show.
#pragma once

#include "batchengine/batchengine.h"

#include <QString>
#include <QStringList>

// The operator's words for what the engine says happened: the one place the terminal's lines,
// its summary and the window's tiles and totals take them from.
namespace BenchTexts {
// A port's line, as the terminal prints it after the port and a tile shows it: "writing row 3
// (10.1.0.3)", "row 3 done and verified - remove the dongle", "row 3 failed: Time Out - ...";
// empty for a port that ended.
QString portLine(const PortEvent &event);
// A tile's word for its port: the line, or for a port that ended "ended" or "nothing left".
QString tileText(const PortEvent &event);
// A tile's word before its bench starts.
QString readyText(bool workLeft);
// The row and its local IP while it is written and after; the dongle's own settings when it
// answered with them or waits for its scan; the dongle's unit, once scanned, after either.
QString aboutOf(const PortEvent &event);

enum class Sound { None, Pass, Fail, Agreed, Differs };
// A dongle done rings, one failed or set aside sounds otherwise; a check station's two verdicts
// have sounds of their own, so that no one takes a check for a dongle set up.
Sound soundOf(const PortEvent &event);

QString noteOf(const BenchNote &note);
// A row's label as its last label line leaves it: "label sent", "label printed (job 17)",
// "label failed: REASON", "label unknown: REASON".
QString labelText(RowBook::Label label, const QString &detail);
// Of a label line: "row 7: label printed (job 17)".
QString labelLine(const LedgerLine &line);
// "ledger unreachable - waiting": a port's line and the window's totals while the shared
// ledger's server does not answer.
QString ledgerUnreachable();

// "done 38 of 40, failed 0, set aside 1, left 1"
QString headline(const BatchTotals &totals);
// A check station's: "checked 12, agreed 11, failed 1"
QString checkHeadline(const BatchTotals &totals);
// "took 812.4 s, 2.8 dongles a minute"
QString rate(const BatchTotals &totals);
// A row failed or set aside as the summary and the Redo dialog name it: "row 3 failed on PORT:
// reason".
QString rowOutcome(const RowBook::Row &row);
// The rows not done, a line each (runs of rows left for the same port as one line).
QStringList openRows(const RowBook &book);
// The totals, the rows not done, the time and the rate, a line each.
QString summary(const BatchTotals &totals, const RowBook &book);
} // namespace BenchTexts
