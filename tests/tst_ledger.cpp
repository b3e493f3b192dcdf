// The CSV ledger: its lines written and read back, its lock, a ledger of an earlier Tolvane read
// and brought up, and its lines read while a batch holds it.
#include "ledger/ledger.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

// Runs the ledger's code on real files in temporary folders and compares the bytes left on disk,
// the lines read back and the reasons given for a refusal. The tests that touch a file make a
// Folder first, write a starting content or let Ledger::open make the file, and then look at it
// through contentOf rather than through the ledger alone. A Ledger holds its lock for as long as
// the object lives, so inner blocks, reset() and temporaries decide when the same path can be
// opened again. Declaring LedgerLine to Qt's meta types lets it be a column of the data tables.
Q_DECLARE_METATYPE(LedgerLine)

namespace {

// Eleven columns, compared byte for byte. The line break belongs to the constant, so chopped(1)
// gives the header as messages quote it, and also a header torn just before its end.
const QByteArray HeaderLine =
    "time,row,port,adapter,local-ip,target-ip,store-code,flow,outcome,detail,unit\n";
// An earlier Tolvane's, without the unit.
const QByteArray EarlierHeaderLine =
    "time,row,port,adapter,local-ip,target-ip,store-code,flow,outcome,detail\n";

// The same arguments give the same bytes each time, because the time is fixed and not the clock's.
// Only local-ip follows the row: row 3 has 10.0.0.3. An empty detail or unit becomes an empty
// field in the CSV and null in the JSON.
LedgerLine lineOf(int row, Outcome outcome, const QString &detail = {}, const QString &unit = {})
{
    LedgerLine line;
    // UTC with milliseconds, so it is written as 2026-12-16T17:46:10.123Z whatever the time zone
    // of the machine that runs the test.
    line.time = QDateTime(QDate(2026, 12, 16), QTime(17, 46, 10, 123), Qt::UTC);
    line.row = row;
    line.port = QStringLiteral("/dev/ttyUSB0");
    line.adapter = QStringLiteral("usb-FTDI_FT232R_USB_UART_A10K1BQ2-if00-port0");
    line.settings = {QStringLiteral("10.0.0.%1").arg(row), QStringLiteral("10.0.0.100"),
                     QStringLiteral("12"), QStringLiteral("none")};
    line.outcome = outcome;
    line.detail = detail;
    line.unit = unit;
    return line;
}

// The line as an earlier Tolvane wrote it: without its unit's field.
QByteArray earlierCsv(const LedgerLine &line)
{
    const QByteArray csv = line.toCsv();
    // Cuts at the last comma and puts the line break back: "...,taken,,\n" becomes "...,taken,\n".
    // This holds only while the unit has no comma in it, since a quoted unit such as "lot 7, box
    // 2" would be cut in its middle; the callers pass lines with an empty unit.
    return csv.first(csv.lastIndexOf(',')) + '\n';
}

mode_t modeOf(const QString &path)
{
    struct stat status {};
    // Gives 0 when the file cannot be looked at, which differs from the mode the test expects, so
    // a missing file fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 0777 : 0;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened gives a text of its own instead of no bytes, so a missing file
    // is not mistaken for an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(cannot be read)");
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly empties a file that is already there, so the bytes given are its whole content. A
    // failure ends the whole program, since a QVERIFY in a helper would leave only the helper and
    // let the test go on.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The ledger, or the test's failure with the reason it could not be opened.
std::unique_ptr<Ledger> opened(const QString &path)
{
    auto result = Ledger::open(path);
    if (auto *error = std::get_if<Ledger::OpenError>(&result)) {
        qWarning("%s", qPrintable(error->message));
        return nullptr;
    }
    // std::get gives a reference into the variant, and a unique_ptr cannot be copied, so it has to
    // be moved out.
    return std::move(std::get<std::unique_ptr<Ledger>>(result));
}

// The counterpart of opened() for tests that expect a refusal. If the ledger does open, nullopt is
// returned and the ledger is destroyed along with result, so its lock does not outlast the call.
std::optional<Ledger::OpenError> openError(const QString &path)
{
    auto result = Ledger::open(path);
    if (auto *error = std::get_if<Ledger::OpenError>(&result))
        return *error;
    return std::nullopt;
}

// A folder of the test's own, removed with all it holds at the end.
class Folder {
public:
    Folder()
    {
        // The constructor cannot make the calling test fail, and without a folder the tests would
        // work on paths that mean nothing, so the program ends here.
        if (!m_dir.isValid())
            qFatal("no temporary folder: %s", qPrintable(m_dir.errorString()));
    }

    QString filePath(const QString &name) const { return m_dir.filePath(name); }
    QString path() const { return m_dir.path(); }
    // Only the path: no file is made here. A test either writes one first or leaves that to
    // Ledger::open.
    QString ledger() const { return filePath(QStringLiteral("plan.ledger.csv")); }

private:
    QTemporaryDir m_dir;
};

// A child of this test that ends when its standard input is closed, or when it is destroyed.
class Child {
public:
    Child(const QString &program, const QStringList &arguments)
    {
        // start() returns before the program is known to run, so a test must wait for its start or
        // its output before it relies on the child.
        m_process.start(program, arguments);
    }
    ~Child()
    {
        // A child that reads its input, as cat does, ends by itself on the end of input. One still
        // there after ten seconds is killed, and the second wait collects it before the QProcess
        // goes; for a child that has already ended that wait returns at once.
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished();
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    QProcess &process() { return m_process; }

private:
    QProcess m_process;
};

} // namespace

// Qt Test runs the private slots as tests, and a slot named like another with _data added fills
// that one's table first. A new test therefore has to be declared here as a slot, or it is not
// run.
class TestLedger : public QObject {
    Q_OBJECT

private slots:
    void pathIsBesideThePlan_data();
    void pathIsBesideThePlan();

    void newLedgerGetsTheHeader();
    void tornHeaderIsWrittenAgain();
    void linesReadBack();
    void lineBreakInATextStaysOnOneLine();
    void writesJsonLine_data();
    void writesJsonLine();

    void secondOpenIsInUseAtOnce();
    void ledgerHeldByAnotherProcessIsInUse();
    void childProcessesDoNotHoldTheLedger();

    void unwritableLedgerIsRefused_data();
    void unwritableLedgerIsRefused();
    void fileThatIsNoLedgerIsRefused_data();
    void fileThatIsNoLedgerIsRefused();
    void tornLastLineIsKeptApart();
    void unreadableLinesAreNamed();

    void earlierLedgerBroughtUp_data();
    void earlierLedgerBroughtUp();
    void earlierLedgerInUseOnceBroughtUp();
    void bringUpFollowsNoNameLeftBeside();
    void bringUpKeepsTheOwner();
    void linesReadWithoutHoldingTheLedger_data();
    void linesReadWithoutHoldingTheLedger();
    void linesReadWhileABatchHoldsTheLedger();
    void missingLedgerCannotBeRead();
};

// The rule behind the rows: a ".csv" at the very end, in capitals or not, is replaced by
// ".ledger.csv", and with any other name ".ledger.csv" is added to the whole of it. So "PLAN.CSV"
// gives "PLAN.ledger.csv", while "plan.csv.bak" keeps all its parts.
void TestLedger::pathIsBesideThePlan_data()
{
    QTest::addColumn<QString>("plan");
    QTest::addColumn<QString>("ledger");

    QTest::newRow("csv replaced") << "plan.csv"
                                  << "plan.ledger.csv";
    QTest::newRow("in a folder") << "/srv/bench/week 51.csv"
                                 << "/srv/bench/week 51.ledger.csv";
    QTest::newRow("csv in capitals") << "PLAN.CSV"
                                     << "PLAN.ledger.csv";
    QTest::newRow("no suffix") << "plan"
                               << "plan.ledger.csv";
    QTest::newRow("other suffix") << "plan.txt"
                                  << "plan.txt.ledger.csv";
    QTest::newRow("csv only in the folder's name") << "jobs.csv/plan"
                                                   << "jobs.csv/plan.ledger.csv";
    QTest::newRow("csv inside the name") << "plan.csv.bak"
                                         << "plan.csv.bak.ledger.csv";
}

void TestLedger::pathIsBesideThePlan()
{
    QFETCH(QString, plan);
    QFETCH(QString, ledger);

    QCOMPARE(defaultLedgerPath(plan), ledger);
}

void TestLedger::newLedgerGetsTheHeader()
{
    const Folder folder;
    // The mask can only be read by setting another one, so it is set to 0 and put back at once,
    // before any file is made under it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    {
        const auto ledger = opened(folder.ledger());
        QVERIFY(ledger);
        QCOMPARE(ledger->path(), folder.ledger());
        QVERIFY(ledger->earlierLines().empty());
        QVERIFY(ledger->unreadable().isEmpty());
        // Compared while the ledger is still open: the header is in the file as soon as open()
        // returns, not first with a line or at the close.
        QCOMPARE(contentOf(folder.ledger()), HeaderLine);
    }
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(folder.ledger()).constData(), &status), 0);
    // The mode asked for is 0644 less what the mask takes away: with a mask of 022 it stays 0644,
    // with 077 it becomes 0600.
    QCOMPARE(status.st_mode & 0777, 0644 & ~mask);

    // Opened again, it is taken as it is.
    QVERIFY(opened(folder.ledger()));
    QCOMPARE(contentOf(folder.ledger()), HeaderLine);

    // An empty file, such as a touch made, gets it too.
    writeFile(folder.ledger(), {});
    // The ledger opened inside QVERIFY is a temporary that is gone, with its lock, at the end of
    // the statement. That is why the same path can be opened several times in a row here.
    QVERIFY(opened(folder.ledger()));
    QCOMPARE(contentOf(folder.ledger()), HeaderLine);
}

