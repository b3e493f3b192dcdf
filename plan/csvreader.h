// The CSV reader the plan and the ledger are read with, and a field as CSV writes it.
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

// A line that cannot be read, such as one with an unclosed quote.
struct CsvError {
    int line;
    // "LINE: what".
    QString text;
};

struct CsvText {
    // Blank lines, lines starting with '#' and a first line naming the separator are left out.
    std::vector<CsvLine> lines;
    std::vector<CsvError> errors;
};

// Fields are separated by commas, semicolons or tabs. A first line "sep=;" (or "sep=," or "sep="
// and a tab), which spreadsheets write and read, names the separator. Without one, the first line
// read decides: semicolons and no comma make it semicolons, as a spreadsheet that writes decimal
// commas saves a file; tabs and neither make it tabs, as cells copied from a spreadsheet come;
// anything else commas. A field may be in double quotes, holding separators and "" for a quote,
// with blanks around the quotes left out (a tab that separates is no blank). A bare field is kept
// as it stands, blanks and all. A quoted field ends on its own line, so that one torn or faulty
// line never swallows the next. A line may end in \r\n or \n, and the last one in nothing; a
// UTF-8 byte-order mark at the start is skipped.
CsvText readCsv(const QByteArray &text);

// One field as a comma-separated line holds it: quoted when it has a comma, a quote, a line
// break or blanks at its ends, or starts with '#', which would make a first field a comment line.
QString csvField(const QString &text);
