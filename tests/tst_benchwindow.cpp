// The bench window as an operator drives it: the real widgets, offscreen, on the engine that runs
// the real program against simulated dongles plugged in, swapped and silent; on a shared plan,
// against a PostgreSQL server of the test's own.
#include "benchwindow/benchwindow.h"
#include "benchwindow/elidedlabel.h"
#include "benchwindow/ledgertable.h"
#include "benchwindow/portpicker.h"
#include "benchwindow/porttile.h"
#include "benchwindow/shades.h"
#include "tests/support/batchbench.h"
#include "tests/support/elapsed.h"
#include "tests/support/pgserver.h"
#include "tests/support/socketprinter.h"
#include "tools/dongle/simulateddongle.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>

namespace {
const QString Header = QStringLiteral("local-ip,target-ip,store-code");

constexpr auto NoServer =
    "no PostgreSQL server in /usr/lib/postgresql/*/bin (Debian's package postgresql)";

// Distinctive, so that no text can hold it by chance.
const QString Secret = QStringLiteral("Wq7-Zebra-Lantern");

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

    enum class Prepared { Wait, DoNotWait };
    Window(const BatchBench &bench, const BenchLine &line, Prepared prepared = Prepared::Wait)
        : form(line, bench.program())
    {
        form.show();
        QApplication::setActiveWindow(&form);
        QVERIFY(QTest::qWaitForWindowActive(&form));
        // Sounds are not what these tests hear.
        button(QStringLiteral("So&und"))->setChecked(false);
        if (prepared == Prepared::Wait)
            QVERIFY(waitPrepared());
    }

    // A shared ledger's server is asked beside, the window going on meanwhile.
    bool waitPrepared()
    {
        return QTest::qWaitFor([this] { return !totals().startsWith(QLatin1String("connecting")); },
                               30000);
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

    const QAbstractItemModel *table() const { return form.findChild<LedgerTable *>()->model(); }

    // What the ledger's table shows in a cell.
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return table()->index(row, column).data(role);
    }

    QStringList headers() const
    {
        QStringList headers;
        for (int column = 0; column < table()->columnCount(); ++column)
            headers << table()->headerData(column, Qt::Horizontal).toString();
        return headers;
    }

    // The ledger table's rows, newest first, each as the texts of its columns with these headers.
    QStringList tableLines(const QStringList &columns = {"Row", "Port", "Outcome"}) const
    {
        QStringList lines;
        for (int row = 0; row < table()->rowCount(); ++row) {
            QStringList texts;
            for (const QString &column : columns)
                texts << cell(row, int(headers().indexOf(column))).toString();
            lines << texts.join(u' ');
        }
        return lines;
    }

    // Every text the window shows or gives a screen reader, its messages among them.
    QStringList texts() const
    {
        QStringList texts = messages();
        for (const auto *widget : form.findChildren<QWidget *>()) {
            texts << widget->toolTip() << widget->accessibleName()
                  << widget->accessibleDescription();
            if (const auto *label = qobject_cast<const QLabel *>(widget))
                texts << label->text();
        }
        return texts;
    }

    // The name shown for the shared ledger's server.
    QString server() const
    {
        for (const auto *label : form.findChildren<ElidedLabel *>()) {
            if (label->accessibleDescription() == QLatin1String("The shared ledger's server"))
                return label->name();
        }
        return {};
    }

    // What the totals' line says of the shared ledger's server, empty while it answers.
    QString ledgerState() const
    {
        const auto *state = qobject_cast<QLabel *>(named(QStringLiteral("Ledger's server")));
        return state->isVisible() ? state->text() : QString();
    }

