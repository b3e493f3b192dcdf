// The plan's rows as JSON for the server, and their differences from the database's, by line.
#include "ledgerdatabase/planrows.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// An empty field would leave a gap in the sentence, so "(none)" stands in for it; only the message
// uses this, the comparison takes the raw texts.
QString shown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(none)") : value;
}

} // namespace

QByteArray rowsJson(const std::vector<PlanRow> &rows)
{
    QJsonArray array;
    for (const PlanRow &row : rows) {
        QJsonArray fields{row.line, row.port};
        for (const SettingField &field : settingFields())
            fields.append(row.settings.*field.member);
        array.append(fields);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QStringList differencesBetween(const std::map<int, RowFields> &here,
                               const std::map<int, RowFields> &there)
{
    // Keyed by line so that both passes below come out in one ascending order: with rows 1 and 3
    // here and 2 and 3 there, row 1 is told first, then row 2, then any fields of row 3.
    std::map<int, QStringList> byLine;
    // Must keep the order of RowFields::texts(), port first and then settingFields(), because one
    // index reads the names and both lists of texts.
    QStringList names{QStringLiteral("port")};
    for (const SettingField &field : settingFields())
        names << field.name;
    for (const auto &[line, fields] : here) {
        const auto found = there.find(line);
        if (found == there.end()) {
            byLine[line] << QStringLiteral("row %1: not in the database").arg(line);
            continue;
        }
        const QStringList ours = fields.texts();
        const QStringList theirs = found->second.texts();
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (ours[i] != theirs[i]) {
                // The three texts go in with a single arg() call, so a value that itself contains
                // "%4" is not taken for a placeholder.
                byLine[line] << QStringLiteral("row %1: %2 %3 here, %4 in the database")
                                    .arg(line)
                                    .arg(names[i], shown(ours[i]), shown(theirs[i]));
            }
        }
    }
    // Rows held by both sides were compared above; this pass adds only those missing here.
    for (const auto &[line, fields] : there) {
        if (!here.contains(line))
            byLine[line] << QStringLiteral("row %1: in the database, not here").arg(line);
    }
    QStringList differences;
    for (const auto &[line, texts] : byLine)
        differences << texts;
    return differences;
}