void TestLedger::tornHeaderIsWrittenAgain()
{
    const Folder folder;
    // The first 11 bytes are "time,row,po"; the second case is the whole header without its line
    // break. Both are beginnings of the header, so they are taken for a write that was cut short,
    // and the file ends up with one whole header and nothing of the torn one before it.
    for (const QByteArray &torn : {HeaderLine.first(11), HeaderLine.chopped(1)}) {
        writeFile(folder.ledger(), torn);
        const auto ledger = opened(folder.ledger());
        QVERIFY(ledger);
        QVERIFY(ledger->unreadable().isEmpty());
        QCOMPARE(contentOf(folder.ledger()), HeaderLine);
    }
}

void TestLedger::linesReadBack()
{
    const Folder folder;
    std::vector<LedgerLine> lines{
        lineOf(2, Outcome::Taken),
        lineOf(2, Outcome::Done,
               QStringLiteral("Verify OK - the dongle holds the settings written"),
               QStringLiteral("SN-0042")),
        lineOf(3, Outcome::Failed,
               QStringLiteral("Verify failed - local-ip written 10.0.0.3, read 10.0.0.9; "
                              "store-code \"12\", read 13, as \"x, y\"")),
        lineOf(4, Outcome::SetAside, QStringLiteral("Time Out - no answer from the dongle")),
        lineOf(5, Outcome::AlreadyDone),
    };
    // Moves the second line from 10.123 to 11.573 seconds, so that a carry from the milliseconds
    // into the seconds is read back too.
    lines[1].time = lines[1].time.addMSecs(1450);
    lines[2].adapter.clear();
    // Spaces at both ends, a comma and quotes: a reader that trims its fields or splits at every
    // comma would not give this port back.
    lines[3].port = QStringLiteral(" port, with \"quotes\" ");
    lines[4].settings = {QStringLiteral("10.0.0.5"), QString(), QString(), QStringLiteral("7")};
    lines[4].unit = QStringLiteral("QR: \"lot 7\", box 2");
    {
        const auto ledger = opened(folder.ledger());
        QVERIFY(ledger);
        for (const LedgerLine &line : lines)
            QVERIFY2(ledger->append(line), qPrintable(ledger->error()));
    }

    const QList<QByteArray> written = contentOf(folder.ledger()).split('\n');
    // Splitting at the line breaks gives two pieces more than there are lines: the header in front
    // and an empty piece behind the last line break. For these five lines that makes seven.
    QCOMPARE(written.size(), qsizetype(lines.size()) + 2);
    QCOMPARE(written[0], HeaderLine.chopped(1));
    QCOMPARE(written[1], "2026-12-16T17:46:10.123Z,2,/dev/ttyUSB0,"
                         "usb-FTDI_FT232R_USB_UART_A10K1BQ2-if00-port0,"
                         "10.0.0.2,10.0.0.100,12,none,taken,,");
    QCOMPARE(written[2].sliced(written[2].lastIndexOf(',')), ",SN-0042");
    // A field with a comma or a quote in it is put in quotes, and the quotes inside are doubled.
    // The detail ends in "x, y" with its own quote, so three quotes stand there: two for that one
    // and one that closes the field. The cleared adapter is just two commas in a row.
    QCOMPARE(written[3], "2026-12-16T17:46:10.123Z,3,/dev/ttyUSB0,,10.0.0.3,10.0.0.100,12,none,"
                         "failed,\"Verify failed - local-ip written 10.0.0.3, read 10.0.0.9; "
                         "store-code \"\"12\"\", read 13, as \"\"x, y\"\"\",");
    QVERIFY2(written[5].endsWith(",already-done,,\"QR: \"\"lot 7\"\", box 2\""),
             written[5].constData());
    QCOMPARE(written.back(), QByteArray());

    // The writing ledger went with the block above; were it still open, this would be refused as
    // in use.
    const auto reopened = opened(folder.ledger());
    QVERIFY(reopened);
    QVERIFY(reopened->unreadable().isEmpty());
    QCOMPARE(reopened->earlierLines().size(), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        QCOMPARE(reopened->earlierLines()[i].time, lines[i].time);
        QCOMPARE(reopened->earlierLines()[i], lines[i]);
    }
}

