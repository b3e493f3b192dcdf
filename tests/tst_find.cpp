// tolvane find through the real program: a unit's, a row's and a port's dongle's history, from a
// CSV ledger beside the plan and from the shared ledger on a PostgreSQL server of the test's own.
#include "ledgerdatabase/ledgerdatabase.h"
#include "tests/support/batchbench.h"
#include "tests/support/pgserver.h"
#include "tools/dongle/simulateddongle.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace {

// The shared plan is adopted under this name, and the searches that give no --plan-name have to
// arrive at it.
const QString PlanName = QStringLiteral("plan");
const QString SN42 = QStringLiteral("SN-0042");
const QString SN43 = QStringLiteral("SN-0043");
const QString SN44 = QStringLiteral("SN-0044");

// One ledger line in two forms: as it is stored and as find has to print it. The printed form is
// literal text, so the expected output does not come from the code under test.
struct Written {
    LedgerLine line;
    // As find prints it; %1 stands for ", BENCH" where the ledger names the bench.
    QString printed;
};

Settings settingsOf(int row)
{
    return {QStringLiteral("10.9.0.%1").arg(row), QStringLiteral("10.9.0.254"),
            QString::number(row), QStringLiteral("none")};
}

// second is the number of seconds after 08:00 and sets the lines in order; it has to stay below 60
// for QTime to be valid. Time and port must agree with the text in printed, which is not derived
// from them.
Written written(int second, int row, Outcome outcome, const QString &unit, const QString &detail,
                const QString &bench, const QString &printed)
{
    LedgerLine line;
    line.time = QDateTime(QDate(2026, 12, 16), QTime(8, 0, second), Qt::UTC);
    line.row = row;
    line.port = QStringLiteral("/dev/ttyUSB0");
    line.settings = settingsOf(row);
    line.outcome = outcome;
    line.detail = detail;
    line.bench = bench;
    line.unit = unit;
    return {line, printed};
}

// Row 2 done, labelled and checked with SN-0042; SN-0043 failed as row 3, whose next dongle,
// SN-0044, did it, and was set up again as row 4; row 5 done with no unit scanned; row 6 not
// begun.
const std::vector<Written> &ledger()
{
    const QString a = QStringLiteral("bench-a");
    const QString b = QStringLiteral("bench-b");
    // Built on the first call and shared from then on, so tests copy a line before they change it.
    // The lines run in time order with rows and benches mixed, and a search for one row has to
    // pick its lines from between the others.
    static const std::vector<Written> lines{
        written(0, 2, Outcome::Taken, SN42, {}, a,
                "2026-12-16T08:00:00.000Z row 2 taken, /dev/ttyUSB0%1, unit SN-0042"),
        written(1, 3, Outcome::Taken, SN43, {}, b,
                "2026-12-16T08:00:01.000Z row 3 taken, /dev/ttyUSB0%1, unit SN-0043"),
        written(2, 2, Outcome::Done, SN42, "Verify OK - the dongle holds the settings written", a,
                "2026-12-16T08:00:02.000Z row 2 done, /dev/ttyUSB0%1, unit SN-0042: Verify OK - "
                "the dongle holds the settings written"),
        written(3, 3, Outcome::Failed, SN43, "Time Out - no answer", b,
                "2026-12-16T08:00:03.000Z row 3 failed, /dev/ttyUSB0%1, unit SN-0043: Time Out - "
                "no answer"),
        written(4, 4, Outcome::Taken, SN43, {}, b,
                "2026-12-16T08:00:04.000Z row 4 taken, /dev/ttyUSB0%1, unit SN-0043"),
        written(5, 3, Outcome::Taken, SN44, {}, a,
                "2026-12-16T08:00:05.000Z row 3 taken, /dev/ttyUSB0%1, unit SN-0044"),
        written(6, 4, Outcome::Done, SN43, "Verify OK", b,
                "2026-12-16T08:00:06.000Z row 4 done, /dev/ttyUSB0%1, unit SN-0043: Verify OK"),
        written(7, 3, Outcome::Done, SN44, "Verify OK", a,
                "2026-12-16T08:00:07.000Z row 3 done, /dev/ttyUSB0%1, unit SN-0044: Verify OK"),
        written(8, 2, Outcome::LabelSent, SN42, "job 7", a,
                "2026-12-16T08:00:08.000Z row 2 label-sent, /dev/ttyUSB0%1, unit SN-0042: job 7"),
        written(9, 5, Outcome::Taken, {}, {}, b,
                "2026-12-16T08:00:09.000Z row 5 taken, /dev/ttyUSB0%1"),
        written(10, 2, Outcome::LabelPrinted, SN42, "job 7", a,
                "2026-12-16T08:00:10.000Z row 2 label-printed, /dev/ttyUSB0%1, unit SN-0042: job "
                "7"),
        written(11, 5, Outcome::Done, {}, "Verify OK", b,
                "2026-12-16T08:00:11.000Z row 5 done, /dev/ttyUSB0%1: Verify OK"),
        written(12, 2, Outcome::Checked, SN42, {}, b,
                "2026-12-16T08:00:12.000Z row 2 checked, /dev/ttyUSB0%1, unit SN-0042"),
    };
    return lines;
}

