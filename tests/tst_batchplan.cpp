/*
 * Table-driven checks of CSV reading and writing, of settings turned to text, and of plan files
 * read into rows or refused with errors. CSV cases go from bytes straight through readCsv; plan
 * cases are first written to a temporary folder, then read by readPlan, which gives either a Plan
 * or a list of errors. The small helpers flatten those results to strings, so that a whole result
 * is compared at once and a failure prints readable text. Expected errors are kept without the
 * plan's path, which is known only once the folder exists.
 */
#include "plan/csvreader.h"
#include "plan/plan.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Each line read as "NUMBER: field|field|...".
QStringList linesOf(const CsvText &csv)
{
    QStringList lines;
    // The number is printed with the fields so that the tests also see that skipped lines still
    // count: "a", two blank lines, "b" gives "1: a" and "4: b".
    for (const CsvLine &line : csv.lines)
        lines << QStringLiteral("%1: %2").arg(line.number).arg(line.fields.join(u'|'));
    return lines;
}

// Each row as "LINE [PORT] local-ip target-ip store-code flow".
QStringList rowsOf(const Plan &plan)
{
    QStringList rows;
    for (const PlanRow &row : plan.rows) {
        // The port and the settings go in through one arg() call, which fills both places in one
        // pass: a port that held "%3" would stay text. A row without a port prints as "2 [] ...".
        rows << QStringLiteral("%1 [%2] %3")
                    .arg(row.line)
                    .arg(row.port, settingTexts(row.settings).join(u' '));
    }
    return rows;
}

// A row's name for a plan's error lines, which start with the file's name.
QStringList atPath(const QStringList &errors, const QString &path)
{
    QStringList lines;
    // The errors in the table begin with the colon after the path, as ":2: local-ip: ..." or, with
    // no line to name, ": no header; ...", so plain joining gives the full message.
    for (const QString &error : errors)
        lines << path + error;
    return lines;
}

// What a row holds when the plan has none of the four settings columns, in the order settingTexts
// gives them: local-ip, target-ip, store-code, flow.
const QString DefaultSettings = QStringLiteral("192.168.1.1 192.168.1.2 12 none");
const QString UnknownColumn = QStringLiteral(
    "unknown column '%1'; the columns are port, local-ip, target-ip, store-code and flow");
// Filled by two arg() calls, the line and then the text: arg() takes the lowest number left, so
// NoFlow.arg(2).arg("fast") must keep that order.
const QString NoFlow =
    QStringLiteral(":%1: flow: '%2' names no flow; it takes none, hard or xon-xoff, or 0, 1 or 2");

// The file lives as long as dir: QTemporaryDir removes its folder when destroyed, so the caller
// keeps dir in a variable until the plan is read.
QString writePlan(const QTemporaryDir &dir, const QByteArray &text)
{
    QString path = dir.filePath(QStringLiteral("plan.csv"));
    QFile file(path);
    // qFatal rather than QVERIFY, whose bare return does not compile in a function that returns a
    // path. A short write stops the run too, or a cut plan would be tested as if it were whole.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write %s", qPrintable(path));
    // QFile closes, and so flushes, as it goes out of scope here; the plan is wholly written
    // before the caller opens it by its path.
    return path;
}

} // namespace

// Qt Test finds the private slots by name: one that ends in _data fills the table for the slot
// named without that ending, which then runs once for each row. Rename the two together. The two
// slots without a table run once.
class TestBatchPlan : public QObject {
    Q_OBJECT

private slots:
    void readsCsv_data();
    void readsCsv();
    void writesCsvField_data();
    void writesCsvField();

    void printsSettings_data();
    void printsSettings();

    void readsPlan_data();
    void readsPlan();
    void namesPortsInPlanOrder();
    void refusesPlan_data();
    void refusesPlan();
    void unreadablePlanIsNamed();
};

