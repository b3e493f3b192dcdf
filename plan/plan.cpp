// readPlan: the header's columns, each row's fields read as the command line reads them, and
// every fault named.
#include "plan/plan.h"

#include "link/portname.h"
#include "plan/csvreader.h"
#include "transaction/settingstext.h"

#include <QFile>

#include <algorithm>
#include <map>
#include <optional>

namespace {

// The port's column, then a column a setting, as settingFields() lists them.
constexpr int Port = 0;
// Setting i of settingFields() is column i + 1, an offset that columnNames() and readRow() must
// both keep.
constexpr int FirstSetting = 1;

// A name's position in this list is the column index used in m_names and m_fieldOf, so the port
// has to come first and the settings must follow in settingFields() order.
QStringList columnNames()
{
    QStringList names{QStringLiteral("port")};
    for (const SettingField &field : settingFields())
        names << field.name;
    return names;
}

// "a, b and c".
QString listed(const QStringList &items)
{
    // One item is returned as it is and an empty list gives an empty string, so the code below has
    // an item on both sides of " and ".
    if (items.size() < 2)
        return items.join(QString());
    return items.first(items.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           items.back();
}

QString quoted(const QString &value)
{
    return u'\'' + value + u'\'';
}

// Reads one plan and is then spent: faults, known addresses and rows gather in the members, and a
// successful read() moves the plan out. The header has to be read before any row, because
// readRow() finds its fields through m_fieldOf and m_headerSize.
class PlanReader {
public:
    explicit PlanReader(const QString &path)
        : m_path(path)
    {}

    std::variant<Plan, QStringList> read(const CsvText &csv);

private:
    void readHeader(const CsvLine &header);
    void readRow(const CsvLine &line);
    QString value(const CsvLine &line, int column) const;
    void fault(int line, const QString &what);
    void fault(int line, const QString &column, const QString &what);

    const QString m_path;
    // Declared before m_fieldOf, whose initializer takes its size from this list; members are
    // initialized in declaration order.
    const QStringList m_names = columnNames();
    // The field that holds each column, none for a column left out.
    std::vector<std::optional<qsizetype>> m_fieldOf =
        std::vector<std::optional<qsizetype>>(size_t(m_names.size()));
    qsizetype m_headerSize = 0;
    // By the local IP as it is printed, which is the same for every way of writing one address.
    std::map<QString, int> m_lineOfLocalIp;
    // Each fault's text by its line, 0 for the file as a whole; in line order, and in the order
    // found within a line.
    std::multimap<int, QString> m_faults;
    Plan m_plan;
};

std::variant<Plan, QStringList> PlanReader::read(const CsvText &csv)
{
    // The CSV reader's faults go into the same map as the reader's own, so the two kinds come out
    // merged by line.
    for (const CsvError &error : csv.errors)
        m_faults.emplace(error.line, m_path + u':' + error.text);
    // With CSV errors present, the lack of lines already has its explanation, so no second fault
    // is added.
    if (csv.lines.empty() && csv.errors.empty()) {
        fault(0, QStringLiteral("no header; the first line names the columns, from %1")
                     .arg(listed(m_names)));
    }
    const CsvLine *header = csv.lines.empty() ? nullptr : &csv.lines.front();
    // Rows read against a header that could not be read would give only false faults.
    if (header && (csv.errors.empty() || header->number < csv.errors.front().line)) {
        readHeader(*header);
        std::for_each(csv.lines.begin() + 1, csv.lines.end(),
                      [this](const CsvLine &line) { readRow(line); });
        // A CSV error may be the very reason that no row arrived, so the absence of rows is
        // reported only when there is none.
        if (csv.lines.size() == 1 && csv.errors.empty())
            fault(header->number, QStringLiteral("no rows below the header"));
    }
    // A single fault withholds the entire plan, including rows that converted.
    if (m_faults.empty())
        return std::move(m_plan);
    QStringList texts;
    for (const auto &[line, text] : m_faults)
        texts << text;
    return texts;
}

// Fills m_fieldOf from the header, matching names without regard to case or surrounding blanks.
// For "flow, Port", the port is at field 1, so m_fieldOf[Port] becomes 1. An unknown or repeated
// name is a fault but does not stop the loop, so later columns are still checked.
void PlanReader::readHeader(const CsvLine &header)
{
    m_headerSize = header.fields.size();
    for (qsizetype i = 0; i < m_headerSize; ++i) {
        const QString name = header.fields[i].trimmed();
        const QString place = QStringLiteral("column %1").arg(i + 1);
        const qsizetype column = m_names.indexOf(name.toLower());
        if (column < 0) {
            fault(header.number, place,
                  QStringLiteral("unknown column %1; the columns are %2")
                      .arg(quoted(name), listed(m_names)));
        } else if (const auto first = m_fieldOf[size_t(column)]) {
            // The first occurrence keeps the column; i and *first count from 0, the message from
            // 1.
            fault(header.number, place,
                  QStringLiteral("%1 again, first in column %2")
                      .arg(m_names[column])
                      .arg(*first + 1));
        } else {
            m_fieldOf[size_t(column)] = i;
        }
    }
}

// Checks every field even after one has failed, so that a single run names all the faults of the
// row.
void PlanReader::readRow(const CsvLine &line)
{
    const int number = line.number;
    if (line.fields.size() > m_headerSize) {
        // Only the first surplus field is named: with a header of 3 and a row of 5, the fault is
        // at column 4.
        fault(number, QStringLiteral("column %1").arg(m_headerSize + 1),
              QStringLiteral("more fields than the header's %1").arg(m_headerSize));
    }
    bool converts = true;
    PlanRow row;
    row.line = number;
    row.port = m_fieldOf[Port] ? trimmedPortName(value(line, Port)) : QString();
    // Initialized on the first row and shared by the later ones.
    static const Settings defaults = defaultSettings();
    const std::vector<SettingField> &fields = settingFields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const SettingField &field = fields[i];
        const int column = FirstSetting + int(i);
        // A default goes through field.read() just as a written value does, so row.settings holds
        // converted text either way.
        const QString text =
            m_fieldOf[size_t(column)] ? value(line, column) : defaults.*field.member;
        const auto read = field.read(text);
        if (const auto *error = std::get_if<SettingFault>(&read)) {
            fault(number, field.name,
                  error->valueFirst ? quoted(text) + u' ' + error->text
                                    : error->text + QStringLiteral(": ") + quoted(text));
            converts = false;
            continue;
        }
        QString &setting = row.settings.*field.member;
        setting = std::get<QString>(read);
        if (field.member != &Settings::localIp)
            continue;
        const auto [other, isFirst] = m_lineOfLocalIp.try_emplace(setting, number);
        if (!isFirst) {
            fault(number, field.name,
                  QStringLiteral("%1 is the address of line %2 too")
                      .arg(quoted(text))
                      .arg(other->second));
        }
    }
    // A row with an unconverted field is dropped, as its settings are incomplete. One with only a
    // surplus field or a repeated address is still added, but its fault keeps the plan from being
    // returned.
    if (converts)
        m_plan.rows.push_back(std::move(row));
}

// The column must be one the header has, since the optional is dereferenced unchecked; callers
// test m_fieldOf first.
QString PlanReader::value(const CsvLine &line, int column) const
{
    const qsizetype field = *m_fieldOf[size_t(column)];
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

// Names are compared exactly, case included, so "COM3" and "com3" count as two ports.
QStringList Plan::ports() const
{
    QStringList ports;
    for (const PlanRow &row : rows) {
        if (!row.port.isEmpty() && !ports.contains(row.port))
            ports << row.port;
    }
    return ports;
}

std::variant<Plan, QStringList> readPlan(const QString &path)
{
    QFile file(path);
    const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    // Covers a failed open and a failed read alike. An empty file is no error here; it goes on to
    // readCsv() with empty text.
    if (file.error() != QFileDevice::NoError)
        return QStringList{path + QStringLiteral(": cannot be read: ") + file.errorString()};
    return PlanReader(path).read(readCsv(text));
}
