#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

struct CsvLine {
    // Its line number in the file, the first line being 1.
    int number;
    QStringList fields;
};

struct CsvText {
    // Blank lines and lines starting with '#' are left out.
    std::vector<CsvLine> lines;
    // "LINE: what" for each line that cannot be read, such as one with an unclosed quote.
    QStringList errors;
    // The line number of each of errors, in the same order.
    std::vector<int> errorLines;
};

// Commas separate fields; a field may be in double quotes, holding commas and "" for a quote,
// with blanks around the quotes left out. A bare field is kept as it stands, blanks and all. A
// quoted field ends on its own line, so that one torn or faulty line never swallows the next.
// A line may end in \r\n or \n, and the last one in nothing; a UTF-8 byte-order mark at the
// start is skipped.
CsvText readCsv(const QByteArray &text);

// One field as a CSV line holds it: quoted when it has a comma, a quote, a line break or blanks
// at its ends, or starts with '#', which would make a first field a comment line.
QString csvField(const QString &text);
