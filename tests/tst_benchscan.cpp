// The bench window's scans as a scanner types them, keys the real widgets get offscreen, and a
// check station's tiles, on the engine that runs the real program against simulated dongles.
#include "benchwindow/benchwindow.h"
#include "benchwindow/ledgertable.h"
#include "benchwindow/portpicker.h"
#include "benchwindow/porttile.h"
#include "benchwindow/scankeys.h"
#include "benchwindow/shades.h"
#include "commandline/commandline.h"
#include "tests/support/batchbench.h"
#include "tests/support/unitledger.h"
#include "tools/dongle/simulateddongle.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSettings>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

Q_DECLARE_METATYPE(BenchKind)
Q_DECLARE_METATYPE(PortState)
Q_DECLARE_METATYPE(std::function<QWidget *(QWidget *)>)
Q_DECLARE_METATYPE(std::function<QString(QWidget *)>)

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");

// The window of a bench of the test's kind, shown, active and prepared.
struct ScanWindow {
    ScanWindow(const BatchBench &bench, BenchKind kind)
        : form({.planPath = bench.planPath(), .ports = {bench.port(1)}}, bench.program(), kind)
    {
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Sounds are not what these tests hear.
        button(QStringLiteral("So&und"))->setChecked(false);
        QVERIFY(QTest::qWaitFor([this] { return button(QStringLiteral("&Start"))->isEnabled(); },
                                30000));
    }

    QAbstractButton *button(const QString &text)
    {
        for (auto *found : form.findChildren<QAbstractButton *>()) {
            if (found->text() == text)
                return found;
        }
        return nullptr;
    }

    QStringList messages() const
    {
        QStringList texts;
        for (auto *list : form.findChildren<QListWidget *>()) {
            if (list->accessibleName() != QLatin1String("Messages"))
                continue;
            for (int i = 0; i < list->count(); ++i)
                texts << list->item(i)->text();
        }
        return texts;
    }

    // Finish clicked, and the bench ended: Open Plan can be clicked again.
    bool finish()
    {
        QTest::mouseClick(button(QStringLiteral("&Finish")), Qt::LeftButton);
        return QTest::qWaitFor(
            [this] { return button(QStringLiteral("&Open Plan…"))->isEnabled(); }, 30000);
    }

    QString totals() const
    {
        for (auto *label : form.findChildren<QLabel *>()) {
            if (label->accessibleName() == QLatin1String("Totals"))
                return label->text();
        }
        return {};
    }

    PortTile *tile() const { return form.findChild<PortTile *>(); }

    // Waits until the tile's state, in its large type, is the text.
    bool tileSays(const QString &text) const
    {
        return QTest::qWaitFor([&] { return tile()->accessibleDescription() == text; }, 30000);
    }

    QColor tileShade() const { return tile()->palette().color(QPalette::Window); }

    // The tile's state, in the largest type it has.
    const QLabel *stateLabel() const
    {
        const QLabel *largest = nullptr;
        for (auto *label : tile()->findChildren<QLabel *>()) {
            if (!largest || label->font().pointSizeF() > largest->font().pointSizeF())
                largest = label;
        }
        return largest;
    }

    // The tile's lines, top to bottom.
    QStringList tileLines() const
    {
        QStringList lines;
        for (auto *label : tile()->findChildren<QLabel *>())
            lines << label->text();
        return lines;
    }

    // A scanner's code and Enter, typed fast into the widget that has the focus.
    static void scan(const QString &code)
    {
        QWidget *focus = QApplication::focusWidget();
        QVERIFY(focus);
        QTest::keyClicks(focus, code);
        QTest::keyClick(focus, Qt::Key_Return);
    }

    // The focus on a widget that is no text field, as after a click on the ledger.
    void focusLedger()
    {
        auto *table = form.findChild<LedgerTable *>();
        table->setFocus();
        QVERIFY(QTest::qWaitFor([table] { return table->hasFocus(); }));
    }

