// The bench window as an operator drives it: the real widgets, offscreen, on the engine that runs
// the real program against simulated dongles plugged in, swapped and silent.
#include "benchwindow/benchwindow.h"
#include "benchwindow/elidedlabel.h"
#include "benchwindow/ledgertable.h"
#include "benchwindow/portpicker.h"
#include "benchwindow/porttile.h"
#include "benchwindow/shades.h"
#include "tests/support/batchbench.h"
#include "tools/dongle/simulateddongle.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");

// Answers the modal dialogs that open while it lives, from inside their own event loops, as an
// operator would: each with the next answer, which gets the dialog and says whether it is done.
class ModalAnswers : public QObject {
public:
    using Answer = std::function<bool(QWidget *dialog)>;

    explicit ModalAnswers(std::vector<Answer> answers)
        : m_answers(std::move(answers))
    {
        connect(&m_timer, &QTimer::timeout, this, &ModalAnswers::poll);
        m_timer.start(10);
    }

    // The texts of the message boxes answered.
    const QStringList &texts() const { return m_texts; }
    bool allGiven() const { return m_next == m_answers.size(); }

private:
    void poll()
    {
        QWidget *dialog = QApplication::activeModalWidget();
        if (!dialog || !dialog->isVisible() || m_next == m_answers.size())
            return;
        if (auto *box = qobject_cast<QMessageBox *>(dialog); box && box != m_lastBox) {
            m_texts << box->text();
            m_lastBox = box;
        }
        if (m_answers[m_next](dialog))
            ++m_next;
    }

    std::vector<Answer> m_answers;
    size_t m_next = 0;
    QStringList m_texts;
    QPointer<QMessageBox> m_lastBox;
    QTimer m_timer;
};

