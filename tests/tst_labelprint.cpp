// One label printed for real, to each kind of printer: a socket printer of the test's own, a
// folder, ippeveprinter and a CUPS server of the test's own; its one answer and its deadline.
#include "labelprint/besidethread.h"
#include "labelprint/labeldestination.h"
#include "labelprint/labelfile.h"
#include "labelprint/labelprinter.h"
#include "tests/support/cupsserver.h"
#include "tests/support/ippeveprinter.h"
#include "tests/support/ippresponder.h"
#include "tests/support/socketprinter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(LabelDestination)

namespace {

Label labelOf(QByteArray bytes, int row = 7, const QString &plan = QStringLiteral("dongles"))
{
    return {std::move(bytes),     plan, row, QStringLiteral("application/vnd.zebra-zpl"), true,
            QStringLiteral("zpl")};
}

// Bytes that show where a part went missing: each kilobyte numbered.
QByteArray numbered(qsizetype size)
{
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i)
        bytes += QByteArray::number(i).rightJustified(1024, '.');
    return bytes.left(size);
}

// What a printer answered, once it has.
struct Answer {
    bool printed = false;
    QString text;
    qint64 afterMs = 0;
};

Answer printed(const LabelDestination &destination, const Label &label,
               std::chrono::milliseconds deadline = LabelPrinter::DefaultDeadline)
{
    LabelPrinter printer(destination, label);
    printer.setDeadline(deadline);
    QSignalSpy done(&printer, &LabelPrinter::printed);
    QSignalSpy failed(&printer, &LabelPrinter::failed);
    QElapsedTimer clock;
    clock.start();
    printer.start();
    // Never from within start().
    if (!done.isEmpty() || !failed.isEmpty())
        return {false, QStringLiteral("answered from within start()")};
    const bool answered = QTest::qWaitFor([&] { return !done.isEmpty() || !failed.isEmpty(); },
                                          int((deadline + 10s).count()));
    const qint64 afterMs = clock.elapsed();
    // One answer, and no other after it: the work beside, which could give another, has ended,
    // and what it had posted is delivered.
    if (answered && QTest::qWaitFor([] { return besideWorkRunning() == 0; }, 15000))
        QCoreApplication::processEvents();
    if (done.size() + failed.size() != 1)
        return {false, QStringLiteral("%1 answers").arg(done.size() + failed.size())};
    if (!done.isEmpty())
        return {true, done[0][0].toString(), afterMs};
    return {false, failed[0][0].toString(), afterMs};
}

LabelDestination socketAt(quint16 port)
{
    return {LabelDestination::Kind::Socket, QStringLiteral("127.0.0.1"), port};
}

// The process's threads, by their ids.
QSet<QString> threadsNow()
{
    const QStringList ids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return {ids.begin(), ids.end()};
}

bool mapsLibcups()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libcups.so");
}

} // namespace

class TestLabelPrint : public QObject {
    Q_OBJECT

    QSet<QString> m_threadsAtStart;

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void destination_data();
    void destination();
    void socketPrinted();
    void socketSlowReader();
    void socketRefused();
    void socketNeverReads();
    void socketReset();
    void folder();
    void folderOfOddNames();
    void folderMissing();
    // Before the printing through IPP, which loads the module.
    void noLibcupsWithoutIpp();
    void ippPrinted();
    void ippMediaEmpty();
    void ippLate();
    void ippJobBeforeLabel_data();
    void ippJobBeforeLabel();
    void ippAnsweredLate_data();
    void ippAnsweredLate();
    void ippCancelRefused_data();
    void ippCancelRefused();
    void queuePrinted();
};

void TestLabelPrint::initTestCase()
{
    m_threadsAtStart = threadsNow();
}

// Work that outlives its answer, as a cancel at the printer does, ends within the test that
// started it: never beside the next one, nor while the process ends.
void TestLabelPrint::cleanup()
{
    QTRY_COMPARE_WITH_TIMEOUT(besideWorkRunning(), 0, 15000);
}

// A thread's own data is released as it exits, after its work has ended: the leak check at the
// process's end finds it unreferenced should a thread of the work beside not have exited by then.
void TestLabelPrint::cleanupTestCase()
{
    QVERIFY2(QTest::qWaitFor([this] { return (threadsNow() - m_threadsAtStart).isEmpty(); }, 10000),
             "a thread of the work beside has not exited");
}