    BenchWindow form;
};

QString unscannedNote(const QString &code)
{
    return QStringLiteral("no port is waiting for a scan: '%1' left unused").arg(code);
}

// A key pressed at a time the window system stamped (ms), to the widget that has the focus.
void pressAt(const QString &text, unsigned long ms)
{
    QKeyEvent key(QEvent::KeyPress, text == u'\r' ? Qt::Key_Return : Qt::Key_unknown,
                  Qt::NoModifier, text == u'\r' ? QString() : text);
    key.setTimestamp(ms);
    QApplication::sendEvent(QApplication::focusWidget(), &key);
}
} // namespace

class TestBenchScan : public QObject {
    Q_OBJECT

private slots:
    // What tolvane bench's command line makes of the window.
    void kindFromTheCommandLine_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<BenchKind>("kind");

        QTest::newRow("neither") << QStringList() << BenchKind::SetUp;
        QTest::newRow("--scan") << QStringList{"--scan"} << BenchKind::Scanned;
        QTest::newRow("--check") << QStringList{"--check"} << BenchKind::Check;
        QTest::newRow("both: a check station")
            << QStringList{"--scan", "--check"} << BenchKind::Check;
    }
    void kindFromTheCommandLine()
    {
        QFETCH(QStringList, options);
        QFETCH(BenchKind, kind);

        const BenchLine line =
            parseBenchLine(QStringList{"tolvane", "bench", "plan.csv"} + options);
        QVERIFY(!line.status);
        QCOMPARE(line.planPath, QStringLiteral("plan.csv"));
        QCOMPARE(benchKindOf(line), kind);
    }

    void initTestCase()
    {
        // The ports remembered go to a folder of the test's own.
        QVERIFY(m_settings.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("tolvane-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_benchscan"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }

    void cleanup() { QSettings().clear(); }

    // A port waits for its dongle's scan in its own shade; the code typed fast wherever the
    // focus is, then Enter, is its unit, on each line of its row.
    void scanTypedIntoTheWindow()
    {
        BatchBench bench;
        // A row left after the first, so that the port goes on after it.
        bench.writePlan({Header, "10.14.0.1,10.14.0.100,1", "10.14.0.2,10.14.0.100,2"});
        SimulatedDongle dongle({}, bench.port(1));
        ScanWindow window(bench, BenchKind::Scanned);
        QTest::mouseClick(window.button(QStringLiteral("&Start")), Qt::LeftButton);
        QVERIFY2(window.tileSays(QStringLiteral("scan the dongle")),
                 qPrintable(window.tile()->accessibleDescription()));
        QCOMPARE(window.stateLabel()->text(), QStringLiteral("scan the dongle"));
        QCOMPARE(window.tileShade(), shadeOf(PortState::Scanning).background);
        QVERIFY(bench.ledger().empty());

        window.focusLedger();
        ScanWindow::scan(QStringLiteral("SN-0042"));
        QVERIFY(bench.waitFor(2, "done"));
        QCOMPARE(dongle.record(), BatchBench::recordOf("10.14.0.1", "10.14.0.100", "1"));
        for (const QStringList &line : bench.ledger())
            QCOMPARE(line.value(10), QStringLiteral("SN-0042"));
        QVERIFY(!window.messages().contains(unscannedNote(QStringLiteral("SN-0042"))));
        QVERIFY(window.tileSays(QStringLiteral("row 2 done and verified - remove the dongle")));
        QVERIFY(window.tileLines().contains(QStringLiteral("row 2 · 10.14.0.1 · unit SN-0042")));

        // The table has the unit's column, the unit on each line of the row.
        const QAbstractItemModel *table = window.form.findChild<LedgerTable *>()->model();
        int unit = 0;
        while (unit < table->columnCount() &&
               table->headerData(unit, Qt::Horizontal).toString() != QLatin1String("Unit"))
            ++unit;
        QVERIFY(unit < table->columnCount());
        QTRY_COMPARE(table->rowCount(), 2);
        for (int row = 0; row < table->rowCount(); ++row)
            QCOMPARE(table->index(row, unit).data().toString(), QStringLiteral("SN-0042"));
        QVERIFY(window.finish());
    }

    // A scanner's code typed fast into a text field with Return is the field's: a port typed in
    // and added, nothing for the engine. Elsewhere the same keys are a scan.
    void textFieldKeepsItsKeys()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.15.0.1,10.15.0.100,1"});
        ScanWindow window(bench, BenchKind::Scanned);
        QLineEdit *other = nullptr;
        for (auto *edit : window.form.findChildren<QLineEdit *>()) {
            if (edit->placeholderText() == QLatin1String("/dev/ttyUSB0"))
                other = edit;
        }
        QVERIFY(other);
        other->setFocus();
        QVERIFY(QTest::qWaitFor([other] { return other->hasFocus(); }));
        QVERIFY(ScanKeys::typedIn(other));
        const QString typed = bench.port(7);
        ScanWindow::scan(typed);
        QVERIFY(window.form.findChild<PortPicker *>()->checkedPorts().contains(typed));
        QVERIFY(!window.messages().contains(unscannedNote(typed)));

        window.focusLedger();
        ScanWindow::scan(QStringLiteral("SN-0043"));
        QVERIFY2(window.messages().contains(unscannedNote(QStringLiteral("SN-0043"))),
                 qPrintable(window.messages().join(u'\n')));
    }

    void fieldsTypedIn_data()
    {
        QTest::addColumn<std::function<QWidget *(QWidget *)>>("make");
        QTest::addColumn<std::function<QString(QWidget *)>>("typed");
        QTest::addColumn<bool>("keeps");

        const auto lineText = [](QWidget *field) {
            return static_cast<QLineEdit *>(field)->text();
        };
        QTest::newRow("a line edit")
            << std::function([](QWidget *parent) -> QWidget * { return new QLineEdit(parent); })
            << std::function(lineText) << true;
        QTest::newRow("a read-only line edit") << std::function([](QWidget *parent) -> QWidget * {
            auto *field = new QLineEdit(parent);
            field->setReadOnly(true);
            return field;
        }) << std::function(lineText) << false;
        QTest::newRow("an editable combo box") << std::function([](QWidget *parent) -> QWidget * {
            auto *combo = new QComboBox(parent);
            combo->setEditable(true);
            return combo;
        }) << std::function([](QWidget *field) {
            return static_cast<QComboBox *>(field)->currentText();
        }) << true;
        QTest::newRow("a spin box") << std::function([](QWidget *parent) -> QWidget * {
            auto *spin = new QSpinBox(parent);
            // Empty, so that what is typed is all it holds.
            spin->clear();
            return spin;
        }) << std::function([](QWidget *field) { return static_cast<QSpinBox *>(field)->text(); })
                                    << true;
        QTest::newRow("a text edit") << std::function([](QWidget *parent) -> QWidget * {
            return new QPlainTextEdit(parent);
        }) << std::function([](QWidget *field) {
            return static_cast<QPlainTextEdit *>(field)->toPlainText().trimmed();
        }) << true;
    }

    // A field the operator types in keeps a scan's keys, Return among them; one that cannot be
    // typed in gives them to the engine.
    void fieldsTypedIn()
    {
        QFETCH(std::function<QWidget *(QWidget *)>, make);
        QFETCH(std::function<QString(QWidget *)>, typed);
        QFETCH(bool, keeps);
        BatchBench bench;
        bench.writePlan({Header, "10.18.0.1,10.18.0.100,1"});
        ScanWindow window(bench, BenchKind::Scanned);
        QWidget *field = make(&window.form);
        field->show();
        field->setFocus();
        QVERIFY(QTest::qWaitFor([field] { return field->hasFocus(); }));
        ScanWindow::scan(QStringLiteral("42"));
        QCOMPARE(typed(field), keeps ? QStringLiteral("42") : QString());
        QCOMPARE(window.messages().contains(unscannedNote(QStringLiteral("42"))), !keeps);
    }

    // Keys more than ScanKeys::GapMs apart, as a person types them, start a new code: one
    // pressed before a scan is no part of it, nor is Enter long after one.
    void slowKeysStartANewCode()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.16.0.1,10.16.0.100,1"});
        ScanWindow window(bench, BenchKind::Scanned);
        window.focusLedger();
        const unsigned long gap = ScanKeys::GapMs;
        pressAt(QStringLiteral("x"), 1000);
        unsigned long at = 1000 + gap + 1;
        for (const QChar c : QStringLiteral("SN-7"))
            pressAt(c, at++);
        pressAt(QStringLiteral("\r"), at);
        // Typed by hand, then Enter a while later: no scan.
        pressAt(QStringLiteral("q"), at + 10);
        pressAt(QStringLiteral("\r"), at + 10 + gap + 1);
        QCOMPARE(window.messages(), QStringList{unscannedNote(QStringLiteral("SN-7"))});
    }

    void checkTiles_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<PortState>("state");
        QTest::addColumn<QStringList>("verdict");
        QTest::addColumn<QString>("totals");

        QTest::newRow("the label of the dongle's own row: green")
            << "SN-0001" << PortState::Checked
            << QStringList{"row 2 checked: label, dongle and ledger agree"}
            << "checked 1, agreed 1, failed 0";
        QTest::newRow("the label of row 3's unit on row 2's dongle: red")
            << "SN-0002" << PortState::CheckFailed << QStringList{"SN-0002", "row 3", "row 2"}
            << "checked 1, agreed 0, failed 1";
    }

    // A check station: the dongle of row 2 read, its label scanned, the verdict on its tile in
    // large type on green or red, and in the totals.
    void checkTiles()
    {
        QFETCH(QString, code);
        QFETCH(PortState, state);
        QFETCH(QStringList, verdict);
        QFETCH(QString, totals);
        BatchBench bench;
        bench.writePlan({Header, "10.17.0.1,10.17.0.100,1", "10.17.0.2,10.17.0.100,2"});
        writeUnitLedger(bench.ledgerPath(), bench.port(1), QStringLiteral("10.17.0"), 2);
        SimulatedDongle dongle({}, bench.port(1));
        dongle.setConfiguration(BatchBench::recordOf("10.17.0.1", "10.17.0.100", "1"), 0);
        ScanWindow window(bench, BenchKind::Check);
        QCOMPARE(window.form.windowTitle(), QStringLiteral("Tolvane Check Station"));
        QTest::mouseClick(window.button(QStringLiteral("&Start")), Qt::LeftButton);
        QVERIFY2(window.tileSays(QStringLiteral("scan the dongle")),
                 qPrintable(window.tile()->accessibleDescription()));

        window.focusLedger();
        ScanWindow::scan(code);
        // The dongle is read again before the verdict.
        const auto verdictShown = [&] {
            return window.tileShade() == shadeOf(PortState::Checked).background ||
                   window.tileShade() == shadeOf(PortState::CheckFailed).background;
        };
        QVERIFY2(QTest::qWaitFor(verdictShown, 30000),
                 qPrintable(window.tile()->accessibleDescription()));
        QCOMPARE(window.tileShade(), shadeOf(state).background);
        const QLabel *large = window.stateLabel();
        for (const QString &part : verdict)
            QVERIFY2(large->text().contains(part), qPrintable(large->text()));
        QTRY_COMPARE(window.totals(), totals);
        QVERIFY(window.finish());
        QCOMPARE(dongle.writeRequests(), size_t(0));
    }

private:
    QTemporaryDir m_settings;
};

QTEST_MAIN(TestBenchScan)
#include "tst_benchscan.moc"
