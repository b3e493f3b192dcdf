/*
 * Checks how a label's template text becomes the bytes sent to a printer, and what is said when it
 * cannot. Parsing yields either a template or a list of faults, and filling a template yields
 * either the label's bytes or one refusal. The fill rows therefore go through parse, then the
 * early refusal for plan and bench, then fill, while the fault rows stop at parse. The last test
 * takes the shipped template from disk along the same path. The helpers at the top build the
 * values with a fixed row and time, so the expected bytes can be written out literally.
 */
#include "label/labeltemplate.h"

#include <QTest>
#include <QTimeZone>

Q_DECLARE_METATYPE(LabelValues)

namespace {

// The unit stays empty, as for a dongle whose unit was not scanned; ofUnit sets one. The time is
// given in UTC with milliseconds, so {time} comes out as 2026-12-16T17:46:10.123Z wherever the
// test runs.
LabelValues valuesOf(const Settings &settings, const QString &bench = QStringLiteral("bench-2"),
                     const QString &plan = QStringLiteral("dongles"))
{
    // LabelValues takes plan before bench, the reverse of this function's parameters. Both are
    // QString, so swapping them would still compile and only the expected labels would tell.
    return {57, settings, plan, bench,
            QDateTime(QDate(2026, 12, 16), QTime(17, 46, 10, 123), Qt::UTC)};
}

LabelValues usual()
{
    return valuesOf({QStringLiteral("10.1.0.57"), QStringLiteral("10.0.0.1"), QStringLiteral("42"),
                     QStringLiteral("none")});
}

LabelValues ofUnit(const QString &unit)
{
    LabelValues values = usual();
    values.unit = unit;
    return values;
}

// The {unit} placeholder is not among these; it has rows of its own, with and without a unit.
const QByteArray EveryPlaceholder =
    "{row};{local-ip};{target-ip};{store-code};{flow};{plan};{bench};{time}";

// For templates that are meant to be good. QVERIFY and QFAIL leave by a plain return, which a
// function with a result cannot use, so a fault here ends the whole run through qFatal.
LabelTemplate parsed(const QByteArray &text)
{
    auto parsed = LabelTemplate::parse(QStringLiteral("label.zpl"), text);
    if (const auto *faults = std::get_if<QStringList>(&parsed))
        qFatal("the template does not parse: %s", qPrintable(faults->join(u'\n')));
    return std::get<LabelTemplate>(parsed);
}

} // namespace

class TestLabelTemplate : public QObject {
    Q_OBJECT

private slots:
    void fill_data();
    void fill();
    void faults_data();
    void faults();
    void shippedLabel();
};

