#include "batchengine.h"

#include "exitstatus.h"
#include "portname.h"
#include "portwatch.h"
#include "settingstext.h"
#include "systemports.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTimer>

#include <set>
#include <tuple>

#include <sysexits.h>

namespace {
// A port that another program holds is looked at again this often.
constexpr int BusyPauseMs = 1000;
// While a dongle that is done stays on its port, it is asked again this often.
constexpr int WatchPauseMs = 1000;

using namespace ExitStatus;

// The JSON object a command word printed on standard output with --json, if any.
QJsonObject jsonPrinted(const QByteArray &output)
{
    return QJsonDocument::fromJson(output.trimmed()).object();
}

// The settings of an Upload's --json object; nothing unless it has all four.
std::optional<Settings> settingsPrinted(const QByteArray &output)
{
    const QJsonObject object = jsonPrinted(output);
    const QStringList names = settingNames();
    Settings settings;
    for (size_t i = 0; i < settings.size(); ++i) {
        const QJsonValue value = object.value(jsonKey(names[qsizetype(i)]));
        if (value.isString())
            settings[i] = value.toString();
        else if (value.isDouble())
            settings[i] = QString::number(value.toInteger());
        else
            return std::nullopt;
    }
    return settings;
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
    return device.isEmpty() ? system : device;
}

// Whether a byte of the row may have reached the dongle: the Download says so with --json; one
// that ended before it could say (a crash, a signal) may have sent it, unless it never began.
bool requestMayHaveLeft(const CommandResult &result)
{
    const QJsonValue sent = jsonPrinted(result.output).value(QLatin1String("request_sent"));
    if (sent.isBool())
        return sent.toBool();
    switch (result.status) {
    case NotOpened:
    case EX_USAGE:
    case EX_DATAERR:
    case EX_CANTCREAT:
    case EX_IOERR:
    case -1:
        return false;
    default:
        return true;
    }
}

// An Upload that found no dongle: none answered, or the port went away with it.
bool noDongle(const CommandResult &result)
{
    return result.status == NoAnswer || result.status == PortGone;
}

// What tells two lines of a plan apart in the shared ledger.
using LineKey = std::tuple<QString, int, Outcome, qint64>;

LineKey keyOf(const LedgerLine &line)
{
    return {line.bench, line.row, line.outcome, line.time.toMSecsSinceEpoch()};
}

QString rowsNamed(int first, int last)
{
    return first == last ? QStringLiteral("row %1").arg(first)
                         : QStringLiteral("rows %1-%2").arg(first).arg(last);
}
} // namespace

struct BatchEngine::Slot {
    enum class Phase { Looking, Writing, Watching, Ended };

    QString port;
    QString adapter;
    Phase phase = Phase::Looking;
    PortCommand *command = nullptr;
    QTimer *pause = nullptr;
    // Its own: a bench prepared again lets go of the old ports' watches, each a file descriptor.
    std::unique_ptr<PortWatch> watch;
    // The row being written: a bench that shares its ledger may hold another bench's row in
    // progress on a port of the same name.
    int row = 0;
    // The settings of the dongle on the port, while the port waits for it to go; nothing when
    // they are not known (it stopped answering).
    std::optional<Settings> lastSeen;
    // What the presenters were last told, so that a port asked again and again is one event.
    std::optional<PortEvent> shown;
};

QString BatchTotals::headline() const
{
    return QStringLiteral("done %1 of %2, failed %3, set aside %4, left %5")
        .arg(done)
        .arg(rows)
        .arg(failed)
        .arg(setAside)
        .arg(left);
}

QString BatchTotals::rate() const
{
    return QStringLiteral("took %1 s, %2 dongles a minute")
        .arg(seconds, 0, 'f', 1)
        .arg(perMinute(), 0, 'f', 1);
}

BatchEngine::BatchEngine(QObject *parent)
    : QObject(parent)
{}

BatchEngine::~BatchEngine() = default;

