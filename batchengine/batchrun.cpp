/*
 * Runs a batch over its ports in one event loop. Each port is a slot that goes from look() through
 * an upload to asked() and found(), then, with a row to write, through write(), written() and
 * verified() to afterDongle(), which looks again or ends the slot. The slots share the book and
 * the ledger, and how a row ended is on the disk through record() before the book is told. Once
 * m_closing is set by a signal, a failed ledger write or a finished book, slots end instead of
 * looking on, and the loop quits after the last.
 */
#include "batchrun.h"

#include "exitstatus.h"
#include "portname.h"
#include "print.h"
#include "settingstext.h"
#include "stopsignals.h"
#include "systemports.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTime>
#include <QTimer>

#include <sysexits.h>
#include <unistd.h>

namespace {
// A port that is not there, or that another program holds, is looked at again this often.
constexpr int PortPauseMs = 500;
// Also the pause after an upload that failed in some other way or printed too few settings.
constexpr int BusyPauseMs = 1000;
// While a dongle that is done stays on its port, it is asked again this often.
constexpr int WatchPauseMs = 1000;

using namespace ExitStatus;

// The settings from an Upload's key=value lines; nothing unless it printed all four.
std::optional<Settings> settingsPrinted(const QByteArray &output)
{
    const QStringList names = settingNames();
    Settings settings;
    int found = 0;
    for (const QString &line : QString::fromLocal8Bit(output).split(u'\n')) {
        // Only the first equals sign splits the line, so "key=a=b" gives the value "a=b". A line
        // without one has equals at -1 and is passed over below, as is a line with an unknown key.
        const qsizetype equals = line.indexOf(u'=');
        const qsizetype key = names.indexOf(line.left(equals));
        if (equals > 0 && key >= 0) {
            settings[size_t(key)] = line.mid(equals + 1);
            ++found;
        }
    }
    return found == int(settings.size()) ? std::optional(settings) : std::nullopt;
}

QString described(const Settings &settings)
{
    QStringList parts;
    for (const JsonMember &setting : membersOf(settings))
        parts << setting.key + u' ' + *setting.value;
    return parts.join(QStringLiteral(", "));
}

// The device a port's name leads to, where it is there to ask; the system's name for it otherwise.
QString deviceOf(const QString &port)
{
    const QString system = systemPortName(port);
    const QString device = QFileInfo(system).canonicalFilePath();
    // canonicalFilePath() is empty for a path that does not exist, so an adapter not plugged in is
    // compared by its name alone.
    return device.isEmpty() ? system : device;
}

// The Download failed before a byte of the row could reach the dongle.
bool nothingSent(const CommandResult &result)
{
    // Decides between a row that failed and one set aside. A status not listed counts as
    // "something may have been sent", so a new one errs towards keeping the row from other
    // dongles.
    switch (result.status) {
    case NotOpened:
    case EX_USAGE:
    case EX_DATAERR:
    case EX_CANTCREAT:
    case EX_IOERR:
    case -1:
        return true;
    default:
        return false;
    }
}
} // namespace

BatchRun::BatchRun(const BatchRequest &request)
    : m_request(request)
{}

BatchRun::~BatchRun() = default;

int BatchRun::exec()
{
    if (const std::optional<int> status = prepare())
        return *status;
    m_clock.start();
    // A batch whose rows are all done already ends before it asks a port.
    endWhenIdle();
    for (Slot &slot : m_slots)
        look(slot);
    // A quit() before exec() is not remembered by the loop. If the slots ended already, entering
    // it would wait for ever, so it runs only while some slot has not ended.
    if (std::any_of(m_slots.begin(), m_slots.end(),
                    [](const Slot &slot) { return slot.phase != Phase::Ended; }))
        m_loop.exec();
    print(stderr, summary());
    if (m_signal != 0)
        StopSignals::endBy(m_signal);
    return exitStatus();
}

