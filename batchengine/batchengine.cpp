// The bench's engine: its ports' steps, its ledger lines and its claims on a shared plan.
#include "batchengine/batchengine.h"

#include "batchengine/portwatch.h"
#include "ledger/sharedledgeropening.h"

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
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <sysexits.h>

namespace {
// A port that another program holds is looked at again this often.
constexpr int BusyPauseMs = 1000;
// While a dongle that is done stays on its port, it is asked again this often.
constexpr int WatchPauseMs = 1000;
// How often a bench on a shared ledger looks for the lines of the others, and so learns that the
// server does not answer while no port asks it anything.
constexpr int LookForLinesMs = 2000;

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

} // namespace

struct BatchEngine::Slot {
    // AwaitingLedger: on the shared ledger's answer, before the row is known.
    enum class Phase { Looking, AwaitingLedger, Writing, Watching, Ended };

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
    // A dongle with no row yet waits for rows in progress on other benches.
    bool awaiting = false;
    // The settings of the dongle on the port, while the port waits for it to go; nothing when
    // they are not known (it stopped answering).
    std::optional<Settings> lastSeen;
    // What the presenters were last told, so that a port asked again and again is one event.
    std::optional<PortEvent> shown;
};

struct BatchEngine::Run {
    // The plan as read, its rows' ports as the plan names them, and the ports asked for.
    Plan plan;
    QStringList portsAsked;
    // As prepared; its labels as set last.
    BatchRequest request;
    // The shared ledger's start while it goes on beside.
    std::unique_ptr<SharedLedgerOpening> opening;
    std::optional<RowBook> book;
    std::unique_ptr<Ledger> ledger;
    std::unique_ptr<SharedLedgerLink> link;
    std::unique_ptr<LabelDesk> labels;
    QString bench;
    // The version of each row's last line that the book has.
    std::map<int, qint64> versions;
    // Lines the book has had from this bench before the database gave them back.
    std::vector<LedgerLine> appliedAhead;
    // Rows this bench's claims took while it did not hear the answer.
    std::vector<int> lostClaims;
    // Rows to give again, as --redo or redo() asked, until they are claimed.
    QList<int> redo;
    // Every bench's lines, looked for while the bench runs.
    QTimer lookForLines;
    bool lookingForLines = false;
    // Once the ports have ended, the lines still to be delivered are tried once more.
    enum class LastDelivery { NotTried, Trying, Tried };
    LastDelivery lastDelivery = LastDelivery::NotTried;
    std::vector<LedgerLine> earlier;
    QStringList planPorts;
    std::vector<std::unique_ptr<Slot>> ports;
    QDateTime started;
    QElapsedTimer clock;
    bool unreachable = false;
    QString unreachableReason;
    bool running = false;
    bool closing = false;
    bool stopping = false;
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
    if (auto failed = beginPreparing(request, true))
        return failed;
    if (SharedLedger::isDatabaseUri(request.ledgerPath)) {
        auto opened = SharedLedgerOpening::open(
            openingOf(request), [this](const QString &reason) { nameStillHeld(reason); });
        if (auto failed = adoptShared(request, opened))
            return failed;
    }
    return endPreparing(request);
}