// A row expects either a label or a refusal and leaves the other column empty. An empty refusal
// means that the template has to fill.
void TestLabelTemplate::fill_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<LabelValues>("values");
    QTest::addColumn<QByteArray>("label");
    // What the start says of the plan's and the bench's names, and what filling says instead of
    // a label.
    QTest::addColumn<QString>("refusal");

    QTest::newRow("every placeholder")
        << EveryPlaceholder << usual()
        << QByteArray("57;10.1.0.57;10.0.0.1;42;none;dongles;bench-2;2026-12-16T17:46:10.123Z")
        << QString();
    // The time given is 01:00 in a zone 3600 seconds ahead of UTC, so the label has to show 00:00.
    // The zero milliseconds are still written, as .000.
    QTest::newRow("the time in UTC, as the ledger writes it")
        << QByteArray("{time}")
        << LabelValues{1, {}, {}, {}, QDateTime(QDate(2026, 1, 2), QTime(1, 0), QTimeZone(3600))}
        << QByteArray("2026-01-02T00:00:00.000Z") << QString();
    // With the next row this covers both ends of a 16-bit number. 0 has to print as a digit and
    // not pass for a missing value.
    QTest::newRow("store code 0") << QByteArray("^XA^FD{store-code}^FS^XZ")
                                  << valuesOf({"10.1.0.57", "10.0.0.1", "0", "hard"})
                                  << QByteArray("^XA^FD0^FS^XZ") << QString();
    QTest::newRow("store code 65535") << QByteArray("^XA^FD{store-code}^FS^XZ")
                                      << valuesOf({"10.1.0.57", "10.0.0.1", "65535", "hard"})
                                      << QByteArray("^XA^FD65535^FS^XZ") << QString();
    QTest::newRow("the longest addresses")
        << QByteArray("{local-ip} {target-ip} {flow}")
        << valuesOf({"255.255.255.255", "255.255.255.255", "7", "xon-xoff"})
        << QByteArray("255.255.255.255 255.255.255.255 xon-xoff") << QString();
    QTest::newRow("a placeholder twice")
        << QByteArray("{row}/{row}") << usual() << QByteArray("57/57") << QString();
    // Doubled braces write one brace. After " is ", {row} closes at the first }, then }} gives }
    // and {{ gives {, so the text ends in 57}{.
    QTest::newRow("literal braces") << QByteArray("{{row}} is {row}}}{{") << usual()
                                    << QByteArray("{row} is 57}{") << QString();
    // \xff never occurs in valid UTF-8, so decoding the template to a QString and encoding it
    // again would change that byte. The \r\n line ends have to survive too.
    QTest::newRow("the rest byte for byte")
        << QByteArray("^XA\r\n^FD\xc3\xa9\xff\t{row}^FS\r\n") << usual()
        << QByteArray("^XA\r\n^FD\xc3\xa9\xff\t57^FS\r\n") << QString();
    // The literal is split after \x9f because the e that follows is a hex digit and would
    // otherwise be read as part of the escape.
    QTest::newRow("a name in UTF-8")
        << QByteArray("{bench}") << valuesOf(usual().settings, QStringLiteral("Straße 3"))
        << QByteArray("Stra\xc3\x9f"
                      "e 3")
        << QString();
    QTest::newRow("^ in a bench's name")
        << QByteArray("^XA^FD{bench}^FS^XZ") << valuesOf(usual().settings, QStringLiteral("line^2"))
        << QByteArray()
        << QStringLiteral("bench 'line^2' holds ^, which a ZPL printer takes as the start of a "
                          "command; a value on a ZPL label holds neither ^ nor ~");
    // The lower case ^xa and ^xz show that a template counts as ZPL whatever the case of its
    // commands.
    QTest::newRow("~ in a bench's name")
        << QByteArray("^xa^FD{bench}^FS^xz") << valuesOf(usual().settings, QStringLiteral("~JR"))
        << QByteArray()
        << QStringLiteral("bench '~JR' holds ~, which a ZPL printer takes as the start of a "
                          "command; a value on a ZPL label holds neither ^ nor ~");
    QTest::newRow("^ in a plan's name")
        << QByteArray("^XA^FD{plan} {bench}^FS^XZ")
        << valuesOf(usual().settings, QStringLiteral("bench-2"), QStringLiteral("a^b"))
        << QByteArray()
        << QStringLiteral("plan 'a^b' holds ^, which a ZPL printer takes as the start of a "
                          "command; a value on a ZPL label holds neither ^ nor ~");
    // Only values that the template places are checked, so a bench name with ^ does no harm where
    // {bench} is absent.
    QTest::newRow("^ in a bench's name that the label does not hold")
        << QByteArray("^XA^FD{row}^FS^XZ") << valuesOf(usual().settings, QStringLiteral("line^2"))
        << QByteArray("^XA^FD57^FS^XZ") << QString();
    // Without ZPL commands in the template, ^ and ~ are ordinary characters and go through
    // unchanged.
    QTest::newRow("^ and ~ in a bench's name on a label of another language")
        << QByteArray("TEXT 10,10,\"3\",0,1,1,\"{bench}\"\r\nPRINT 1\r\n")
        << valuesOf(usual().settings, QStringLiteral("a^b~c"))
        << QByteArray("TEXT 10,10,\"3\",0,1,1,\"a^b~c\"\r\nPRINT 1\r\n") << QString();
    QTest::newRow("the unit") << QByteArray("^XA^FDSN {unit}^FS^XZ") << ofUnit("SN-0042")
                              << QByteArray("^XA^FDSN SN-0042^FS^XZ") << QString();
    // A missing unit fills as nothing and is no refusal: {row}/{unit}/ becomes 57// with both
    // slashes kept.
    QTest::newRow("no unit: not scanned") << QByteArray("^XA^FD{row}/{unit}/^FS^XZ") << usual()
                                          << QByteArray("^XA^FD57//^FS^XZ") << QString();
    QTest::newRow("a unit in UTF-8, after the time")
        << QByteArray("{time} {unit}") << ofUnit(QStringLiteral("Gerät 7"))
        << QByteArray("2026-12-16T17:46:10.123Z Ger\xc3\xa4t 7") << QString();
    QTest::newRow("^ in a unit on a ZPL label")
        << QByteArray("^XA^FD{unit}^FS^XZ") << ofUnit("A^FS") << QByteArray()
        << QStringLiteral("unit 'A^FS' holds ^, which a ZPL printer takes as the start of a "
                          "command; a value on a ZPL label holds neither ^ nor ~");
    QTest::newRow("^ in a unit on a label of another language")
        << QByteArray("TEXT \"{unit}\"") << ofUnit("A^B") << QByteArray("TEXT \"A^B\"")
        << QString();
    // Control characters are refused on this label too, though it is not ZPL: the line break would
    // make P9 a line of its own. The message shows the break as a space, so it stays on one line.
    QTest::newRow("a line break in a bench's name")
        << QByteArray("A50,0,0,1,1,1,N,\"{bench}\"\nP1\n")
        << valuesOf(usual().settings, QStringLiteral("b\nP9")) << QByteArray()
        << QStringLiteral("bench 'b P9' holds a control character, which would end the printer's "
                          "command");
}

