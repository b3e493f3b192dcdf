// A check station's verdicts on the ledger: a line of the row checked, with the unit scanned and
// the settings the dongle holds.
#include "batchengine/checkstation.h"

#include <algorithm>

namespace {
const QString Agreed = QStringLiteral("label, dongle and ledger agree");
} // namespace

CheckStation::CheckStation(const QStringList &ports, const QString &program,
                           BenchRecorder &recorder, ScanQueue &scans)
    : m_recorder(recorder)
{
    for (const QString &port : ports) {
        auto runner = std::make_unique<CheckRunner>(port, program, recorder.book(), scans);
        CheckRunner *each = runner.get();
        connect(each, &CheckRunner::changed, this, &CheckStation::portChanged);
        connect(each, &CheckRunner::checked, this,
                [this, each](const CheckVerdict &verdict, const Settings &held) {
                    record(*each, verdict, held);
                });
        connect(each, &CheckRunner::ended, this, &CheckStation::portEnded);
        m_ports.push_back(std::move(runner));
    }
}

QStringList CheckStation::ports() const
{
    QStringList ports;
    for (const auto &port : m_ports)
        ports << port->port();
    return ports;
}

void CheckStation::start()
{
    m_agreed = 0;
    m_failed = 0;
    for (const auto &port : m_ports)
        port->start();
}

void CheckStation::close()
{
    for (const auto &port : m_ports)
        port->close();
}

bool CheckStation::hasEnded() const
{
    return std::all_of(m_ports.begin(), m_ports.end(),
                       [](const auto &port) { return port->hasEnded(); });
}

// A dongle whose row cannot be named has no line to go on: its port says so, and the count.
void CheckStation::record(const CheckRunner &port, const CheckVerdict &verdict,
                          const Settings &held)
{
    ++(verdict.agrees ? m_agreed : m_failed);
    if (verdict.row == 0)
        return;
    LedgerLine line = m_recorder.lineOf(port.port(), verdict.row,
                                        verdict.agrees ? Outcome::Checked : Outcome::CheckFailed,
                                        verdict.agrees ? Agreed : verdict.reason);
    line.settings = held;
    line.unit = verdict.unit;
    m_recorder.record(line);
}