void BatchEngine::prepareBeside(const BatchRequest &request)
{
    if (auto failed = beginPreparing(request, false)) {
        emit prepared(failed);
        return;
    }
    if (!SharedLedger::isDatabaseUri(request.ledgerPath)) {
        emit prepared(endPreparing(request));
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
                failed = endPreparing(request);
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
    if (running()) {
        return Failure{Failure::Kind::Usage,
                       {QStringLiteral("the bench is running: finish it first")}};
    }
    m_run = std::make_unique<Run>();
    auto read = readPlan(request.planPath);
    if (auto *errors = std::get_if<QStringList>(&read))
        return Failure{Failure::Kind::Plan, *errors};
    m_run->plan = std::get<Plan>(std::move(read));
    m_run->portsAsked = request.labelsOnly ? QStringList() : request.ports;
    if (portNeeded && !request.labelsOnly) {
        Plan renamed = m_run->plan;
        if (benchPorts(m_run->portsAsked, renamed).isEmpty())
            return noPort();
    }
    m_run->planPorts = m_run->plan.ports();
    // A ledger in a file is one bench's, whose lines name none.
    if (SharedLedger::isDatabaseUri(request.ledgerPath))
        m_run->bench = request.bench.isEmpty() ? QSysInfo::machineHostName() : request.bench;
    return openLedger(request);
}

BatchEngine::Failure BatchEngine::noPort()
{
    return {Failure::Kind::Usage,
            {QStringLiteral("no port: name one with --port or in a port column of the plan")}};
}

// The book read from the ledger, the labels opened, what the last run left settled, and a slot
// for each port.
std::optional<BatchEngine::Failure> BatchEngine::endPreparing(const BatchRequest &request)
{
    Plan plan = m_run->plan;
    const QStringList ports =
        request.labelsOnly ? QStringList() : benchPorts(m_run->portsAsked, plan);
    auto book = RowBook::fromLedger(plan, m_run->earlier, request.redo, m_run->bench);
    if (auto *errors = std::get_if<QStringList>(&book)) {
        m_run = std::make_unique<Run>();
        return Failure{Failure::Kind::Usage, *errors};
    }
    m_run->book = std::move(std::get<RowBook>(book));
    if (auto failed = openLabels(request)) {
        m_run = std::make_unique<Run>();
        return failed;
    }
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
    for (const int row : m_run->book->labelsUnknown()) {
        recordLabel(row, Outcome::LabelUnknown,
                    QStringLiteral("the last batch ended before the printer answered: printed or "
                                   "not, it is not printed again by itself"));
    }
    if (m_run->ledgerFailed)
        return Failure{Failure::Kind::LedgerUnwritable, {m_run->ledger->error()}};
    m_run->request = request;
    addSlots(ports, request.program);
    return std::nullopt;
}

std::optional<BatchEngine::Failure> BatchEngine::setPorts(const QStringList &ports)
{
    if (running()) {
        return Failure{Failure::Kind::Usage,
                       {QStringLiteral("the bench is running: finish it first")}};
    }
    if (!m_run || !m_run->book)
        return noPort();
    Plan plan = m_run->plan;
    const QStringList named = benchPorts(ports, plan);
    m_run->portsAsked = ports;
    m_run->book->renamePorts(plan);
    m_run->ports.clear();
    addSlots(named, m_run->request.program);
    if (named.isEmpty())
        return noPort();
    return std::nullopt;
}

std::optional<BatchEngine::Failure>
BatchEngine::setLabels(const std::optional<LabelRequest> &labels)
{
    if (running()) {
        return Failure{Failure::Kind::Usage,
                       {QStringLiteral("the bench is running: finish it first")}};
    }
    if (!m_run || !m_run->book)
        return Failure{Failure::Kind::Usage, {QStringLiteral("no plan")}};
    m_run->labels.reset();
    m_run->request.labels = labels;
    return openLabels(m_run->request);
}

void BatchEngine::nameStillHeld(const QString &reason)
{
    emit noted({BenchNote::Kind::NameStillHeld, {}, reason});
}

BatchEngine::LabelNames BatchEngine::labelNamesOf(const BatchRequest &request)
{
    return {SharedLedger::isDatabaseUri(request.ledgerPath) && !request.planName.isEmpty()
                ? request.planName
                : QFileInfo(request.planPath).completeBaseName(),
            request.bench.isEmpty() ? QSysInfo::machineHostName() : request.bench};
}

// The printer and the template checked, and the names that go on the labels.
std::optional<BatchEngine::Failure> BatchEngine::openLabels(const BatchRequest &request)
{
    if (!request.labels)
        return std::nullopt;
    const LabelNames names = labelNamesOf(request);
    auto desk = LabelDesk::open(*request.labels, names.plan, names.bench);
    if (const auto *refusal = std::get_if<LabelDesk::Refusal>(&desk)) {
        return Failure{refusal->kind == LabelDesk::Refusal::Kind::Usage ? Failure::Kind::Usage
                                                                        : Failure::Kind::Plan,
                       refusal->reasons};
    }
    LabelDesk *labels = std::get<std::unique_ptr<LabelDesk>>(desk).get();
    m_run->labels = std::move(std::get<std::unique_ptr<LabelDesk>>(desk));
    labels->setSendingRecorder(
        [this](int row) { return recordLabel(row, Outcome::LabelSent, {}); });
    connect(labels, &LabelDesk::printed, this,
            [this](int row, const QString &job) { recordLabel(row, Outcome::LabelPrinted, job); });
    connect(labels, &LabelDesk::failed, this, [this](int row, const QString &reason) {
        recordLabel(row, Outcome::LabelFailed, reason);
    });
    connect(labels, &LabelDesk::nowIdle, this, &BatchEngine::endWhenIdle);
    return std::nullopt;
}

bool BatchEngine::recordLabel(int row, Outcome outcome, const QString &detail)
{
    if (row == 0) {
        if (outcome != Outcome::LabelSent)
            emit testLabelAnswered(outcome == Outcome::LabelPrinted, detail);
        return true;
    }
    const LedgerLine line = ledgerLine(m_run->book->row(row).port, row, outcome, detail);
    if (!record(line))
        return false;
    tell(nullptr, line);
    return true;
}

// Once the row's done line is on the disk; for a dongle found done, when its row has no label.
void BatchEngine::labelDue(const LedgerLine &line)
{
    Run &run = *m_run;
    const bool due =
        line.outcome == Outcome::Done || (line.outcome == Outcome::AlreadyDone &&
                                          run.book->row(line.row).label == RowBook::Label::None);
    if (run.labels && due)
        run.labels->print(line.row, line.settings, line.time);
}

std::optional<QString> BatchEngine::reprint(int row)
{
    if (!m_run || !m_run->labels)
        return QStringLiteral("no label printer: give one with --label-printer");
    const auto &rows = m_run->book->rows();
    const bool planned = std::any_of(
        rows.begin(), rows.end(), [&](const RowBook::Row &each) { return each.plan.line == row; });
    if (!planned)
        return QStringLiteral("the plan has no row on line %1").arg(row);
    const RowBook::Row &done = m_run->book->row(row);
    if (done.state != RowBook::State::Done)
        return QStringLiteral("row %1 is not done: only a done row's label is printed").arg(row);
    m_run->labels->print(row, done.plan.settings, QDateTime::currentDateTimeUtc());
    return std::nullopt;
}

std::optional<QString> BatchEngine::printTestLabel()
{
    if (!m_run || !m_run->labels)
        return QStringLiteral("no label printer: give one with --label-printer");
    if (m_run->book->rows().empty())
        return QStringLiteral("the plan has no row");
    m_run->labels->print(0, m_run->book->rows().front().plan.settings,
                         QDateTime::currentDateTimeUtc());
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
    return m_run && m_run->link ? m_run->link->waiting() : 0;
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
    return m_run && m_run->link ? m_run->link->server() : QString();
}

const std::vector<LedgerLine> &BatchEngine::earlierLines() const
{
    return m_run->earlier;
}

SharedLedgerOpening::Request BatchEngine::openingOf(const BatchRequest &request) const
{
    return {request.ledgerPath, m_run->bench,
            request.planName.isEmpty() ? QFileInfo(request.planPath).completeBaseName()
                                       : request.planName,
            m_run->plan.rows, m_run->earlier};
}

// The plan adopted by the database, or checked against the one it has, and this bench's journal
// delivered where the database lacks it: the book is then read from every bench's lines.
std::optional<BatchEngine::Failure> BatchEngine::adoptShared(const BatchRequest &request,
                                                             SharedLedgerOpening::Result &opened)
{
    Run &run = *m_run;
    if (const auto *error = std::get_if<SharedLedger::Error>(&opened)) {
        using Kind = SharedLedger::Error::Kind;
        auto failure = [&]() -> Failure {
            switch (error->kind) {
            case Kind::BadUri:
            case Kind::PasswordInUri:
                return {Failure::Kind::Usage, {error->message}};
            case Kind::PlanDiffers: {
                QStringList lines{error->message};
                for (const QString &difference : error->differences)
                    lines << QStringLiteral("%1: %2").arg(request.planPath, difference);
                return {Failure::Kind::Plan, lines};
            }
            case Kind::NameInUse:
                return {Failure::Kind::LedgerInUse, {error->message}};
            default:
                return {Failure::Kind::LedgerUnreachable, {error->message}};
            }
        }();
        run.ledger.reset();
        return failure;
    }
    auto &[database, lines, delivered] = std::get<SharedLedgerOpening::Opened>(opened);
    run.earlier.clear();
    for (SharedLedger::Numbered &numbered : lines.lines) {
        run.versions[numbered.line.row] = numbered.version;
        run.earlier.push_back(std::move(numbered.line));
    }
    // The lines delivered come back with the next lines read, as this bench's own.
    run.earlier.insert(run.earlier.end(), delivered.begin(), delivered.end());
    run.appliedAhead = std::move(delivered);
    run.redo = request.redo;
    run.link = std::make_unique<SharedLedgerLink>(std::move(database), lines.horizon);
    run.lookForLines.setInterval(LookForLinesMs);
    connect(&run.lookForLines, &QTimer::timeout, this, &BatchEngine::lookForLines);
    return std::nullopt;
}

void BatchEngine::start()
{
    m_run->running = true;
    m_run->closing = false;
    m_run->stopping = false;
    m_run->lastDelivery = Run::LastDelivery::NotTried;
    m_run->started = QDateTime::currentDateTimeUtc();
    m_run->clock.start();
    if (m_run->link)
        m_run->lookForLines.start();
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
        // The lines looked for meanwhile may have freed a row for the dongle that waits.
        if (slot.awaiting)
            place(slot, settings);
        else
            slot.pause.start(WatchPauseMs);
        return;
    }
    slot.awaiting = false;
    slot.phase = Slot::Phase::Looking;
    slot.lastSeen = settings;
    show(slot, {.state = PortState::Answered, .settings = settings});
    if (!m_run->link) {
        place(slot, settings);
        return;
    }
    // Another bench may have done the row this dongle holds.
    slot.phase = Slot::Phase::AwaitingLedger;
    m_run->link->catchUp([this, &slot, settings](const SharedLedgerLink::Answer &answer) {
        heard(answer);
        slot.phase = Slot::Phase::Looking;
        if (m_run->closing)
            end(slot);
        else
            place(slot, settings);
    });
}