    // Ended: Open Plan can be clicked again.
    // A port typed in and added, as an operator ticks one the system does not list; how long
    // the window took to answer.
    long long addPort(const QString &port)
    {
        QLineEdit *other = nullptr;
        for (auto *edit : form.findChildren<QLineEdit *>()) {
            if (edit->placeholderText() == QLatin1String("/dev/ttyUSB0"))
                other = edit;
        }
        if (!other)
            return -1;
        QTest::keyClicks(other, port);
        const auto pressed = std::chrono::steady_clock::now();
        QTest::keyClick(other, Qt::Key_Return);
        return msBetween(pressed, std::chrono::steady_clock::now());
    }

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

// Until the bench ends, each dongle done swapped for a fresh one.
bool runOut(Window &window, const BatchBench &bench, SimulatedDongle &dongle, int rows)
{
    for (int row = 2; row < rows + 2; ++row) {
        if (!bench.waitFor(row, "done"))
            return false;
        swapForFresh(dongle, row);
    }
    return window.waitEnded();
}

// The tile's label line, empty when it shows none.
QString labelLineOf(const QStringList &tileLines)
{
    const auto line = std::find_if(tileLines.begin(), tileLines.end(), [](const QString &text) {
        return text.startsWith(QLatin1String("label "));
    });
    return line == tileLines.end() ? QString() : *line;
}

// A plan of the shared ledger's tests: row N+1 of the file sets up 10.3.0.N.
QStringList sharedPlanOf(int rows)
{
    QStringList plan{Header};
    for (int n = 1; n <= rows; ++n)
        plan << QStringLiteral("10.3.0.%1,10.3.0.254,%1").arg(n);
    return plan;
}

// The line of sharedPlanOf() whose settings the dongle holds, or 0.
int rowHeld(const ConfigRecord &record, int rows)
{
    for (int n = 1; n <= rows; ++n) {
        const QByteArray number = QByteArray::number(n);
        if (record == BatchBench::recordOf("10.3.0." + number, "10.3.0.254", number))
            return n + 1;
    }
    return 0;
}

int doneIn(const BatchBench &bench)
{
    const std::vector<QStringList> lines = bench.ledger();
    return int(std::count_if(lines.begin(), lines.end(), [](const QStringList &line) {
        return line.value(8) == QLatin1String("done");
    }));
}

// The journal's lines as "BENCH ROW OUTCOME".
QStringList journalOf(const BatchBench &bench, const QString &name)
{
    QStringList lines;
    for (const QStringList &line : bench.ledger())
        lines << QStringLiteral("%1 %2 %3").arg(name, line.value(1), line.value(8));
    return lines;
}
} // namespace

// Two benches on one plan of a shared ledger, each with a dongle on its port and a window.
struct TwoWindows {
    using LineOf = std::function<BenchLine(const BatchBench &bench, const QString &name)>;

    TwoWindows(const LineOf &lineOf, int rows)
        : planned(writePlans(rows))
        , dongleA({}, benchA.port(1))
        , dongleB({}, benchB.port(1))
        , a(benchA, lineOf(benchA, QStringLiteral("A")))
        , b(benchB, lineOf(benchB, QStringLiteral("B")))
    {}

    bool writePlans(int rows) const
    {
        for (const BatchBench *bench : {&benchA, &benchB})
            bench->writePlan(sharedPlanOf(rows));
        return true;
    }

    BatchBench benchA;
    BatchBench benchB;
    const bool planned;
    SimulatedDongle dongleA;
    SimulatedDongle dongleB;
    Window a;
    Window b;
};

class TestBenchWindow : public QObject {
    Q_OBJECT

    QTemporaryDir m_settings;
    // The shared ledger's server, started by the first test that needs it.
    PgServer m_server;
    const QString m_database = QStringLiteral("benches");

    // The bench's line on the plan in the shared ledger, with its first port.
    BenchLine sharedLine(const BatchBench &bench, const QString &plan, const QString &name) const
    {
        return {.planPath = bench.planPath(),
                .ports = {bench.port(1)},
                .ledgerPath = m_server.uri(m_database),
                .planName = plan,
                .bench = name};
    }

    bool m_databaseMade = false;

    bool serverStarted()
    {
        if (!m_server.start())
            return false;
        if (!m_databaseMade)
            m_databaseMade = m_server.createDatabase(m_database);
        return m_databaseMade;
    }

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