void TestLedger::lineBreakInATextStaysOnOneLine()
{
    const Folder folder;
    LedgerLine line = lineOf(2, Outcome::Failed, QStringLiteral("Fail - first\r\nsecond\nthird"));
    // The one line break counted is the line's own end. The reader takes a line break as the end
    // of a line even inside quotes, so one left in a text would split the line in two.
    QCOMPARE(line.toCsv().count('\n'), 1);
    {
        const auto ledger = opened(folder.ledger());
        QVERIFY(ledger);
        QVERIFY(ledger->append(line));
    }
    const auto reopened = opened(folder.ledger());
    QVERIFY(reopened);
    QVERIFY(reopened->unreadable().isEmpty());
    QCOMPARE(reopened->earlierLines().size(), size_t(1));
    // Each carriage return and each line feed becomes one space, hence two spaces for "\r\n" and
    // one for "\n". The text is not restored on reading: the ledger keeps the spaces.
    QCOMPARE(reopened->earlierLines().front().detail, QStringLiteral("Fail - first  second third"));
}

// The rules the rows fix: an empty text becomes null, a store code or flow made of digits becomes
// a number, and any other text stays a quoted string. The names use underscores here, where the
// CSV's columns have hyphens.
void TestLedger::writesJsonLine_data()
{
    QTest::addColumn<LedgerLine>("line");
    QTest::addColumn<QString>("json");

    QTest::newRow("done") << lineOf(12, Outcome::Done, QStringLiteral("Verify OK - \"all\""))
                          << "{\"time\": \"2026-12-16T17:46:10.123Z\", \"row\": 12, "
                             "\"port\": \"/dev/ttyUSB0\", "
                             "\"adapter\": \"usb-FTDI_FT232R_USB_UART_A10K1BQ2-if00-port0\", "
                             "\"local_ip\": \"10.0.0.12\", \"target_ip\": \"10.0.0.100\", "
                             "\"store_code\": 12, \"flow\": \"none\", \"outcome\": \"done\", "
                             "\"detail\": \"Verify OK - \\\"all\\\"\", \"unit\": null}";

    LedgerLine bare = lineOf(3, Outcome::AlreadyDone);
    bare.adapter.clear();
    // The empty target-ip becomes null, while "65535" and "7" lose their quotes. The flow can thus
    // be a number on one line and the text "none" on another.
    bare.settings = {QStringLiteral("10.0.0.3"), QString(), QStringLiteral("65535"),
                     QStringLiteral("7")};
    QTest::newRow("nothing known is null") << bare
                                           << "{\"time\": \"2026-12-16T17:46:10.123Z\", "
                                              "\"row\": 3, \"port\": \"/dev/ttyUSB0\", "
                                              "\"adapter\": null, \"local_ip\": \"10.0.0.3\", "
                                              "\"target_ip\": null, \"store_code\": 65535, "
                                              "\"flow\": 7, \"outcome\": \"already-done\", "
                                              "\"detail\": null, \"unit\": null}";

    // The line break in the detail survives as an escaped \n in the JSON, whereas toCsv() turns it
    // into a space.
    LedgerLine edited = lineOf(4, Outcome::SetAside, QStringLiteral("Time Out - a\nb"));
    edited.settings.storeCode = QStringLiteral("$0C");
    QTest::newRow("texts stay texts")
        << edited
        << "{\"time\": \"2026-12-16T17:46:10.123Z\", \"row\": 4, \"port\": \"/dev/ttyUSB0\", "
           "\"adapter\": \"usb-FTDI_FT232R_USB_UART_A10K1BQ2-if00-port0\", "
           "\"local_ip\": \"10.0.0.4\", \"target_ip\": \"10.0.0.100\", \"store_code\": \"$0C\", "
           "\"flow\": \"none\", \"outcome\": \"set-aside\", \"detail\": \"Time Out - a\\nb\", "
           "\"unit\": null}";

    QTest::newRow("a unit scanned")
        << lineOf(5, Outcome::Checked, {}, QStringLiteral("SN-0042 \"b\""))
        << "{\"time\": \"2026-12-16T17:46:10.123Z\", \"row\": 5, \"port\": \"/dev/ttyUSB0\", "
           "\"adapter\": \"usb-FTDI_FT232R_USB_UART_A10K1BQ2-if00-port0\", "
           "\"local_ip\": \"10.0.0.5\", \"target_ip\": \"10.0.0.100\", \"store_code\": 12, "
           "\"flow\": \"none\", \"outcome\": \"checked\", \"detail\": null, "
           "\"unit\": \"SN-0042 \\\"b\\\"\"}";
}