void TestBatchPlan::readsCsv_data()
{
    // A bare literal streamed into a row is stored as a QString, so the texts below are wrapped in
    // QByteArray to match this column's type. The same type and name must be given to QFETCH.
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("errors");

    const QStringList none;
    QTest::newRow("bare fields") << QByteArray("a,b,c") << QStringList{"1: a|b|c"} << none;
    QTest::newRow("quoted field") << QByteArray("\"a\",b") << QStringList{"1: a|b"} << none;
    QTest::newRow("quoted comma") << QByteArray("\"a,b\",c") << QStringList{"1: a,b|c"} << none;
    // The second field is four quotes: the first opens, the middle two stand for one quote, the
    // last closes, which leaves a single quote as the field.
    QTest::newRow("doubled quote inside quotes")
        << QByteArray("\"say \"\"hi\"\"\",\"\"\"\"") << QStringList{"1: say \"hi\"|\""} << none;
    QTest::newRow("empty quoted field") << QByteArray("\"\",x") << QStringList{"1: |x"} << none;
    QTest::newRow("blanks kept in bare fields")
        << QByteArray(" a , b\t") << QStringList{"1:  a | b\t"} << none;
    // Blanks outside the quotes go, the one after the comma inside them stays. In a bare field, as
    // in the row above, blanks are part of the text.
    QTest::newRow("blanks around quotes left out")
        << QByteArray(" \"a, b\" ,c") << QStringList{"1: a, b|c"} << none;
    // A separator at the end opens one more field: "a,,c," has four, the second and the last of
    // them empty.
    QTest::newRow("empty fields") << QByteArray("a,,c,") << QStringList{"1: a||c|"} << none;
    QTest::newRow("quote inside a bare field is text")
        << QByteArray("a\"b,c") << QStringList{"1: a\"b|c"} << none;
    QTest::newRow("blank lines left out, numbers kept")
        << QByteArray("a\n\n  \t\nb") << QStringList{"1: a", "4: b"} << none;
    QTest::newRow("hash lines left out")
        << QByteArray("#note, here\na\n#\"open") << QStringList{"2: a"} << none;
    QTest::newRow("hash inside a line is text")
        << QByteArray("a,#b\n \"#c\"") << QStringList{"1: a|#b", "2: #c"} << none;
    QTest::newRow("CRLF") << QByteArray("a,b\r\nc\r\n") << QStringList{"1: a|b", "2: c"} << none;
    // A hex escape in a C++ literal runs on over every hex digit after it. "\xBF" ends here
    // because "p" is none; a text starting with a to f or a digit would need the literal split in
    // two.
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBFport,flow\n") << QStringList{"1: port|flow"} << none;
    QTest::newRow("line break at the end")
        << QByteArray("a\nb\n") << QStringList{"1: a", "2: b"} << none;
    QTest::newRow("no line break at the end")
        << QByteArray("a\nb") << QStringList{"1: a", "2: b"} << none;
    QTest::newRow("UTF-8") << QByteArray("Z\xC3\xBCrich,\xE6\x9D\xB1")
                           << QStringList{"1: Zürich|東"} << none;
    // readCsv does not hold lines to one width. That is readPlan's work: it takes fields that are
    // left out as empty and refuses a line with more fields than the header.
    QTest::newRow("missing and extra fields kept as they are")
        << QByteArray("a,b,c\nd,e\nf,g,h,i") << QStringList{"1: a|b|c", "2: d|e", "3: f|g|h|i"}
        << none;
    QTest::newRow("unclosed quote ends at its line")
        << QByteArray("a\nb,\"c,d\ne") << QStringList{"1: a", "3: e"}
        << QStringList{"2: a quote opened in field 2 is not closed"};
    QTest::newRow("text after a closing quote")
        << QByteArray("\"a\"b,c\nd") << QStringList{"2: d"}
        << QStringList{"1: text after the closing quote of field 1"};

    QTest::newRow("semicolons") << QByteArray("a;b\n1,5;\"x;y\"")
                                << QStringList{"1: a|b", "2: 1,5|x;y"} << none;
    QTest::newRow("a comma in the header makes it commas")
        << QByteArray("a;b,c\nd;e") << QStringList{"1: a;b|c", "2: d;e"} << none;
    QTest::newRow("semicolons in a field of a comma file are text")
        << QByteArray("time,detail\nnow,Fail! - a; b;c")
        << QStringList{"1: time|detail", "2: now|Fail! - a; b;c"} << none;
    QTest::newRow("tabs") << QByteArray("a\tb\nc\t\td, e;f")
                          << QStringList{"1: a|b", "2: c||d, e;f"} << none;
    // Together with the comma row above, this fixes the precedence in the header: a comma wins
    // over a semicolon, and a semicolon over a tab.
    QTest::newRow("a semicolon in the header makes it semicolons")
        << QByteArray("a;b\tc") << QStringList{"1: a|b\tc"} << none;
    QTest::newRow("a tab that separates is no blank around quotes")
        << QByteArray("a\tb\n\"x\"\t\"y\"\n\t\"z\"\n \"u\" \t \"v\" ")
        << QStringList{"1: a|b", "2: x|y", "3: |z", "4: u|v"} << none;
    QTest::newRow("a line of tabs is blank")
        << QByteArray("a\tb\n\t\t\nc\td") << QStringList{"1: a|b", "3: c|d"} << none;
    QTest::newRow("the first line read decides, after comments")
        << QByteArray("# note, here\n\na;b\nd,e;f") << QStringList{"3: a|b", "4: d,e|f"} << none;
    // The sep= line is used up and not returned, though it keeps its number. It outranks the
    // header's own separators: the comma in "a,b;c" is text here.
    QTest::newRow("sep= names semicolons")
        << QByteArray("sep=;\na,b;c") << QStringList{"2: a,b|c"} << none;
    QTest::newRow("sep= names a tab")
        << QByteArray("sep=\t\na;b\tc") << QStringList{"2: a;b|c"} << none;
    QTest::newRow("sep= names commas")
        << QByteArray("sep=,\na;b,c") << QStringList{"2: a;b|c"} << none;
    QTest::newRow("sep= only as the first line")
        << QByteArray("a;b\nsep=,") << QStringList{"1: a|b", "2: sep=,"} << none;
    QTest::newRow("sep= naming no separator")
        << QByteArray("sep=|\na|b") << QStringList{"2: a|b"}
        << QStringList{"1: 'sep=|' names no separator; it takes a comma, a semicolon or a tab"};
    // No separator is guessed in place of the bad one: "a;b" comes back unsplit, though without
    // the sep= line its semicolon would have split it.
    QTest::newRow("sep= naming two")
        << QByteArray("sep=;;\na;b") << QStringList{"2: a;b"}
        << QStringList{"1: 'sep=;;' names no separator; it takes a comma, a semicolon or a tab"};
    // The byte order mark has to go before sep= is looked for, as it stands in front of it on the
    // same line.
    QTest::newRow("semicolons: byte order mark, sep= and CRLF")
        << QByteArray("\xEF\xBB\xBFsep=;\r\nport;flow\r\nCOM1;hard\r\n")
        << QStringList{"2: port|flow", "3: COM1|hard"} << none;
    QTest::newRow("semicolons: byte order mark and CRLF")
        << QByteArray("\xEF\xBB\xBFport;flow\r\nCOM1;hard\r\n")
        << QStringList{"1: port|flow", "2: COM1|hard"} << none;
    QTest::newRow("tabs: byte order mark and CRLF")
        << QByteArray("\xEF\xBB\xBFport\tflow\r\nCOM1\thard\r\n")
        << QStringList{"1: port|flow", "2: COM1|hard"} << none;
    QTest::newRow("unclosed quote in a semicolon file")
        << QByteArray("a;b\n\"x;y\nz") << QStringList{"1: a|b", "3: z"}
        << QStringList{"2: a quote opened in field 1 is not closed"};
    QTest::newRow("text after a closing quote in a tab file")
        << QByteArray("a\tb\nx\t\"y\" z") << QStringList{"1: a|b"}
        << QStringList{"2: text after the closing quote of field 2"};
}