    // What one test's Start remembers (a label printer in a folder of its own) is not the next
    // test's.
    void cleanup() { QSettings().clear(); }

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
        QCOMPARE(window.headers(), (QStringList{"Time", "Row", "Port", "Local IP", "Target IP",
                                                "Store code", "Flow", "Outcome", "Detail"}));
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
        // A box the close posted would open here, and be answered.
        QCoreApplication::processEvents();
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
        // The resize lays the window out at once; a layout that asked for another pass has it here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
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

    // Two windows on one plan, a bench each: the database gives each row to one dongle, and
    // each window counts the rows the other did.
    void twoWindowsShareOnePlan()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP(NoServer);
        QVERIFY2(serverStarted(), qPrintable(m_server.error()));
        constexpr int Rows = 3;
        const QString plan = QStringLiteral("two windows");
        TwoWindows two([&](const BatchBench &bench,
                           const QString &name) { return sharedLine(bench, plan, name); },
                       Rows);
        // References, not a structured binding, which clang 14 lets no lambda capture.
        BatchBench &benchA = two.benchA;
        BatchBench &benchB = two.benchB;
        SimulatedDongle &dongleA = two.dongleA;
        SimulatedDongle &dongleB = two.dongleB;
        Window &a = two.a;
        Window &b = two.b;
        std::vector<ConfigRecord> retired;
        for (const Window *window : {&a, &b}) {
            QVERIFY2(window->messages().isEmpty(), qPrintable(window->messages().join(u'\n')));
            QCOMPARE(window->totals(),
                     QStringLiteral("done 0 of 3, failed 0, set aside 0, left 3"));
        }

        // A row each; then A takes the last, and B, its next dongle on, finds none left.
        a.clickButton("&Start");
        b.clickButton("&Start");
        QVERIFY(QTest::qWaitFor([&] { return doneIn(benchA) == 1 && doneIn(benchB) == 1; }, 30000));
        retired.push_back(dongleA.record());
        swapForFresh(dongleA, 1);
        QVERIFY(a.waitEnded());
        QCOMPARE(a.totals(), QStringLiteral("done 3 of 3, failed 0, set aside 0, left 0"));
        QCOMPARE(doneIn(benchA), 2);
        retired.push_back(dongleB.record());
        swapForFresh(dongleB, 2);
        QVERIFY(b.waitEnded());
        QCOMPARE(b.totals(), QStringLiteral("done 3 of 3, failed 0, set aside 0, left 0"));
        QCOMPARE(doneIn(benchB), 1);
        QCOMPARE(b.tile(benchB.port(1))->accessibleDescription(), QStringLiteral("nothing left"));

        std::map<int, int> dongles;
        for (const ConfigRecord &record :
             {retired[0], retired[1], dongleA.record(), dongleB.record()})
            ++dongles[rowHeld(record, Rows)];
        QCOMPARE(dongles, (std::map<int, int>{{0, 1}, {2, 1}, {3, 1}, {4, 1}}));