void TestLabelPrint::destination_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<LabelDestination>("destination");
    // Part of the message of a text that names no destination.
    QTest::addColumn<QString>("refusal");

    using Kind = LabelDestination::Kind;
    QTest::newRow("a CUPS queue") << "Zebra_ZT410"
                                  << LabelDestination{Kind::Queue, "Zebra_ZT410", 0} << QString();
    QTest::newRow("an IPP printer")
        << "ipp://printer.local:631/ipp/print"
        << LabelDestination{Kind::Ipp, "ipp://printer.local:631/ipp/print", 0} << QString();
    QTest::newRow("an IPP printer over TLS")
        << "ipps://10.0.0.9/ipp/print"
        << LabelDestination{Kind::Ipp, "ipps://10.0.0.9/ipp/print", 0} << QString();
    QTest::newRow("a socket with its port")
        << "socket://10.0.0.9:6101" << LabelDestination{Kind::Socket, "10.0.0.9", 6101}
        << QString();
    QTest::newRow("a socket on the usual port")
        << "socket://zebra.local" << LabelDestination{Kind::Socket, "zebra.local", 9100}
        << QString();
    QTest::newRow("a folder") << "file:/tmp/labels"
                              << LabelDestination{Kind::Folder, "/tmp/labels", 0} << QString();
    QTest::newRow("a folder from here")
        << "file:labels" << LabelDestination{Kind::Folder, "labels", 0} << QString();
    QTest::newRow("nothing") << "" << LabelDestination{} << "a queue's name holds no blank";
    QTest::newRow("a folder without its name")
        << "file:" << LabelDestination{} << "file: names no folder";
    QTest::newRow("a socket without its host")
        << "socket://" << LabelDestination{} << "its address names no host";
    QTest::newRow("a socket on port 0")
        << "socket://zebra:0" << LabelDestination{} << "a socket's address is a host and a port";
    QTest::newRow("a socket with a path") << "socket://zebra:9100/x" << LabelDestination{}
                                          << "a socket's address is a host and a port";
    QTest::newRow("a port out of range")
        << "socket://zebra:70000" << LabelDestination{} << "its address names no host";
    QTest::newRow("a password in the address")
        << "ipp://admin:secret@printer/ipp/print" << LabelDestination{}
        << "a printer's address holds no user or password";
    QTest::newRow("another scheme") << "http://printer/ipp" << LabelDestination{}
                                    << "a queue's name holds no blank, control character, /";
    QTest::newRow("a queue with a blank")
        << "label printer" << LabelDestination{} << "a queue's name holds no blank";
    QTest::newRow("a queue's name too long")
        << QString(128, u'z') << LabelDestination{} << "a queue's name holds no blank";
}

void TestLabelPrint::destination()
{
    QFETCH(QString, text);
    QFETCH(LabelDestination, destination);
    QFETCH(QString, refusal);

    const auto parsed = LabelDestination::parse(text);
    if (refusal.isEmpty()) {
        QVERIFY(std::holds_alternative<LabelDestination>(parsed));
        QCOMPARE(std::get<LabelDestination>(parsed), destination);
        return;
    }
    QVERIFY(std::holds_alternative<QString>(parsed));
    const QString &message = std::get<QString>(parsed);
    QVERIFY2(message.startsWith(QStringLiteral("'%1' names no label printer: ").arg(text)),
             qPrintable(message));
    QVERIFY2(message.contains(refusal), qPrintable(message));
}

void TestLabelPrint::socketPrinted()
{
    SocketPrinter printer(5, 1 << 20);
    const QByteArray bytes = numbered(300000);
    const Answer answer = printed(socketAt(printer.port()), labelOf(bytes));
    QVERIFY2(answer.printed, qPrintable(answer.text));
    QCOMPARE(answer.text, QString());
    QCOMPARE(printer.received, bytes);
    QCOMPARE(printer.connections, 1);
}

// A printer that takes its time, 16 KiB each 20 ms beyond what the system's buffers hold, and
// still within the deadline.
void TestLabelPrint::socketSlowReader()
{
    SocketPrinter printer(20, 16384);
    const QByteArray bytes = numbered(8 << 20);
    const Answer answer = printed(socketAt(printer.port()), labelOf(bytes), 20s);
    QVERIFY2(answer.printed, qPrintable(answer.text));
    QVERIFY2(answer.afterMs > 1000, qPrintable(QString::number(answer.afterMs)));
    QCOMPARE(printer.received.size(), bytes.size());
    QVERIFY(printer.received == bytes);
}