void TestBatchPlan::readsCsv()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, errors);

    const CsvText csv = readCsv(text);
    QCOMPARE(linesOf(csv), lines);
    QStringList texts;
    for (const CsvError &error : csv.errors) {
        texts << error.text;
        QVERIFY(error.text.startsWith(QString::number(error.line) + u':'));
    }
    QCOMPARE(texts, errors);
}

void TestBatchPlan::writesCsvField_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");

    QTest::newRow("bare") << "Time Out - no answer"
                          << "Time Out - no answer";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("comma") << "a,b"
                           << "\"a,b\"";
    QTest::newRow("quote") << "say \"hi\""
                           << "\"say \"\"hi\"\"\"";
    QTest::newRow("blank at the start") << " a"
                                        << "\" a\"";
    QTest::newRow("blank at the end") << "a\t"
                                      << "\"a\t\"";
    // Left bare at the start of a line, this field would turn the whole line into a comment for
    // readCsv.
    QTest::newRow("hash at the start") << "#a"
                                       << "\"#a\"";
    QTest::newRow("line break") << "a\nb"
                                << "\"a\nb\"";
    QTest::newRow("carriage return") << "a\rb"
                                     << "\"a\rb\"";
}

void TestBatchPlan::writesCsvField()
{
    QFETCH(QString, text);
    QFETCH(QString, field);

    QCOMPARE(csvField(text), field);
    // readCsv ends a quoted field with its line, so a text with a line break cannot be read back;
    // for those rows the check of the written field is all.
    if (text.contains(u'\n') || text.contains(u'\r'))
        return;
    // Read back as the first and as a middle field of a line.
    const CsvText csv = readCsv((field + u',' + field + QStringLiteral(",x")).toUtf8());
    // The line is its own header, and its commas make the comma the separator whatever the text
    // holds. One arg() call fills both %1 places. The closing "x" keeps the line from being blank
    // when the text is empty: ",,x" gives "1: ||x".
    QCOMPARE(linesOf(csv), QStringList{QStringLiteral("1: %1|%1|x").arg(text)});
}

