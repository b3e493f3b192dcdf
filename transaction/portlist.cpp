// The ports as tab-separated lines, JSON and tooltips, from one table of their fields.
#include "transaction/portlist.h"

#include "transaction/jsontext.h"

#include <QStringList>

#include <array>

namespace {
struct Field {
    const char *key;
    // In a tooltip; the port's name is its first line and has none.
    const char *label;
    QString SystemPort::*text;
};

constexpr std::array<Field, 5> Fields{{
    {"port", nullptr, &SystemPort::port},
    {"description", "Description", &SystemPort::description},
    {"manufacturer", "Manufacturer", &SystemPort::manufacturer},
    {"serial_number", "Serial number", &SystemPort::serialNumber},
    {"by_id", "Stable name", &SystemPort::byId},
}};

// A field as one cell of a line: what would end the cell or the line is a blank.
QString cell(QString text)
{
    for (QChar &c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = u' ';
    }
    return text;
}
} // namespace

QString portsTable(const std::vector<SystemPort> &ports)
{
    QString table;
    for (const SystemPort &port : ports) {
        QStringList cells;
        for (const Field &field : Fields)
            cells << cell(port.*field.text);
        table += cells.join(u'\t') + u'\n';
    }
    return table;
}

QString portsJson(const std::vector<SystemPort> &ports)
{
    QStringList objects;
    for (const SystemPort &port : ports) {
        std::vector<JsonMember> members;
        for (const Field &field : Fields) {
            const QString &text = port.*field.text;
            members.push_back(
                {QLatin1String(field.key), text.isEmpty() ? std::nullopt : std::optional(text)});
        }
        objects << jsonObject(members);
    }
    return u'[' + objects.join(QStringLiteral(", ")) + QStringLiteral("]\n");
}

QString portToolTip(const SystemPort &port)
{
    QStringList lines{port.port};
    for (const Field &field : Fields) {
        const QString &text = port.*field.text;
        if (field.label && !text.isEmpty())
            lines << QStringLiteral("%1: %2").arg(QLatin1String(field.label), text);
    }
    return lines.join(u'\n');
}