// Each step needs the one before: the plan gives the ports, the book is made from the plan and the
// ledger's lines, and rows left in writing are settled before a slot exists to take new ones.
std::optional<int> BatchRun::prepare()
{
    auto plan = readPlan(m_request.planPath);
    if (auto *errors = std::get_if<QStringList>(&plan)) {
        for (const QString &error : *errors)
            print(stderr, error + u'\n');
        return EX_DATAERR;
    }
    m_plan = std::move(std::get<Plan>(plan));

    // One port under two names (COM1 and /dev/ttyS0, a link and its device) is one port of
    // the batch, under the name it is first given: two ports there would write one dongle twice.
    QStringList ports;
    // Runs in step with ports: the same index is the same port, here as the device it leads to.
    QStringList devices;
    // The ports of the request come first, so their spelling wins over the plan's.
    for (const QString &port : m_request.ports + m_plan->ports()) {
        const QString name = trimmedPortName(port);
        if (!name.isEmpty() && !devices.contains(deviceOf(name))) {
            ports << name;
            devices << deviceOf(name);
        }
    }
    // Rows take the name their port has in the batch, since take() is asked with the slot's name.
    // With COM1 requested and a row naming /dev/ttyS0, devices holds /dev/ttyS0 at index 0, and
    // the row's port becomes COM1.
    for (PlanRow &row : m_plan->rows) {
        if (!row.port.isEmpty())
            row.port = ports[devices.indexOf(deviceOf(row.port))];
    }
    if (ports.isEmpty()) {
        print(stderr, QStringLiteral("tolvane: batch: no port: name one with --port or in a port "
                                     "column of the plan\n"));
        return EX_USAGE;
    }

    const QString ledgerPath = m_request.ledgerPath.isEmpty()
                                   ? defaultLedgerPath(m_request.planPath)
                                   : m_request.ledgerPath;
    auto ledger = Ledger::open(ledgerPath);
    if (const auto *error = std::get_if<Ledger::OpenError>(&ledger)) {
        print(stderr, QStringLiteral("tolvane: batch: %1\n").arg(error->message));
        // A ledger in use may be free later, so it gets the status for a passing failure; other
        // errors get the one for a file that cannot be made.
        return error->failure == Ledger::Failure::InUse ? EX_TEMPFAIL : EX_CANTCREAT;
    }
    m_ledger = std::move(std::get<std::unique_ptr<Ledger>>(ledger));
    // An unreadable line is told and does not stop the batch.
    for (const QString &line : m_ledger->unreadable())
        tell(nullptr, QStringLiteral("%1: line %2 left out").arg(m_ledger->path(), line));

    QStringList errors;
    m_book = RowBook::fromLedger(*m_plan, m_ledger->earlierLines(), m_request.redo, errors);
    if (!m_book) {
        for (const QString &error : errors)
            print(stderr, QStringLiteral("tolvane: batch: %1\n").arg(error));
        return EX_USAGE;
    }
    for (const QString &warning : m_book->warnings())
        tell(nullptr, warning);
    for (const int row : m_book->interrupted()) {
        const QString detail =
            QStringLiteral("the last batch ended while writing it: the dongle may hold it");
        // If this fails, record() closes a bench that has no slots yet, and the batch ends before
        // any port is asked.
        if (!record(m_book->row(row).port, row, Outcome::SetAside, detail))
            return EX_CANTCREAT;
        tell(nullptr, QStringLiteral("row %1 set aside: %2").arg(row).arg(detail));
    }

    // Signals arrive as a readable descriptor, so stopSignal() runs from the event loop like the
    // other callbacks and may touch the slots freely.
    m_stopNotifier = new QSocketNotifier(StopSignals::watch(StopSignals::Repeat::Noted),
                                         QSocketNotifier::Read, this);
    connect(m_stopNotifier, &QSocketNotifier::activated, this, &BatchRun::stopSignal);
    // Sized once and never again: the timers and the command callbacks keep references to the
    // slots, which a vector that grows would leave dangling.
    m_slots.resize(size_t(ports.size()));
    for (qsizetype i = 0; i < ports.size(); ++i) {
        Slot &slot = m_slots[size_t(i)];
        slot.port = ports[i];
        slot.command = new PortCommand(slot.port, this);
        slot.pause = new QTimer(this);
        slot.pause->setSingleShot(true);
        connect(slot.pause, &QTimer::timeout, this, [this, &slot] { look(slot); });
    }
    return std::nullopt;
}

