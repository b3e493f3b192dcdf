/*
 * Turns CSV text into numbered lines of fields, and a single text back into a field. readCsv
 * decodes the whole text, splits it at line feeds and gives each line that is neither blank nor a
 * comment to a LineReader of its own, so a fault stays within its line. The reader moves one
 * position along the line, and each field leaves it at a comma or at the end. A line yields all
 * its fields or one error, never a part of them.
 */
#include "csvreader.h"

#include <algorithm>
#include <optional>
#include <variant>

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// The fields of one line, or why it cannot be read.
class LineReader {
public:
    explicit LineReader(QStringView line)
        : m_line(line)
    {}

    // A comma is always followed by one more field: "a," gives "a" and an empty field, because
    // next() is called again at the end of the line.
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
            ++m_pos; // the comma
        }
    }

private:
    // The field that starts at m_pos, leaving m_pos at the comma after it or at the end.
    std::optional<QString> next(int number)
    {
        // The blanks are skipped on a copy of the position, so a bare field still starts at m_pos
        // and keeps them. A quote further inside a bare field is ordinary text.
        qsizetype start = m_pos;
        while (start < m_line.size() && isBlank(m_line[start]))
            ++start;
        if (start < m_line.size() && m_line[start] == u'"') {
            m_pos = start + 1;
            return quoted(number);
        }
        const qsizetype comma = m_line.indexOf(u',', m_pos);
        const qsizetype end = comma < 0 ? m_line.size() : comma;
        const QString field = m_line.sliced(m_pos, end - m_pos).toString();
        m_pos = end;
        return field;
    }

    // Starts just after the opening quote. A doubled quote adds one quote and goes on: "a""b" is
    // read as a"b.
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
            if (m_pos < m_line.size() && m_line[m_pos] == u'"') {
                field += u'"';
                ++m_pos;
                continue;
            }
            break;
        }
        while (m_pos < m_line.size() && isBlank(m_line[m_pos]))
            ++m_pos;
        if (m_pos < m_line.size() && m_line[m_pos] != u',') {
            m_error = QStringLiteral("text after the closing quote of field %1").arg(number);
            return std::nullopt;
        }
        return field;
    }

    // Only a view, so the decoded text must outlive the reader; the fields are copied out of it.
    QStringView m_line;
    qsizetype m_pos = 0;
    QString m_error;
};

// An empty line counts as blank, since all_of holds for no characters. A '#' after a blank does
// not make a comment.
bool isSkipped(QStringView line)
{
    return line.startsWith(u'#') || std::all_of(line.begin(), line.end(), isBlank);
}

} // namespace

CsvText readCsv(const QByteArray &text)
{
    // Its decoding skips a byte-order mark at the start, as a spreadsheet may write one.
    const QString decoded = QString::fromUtf8(text);
    CsvText csv;
    int number = 0;
    for (QStringView line : QStringView(decoded).split(u'\n')) {
        // Skipped lines are counted too, so the numbers match those an editor shows.
        ++number;
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (isSkipped(line))
            continue;
        auto fields = LineReader(line).fields();
        if (auto *read = std::get_if<QStringList>(&fields)) {
            csv.lines.push_back({number, std::move(*read)});
        } else {
            csv.errors << QStringLiteral("%1: %2").arg(number).arg(std::get<QString>(fields));
            csv.errorLines.push_back(number);
        }
    }
    return csv;
}

// For example, say "hi" becomes "say ""hi""". The empty text is tested first because front() and
// back() need a character.
QString csvField(const QString &text)
{
    const bool bare = !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\n') &&
                      !text.contains(u'\r') && !text.startsWith(u'#') &&
                      (text.isEmpty() || (!isBlank(text.front()) && !isBlank(text.back())));
    if (bare)
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}
