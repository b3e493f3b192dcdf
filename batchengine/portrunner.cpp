// A port's steps, each command a tolvane child, each row's end reported to the bench.
#include "batchengine/portrunner.h"

#include "batchengine/childoutput.h"
#include "contracts/exitstatus.h"
#include "link/portname.h"
#include "link/systemports.h"
#include "transaction/settingstext.h"

#include <QFileInfo>

namespace {
// A port that another program holds is looked at again this often.
constexpr int BusyPauseMs = 1000;
// While a dongle that is done stays on its port, it is asked again this often.
constexpr int WatchPauseMs = 1000;

const QStringList UploadJson{QStringLiteral("upload"), QStringLiteral("--json")};
} // namespace

PortRunner::PortRunner(const QString &port, const QString &program, RowSource &rows,
                       ScanQueue *scans, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_rows(rows)
    , m_scans(scans)
    , m_command(program, port, nullptr)
    , m_watch(systemPortName(port))
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &PortRunner::look);
    connect(&m_watch, &PortWatch::appeared, this, &PortRunner::look);
    connect(&rows, &RowSource::unanswered, this, [this] {
        if (m_phase == Phase::Looking || m_phase == Phase::Watching)
            showWaiting(PortState::Waiting);
    });
}

void PortRunner::start()
{
    m_closing = false;
    look();
}

void PortRunner::look()
{
    if (m_closing) {
        end();
        return;
    }
    const bool watching = m_phase == Phase::Watching || m_phase == Phase::Scanning;
    // An adapter not plugged in yet is waited for quietly.
    if (!QFileInfo::exists(systemPortName(m_port))) {
        dongleGone();
        m_phase = Phase::Looking;
        showWaiting(PortState::Waiting);
        m_watch.waitForPath();
        return;
    }
    if (!watching)
        showWaiting(PortState::Asking);
    m_watch.mark();
    m_command.run(UploadJson, [this](const CommandResult &result) { asked(result); });
}

void PortRunner::asked(const CommandResult &result)
{
    if (m_closing) {
        end();
        return;
    }
    if (result.status == ExitStatus::Ok) {
        if (const std::optional<Settings> settings = settingsPrinted(result.output)) {
            found(*settings);
            return;
        }
    }
    if (noDongle(result) || !QFileInfo::exists(systemPortName(m_port)) ||
        m_watch.changedSinceMark()) {
        // No dongle, or the one that was there has gone, adapter and all, or its adapter was
        // pulled out and the next plugged in while the Upload could not open the port.
        dongleGone();
        m_phase = Phase::Looking;
        look();
        return;
    }
    // A dongle waiting for its scan still shows that it does.
    if (result.status != ExitStatus::NotOpened && m_phase != Phase::Scanning)
        showWaiting(PortState::Waiting, result.outcome());
    m_pause.start(BusyPauseMs);
}

void PortRunner::found(const Settings &settings)
{
    const bool seenAgain = m_lastSeen == settings;
    if (m_phase == Phase::Scanning && seenAgain) {
        // A scan taken while the dongle was being asked goes on once it has answered.
        if (m_unit.isEmpty())
            m_pause.start(WatchPauseMs);
        else
            place(settings);
        return;
    }
    if (m_phase == Phase::Watching && seenAgain) {
        // The lines looked for meanwhile may have freed a row for the dongle that waits.
        if (m_awaiting)
            place(settings);
        else
            m_pause.start(WatchPauseMs);
        return;
    }
    leaveScans();
    // Asked again after its source had nothing for it now, the dongle keeps its unit.
    if (!seenAgain)
        setUnit({});
    m_awaiting = false;
    m_lastSeen = settings;
    show({.state = PortState::Answered, .settings = settings});
    m_phase = Phase::AwaitingRow;
    m_rows.beforePlacing([this, settings] {
        m_phase = Phase::Looking;
        if (m_closing)
            end();
        else if (m_scans && m_unit.isEmpty())
            awaitScan();
        else
            place(settings);
    });
}

// In the queue until a scan is taken; meanwhile the dongle is asked whether it is still there.
void PortRunner::awaitScan()
{
    m_phase = Phase::Scanning;
    show({.state = PortState::Scanning, .settings = m_lastSeen});
    m_scans->wait(m_port, [this](const QString &code) { return takeScan(code); });
    m_pause.start(WatchPauseMs);
}

std::optional<QString> PortRunner::takeScan(const QString &code)
{
    if (std::optional<QString> refused = m_rows.unitRefusal(m_port, code))
        return refused;
    setUnit(code);
    m_pause.stop();
    // Otherwise once the dongle has answered the Upload that asks whether it is there.
    if (!m_command.running())
        place(*m_lastSeen);
    return std::nullopt;
}

void PortRunner::leaveScans()
{
    if (m_scans)
        m_scans->leave(m_port);
}

void PortRunner::setUnit(const QString &unit)
{
    m_unit = unit;
    m_rows.setUnit(m_port, unit);
}

void PortRunner::dongleGone()
{
    leaveScans();
    setUnit({});
}

void PortRunner::place(const Settings &settings)
{
    m_phase = Phase::AwaitingRow;
    m_rows.place(m_port, settings, [this](const Placement &placement) { placed(placement); });
}