void TestLabelTemplate::fill()
{
    QFETCH(QByteArray, text);
    QFETCH(LabelValues, values);
    QFETCH(QByteArray, label);
    QFETCH(QString, refusal);

    const LabelTemplate labelTemplate = parsed(text);
    // The start knows the plan and the bench, never a unit, which comes with its dongle.
    QCOMPARE(labelTemplate.refusal(values.plan, values.bench).value_or(QString()),
             values.unit.isEmpty() ? refusal : QString());
    // The result holds the label as QByteArray or the refusal as QString.
    const auto filled = labelTemplate.fill(values);
    const auto *refused = std::get_if<QString>(&filled);
    // A filled label counts here as an empty refusal, so this fails both for a refusal that was
    // not expected and for one that did not come. Only after it may the label be taken out, as
    // std::get would throw on a refusal.
    QCOMPARE(refused ? *refused : QString(), refusal);
    if (!refused)
        QCOMPARE(std::get<QByteArray>(filled), label);
}

void TestLabelTemplate::faults_data()
{
    QTest::addColumn<QByteArray>("text");
    // How each fault begins, in text order.
    QTest::addColumn<QStringList>("faults");

    QTest::newRow("an unknown placeholder")
        << QByteArray("^XA\n^FO10,10\n^FDSN {serial}^FS\n^XZ\n")
        << QStringList{"label.zpl:3:7: unknown placeholder {serial}; a label takes {row}, "
                       "{local-ip}, {target-ip}, {store-code}, {flow}, {plan}, {bench}, {time}, "
                       "{unit}"};
    QTest::newRow("a placeholder in another case")
        << QByteArray("{Row}") << QStringList{"label.zpl:1:1: unknown placeholder {Row};"};
    QTest::newRow("an empty placeholder")
        << QByteArray("a {}") << QStringList{"label.zpl:1:3: unknown placeholder {};"};
    QTest::newRow("an unclosed brace")
        << QByteArray("^XA\n^FDRow {row^FS\n^XZ\n")
        << QStringList{"label.zpl:2:8: unclosed brace: a placeholder ends with } on its line"};
    QTest::newRow("a brace closed on the next line")
        << QByteArray("{row\n}")
        << QStringList{"label.zpl:1:1: unclosed brace", "label.zpl:2:1: } without its {"};
    QTest::newRow("a brace at the end")
        << QByteArray("{row}{") << QStringList{"label.zpl:1:6: unclosed brace"};
    QTest::newRow("a lone closing brace")
        << QByteArray("{row} }")
        << QStringList{"label.zpl:1:7: } without its {; }} writes a brace"};
    // Each é is two bytes in UTF-8. The brace is the fifth byte but the third character, and the
    // fault has to say 3.
    QTest::newRow("columns counted in characters")
        << QByteArray("\xc3\xa9\xc3\xa9{x}")
        << QStringList{"label.zpl:1:3: unknown placeholder {x}"};
    QTest::newRow("every fault, in order") << QByteArray("{a}\n\n  {row} {b}\n")
                                           << QStringList{"label.zpl:1:1: unknown placeholder {a}",
                                                          "label.zpl:3:9: unknown placeholder {b}"};
    // After ^CC+ the printer takes + as the start of a command, so refusing ^ in values would no
    // longer keep commands out of them. The template is turned down as a whole instead.
    QTest::newRow("a ZPL label that changes its caret")
        << QByteArray("^XA\n^CC+\n+FD{row}+FS\n^XZ")
        << QStringList{"label.zpl:2:1: ^CC changes a command character of ZPL"};
    QTest::newRow("a ZPL label that changes its tilde")
        << QByteArray("^XA~ct+^XZ")
        << QStringList{"label.zpl:1:4: ~ct changes a command character"};
}