// What find prints of the ledger's lines of the rows, after its first line.
QStringList printedOf(const QList<int> &rows, bool withBench)
{
    QStringList printed;
    for (const Written &each : ledger()) {
        // %1 becomes, for example, ", bench-a" or nothing. Lines are chosen by row and not by
        // unit, in the ledger's order.
        if (rows.contains(each.line.row))
            printed << each.printed.arg(withBench ? QStringLiteral(", ") + each.line.bench
                                                  : QString());
    }
    return printed;
}

QStringList linesOf(const QString &text)
{
    return text.split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// The plan and the CSV ledger are written once, and the server is started when a test first needs
// it. The tests share all three, so the one that adds a ledger line works on a copy.
class TestFind : public QObject {
    Q_OBJECT

    // The plan's rows 2 to 6, each for any port.
    void writePlan();
    void writeCsvLedger();
    ProgramOutcome find(const QStringList &arguments);
    // The server started and the plan's lines in its ledger once, for every test that needs it;
    // false when there is none.
    bool sharedLedger();

    BatchBench m_bench;
    // Set as soon as a start is tried, even one that fails; m_uri is filled after the last step
    // has worked. Together they tell not tried, failed and ready apart.
    std::unique_ptr<PgServer> m_server;
    QString m_uri;

private slots:
    void initTestCase();

    void foundInTheLedger_data();
    void foundInTheLedger();
    void refused_data();
    void refused();
    void jsonLines();
    void dongleOnAPort_data();
    void dongleOnAPort();
    void foundWhileABatchHoldsTheLedger();
    void sharedPlanRefused_data();
    void sharedPlanRefused();
    void sharedLedgerOutOfReach_data();
    void sharedLedgerOutOfReach();
};

void TestFind::writePlan()
{
    QStringList plan{QStringLiteral("local-ip,target-ip,store-code,flow")};
    for (int row = 2; row <= 6; ++row) {
        const Settings settings = settingsOf(row);
        plan << QStringList{settings.localIp, settings.targetIp, settings.storeCode, settings.flow}
                    .join(u',');
    }
    m_bench.writePlan(plan);
}

void TestFind::writeCsvLedger()
{
    QFile file(m_bench.ledgerPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QByteArray content = ledgerHeader().toUtf8() + '\n';
    for (const Written &each : ledger()) {
        LedgerLine line = each.line;
        // A bench's own ledger names no bench.
        line.bench.clear();
        content += line.toCsv();
    }
    QCOMPARE(file.write(content), content.size());
}

ProgramOutcome TestFind::find(const QStringList &arguments)
{
    return ProgramRun(m_bench.program(),
                      QStringList{QStringLiteral("find"), m_bench.planPath()} + arguments)
        .finish();
}

bool TestFind::sharedLedger()
{
    // A second call repeats the first one's result. A server that did not start is thus not tried
    // again for the next test.
    if (m_server)
        return !m_uri.isEmpty();
    m_server = std::make_unique<PgServer>();
    if (PgServer::binaries().isEmpty())
        return false;
    if (!m_server->start() || !m_server->createDatabase(QStringLiteral("find"))) {
        qWarning("%s", qPrintable(m_server->error()));
        return false;
    }
    const QString uri = m_server->uri(QStringLiteral("find"));
    std::vector<PlanRow> rows;
    for (int row = 2; row <= 6; ++row)
        rows.push_back({row, {}, settingsOf(row)});
    // One connection for each bench, opened at its first line and kept until the ledger is filled:
    // bench-a for second 0, bench-b for second 1, and both used again from then on.
    std::map<QString, std::unique_ptr<LedgerDatabase>> benches;
    for (const Written &each : ledger()) {
        auto &bench = benches[each.line.bench];
        if (!bench) {
            auto connected = LedgerDatabase::connect(uri, each.line.bench);
            if (auto *error = std::get_if<LedgerDatabase::Error>(&connected)) {
                qWarning("%s", qPrintable(error->message));
                return false;
            }
            bench = std::move(std::get<std::unique_ptr<LedgerDatabase>>(connected));
            // A value returned is a refusal. Both benches bring the same plan, so the second has
            // to be let in on the rows the first one stored.
            if (auto refused = bench->adoptPlan(PlanName, rows)) {
                qWarning("%s", qPrintable(refused->message));
                return false;
            }
        }
        // Lines are delivered one by one in the order of ledger(), across both connections, which
        // is the order the tests expect back.
        if (!bench->deliver(each.line)) {
            qWarning("%s", qPrintable(bench->error()));
            return false;
        }
    }
    // Set last: an empty address tells later calls that filling the ledger broke off.
    m_uri = uri;
    return true;
}

// QTest calls this once, before the tests. Writing the ledger here keeps tests from depending on
// one another's order.
void TestFind::initTestCase()
{
    writePlan();
    writeCsvLedger();
}

void TestFind::foundInTheLedger_data()
{
    QTest::addColumn<bool>("shared");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QList<int>>("rows");

    for (const bool shared : {false, true}) {
        const QString ledger = shared ? QStringLiteral("shared ledger") : QStringLiteral("CSV");
        QTest::addRow("%s: a unit of one row", qPrintable(ledger))
            << shared << QStringList{SN42} << "unit SN-0042: row 2" << QList{2};
        // SN-0043 was on rows 3 and 4, and the whole history of both is expected. That is the
        // lines of seconds 1, 3, 4, 5, 6 and 7, among them the two that SN-0044 has on row 3.
        QTest::addRow("%s: a unit set up again", qPrintable(ledger))
            << shared << QStringList{SN43} << "unit SN-0043: rows 3, 4" << QList{3, 4};
        QTest::addRow("%s: a row", qPrintable(ledger))
            << shared << QStringList{"--row", "2"} << "row 2: unit SN-0042" << QList{2};
        // The units are named in the order in which they came to the row.
        QTest::addRow("%s: a row of two units", qPrintable(ledger))
            << shared << QStringList{"--row", "3"} << "row 3: units SN-0043, SN-0044" << QList{3};
        QTest::addRow("%s: a row with no unit scanned", qPrintable(ledger))
            << shared << QStringList{"--row", "5"} << "row 5: no unit scanned" << QList{5};
    }
}

void TestFind::foundInTheLedger()
{
    QFETCH(bool, shared);
    QFETCH(QStringList, arguments);
    QFETCH(QString, first);
    QFETCH(QList<int>, rows);

    if (shared) {
        if (!sharedLedger())
            QSKIP("no PostgreSQL server (Debian's package postgresql)");
        arguments << QStringLiteral("--ledger") << m_uri;
    }
    const ProgramOutcome outcome = find(arguments);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, 0);
    QCOMPARE(linesOf(outcome.out), QStringList{first} + printedOf(rows, shared));
}

void TestFind::refused_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Status 1 means that the search ran and found nothing; 64 goes with arguments that do not
    // fit, 65 with a code that cannot be a unit, and 73 with a ledger that cannot be read or is
    // none.
    QTest::addColumn<int>("status");
    // The first message; %1 stands for the ledger's path.
    QTest::addColumn<QString>("message");

    QTest::newRow("a unit no line carries")
        << QStringList{"SN-9999"} << 1 << "tolvane: find: no line of %1 carries the unit 'SN-9999'";
    QTest::newRow("a row not begun")
        << QStringList{"--row", "6"} << 1 << "tolvane: find: row 6 has no line in %1";
    // 129 characters is one more than a unit may have.
    QTest::newRow("a code that is no unit")
        << QStringList{QString(129, u'7')} << 65
        << "tolvane: find: bad UNIT: the scan has 129 characters, a unit at most 128";
    QTest::newRow("an empty code")
        << QStringList{""} << 65 << "tolvane: find: bad UNIT: the scan is empty";
    // The message names the character by its code point and does not print it, which would hand
    // the escape on to the terminal. The first control character, U+001b, is the one reported.
    QTest::newRow("a code with a terminal's escape")
        << QStringList{"SN\x1b]0;owned\x07"} << 65
        << "tolvane: find: bad UNIT: the scan holds a control character (U+001b)";
    QTest::newRow("neither unit nor row")
        << QStringList() << 64 << "tolvane: find takes one of UNIT, --row and --port";
    QTest::newRow("a unit and a row") << QStringList{SN42, "--row", "2"} << 64
                                      << "tolvane: find takes one of UNIT, --row and --port";
    QTest::newRow("a row that is no line number")
        << QStringList{"--row", "two"} << 64
        << "tolvane: bad --row 'two': a row is named by its line number in the plan";
    QTest::newRow("a ledger that is not there")
        << QStringList{SN42, "--ledger", "elsewhere.csv"} << 73
        << "tolvane: find: elsewhere.csv: cannot be read: No such file or directory";
    // %2 stands for the plan's path: a readable CSV file, but with a plan's header in place of the
    // ledger's.
    QTest::newRow("a file that is no ledger")
        << QStringList{SN42, "--ledger", "%2"} << 73
        << "tolvane: find: %2 is not a Tolvane ledger: its first line is not " + ledgerHeader();
}

