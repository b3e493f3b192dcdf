/*
 * Turns the CSV text of a plan into rows of settings, or into a list of faults when anything in it
 * is wrong. readPlan loads the file, readCsv splits it, and PlanReader::read takes the header
 * first, because readRow depends on the column positions and field count readHeader stores. Faults
 * are collected instead of stopping the reading, and the rows are given out only if there are
 * none. The functions at the end convert between a device's configuration, Settings and named
 * members.
 */
#include "plan.h"

#include "csvreader.h"
#include "portname.h"
#include "settingstext.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <optional>

namespace {

// The order must match columnNames(), since a name's index there is used as a Column. LocalIp,
// TargetIp and StoreCode must also stay adjacent, as FieldOfColumn is indexed by the distance from
// LocalIp.
enum Column { Port, LocalIp, TargetIp, StoreCode, Flow, ColumnCount };

// The field of ConfigFields each of LocalIp, TargetIp and StoreCode fills.
constexpr std::array<QString ConfigFields::*, 3> FieldOfColumn{
    &ConfigFields::localIp, &ConfigFields::targetIp, &ConfigFields::storeCode};

// The port, then the settings as the command line names them.
QStringList columnNames()
{
    return QStringList{QStringLiteral("port")} + settingNames();
}

// "a, b and c", with the word given for "and".
QString listed(const QStringList &items, const QString &lastWord)
{
    if (items.size() < 2)
        return items.join(QString());
    // With "or", the items 0, 1, 2 give "0, 1 or 2".
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + u' ' + lastWord + u' ' +
           items.back();
}

QString flowChoices()
{
    QStringList names;
    QStringList numbers;
    for (size_t i = 0; i < FlowNames.size(); ++i) {
        names << QLatin1String(FlowNames[i]);
        numbers << QString::number(i);
    }
    const QString orWord = QStringLiteral("or");
    return listed(names, orWord) + QStringLiteral(", or ") + listed(numbers, orWord);
}

QString quoted(const QString &value)
{
    return u'\'' + value + u'\'';
}

// One field converted with the others at their defaults, so that each faulty field is named, not
// only the first of a row; or what is wrong with it.
std::variant<ConfigRecord, QString> convertAlone(Column column, const QString &value)
{
    ConfigFields fields = defaultConfigFields();
    // The index is 0 to 2 for the three converted columns; Port would give -1 and Flow 3, both
    // outside the array.
    fields.*FieldOfColumn[size_t(column - LocalIp)] = value;
    auto record = buildConfigRecord(fields);
    if (const auto *error = std::get_if<FieldError>(&record))
        return error->text;
    // A value can convert and still be out of range, so this is asked only after the conversion
    // succeeded.
    if (auto range = rangeError(fields))
        return std::move(range->text);
    return std::get<ConfigRecord>(record);
}

using IpBytes = std::array<quint8, 4>;

// The record's first four bytes are the key for finding duplicates, so two spellings that convert
// to the same bytes count as one address.
IpBytes localIpOf(const ConfigRecord &record)
{
    IpBytes ip{};
    std::copy_n(record.begin(), ip.size(), ip.begin());
    return ip;
}

// Good for one reading only: faults, addresses and column positions accumulate in the members, and
// read() moves the plan out.
class PlanReader {
public:
    explicit PlanReader(const QString &path)
        : m_path(path)
    {}

    std::variant<Plan, QStringList> read(const CsvText &csv);

private:
    void readHeader(const CsvLine &header);
    void readRow(const CsvLine &line);
    QString value(const CsvLine &line, Column column) const;
    void fault(int line, const QString &what);
    void fault(int line, const QString &column, const QString &what);