BatchEngine::Preparation BatchEngine::prepare(const BatchRequest &request)
{
    m_slots.clear();
    m_ledger.reset();
    m_database.reset();
    m_book.reset();
    m_bench.clear();
    m_seenId = 0;
    m_appliedAhead.clear();
    m_kept.clear();
    m_clock.invalidate();
    m_closing = false;
    m_ledgerFailed = false;

    auto read = readPlan(request.planPath);
    if (auto *errors = std::get_if<QStringList>(&read))
        return {Failure::Plan, *errors};
    Plan &plan = std::get<Plan>(read);

    // One port under two names (COM1 and /dev/ttyS0, a link and its device) is one port of the
    // bench, under the name it is first given: two ports there would write one dongle twice.
    QStringList ports;
    QStringList devices;
    for (const QString &port : request.ports + plan.ports()) {
        const QString name = trimmedPortName(port);
        if (!name.isEmpty() && !devices.contains(deviceOf(name))) {
            ports << name;
            devices << deviceOf(name);
        }
    }
    for (PlanRow &row : plan.rows) {
        if (!row.port.isEmpty())
            row.port = ports[devices.indexOf(deviceOf(row.port))];
    }
    if (ports.isEmpty()) {
        return {Failure::Usage,
                {QStringLiteral("no port: name one with --port or in a port column of the plan")}};
    }

    const bool shared = LedgerDatabase::isDatabaseUri(request.ledgerPath);
    const QString ledgerPath = request.ledgerPath.isEmpty() || shared
                                   ? defaultLedgerPath(request.planPath)
                                   : request.ledgerPath;
    auto ledger = Ledger::open(ledgerPath);
    if (const auto *error = std::get_if<Ledger::OpenError>(&ledger)) {
        return {error->failure == Ledger::Failure::InUse ? Failure::LedgerInUse
                                                         : Failure::LedgerUnwritable,
                {error->message}};
    }
    m_ledger = std::move(std::get<std::unique_ptr<Ledger>>(ledger));
    for (const QString &line : m_ledger->unreadable())
        emit noted(QStringLiteral("%1: line %2 left out").arg(m_ledger->path(), line));
    m_earlier = m_ledger->earlierLines();
    if (shared) {
        Preparation sharing = shareLedger(request, plan);
        if (sharing.failure != Failure::None) {
            m_ledger.reset();
            return sharing;
        }
    }

    QStringList errors;
    m_book = RowBook::fromLedger(plan, m_earlier, request.redo, errors, m_bench);
    if (!m_book) {
        m_ledger.reset();
        m_database.reset();
        return {Failure::Usage, errors};
    }
    for (const QString &warning : m_book->warnings())
        emit noted(warning);
    for (const int row : m_book->interrupted()) {
        const QString detail =
            QStringLiteral("the last batch ended while writing it: the dongle may hold it");
        if (!settle(nullptr, row, Outcome::SetAside, detail))
            return {Failure::LedgerUnwritable, {m_ledger->error()}};
        emit noted(QStringLiteral("row %1 set aside: %2").arg(row).arg(detail));
    }

    const QString program = request.program;
    for (const QString &port : ports) {
        auto slot = std::make_unique<Slot>();
        slot->port = port;
        slot->command = new PortCommand(program, port, this);
        slot->pause = new QTimer(this);
        slot->pause->setSingleShot(true);
        connect(slot->pause, &QTimer::timeout, this, [this, s = slot.get()] { look(*s); });
        slot->watch = std::make_unique<PortWatch>(systemPortName(port));
        connect(slot->watch.get(), &PortWatch::appeared, this,
                [this, s = slot.get()] { look(*s); });
        m_slots.push_back(std::move(slot));
    }
    return {};
}

QStringList BatchEngine::ports() const
{
    QStringList ports;
    for (const auto &slot : m_slots)
        ports << slot->port;
    return ports;
}

QString BatchEngine::ledgerPath() const
{
    return m_ledger ? m_ledger->path() : QString();
}