void TestLedger::writesJsonLine()
{
    QFETCH(LedgerLine, line);
    QFETCH(QString, json);

    QCOMPARE(line.toJson(), json);
}

void TestLedger::secondOpenIsInUseAtOnce()
{
    const Folder folder;
    auto first = opened(folder.ledger());
    QVERIFY(first);
    // The first ledger is held by this same thread, so an open() that waited for the lock would
    // never come back. It also shows that the lock keeps out a second open within one process, not
    // only one from another process.
    const auto second = openError(folder.ledger());
    QVERIFY(second);
    QCOMPARE(second->failure, Ledger::Failure::InUse);
    QCOMPARE(second->message, folder.ledger() + QStringLiteral(" is in use by another batch"));
    // Nothing written by the refused one.
    QCOMPARE(contentOf(folder.ledger()), HeaderLine);

    // Destroying the ledger is what frees the lock; the file stays, and the next open succeeds.
    first.reset();
    QVERIFY(opened(folder.ledger()));
}

void TestLedger::ledgerHeldByAnotherProcessIsInUse()
{
    const Folder folder;
    const QString flock = QStandardPaths::findExecutable(QStringLiteral("flock"));
    if (flock.isEmpty())
        QSKIP("flock(1) of util-linux is not installed");
    // Makes the ledger with its header and lets it go at once, so that flock(1) finds a finished
    // ledger that is free to be locked.
    QVERIFY(opened(folder.ledger()));

    // flock(1) takes the same lock as the ledger, then waits for its input to end.
    Child holder(flock, {QStringLiteral("--nonblock"), folder.ledger(), QStringLiteral("sh"),
                         QStringLiteral("-c"), QStringLiteral("echo held; exec cat")});
    // The shell starts only once flock has the lock, so its "held" proves that the lock is taken
    // before the ledger is tried. After exec, cat stays in its place until holder closes its
    // input, and the lock is held until then.
    QVERIFY(holder.process().waitForReadyRead(10000));
    QCOMPARE(holder.process().readAllStandardOutput(), QByteArray("held\n"));

    const auto error = openError(folder.ledger());
    QVERIFY(error);
    QCOMPARE(error->failure, Ledger::Failure::InUse);
}