void TestFind::refused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);

    arguments.replaceInStrings(QStringLiteral("%2"), m_bench.planPath());
    const ProgramOutcome outcome = find(arguments);
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.out, QString());
    // value(0) gives an empty string when no message came, so the comparison fails instead of
    // reading past the end.
    QCOMPARE(outcome.messages().value(0), message.replace(QStringLiteral("%2"), m_bench.planPath())
                                              .replace(QStringLiteral("%1"), m_bench.ledgerPath()));
}

// The first object names what was found, then each line as batch --json prints it, with its
// bench.
void TestFind::jsonLines()
{
    const ProgramOutcome outcome = find({SN43, QStringLiteral("--json")});
    QCOMPARE(outcome.status, 0);
    const QStringList lines = linesOf(outcome.out);
    QCOMPARE(lines.value(0), QStringLiteral("{\"unit\": \"SN-0043\", \"rows\": [3, 4]}"));
    QStringList expected;
    for (const Written &each : ledger()) {
        // chopped(1) takes off the closing brace, so that the bench can be put in as the last
        // member. It is null because a CSV ledger names none.
        if (each.line.row == 3 || each.line.row == 4)
            expected << each.line.toJson().chopped(1) + QStringLiteral(", \"bench\": null}");
    }
    QCOMPARE(lines.mid(1), expected);
    for (const QString &line : lines)
        QVERIFY2(QJsonDocument::fromJson(line.toUtf8()).isObject(), qPrintable(line));

    const ProgramOutcome row =
        find({QStringLiteral("--row"), QStringLiteral("3"), QStringLiteral("--json")});
    QCOMPARE(row.status, 0);
    QCOMPARE(linesOf(row.out).value(0),
             QStringLiteral("{\"row\": 3, \"units\": [\"SN-0043\", \"SN-0044\"]}"));
}