const std::vector<LedgerLine> &BatchEngine::earlierLines() const
{
    return m_earlier;
}

// The plan adopted by the database, or checked against the one it has; this bench's journal
// delivered where the database lacks it; and the book read from every bench's lines.
BatchEngine::Preparation BatchEngine::shareLedger(const BatchRequest &request, const Plan &plan)
{
    m_bench = request.bench.isEmpty() ? QSysInfo::machineHostName() : request.bench;
    auto connected = LedgerDatabase::connect(request.ledgerPath, m_bench);
    if (const auto *error = std::get_if<LedgerDatabase::Error>(&connected)) {
        const bool usage = error->kind == LedgerDatabase::Error::Kind::BadUri ||
                           error->kind == LedgerDatabase::Error::Kind::PasswordInUri;
        return {usage ? Failure::Usage : Failure::LedgerUnreachable, {error->message}};
    }
    m_database = std::move(std::get<std::unique_ptr<LedgerDatabase>>(connected));
    const QString name = request.planName.isEmpty() ? QFileInfo(request.planPath).completeBaseName()
                                                    : request.planName;
    if (const auto error = m_database->adoptPlan(name, plan.rows)) {
        if (error->kind == LedgerDatabase::Error::Kind::PlanDiffers) {
            QStringList lines;
            for (const QString &difference : error->differences)
                lines << QStringLiteral("%1: %2").arg(request.planPath, difference);
            return {Failure::Plan, QStringList{error->message} + lines};
        }
        return {Failure::LedgerUnreachable, {error->message}};
    }
    auto lines = m_database->linesAfter(0);
    if (!lines)
        return {Failure::LedgerUnreachable, {m_database->error()}};
    // Only what the database lacks: a journal of thousands of lines is not sent again at every
    // start.
    std::set<LineKey> held;
    for (const LedgerDatabase::Numbered &numbered : *lines)
        held.insert(keyOf(numbered.line));
    bool delivered = false;
    for (LedgerLine line : m_earlier) {
        line.bench = m_bench;
        if (held.contains(keyOf(line)))
            continue;
        if (!m_database->deliver(line))
            return {Failure::LedgerUnreachable, {m_database->error()}};
        delivered = true;
    }
    if (delivered)
        lines = m_database->linesAfter(0);
    if (!lines)
        return {Failure::LedgerUnreachable, {m_database->error()}};
    m_earlier.clear();
    for (const LedgerDatabase::Numbered &numbered : *lines) {
        m_earlier.push_back(numbered.line);
        m_seenId = numbered.id;
    }
    return {};
}

void BatchEngine::start()
{
    m_running = true;
    m_closing = false;
    m_started = QDateTime::currentDateTimeUtc();
    m_clock.start();
    // A bench whose rows are all done already ends before it asks a port.
    endWhenIdle();
    for (const auto &slot : m_slots) {
        if (m_running)
            look(*slot);
    }
}

void BatchEngine::look(Slot &slot)
{
    if (m_closing) {
        end(slot);
        return;
    }
    const bool watching = slot.phase == Slot::Phase::Watching;
    // An adapter not plugged in yet is waited for quietly.
    if (!QFileInfo::exists(systemPortName(slot.port))) {
        slot.phase = Slot::Phase::Looking;
        show(slot, PortState::Waiting, 0, std::nullopt, waitingText());
        slot.watch->waitForPath();
        return;
    }
    if (!watching)
        show(slot, PortState::Asking, 0, std::nullopt, waitingText());
    slot.watch->mark();
    slot.command->run({QStringLiteral("upload"), QStringLiteral("--json")},
                      [this, &slot](const CommandResult &result) { asked(slot, result); });
}