void TestLedger::childProcessesDoNotHoldTheLedger()
{
    const Folder folder;
    auto ledger = opened(folder.ledger());
    QVERIFY(ledger);
    // A child started while the ledger is open, as the batch starts its commands.
    Child child(QStringLiteral("cat"), {});
    // Without this wait the ledger could be closed before the child exists, and the test would
    // pass without having tried anything.
    QVERIFY(child.process().waitForStarted(10000));
    ledger.reset();

    // A lock of this kind lasts until the last copy of its descriptor is closed. Had cat inherited
    // the ledger's, the lock would outlive the reset above and this open would be refused.
    QVERIFY2(opened(folder.ledger()), "the child holds the ledger's lock");
}

void TestLedger::unwritableLedgerIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("rootMayWrite");

    QTest::newRow("path under a file") << "plan.csv/plan.ledger.csv" << false;
    QTest::newRow("a folder") << "folder" << false;
    QTest::newRow("missing folder") << "missing/plan.ledger.csv" << false;
    // Permission bits do not stop root, so only this row is skipped when the test runs as root;
    // the other three paths fail for root as well.
    QTest::newRow("read-only folder") << "read-only/plan.ledger.csv" << true;
}

void TestLedger::unwritableLedgerIsRefused()
{
    const Folder folder;
    QFETCH(QString, name);
    QFETCH(bool, rootMayWrite);

    if (rootMayWrite && ::geteuid() == 0)
        QSKIP("root writes into a read-only folder");
    // This plain file is what the row "path under a file" tries to use as a folder.
    writeFile(folder.filePath(QStringLiteral("plan.csv")), "port\nCOM1\n");
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("folder")));
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("read-only")));
    // Read and enter but not write: the folder can be looked into, yet no file can be made in it.
    QVERIFY(QFile::setPermissions(folder.filePath(QStringLiteral("read-only")),
                                  QFile::ReadOwner | QFile::ExeOwner));

    const QString ledgerPath = folder.filePath(name);
    const auto error = openError(ledgerPath);
    QVERIFY(error);
    QCOMPARE(error->failure, Ledger::Failure::CannotWrite);
    // Only the beginning is compared, since the reason that follows depends on why the path cannot
    // be written.
    QVERIFY2(error->message.startsWith(ledgerPath + QStringLiteral(": cannot be written: ")),
             qPrintable(error->message));
    QVERIFY(!QFile::exists(folder.filePath(QStringLiteral("read-only/plan.ledger.csv"))));
}

void TestLedger::fileThatIsNoLedgerIsRefused_data()
{
    QTest::addColumn<QByteArray>("content");

    QTest::newRow("the plan itself") << QByteArray("port,local-ip\nCOM1,10.0.0.1\n");
    QTest::newRow("a text without a line break") << QByteArray("hello");
    QTest::newRow("header below a blank line") << "\n" + HeaderLine;
    // Lacks the adapter as well as the unit, so it matches neither today's header nor the earlier
    // one. Only these two are taken, not any header with familiar names.
    QTest::newRow("header with a column less")
        << QByteArray("time,row,port,local-ip,target-ip,store-code,flow,outcome,detail\n");
}

void TestLedger::fileThatIsNoLedgerIsRefused()
{
    const Folder folder;
    QFETCH(QByteArray, content);

    writeFile(folder.ledger(), content);
    const auto error = openError(folder.ledger());
    QVERIFY(error);
    QCOMPARE(error->failure, Ledger::Failure::CannotWrite);
    QCOMPARE(error->message,
             folder.ledger() + QStringLiteral(" is not a Tolvane ledger: its first line is not ") +
                 QLatin1String(HeaderLine.chopped(1)));
    // A refused file keeps its bytes, so naming the plan by mistake in place of its ledger does no
    // harm to the plan.
    QCOMPARE(contentOf(folder.ledger()), content);
}