void PortRunner::placed(const Placement &placement)
{
    using Kind = Placement::Kind;
    m_phase = Phase::Looking;
    switch (placement.kind) {
    case Kind::Write:
        m_awaiting = false;
        show({.state = PortState::Writing, .row = placement.row, .settings = placement.settings});
        download(placement.row, placement.settings);
        return;
    case Kind::Holding:
        show({.state = PortState::Holding,
              .row = placement.row,
              .settings = m_lastSeen,
              .reason = placement.port});
        watchFor(WatchPauseMs);
        return;
    case Kind::AlreadyDone:
        emit rowEnded(placement.row, Outcome::AlreadyDone, placement.detail);
        afterDongle();
        return;
    case Kind::Await:
        if (m_closing)
            break;
        m_awaiting = true;
        show({.state = PortState::Waiting, .awaited = placement.awaited});
        watchFor(WatchPauseMs);
        return;
    case Kind::LookAgain:
        if (m_closing)
            break;
        m_pause.start(BusyPauseMs);
        return;
    case Kind::Unclaimed:
        if (m_closing)
            break;
        if (m_lastSeen)
            place(*m_lastSeen);
        else
            m_pause.start(BusyPauseMs);
        return;
    case Kind::End:
        break;
    }
    end();
}

void PortRunner::download(int row, const Settings &settings)
{
    m_phase = Phase::Writing;
    m_row = row;
    m_rowSettings = settings;
    QStringList arguments{QStringLiteral("download"), QStringLiteral("--json")};
    for (const SettingField &field : settingFields())
        arguments << QStringLiteral("--") + field.name << settings.*field.member;
    m_command.run(arguments, [this](const CommandResult &result) { written(result); });
}

void PortRunner::written(const CommandResult &result)
{
    if (result.status == ExitStatus::Ok) {
        show({.state = PortState::ReadingBack, .row = m_row, .settings = m_rowSettings});
        m_command.run(UploadJson, [this](const CommandResult &readBack) { verified(readBack); });
        return;
    }
    m_lastSeen.reset();
    // Nothing of the row left the computer: no dongle holds it. Otherwise this one may.
    emit rowEnded(m_row, requestMayHaveLeft(result) ? Outcome::SetAside : Outcome::Failed,
                  result.outcome());
    afterDongle();
}

// Settings read back other than written cannot tell a dongle that did not keep the write from
// another one put on the cable since: the first may hold the row, so it is set aside.
void PortRunner::verified(const CommandResult &result)
{
    const std::optional<Settings> read =
        result.status == ExitStatus::Ok ? settingsPrinted(result.output) : std::nullopt;
    m_lastSeen = read;
    if (!read) {
        emit rowEnded(m_row, Outcome::SetAside, result.outcome());
    } else {
        const Verification verification = verify(membersOf(m_rowSettings), membersOf(*read));
        if (verification.ok) {
            emit rowEnded(m_row, Outcome::Done, verification.message);
        } else {
            emit rowEnded(m_row, Outcome::SetAside,
                          verification.message +
                              QStringLiteral("; the dongle taken off early may hold the row"));
        }
    }
    afterDongle();
}

void PortRunner::afterDongle()
{
    if (m_closing || !m_rows.hasWorkFor(m_port)) {
        end();
        return;
    }
    m_phase = Phase::Watching;
    look();
}

void PortRunner::watchFor(int pauseMs)
{
    m_phase = Phase::Watching;
    m_pause.start(pauseMs);
}

void PortRunner::showLine(const LedgerLine &line)
{
    PortEvent event{.row = line.row, .settings = line.settings};
    switch (line.outcome) {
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
    default:
        // The port shows its row taken as it writes it; a label's line is of the row's label,
        // not of the dongle on the port.
        return;
    }
    show(event);
}

void PortRunner::showWaiting(PortState state, const QString &reason)
{
    const std::optional<QString> unreachable = m_rows.unreachable();
    show({.state = state,
          .reason = reason,
          .ledgerUnreachable = unreachable.has_value(),
          .ledgerReason = unreachable.value_or(QString())});
}

void PortRunner::show(PortEvent event)
{
    if (m_adapter.isEmpty())
        m_adapter = stableNameOf(systemPortName(m_port));
    event.port = m_port;
    event.adapter = m_adapter;
    event.unit = m_unit;
    if (m_shown == event)
        return;
    m_shown = event;
    emit changed(event);
}

void PortRunner::close()
{
    m_closing = true;
    // A port waiting on its source goes on when it answers, within its deadline.
    if (m_phase == Phase::Writing || m_phase == Phase::AwaitingRow || m_phase == Phase::Ended)
        return;
    if (m_command.running())
        m_command.stop();
    else
        end();
}

void PortRunner::stopWriting()
{
    if (m_phase == Phase::Writing)
        m_command.stop();
}

void PortRunner::end()
{
    if (m_phase != Phase::Ended) {
        leaveScans();
        m_phase = Phase::Ended;
        m_pause.stop();
        m_watch.stop();
        show({.state = PortState::Ended, .nothingLeft = !m_rows.hasWorkFor(m_port)});
    }
    emit ended();
}