// What a dongle that answered gets: nothing when it holds a row already, its row otherwise.
void BatchEngine::place(Slot &slot, const Settings &settings)
{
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
    if (row) {
        slot.awaiting = false;
        take(slot, *row);
        return;
    }
    // Rows another bench is writing come back to the queue if their dongles fail: the port
    // waits for them with its dongle, asked again now and then, until they are settled.
    std::vector<RowElsewhere> awaited;
    for (const RowBook::Row *elsewhere : m_run->book->inProgressElsewhere(slot.port, m_run->bench))
        awaited.push_back({elsewhere->plan.line, elsewhere->bench});
    if (awaited.empty() || m_run->closing) {
        end(slot);
        return;
    }
    slot.awaiting = true;
    show(slot, {.state = PortState::Waiting, .awaited = awaited});
    slot.phase = Slot::Phase::Watching;
    slot.pause.start(WatchPauseMs);
}

// On the disk before the first byte of the row leaves for the dongle; with a shared ledger,
// committed by its database first.
void BatchEngine::take(Slot &slot, const RowBook::Row &next)
{
    if (!m_run->link) {
        settle(&slot, next.plan.line, Outcome::Taken, {});
        if (m_run->ledgerFailed)
            end(slot);
        else
            download(slot, next);
        return;
    }
    claim(slot);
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
    // No row yet for a claim, whose row the database picks.
    if (row != 0)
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

// On the journal's disk, then on its way to the shared ledger when there is one, which keeps it
// until the server takes it; false when the journal cannot be written.
bool BatchEngine::record(const LedgerLine &line)
{
    if (!journal(line))
        return false;
    if (m_run->link) {
        m_run->link->deliver(line,
                             [this](const SharedLedgerLink::Answer &answer) { heard(answer); });
    }
    return true;
}

void BatchEngine::settle(Slot *slot, int row, Outcome outcome, const QString &detail)
{
    const QString port = slot ? slot->port : m_run->book->row(row).port;
    const LedgerLine line = ledgerLine(port, row, outcome, detail);
    if (!record(line))
        return;
    tell(slot, line);
    labelDue(line);
}

void BatchEngine::tell(Slot *slot, const LedgerLine &line)
{
    m_run->book->apply(line);
    if (m_run->link)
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
    case Outcome::Released:
    case Outcome::LabelSent:
    case Outcome::LabelPrinted:
    case Outcome::LabelFailed:
    case Outcome::LabelUnknown:
        // No dongle had any of a row released, and the port ends; a label's line is of the row's
        // label, not of the dongle on the port.
        return;
    }
    show(*slot, event);
}