void BatchRun::look(Slot &slot)
{
    if (m_closing) {
        end(slot);
        return;
    }
    // Said once for each wait, however many times the port is looked at; found() clears the flag.
    // A slot still watching a dongle says nothing.
    if (!slot.waitSaid && slot.phase == Phase::Looking) {
        tell(&slot, QStringLiteral("waiting for a dongle"));
        slot.waitSaid = true;
    }
    // An adapter not plugged in yet is waited for quietly.
    if (!QFileInfo::exists(systemPortName(slot.port))) {
        // With the adapter gone the old dongle is no longer watched, so whatever answers next
        // counts as new, even with the same settings.
        slot.phase = Phase::Looking;
        pause(slot, PortPauseMs);
        return;
    }
    slot.command->run({QStringLiteral("upload")},
                      [this, &slot](const CommandResult &result) { asked(slot, result); });
}

void BatchRun::asked(Slot &slot, const CommandResult &result)
{
    if (m_closing) {
        end(slot);
        return;
    }
    if (result.status == EX_OK) {
        // An upload that ends well but lacks a setting is no dongle to work with: it falls
        // through, is told and is tried again after the pause.
        if (const std::optional<Settings> settings = settingsPrinted(result.output)) {
            found(slot, *settings);
            return;
        }
    }
    // Leaving Watching here is what lets the next dongle be taken as new, though it may hold the
    // same settings as the last.
    if (result.status == NoAnswer) {
        // An Upload without an answer: no dongle, or the one that was there has gone.
        slot.phase = Phase::Looking;
        look(slot);
        return;
    }
    // A port that cannot be opened is retried silently. The phase stays as it is, so a short
    // failure while watching does not make the same dongle look new.
    if (result.status != NotOpened)
        tell(&slot, result.outcome());
    pause(slot, BusyPauseMs);
}

void BatchRun::found(Slot &slot, const Settings &settings)
{
    // The same settings while watching mean the dongle has not been taken off. An empty lastSeen
    // equals no settings, so a dongle that had stopped answering is dealt with afresh when it
    // answers again.
    if (slot.phase == Phase::Watching && slot.lastSeen == settings) {
        pause(slot, WatchPauseMs);
        return;
    }
    slot.phase = Phase::Looking;
    slot.waitSaid = false;
    tell(&slot, QStringLiteral("a dongle answered: %1").arg(described(settings)));
    slot.lastSeen = settings;
    // Asked before a new row is taken, so a dongle that already carries a row of the plan does not
    // use up a second one.
    if (const RowBook::Row *row = m_book->holding(settings)) {
        if (row->state == RowBook::State::InProgress) {
            tell(&slot, QStringLiteral("it holds the settings of row %1, which is being written "
                                       "on %2: remove it")
                            .arg(row->plan.line)
                            .arg(row->port));
            // No ledger line is written, as the row belongs to the other port. Watching with
            // lastSeen set keeps this port quiet until the dongle changes or goes.
            slot.phase = Phase::Watching;
            pause(slot, WatchPauseMs);
            return;
        }
        const int line = row->plan.line;
        // A row that holding() gives in a state other than in progress becomes done here, without
        // another write. When the line cannot be recorded, record() has already closed the bench
        // and the book stays as it was.
        if (!record(slot.port, line, Outcome::AlreadyDone, QStringLiteral("already set up")))
            return;
        m_book->done(line);
        ++m_doneHere;
        tell(&slot, QStringLiteral("already set up as row %1").arg(line));
        afterDongle(slot);
        return;
    }
    // Null when the book has no row to give this port, which then ends.
    const RowBook::Row *row = m_book->take(slot.port);
    if (!row) {
        end(slot);
        return;
    }
    write(slot, *row);
}

void BatchRun::write(Slot &slot, const RowBook::Row &row)
{
    const int line = row.plan.line;
    // Set before record(), because close() passes over a slot that is writing. A row under way is
    // therefore left to finish, and after a failed record() the slot has to be ended here.
    slot.phase = Phase::Writing;
    slot.row = line;
    // On the disk before the first byte of the row leaves for the dongle.
    if (!record(slot.port, line, Outcome::Taken, {})) {
        m_book->giveBack(line);
        end(slot);
        return;
    }
    const Settings &settings = row.plan.settings;
    tell(&slot, QStringLiteral("writing row %1 (%2)").arg(line).arg(settings[0]));
    // Settings go by position: 0 is the local IP, 1 the target IP, 2 the store code and 3 the
    // flow. Another order of the settings has to be followed here.
    slot.command->run({QStringLiteral("download"), QStringLiteral("--local-ip"), settings[0],
                       QStringLiteral("--target-ip"), settings[1], QStringLiteral("--store-code"),
                       settings[2], QStringLiteral("--flow"), settings[3]},
                      [this, &slot](const CommandResult &result) { written(slot, result); });
}

