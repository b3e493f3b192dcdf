// LabelTemplate: its placeholders read and checked, and filled with values the printer's language
// takes.
#include "label/labeltemplate.h"

#include <QFile>

#include <functional>
#include <utility>

namespace {

// Turns a template's bytes into pieces, each literal text or an index into placeholderTable(), and
// later fills them with a label's values. parse() walks the bytes with a TemplateScan, which keeps
// the position and gathers the faults, so that a bad template is reported with all those found and
// yields no LabelTemplate. Whether the text is ZPL is settled before the walk, and decides both
// what the template may hold and which values are refused. fill() checks the values it needs
// before it joins any bytes, through the same refusalOf() that refusal() uses when only the plan
// and the bench are known.
struct Placeholder {
    QString name;
    std::function<QString(const LabelValues &)> value;
};

// What a label can hold, each named as the ledger names its column: the row and the settings, the
// plan and the bench, the time, and the unit, last as in the ledger.
const std::vector<Placeholder> &placeholderTable()
{
    // Built once, on first use, and not changed after: a parsed template keeps indexes into this
    // table, so its order must hold for as long as the program runs.
    static const std::vector<Placeholder> table = [] {
        std::vector<Placeholder> rows{
            {QStringLiteral("row"), [](const LabelValues &v) { return QString::number(v.row); }}};
        for (const SettingField &field : settingFields()) {
            // The member pointer is copied into the lambda, which outlives the loop's field.
            rows.push_back({field.name, [member = field.member](const LabelValues &v) {
                                return v.settings.*member;
                            }});
        }
        rows.push_back({QStringLiteral("plan"), [](const LabelValues &v) { return v.plan; }});
        rows.push_back({QStringLiteral("bench"), [](const LabelValues &v) { return v.bench; }});
        rows.push_back({QStringLiteral("time"), [](const LabelValues &v) {
                            return v.time.toUTC().toString(Qt::ISODateWithMs);
                        }});
        rows.push_back({QStringLiteral("unit"), [](const LabelValues &v) { return v.unit; }});
        return rows;
    }();
    return table;
}

// Names are compared byte for byte, so {Row} and { row } match nothing and give -1.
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
    // Upper case lets "^cc" match as "^CC" does. Near the end of the text mid() returns fewer than
    // two bytes, which match neither command.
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
            // Bytes of the form 10xxxxxx continue a character and do not count: "é" is C3 A9, and
            // only C3 moves the column.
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

// A template's text read from its start: the byte at hand, its position, and the faults found
// before it.
class TemplateScan {
public:
    // Both arguments are kept as references and have to outlive the scan.
    TemplateScan(const QString &name, const QByteArray &text)
        : m_name(name)
        , m_text(text)
    {}

    bool atEnd() const { return m_at >= m_text.size(); }
    // May be called only while atEnd() is false.
    char byte() const { return m_text[m_at]; }
    // NUL past the end.
    char next() const { return m_at + 1 < m_text.size() ? m_text[m_at + 1] : '\0'; }
    void skip(qsizetype count) { passTo(m_at + count); }

    // Stamped with the position reached so far, so a fault has to be noted before its bytes are
    // passed.
    void fault(const QString &what) { m_faults << m_position.at(m_name) + what; }
    const QStringList &faults() const { return m_faults; }

    // The placeholder that opens at this brace, passed: its index, or nothing, with a fault, for
    // one unclosed on its line (which passes the brace alone) or unknown.
    std::optional<int> placeholder()
    {
        // Without a newline further on, lineEnd is -1 and the last line runs to the end of the
        // text; hence the test for 0 or more below.
        const qsizetype lineEnd = m_text.indexOf('\n', m_at);
        const qsizetype close = m_text.indexOf('}', m_at);
        if (close < 0 || (lineEnd >= 0 && lineEnd < close)) {
            fault(QStringLiteral("unclosed brace: a placeholder ends with } on its line; {{ writes "
                                 "a brace"));
            // The rest of the line is then read as text, so that faults further along it are still
            // found.
            skip(1);
            return std::nullopt;
        }
        const QByteArray placeholder = m_text.mid(m_at + 1, close - m_at - 1);
        const int index = placeholderIndex(placeholder);
        if (index < 0) {
            fault(QStringLiteral("unknown placeholder {%1}; a label takes %2")
                      .arg(QString::fromUtf8(placeholder), placeholderList()));
        }
        // An unknown placeholder is passed whole as well, or its closing brace would be reported a
        // second time, as one without its opening brace. The pass comes after the fault, which
        // thus points at the opening brace.
        passTo(close + 1);
        return index < 0 ? std::nullopt : std::optional(index);
    }