void TestBatchPlan::printsSettings_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("settings");

    const QByteArray head(9, '\0');
    QTest::newRow("whole answer") << head + QByteArray::fromHex("0a000001c0a8010200ff02")
                                  << QStringList{"10.0.0.1", "192.168.1.2", "255", "xon-xoff"};
    // A flow byte without a name is shown as its number, so that the value read is not lost. The
    // two literals are joined into one hex string.
    QTest::newRow("flow byte naming none") << head + QByteArray::fromHex("0a000001c0a801020010"
                                                                         "07")
                                           << QStringList{"10.0.0.1", "192.168.1.2", "16", "7"};
    // One byte shorter than a whole answer: the flow is left empty and the other three settings
    // still stand.
    QTest::newRow("answer without a flow") << head + QByteArray::fromHex("0a000001c0a801020010")
                                           << QStringList{"10.0.0.1", "192.168.1.2", "16", ""};
    QTest::newRow("answer too short for any") << head << QStringList{"", "", "", ""};
}

void TestBatchPlan::printsSettings()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, settings);

    QCOMPARE(settingTexts(settingsOf(configFromAnswer(answer))), settings);
}

void TestBatchPlan::readsPlan_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("every column") << QByteArray("port,local-ip,target-ip,store-code,flow\n"
                                                "/dev/ttyUSB0,10.0.0.1,10.0.0.100,7,none\n"
                                                "/dev/ttyUSB1,10.0.0.2,10.0.0.100,$10,hard\n")
                                  << QStringList{"2 [/dev/ttyUSB0] 10.0.0.1 10.0.0.100 7 none",
                                                 "3 [/dev/ttyUSB1] 10.0.0.2 10.0.0.100 16 hard"};
    QTest::newRow("columns in another order")
        << QByteArray("flow,store-code,target-ip,local-ip,port\n"
                      "xon-xoff,0x20,10.0.0.100,10.0.0.1,COM1\n")
        << QStringList{"2 [COM1] 10.0.0.1 10.0.0.100 32 xon-xoff"};
    // A column absent from the header gives the default. That differs from a field left out under
    // a column that is there, which is empty and, for an address, a store code or a flow, an
    // error.
    QTest::newRow("columns left out take the defaults")
        << QByteArray("local-ip\n10.0.0.1\n10.0.0.2\n")
        << QStringList{"2 [] 10.0.0.1 192.168.1.2 12 none", "3 [] 10.0.0.2 192.168.1.2 12 none"};
    QTest::newRow("only a port column")
        << QByteArray("port\n/dev/ttyUSB0\n") << QStringList{"2 [/dev/ttyUSB0] " + DefaultSettings};
    QTest::newRow("header in any case and with blanks")
        << QByteArray(" Local-IP ,FLOW\n10.0.0.1,Hard\n")
        << QStringList{"2 [] 10.0.0.1 192.168.1.2 12 hard"};
    QTest::newRow("flow as the command line and the window name it")
        << QByteArray("local-ip,flow\n10.0.0.1,2\n10.0.0.2,XOn/XOff\n10.0.0.3, HARD \n")
        << QStringList{"2 [] 10.0.0.1 192.168.1.2 12 xon-xoff",
                       "3 [] 10.0.0.2 192.168.1.2 12 xon-xoff",
                       "4 [] 10.0.0.3 192.168.1.2 12 hard"};
    // Numbers may be decimal, 0x or $ hex, with blanks around them: " 0x0A.0. $FF.0" is
    // 10.0.255.0. Both ends of the store code's range, 65535 and 0, are taken.
    QTest::newRow("values as the window takes them, at the ends of their ranges")
        << QByteArray("local-ip,target-ip,store-code\n 10.0.0.255, 0x0A.0. $FF.0,0xFFFF\n"
                      "0.0.0.0,10.0.0.1,0\n")
        << QStringList{"2 [] 10.0.0.255 10.0.255.0 65535 none", "3 [] 0.0.0.0 10.0.0.1 0 none"};
    // The tab inside the quotes gets through readCsv and is trimmed from the port afterwards. The
    // space after "\x01" also ends that escape: followed at once by "C", it would be read as
    // "\x1C".
    QTest::newRow("port trimmed of blanks and control characters")
        << QByteArray("local-ip,port\n10.0.0.1,\" /dev/ttyUSB0\t\"\n10.0.0.2,\x01 COM2\x1b\n")
        << QStringList{"2 [/dev/ttyUSB0] 10.0.0.1 192.168.1.2 12 none",
                       "3 [COM2] 10.0.0.2 192.168.1.2 12 none"};
    QTest::newRow("empty port is a shared row")
        << QByteArray("port,local-ip\n,10.0.0.1\n\" \",10.0.0.2\nCOM1,10.0.0.3\n")
        << QStringList{"2 [] 10.0.0.1 192.168.1.2 12 none", "3 [] 10.0.0.2 192.168.1.2 12 none",
                       "4 [COM1] 10.0.0.3 192.168.1.2 12 none"};
    // A port may be empty, so a row that stops before its port column is a shared row and no
    // error.
    QTest::newRow("fewer fields: the missing port is empty")
        << QByteArray("local-ip,store-code,port\n10.0.0.1,5\n")
        << QStringList{"2 [] 10.0.0.1 192.168.1.2 5 none"};
    QTest::newRow("comments and blank lines keep the line numbers")
        << QByteArray("# week 51\n\nlocal-ip\n# shelf A\n10.0.0.1\n\n10.0.0.2")
        << QStringList{"5 [] 10.0.0.1 192.168.1.2 12 none", "7 [] 10.0.0.2 192.168.1.2 12 none"};
    QTest::newRow("saved by a spreadsheet: byte order mark and CRLF")
        << QByteArray("\xEF\xBB\xBFport,local-ip\r\nCOM1,10.0.0.1\r\n")
        << QStringList{"2 [COM1] 10.0.0.1 192.168.1.2 12 none"};
    QTest::newRow("semicolons, as a spreadsheet with decimal commas saves them")
        << QByteArray("\xEF\xBB\xBFport;local-ip;store-code\r\n\"COM;1\";10.0.0.1;7\r\n"
                      ";10.0.0.2;$10\r\n")
        << QStringList{"2 [COM;1] 10.0.0.1 192.168.1.2 7 none",
                       "3 [] 10.0.0.2 192.168.1.2 16 none"};
    QTest::newRow("tabs, as cells copied from a spreadsheet")
        << QByteArray("local-ip\tflow\tport\n10.0.0.1\thard\n10.0.0.2\t\"none\"\tCOM2\n")
        << QStringList{"2 [] 10.0.0.1 192.168.1.2 12 hard",
                       "3 [COM2] 10.0.0.2 192.168.1.2 12 none"};
    QTest::newRow("sep= line keeps the line numbers")
        << QByteArray("sep=;\r\n# week 51\r\nlocal-ip;flow\r\n10.0.0.1;hard\r\n")
        << QStringList{"4 [] 10.0.0.1 192.168.1.2 12 hard"};
}