// The database picks the row, among those free for the port and the rows to redo; the port
// waits for its answer.
void BatchEngine::claim(Slot &slot)
{
    slot.phase = Slot::Phase::AwaitingLedger;
    LedgerLine taken = ledgerLine(slot.port, 0, Outcome::Taken, {});
    m_run->link->claim(taken, m_run->redo,
                       [this, &slot, taken](const SharedLedgerLink::Answer &answer) mutable {
                           claimed(slot, answer, taken);
                       });
}

void BatchEngine::claimed(Slot &slot, const SharedLedgerLink::Answer &answer, LedgerLine taken)
{
    Run &run = *m_run;
    if (answer.claim && answer.claim->kind == SharedLedger::Claim::Kind::Taken) {
        taken.row = answer.claim->row;
        taken.settings = run.book->row(taken.row).plan.settings;
        run.versions[taken.row] = answer.claim->version;
        run.redo.removeAll(taken.row);
        if (!journal(taken)) {
            end(slot);
            return;
        }
        tell(&slot, taken);
        heard(answer);
        if (run.stopping) {
            settle(&slot, taken.row, Outcome::Released,
                   QStringLiteral("the bench stopped before the row was written"));
            end(slot);
            return;
        }
        download(slot, run.book->row(taken.row));
        return;
    }
    slot.phase = Slot::Phase::Looking;
    heard(answer);
    if (run.closing) {
        end(slot);
    } else if (!answer.reachable || run.book->next(slot.port) || !slot.lastSeen) {
        // Rows other benches are claiming may come free again, and a server away may answer.
        slot.pause.start(BusyPauseMs);
    } else {
        place(slot, *slot.lastSeen);
    }
}