void TestLedger::tornLastLineIsKeptApart()
{
    const Folder folder;
    const QByteArray whole = lineOf(2, Outcome::Taken).toCsv();
    // Forty bytes reach just past the comma after the port: 24 for the time, 1 for its comma, 2
    // for "2," and 13 for "/dev/ttyUSB0,". That leaves three filled fields and an empty fourth.
    const QByteArray torn = lineOf(2, Outcome::Done, QStringLiteral("Verify OK")).toCsv().first(40);
    writeFile(folder.ledger(), HeaderLine + whole + torn);
    const LedgerLine next = lineOf(3, Outcome::Taken);
    {
        const auto ledger = opened(folder.ledger());
        QVERIFY(ledger);
        QCOMPARE(ledger->earlierLines(), std::vector{lineOf(2, Outcome::Taken)});
        QCOMPARE(ledger->unreadable(), QStringList{"3: cut off: no line break at its end"});
        QVERIFY(ledger->append(next));
        // Only the first line after it needs the line break.
        QVERIFY(ledger->append(next));
    }
    QCOMPARE(contentOf(folder.ledger()),
             HeaderLine + whole + torn + '\n' + next.toCsv() + next.toCsv());

    const auto reopened = opened(folder.ledger());
    QVERIFY(reopened);
    QCOMPARE(reopened->earlierLines(), std::vector({lineOf(2, Outcome::Taken), next, next}));
    // Once the line break is there, the same bytes are a whole line with too few fields, so the
    // reason differs from the one given at the first opening.
    QCOMPARE(reopened->unreadable(), QStringList{"3: 4 fields, a ledger line has 11"});
}

void TestLedger::unreadableLinesAreNamed()
{
    const Folder folder;
    const QByteArray good = lineOf(2, Outcome::Done).toCsv();
    writeFile(folder.ledger(),
              HeaderLine + good +
                  "2026-12-16T17:46:10.123Z,3,p,,1.2.3.4,1.2.3.5,1,none,finished,,\n" +
                  "yesterday,4,p,,1.2.3.4,1.2.3.5,1,none,done,,\n" +
                  "2026-12-16T17:46:10.123Z,x,p,,1.2.3.4,1.2.3.5,1,none,done,,\n" +
                  "2026-12-16T17:46:10.123Z,6,p,,1.2.3.4,1.2.3.5,1,none,failed,\"Time\n" + good);
    const auto ledger = opened(folder.ledger());
    QVERIFY(ledger);
    QCOMPARE(ledger->earlierLines(),
             std::vector({lineOf(2, Outcome::Done), lineOf(2, Outcome::Done)}));
    QCOMPARE(ledger->unreadable(), QStringList({"3: unknown outcome 'finished'",
                                                "4: time 'yesterday' is not a date and time",
                                                "5: row 'x' is not a line number",
                                                "6: a quote opened in field 10 is not closed"}));
}

void TestLedger::earlierLedgerBroughtUp_data()
{
    QTest::addColumn<QByteArray>("earlier");
    QTest::addColumn<QByteArray>("brought");
    QTest::addColumn<QList<LedgerLine>>("lines");
    QTest::addColumn<QStringList>("unreadable");

    const LedgerLine taken = lineOf(2, Outcome::Taken);
    const LedgerLine done = lineOf(2, Outcome::Done, QStringLiteral("Verify OK, \"all\" four"));
    // Cut before the missing field could matter: the torn line gets no comma for the unit when the
    // others do.
    const QByteArray tornDone = earlierCsv(done).first(40);
    QTest::newRow("lines") << earlierCsv(taken) + earlierCsv(done) << taken.toCsv() + done.toCsv()
                           << QList{taken, done} << QStringList();
    QTest::newRow("header only") << QByteArray() << QByteArray() << QList<LedgerLine>()
                                 << QStringList();
    // The new comma has to go before the carriage return: "...,taken,\r\n" becomes
    // "...,taken,,\r\n". Put after it, the carriage return would end up inside the line.
    QTest::newRow("lines ending in CR LF")
        << earlierCsv(taken).chopped(1) + "\r\n" + earlierCsv(done).chopped(1) + "\r\n"
        << taken.toCsv().chopped(1) + "\r\n" + done.toCsv().chopped(1) + "\r\n"
        << QList{taken, done} << QStringList();
    QTest::newRow("a torn last line kept as it was")
        << earlierCsv(taken) + tornDone << taken.toCsv() + tornDone << QList{taken}
        << QStringList{"3: cut off: no line break at its end"};
    const QByteArray unreadable = "yesterday,4,p,,1.2.3.4,1.2.3.5,1,none,done,\n";
    QTest::newRow("a blank line and an unreadable one")
        << earlierCsv(taken) + " \n" + unreadable + earlierCsv(done)
        << taken.toCsv() + " \n" + unreadable.chopped(1) + ",\n" + done.toCsv()
        << QList{taken, done} << QStringList{"4: time 'yesterday' is not a date and time"};
}

