// A scan at the check station read back: a label's QR text into its row, settings and unit, any
// other code as a unit's own, and a label's text that cannot be read said so.
#include "labeldraw/donglelabel.h"
#include "labeldraw/labelscan.h"

#include <QTest>

// QTest::addColumn and QFETCH carry these types through Qt's meta-type system, so both are
// declared to it here, at global scope.
Q_DECLARE_METATYPE(LabelScan)
Q_DECLARE_METATYPE(Settings)

// A scan as a failed comparison shows it.
template <> char *QTest::toString(const LabelScan &scan)
{
    QString text;
    if (const auto *label = std::get_if<ScannedLabel>(&scan)) {
        // Settings and unit go into one arg() call because that fills %2 and %3 in a single pass.
        // In chained calls a setting such as "%3B", which a row below uses, would have its %3
        // replaced by the unit.
        text = QStringLiteral("label: row %1, %2, unit '%3'")
                   .arg(label->row)
                   .arg(settingTexts(label->settings).join(u' '), label->unit);
    } else if (const auto *unit = std::get_if<ScannedUnit>(&scan)) {
        text = QStringLiteral("unit '%1'").arg(unit->unit);
    } else {
        // std::get throws on another alternative, so one added to LabelScan needs its own branch
        // before this one.
        text = QStringLiteral("bad: ") + std::get<BadLabelScan>(scan).reason;
    }
    // The UTF-8 buffer dies with this statement and QTest frees the result with delete[], hence
    // the copy from qstrdup.
    return qstrdup(text.toUtf8().constData());
}

namespace {
const Settings Row57{QStringLiteral("10.1.0.57"), QStringLiteral("10.1.0.254"),
                     QStringLiteral("4660"), QStringLiteral("hard")};

// An empty unit stands for a label that carries none; a code that writes unit= with nothing after
// it is bad instead.
LabelScan label(int row, const Settings &settings, const QString &unit = {})
{
    return ScannedLabel{row, settings, unit};
}

// The reason as the scan gives it, for a row's expectation.
LabelScan bad(const char *why)
{
    return BadLabelScan{QStringLiteral("not a label's code as Tolvane prints it: ") +
                        QLatin1String(why)};
}
} // namespace

class TestLabelScan : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<LabelScan>("scan");
        // The rows below append a field to this text, cut one off or replace one, so each differs
        // from a good label in one point.
        const QString documented = QStringLiteral(
            "TOLVANE1;row=57;local-ip=10.1.0.57;target-ip=10.1.0.254;store-code=4660;flow=hard");
        QTest::newRow("a label without a unit") << documented << label(57, Row57);
        QTest::newRow("a label with its unit")
            << documented + QStringLiteral(";unit=SN-0042") << label(57, Row57, "SN-0042");
        // ';' parts the fields and '=' parts name from value, so a value holds them as %3B and
        // %3D, and '%' itself as %25: A%3BB%3DC%25d reads as A;B=C%d.
        QTest::newRow("a unit escaped")
            << documented + QStringLiteral(";unit=A%3BB%3DC%25d") << label(57, Row57, "A;B=C%d");
        QTest::newRow("an escape in lower case")
            << documented + QStringLiteral(";unit=A%3bB") << label(57, Row57, "A;B");
        QTest::newRow("fields in another order")
            << QStringLiteral("TOLVANE1;flow=hard;store-code=4660;target-ip=10.1.0.254;"
                              "local-ip=10.1.0.57;row=57")
            << label(57, Row57);
        QTest::newRow("a maker's serial")
            << QStringLiteral("SN-0042") << LabelScan(ScannedUnit{"SN-0042"});
        // The first eight characters are those of a label, so a bare prefix test would take this
        // for one; the form has to match as a whole field.
        QTest::newRow("a unit that only begins as a label does")
            << QStringLiteral("TOLVANE12;row=1") << LabelScan(ScannedUnit{"TOLVANE12;row=1"});
        QTest::newRow("the form in lower case is a unit's")
            << QStringLiteral("tolvane1;row=57") << LabelScan(ScannedUnit{"tolvane1;row=57"});
        QTest::newRow("the form alone") << QStringLiteral("TOLVANE1") << bad("it names no row");
        // Cutting at the last ';' drops flow=hard, the final field.
        QTest::newRow("no flow") << documented.left(documented.lastIndexOf(u';'))
                                 << bad("it has no flow");
        QTest::newRow("a row of letters") << QString(documented).replace("row=57", "row=5x")
                                          << bad("row '5x' is no line of a plan");
        // QString::toInt would accept "+57", so the sign has to be refused apart from the
        // conversion.
        QTest::newRow("a row with a sign") << QString(documented).replace("row=57", "row=+57")
                                           << bad("row '+57' is no line of a plan");
        QTest::newRow("row 0") << QString(documented).replace("row=57", "row=0")
                               << bad("row '0' is no line of a plan");
        QTest::newRow("a field without its value")
            << documented + QStringLiteral(";unit") << bad("'unit' is no NAME=VALUE");
        QTest::newRow("an '=' unescaped")
            << documented + QStringLiteral(";unit=a=b") << bad("'unit=a=b' is no NAME=VALUE");
        QTest::newRow("a field twice")
            << documented + QStringLiteral(";row=58") << bad("row twice");
        QTest::newRow("a field a label does not have")
            << documented + QStringLiteral(";colour=red")
            << bad("it names colour, which a label does not");
        QTest::newRow("a '%' that escapes nothing") << documented + QStringLiteral(";unit=50%")
                                                    << bad("unit has a '%' that escapes nothing");
        QTest::newRow("an empty unit")
            << documented + QStringLiteral(";unit=") << bad("its unit is empty");
        // The ';' opens one more field, an empty one, which is why the reason quotes ''.
        QTest::newRow("a ';' at the end") << documented + u';' << bad("'' is no NAME=VALUE");
    }

    void read()
    {
        QFETCH(QString, code);
        QFETCH(LabelScan, scan);
        QCOMPARE(readLabelScan(code), scan);
    }

    // What a label prints is what its scan reads, whatever its values hold.
    void labelsReadBack_data()
    {
        QTest::addColumn<Settings>("settings");
        QTest::newRow("the documented label") << Row57;
        // The value %3B has to come back as those three characters: its '%' is written %25, and
        // the resulting %253B is unescaped once. A second pass would turn it into ';'.
        QTest::newRow("every escaped character in a value")
            << Settings{QStringLiteral("1;2"), QStringLiteral("a=b"), QStringLiteral("100%"),
                        QStringLiteral("%3B")};
    }

    void labelsReadBack()
    {
        QFETCH(Settings, settings);
        // The two members left empty must not show in the scan: the expected label has row 12, the
        // settings and no unit.
        const QString text = labelCodeText({12, settings, {}, {}});
        QCOMPARE(readLabelScan(text), label(12, settings));
    }
};

QTEST_GUILESS_MAIN(TestLabelScan)
#include "tst_labelscan.moc"