        // A third bench on the plan reads every bench's lines, each with its bench.
        BatchBench benchC;
        benchC.writePlan(sharedPlanOf(Rows));
        Window c(benchC, sharedLine(benchC, plan, QStringLiteral("C")));
        QCOMPARE(c.totals(), QStringLiteral("done 3 of 3, failed 0, set aside 0, left 0"));
        QCOMPARE(c.headers().mid(0, 5), (QStringList{"Time", "Row", "Bench", "Port", "Local IP"}));
        QStringList shown = c.tableLines({"Bench", "Row", "Outcome"});
        QStringList written =
            journalOf(benchA, QStringLiteral("A")) + journalOf(benchB, QStringLiteral("B"));
        shown.sort();
        written.sort();
        QCOMPARE(shown, written);
    }

    // A bench that ends, its operator done, goes on counting the rows the other bench does on
    // the plan, until the plan is finished.
    void endedWindowKeepsCounting()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP(NoServer);
        QVERIFY2(serverStarted(), qPrintable(m_server.error()));
        constexpr int Rows = 3;
        const QString plan = QStringLiteral("keeps counting");
        TwoWindows two([&](const BatchBench &bench,
                           const QString &name) { return sharedLine(bench, plan, name); },
                       Rows);
        BatchBench &benchA = two.benchA;
        BatchBench &benchB = two.benchB;
        Window &a = two.a;
        Window &b = two.b;
        a.clickButton("&Start");
        b.clickButton("&Start");
        QVERIFY(QTest::qWaitFor([&] { return doneIn(benchA) == 1 && doneIn(benchB) == 1; }, 30000));
        a.clickButton("&Finish");
        QVERIFY(a.waitEnded());
        swapForFresh(two.dongleB, 1);
        QVERIFY(b.waitEnded());
        const QString finished = QStringLiteral("done 3 of 3, failed 0, set aside 0, left 0");
        QCOMPARE(b.totals(), finished);
        QVERIFY2(QTest::qWaitFor([&] { return a.totals() == finished; }, 10000),
                 qPrintable(a.totals()));
        QCOMPARE(a.tableLines().size(), qsizetype(2 * Rows));
    }

    // The server stopped with its connections open as the window opens: the window is shown and
    // answers at once, says it is connecting, and then why it could not.
    void serverHangsWhileWindowOpens()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP(NoServer);
        QVERIFY2(serverStarted(), qPrintable(m_server.error()));
        BatchBench bench;
        bench.writePlan(sharedPlanOf(2));
        m_server.pause();
        const auto resume = qScopeGuard([this] { m_server.resume(); });
        const auto opened = std::chrono::steady_clock::now();
        Window window(bench, sharedLine(bench, QStringLiteral("opens"), QStringLiteral("A")),
                      Window::Prepared::DoNotWait);
        const long long shownAfter = msBetween(opened, std::chrono::steady_clock::now());
        QVERIFY2(window.totals().startsWith(QLatin1String("connecting to ")),
                 qPrintable(window.totals()));
        QVERIFY2(window.server().startsWith(QLatin1String("connecting to ")),
                 qPrintable(window.server()));
        QVERIFY(!window.button("&Start")->isEnabled());
        // Its connection's deadline is 2 s.
        QVERIFY2(shownAfter < slack(1500), qPrintable(QString::number(shownAfter)));
        QVERIFY(window.waitPrepared());
        QCOMPARE(window.totals(), QStringLiteral("not ready"));
        QVERIFY2(!window.messages().isEmpty(), qPrintable(window.messages().join(u'\n')));
        QVERIFY(!window.button("&Start")->isEnabled());
    }

    // A port ticked while the server hangs: the ledger is not read again, nor is the server
    // asked, and the tile is there at once.
    void portTickedWhileServerHangs()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP(NoServer);
        QVERIFY2(serverStarted(), qPrintable(m_server.error()));
        BatchBench bench;
        bench.writePlan(sharedPlanOf(2));
        Window window(bench, sharedLine(bench, QStringLiteral("ticked"), QStringLiteral("A")));
        QCOMPARE(window.totals(), QStringLiteral("done 0 of 2, failed 0, set aside 0, left 2"));
        m_server.pause();
        const auto resume = qScopeGuard([this] { m_server.resume(); });
        const long long answeredAfter = window.addPort(bench.port(2));
        QVERIFY2(answeredAfter >= 0 && answeredAfter < slack(100),
                 qPrintable(QString::number(answeredAfter)));
        QVERIFY(window.tile(bench.port(2)));
        QCOMPARE(window.form.findChildren<PortTile *>().size(), 2);
        QCOMPARE(window.totals(), QStringLiteral("done 0 of 2, failed 0, set aside 0, left 2"));
        QVERIFY(window.button("&Start")->isEnabled());
    }

    // The server above the tiles is its host and database, never a password: neither one the
    // server asks for nor one put in the URI, which is refused.
    void serverShownWithoutPassword()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP(NoServer);
        QVERIFY2(serverStarted(), qPrintable(m_server.error()));
        const QString database = QStringLiteral("passworded");
        QVERIFY2(m_server.execute(m_database,
                                  QStringLiteral("CREATE ROLE passworded NOLOGIN; CREATE ROLE "
                                                 "keeper LOGIN PASSWORD '%1' IN ROLE passworded")
                                      .arg(Secret)),
                 qPrintable(m_server.error()));
        // Its owner makes the ledger's tables.
        QVERIFY2(m_server.createDatabase(database) &&
                     m_server.execute(database, QStringLiteral("ALTER DATABASE passworded OWNER "
                                                               "TO keeper")),
                 qPrintable(m_server.error()));
        BatchBench bench;
        bench.writePlan(sharedPlanOf(1));
        const auto shownNowhere = [](const Window &window) {
            for (const QString &text : window.texts()) {
                for (const char *part : {"Zebra", "Lantern"}) {
                    if (text.contains(QLatin1String(part)))
                        return false;
                }
            }
            return true;
        };
        BenchLine line = sharedLine(bench, QStringLiteral("passwords"), QStringLiteral("A"));
        line.ledgerPath = m_server.uri(database, QStringLiteral("keeper"));
        qputenv("PGPASSWORD", Secret.toUtf8());
        {
            Window window(bench, line);
            QVERIFY2(window.messages().isEmpty(), qPrintable(window.messages().join(u'\n')));
            QVERIFY2(window.server().startsWith(m_server.socketFolder() + u':') &&
                         window.server().endsWith(u'/' + database),
                     qPrintable(window.server()));
            QVERIFY(shownNowhere(window));
        }
        qunsetenv("PGPASSWORD");

        line.ledgerPath = QStringLiteral("postgresql://keeper:%1@/%2?host=%3")
                              .arg(Secret, database, m_server.socketFolder());
        Window refused(bench, line);
        QVERIFY2(refused.messages().size() == 1 &&
                     refused.messages()[0].contains(QLatin1String("~/.pgpass")),
                 qPrintable(refused.messages().join(u'\n')));
        QCOMPARE(refused.server(), QStringLiteral("not connected"));
        QVERIFY(shownNowhere(refused));
        QVERIFY(!refused.button("&Start")->isEnabled());
    }

    // The server stopped under a running window: its port, a dongle on it, says so and takes no
    // row, the totals' line says so, and the window goes on once the server is back.
    void serverAwayShownAndBack()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP(NoServer);
        QVERIFY2(serverStarted(), qPrintable(m_server.error()));
        // Only what comes after it is recovered at the next start.
        QVERIFY2(m_server.execute(m_database, QStringLiteral("CHECKPOINT")),
                 qPrintable(m_server.error()));
        BatchBench bench;
        bench.writePlan(sharedPlanOf(2));
        SimulatedDongle dongle({}, bench.port(1));
        Window window(bench, sharedLine(bench, QStringLiteral("away"), QStringLiteral("A")));
        window.clickButton("&Start");
        QVERIFY(bench.waitFor(2, "done"));
        QCOMPARE(window.ledgerState(), QString());

        QVERIFY2(m_server.stop(QStringLiteral("immediate")), qPrintable(m_server.error()));
        swapForFresh(dongle, 1);
        const QString unreachable = QStringLiteral("ledger unreachable - waiting");
        QVERIFY(QTest::qWaitFor(
            [&] {
                return window.tile(bench.port(1))
                    ->accessibleDescription()
                    .startsWith(unreachable + QStringLiteral(": "));
            },
            30000));
        QCOMPARE(window.ledgerState(), unreachable);
        QVERIFY2(!window.messages().filter(unreachable + u':').isEmpty(),
                 qPrintable(window.messages().join(u'\n')));
        QCOMPARE(bench.outcomes(3), QStringList());

        QVERIFY2(m_server.start(), qPrintable(m_server.error()));
        QVERIFY(window.waitEnded());
        QCOMPARE(window.ledgerState(), QString());
        QVERIFY2(window.messages().contains(QStringLiteral("ledger reached again")),
                 qPrintable(window.messages().join(u'\n')));
        QCOMPARE(window.totals(), QStringLiteral("done 2 of 2, failed 0, set aside 0, left 0"));
        QCOMPARE(bench.outcomes(3), (QStringList{"taken", "done"}));
    }

    // The server stopped with its connections open (SIGSTOP), as one whose machine stalls: the
    // window goes on painting and answering, its tile says so within 8 s, no row is taken, and
    // Finish ends the bench.
    void serverHangsWindowGoesOn()
    {
        if (PgServer::binaries().isEmpty())
            QSKIP(NoServer);
        QVERIFY2(serverStarted(), qPrintable(m_server.error()));
        BatchBench bench;
        bench.writePlan(sharedPlanOf(2));
        SimulatedDongle dongle({}, bench.port(1));
        Window window(bench, sharedLine(bench, QStringLiteral("hangs"), QStringLiteral("A")));
        window.clickButton("&Start");
        QVERIFY(bench.waitFor(2, "done"));

        m_server.pause();
        const auto paused = std::chrono::steady_clock::now();
        swapForFresh(dongle, 1);
        const QString unreachable = QStringLiteral("ledger unreachable - waiting");
        QVERIFY(QTest::qWaitFor(
            [&] {
                return window.tile(bench.port(1))
                    ->accessibleDescription()
                    .startsWith(unreachable + QStringLiteral(": "));
            },
            30000));
        const long long waitingAfter = msBetween(paused, std::chrono::steady_clock::now());
        QVERIFY2(waitingAfter < 8000 + slack(1000), qPrintable(QString::number(waitingAfter)));
        QCOMPARE(window.ledgerState(), unreachable);
        QCOMPARE(bench.outcomes(3), QStringList());

        const auto clicked = std::chrono::steady_clock::now();
        window.clickButton("&Finish");
        const long long answeredAfter = msBetween(clicked, std::chrono::steady_clock::now());
        QVERIFY2(answeredAfter < slack(1000), qPrintable(QString::number(answeredAfter)));
        QVERIFY(window.waitEnded(20000));
        QCOMPARE(bench.outcomes(3), QStringList());
        m_server.resume();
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
                                    "taken,,\n2026-01-01T00:00:01.000Z,9,%1,,10.9.1.9,10.9.1.100,"
                                    "9,none,done,,\n")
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

    // Labels to a folder: a file a row, each tile saying its row's label printed; the label's
    // settings locked while the bench runs, remembered for the next window, and a test label
    // answered in the messages.
    void labelsPrintedOnTheTiles()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.6.0.2,10.6.0.254,2", "10.6.0.3,10.6.0.254,3"});
        SimulatedDongle dongle({}, bench.port(1));
        QTemporaryDir folder;
        const QString out = folder.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(out));
        const QString label = folder.filePath(QStringLiteral("label.txt"));
        QFile file(label);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ROW {row} IP {local-ip}\n");
        file.close();
        const QString printer = QStringLiteral("file:") + out;
        {
            Window window(bench, {.planPath = bench.planPath(),
                                  .ports = {bench.port(1)},
                                  .labelPrinter = printer,
                                  .labelTemplate = label});
            QWidget *printerField = window.named(QStringLiteral("Label printer"));
            QVERIFY(printerField->isEnabled());
            window.clickButton("&Start");
            QVERIFY(!printerField->isEnabled());
            QVERIFY(!window.named(QStringLiteral("Label template"))->isEnabled());
            QVERIFY(runOut(window, bench, dongle, 2));
            QVERIFY(printerField->isEnabled());
            for (int row = 2; row <= 3; ++row) {
                QFile written(QDir(out).filePath(QStringLiteral("plan-row-%1.txt").arg(row)));
                QVERIFY2(written.open(QIODevice::ReadOnly), qPrintable(written.fileName()));
                QCOMPARE(written.readAll(), QStringLiteral("ROW %1 IP 10.6.0.%1\n").arg(row));
            }
            QCOMPARE(QDir(out).entryList(QDir::Files).size(), 2);
            // The port ended after row 3, whose label came last.
            const QString shown = labelLineOf(window.tileLines(bench.port(1)));
            QVERIFY2(shown.startsWith(QLatin1String("label printed")), qPrintable(shown));

            window.clickButton("Print &Test Label");
            QVERIFY(QTest::qWaitFor([&] {
                return window.messages().filter(QStringLiteral("Test label: ")).size() == 1;
            }));
            const QString answer = window.messages().filter(QStringLiteral("Test label: ")).at(0);
            QVERIFY2(answer.startsWith(QLatin1String("Test label: label printed")),
                     qPrintable(answer));
            // Of no row that a ledger records.
            QCOMPARE(bench.outcomes(2),
                     (QStringList{"taken", "done", "label-sent", "label-printed"}));
        }
        Window later(bench, {.planPath = bench.planPath(), .ports = {bench.port(1)}});
        QCOMPARE(qobject_cast<QLineEdit *>(later.named(QStringLiteral("Label printer")))->text(),
                 printer);
        QCOMPARE(qobject_cast<QLineEdit *>(later.named(QStringLiteral("Label template")))->text(),
                 label);
    }

    // A printer that takes the connection and never reads: the label fails within its deadline
    // and the tile says so in the failed shade; Reprint clicked twice prints it once, as does
    // Reprint Label for a line of its row in the ledger.
    void failedLabelReprintedOnce()
    {
        SocketPrinter printer(0, 0);
        BatchBench bench;
        bench.writePlan({Header, "10.6.1.2,10.6.1.254,2"});
        SimulatedDongle dongle({}, bench.port(1));
        QTemporaryDir folder;
        const QString label = folder.filePath(QStringLiteral("label.zpl"));
        QFile file(label);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // More than the system's buffers take from a printer that does not read.
        file.write(QByteArray(1 << 22, 'x') + "{row}");
        file.close();
        Window window(bench,
                      {.planPath = bench.planPath(),
                       .ports = {bench.port(1)},
                       .labelPrinter = QStringLiteral("socket://127.0.0.1:%1").arg(printer.port()),
                       .labelTemplate = label,
                       .labelDeadline = QStringLiteral("2")});
        QAbstractButton *reprint = window.button(QStringLiteral("Reprint"));
        QVERIFY(reprint && reprint->isVisible() && !reprint->isEnabled());
        window.clickButton("&Start");
        QVERIFY(runOut(window, bench, dongle, 1));
        QCOMPARE(printer.connections, 1);
        const QString failed = labelLineOf(window.tileLines(bench.port(1)));
        QVERIFY2(failed.startsWith(QLatin1String("label failed: ")) &&
                     failed.contains(QLatin1String("no answer within 2 s")),
                 qPrintable(failed));
        const auto *shownFailed = window.tile(bench.port(1))->findChildren<QLabel *>().last();
        QCOMPARE(shownFailed->text(), failed);
        QCOMPARE(shownFailed->palette().color(QPalette::Window),
                 shadeOf(Outcome::LabelFailed).background);

        QVERIFY(reprint->isEnabled());
        QTest::mouseClick(reprint, Qt::LeftButton);
        QTest::mouseClick(reprint, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(printer.connections, 2, 10000);
        QVERIFY(QTest::qWaitFor([&] { return bench.outcomes(2).size() == 6; }, 10000));
        QCOMPARE(bench.outcomes(2), (QStringList{"taken", "done", "label-sent", "label-failed",
                                                 "label-sent", "label-failed"}));
        QCOMPARE(printer.connections, 2);

        auto *table = window.form.findChild<LedgerTable *>();
        QVERIFY(!window.button("Reprint &Label")->isEnabled());
        table->selectRow(0);
        window.clickButton("Reprint &Label");
        QTRY_COMPARE_WITH_TIMEOUT(printer.connections, 3, 10000);
        QCOMPARE(labelLineOf(window.tileLines(bench.port(1))), QStringLiteral("label sent"));
    }

    // The label as it will be printed, of the plan's first row: the drawn one at the printer's
    // resolution, a template filled.
    void labelPreviewed_data()
    {
        QTest::addColumn<bool>("drawn");
        QTest::newRow("drawn 2x1 inch at 203 dpi") << true;
        QTest::newRow("template filled") << false;
    }

    void labelPreviewed()
    {
        QFETCH(bool, drawn);
        BatchBench bench;
        bench.writePlan({Header, "10.6.2.2,10.6.2.254,2", "10.6.2.3,10.6.2.254,3"});
        QTemporaryDir folder;
        const QString label = folder.filePath(QStringLiteral("label.txt"));
        QFile file(label);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("ROW {row} IP {local-ip} PLAN {plan}\n");
        file.close();
        BenchLine line{.planPath = bench.planPath(),
                       .ports = {bench.port(1)},
                       .labelPrinter = QStringLiteral("file:") + folder.path()};
        if (drawn) {
            line.labelSize = QStringLiteral("2x1in");
            line.labelDpi = QStringLiteral("203");
        } else {
            line.labelTemplate = label;
        }
        Window window(bench, line);
        QSize picture;
        QString text;
        ModalAnswers answers({[&](QWidget *dialog) {
            auto *preview = qobject_cast<QDialog *>(dialog);
            if (!preview)
                return false;
            for (auto *shown : preview->findChildren<QWidget *>()) {
                if (shown->accessibleName() != QLatin1String("Label preview"))
                    continue;
                if (auto *image = qobject_cast<QLabel *>(shown))
                    picture = image->pixmap().size(), text = image->text();
                if (auto *filled = qobject_cast<QPlainTextEdit *>(shown))
                    text = filled->toPlainText();
            }
            preview->reject();
            return true;
        }});
        window.clickButton("Pre&view…");
        QVERIFY(answers.allGiven());
        if (drawn)
            QCOMPARE(picture, QSize(406, 203));
        else
            QCOMPARE(text, QStringLiteral("ROW 2 IP 10.6.2.2 PLAN plan\n"));
        // Nothing printed.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"label.txt"});
    }

    // A label option the bench refuses is a fault of the preparation, listed as a plan's are.
    void badLabelOptionShown()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.6.3.2,10.6.3.254,2"});
        Window window(bench, {.planPath = bench.planPath(),
                              .ports = {bench.port(1)},
                              .labelPrinter = QStringLiteral("file:/tmp"),
                              .labelSize = QStringLiteral("62x")});
        QVERIFY2(window.messages().size() == 1 &&
                     window.messages()[0].startsWith(QLatin1String("--label-size: ")),
                 qPrintable(window.messages().join(u'\n')));
        QVERIFY(!window.button("&Start")->isEnabled());
        auto *size = qobject_cast<QLineEdit *>(window.named(QStringLiteral("Label size")));
        size->selectAll();
        QTest::keyClicks(size, QStringLiteral("62x29mm"));
        QTest::keyClick(size, Qt::Key_Return);
        QCOMPARE(window.messages(), QStringList());
        QVERIFY(window.button("&Start")->isEnabled());
    }

    // The keyboard alone reaches every control, in the order they are read.
    void keyboardOrder()
    {
        BatchBench bench;
        bench.writePlan({Header, "10.9.2.1,10.9.2.100,1"});
        Window window(bench, {bench.port(1)}, bench.planPath());
        window.button("&Open Plan…")->setFocus();
        QStringList order;
        for (int i = 0; i < 12; ++i) {
            QWidget *focus = QApplication::focusWidget();
            order << (qobject_cast<QAbstractButton *>(focus)
                          ? qobject_cast<QAbstractButton *>(focus)->text()
                          : QString::fromLatin1(focus->metaObject()->className()));
            QTest::keyClick(focus, Qt::Key_Tab);
        }
        // The label's printer, its kind and a drawn label's size and resolution; without a
        // printer, no preview, test label or reprint.
        QCOMPARE(order, (QStringList{"&Open Plan…", "QListWidget", "QLineEdit", "QLineEdit",
                                     "QComboBox", "QLineEdit", "QSpinBox", "LedgerTable", "&Start",
                                     "So&und", "&Open Plan…", "QListWidget"}));
    }
};

QTEST_MAIN(TestBenchWindow)
#include "tst_benchwindow.moc"