void BatchEngine::asked(Slot &slot, const CommandResult &result)
{
    if (m_closing) {
        end(slot);
        return;
    }
    if (result.status == EX_OK) {
        if (const std::optional<Settings> settings = settingsPrinted(result.output)) {
            found(slot, *settings);
            return;
        }
    }
    if (noDongle(result) || !QFileInfo::exists(systemPortName(slot.port)) ||
        slot.watch->changedSinceMark()) {
        // No dongle, or the one that was there has gone, adapter and all, or its adapter was
        // pulled out and the next plugged in while the Upload could not open the port.
        slot.phase = Slot::Phase::Looking;
        look(slot);
        return;
    }
    if (result.status != NotOpened)
        show(slot, PortState::Waiting, 0, std::nullopt, result.outcome());
    slot.pause->start(BusyPauseMs);
}

void BatchEngine::found(Slot &slot, const Settings &settings)
{
    if (slot.phase == Slot::Phase::Watching && slot.lastSeen == settings) {
        slot.pause->start(WatchPauseMs);
        return;
    }
    slot.phase = Slot::Phase::Looking;
    slot.lastSeen = settings;
    // Another bench may have done the row this dongle holds.
    if (m_database)
        catchUp();
    show(slot, PortState::Answered, 0, settings,
         QStringLiteral("a dongle answered: %1").arg(described(settings)));
    if (const RowBook::Row *row = m_book->holding(settings)) {
        const int line = row->plan.line;
        if (row->state == RowBook::State::InProgress) {
            show(slot, PortState::Holding, line, settings,
                 QStringLiteral("it holds the settings of row %1, which is being written on %2: "
                                "remove it")
                     .arg(line)
                     .arg(row->port));
            slot.phase = Slot::Phase::Watching;
            slot.pause->start(WatchPauseMs);
            return;
        }
        if (!settle(&slot, line, Outcome::AlreadyDone, QStringLiteral("already set up")))
            return;
        afterDongle(slot);
        return;
    }
    const RowBook::Row *row = m_book->next(slot.port);
    if (!row) {
        end(slot);
        return;
    }
    write(slot, *row);
}

void BatchEngine::write(Slot &slot, const RowBook::Row &next)
{
    // On the disk before the first byte of the row leaves for the dongle; with a shared ledger,
    // committed by its database first.
    const RowBook::Row *claimed = m_database ? claim(slot, next) : &next;
    if (!claimed)
        return;
    const RowBook::Row &row = *claimed;
    if (!m_database && !settle(&slot, row.plan.line, Outcome::Taken, {})) {
        end(slot);
        return;
    }
    slot.phase = Slot::Phase::Writing;
    slot.row = row.plan.line;
    QStringList arguments{QStringLiteral("download"), QStringLiteral("--json")};
    const QStringList names = settingNames();
    for (size_t i = 0; i < row.plan.settings.size(); ++i)
        arguments << QStringLiteral("--") + names[qsizetype(i)] << row.plan.settings[i];
    slot.command->run(arguments,
                      [this, &slot](const CommandResult &result) { written(slot, result); });
}

void BatchEngine::written(Slot &slot, const CommandResult &result)
{
    const int line = slot.row;
    if (result.status == EX_OK) {
        show(slot, PortState::ReadingBack, line, m_book->row(line).plan.settings,
             QStringLiteral("reading row %1 back").arg(line));
        slot.command->run(
            {QStringLiteral("upload"), QStringLiteral("--json")},
            [this, &slot](const CommandResult &readBack) { verified(slot, readBack); });
        return;
    }
    slot.lastSeen.reset();
    // Nothing of the row left the computer: no dongle holds it. Otherwise this one may.
    settle(&slot, line, requestMayHaveLeft(result) ? Outcome::SetAside : Outcome::Failed,
           result.outcome());
    afterDongle(slot);
}