// Read as it was, and replaced by the same lines with the unit's column, empty: the next line
// goes after them, and the file keeps its mode.
void TestLedger::earlierLedgerBroughtUp()
{
    const Folder folder;
    QFETCH(QByteArray, earlier);
    QFETCH(QByteArray, brought);
    QFETCH(QList<LedgerLine>, lines);
    QFETCH(QStringList, unreadable);

    writeFile(folder.ledger(), EarlierHeaderLine + earlier);
    // Not a mode the ledger would make of itself.
    QCOMPARE(::chmod(QFile::encodeName(folder.ledger()).constData(), 0604), 0);
    const LedgerLine next = lineOf(3, Outcome::Taken, {}, QStringLiteral("SN-0042"));
    {
        const auto ledger = opened(folder.ledger());
        QVERIFY(ledger);
        QCOMPARE(ledger->earlierLines(), std::vector(lines.begin(), lines.end()));
        QCOMPARE(ledger->unreadable(), unreadable);
        // The new content is under the ledger's name as soon as open() returns, before any line is
        // appended.
        QCOMPARE(contentOf(folder.ledger()), HeaderLine + brought);
        QCOMPARE(modeOf(folder.ledger()), mode_t(0604));
        // No other file remains in the folder, so whatever the bring-up wrote beside the ledger is
        // gone by now.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"plan.ledger.csv"});
        QVERIFY2(ledger->append(next), qPrintable(ledger->error()));
    }
    // The torn row gets its line break only with the append. Empty content does not end in a line
    // break either, so it is ruled out first; the header before it ends in one.
    const bool torn = !brought.isEmpty() && !brought.endsWith('\n');
    QCOMPARE(contentOf(folder.ledger()), HeaderLine + brought + (torn ? "\n" : "") + next.toCsv());

    const auto reopened = opened(folder.ledger());
    QVERIFY(reopened);
    lines << next;
    QCOMPARE(reopened->earlierLines(), std::vector(lines.begin(), lines.end()));
}

// Held from before the bring-up to the end: a second open finds the new file in use, and one
// that opened the earlier file just before it was replaced finds that in use too.
void TestLedger::earlierLedgerInUseOnceBroughtUp()
{
    const Folder folder;
    const LedgerLine taken = lineOf(2, Outcome::Taken);
    writeFile(folder.ledger(), EarlierHeaderLine + earlierCsv(taken));
    const QByteArray name = QFile::encodeName(folder.ledger());
    // Opened before the bring-up, this descriptor goes on pointing to the earlier file after the
    // name has passed to the new one. It stands for a second batch caught between its open and its
    // lock.
    const int before = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(before >= 0);

    auto first = opened(folder.ledger());
    QVERIFY(first);
    const auto second = openError(folder.ledger());
    QVERIFY(second);
    QCOMPARE(second->failure, Ledger::Failure::InUse);
    QCOMPARE(::flock(before, LOCK_EX | LOCK_NB), -1);
    // Tells a lock held by another from any other failure of flock, such as a bad descriptor.
    QCOMPARE(errno, EWOULDBLOCK);
    ::close(before);
    QCOMPARE(contentOf(folder.ledger()), HeaderLine + taken.toCsv());

    // Brought up once: opened again, it is taken as it is.
    first.reset();
    const auto again = opened(folder.ledger());
    QVERIFY(again);
    QCOMPARE(again->earlierLines(), std::vector{taken});
    QVERIFY(again->unreadable().isEmpty());
    QCOMPARE(contentOf(folder.ledger()), HeaderLine + taken.toCsv());
}

// The name the bring-up writes to first, left by a power cut or made by someone else as a link
// to another file: that file stays as it was.
void TestLedger::bringUpFollowsNoNameLeftBeside()
{
    const Folder folder;
    const LedgerLine taken = lineOf(2, Outcome::Taken);
    writeFile(folder.ledger(), EarlierHeaderLine + earlierCsv(taken));
    const QString other = folder.path() + QStringLiteral("/other.txt");
    writeFile(other, "someone else's\n");
    QVERIFY(QFile::link(other, folder.ledger() + QStringLiteral(".unit")));

    const auto ledger = opened(folder.ledger());
    QVERIFY(ledger);
    // Writing through the link would have replaced this text with the ledger's lines.
    QCOMPARE(contentOf(other), QByteArray("someone else's\n"));
    QCOMPARE(contentOf(folder.ledger()), HeaderLine + taken.toCsv());
    // QFileInfo::exists follows a link to its target, and other.txt is still there, so a link left
    // under this name would make the check fail.
    QVERIFY(!QFileInfo::exists(folder.ledger() + QStringLiteral(".unit")));
}

