// The system's ports on Windows, as the registry's device map names them: COM1 to COM4 first, in
// the order the port selector offers them, then the others by their number.
#include "link/systemports.h"

#include "link/portname.h"

#include <QRegularExpression>

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <tuple>
#include <utility>

namespace {
// Where a port goes in the list: the selector's own four, then COMn by n, then any other name by
// the name.
std::pair<int, int> rank(const QString &name)
{
    const auto listed = std::find_if(ListedPortNames.begin(), ListedPortNames.end(),
                                     [&name](const char *port) { return name == port; });
    if (listed != ListedPortNames.end())
        return {0, int(listed - ListedPortNames.begin())};
    static const QRegularExpression comPort(QStringLiteral("^COM([1-9][0-9]{0,5})$"));
    const QRegularExpressionMatch match = comPort.match(name);
    if (match.hasMatch())
        return {1, match.captured(1).toInt()};
    return {2, 0};
}

// The port names under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM: one value a port, its data the name.
QStringList deviceMapPorts()
{
    QStringList names;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return names;
    for (DWORD index = 0;; ++index) {
        wchar_t value[256];
        DWORD valueLength = DWORD(std::size(value));
        wchar_t data[256];
        DWORD dataBytes = sizeof data;
        DWORD type = 0;
        const LSTATUS status = RegEnumValueW(key, index, value, &valueLength, nullptr, &type,
                                             reinterpret_cast<BYTE *>(data), &dataBytes);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString name =
            QString::fromWCharArray(data, int(dataBytes / sizeof(wchar_t))).section(QChar(0), 0, 0);
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    RegCloseKey(key);
    return names;
}
} // namespace

std::vector<SystemPort> systemPorts(const QString &stableNames)
{
    QStringList names = deviceMapPorts();
    std::stable_sort(names.begin(), names.end(),
                     [](const QString &a, const QString &b) { return rank(a) < rank(b); });
    std::vector<SystemPort> ports;
    for (const QString &name : names)
        ports.push_back({name, {}, {}, {}, {}});
    return withStableNames(std::move(ports), stableNames);
}
