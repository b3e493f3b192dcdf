// The bench's CSV ledger (Ledger), its lines and their outcomes.
#pragma once

#include "plan/plan.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// What happened to a row's dongle, or to its label: a label's lines move the row nowhere.
enum class Outcome {
    Taken,
    Done,
    Failed,
    SetAside,
    AlreadyDone,
    // Taken, and given back before a byte of it left: the bench stopped meanwhile. Queued again,
    // not counted as a failure.
    Released,
    // Sent to the printer, its fate not known yet.
    LabelSent,
    // The printer said it printed it (detail: its job).
    LabelPrinted,
    // Not printed, and cancelled (detail: the printer's reason).
    LabelFailed,
    // Sent by a bench that ended before it heard the printer: printed or not, no one knows.
    LabelUnknown,
    // At the end of the line, the dongle's label, its settings and the ledger agree.
    Checked,
    // They do not (detail: what differs).
    CheckFailed,
};

// "taken", "done", "failed", "set-aside", "already-done", "released", "label-sent",
// "label-printed", "label-failed", "label-unknown", "checked", "check-failed".
QString outcomeName(Outcome outcome);
bool isLabelOutcome(Outcome outcome);
bool isCheckOutcome(Outcome outcome);
// Whether a line of the outcome moves its row on: a label's or a check's leaves it as it is.
bool movesRow(Outcome outcome);
// The outcome so named, if any.
std::optional<Outcome> outcomeNamed(const QString &name);

struct LedgerLine {
    // UTC, written in ISO 8601 with milliseconds: 2026-12-16T17:46:10.123Z.
    QDateTime time;
    // The plan's line number.
    int row = 0;
    QString port;
    // The port's stable name under /dev/serial/by-id, empty when none.
    QString adapter;
    Settings settings;
    Outcome outcome = Outcome::Taken;
    // The message with its reason: "Time Out - ...", "Verify failed - ...".
    QString detail;
    // The bench that wrote it; empty in a bench's own CSV ledger.
    QString bench;
    // The dongle's own identity, as scanned from it; empty when it was not scanned.
    QString unit;

    // One line with its '\n'. A line break inside a text is written as a blank, so that the
    // line stays one line for every reader.
    QByteArray toCsv() const;
    // One JSON object on one line, the ledger's columns as keys with '_' for '-'. The row is a
    // number, and so is a setting of digits alone (the store code, a flow byte that names no
    // flow), as upload --json prints them; adapter, detail and a setting are null when empty.
    QString toJson() const;

    bool operator==(const LedgerLine &) const = default;
};

// "time,row,port,adapter,local-ip,target-ip,store-code,flow,outcome,detail,unit": the settings as
// the road names them.
QString ledgerHeader();
// The same without unit, as an earlier Tolvane wrote its ledgers.
QString ledgerHeaderWithoutUnit();

// PLAN with .csv replaced by .ledger.csv, or .ledger.csv added when it has no .csv; beside the
// plan.
QString defaultLedgerPath(const QString &planPath);

// The one writer of a ledger: an append-only CSV file, each line on the disk before what it
// records goes on. Readers (a spreadsheet, tail -f) always see whole lines, each written with
// one write(2).
class Ledger {
public:
    enum class Failure { InUse, CannotWrite };
    struct OpenError {
        Failure failure;
        // Names the ledger and the reason.
        QString message;
    };

    // Opens or creates the ledger (O_APPEND, O_CLOEXEC, mode 0644 less umask) and holds it with
    // flock(LOCK_EX | LOCK_NB): one already held gives InUse at once, never a wait. A new or
    // empty file, or one holding no more than a torn header, gets the header, synced with its
    // folder. A file whose first line is not the header is refused, not appended to. A ledger of
    // an earlier Tolvane, without the unit column, is read as it is and brought up: replaced at
    // once by the same lines with an empty unit.
    static std::variant<std::unique_ptr<Ledger>, OpenError> open(const QString &path);

    // A ledger's lines read without holding it, as a batch may be writing it: those that cannot
    // be read are left out. Why not, when the file cannot be read or is no ledger.
    static std::variant<std::vector<LedgerLine>, QString> readLines(const QString &path);

    ~Ledger();
    Ledger(const Ledger &) = delete;
    Ledger &operator=(const Ledger &) = delete;

    // The lines there when it was opened.
    const std::vector<LedgerLine> &earlierLines() const { return m_earlierLines; }
    // The same, handed over: a ledger of weeks is not kept twice.
    std::vector<LedgerLine> takeEarlierLines() { return std::move(m_earlierLines); }
    // Lines there that could not be read, such as one torn by a power cut: "LINE: what". A last
    // line without its line break is one of them, as its append never returned.
    const QStringList &unreadable() const { return m_unreadable; }

    // One write(2) of the whole line, then fdatasync: on the disk when it returns true; false
    // with error() set.
    bool append(const LedgerLine &line);
    QString error() const { return m_error; }
    QString path() const { return m_path; }

private:
    Ledger(const QString &path, int fd);
    std::optional<OpenError> readBack();
    bool bringUp(const QByteArray &content);

    const QString m_path;
    int m_fd;
    // The file brought up from, held until the ledger closes.
    int m_earlierFd = -1;
    std::vector<LedgerLine> m_earlierLines;
    QStringList m_unreadable;
    // A torn last line gets its line break before the next line, so that the next stays whole.
    bool m_lineBreakFirst = false;
    QString m_error;
};