void TestBatchPlan::readsPlan()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, rows);

    const QTemporaryDir dir;
    const auto plan = readPlan(writePlan(dir, text));
    // Checked before std::get, which would throw on a refused plan; this way the failure prints
    // the errors readPlan gave.
    if (const auto *errors = std::get_if<QStringList>(&plan))
        QFAIL(qPrintable(errors->join(u'\n')));
    QCOMPARE(rowsOf(std::get<Plan>(plan)), rows);
}

void TestBatchPlan::namesPortsInPlanOrder()
{
    const QTemporaryDir dir;
    const auto plan = readPlan(writePlan(dir, "port,local-ip\n"
                                              "/dev/ttyUSB1,10.0.0.1\n"
                                              ",10.0.0.2\n"
                                              "/dev/ttyUSB0,10.0.0.3\n"
                                              " /dev/ttyUSB1,10.0.0.4\n"));
    QVERIFY(std::holds_alternative<Plan>(plan));
    QCOMPARE(std::get<Plan>(plan).ports(), QStringList({"/dev/ttyUSB1", "/dev/ttyUSB0"}));
}

void TestBatchPlan::refusesPlan_data()
{
    QTest::addColumn<QByteArray>("text");
    // Each after the plan's path.
    QTest::addColumn<QStringList>("errors");

    QTest::newRow("local ip does not convert")
        << QByteArray("local-ip\n10.0.0\n") << QStringList{":2: local-ip: IP error: '10.0.0'"};
    QTest::newRow("target ip does not convert")
        << QByteArray("target-ip,local-ip\n10.0.0.1.5,10.0.0.1\n")
        << QStringList{":2: target-ip: IP error: '10.0.0.1.5'"};
    QTest::newRow("store code does not convert")
        << QByteArray("local-ip,store-code\n10.0.0.1,12a\n")
        << QStringList{":2: store-code: Store error: '12a'"};
    // Places: line, column, which of the four numbers, its value in decimal, and the address as
    // written. The line goes in first, then the four texts in one arg() call.
    const QString ipRange = QStringLiteral(":%1: %2: its %3 number, %4, is not 0 to 255: '%5'");
    const QString storeRange = QStringLiteral(":%1: store-code: %2 is not 0 to 65535: '%3'");
    QTest::newRow("256 in the last number")
        << QByteArray("local-ip\n10.1.0.256\n")
        << QStringList{ipRange.arg(2).arg("local-ip", "fourth", "256", "10.1.0.256")};
    QTest::newRow("hex 0x100 in the target")
        << QByteArray("target-ip\n10.1.0x100.1\n")
        << QStringList{ipRange.arg(2).arg("target-ip", "third", "256", "10.1.0x100.1")};
    QTest::newRow("negative number in an IP")
        << QByteArray("local-ip\n -1.0.0.1\n")
        << QStringList{ipRange.arg(2).arg("local-ip", "first", "-1", " -1.0.0.1")};
    QTest::newRow("store code 65536") << QByteArray("store-code\n65536\n")
                                      << QStringList{storeRange.arg(2).arg("65536", "65536")};
    // The value is given in decimal beside the text as written: $11170 is 65536 + 4464 = 70000.
    QTest::newRow("store code 70000 in hex")
        << QByteArray("store-code\n$11170\n")
        << QStringList{storeRange.arg(2).arg("70000", "$11170")};
    QTest::newRow("negative store code")
        << QByteArray("store-code\n-1\n") << QStringList{storeRange.arg(2).arg("-1", "-1")};
    QTest::newRow("every field of a row out of range")
        << QByteArray("local-ip;target-ip;store-code\n10.0.0.300;10.0.0.-2;70000\n")
        << QStringList{ipRange.arg(2).arg("local-ip", "fourth", "300", "10.0.0.300"),
                       ipRange.arg(2).arg("target-ip", "fourth", "-2", "10.0.0.-2"),
                       storeRange.arg(2).arg("70000", "70000")};
    QTest::newRow("an address out of range is not another's")
        << QByteArray("local-ip\n10.0.0.1\n10.0.0.257\n")
        << QStringList{ipRange.arg(3).arg("local-ip", "fourth", "257", "10.0.0.257")};
    QTest::newRow("flow names none")
        << QByteArray("local-ip,flow\n10.0.0.1,fast\n") << QStringList{NoFlow.arg(2).arg("fast")};
    QTest::newRow("every field of a row")
        << QByteArray("local-ip,target-ip,store-code,flow\nx,y,z,3\n")
        << QStringList{":2: local-ip: IP error: 'x'", ":2: target-ip: IP error: 'y'",
                       ":2: store-code: Store error: 'z'", NoFlow.arg(2).arg("3")};
    // The columns are in the header, so no default steps in: the three fields left out are empty,
    // and each gets its own error.
    QTest::newRow("fewer fields: empty ones do not convert")
        << QByteArray("port,local-ip,target-ip,store-code,flow\nCOM1,10.0.0.1\n")
        << QStringList{":2: target-ip: IP error: ''", ":2: store-code: Store error: ''",
                       NoFlow.arg(2).arg("")};
    QTest::newRow("unknown column") << QByteArray("port,locl-ip\nCOM1,10.0.0.1\n")
                                    << QStringList{":1: column 2: " + UnknownColumn.arg("locl-ip")};
    QTest::newRow("empty column name") << QByteArray("local-ip,\n10.0.0.1,\n")
                                       << QStringList{":1: column 2: " + UnknownColumn.arg("")};
    QTest::newRow("unknown column in a semicolon plan")
        << QByteArray("port;locl-ip\nCOM1;10.0.0.1\n")
        << QStringList{":1: column 2: " + UnknownColumn.arg("locl-ip")};
    // With no separator known, the header is not judged either; an unknown column "port|local-ip"
    // would only be a second error from the same cause.
    QTest::newRow("sep= naming no separator: nothing read against it")
        << QByteArray("sep=|\nport|local-ip\nCOM1|10.0.0.1\n")
        << QStringList{":1: 'sep=|' names no separator; it takes a comma, a semicolon or a tab"};
    QTest::newRow("repeated column")
        << QByteArray("local-ip,port,Local-IP\n10.0.0.1,COM1,10.0.0.2\n")
        << QStringList{":1: column 3: local-ip again, first in column 1"};
    // Two fields too many give one error, at the first of them.
    QTest::newRow("more fields than the header")
        << QByteArray("local-ip,port\n10.0.0.1,COM1\n10.0.0.2,COM2,x,y\n")
        << QStringList{":3: column 3: more fields than the header's 2"};
    QTest::newRow("same local ip in two spellings")
        << QByteArray("local-ip\n10.0.0.1\n10.0.0.2\n$0A.0.0.01\n")
        << QStringList{":4: local-ip: '$0A.0.0.01' is the address of line 2 too"};
    QTest::newRow("same local ip thrice names the first")
        << QByteArray("local-ip,port\n10.0.0.1,COM1\n10.0.0.1,COM2\n10.0.0.1\n")
        << QStringList{":3: local-ip: '10.0.0.1' is the address of line 2 too",
                       ":4: local-ip: '10.0.0.1' is the address of line 2 too"};
    // A row that fails elsewhere still has its address compared, so one run shows both faults.
    QTest::newRow("same local ip though another field fails")
        << QByteArray("local-ip,store-code\n10.0.0.1,1\n10.0.0.1,x\n")
        << QStringList{":3: local-ip: '10.0.0.1' is the address of line 2 too",
                       ":3: store-code: Store error: 'x'"};
    // The default address counts like a written one, so a plan without a local-ip column can hold
    // no more than one row.
    QTest::newRow("two rows on the default local ip")
        << QByteArray("port\nCOM1\nCOM2\n")
        << QStringList{":3: local-ip: '192.168.1.1' is the address of line 2 too"};
    QTest::newRow("no rows") << QByteArray("# plan\nport,local-ip\n# none yet\n\n")
                             << QStringList{":2: no rows below the header"};
    QTest::newRow("empty file")
        << QByteArray("")
        << QStringList{": no header; the first line names the columns, from port, local-ip, "
                       "target-ip, store-code and flow"};
    QTest::newRow("unclosed quote in a row")
        << QByteArray("port,local-ip\n\"COM1,10.0.0.1\nCOM2,10.0.0.2\n")
        << QStringList{":2: a quote opened in field 1 is not closed"};
    QTest::newRow("unclosed quote in the header: the rows are not read against another")
        << QByteArray("\"port,local-ip\nlocal-ip\n10.0.0.1,x\n")
        << QStringList{":1: a quote opened in field 1 is not closed"};
    QTest::newRow("all errors collected, in line order")
        << QByteArray("# plan of week 51\n"
                      "port,local-ip,store-code,colour\n"
                      "COM1,10.0.0.1,1,red\n"
                      "COM1,10.0.0.300,1,blue,x\n"
                      "\"COM2,10.0.0.3,1\n"
                      "COM2,10.0.0.01,9999999999\n"
                      "COM3,10.0.0.4\n")
        << QStringList{":2: column 4: " + UnknownColumn.arg("colour"),
                       ":4: column 5: more fields than the header's 4",
                       ":4: local-ip: its fourth number, 300, is not 0 to 255: '10.0.0.300'",
                       ":5: a quote opened in field 1 is not closed",
                       ":6: local-ip: '10.0.0.01' is the address of line 3 too",
                       ":6: store-code: Store error: '9999999999'",
                       ":7: store-code: Store error: ''"};
}

