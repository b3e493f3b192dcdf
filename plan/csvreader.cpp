// readCsv: the separator found, each line's fields read, a faulty line named; and a field quoted
// where it must be.
#include "plan/csvreader.h"

#include <algorithm>
#include <array>
#include <optional>
#include <variant>

namespace {

// Turns the text of a CSV file into numbered lines of fields, and one text back into a field. The
// text is decoded and cut into line views, one separator is settled for the whole file, and then a
// fresh LineReader takes each line that is not skipped. It yields the fields or a message, so a
// faulty line costs only itself. The views point into the decoded string, which must outlive the
// reading; the fields are copies.
constexpr std::array<QChar, 3> Separators{u',', u';', u'\t'};

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The fields of one line, or why it cannot be read.
class LineReader {
public:
    LineReader(QStringView line, QChar separator)
        : m_line(line)
        , m_separator(separator)
    {}

    // A separator at the very end still opens one more field: "a," gives "a" and an empty one.
    // m_pos is not reset, so a reader serves for one call.
    std::variant<QStringList, QString> fields()
    {
        QStringList fields;
        while (true) {
            const std::optional<QString> field = next(int(fields.size()) + 1);
            if (!field)
                return m_error;
            fields << *field;
            if (m_pos >= m_line.size())
                return fields;
            ++m_pos; // the separator
        }
    }

private:
    // A blank around quotes; a tab that separates fields is none.
    bool isBlankAround(QChar c) const { return isBlank(c) && c != m_separator; }

    // The field that starts at m_pos, leaving m_pos at the separator after it or at the end.
    std::optional<QString> next(int number)
    {
        // Looks past the blanks without moving m_pos, as they belong to the field if no quote
        // follows.
        qsizetype start = m_pos;
        while (start < m_line.size() && isBlankAround(m_line[start]))
            ++start;
        if (start < m_line.size() && m_line[start] == u'"') {
            m_pos = start + 1;
            return quoted(number);
        }
        const qsizetype separator = m_line.indexOf(m_separator, m_pos);
        const qsizetype end = separator < 0 ? m_line.size() : separator;
        const QString field = m_line.sliced(m_pos, end - m_pos).toString();
        m_pos = end;
        return field;
    }

    std::optional<QString> quoted(int number)
    {
        QString field;
        while (true) {
            const qsizetype quote = m_line.indexOf(u'"', m_pos);
            if (quote < 0) {
                m_error = QStringLiteral("a quote opened in field %1 is not closed").arg(number);
                return std::nullopt;
            }
            field += m_line.sliced(m_pos, quote - m_pos);
            m_pos = quote + 1;
            // A doubled quote stands for one and the field goes on: "a""b" is gathered as a, then
            // a quote, then b. A single one closes it.
            if (m_pos < m_line.size() && m_line[m_pos] == u'"') {
                field += u'"';
                ++m_pos;
                continue;
            }
            break;
        }
        while (m_pos < m_line.size() && isBlankAround(m_line[m_pos]))
            ++m_pos;
        if (m_pos < m_line.size() && m_line[m_pos] != m_separator) {
            m_error = QStringLiteral("text after the closing quote of field %1").arg(number);
            return std::nullopt;
        }
        return field;
    }

    QStringView m_line;
    QChar m_separator;
    qsizetype m_pos = 0;
    QString m_error;
};

// An empty line counts as blank too, such as the one split leaves after a final line break.
bool isSkipped(QStringView line)
{
    return line.startsWith(u'#') || std::all_of(line.begin(), line.end(), isBlank);
}

// The separator of a header: a spreadsheet that writes decimal commas separates with
// semicolons, and cells copied from one come with tabs.
QChar separatorOfHeader(QStringView header)
{
    // The order of Separators decides, not the place in the line: "a;b,c" is taken as
    // comma-separated.
    const auto found = std::ranges::find_if(
        Separators, [header](QChar separator) { return header.contains(separator); });
    return found == Separators.end() ? Separators.front() : *found;
}

constexpr QStringView SepPrefix = u"sep=";

std::optional<QChar> namedSeparator(QStringView sepLine)
{
    const QStringView named = sepLine.sliced(SepPrefix.size());
    if (named.size() != 1 || std::ranges::find(Separators, named.front()) == Separators.end())
        return std::nullopt;
    return named.front();
}

void addError(CsvText &csv, int line, const QString &what)
{
    // The text goes in last, so that a % in it is not taken for a place to fill.
    csv.errors.push_back({line, QStringLiteral("%1: %2").arg(line).arg(what)});
}

} // namespace

CsvText readCsv(const QByteArray &text)
{
    // Its decoding skips a byte-order mark at the start, as a spreadsheet may write one.
    const QString decoded = QString::fromUtf8(text);
    QList<QStringView> lines = QStringView(decoded).split(u'\n');
    // This comes before anything looks at a line: a \r left on would make "sep=;" name two
    // characters and would stand as text after a closing quote.
    for (QStringView &line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
    }
    CsvText csv;
    QChar separator = Separators.front();
    const bool sepLine = lines.front().startsWith(SepPrefix);
    if (sepLine) {
        if (const std::optional<QChar> named = namedSeparator(lines.front()))
            separator = *named;
        else
            addError(csv, 1,
                     QStringLiteral("'%1' names no separator; it takes a comma, a semicolon or a "
                                    "tab")
                         .arg(lines.front()));
    } else if (const auto header = std::ranges::find_if_not(lines, isSkipped);
               header != lines.end()) {
        separator = separatorOfHeader(*header);
    }
    // The number comes from the index in the file, so skipped lines count: after a "sep=" line the
    // first one read is 2.
    for (qsizetype i = sepLine ? 1 : 0; i < lines.size(); ++i) {
        const int number = int(i) + 1;
        if (isSkipped(lines[i]))
            continue;
        auto fields = LineReader(lines[i], separator).fields();
        if (auto *read = std::get_if<QStringList>(&fields))
            csv.lines.push_back({number, std::move(*read)});
        else
            addError(csv, number, std::get<QString>(fields));
    }
    return csv;
}

QString csvField(const QString &text)
{
    // Semicolons and tabs inside need no quotes, as the line is written with commas. The check for
    // empty text guards front() and back().
    const bool bare = !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
                      !text.contains(u'\r') && !text.startsWith(u'#') &&
                      (text.isEmpty() || (!isBlank(text.front()) && !isBlank(text.back())));
    if (bare)
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}
