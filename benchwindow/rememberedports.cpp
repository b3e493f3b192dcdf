// The ports of the last start in the application's settings, those gone from the system left out.
#include "benchwindow/rememberedports.h"

#include "link/portname.h"

#include <QFileInfo>
#include <QSettings>

namespace {
const QString PortsKey = QStringLiteral("ports");

// The ports the system has now: an adapter gone for good is not waited for at every start.
QStringList present(const QStringList &ports)
{
    QStringList there;
    for (const QString &port : ports) {
        if (QFileInfo::exists(systemPortName(port)))
            there << port;
    }
    return there;
}
} // namespace

QStringList rememberedPorts()
{
    return present(QSettings().value(PortsKey).toStringList());
}

void rememberPorts(const QStringList &ports)
{
    QSettings().setValue(PortsKey, present(ports));
}