QAbstractButton *buttonNamed(QWidget *parent, const QString &text)
{
    for (auto *button : parent->findChildren<QAbstractButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Clicks the button of a message box or dialog that has this text.
ModalAnswers::Answer click(const QString &text)
{
    return [text](QWidget *dialog) {
        QAbstractButton *button = buttonNamed(dialog, text);
        if (!button || !button->isEnabled())
            return false;
        QTest::mouseClick(button, Qt::LeftButton);
        return true;
    };
}

// The window on a bench of the test's own, shown and active, with its widgets at hand.
struct Window {
    Window(const BatchBench &bench, const QStringList &ports, const QString &plan)
        : Window(bench, {.planPath = plan, .ports = ports})
    {}

    Window(const BatchBench &bench, const BenchLine &line)
        : form(line, bench.program())
    {
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Sounds are not what these tests hear.
        button(QStringLiteral("So&und"))->setChecked(false);
    }

    QAbstractButton *button(const QString &text) { return buttonNamed(&form, text); }

    void clickButton(const QString &text)
    {
        QAbstractButton *found = button(text);
        QVERIFY2(found && found->isEnabled(), qPrintable(text));
        QTest::mouseClick(found, Qt::LeftButton);
    }

    QWidget *named(const QString &name) const
    {
        for (auto *widget : form.findChildren<QWidget *>()) {
            if (widget->accessibleName() == name)
                return widget;
        }
        return nullptr;
    }

    QString totals() const
    {
        return qobject_cast<QLabel *>(named(QStringLiteral("Totals")))->text();
    }

    // What a screen reader hears of the widget of that name.
    QString heard(const QString &name, QAccessible::Text text) const
    {
        return QAccessible::queryAccessibleInterface(named(name))->text(text);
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

    PortTile *tile(const QString &port) const
    {
        for (auto *tile : form.findChildren<PortTile *>()) {
            if (tile->accessibleName() == port)
                return tile;
        }
        return nullptr;
    }

    // The tile's lines, top to bottom.
    QStringList tileLines(const QString &port) const
    {
        QStringList lines;
        if (const PortTile *found = tile(port)) {
            for (auto *label : found->findChildren<QLabel *>())
                lines << label->text();
        }
        return lines;
    }

    // What the ledger's table shows in a cell.
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        const QAbstractItemModel *lines = form.findChild<LedgerTable *>()->model();
        return lines->index(row, column).data(role);
    }

    // The ledger table's rows, newest first, each as row, port and outcome.
    QStringList tableLines() const
    {
        QStringList lines;
        const int rows = form.findChild<LedgerTable *>()->model()->rowCount();
        for (int row = 0; row < rows; ++row) {
            lines << QStringLiteral("%1 %2 %3")
                         .arg(cell(row, 1).toString(), cell(row, 2).toString(),
                              cell(row, 7).toString());
        }
        return lines;
    }

    // Ended: Open Plan can be clicked again.
    bool waitEnded(int timeoutMs = 30000)
    {
        return QTest::qWaitFor([&] { return button(QStringLiteral("&Open Plan…"))->isEnabled(); },
                               timeoutMs);
    }

    BenchWindow form;
};

// The ledger file's lines as the table shows them, newest first.
QStringList ledgerLines(const BatchBench &bench)
{
    QStringList lines;
    for (const QStringList &line : bench.ledger())
        lines.prepend(QStringLiteral("%1 %2 %3").arg(line.value(1), line.value(2), line.value(8)));
    return lines;
}

void swapForFresh(SimulatedDongle &dongle, int n)
{
    dongle.swap(BatchBench::freshRecord(n), 0);
}
} // namespace

class TestBenchWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;

private slots:
    void initTestCase()
    {
        // The ports remembered go to a folder of the test's own.
        QVERIFY(m_settings.isValid());
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setOrganizationName(QStringLiteral("tolvane-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("tst_benchwindow"));
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    }

    void planErrorsKeepStartDisabled()
    {
        BatchBench bench;
        bench.writePlan({"port,local-ip,store-code", "<port1>,10.1.0.1,12", "<port1>,10.1.0.2,x",
                         "<port1>,10.1.0.1,13"});
        Window window(bench, {}, bench.planPath());
        const QStringList messages = window.messages();
        QCOMPARE(messages.size(), 2);
        QVERIFY2(messages[0].startsWith(bench.planPath() + ":3: store-code: "),
                 qPrintable(messages.join(u'\n')));
        QVERIFY2(messages[1].startsWith(bench.planPath() + ":4: local-ip: "),
                 qPrintable(messages.join(u'\n')));
        QVERIFY(!window.button("&Start")->isEnabled());
        QVERIFY(!window.button("&Redo…")->isEnabled());
        QVERIFY(window.form.findChildren<PortTile *>().isEmpty());
        QVERIFY(!QFile::exists(bench.ledgerPath()));
    }

    // A plan opened with the button, its ports checked and held, each port its own row.
    void fourPortsEachDone()
    {
        BatchBench bench;
        std::vector<std::unique_ptr<SimulatedDongle>> dongles;
        for (int n = 1; n <= 4; ++n)
            dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
        bench.writePlan({"port,local-ip,target-ip,store-code", "<port1>,10.1.0.1,10.1.0.100,101",
                         "<port2>,10.1.0.2,10.1.0.100,102", "<port3>,10.1.0.3,10.1.0.100,103",
                         "<port4>,10.1.0.4,10.1.0.100,104"});
        auto window = std::make_unique<Window>(bench, QStringList{}, QString{});
        QVERIFY(!window->button("&Start")->isEnabled());
        ModalAnswers answers({[&](QWidget *dialog) {
            auto *files = qobject_cast<QFileDialog *>(dialog);
            if (!files)
                return false;
            files->selectFile(bench.planPath());
            QMetaObject::invokeMethod(files, "accept");
            return true;
        }});
        window->clickButton("&Open Plan…");
        QVERIFY(QTest::qWaitFor([&] { return answers.allGiven(); }));
        QCOMPARE(window->totals(), QStringLiteral("done 0 of 4, failed 0, set aside 0, left 4"));
        QCOMPARE(window->form.findChild<PortPicker *>()->checkedPorts().size(), 4);

        window->clickButton("&Start");
        QVERIFY(!window->button("&Open Plan…")->isEnabled());
        QVERIFY(!window->form.findChild<PortPicker *>()->isEnabled());
        QVERIFY(window->waitEnded());
        QCOMPARE(window->totals(), QStringLiteral("done 4 of 4, failed 0, set aside 0, left 0"));
        // The plan is done: no tile says it is ready for more.
        for (int n = 1; n <= 4; ++n) {
            // Each port had its own row alone.
            QCOMPARE(window->tile(bench.port(n))->accessibleDescription(),
                     QStringLiteral("nothing left"));
            QVERIFY2(
                window->tileLines(bench.port(n))
                    .contains(
                        QStringLiteral("row %1 done and verified - remove the dongle").arg(n + 1)),
                qPrintable(window->tileLines(bench.port(n)).join(u'|')));
            QCOMPARE(dongles[size_t(n - 1)]->record().at(3), quint8(n));
        }
        QCOMPARE(window->tableLines(), ledgerLines(bench));
        QCOMPARE(window->tableLines().size(), 8);
        QVERIFY(!window->button("&Start")->isEnabled());

        // A second window on the same ledger is refused at once; once the first is gone, one
        // shows where the plan stands, from the ledger.
        const QStringList lines = window->tableLines();
        {
            Window second(bench, {}, bench.planPath());
            QVERIFY2(second.messages().size() == 1 &&
                         second.messages()[0].contains(bench.ledgerPath()),
                     qPrintable(second.messages().join(u'\n')));
            QVERIFY(!second.button("&Start")->isEnabled());
        }
        window.reset();
        Window again(bench, {}, bench.planPath());
        QCOMPARE(again.totals(), QStringLiteral("done 4 of 4, failed 0, set aside 0, left 0"));
        QCOMPARE(again.tableLines(), lines);
    }

    void donglesOneAfterAnotherOnOnePort()
    {
        BatchBench bench;
        bench.writePlan(
            {Header, "10.2.0.1,10.2.0.100,1", "10.2.0.2,10.2.0.100,2", "10.2.0.3,10.2.0.100,3"});
        SimulatedDongle dongle({}, bench.port(1));
        Window window(bench, {bench.port(1)}, bench.planPath());
        window.clickButton("&Start");
        for (int row = 2; row <= 4; ++row) {
            QVERIFY(bench.waitFor(row, "done"));
            // The last one ends the port, which keeps the line below.
            QVERIFY(QTest::qWaitFor([&] {
                return window.tileLines(bench.port(1))
                    .contains(
                        QStringLiteral("row %1 done and verified - remove the dongle").arg(row));
            }));
            swapForFresh(dongle, row);
        }
        QVERIFY(window.waitEnded());
        QCOMPARE(window.totals(), QStringLiteral("done 3 of 3, failed 0, set aside 0, left 0"));
        QCOMPARE(window.heard("Totals", QAccessible::Name), QStringLiteral("Totals"));
        QCOMPARE(window.heard("Totals", QAccessible::Description), window.totals());
        QAccessibleValueInterface *rowsDone =
            QAccessible::queryAccessibleInterface(window.named("Rows done"))->valueInterface();
        QCOMPARE(rowsDone->currentValue(), QVariant(3));
        QCOMPARE(rowsDone->maximumValue(), QVariant(3));
        QCOMPARE(window.tableLines(), ledgerLines(bench));
        QCOMPARE(window.tableLines().first(), QStringLiteral("4 %1 done").arg(bench.port(1)));
    }

    // A dongle that stops answering while written may hold its row: set aside, and given again
    // only once the operator says its dongle was checked.
    void silentDongleSetAsideThenRedone()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.5.0.1,10.5.0.100,1", "10.5.0.2,10.5.0.100,2"});
        SimulatedDongle dongle(DongleBehaviour{.silentAfterWrite = true}, bench.port(1));
        Window window(bench, {bench.port(1)}, bench.planPath());
        window.clickButton("&Start");
        QVERIFY(QTest::qWaitFor(
            [&] {
                return window.tile(bench.port(1))
                    ->accessibleDescription()
                    .startsWith(QLatin1String("row 2 set aside: Time Out - "));
            },
            30000));
        swapForFresh(dongle, 1);
        QVERIFY(window.waitEnded());
        QCOMPARE(window.totals(), QStringLiteral("done 1 of 2, failed 0, set aside 1, left 0"));
        QVERIFY(!window.button("&Start")->isEnabled());
        // As the batch's summary names the rows not done.
        QVERIFY2(
            window.messages()
                    .filter(QStringLiteral("row 2 set aside on %1: Time Out - ").arg(bench.port(1)))
                    .size() == 1,
            qPrintable(window.messages().join(u'\n')));

        // Give Again stays disabled until the dongle is said to be checked.
        bool refusedUnchecked = false;
        ModalAnswers answers({[&](QWidget *dialog) {
            auto *checked = dialog->findChild<QCheckBox *>();
            QAbstractButton *give = buttonNamed(dialog, QStringLiteral("&Give Again"));
            if (!checked || !give)
                return false;
            refusedUnchecked = !give->isEnabled();
            QTest::mouseClick(checked, Qt::LeftButton);
            QTest::mouseClick(give, Qt::LeftButton);
            return true;
        }});
        window.clickButton("&Redo…");
        QVERIFY(answers.allGiven());
        QVERIFY(refusedUnchecked);
        QCOMPARE(window.totals(), QStringLiteral("done 1 of 2, failed 0, set aside 0, left 1"));

        swapForFresh(dongle, 2);
        window.clickButton("&Start");
        QVERIFY(window.waitEnded());
        QCOMPARE(window.totals(), QStringLiteral("done 2 of 2, failed 0, set aside 0, left 0"));
        QCOMPARE(bench.outcomes(2), (QStringList{"taken", "set-aside", "taken", "done"}));
        QCOMPARE(dongle.record(), BatchBench::recordOf("10.5.0.1", "10.5.0.100", "1"));

        // The lines of this run above those of the first, read back from the ledger.
        QCOMPARE(window.tableLines(), ledgerLines(bench));
        QCOMPARE(window.tableLines().mid(0, 2),
                 (QStringList{"2 " + bench.port(1) + " done", "2 " + bench.port(1) + " taken"}));
        const QAbstractItemModel *table = window.form.findChild<LedgerTable *>()->model();
        QStringList headers;
        for (int column = 0; column < table->columnCount(); ++column)
            headers << table->headerData(column, Qt::Horizontal).toString();
        QCOMPARE(headers, (QStringList{"Time", "Row", "Port", "Local IP", "Target IP", "Store code",
                                       "Flow", "Outcome", "Detail"}));
        QCOMPARE(window.cell(0, 3).toString(), QStringLiteral("10.5.0.1"));
        QCOMPARE(window.cell(0, 7, Qt::BackgroundRole).value<QColor>(),
                 shadeOf(PortState::Done).background);
        // The first run's row 2, below its row 3.
        QCOMPARE(window.cell(4, 7).toString(), QStringLiteral("set-aside"));
        QCOMPARE(window.cell(4, 7, Qt::BackgroundRole).value<QColor>(),
                 shadeOf(PortState::SetAside).background);
        const QString detail = window.cell(4, 8).toString();
        QVERIFY2(detail.startsWith(QLatin1String("Time Out - ")), qPrintable(detail));
        QCOMPARE(window.cell(4, 8, Qt::ToolTipRole).toString(), detail);
        QCOMPARE(window.cell(0, 0, Qt::ToolTipRole).toString(),
                 QDateTime::fromString(bench.ledger().back().value(0), Qt::ISODateWithMs)
                     .toLocalTime()
                     .toString(Qt::ISODateWithMs));
    }

    void finishOrStopWhileWriting_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QStringList>("outcomes");
        QTest::addColumn<QString>("totals");

        QTest::newRow("Finish lets the row finish") << "&Finish" << QStringList{"taken", "done"}
                                                    << "done 1 of 2, failed 0, set aside 0, left 1";
        QTest::newRow("Stop Now ends it") << "Stop &Now" << QStringList{"taken", "set-aside"}
                                          << "done 0 of 2, failed 0, set aside 1, left 1";
    }

    void finishOrStopWhileWriting()
    {
        QFETCH(QString, button);
        QFETCH(QStringList, outcomes);
        QFETCH(QString, totals);
        BatchBench bench;
        bench.writePlan({Header, "10.8.0.1,10.8.0.100,1", "10.8.0.2,10.8.0.100,2"});
        SimulatedDongle dongle({}, bench.port(1));
        Window window(bench, {bench.port(1)}, bench.planPath());
        ModalAnswers answers({click(QStringLiteral("&Yes"))});
        window.clickButton("&Start");
        QVERIFY(bench.waitFor(2, "taken"));
        window.clickButton(button);
        QVERIFY(window.waitEnded());
        QCOMPARE(bench.outcomes(2), outcomes);
        QCOMPARE(window.totals(), totals);
        QCOMPARE(window.tile(bench.port(1))->accessibleDescription(), QStringLiteral("ended"));
        // Only Stop Now asks first.
        QCOMPARE(answers.allGiven(), button == QLatin1String("Stop &Now"));
    }

    void closingWhileBusyAsks()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.9.0.1,10.9.0.100,1"});
        // No dongle: the port waits for one.
        Window window(bench, {bench.port(1)}, bench.planPath());
        window.clickButton("&Start");
        ModalAnswers goOn({click(QStringLiteral("&Go On"))});
        QVERIFY(!window.form.close());
        QVERIFY(goOn.allGiven());
        QVERIFY(window.form.isVisible());
        QVERIFY(window.button("&Finish")->isEnabled());

        ModalAnswers finish({click(QStringLiteral("&Finish First"))});
        window.form.close();
        QVERIFY(finish.allGiven());
        QVERIFY(QTest::qWaitFor([&] { return !window.form.isVisible(); }));
        QCOMPARE(bench.ledger().size(), size_t(0));

        // Closed when idle, nothing asks.
        Window idle(bench, {bench.port(1)}, bench.planPath());
        ModalAnswers none({click(QStringLiteral("&Go On"))});
        QVERIFY(idle.form.close());
        QTest::qWait(50);
        QVERIFY(none.texts().isEmpty());
    }

    void longPortNamesFitTheScreen_data()
    {
        QTest::addColumn<int>("ports");
        QTest::newRow("one port") << 1;
        QTest::newRow("four ports") << 4;
        QTest::newRow("sixteen ports, four rows to scroll") << 16;
    }

    // Stable names as the system gives adapters, on a screen 1024 by 768: each tile in sight
    // across, its name whole or with its middle left out, never cut, and whole in its tooltip.
    void longPortNamesFitTheScreen()
    {
        QFETCH(int, ports);
        BatchBench bench;
        bench.writePlan({Header, "10.9.3.1,10.9.3.100,1"});
        const QTemporaryDir byId;
        std::vector<std::unique_ptr<SimulatedDongle>> dongles;
        QStringList names;
        for (int n = 1; n <= ports; ++n) {
            dongles.push_back(std::make_unique<SimulatedDongle>(DongleBehaviour{}, bench.port(n)));
            names << byId.filePath(
                QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K%1-if00-port0").arg(1000 + n));
            QVERIFY(QFile::link(bench.port(n), names.back()));
        }
        Window window(bench, names, bench.planPath());
        window.form.resize(1024, 768);
        QTest::qWait(50);
        QVERIFY2(
            window.form.width() <= 1024 && window.form.height() <= 768,
            qPrintable(QStringLiteral("%1x%2").arg(window.form.width()).arg(window.form.height())));
        const QRect inside = window.form.rect();
        QCOMPARE(window.form.findChildren<PortTile *>().size(), ports);
        for (const QString &name : names) {
            PortTile *tile = window.tile(name);
            QVERIFY2(tile, qPrintable(name));
            const QRect placed(tile->mapTo(&window.form, QPoint()), tile->size());
            QVERIFY2(placed.left() >= 0 && placed.right() <= inside.right(), qPrintable(name));
            if (ports <= 4)
                QVERIFY2(inside.contains(placed), qPrintable(name));
            for (const QLabel *label : tile->findChildren<QLabel *>()) {
                const QRect room = label->contentsRect();
                const int flags = int(Qt::TextWordWrap | label->alignment());
                const QRect drawn = label->fontMetrics().boundingRect(room, flags, label->text());
                QVERIFY2(!label->isVisible() || label->text().isEmpty() || room.contains(drawn),
                         qPrintable(label->text()));
            }
            QVERIFY(tile->toolTip().contains(name));
            const auto *shown = tile->findChild<ElidedLabel *>();
            QVERIFY(shown);
            QCOMPARE(shown->accessibleName(), name);
            QCOMPARE(shown->toolTip(), name);
        }
        const auto *list = qobject_cast<QListWidget *>(window.named(QStringLiteral("Ports")));
        QVERIFY(inside.contains(QRect(list->mapTo(&window.form, QPoint()), list->size())));
        QCOMPARE(list->horizontalScrollBar()->maximum(), 0);
    }

    // The names the window prepares its bench under in a shared ledger, above its tiles; a
    // server that is not there is said at once.
    void sharedLedgerNames()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.9.4.1,10.9.4.100,1"});
        const QTemporaryDir noServer;
        const QString uri = QStringLiteral("postgresql:///tolvane?host=") + noServer.path();
        const auto labels = [](const Window &window) {
            QStringList texts;
            for (const auto *label : window.form.findChildren<QLabel *>())
                texts << label->text();
            return texts;
        };
        {
            Window window(bench, {.planPath = bench.planPath(),
                                  .ports = {bench.port(1)},
                                  .ledgerPath = uri,
                                  .planName = QStringLiteral("dongles"),
                                  .bench = QStringLiteral("bench-2")});
            QVERIFY(labels(window).contains(QStringLiteral("dongles")));
            QVERIFY(labels(window).contains(QStringLiteral("bench-2")));
            QVERIFY2(window.messages().size() == 1 &&
                         window.messages()[0].contains(noServer.path()),
                     qPrintable(window.messages().join(u'\n')));
            QVERIFY(!window.button("&Start")->isEnabled());
        }
        Window ownLedger(bench, {.planPath = bench.planPath(),
                                 .ports = {bench.port(1)},
                                 .planName = QStringLiteral("dongles"),
                                 .bench = QStringLiteral("bench-2")});
        QVERIFY(!labels(ownLedger).contains(QStringLiteral("dongles")));
        QVERIFY(ownLedger.button("&Start")->isEnabled());
    }

    // The ports of the last Start that the system still has come back checked in the next window
    // that names none, unless its plan names its own.
    void portsRemembered()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.9.1.1,10.9.1.100,1"});
        // No dongle on port 2: its adapter is gone.
        SimulatedDongle first({}, bench.port(1));
        SimulatedDongle third({}, bench.port(3));
        const auto checked = [](const Window &window) {
            return window.form.findChild<PortPicker *>()->checkedPorts();
        };
        {
            Window window(bench, {bench.port(1), bench.port(2)}, bench.planPath());
            window.clickButton("&Start");
            window.clickButton("&Finish");
            QVERIFY(window.waitEnded());
        }
        QCOMPARE(bench.ledger().size(), size_t(0));
        {
            Window later(bench, {}, {});
            QCOMPARE(checked(later), QStringList{bench.port(1)});
        }
        {
            Window named(bench, {bench.port(3)}, {});
            QCOMPARE(checked(named), QStringList{bench.port(3)});
        }
        bench.writePlan({"port,local-ip,target-ip,store-code", "<port3>,10.9.1.2,10.9.1.100,2"});
        // What the ledger says of the plan is said once, though the plan's ports make the window
        // prepare again without those remembered.
        QFile ledger(bench.ledgerPath());
        QVERIFY(ledger.open(QIODevice::Append));
        ledger.write(QStringLiteral("2026-01-01T00:00:00.000Z,2,%1,,10.9.1.2,10.9.1.100,2,none,"
                                    "taken,\n2026-01-01T00:00:01.000Z,9,%1,,10.9.1.9,10.9.1.100,"
                                    "9,none,done,\n")
                         .arg(bench.port(3))
                         .toUtf8());
        ledger.close();
        Window planned(bench, {}, bench.planPath());
        QCOMPARE(checked(planned), QStringList{bench.port(3)});
        QCOMPARE(planned.form.findChildren<PortTile *>().size(), 1);
        QVERIFY(planned.tile(bench.port(3)));
        const QStringList messages = planned.messages();
        QVERIFY2(messages.size() == 2 && messages[0].contains(QLatin1String("row 9")) &&
                     messages[1].startsWith(QLatin1String("row 2 set aside: ")),
                 qPrintable(messages.join(u'\n')));
    }

    // The keyboard alone reaches every control, in the order they are read.
    void keyboardOrder()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.9.2.1,10.9.2.100,1"});
        Window window(bench, {bench.port(1)}, bench.planPath());
        window.button("&Open Plan…")->setFocus();
        QStringList order;
        for (int i = 0; i < 8; ++i) {
            QWidget *focus = QApplication::focusWidget();
            order << (qobject_cast<QAbstractButton *>(focus)
                          ? qobject_cast<QAbstractButton *>(focus)->text()
                          : QString::fromLatin1(focus->metaObject()->className()));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        QCOMPARE(order.mid(0, 8),
                 (QStringList{"&Open Plan…", "QListWidget", "QLineEdit", "LedgerTable", "&Start",
                              "So&und", "&Open Plan…", "QListWidget"}));
    }
};

QTEST_MAIN(TestBenchWindow)
#include "tst_benchwindow.moc"
