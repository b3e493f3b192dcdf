#include "batchengine/batchengine.h"

#include "batchengine/portwatch.h"

#include "contracts/exitstatus.h"
#include "link/portname.h"
#include "link/systemports.h"
#include "transaction/settingstext.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSysInfo>
#include <QTimer>

#include <algorithm>
#include <set>
#include <tuple>
#include <utility>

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
    Settings settings;
    for (const SettingField &field : settingFields()) {
        const QJsonValue value = object.value(field.key);
        if (value.isString())
            settings.*field.member = value.toString();
        else if (value.isDouble())
            settings.*field.member = QString::number(value.toInteger());
        else
            return std::nullopt;
    }
    return settings;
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

} // namespace

struct BatchEngine::Slot {
    enum class Phase { Looking, Writing, Watching, Ended };

    Slot(const QString &name, const QString &program)
        : port(name)
        , command(program, name, nullptr)
        , watch(systemPortName(name))
    {
        pause.setSingleShot(true);
    }

    QString port;
    QString adapter;
    Phase phase = Phase::Looking;
    PortCommand command;
    QTimer pause;
    // Tells when a port not there appears, without a look every moment.
    PortWatch watch;
    // The row being written: a bench that shares its ledger may hold another bench's row in
    // progress on a port of the same name.
    int row = 0;
    // The settings of the dongle on the port, while the port waits for it to go; nothing when
    // they are not known (it stopped answering).
    std::optional<Settings> lastSeen;
    // What the presenters were last told, so that a port asked again and again is one event.
    std::optional<PortEvent> shown;
};

struct BatchEngine::Run {
    std::optional<RowBook> book;
    std::unique_ptr<Ledger> ledger;
    std::unique_ptr<SharedLedger> database;
    QString bench;
    // The last line of the database's that the book has.
    qint64 seenId = 0;
    // Lines the book has had from this bench before the database gave them back.
    std::vector<LedgerLine> appliedAhead;
    // Lines kept in the journal while the server was away, to be delivered before a new claim.
    std::vector<LedgerLine> kept;
    // Rows this bench's claims took while it did not hear the answer.
    std::vector<int> lostClaims;
    std::vector<LedgerLine> earlier;
    QStringList planPorts;
    std::vector<std::unique_ptr<Slot>> ports;
    QDateTime started;
    QElapsedTimer clock;
    bool unreachable = false;
    bool running = false;
    bool closing = false;
    bool ledgerFailed = false;
};

BatchEngine::BatchEngine(QObject *parent)
    : QObject(parent)
{}

BatchEngine::~BatchEngine() = default;