void TestLabelTemplate::faults()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, faults);

    const auto parsed = LabelTemplate::parse(QStringLiteral("label.zpl"), text);
    QVERIFY(std::holds_alternative<QStringList>(parsed));
    const auto &found = std::get<QStringList>(parsed);
    // The counts have to agree before the loop, which indexes both lists by the expected size; an
    // extra fault also fails here.
    QCOMPARE(found.size(), faults.size());
    for (qsizetype i = 0; i < faults.size(); ++i)
        QVERIFY2(found[i].startsWith(faults[i]), qPrintable(found[i]));
}

// The label the package ships, filled with the widest values a plan takes.
void TestLabelTemplate::shippedLabel()
{
    // SHIPPED_LABEL has to expand to a string literal, since QStringLiteral takes nothing else.
    const QString path = QStringLiteral(SHIPPED_LABEL);
    const auto read = LabelTemplate::read(path);
    if (const auto *faults = std::get_if<QStringList>(&read))
        QFAIL(qPrintable(faults->join(u'\n')));
    const auto &labelTemplate = std::get<LabelTemplate>(read);
    QVERIFY(labelTemplate.isZpl());
    QCOMPARE(labelTemplate.mimeType(), QStringLiteral("application/vnd.zebra-zpl"));

    // The two addresses differ in their last digit, so a template that swaps them is caught while
    // both keep the full 15 characters.
    LabelValues values = valuesOf({"255.255.255.255", "255.255.255.254", "65535", "xon-xoff"});
    // The row set by valuesOf has two digits; 400 tries three.
    values.row = 400;
    const auto filled = labelTemplate.fill(values);
    if (const auto *refusal = std::get_if<QString>(&filled))
        QFAIL(qPrintable(*refusal));
    const QByteArray label = std::get<QByteArray>(filled);
    QVERIFY(label.startsWith("^XA"));
    // trimmed() allows for a line end after the closing command.
    QVERIFY(label.trimmed().endsWith("^XZ"));
    // None of the values holds a brace, so one in the output would be a placeholder left unfilled
    // or a literal brace in the template.
    QVERIFY(!label.contains('{'));
    QVERIFY(label.contains("^PW406\n^LL203\n"));
    QVERIFY(label.contains("^FDRow 400^FS"));
    QVERIFY(label.contains("^FD255.255.255.255^FS"));
    // The text a drawn label's QR code holds.
    QVERIFY(label.contains("^BQN,2,3^FDMA,TOLVANE1;row=400;local-ip=255.255.255.255;"
                           "target-ip=255.255.255.254;store-code=65535;flow=xon-xoff^FS"));
    // Plan, bench and time come from the defaults of valuesOf, in this order.
    QVERIFY(label.contains("^FDdongles bench-2 2026-12-16T17:46:10.123Z^FS"));
}

QTEST_GUILESS_MAIN(TestLabelTemplate)

#include "tst_labeltemplate.moc"