void TestFind::dongleOnAPort_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("CSV") << false;
    QTest::newRow("shared ledger") << true;
}

// The dongle is read by an Upload, as the bench reads it: the row whose settings it holds.
void TestFind::dongleOnAPort()
{
    QFETCH(bool, shared);
    QStringList arguments{QStringLiteral("--port"), m_bench.port(1)};
    if (shared) {
        if (!sharedLedger())
            QSKIP("no PostgreSQL server (Debian's package postgresql)");
        arguments << QStringLiteral("--ledger") << m_uri;
    }
    SimulatedDongle dongle({}, m_bench.port(1));
    // The settings of row 4 from settingsOf, where flow 0 stands for none. Row 4 belongs to
    // SN-0043.
    dongle.setConfiguration(BatchBench::recordOf("10.9.0.4", "10.9.0.254", "4"), 0);
    const ProgramOutcome outcome = find(arguments);
    QCOMPARE(outcome.err, QString());
    QCOMPARE(outcome.status, 0);
    QCOMPARE(linesOf(outcome.out), QStringList{"row 4: unit SN-0043"} + printedOf({4}, shared));

    // One fresh from the factory holds no row's settings.
    dongle.setConfiguration(BatchBench::freshRecord(1), 0);
    const ProgramOutcome fresh = find(arguments);
    QCOMPARE(fresh.status, 1);
    // The message goes on with the ledger's name, which differs between the two rows of the test,
    // so its start and the settings are checked apart.
    QVERIFY2(fresh.messages().value(0).startsWith(
                 QStringLiteral("tolvane: find: the dongle on %1 holds the settings of no row in ")
                     .arg(m_bench.port(1))),
             qPrintable(fresh.err));
    QVERIFY2(fresh.messages().value(0).contains(
                 QStringLiteral(": local-ip 172.16.0.1, target-ip 172.16.1.1, store-code ")),
             qPrintable(fresh.err));

    // No dongle: the Upload's own status and message.
    dongle.plugOut();
    const ProgramOutcome none = find(arguments);
    // Status 1 is kept for a dongle that was read but fits no row, so a failed read must show a
    // different one.
    QVERIFY2(none.status != 0 && none.status != 1, qPrintable(none.err));
    QVERIFY2(none.messages().value(0).startsWith(
                 QStringLiteral("tolvane: find: %1: ").arg(m_bench.port(1))),
             qPrintable(none.err));
}