// Root brings up a ledger of another user's, who goes on writing it.
void TestLedger::bringUpKeepsTheOwner()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to give a file to another user");
    const Folder folder;
    writeFile(folder.ledger(), EarlierHeaderLine);
    const QByteArray name = QFile::encodeName(folder.ledger());
    const uid_t nobody = 65534;
    QCOMPARE(::chown(name.constData(), nobody, nobody), 0);
    QVERIFY(opened(folder.ledger()));
    struct stat status {};
    QCOMPARE(::stat(name.constData(), &status), 0);
    // A file made by root belongs to root, so the one that replaces the ledger has to be given the
    // earlier owner and group, or that user could no longer write it.
    QCOMPARE(status.st_uid, nobody);
    QCOMPARE(status.st_gid, gid_t(nobody));
    QCOMPARE(contentOf(folder.ledger()), HeaderLine);
}

void TestLedger::linesReadWithoutHoldingTheLedger_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QList<LedgerLine>>("lines");
    // Why there are none; %1 stands for the ledger's path.
    QTest::addColumn<QString>("error");

    const LedgerLine taken = lineOf(2, Outcome::Taken, {}, QStringLiteral("SN-0042"));
    const LedgerLine checked =
        lineOf(2, Outcome::CheckFailed, QStringLiteral("label: row 3"), QStringLiteral("SN-0042"));
    const LedgerLine earlier = lineOf(3, Outcome::Done);
    // An empty error means that lines are expected, even if there are none. Lines left out as torn
    // or unreadable are not reported by readLines, unlike by an opened ledger.
    QTest::newRow("a ledger") << HeaderLine + taken.toCsv() + checked.toCsv()
                              << QList{taken, checked} << QString();
    QTest::newRow("an earlier ledger, not brought up")
        << EarlierHeaderLine + earlierCsv(earlier) << QList{earlier} << QString();
    QTest::newRow("a torn last line left out")
        << HeaderLine + taken.toCsv() + checked.toCsv().first(40) << QList{taken} << QString();
    QTest::newRow("an unreadable line left out")
        << HeaderLine + "yesterday,4,p,,1.2.3.4,1.2.3.5,1,none,done,,\n" + checked.toCsv()
        << QList{checked} << QString();
    QTest::newRow("an empty file") << QByteArray() << QList<LedgerLine>() << QString();
    // The 20 bytes end within "adapter". A beginning of the header counts as a ledger without
    // lines, as a reader may come upon one that is only being made.
    QTest::newRow("a header not yet whole")
        << HeaderLine.first(20) << QList<LedgerLine>() << QString();
    QTest::newRow("the plan itself")
        << QByteArray("port,local-ip\nCOM1,10.0.0.1\n") << QList<LedgerLine>()
        << QStringLiteral("%1 is not a Tolvane ledger: its first line is not ") +
               QLatin1String(HeaderLine.chopped(1));
}

void TestLedger::linesReadWithoutHoldingTheLedger()
{
    const Folder folder;
    QFETCH(QByteArray, content);
    QFETCH(QList<LedgerLine>, lines);
    QFETCH(QString, error);

    writeFile(folder.ledger(), content);
    const auto read = Ledger::readLines(folder.ledger());
    if (error.isEmpty()) {
        if (const auto *why = std::get_if<QString>(&read))
            QFAIL(qPrintable(*why));
        QCOMPARE(std::get<std::vector<LedgerLine>>(read), std::vector(lines.begin(), lines.end()));
    } else {
        QVERIFY(std::holds_alternative<QString>(read));
        QCOMPARE(std::get<QString>(read), error.arg(folder.ledger()));
    }
    // Reading changes nothing: no header is completed, no unit's column added and no line break
    // put after a torn line, all of which opening or appending would do.
    QCOMPARE(contentOf(folder.ledger()), content);
}

void TestLedger::linesReadWhileABatchHoldsTheLedger()
{
    const Folder folder;
    const auto ledger = opened(folder.ledger());
    QVERIFY(ledger);
    const LedgerLine taken = lineOf(2, Outcome::Taken, {}, QStringLiteral("SN-0042"));
    QVERIFY(ledger->append(taken));
    const auto read = Ledger::readLines(folder.ledger());
    QVERIFY(std::holds_alternative<std::vector<LedgerLine>>(read));
    // The line is seen while the ledger that wrote it is still open, so append() has passed it to
    // the file by the time it returns.
    QCOMPARE(std::get<std::vector<LedgerLine>>(read), std::vector{taken});
    QVERIFY2(ledger->append(taken), qPrintable(ledger->error()));
}

void TestLedger::missingLedgerCannotBeRead()
{
    const Folder folder;
    const auto read = Ledger::readLines(folder.ledger());
    QVERIFY(std::holds_alternative<QString>(read));
    // A missing file is an error here, though an empty one gives no lines and no error.
    // Ledger::open, in contrast, makes the file when it is missing.
    QVERIFY2(std::get<QString>(read).startsWith(folder.ledger() + ": cannot be read: "),
             qPrintable(std::get<QString>(read)));
}

// Makes a main() with a QCoreApplication, so the tests need no display. The moc file has to be
// included below because the class with Q_OBJECT is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestLedger)
#include "tst_ledger.moc"
