// A check station's port: Uploads only, each a tolvane child, and a scan from the bench's queue.
#include "batchengine/checkrunner.h"

#include "ledger/unitcode.h"

#include "batchengine/childoutput.h"
#include "contracts/exitstatus.h"
#include "ledger/unitcode.h"
#include "link/portname.h"
#include "link/systemports.h"

#include <QFileInfo>

namespace {
// A port that another program holds is looked at again this often.
constexpr int BusyPauseMs = 1000;
// A dongle waiting for its scan, or checked and still on its port, is asked again this often, to
// see it go.
constexpr int WatchPauseMs = 1000;

const QStringList UploadJson{QStringLiteral("upload"), QStringLiteral("--json")};
} // namespace

CheckRunner::CheckRunner(const QString &port, const QString &program, const RowBook &book,
                         ScanQueue &scans, QObject *parent)
    : QObject(parent)
    , m_port(port)
    , m_book(book)
    , m_scans(scans)
    , m_command(program, port, nullptr)
    , m_watch(systemPortName(port))
{
    m_pause.setSingleShot(true);
    connect(&m_pause, &QTimer::timeout, this, &CheckRunner::look);
    connect(&m_watch, &PortWatch::appeared, this, &CheckRunner::look);
}

void CheckRunner::start()
{
    m_closing = false;
    m_phase = Phase::Looking;
    look();
}

void CheckRunner::look()
{
    if (m_closing) {
        end();
        return;
    }
    if (!QFileInfo::exists(systemPortName(m_port))) {
        m_scans.leave(m_port);
        m_phase = Phase::Looking;
        show({.state = PortState::Waiting});
        m_watch.waitForPath();
        return;
    }
    if (m_phase == Phase::Looking)
        show({.state = PortState::Asking});
    m_watch.mark();
    m_command.run(UploadJson, [this](const CommandResult &result) { asked(result); });
}

void CheckRunner::asked(const CommandResult &result)
{
    // The scan came while the dongle was being asked: it is read again from now.
    if (m_phase == Phase::Reading) {
        read();
        return;
    }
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
        // The dongle went, whether it waited for its scan or was checked.
        m_scans.leave(m_port);
        m_lastSeen.reset();
        m_phase = Phase::Looking;
        look();
        return;
    }
    if (result.status != ExitStatus::NotOpened && m_phase == Phase::Looking)
        show({.state = PortState::Waiting, .reason = result.outcome()});
    m_pause.start(BusyPauseMs);
}

void CheckRunner::found(const Settings &settings)
{
    // The same dongle still on its port, checked or waiting for its scan.
    if (m_phase != Phase::Looking && m_lastSeen == settings) {
        m_pause.start(WatchPauseMs);
        return;
    }
    m_lastSeen = settings;
    m_phase = Phase::Scanning;
    show({.state = PortState::Scanning, .settings = settings});
    // Another dongle put on while this port waited keeps the port's place in the queue.
    m_scans.wait(m_port, [this](const QString &code) { return take(code); });
    m_pause.start(WatchPauseMs);
}

std::optional<QString> CheckRunner::take(const QString &code)
{
    LabelScan scan = readLabelScan(code);
    if (const auto *bad = std::get_if<BadLabelScan>(&scan))
        return bad->reason;
    // The label's text may be long; the unit in it, or scanned alone, is as a bench takes it.
    const QString unit = std::holds_alternative<ScannedLabel>(scan)
                             ? std::get<ScannedLabel>(scan).unit
                             : std::get<ScannedUnit>(scan).unit;
    if (const std::optional<QString> fault = unit.isEmpty() ? std::nullopt : unitCodeFault(unit))
        return QStringLiteral("its unit: %1").arg(*fault);
    m_scan = std::move(scan);
    m_phase = Phase::Reading;
    m_pause.stop();
    // The port shows no state of its own meanwhile: the verdict follows within a second.
    // An Upload begun before the scan may have read the dongle that was there before it.
    if (!m_command.running())
        read();
    return std::nullopt;
}

void CheckRunner::read()
{
    m_command.run(UploadJson, [this](const CommandResult &result) { compare(result); });
}

void CheckRunner::compare(const CommandResult &result)
{
    const std::optional<Settings> held =
        result.status == ExitStatus::Ok ? settingsPrinted(result.output) : std::nullopt;
    m_lastSeen = held;
    if (!held) {
        // No verdict without the dongle: put on again, it is scanned again.
        m_phase = Phase::Looking;
        look();
        return;
    }
    const CheckVerdict verdict = std::holds_alternative<ScannedLabel>(m_scan)
                                     ? checkVerdict(m_book, std::get<ScannedLabel>(m_scan), *held)
                                     : checkVerdict(m_book, std::get<ScannedUnit>(m_scan), *held);
    emit checked(verdict, *held);
    if (m_closing) {
        end();
        return;
    }
    show({.state = verdict.agrees ? PortState::Checked : PortState::CheckFailed,
          .row = verdict.row,
          .settings = held,
          .reason = verdict.reason,
          .unit = verdict.unit});
    m_phase = Phase::Watching;
    m_pause.start(WatchPauseMs);
}

void CheckRunner::show(PortEvent event)
{
    if (m_adapter.isEmpty())
        m_adapter = stableNameOf(systemPortName(m_port));
    event.port = m_port;
    event.adapter = m_adapter;
    if (m_shown == event)
        return;
    m_shown = event;
    emit changed(event);
}

void CheckRunner::close()
{
    m_closing = true;
    if (m_phase == Phase::Reading || m_phase == Phase::Ended)
        return;
    if (m_command.running())
        m_command.stop();
    else
        end();
}

void CheckRunner::end()
{
    if (m_phase != Phase::Ended) {
        m_phase = Phase::Ended;
        m_scans.leave(m_port);
        m_pause.stop();
        m_watch.stop();
        show({.state = PortState::Ended});
    }
    emit ended();
}
