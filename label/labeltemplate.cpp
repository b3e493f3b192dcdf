// LabelTemplate: its placeholders read and checked, and filled with values the printer's language
// takes.
#include "label/labeltemplate.h"

#include <QFile>

#include <functional>
#include <utility>

namespace {

struct Placeholder {
    QString name;
    std::function<QString(const LabelValues &)> value;
};

// The ledger's columns that a label can hold, in the ledger's order, then the plan and the bench.
const std::vector<Placeholder> &placeholderTable()
{
    static const std::vector<Placeholder> table = [] {
        std::vector<Placeholder> rows{
            {QStringLiteral("row"), [](const LabelValues &v) { return QString::number(v.row); }}};
        for (const SettingField &field : settingFields()) {
            rows.push_back({field.name, [member = field.member](const LabelValues &v) {
                                return v.settings.*member;
                            }});
        }
        rows.push_back({QStringLiteral("plan"), [](const LabelValues &v) { return v.plan; }});
        rows.push_back({QStringLiteral("bench"), [](const LabelValues &v) { return v.bench; }});
        rows.push_back({QStringLiteral("time"), [](const LabelValues &v) {
                            return v.time.toUTC().toString(Qt::ISODateWithMs);
                        }});
        return rows;
    }();
    return table;
}

int placeholderIndex(const QByteArray &name)
{
    const std::vector<Placeholder> &table = placeholderTable();
    for (size_t i = 0; i < table.size(); ++i) {
        if (name == table[i].name.toUtf8())
            return int(i);
    }
    return -1;
}

QString placeholderList()
{
    QStringList names;
    for (const QString &name : LabelTemplate::placeholders())
        names << u'{' + name + u'}';
    return names.join(QStringLiteral(", "));
}

// A ZPL template that changes its caret or tilde (^CC, ~CC, ^CT, ~CT) makes other characters
// commands than those the values are checked for.
bool changesCommandCharacter(const QByteArray &text, qsizetype at)
{
    const QByteArray command = text.mid(at + 1, 2).toUpper();
    return (text[at] == '^' || text[at] == '~') && (command == "CC" || command == "CT");
}

// The line and column of a byte as an editor shows them: a column per character of UTF-8.
class Position {
public:
    void pass(char byte)
    {
        if (byte == '\n') {
            ++m_line;
            m_column = 1;
        } else if ((uchar(byte) & 0xC0) != 0x80) {
            ++m_column;
        }
    }
    QString at(const QString &name) const
    {
        return QStringLiteral("%1:%2:%3: ")
            .arg(name, QString::number(m_line), QString::number(m_column));
    }

private:
    int m_line = 1;
    int m_column = 1;
};

// Why a value cannot go into the printer's language, or nothing.
std::optional<QString> refusedValue(const QString &name, const QString &value, bool zpl)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control) {
            return QStringLiteral("%1 '%2' holds a control character, which would end the "
                                  "printer's command")
                .arg(name, value.simplified());
        }
        if (zpl && (c == u'^' || c == u'~')) {
            return QStringLiteral("%1 '%2' holds %3, which a ZPL printer takes as the start of a "
                                  "command; a value on a ZPL label holds neither ^ nor ~")
                .arg(name, value, c);
        }
    }
    return std::nullopt;
}

} // namespace

QStringList LabelTemplate::placeholders()
{
    QStringList names;
    for (const Placeholder &placeholder : placeholderTable())
        names << placeholder.name;
    return names;
}

std::variant<LabelTemplate, QStringList> LabelTemplate::parse(const QString &name,
                                                              const QByteArray &text)
{
    LabelTemplate parsed;
    parsed.m_zpl = text.toUpper().contains("^XA");
    QStringList faults;
    Position position;
    QByteArray literal;
    qsizetype i = 0;
    const auto passTo = [&](qsizetype end) {
        for (; i < end; ++i)
            position.pass(text[i]);
    };
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if ((c == '{' || c == '}') && next == c) {
            literal += c;
            passTo(i + 2);
            continue;
        }
        if (c == '}') {
            faults << position.at(name) + QStringLiteral("} without its {; }} writes a brace");
            passTo(i + 1);
            continue;
        }
        if (c == '{') {
            const qsizetype lineEnd = text.indexOf('\n', i);
            const qsizetype close = text.indexOf('}', i);
            if (close < 0 || (lineEnd >= 0 && lineEnd < close)) {
                faults << position.at(name) +
                              QStringLiteral("unclosed brace: a placeholder ends with } on its "
                                             "line; {{ writes a brace");
                passTo(i + 1);
                continue;
            }
            const QByteArray placeholder = text.mid(i + 1, close - i - 1);
            const int index = placeholderIndex(placeholder);
            if (index < 0) {
                faults << position.at(name) +
                              QStringLiteral("unknown placeholder {%1}; a label "
                                             "takes %2")
                                  .arg(QString::fromUtf8(placeholder), placeholderList());
            } else {
                parsed.m_pieces.push_back({std::exchange(literal, {}), -1});
                parsed.m_pieces.push_back({{}, index});
            }
            passTo(close + 1);
            continue;
        }
        if (parsed.m_zpl && changesCommandCharacter(text, i)) {
            faults << position.at(name) +
                          QStringLiteral("%1 changes a command character of ZPL, which the values "
                                         "are checked against")
                              .arg(QString::fromLatin1(text.mid(i, 3)));
        }
        literal += c;
        passTo(i + 1);
    }
    if (!faults.isEmpty())
        return faults;
    parsed.m_pieces.push_back({literal, -1});
    return parsed;
}

std::variant<LabelTemplate, QStringList> LabelTemplate::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringList{QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString())};
    return parse(path, file.readAll());
}

std::optional<QString> LabelTemplate::refusal(const QString &plan, const QString &bench) const
{
    return refusalOf(LabelValues{0, {}, plan, bench, {}});
}

std::optional<QString> LabelTemplate::refusalOf(const LabelValues &values) const
{
    const std::vector<Placeholder> &table = placeholderTable();
    for (const Piece &piece : m_pieces) {
        if (piece.placeholder < 0)
            continue;
        const Placeholder &placeholder = table[size_t(piece.placeholder)];
        if (auto refused = refusedValue(placeholder.name, placeholder.value(values), m_zpl))
            return refused;
    }
    return std::nullopt;
}

std::variant<QByteArray, QString> LabelTemplate::fill(const LabelValues &values) const
{
    if (auto refused = refusalOf(values))
        return *refused;
    const std::vector<Placeholder> &table = placeholderTable();
    QByteArray bytes;
    for (const Piece &piece : m_pieces) {
        bytes += piece.placeholder < 0 ? piece.text
                                       : table[size_t(piece.placeholder)].value(values).toUtf8();
    }
    return bytes;
}