void TestLabelPrint::socketRefused()
{
    quint16 port = 0;
    {
        QTcpServer gone;
        QVERIFY(gone.listen(QHostAddress::LocalHost));
        port = gone.serverPort();
    }
    const Answer answer = printed(socketAt(port), labelOf("^XA^XZ"));
    QVERIFY(!answer.printed);
    QCOMPARE(answer.text, QStringLiteral("Connection refused"));
    QVERIFY2(answer.afterMs < 5000, qPrintable(QString::number(answer.afterMs)));
}

// Accepted, never read: failed at the deadline and the connection reset, so that the printer,
// should it wake up, gets no more of the label than had reached it.
void TestLabelPrint::socketNeverReads()
{
    SocketPrinter printer(0, 0);
    const QByteArray bytes = numbered(64 << 20);
    const Answer answer = printed(socketAt(printer.port()), labelOf(bytes), 1500ms);
    QVERIFY(!answer.printed);
    QCOMPARE(answer.text, QStringLiteral("no answer within 1.5 s"));
    QVERIFY2(answer.afterMs >= 1500 && answer.afterMs < 3000,
             qPrintable(QString::number(answer.afterMs)));
    printer.readToTheEnd();
    const qsizetype reached = printer.received.size();
    QVERIFY2(reached < bytes.size(), qPrintable(QString::number(reached)));
    QVERIFY(bytes.startsWith(printer.received));
    // The sender is gone with printed(): a connection it made again waits in the backlog by now.
    printer.waitForNewConnection(0);
    QCOMPARE(printer.connections, 1);
}

// A printer that drops the connection with the label half read has not printed it, though
// the connection ends as a close does for QTcpSocket.
void TestLabelPrint::socketReset()
{
    SocketPrinter printer(0, 0);
    // 300 ms after the printer took the connection, however late a loaded machine makes it.
    QTimer connected;
    QObject::connect(&connected, &QTimer::timeout, &printer, [&] {
        if (printer.connections == 0)
            return;
        connected.stop();
        QTimer::singleShot(300, &printer, &SocketPrinter::hangUp);
    });
    connected.start(10);
    const Answer answer = printed(socketAt(printer.port()), labelOf(numbered(64 << 20)), 10s);
    QVERIFY(!answer.printed);
    QVERIFY2(answer.text == QLatin1String("Connection reset by peer") ||
                 answer.text == QLatin1String("Broken pipe"),
             qPrintable(answer.text));
    QVERIFY2(answer.afterMs < 5000, qPrintable(QString::number(answer.afterMs)));
}

void TestLabelPrint::folder()
{
    QTemporaryDir dir;
    const QByteArray bytes = "^XA^FDRow 7^FS^XZ\n";
    const Answer answer = printed({LabelDestination::Kind::Folder, dir.path(), 0}, labelOf(bytes));
    QVERIFY2(answer.printed, qPrintable(answer.text));
    const QString path = dir.filePath(QStringLiteral("dongles-row-7.zpl"));
    QCOMPARE(answer.text, path);
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("dongles-row-7.zpl")});
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), bytes);
}

// A plan's name never leads out of the folder, nor do two names give one file.
void TestLabelPrint::folderOfOddNames()
{
    QCOMPARE(labelFileName(labelOf({}, 3, QStringLiteral("../a/b%2F\n"))),
             QStringLiteral("..%2Fa%2Fb%252F%0A-row-3.zpl"));
    QTemporaryDir dir;
    const Answer answer = printed({LabelDestination::Kind::Folder, dir.path(), 0},
                                  labelOf("x", 3, QStringLiteral("../up")));
    QVERIFY2(answer.printed, qPrintable(answer.text));
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("..%2Fup-row-3.zpl"))));
}

void TestLabelPrint::folderMissing()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("gone"));
    const Answer answer = printed({LabelDestination::Kind::Folder, folder, 0}, labelOf("x"));
    QVERIFY(!answer.printed);
    QVERIFY2(
        answer.text.startsWith(folder + QStringLiteral("/dongles-row-7.zpl: cannot be written")),
        qPrintable(answer.text));
}

void TestLabelPrint::noLibcupsWithoutIpp()
{
    QVERIFY(!mapsLibcups());
}