namespace {
// One port under two names (COM1 and /dev/ttyS0, a link and its device) is one port of the
// bench, under the name it is first given: two ports there would write one dongle twice. The
// rows' ports are renamed to it.
QStringList benchPorts(const QStringList &requested, Plan &plan)
{
    QStringList ports;
    QStringList devices;
    for (const QString &port : requested + plan.ports()) {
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
    return ports;
}
} // namespace

std::optional<BatchEngine::Failure> BatchEngine::prepare(const BatchRequest &request)
{
    m_run = std::make_unique<Run>();
    auto read = readPlan(request.planPath);
    if (auto *errors = std::get_if<QStringList>(&read))
        return Failure{Failure::Kind::Plan, *errors};
    Plan &plan = std::get<Plan>(read);
    const QStringList ports = benchPorts(request.ports, plan);
    if (ports.isEmpty()) {
        return Failure{
            Failure::Kind::Usage,
            {QStringLiteral("no port: name one with --port or in a port column of the plan")}};
    }
    m_run->planPorts = plan.ports();
    if (auto failed = openLedger(request))
        return *failed;
    if (SharedLedger::isDatabaseUri(request.ledgerPath)) {
        if (auto failed = shareLedger(request, plan)) {
            m_run->ledger.reset();
            return failed;
        }
    }

    auto book = RowBook::fromLedger(plan, m_run->earlier, request.redo, m_run->bench);
    if (auto *errors = std::get_if<QStringList>(&book)) {
        m_run = std::make_unique<Run>();
        return Failure{Failure::Kind::Usage, *errors};
    }
    m_run->book = std::move(std::get<RowBook>(book));
    for (const QString &warning : m_run->book->warnings())
        emit noted({BenchNote::Kind::BookWarning, {}, warning});
    for (const int row : m_run->book->interrupted()) {
        const QString detail =
            QStringLiteral("the last batch ended while writing it: the dongle may hold it");
        settle(nullptr, row, Outcome::SetAside, detail);
        if (m_run->ledgerFailed)
            return Failure{Failure::Kind::LedgerUnwritable, {m_run->ledger->error()}};
        emit noted({BenchNote::Kind::SetAsideAtStart, {}, detail, row});
    }
    addSlots(ports, request.program);
    return std::nullopt;
}

// The file beside the plan, or the one named; with a shared ledger, this bench's journal.
std::optional<BatchEngine::Failure> BatchEngine::openLedger(const BatchRequest &request)
{
    const bool shared = SharedLedger::isDatabaseUri(request.ledgerPath);
    const QString ledgerPath = request.ledgerPath.isEmpty() || shared
                                   ? defaultLedgerPath(request.planPath)
                                   : request.ledgerPath;
    auto ledger = Ledger::open(ledgerPath);
    if (const auto *error = std::get_if<Ledger::OpenError>(&ledger)) {
        return Failure{error->failure == Ledger::Failure::InUse ? Failure::Kind::LedgerInUse
                                                                : Failure::Kind::LedgerUnwritable,
                       {error->message}};
    }
    m_run->ledger = std::move(std::get<std::unique_ptr<Ledger>>(ledger));
    for (const QString &line : m_run->ledger->unreadable())
        emit noted({BenchNote::Kind::LineLeftOut, m_run->ledger->path(), line});
    m_run->earlier = m_run->ledger->takeEarlierLines();
    return std::nullopt;
}

void BatchEngine::addSlots(const QStringList &ports, const QString &program)
{
    for (const QString &port : ports) {
        auto slot = std::make_unique<Slot>(port, program);
        connect(&slot->pause, &QTimer::timeout, this, [this, s = slot.get()] { look(*s); });
        connect(&slot->watch, &PortWatch::appeared, this, [this, s = slot.get()] { look(*s); });
        m_run->ports.push_back(std::move(slot));
    }
}

const RowBook &BatchEngine::book() const
{
    return *m_run->book;
}

bool BatchEngine::running() const
{
    return m_run && m_run->running;
}

bool BatchEngine::ledgerFailed() const
{
    return m_run && m_run->ledgerFailed;
}

qsizetype BatchEngine::linesWaiting() const
{
    return m_run ? qsizetype(m_run->kept.size()) : 0;
}

QStringList BatchEngine::ports() const
{
    QStringList ports;
    if (m_run) {
        for (const auto &slot : m_run->ports)
            ports << slot->port;
    }
    return ports;
}

QStringList BatchEngine::planPorts() const
{
    return m_run ? m_run->planPorts : QStringList();
}

QString BatchEngine::ledgerPath() const
{
    return m_run && m_run->ledger ? m_run->ledger->path() : QString();
}

QString BatchEngine::ledgerServer() const
{
    return m_run && m_run->database ? m_run->database->server() : QString();
}

const std::vector<LedgerLine> &BatchEngine::earlierLines() const
{
    return m_run->earlier;
}

// The plan adopted by the database, or checked against the one it has; this bench's journal
// delivered where the database lacks it; and the book read from every bench's lines.
std::optional<BatchEngine::Failure> BatchEngine::shareLedger(const BatchRequest &request,
                                                             const Plan &plan)
{
    Run &run = *m_run;
    run.bench = request.bench.isEmpty() ? QSysInfo::machineHostName() : request.bench;
    auto connected = connectSharedLedger(request.ledgerPath, run.bench);
    if (const auto *error = std::get_if<SharedLedger::Error>(&connected)) {
        const bool usage = error->kind == SharedLedger::Error::Kind::BadUri ||
                           error->kind == SharedLedger::Error::Kind::PasswordInUri;
        return Failure{usage ? Failure::Kind::Usage : Failure::Kind::LedgerUnreachable,
                       {error->message}};
    }
    run.database = std::move(std::get<std::unique_ptr<SharedLedger>>(connected));
    const QString name = request.planName.isEmpty() ? QFileInfo(request.planPath).completeBaseName()
                                                    : request.planName;
    if (const auto error = run.database->adoptPlan(name, plan.rows)) {
        if (error->kind == SharedLedger::Error::Kind::PlanDiffers) {
            QStringList lines;
            for (const QString &difference : error->differences)
                lines << QStringLiteral("%1: %2").arg(request.planPath, difference);
            return Failure{Failure::Kind::Plan, QStringList{error->message} + lines};
        }
        if (error->kind == SharedLedger::Error::Kind::NameInUse)
            return Failure{Failure::Kind::LedgerInUse, {error->message}};
        return Failure{Failure::Kind::LedgerUnreachable, {error->message}};
    }
    auto lines = run.database->linesAfter(0);
    if (!lines)
        return Failure{Failure::Kind::LedgerUnreachable, {run.database->error()}};
    // Only what the database lacks: a journal of thousands of lines is not sent again at every
    // start.
    std::set<LineKey> held;
    for (const SharedLedger::Numbered &numbered : *lines)
        held.insert(keyOf(numbered.line));
    bool delivered = false;
    for (LedgerLine line : run.earlier) {
        line.bench = run.bench;
        if (held.contains(keyOf(line)))
            continue;
        if (!run.database->deliver(line))
            return Failure{Failure::Kind::LedgerUnreachable, {run.database->error()}};
        delivered = true;
    }
    if (delivered)
        lines = run.database->linesAfter(0);
    if (!lines)
        return Failure{Failure::Kind::LedgerUnreachable, {run.database->error()}};
    run.earlier.clear();
    for (const SharedLedger::Numbered &numbered : *lines) {
        run.earlier.push_back(numbered.line);
        run.seenId = numbered.id;
    }
    return std::nullopt;
}

void BatchEngine::start()
{
    m_run->running = true;
    m_run->closing = false;
    m_run->started = QDateTime::currentDateTimeUtc();
    m_run->clock.start();
    // A bench whose rows are all done already ends before it asks a port.
    endWhenIdle();
    for (const auto &slot : m_run->ports) {
        if (m_run->running)
            look(*slot);
    }
}

void BatchEngine::look(Slot &slot)
{
    if (m_run->closing) {
        end(slot);
        return;
    }
    const bool watching = slot.phase == Slot::Phase::Watching;
    // An adapter not plugged in yet is waited for quietly.
    if (!QFileInfo::exists(systemPortName(slot.port))) {
        slot.phase = Slot::Phase::Looking;
        showWaiting(slot, PortState::Waiting);
        slot.watch.waitForPath();
        return;
    }
    if (!watching)
        showWaiting(slot, PortState::Asking);
    slot.watch.mark();
    slot.command.run({QStringLiteral("upload"), QStringLiteral("--json")},
                     [this, &slot](const CommandResult &result) { asked(slot, result); });
}

void BatchEngine::asked(Slot &slot, const CommandResult &result)
{
    if (m_run->closing) {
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
        slot.watch.changedSinceMark()) {
        // No dongle, or the one that was there has gone, adapter and all, or its adapter was
        // pulled out and the next plugged in while the Upload could not open the port.
        slot.phase = Slot::Phase::Looking;
        look(slot);
        return;
    }
    if (result.status != NotOpened)
        showWaiting(slot, PortState::Waiting, result.outcome());
    slot.pause.start(BusyPauseMs);
}

void BatchEngine::found(Slot &slot, const Settings &settings)
{
    if (slot.phase == Slot::Phase::Watching && slot.lastSeen == settings) {
        slot.pause.start(WatchPauseMs);
        return;
    }
    slot.phase = Slot::Phase::Looking;
    slot.lastSeen = settings;
    // Another bench may have done the row this dongle holds.
    if (m_run->database)
        catchUp();
    show(slot, {.state = PortState::Answered, .settings = settings});
    if (const RowBook::Row *row = m_run->book->holding(settings)) {
        const int line = row->plan.line;
        if (row->state == RowBook::State::InProgress) {
            show(slot, {.state = PortState::Holding,
                        .row = line,
                        .settings = settings,
                        .reason = row->port});
            slot.phase = Slot::Phase::Watching;
            slot.pause.start(WatchPauseMs);
            return;
        }
        settle(&slot, line, Outcome::AlreadyDone, QStringLiteral("already set up"));
        afterDongle(slot);
        return;
    }
    const RowBook::Row *row = m_run->book->next(slot.port);
    if (!row) {
        end(slot);
        return;
    }
    write(slot, *row);
}

// On the disk before the first byte of the row leaves for the dongle; with a shared ledger,
// committed by its database first.
void BatchEngine::write(Slot &slot, const RowBook::Row &next)
{
    if (!m_run->database) {
        settle(&slot, next.plan.line, Outcome::Taken, {});
        if (m_run->ledgerFailed)
            end(slot);
        else
            download(slot, next);
        return;
    }
    const Claim claimed = claim(slot, next);
    switch (claimed.kind) {
    case Claim::Kind::Claimed:
        download(slot, *claimed.row);
        break;
    case Claim::Kind::TryAgain:
        slot.phase = Slot::Phase::Looking;
        slot.pause.start(BusyPauseMs);
        break;
    case Claim::Kind::NoRow:
        afterDongle(slot);
        break;
    }
}

void BatchEngine::download(Slot &slot, const RowBook::Row &row)
{
    slot.phase = Slot::Phase::Writing;
    slot.row = row.plan.line;
    QStringList arguments{QStringLiteral("download"), QStringLiteral("--json")};
    for (const SettingField &field : settingFields())
        arguments << QStringLiteral("--") + field.name << row.plan.settings.*field.member;
    slot.command.run(arguments,
                     [this, &slot](const CommandResult &result) { written(slot, result); });
}

void BatchEngine::written(Slot &slot, const CommandResult &result)
{
    const int line = slot.row;
    if (result.status == EX_OK) {
        show(slot, {.state = PortState::ReadingBack,
                    .row = line,
                    .settings = m_run->book->row(line).plan.settings});
        slot.command.run(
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
            verify(membersOf(m_run->book->row(line).plan.settings), membersOf(*read));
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

LedgerLine BatchEngine::ledgerLine(const QString &port, int row, Outcome outcome,
                                   const QString &detail) const
{
    LedgerLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.row = row;
    line.port = port;
    line.adapter = stableNameOf(systemPortName(port));
    line.settings = m_run->book->row(row).plan.settings;
    line.outcome = outcome;
    line.detail = detail;
    line.bench = m_run->bench;
    return line;
}

// On the journal's disk; a ledger that cannot be written closes the bench.
bool BatchEngine::journal(const LedgerLine &line)
{
    if (m_run->ledger->append(line))
        return true;
    if (!m_run->ledgerFailed) {
        emit noted(
            {BenchNote::Kind::LedgerUnwritable, m_run->ledger->path(), m_run->ledger->error()});
    }
    m_run->ledgerFailed = true;
    close();
    return false;
}

// On the journal's disk, then in the shared ledger when there is one; a line the server cannot
// take now is kept for it.
void BatchEngine::settle(Slot *slot, int row, Outcome outcome, const QString &detail)
{
    const QString port = slot ? slot->port : m_run->book->row(row).port;
    const LedgerLine line = ledgerLine(port, row, outcome, detail);
    if (!journal(line))
        return;
    Run &run = *m_run;
    if (run.database && (!run.kept.empty() || !run.database->deliver(line))) {
        run.kept.push_back(line);
        unreachable();
    }
    settled(slot, line);
}

void BatchEngine::settled(Slot *slot, const LedgerLine &line)
{
    m_run->book->apply(line);
    if (m_run->database)
        m_run->appliedAhead.push_back(line);
    emit recorded(line);
    if (!slot)
        return;
    PortEvent event{.row = line.row, .settings = line.settings};
    switch (line.outcome) {
    case Outcome::Taken:
        event.state = PortState::Writing;
        break;
    case Outcome::Done:
        event.state = PortState::Done;
        break;
    case Outcome::AlreadyDone:
        event.state = PortState::Done;
        event.alreadyDone = true;
        break;
    case Outcome::Failed:
        event.state = PortState::Failed;
        event.reason = line.detail;
        break;
    case Outcome::SetAside:
        event.state = PortState::SetAside;
        event.reason = line.detail;
        break;
    }
    show(*slot, event);
}

// The database decides: a row another bench claims at the same moment is locked, one it has
// taken since the book last looked is not free; the next row is tried then.
BatchEngine::Claim BatchEngine::claim(Slot &slot, const RowBook::Row &next)
{
    Run &run = *m_run;
    if (!deliverKept()) {
        unreachable();
        return {Claim::Kind::TryAgain};
    }
    std::set<int> locked;
    for (const RowBook::Row *row = &next; row; row = run.book->next(slot.port, locked)) {
        const LedgerLine taken = ledgerLine(slot.port, row->plan.line, Outcome::Taken, {});
        const SharedLedger::Claim claimed =
            run.database->claim(taken, run.seenId, [&](const auto &lines) {
                apply(lines);
                return run.book->row(taken.row).state == RowBook::State::Queued;
            });
        setAsideLostClaims();
        switch (claimed) {
        case SharedLedger::Claim::Taken:
            reached();
            if (!journal(taken))
                return {Claim::Kind::NoRow};
            settled(&slot, taken);
            return {Claim::Kind::Claimed, row};
        case SharedLedger::Claim::NotFree:
            break;
        case SharedLedger::Claim::Locked:
            locked.insert(row->plan.line);
            break;
        case SharedLedger::Claim::Unreachable:
            // The claim may have been committed before the answer was lost: the book learns
            // of it from the database once it answers, and the row is then set aside.
            unreachable();
            return {Claim::Kind::TryAgain};
        }
    }
    // Rows other benches were claiming may come free again: the dongle gets one of them then.
    return {locked.empty() ? Claim::Kind::NoRow : Claim::Kind::TryAgain};
}

bool BatchEngine::catchUp()
{
    const auto lines = m_run->database->linesAfter(m_run->seenId);
    if (!lines)
        return false;
    apply(*lines);
    setAsideLostClaims();
    return true;
}

bool BatchEngine::deliverKept()
{
    std::vector<LedgerLine> &kept = m_run->kept;
    while (!kept.empty()) {
        if (!m_run->database->deliver(kept.front()))
            return false;
        kept.erase(kept.begin());
    }
    if (!catchUp())
        return false;
    reached();
    return true;
}

void BatchEngine::apply(const std::vector<SharedLedger::Numbered> &lines)
{
    Run &run = *m_run;
    for (const SharedLedger::Numbered &numbered : lines) {
        run.seenId = std::max(run.seenId, numbered.id);
        const auto ahead = std::find_if(
            run.appliedAhead.begin(), run.appliedAhead.end(),
            [&](const LedgerLine &line) { return keyOf(line) == keyOf(numbered.line); });
        if (ahead != run.appliedAhead.end()) {
            run.appliedAhead.erase(ahead);
            continue;
        }
        run.book->apply(numbered.line);
        // A claim of this bench's that it never heard was committed: no dongle got the row,
        // but one on another bench may be taking it, so the row waits for someone to look.
        if (numbered.line.bench == run.bench && numbered.line.outcome == Outcome::Taken)
            run.lostClaims.push_back(numbered.line.row);
    }
}

// Outside the claim's transaction, which a line written from within would join.
void BatchEngine::setAsideLostClaims()
{
    for (const int row : std::exchange(m_run->lostClaims, {})) {
        settle(nullptr, row, Outcome::SetAside,
               QStringLiteral("its claim was committed while the ledger did not answer"));
    }
}

void BatchEngine::unreachable()
{
    if (!m_run->unreachable)
        emit noted({BenchNote::Kind::LedgerUnreachable, {}, m_run->database->error()});
    m_run->unreachable = true;
    for (const auto &slot : m_run->ports) {
        if (slot->phase == Slot::Phase::Looking || slot->phase == Slot::Phase::Watching)
            showWaiting(*slot, PortState::Waiting);
    }
}

void BatchEngine::reached()
{
    if (m_run->unreachable)
        emit noted({BenchNote::Kind::LedgerReached});
    m_run->unreachable = false;
}

void BatchEngine::afterDongle(Slot &slot)
{
    if (m_run->closing || !m_run->book->hasWorkFor(slot.port)) {
        end(slot);
        return;
    }
    slot.phase = Slot::Phase::Watching;
    look(slot);
}

void BatchEngine::showWaiting(Slot &slot, PortState state, const QString &reason)
{
    show(slot, {.state = state, .reason = reason, .ledgerUnreachable = m_run->unreachable});
}

void BatchEngine::show(Slot &slot, PortEvent event)
{
    if (slot.adapter.isEmpty())
        slot.adapter = stableNameOf(systemPortName(slot.port));
    event.port = slot.port;
    event.adapter = slot.adapter;
    if (slot.shown == event)
        return;
    slot.shown = event;
    emit portChanged(event);
}

void BatchEngine::end(Slot &slot)
{
    if (slot.phase != Slot::Phase::Ended) {
        slot.phase = Slot::Phase::Ended;
        slot.pause.stop();
        slot.watch.stop();
        show(slot, {.state = PortState::Ended, .nothingLeft = !m_run->book->hasWorkFor(slot.port)});
    }
    endWhenIdle();
}

void BatchEngine::finish()
{
    if (running() && !m_run->closing)
        close();
}

void BatchEngine::stopNow()
{
    finish();
    if (!m_run)
        return;
    for (const auto &slot : m_run->ports) {
        if (slot->phase == Slot::Phase::Writing)
            slot->command.stop();
    }
}

void BatchEngine::close()
{
    m_run->closing = true;
    for (const auto &slot : m_run->ports) {
        if (slot->phase == Slot::Phase::Writing || slot->phase == Slot::Phase::Ended)
            continue;
        if (slot->command.running())
            slot->command.stop();
        else
            end(*slot);
    }
}

void BatchEngine::endWhenIdle()
{
    Run &run = *m_run;
    if (!run.running)
        return;
    if (!run.closing && run.book->finished())
        close();
    const bool idle = std::all_of(run.ports.begin(), run.ports.end(), [](const auto &slot) {
        return slot->phase == Slot::Phase::Ended;
    });
    if (!idle)
        return;
    if (run.database && !run.kept.empty() && !deliverKept()) {
        emit noted(
            {BenchNote::Kind::LinesWaiting, run.ledger->path(), {}, 0, qsizetype(run.kept.size())});
    }
    run.running = false;
    emit ended();
}

std::optional<QString> BatchEngine::redo(int row)
{
    if (running())
        return QStringLiteral("the bench is running: finish it first");
    return m_run->book->redo(row);
}

BatchTotals BatchEngine::totals() const
{
    using State = RowBook::State;
    BatchTotals totals;
    if (!m_run || !m_run->book)
        return totals;
    const RowBook &book = *m_run->book;
    totals.rows = int(book.rows().size());
    totals.done = book.count(State::Done);
    totals.failed = book.count(State::Failed);
    totals.setAside = book.count(State::SetAside);
    totals.left = book.count(State::Queued) + book.count(State::InProgress);
    totals.doneHere = m_run->started.isValid() ? book.doneBy(m_run->bench, m_run->started) : 0;
    totals.seconds = m_run->clock.isValid() ? double(m_run->clock.elapsed()) / 1000 : 0;
    return totals;
}