// Settings read back other than written cannot tell a dongle that did not keep the write from
// another one put on the cable since: the first may hold the row, so it is set aside.
void BatchEngine::verified(Slot &slot, const CommandResult &result)
{
    const int line = slot.row;
    const std::optional<Settings> read =
        result.status == EX_OK ? settingsPrinted(result.output) : std::nullopt;
    slot.lastSeen = read;
    if (!read) {
        settle(&slot, line, Outcome::SetAside, result.outcome());
    } else {
        const Verification verification =
            verify(membersOf(m_book->row(line).plan.settings), membersOf(*read));
        if (verification.ok) {
            settle(&slot, line, Outcome::Done, verification.message);
        } else {
            settle(&slot, line, Outcome::SetAside,
                   verification.message +
                       QStringLiteral("; the dongle taken off early may hold the row"));
        }
    }
    afterDongle(slot);
}

LedgerLine BatchEngine::lineOf(const QString &port, int row, Outcome outcome,
                               const QString &detail) const
{
    LedgerLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.row = row;
    line.port = port;
    line.adapter = stableNameOf(systemPortName(port));
    line.settings = m_book->row(row).plan.settings;
    line.outcome = outcome;
    line.detail = detail;
    line.bench = m_bench;
    return line;
}

// On the journal's disk, then in the shared ledger when there is one; a line the server cannot
// take now is kept for it.
bool BatchEngine::journal(const LedgerLine &line)
{
    if (!m_ledger->append(line)) {
        if (!m_ledgerFailed)
            emit noted(QStringLiteral("cannot write %1: %2: nothing more is sent")
                           .arg(m_ledger->path(), m_ledger->error()));
        m_ledgerFailed = true;
        close();
        return false;
    }
    return true;
}

bool BatchEngine::settle(Slot *slot, int row, Outcome outcome, const QString &detail)
{
    const QString port = slot ? slot->port : m_book->row(row).port;
    const LedgerLine line = lineOf(port, row, outcome, detail);
    if (!journal(line))
        return false;
    if (m_database && (!m_kept.empty() || !m_database->deliver(line))) {
        m_kept.push_back(line);
        unreachable();
    }
    settled(slot, line);
    return true;
}

void BatchEngine::settled(Slot *slot, const LedgerLine &line)
{
    m_book->apply(line);
    if (m_database)
        m_appliedAhead.push_back(line);
    emit recorded(line);
    if (!slot)
        return;
    const int row = line.row;
    const Outcome outcome = line.outcome;
    const QString &detail = line.detail;
    const Settings &settings = line.settings;
    switch (outcome) {
    case Outcome::Taken:
        show(*slot, PortState::Writing, row, settings,
             QStringLiteral("writing row %1 (%2)").arg(row).arg(settings[0]));
        break;
    case Outcome::Done:
        show(*slot, PortState::Done, row, settings,
             QStringLiteral("row %1 done and verified - remove the dongle").arg(row),
             PortEvent::Sound::Pass);
        break;
    case Outcome::AlreadyDone:
        show(*slot, PortState::Done, row, settings,
             QStringLiteral("already set up as row %1").arg(row));
        break;
    case Outcome::Failed:
        show(*slot, PortState::Failed, row, settings,
             QStringLiteral("row %1 failed: %2").arg(row).arg(detail), PortEvent::Sound::Fail);
        break;
    case Outcome::SetAside:
        show(*slot, PortState::SetAside, row, settings,
             QStringLiteral("row %1 set aside: %2").arg(row).arg(detail), PortEvent::Sound::Fail);
        break;
    }
}