    const QString m_path;
    const QStringList m_names = columnNames();
    // The field that holds each column, none for a column left out.
    std::array<std::optional<qsizetype>, ColumnCount> m_fieldOf;
    qsizetype m_headerSize = 0;
    std::map<IpBytes, int> m_lineOfLocalIp;
    // Each fault's text by its line, 0 for the file as a whole; in line order, and in the order
    // found within a line.
    std::multimap<int, QString> m_faults;
    Plan m_plan;
};

std::variant<Plan, QStringList> PlanReader::read(const CsvText &csv)
{
    for (const CsvError &error : csv.errors)
        m_faults.emplace(error.line, m_path + u':' + error.text);
    if (csv.lines.empty() && csv.errors.empty()) {
        fault(0, QStringLiteral("no header; the first line names the columns, from %1")
                     .arg(listed(m_names, QStringLiteral("and"))));
    }
    const CsvLine *header = csv.lines.empty() ? nullptr : &csv.lines.front();
    // Rows read against a header that could not be read would give only false faults.
    if (header && (csv.errors.empty() || header->number < csv.errors.front().line)) {
        readHeader(*header);
        std::for_each(csv.lines.begin() + 1, csv.lines.end(),
                      [this](const CsvLine &line) { readRow(line); });
        // With CSV errors present, rows may be absent because they could not be read, so their
        // absence is not reported as well.
        if (csv.lines.size() == 1 && csv.errors.empty())
            fault(header->number, QStringLiteral("no rows below the header"));
    }
    if (m_faults.empty())
        return std::move(m_plan);
    QStringList texts;
    for (const auto &[line, text] : m_faults)
        texts << text;
    return texts;
}

void PlanReader::readHeader(const CsvLine &header)
{
    m_headerSize = header.fields.size();
    for (qsizetype i = 0; i < m_headerSize; ++i) {
        const QString name = header.fields[i].trimmed();
        const QString place = QStringLiteral("column %1").arg(i + 1);
        // Only the name read is lowered, so " Port " matches "port", but an entry of m_names with
        // a capital would never match.
        const qsizetype column = m_names.indexOf(name.toLower());
        if (column < 0) {
            fault(header.number, place,
                  QStringLiteral("unknown column %1; the columns are %2")
                      .arg(quoted(name), listed(m_names, QStringLiteral("and"))));
        } else if (const auto first = m_fieldOf[size_t(column)]) {
            // The first position is kept. A port column in fields 1 and 3 is reported at column 3
            // as "port again, first in column 1".
            fault(header.number, place,
                  QStringLiteral("%1 again, first in column %2")
                      .arg(m_names[column])
                      .arg(*first + 1));
        } else {
            m_fieldOf[size_t(column)] = i;
        }
    }
}

void PlanReader::readRow(const CsvLine &line)
{
    const int number = line.number;
    // A row that is too long is still checked, so its other faults are reported too. A shorter row
    // is accepted here, and value() gives empty text for what it lacks.
    if (line.fields.size() > m_headerSize) {
        fault(number, QStringLiteral("column %1").arg(m_headerSize + 1),
              QStringLiteral("more fields than the header's %1").arg(m_headerSize));
    }
    bool converts = true;
    ConfigFields fields = defaultConfigFields();
    for (const Column column : {LocalIp, TargetIp, StoreCode}) {
        QString &field = fields.*FieldOfColumn[size_t(column - LocalIp)];
        // A column left out keeps its default, which is then checked like a given value. Without a
        // local address column, a second row therefore repeats the first one's address and is a
        // fault.
        if (m_fieldOf[column])
            field = value(line, column);
        const auto converted = convertAlone(column, field);
        if (const auto *error = std::get_if<QString>(&converted)) {
            fault(number, m_names[column], *error + QStringLiteral(": ") + quoted(field));
            converts = false;
        } else if (column == LocalIp) {
            const auto [other, isFirst] =
                m_lineOfLocalIp.try_emplace(localIpOf(std::get<ConfigRecord>(converted)), number);
            if (!isFirst) {
                fault(number, m_names[column],
                      QStringLiteral("%1 is the address of line %2 too")
                          .arg(quoted(field))
                          .arg(other->second));
            }
        }
    }
    int flow = 0;
    if (m_fieldOf[Flow]) {
        const QString text = value(line, Flow);
        if (const auto index = flowIndexOf(text)) {
            flow = *index;
        } else {
            fault(number, m_names[Flow],
                  QStringLiteral("%1 names no flow; it takes %2").arg(quoted(text), flowChoices()));
            converts = false;
        }
    }
    // std::get below throws if the record could not be built, so a row with a field that failed
    // stops here.
    if (!converts)
        return;
    PlanRow row;
    row.line = number;
    row.port = m_fieldOf[Port] ? trimmedPortName(value(line, Port)) : QString();
    const ConfigRecord record = std::get<ConfigRecord>(buildConfigRecord(fields));
    // The settings come from the converted record, not from the cells' text, so different
    // spellings of the same values give the same settings.
    row.settings = settingsOfConfig(configFromRecord(record, quint8(flow)));
    m_plan.rows.push_back(std::move(row));
}

QString PlanReader::value(const CsvLine &line, Column column) const
{
    // The column must be present in the header, as the optional is dereferenced unchecked; readRow
    // tests m_fieldOf before each call.
    const qsizetype field = *m_fieldOf[column];
    return field < line.fields.size() ? line.fields[field] : QString();
}

void PlanReader::fault(int line, const QString &what)
{
    const QString place = line > 0 ? QStringLiteral("%1:%2").arg(m_path).arg(line) : m_path;
    m_faults.emplace(line, place + QStringLiteral(": ") + what);
}

void PlanReader::fault(int line, const QString &column, const QString &what)
{
    fault(line, column + QStringLiteral(": ") + what);
}

} // namespace

Settings settingsOfConfig(const DeviceConfig &config)
{
    Settings settings;
    const std::vector<JsonMember> members = settingsOf(config);
    // Members are paired with settings by position, up to the shorter of the two; a member without
    // a value becomes empty text.
    for (size_t i = 0; i < settings.size() && i < members.size(); ++i)
        settings[i] = members[i].value.value_or(QString());
    return settings;
}

std::vector<JsonMember> membersOf(const Settings &settings)
{
    const QStringList names = settingNames();
    std::vector<JsonMember> members;
    // settingNames() must have at least as many names as Settings has entries, in the same order.
    for (size_t i = 0; i < settings.size(); ++i)
        members.push_back({names[qsizetype(i)], settings[i]});
    return members;
}

QStringList Plan::ports() const
{
    QStringList ports;
    for (const PlanRow &row : rows) {
        // Each port is listed once, in order of first appearance; rows that name no port are
        // skipped.
        if (!row.port.isEmpty() && !ports.contains(row.port))
            ports << row.port;
    }
    return ports;
}

std::variant<Plan, QStringList> readPlan(const QString &path)
{
    QFile file(path);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Checked after readAll, so it covers a failed read as well as a failed open. An empty file is
    // no error here and goes on to the reader.
    if (file.error() != QFileDevice::NoError)
        return QStringList{path + QStringLiteral(": cannot be read: ") + file.errorString()};
    return PlanReader(path).read(readCsv(text));
}