void TestLabelPrint::ippPrinted()
{
    if (const QString missing = IppEvePrinter::missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    IppEvePrinter printer;
    QVERIFY2(printer.start(), qPrintable(printer.error()));
    const QByteArray bytes = "^XA\n^FO12,10^A0N,44,34^FDRow 7^FS\n^XZ\n";
    const Answer answer = printed({LabelDestination::Kind::Ipp, printer.uri(), 0}, labelOf(bytes));
    QVERIFY2(answer.printed, qPrintable(answer.text + u'\n' + printer.log()));
    QCOMPARE(answer.text, QStringLiteral("1"));
    QVERIFY(mapsLibcups());
    const QStringList jobs = QDir(printer.spoolFolder()).entryList(QDir::Files);
    QCOMPARE(jobs.size(), 1);
    QVERIFY2(jobs[0].contains(QLatin1String("dongles_row_7")), qPrintable(jobs[0]));
    QFile job(QDir(printer.spoolFolder()).filePath(jobs[0]));
    QVERIFY(job.open(QIODevice::ReadOnly));
    QCOMPARE(job.readAll(), bytes);
}

void TestLabelPrint::ippMediaEmpty()
{
    if (const QString missing = IppEvePrinter::missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    IppEvePrinter printer;
    QVERIFY2(printer.start("echo 'STATE: +media-empty-error' >&2\nexit 1\n"),
             qPrintable(printer.error()));
    const Answer answer =
        printed({LabelDestination::Kind::Ipp, printer.uri(), 0}, labelOf("^XA^XZ\n"));
    QVERIFY(!answer.printed);
    QVERIFY2(answer.text.startsWith(QStringLiteral("job 1 aborted: ")), qPrintable(answer.text));
    // As ippeveprinter reports the state its command set.
    QVERIFY2(answer.text.contains(QLatin1String("media-empty")), qPrintable(answer.text));
}

void TestLabelPrint::ippLate()
{
    if (const QString missing = IppEvePrinter::missing(); !missing.isEmpty())
        QSKIP(qPrintable(missing));
    IppEvePrinter printer;
    QVERIFY2(printer.start("sleep 30\n"), qPrintable(printer.error()));
    const Answer answer =
        printed({LabelDestination::Kind::Ipp, printer.uri(), 0}, labelOf("^XA^XZ\n"), 1500ms);
    QVERIFY(!answer.printed);
    QCOMPARE(answer.text, QStringLiteral("no answer within 1.5 s"));
    QVERIFY2(answer.afterMs >= 1500 && answer.afterMs < 3000,
             qPrintable(QString::number(answer.afterMs)));
    // Cancelled at the printer, not left to print once it can: ippeveprinter stops it once its
    // command ends.
    const QString state = printer.jobState(1);
    QVERIFY2(state.startsWith(QLatin1String("canceled")) ||
                 state == QLatin1String("processing processing-to-stop-point"),
             qPrintable(state));
}

void TestLabelPrint::ippJobBeforeLabel_data()
{
    QTest::addColumn<int>("createJob");
    QTest::addColumn<QList<int>>("operations");
    // What the request with the label says of the job: Send-Document's job and last document,
    // none in a Print-Job.
    QTest::addColumn<int>("jobOfLabel");
    QTest::addColumn<QByteArray>("lastDocument");

    QTest::newRow("the job, then its label")
        << int(ipp::SuccessfulOk)
        << QList<int>{ipp::CreateJob, ipp::SendDocument, ipp::GetJobAttributes} << 3
        << QByteArray(1, '\x01');
    QTest::newRow("a printer without Create-Job")
        << int(ipp::ServerErrorOperationNotSupported)
        << QList<int>{ipp::CreateJob, ipp::PrintJob, ipp::GetJobAttributes} << -1 << QByteArray();
}

// The job is created before the label goes, so that it has an id to be cancelled by.
void TestLabelPrint::ippJobBeforeLabel()
{
    QFETCH(int, createJob);
    QFETCH(QList<int>, operations);
    QFETCH(int, jobOfLabel);
    QFETCH(QByteArray, lastDocument);

    IppResponder printer([&](const IppRequest &request) {
        switch (request.operation) {
        case ipp::CreateJob:
            return IppAnswer{createJob, createJob == ipp::SuccessfulOk ? 3 : 0};
        case ipp::PrintJob:
            return IppAnswer{ipp::SuccessfulOk, 3};
        case ipp::GetJobAttributes:
            return IppAnswer{ipp::SuccessfulOk, 3, ipp::Completed};
        default:
            return IppAnswer{};
        }
    });
    const QByteArray bytes = "^XA^FDRow 7^FS^XZ\n";
    const Answer answer = printed({LabelDestination::Kind::Ipp, printer.uri(), 0}, labelOf(bytes));
    QVERIFY2(answer.printed, qPrintable(answer.text));
    QCOMPARE(answer.text, QStringLiteral("3"));
    QTRY_VERIFY(printer.clientGone());
    QCOMPARE(printer.operations(), operations);
    const IppRequest &created = printer.requests[0];
    QCOMPARE(created.attributes.value("job-name"), QByteArray("dongles row 7"));
    QCOMPARE(created.document, QByteArray());
    const IppRequest &sent = printer.requests[1];
    QCOMPARE(sent.document, bytes);
    QCOMPARE(sent.attributes.value("document-format"), QByteArray("application/vnd.zebra-zpl"));
    QCOMPARE(sent.integer("job-id"), jobOfLabel);
    QCOMPARE(sent.attributes.value("last-document"), lastDocument);
}

void TestLabelPrint::ippAnsweredLate_data()
{
    QTest::addColumn<int>("createJob");
    // The request whose answer comes after the deadline, though within the moment after it that a
    // cancel has.
    QTest::addColumn<int>("held");
    QTest::addColumn<QList<int>>("operations");
    QTest::addColumn<bool>("labelSent");

    QTest::newRow("Create-Job") << int(ipp::SuccessfulOk) << int(ipp::CreateJob)
                                << QList<int>{ipp::CreateJob, ipp::CancelJob} << false;
    QTest::newRow("Send-Document")
        << int(ipp::SuccessfulOk) << int(ipp::SendDocument)
        << QList<int>{ipp::CreateJob, ipp::SendDocument, ipp::CancelJob} << true;
    QTest::newRow("Print-Job, without Create-Job")
        << int(ipp::ServerErrorOperationNotSupported) << int(ipp::PrintJob)
        << QList<int>{ipp::CreateJob, ipp::PrintJob, ipp::CancelJob} << true;
}

// A deadline that passes before the printer has answered for the label cancels the job it names,
// and the label goes no further.
void TestLabelPrint::ippAnsweredLate()
{
    QFETCH(int, createJob);
    QFETCH(int, held);
    QFETCH(QList<int>, operations);
    QFETCH(bool, labelSent);

    IppResponder printer([&](const IppRequest &request) {
        IppAnswer answer;
        if (request.operation == ipp::CreateJob)
            answer = {createJob, createJob == ipp::SuccessfulOk ? 4 : 0};
        else if (request.operation != ipp::CancelJob)
            answer = {ipp::SuccessfulOk, 4};
        // A second past the deadline.
        if (request.operation == held)
            answer.holdMs = 2500;
        return answer;
    });
    const QByteArray bytes = "^XA^FDRow 7^FS^XZ\n";
    const Answer answer =
        printed({LabelDestination::Kind::Ipp, printer.uri(), 0}, labelOf(bytes), 1500ms);
    QVERIFY(!answer.printed);
    QCOMPARE(answer.text, QStringLiteral("no answer within 1.5 s"));
    QTRY_VERIFY(printer.clientGone());
    QCOMPARE(printer.operations(), operations);
    QCOMPARE(printer.requests.last().integer("job-id"), 4);
    QByteArray received;
    for (const IppRequest &request : printer.requests)
        received += request.document;
    QCOMPARE(received, labelSent ? bytes : QByteArray());
}

void TestLabelPrint::ippCancelRefused_data()
{
    QTest::addColumn<int>("cancelStatus");
    // What the printer says of the job once it has refused the cancel; its connection closed
    // instead where hangUp.
    QTest::addColumn<int>("state");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<bool>("hangUp");
    QTest::addColumn<bool>("labelPrinted");
    QTest::addColumn<QString>("text");

    QTest::newRow("completed meanwhile")
        << int(ipp::ClientErrorNotPossible) << int(ipp::Completed)
        << QByteArray("job-completed-successfully") << false << true << "5";
    QTest::newRow("aborted meanwhile")
        << int(ipp::ClientErrorNotPossible) << int(ipp::Aborted) << QByteArray("aborted-by-system")
        << false << false << "job 5 aborted: aborted-by-system";
    QTest::newRow("printing still")
        << int(ipp::ClientErrorNotPossible) << int(ipp::Processing) << QByteArray("job-printing")
        << false << false << "job 5 processing: job-printing";
    QTest::newRow("no word of the job") << int(ipp::ClientErrorNotPossible) << 0 << QByteArray()
                                        << true << false << "no answer within 1 s";
    QTest::newRow("cancelled") << int(ipp::SuccessfulOk) << 0 << QByteArray() << false << false
                               << "no answer within 1 s";
}

// A cancel at the deadline that the printer refuses, as the job has ended meanwhile: the job's
// state says what became of the label.
void TestLabelPrint::ippCancelRefused()
{
    QFETCH(int, cancelStatus);
    QFETCH(int, state);
    QFETCH(QByteArray, reason);
    QFETCH(bool, hangUp);
    QFETCH(bool, labelPrinted);
    QFETCH(QString, text);

    bool cancelAsked = false;
    IppResponder printer([&](const IppRequest &request) {
        switch (request.operation) {
        case ipp::CreateJob:
        case ipp::PrintJob:
            return IppAnswer{ipp::SuccessfulOk, 5};
        case ipp::CancelJob:
            cancelAsked = true;
            return IppAnswer{cancelStatus};
        case ipp::GetJobAttributes:
            if (!cancelAsked)
                return IppAnswer{ipp::SuccessfulOk, 5, ipp::Processing, "job-printing"};
            return IppAnswer{ipp::SuccessfulOk, 5, state, reason, 0, hangUp};
        default:
            return IppAnswer{};
        }
    });
    const Answer answer =
        printed({LabelDestination::Kind::Ipp, printer.uri(), 0}, labelOf("^XA^XZ\n"), 1s);
    QCOMPARE(answer.printed, labelPrinted);
    QCOMPARE(answer.text, text);
    QTRY_VERIFY(printer.clientGone());
    QCOMPARE(printer.operations().count(ipp::CancelJob), 1);
}

// A CUPS queue through the local server that CUPS_SERVER names, which sends the label on to the
// printer unchanged, raw; and a queue that server does not have.
void TestLabelPrint::queuePrinted()
{
    for (const QString &missing : {IppEvePrinter::missing(), CupsServer::missing()}) {
        if (!missing.isEmpty())
            QSKIP(qPrintable(missing));
    }
    IppEvePrinter printer;
    QVERIFY2(printer.start("exit 0\n"), qPrintable(printer.error()));
    CupsServer cups;
    QVERIFY2(cups.start(), qPrintable(cups.error()));
    QVERIFY2(cups.addQueue(QStringLiteral("Zebra_ZT410"), printer.uri()), qPrintable(cups.error()));
    qputenv("CUPS_SERVER", QFile::encodeName(cups.socketPath()));
    const auto unset = qScopeGuard([] { qunsetenv("CUPS_SERVER"); });

    // What ippeveprinter takes as it comes from a raw queue: a document it can tell by its first
    // bytes, which ZPL is not.
    const QByteArray bytes = "%!PS-Adobe-3.0\n% Row 7\nshowpage\n";
    const Answer answer =
        printed({LabelDestination::Kind::Queue, QStringLiteral("Zebra_ZT410"), 0}, labelOf(bytes));
    QVERIFY2(answer.printed, qPrintable(answer.text + u'\n' + cups.log()));
    QCOMPARE(answer.text, QStringLiteral("Zebra_ZT410-1"));
    // Under the job's name, beside what its command printed (.prn).
    const QStringList jobs =
        QDir(printer.spoolFolder()).entryList({QStringLiteral("*.ps")}, QDir::Files);
    QCOMPARE(jobs, QStringList{QStringLiteral("1-dongles_row_7.ps")});
    QFile job(QDir(printer.spoolFolder()).filePath(jobs[0]));
    QVERIFY(job.open(QIODevice::ReadOnly));
    QCOMPARE(job.readAll(), bytes);

    const Answer refused =
        printed({LabelDestination::Kind::Queue, QStringLiteral("Zebra_ZT411"), 0}, labelOf(bytes));
    QVERIFY(!refused.printed);
    QVERIFY2(refused.text.contains(QLatin1String("not exist")), qPrintable(refused.text));
}

QTEST_GUILESS_MAIN(TestLabelPrint)

#include "tst_labelprint.moc"