// The database decides: a row another bench claims at the same moment is locked, one it has
// taken since the book last looked is not free; the next row is tried then.
const RowBook::Row *BatchEngine::claim(Slot &slot, const RowBook::Row &next)
{
    if (!deliverKept()) {
        unreachable();
        lookAgain(slot);
        return nullptr;
    }
    std::set<int> locked;
    for (const RowBook::Row *row = &next; row; row = m_book->next(slot.port, locked)) {
        const LedgerLine taken = lineOf(slot.port, row->plan.line, Outcome::Taken, {});
        const LedgerDatabase::Claim claimed =
            m_database->claim(taken, m_seenId, [&](const auto &lines) {
                apply(lines);
                return m_book->row(taken.row).state == RowBook::State::Queued;
            });
        setAsideLostClaims();
        switch (claimed) {
        case LedgerDatabase::Claim::Taken:
            reached();
            if (!journal(taken)) {
                end(slot);
                return nullptr;
            }
            settled(&slot, taken);
            return row;
        case LedgerDatabase::Claim::NotFree:
            break;
        case LedgerDatabase::Claim::Locked:
            locked.insert(row->plan.line);
            break;
        case LedgerDatabase::Claim::Unreachable:
            // The claim may have been committed before the answer was lost: the book learns
            // of it from the database once it answers, and the row is then set aside.
            unreachable();
            lookAgain(slot);
            return nullptr;
        }
    }
    // Rows other benches were claiming may come free again: the dongle gets one of them then.
    if (!locked.empty())
        lookAgain(slot);
    else
        afterDongle(slot);
    return nullptr;
}

bool BatchEngine::catchUp()
{
    const auto lines = m_database->linesAfter(m_seenId);
    if (!lines)
        return false;
    apply(*lines);
    setAsideLostClaims();
    return true;
}

bool BatchEngine::deliverKept()
{
    while (!m_kept.empty()) {
        if (!m_database->deliver(m_kept.front()))
            return false;
        m_kept.erase(m_kept.begin());
    }
    if (!catchUp())
        return false;
    reached();
    return true;
}

void BatchEngine::apply(const std::vector<LedgerDatabase::Numbered> &lines)
{
    for (const LedgerDatabase::Numbered &numbered : lines) {
        m_seenId = std::max(m_seenId, numbered.id);
        const auto ahead =
            std::find_if(m_appliedAhead.begin(), m_appliedAhead.end(), [&](const LedgerLine &line) {
                return keyOf(line) == keyOf(numbered.line);
            });
        if (ahead != m_appliedAhead.end()) {
            m_appliedAhead.erase(ahead);
            continue;
        }
        m_book->apply(numbered.line);
        // A claim of this bench's that it never heard was committed: no dongle got the row,
        // but one on another bench may be taking it, so the row waits for someone to look.
        if (numbered.line.bench == m_bench && numbered.line.outcome == Outcome::Taken)
            m_lostClaims.push_back(numbered.line.row);
    }
}

// Outside the claim's transaction, which a line written from within would join.
void BatchEngine::setAsideLostClaims()
{
    for (const int row : std::exchange(m_lostClaims, {})) {
        settle(nullptr, row, Outcome::SetAside,
               QStringLiteral("its claim was committed while the ledger did not answer"));
    }
}

void BatchEngine::unreachable()
{
    if (!m_unreachable)
        emit noted(QStringLiteral("ledger unreachable - waiting: %1").arg(m_database->error()));
    m_unreachable = true;
    for (const auto &slot : m_slots) {
        if (slot->phase == Slot::Phase::Looking || slot->phase == Slot::Phase::Watching)
            show(*slot, PortState::Waiting, 0, std::nullopt, waitingText());
    }
}

void BatchEngine::reached()
{
    if (m_unreachable)
        emit noted(QStringLiteral("ledger reached again"));
    m_unreachable = false;
}

QString BatchEngine::waitingText() const
{
    return m_unreachable ? QStringLiteral("ledger unreachable - waiting")
                         : QStringLiteral("waiting for a dongle");
}

void BatchEngine::lookAgain(Slot &slot)
{
    slot.phase = Slot::Phase::Looking;
    slot.pause->start(BusyPauseMs);
}

void BatchEngine::afterDongle(Slot &slot)
{
    if (m_closing || !m_book->hasWorkFor(slot.port)) {
        end(slot);
        return;
    }
    slot.phase = Slot::Phase::Watching;
    look(slot);
}

void BatchEngine::show(Slot &slot, PortState state, int row,
                       const std::optional<Settings> &settings, const QString &text,
                       PortEvent::Sound sound)
{
    if (slot.shown && slot.shown->state == state && slot.shown->row == row &&
        slot.shown->text == text)
        return;
    if (slot.adapter.isEmpty())
        slot.adapter = stableNameOf(systemPortName(slot.port));
    slot.shown = PortEvent{slot.port, slot.adapter, state, row, settings, text, sound};
    emit portChanged(*slot.shown);
}