    // Only notes the fault; the caller still takes the byte as text and passes it.
    void checkCommandCharacter()
    {
        if (changesCommandCharacter(m_text, m_at)) {
            fault(QStringLiteral("%1 changes a command character of ZPL, which the values are "
                                 "checked against")
                      .arg(QString::fromLatin1(m_text.mid(m_at, 3))));
        }
    }

private:
    void passTo(qsizetype end)
    {
        // Every byte passed goes through m_position, which keeps the line and column in step with
        // m_at.
        for (; m_at < end; ++m_at)
            m_position.pass(m_text[m_at]);
    }

    const QString &m_name;
    const QByteArray &m_text;
    Position m_position;
    qsizetype m_at = 0;
    QStringList m_faults;
};

// Why a value cannot go into the printer's language, or nothing.
std::optional<QString> refusedValue(const QString &name, const QString &value, bool zpl)
{
    for (const QChar c : value) {
        // Refused in any printer language, ZPL or not; tabs and line breaks are control characters
        // too. simplified() turns a line break inside the value into a space, so that it does not
        // split the message.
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
    // Found anywhere in the text and in either case. It has to be known before the loop, which
    // checks the command characters of ZPL alone.
    parsed.m_zpl = text.toUpper().contains("^XA");
    TemplateScan scan(name, text);
    QByteArray literal;
    while (!scan.atEnd()) {
        const char c = scan.byte();
        // Tested before the single braces, or the first of a pair would open a placeholder:
        // "{{row}}" comes out as the text "{row}".
        if ((c == '{' || c == '}') && scan.next() == c) {
            literal += c;
            scan.skip(2);
        } else if (c == '}') {
            scan.fault(QStringLiteral("} without its {; }} writes a brace"));
            scan.skip(1);
        } else if (c == '{') {
            if (const std::optional<int> index = scan.placeholder()) {
                // The text gathered so far goes in ahead of the placeholder, and the exchange
                // leaves literal empty for what follows: "A{row}B" becomes "A", index 0 and, after
                // the loop, "B". A placeholder at the very start has an empty piece before it,
                // which adds nothing when filled.
                parsed.m_pieces.push_back({std::exchange(literal, {}), -1});
                parsed.m_pieces.push_back({{}, *index});
            }
        } else {
            if (parsed.m_zpl)
                scan.checkCommandCharacter();
            literal += c;
            scan.skip(1);
        }
    }
    if (!scan.faults().isEmpty())
        return scan.faults();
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
    // The row, the settings, the time and the unit are left at 0 or their defaults, so that a plan
    // or bench name the template cannot take is found before there is a row to print.
    return refusalOf(LabelValues{0, {}, plan, bench, {}});
}

std::optional<QString> LabelTemplate::refusalOf(const LabelValues &values) const
{
    const std::vector<Placeholder> &table = placeholderTable();
    for (const Piece &piece : m_pieces) {
        // Only values the template uses are checked: a bench named "a^b" does not matter to a ZPL
        // template without {bench}.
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
    // Checked before the first byte is joined, so that a refused value gives its reason and no
    // part of a label.
    if (auto refused = refusalOf(values))
        return *refused;
    const std::vector<Placeholder> &table = placeholderTable();
    QByteArray bytes;
    for (const Piece &piece : m_pieces) {
        // Literal text goes out byte for byte as the template had it, while values are encoded as
        // UTF-8.
        bytes += piece.placeholder < 0 ? piece.text
                                       : table[size_t(piece.placeholder)].value(values).toUtf8();
    }
    return bytes;
}