void BatchEngine::lookForLines()
{
    Run &run = *m_run;
    if (run.lookingForLines)
        return;
    run.lookingForLines = true;
    run.link->catchUp([this](const SharedLedgerLink::Answer &answer) {
        m_run->lookingForLines = false;
        heard(answer);
    });
}

// What every answer of the shared ledger tells: the lines since the last, whether the server
// answers.
void BatchEngine::heard(const SharedLedgerLink::Answer &answer)
{
    apply(answer.lines);
    setAsideLostClaims();
    if (answer.reachable)
        reached();
    else
        unreachable(answer.error);
    // The other benches may have settled the plan's last rows.
    if (!answer.lines.empty())
        endWhenIdle();
}

void BatchEngine::apply(const std::vector<SharedLedger::Numbered> &lines)
{
    Run &run = *m_run;
    for (const SharedLedger::Numbered &numbered : lines) {
        const LedgerLine &line = numbered.line;
        qint64 &version = run.versions[line.row];
        const auto ahead = std::find_if(
            run.appliedAhead.begin(), run.appliedAhead.end(),
            [&](const LedgerLine &each) { return sharedLineKey(each) == sharedLineKey(line); });
        if (ahead != run.appliedAhead.end()) {
            run.appliedAhead.erase(ahead);
            version = std::max(version, numbered.version);
            continue;
        }
        // A line of a row that the book has moved past: it came a moment late.
        if (numbered.version <= version)
            continue;
        version = numbered.version;
        run.book->apply(line);
        emit learned(line);
        // A claim of this bench's that it never heard was committed: no dongle got the row,
        // but one on another bench may be taking it, so the row waits for someone to look.
        if (line.bench == run.bench && line.outcome == Outcome::Taken)
            run.lostClaims.push_back(line.row);
    }
}

void BatchEngine::setAsideLostClaims()
{
    for (const int row : std::exchange(m_run->lostClaims, {})) {
        settle(nullptr, row, Outcome::SetAside,
               QStringLiteral("its claim was committed while the ledger did not answer"));
    }
}

void BatchEngine::unreachable(const QString &reason)
{
    if (!m_run->unreachable)
        emit noted({BenchNote::Kind::LedgerUnreachable, {}, reason});
    m_run->unreachable = true;
    m_run->unreachableReason = reason;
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
    show(slot, {.state = state,
                .reason = reason,
                .ledgerUnreachable = m_run->unreachable,
                .ledgerReason = m_run->unreachable ? m_run->unreachableReason : QString()});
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
    if (m_run)
        m_run->stopping = running();
    if (m_run && m_run->labels)
        m_run->labels->dropWaiting();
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
        // A port waiting on the shared ledger goes on when it answers, within its deadline.
        if (slot->phase == Slot::Phase::Writing || slot->phase == Slot::Phase::AwaitingLedger ||
            slot->phase == Slot::Phase::Ended)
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
    if (!run.closing && run.book->finished()) {
        // Closing ends the idle ports, each of which comes back here: the bench may have ended.
        close();
        if (!run.running)
            return;
    }
    const bool idle = std::all_of(run.ports.begin(), run.ports.end(), [](const auto &slot) {
        return slot->phase == Slot::Phase::Ended;
    });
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
    if (!m_run || !m_run->link || m_run->link->waiting() == 0) {
        then();
        return;
    }
    m_run->link->catchUp([this, then](const SharedLedgerLink::Answer &answer) {
        heard(answer);
        if (const qsizetype waiting = m_run->link->waiting())
            emit noted({BenchNote::Kind::LinesWaiting, m_run->ledger->path(), {}, 0, waiting});
        then();
    });
}

std::optional<QString> BatchEngine::redo(int row)
{
    if (running())
        return QStringLiteral("the bench is running: finish it first");
    auto refused = m_run->book->redo(row);
    if (!refused)
        m_run->redo << row;
    return refused;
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
