// A port's stable name, the link in a folder such as /dev/serial/by-id that leads to it; the list
// of the system's ports is each platform's own.
#include "link/systemports.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {
// The stable name of each port that has one, by the path of the port it leads to. The links are
// relative (../../ttyUSB0), so their targets are resolved.
QHash<QString, QString> stableNamesByTarget(const QString &folder)
{
    QHash<QString, QString> names;
    const QDir dir(folder);
    for (const QFileInfo &link : dir.entryInfoList(QDir::System | QDir::Files, QDir::Name)) {
        if (!link.isSymLink())
            continue;
        const QString target = link.canonicalFilePath();
        if (!target.isEmpty() && !names.contains(target))
            names.insert(target, link.absoluteFilePath());
    }
    return names;
}
} // namespace

std::vector<SystemPort> withStableNames(std::vector<SystemPort> ports, const QString &folder)
{
    const QHash<QString, QString> byTarget = stableNamesByTarget(folder);
    for (SystemPort &port : ports)
        port.byId = byTarget.value(QFileInfo(port.port).canonicalFilePath());
    return ports;
}

QString stableNameOf(const QString &port, const QString &stableNames)
{
    return withStableNames({{port, {}, {}, {}, {}}}, stableNames).front().byId;
}