void TestBatchPlan::refusesPlan()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, errors);

    const QTemporaryDir dir;
    const QString path = writePlan(dir, text);
    const auto plan = readPlan(path);
    QVERIFY2(std::holds_alternative<QStringList>(plan), "the plan was taken");
    // The whole list is compared, so an extra error, one too few or another order fails as well.
    QCOMPARE(std::get<QStringList>(plan), atPath(errors, path));
}

void TestBatchPlan::unreadablePlanIsNamed()
{
    const QTemporaryDir dir;
    // The second path is the folder itself: it exists, yet cannot be read as a file, and must give
    // the same kind of error as a file that is not there.
    for (const QString &path : {dir.filePath(QStringLiteral("missing.csv")), dir.path()}) {
        const auto plan = readPlan(path);
        QVERIFY(std::holds_alternative<QStringList>(plan));
        const QStringList errors = std::get<QStringList>(plan);
        QCOMPARE(errors.size(), 1);
        // The reason after the colon is left out of the comparison; the path and the fixed words
        // are what is held to.
        QVERIFY2(errors.front().startsWith(path + QStringLiteral(": cannot be read: ")),
                 qPrintable(errors.front()));
    }
}

// Makes a main() with a QCoreApplication, so no display is needed. The class with Q_OBJECT stands
// in a source file, so the moc file has to be included after it for the test to link.
QTEST_GUILESS_MAIN(TestBatchPlan)
#include "tst_batchplan.moc"