// The ledger is read as it is, without its lock: a batch holding it does not keep find out.
void TestFind::foundWhileABatchHoldsTheLedger()
{
    const QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("held.ledger.csv"));
    // A copy, because the line added for row 6 would spoil the test that expects no line of that
    // row.
    QVERIFY(QFile::copy(m_bench.ledgerPath(), path));
    auto opened = Ledger::open(path);
    QVERIFY(std::holds_alternative<std::unique_ptr<Ledger>>(opened));
    // held stays alive to the end of the test, so the ledger is still open while find runs.
    const std::unique_ptr<Ledger> held = std::move(std::get<std::unique_ptr<Ledger>>(opened));
    // The ledger's first line serves as a pattern: 60 seconds later, 08:00:00 becomes 08:01:00,
    // and row 6 had no line before. SN-0042 then stands on rows 2 and 6.
    LedgerLine taken = ledger().front().line;
    taken.time = taken.time.addSecs(60);
    taken.row = 6;
    taken.settings = settingsOf(6);
    taken.bench.clear();
    taken.unit = SN42;
    QVERIFY(held->append(taken));

    const ProgramOutcome outcome = find({SN42, QStringLiteral("--ledger"), path});
    QCOMPARE(outcome.status, 0);
    QCOMPARE(linesOf(outcome.out),
             QStringList{"unit SN-0042: rows 2, 6"} + printedOf({2}, false) +
                 QStringList{"2026-12-16T08:01:00.000Z row 6 taken, /dev/ttyUSB0, unit SN-0042"});
}

void TestFind::sharedPlanRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    QTest::newRow("a plan the database has not")
        << QStringList{SN42, "--plan-name", "elsewhere"} << 65
        << "tolvane: find: the database has no plan named 'elsewhere'";
    // This plan is in the database and has no lines, which gives status 1; the name the database
    // does not know gives 65.
    QTest::newRow("a unit on another plan")
        << QStringList{SN42, "--plan-name", "other"} << 1
        << "tolvane: find: no line of the shared plan 'other' carries the unit 'SN-0042'";
}

void TestFind::sharedPlanRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, message);
    if (!sharedLedger())
        QSKIP("no PostgreSQL server (Debian's package postgresql)");
    {
        // The scope ends the connection before find is run. It is entered for both rows of the
        // test, so the same plan, offered a second time, has to be accepted again.
        auto connected = LedgerDatabase::connect(m_uri, QStringLiteral("bench-c"));
        QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(connected));
        QVERIFY(!std::get<std::unique_ptr<LedgerDatabase>>(connected)->adoptPlan(
            QStringLiteral("other"), {{2, {}, settingsOf(2)}}));
    }
    const ProgramOutcome outcome = find(arguments + QStringList{"--ledger", m_uri});
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.out, QString());
    QCOMPARE(outcome.messages().value(0), message);
}

void TestFind::sharedLedgerOutOfReach_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");

    // %1 becomes an empty folder, which the PostgreSQL client takes as the place of the server's
    // socket. Just the start of the message is fixed here.
    QTest::newRow("no server on the socket")
        << "postgresql:///find?host=%1" << 73 << "tolvane: find: ";
    // The folder has no server either, yet the status is 64 and not 73: the password is refused
    // rather than the connection failing.
    QTest::newRow("a password in the URI")
        << "postgresql://tolvane:secret@/find?host=%1" << 64
        << "tolvane: find: the database URI holds a password: leave it out of the URI";
}

void TestFind::sharedLedgerOutOfReach()
{
    QFETCH(QString, uri);
    QFETCH(int, status);
    QFETCH(QString, message);
    // Where no server is.
    const QTemporaryDir empty;
    const ProgramOutcome outcome = find({SN42, QStringLiteral("--ledger"), uri.arg(empty.path())});
    QCOMPARE(outcome.status, status);
    QCOMPARE(outcome.out, QString());
    QVERIFY2(outcome.messages().value(0).startsWith(message), qPrintable(outcome.err));
}

QTEST_GUILESS_MAIN(TestFind)
#include "tst_find.moc"
