// The ports of a bench, each once whatever it is called.
#include "plan/benchports.h"

#include "link/portname.h"

#include <QFileInfo>

namespace {
// The device a port's name leads to, where it is there to ask; the system's name for it otherwise.
QString deviceOf(const QString &port)
{
    const QString system = systemPortName(port);
    const QString device = QFileInfo(system).canonicalFilePath();
    return device.isEmpty() ? system : device;
}
} // namespace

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