void BatchRun::written(Slot &slot, const CommandResult &result)
{
    const int line = slot.row;
    if (result.status == EX_OK) {
        // Read back even when the bench is closing, so that a row already written still gets its
        // outcome.
        slot.command->run({QStringLiteral("upload")}, [this, &slot](const CommandResult &readBack) {
            verified(slot, readBack);
        });
        return;
    }
    // What the dongle holds now is unknown, so there is nothing to recognise it by.
    slot.lastSeen.reset();
    // An EX_IOERR, for one, makes the row failed, while NoAnswer is not in nothingSent() and sets
    // it aside.
    if (nothingSent(result))
        failed(slot, line, result.outcome());
    else
        setAside(slot, line, result.outcome());
    afterDongle(slot);
}

void BatchRun::verified(Slot &slot, const CommandResult &result)
{
    const int line = slot.row;
    const std::optional<Settings> read =
        result.status == EX_OK ? settingsPrinted(result.output) : std::nullopt;
    // The download went through but cannot be confirmed, so the dongle may hold the row.
    if (!read) {
        slot.lastSeen.reset();
        setAside(slot, line, result.outcome());
        afterDongle(slot);
        return;
    }
    // What was read, not what was written: after a mismatch too, the dongle is recognised by it
    // and is not written again until it is taken off.
    slot.lastSeen = read;
    const Settings &written = m_book->row(line).plan.settings;
    const Verification verification = verify(membersOf(written), membersOf(*read));
    if (!verification.ok) {
        failed(slot, line, verification.message);
    } else if (record(slot.port, line, Outcome::Done, verification.message)) {
        m_book->done(line);
        ++m_doneHere;
        tell(&slot, QStringLiteral("row %1 done and verified - remove the dongle").arg(line), true);
    }
    // Also reached when record() failed: m_closing is then set, and afterDongle() ends the slot
    // that close() passed over.
    afterDongle(slot);
}

// The dongle keeps other settings, or never got these: no dongle holds the row.
void BatchRun::failed(Slot &slot, int line, const QString &detail)
{
    if (!record(slot.port, line, Outcome::Failed, detail))
        return;
    // The book may queue the row again, which is why summary() can show a row as left with its
    // last failure.
    m_book->failed(line, detail);
    tell(&slot, QStringLiteral("row %1 failed: %2").arg(line).arg(detail), true);
}

// It stopped answering in the middle: it may hold the row, so no other dongle gets it.
void BatchRun::setAside(Slot &slot, int line, const QString &detail)
{
    if (!record(slot.port, line, Outcome::SetAside, detail))
        return;
    m_book->setAside(line, detail);
    tell(&slot, QStringLiteral("row %1 set aside: %2").arg(line).arg(detail), true);
}

void BatchRun::afterDongle(Slot &slot)
{
    // A port without work ends at once, without waiting for its dongle to be taken off.
    if (m_closing || !m_book->hasWorkFor(slot.port)) {
        end(slot);
        return;
    }
    slot.phase = Phase::Watching;
    look(slot);
}

void BatchRun::pause(Slot &slot, int ms)
{
    slot.pause->start(ms);
}

void BatchRun::end(Slot &slot)
{
    // Set first, since endWhenIdle() may call close(), which comes back to end() for the other
    // slots and must find this one ended. Ending a slot twice changes nothing.
    slot.phase = Phase::Ended;
    slot.pause->stop();
    endWhenIdle();
}

void BatchRun::close()
{
    // Set before the loop, so that the endWhenIdle() inside end() does not start another close().
    m_closing = true;
    for (Slot &slot : m_slots) {
        if (slot.phase == Phase::Writing || slot.phase == Phase::Ended)
            continue;
        // A stopped upload still reports to asked(), which sees m_closing and ends the slot.
        if (slot.command->running())
            slot.command->stop();
        else
            end(slot);
    }
}

void BatchRun::stopSignal()
{
    // Emptied first, or the notifier would fire again for the same signal.
    StopSignals::drain();
    m_signal = StopSignals::last();
    if (++m_signals == 1) {
        tell(nullptr, QStringLiteral("stopping: no new dongles; the commands in progress "
                                     "finish (again to end them at once)"));
        close();
        return;
    }
    // From the second signal on. Only writing slots are left to stop, as close() has dealt with
    // the others; their callbacks still settle the rows.
    for (Slot &slot : m_slots) {
        if (slot.phase == Phase::Writing)
            slot.command->stop();
    }
}