void BatchEngine::end(Slot &slot)
{
    if (slot.phase != Slot::Phase::Ended) {
        slot.phase = Slot::Phase::Ended;
        slot.pause->stop();
        slot.watch->stop();
        show(slot, PortState::Ended, 0, std::nullopt, {});
    }
    endWhenIdle();
}

void BatchEngine::finish()
{
    if (m_running && !m_closing)
        close();
}

void BatchEngine::stopNow()
{
    finish();
    for (const auto &slot : m_slots) {
        if (slot->phase == Slot::Phase::Writing)
            slot->command->stop();
    }
}

void BatchEngine::close()
{
    m_closing = true;
    for (const auto &slot : m_slots) {
        if (slot->phase == Slot::Phase::Writing || slot->phase == Slot::Phase::Ended)
            continue;
        if (slot->command->running())
            slot->command->stop();
        else
            end(*slot);
    }
}

void BatchEngine::endWhenIdle()
{
    if (!m_running)
        return;
    if (!m_closing && m_book->finished())
        close();
    const bool idle = std::all_of(m_slots.begin(), m_slots.end(), [](const auto &slot) {
        return slot->phase == Slot::Phase::Ended;
    });
    if (idle) {
        if (m_database && !m_kept.empty() && !deliverKept()) {
            emit noted(QStringLiteral("ledger unreachable: %1 lines of %2 go to it when the bench "
                                      "starts again")
                           .arg(m_kept.size())
                           .arg(m_ledger->path()));
        }
        m_running = false;
        emit ended();
    }
}

std::optional<QString> BatchEngine::redo(int row)
{
    if (m_running)
        return QStringLiteral("the bench is running: finish it first");
    return m_book->redo(row);
}

BatchTotals BatchEngine::totals() const
{
    using State = RowBook::State;
    BatchTotals totals;
    if (!m_book)
        return totals;
    totals.rows = int(m_book->rows().size());
    totals.done = m_book->count(State::Done);
    totals.failed = m_book->count(State::Failed);
    totals.setAside = m_book->count(State::SetAside);
    totals.left = m_book->count(State::Queued) + m_book->count(State::InProgress);
    totals.doneHere = m_started.isValid() ? m_book->doneBy(m_bench, m_started) : 0;
    totals.seconds = m_clock.isValid() ? double(m_clock.elapsed()) / 1000 : 0;
    return totals;
}

QStringList BatchEngine::openRows() const
{
    using State = RowBook::State;
    QStringList lines;
    // A run of rows left for the same port, none of which has failed, is one line.
    int runFirst = 0;
    int runLast = 0;
    QString runPort;
    auto endRun = [&] {
        if (runFirst != 0)
            lines << QStringLiteral("%1 left, for %2").arg(rowsNamed(runFirst, runLast), runPort);
        runFirst = 0;
    };
    for (const RowBook::Row &row : m_book->rows()) {
        const QString planPort =
            row.plan.port.isEmpty() ? QStringLiteral("any port") : row.plan.port;
        const QString port = row.port.isEmpty() ? planPort : row.port;
        const bool left = row.state == State::Queued || row.state == State::InProgress;
        if (!left || row.failures > 0 || planPort != runPort)
            endRun();
        switch (row.state) {
        case State::Done:
            break;
        case State::Failed:
            lines << QStringLiteral("row %1 failed on %2: %3")
                         .arg(row.plan.line)
                         .arg(port, row.detail);
            break;
        case State::SetAside:
            lines << QStringLiteral("row %1 set aside on %2: %3")
                         .arg(row.plan.line)
                         .arg(port, row.detail);
            break;
        case State::Queued:
        case State::InProgress:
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
    endRun();
    return lines;
}