void BatchRun::endWhenIdle()
{
    // Once the book is finished, ports that only wait or watch are closed too, or the loop would
    // never quit.
    if (!m_closing && m_book->finished())
        close();
    const bool idle = std::all_of(m_slots.begin(), m_slots.end(),
                                  [](const Slot &slot) { return slot.phase == Phase::Ended; });
    if (idle)
        m_loop.quit();
}

// The one way into the ledger. False means that the line is not on record and the bench is
// closing, so callers must not go on to change the book as if it were.
bool BatchRun::record(const QString &port, int row, Outcome outcome, const QString &detail)
{
    LedgerLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.row = row;
    line.port = port;
    line.adapter = stableNameOf(systemPortName(port));
    line.settings = m_book->row(row).plan.settings;
    line.outcome = outcome;
    line.detail = detail;
    if (!m_ledger->append(line)) {
        // Told for the first failure only, though rows still being written may fail to record as
        // well.
        if (!m_ledgerFailed)
            tell(nullptr, QStringLiteral("cannot write %1: %2: nothing more is sent")
                              .arg(m_ledger->path(), m_ledger->error()));
        m_ledgerFailed = true;
        close();
        return false;
    }
    // Only lines the ledger took are printed, so the JSON never runs ahead of it.
    if (m_request.json)
        print(stdout, line.toJson() + u'\n');
    return true;
}

void BatchRun::tell(const Slot *slot, const QString &text, bool bell) const
{
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss "));
    if (slot)
        line += slot->port + QStringLiteral(": ");
    line += text;
    // No bell character goes into a file or a pipe.
    if (bell && terminal)
        line += u'\a';
    print(stderr, line + u'\n');
}

QString BatchRun::summary() const
{
    using State = RowBook::State;
    // Rows in progress count as left: with 6 done, 1 failed, 1 set aside, 1 queued and 1 in
    // progress, it says "done 6 of 10" and "left 2".
    QString text = QStringLiteral("done %1 of %2, failed %3, set aside %4, left %5\n")
                       .arg(m_book->count(State::Done))
                       .arg(m_book->rows().size())
                       .arg(m_book->count(State::Failed))
                       .arg(m_book->count(State::SetAside))
                       .arg(m_book->count(State::Queued) + m_book->count(State::InProgress));
    for (const RowBook::Row &row : m_book->rows()) {
        const QString port = row.port.isEmpty() ? QStringLiteral("any port") : row.port;
        switch (row.state) {
        case State::Done:
            break;
        case State::Failed:
            text += QStringLiteral("row %1 failed on %2: %3\n")
                        .arg(row.plan.line)
                        .arg(port, row.detail);
            break;
        case State::SetAside:
            text += QStringLiteral("row %1 set aside on %2: %3\n")
                        .arg(row.plan.line)
                        .arg(port, row.detail);
            break;
        case State::Queued:
        case State::InProgress:
            // Names the port the plan asks for, not the one that last had the row, since this
            // tells where it can still go.
            text += QStringLiteral("row %1 left, for %2%3\n")
                        .arg(row.plan.line)
                        .arg(row.plan.port.isEmpty() ? QStringLiteral("any port") : row.plan.port,
                             row.failures > 0 ? QStringLiteral("; it failed: ") + row.detail
                                              : QString());
            break;
        }
    }
    const double seconds = double(m_clock.isValid() ? m_clock.elapsed() : 0) / 1000;
    // Dongles found already set up count too: 12 in 90 seconds give 12 * 60 / 90 = 8 a minute.
    const double perMinute = seconds > 0 ? m_doneHere * 60 / seconds : 0;
    return text + QStringLiteral("took %1 s, %2 dongles a minute\n")
                      .arg(seconds, 0, 'f', 1)
                      .arg(perMinute, 0, 'f', 1);
}

int BatchRun::exitStatus() const
{
    // Comes before the count: with a ledger that could not be written, even a full count of done
    // rows is no success. Otherwise one row failed, set aside or left is enough for 1.
    if (m_ledgerFailed)
        return EX_CANTCREAT;
    return m_book->count(RowBook::State::Done) == int(m_book->rows().size()) ? EX_OK : 1;
}
