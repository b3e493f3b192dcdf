// A bench's labels at its desk: each recorded before it is sent, one at a time in the order asked,
// never past its deadline, and a label whose sending cannot be recorded not sent at all. To a
// folder, whose files show what a printer would have got, and to real printers of the test's own:
// ippeveprinter, a printer that speaks IPP as the test says, and one on a socket.
#include "batchengine/labeldesk.h"
#include "labelprint/besidethread.h"
#include "tests/support/ippeveprinter.h"
#include "tests/support/ippresponder.h"
#include "tests/support/socketprinter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>

using namespace std::chrono_literals;

namespace {
Settings settingsOf(int row)
{
    return {QStringLiteral("10.9.0.%1").arg(row), QStringLiteral("10.9.0.254"),
            QString::number(row), QStringLiteral("none")};
}

// A desk of labels of a one-line template, writing them into a folder of its own unless given a
// printer.
class Desk {
public:
    explicit Desk(std::chrono::milliseconds deadline = std::chrono::seconds(30),
                  const QString &printer = {}, const QByteArray &text = "ROW {row}\n")
    {
        const QString templatePath = m_folder.filePath(QStringLiteral("label.txt"));
        QFile label(templatePath);
        if (!label.open(QIODevice::WriteOnly) || label.write(text) < 0)
            qFatal("cannot write %s", qPrintable(templatePath));
        label.close();
        QDir().mkpath(out());
        LabelRequest request{
            printer.isEmpty() ? QStringLiteral("file:") + out() : printer, templatePath, {}};
        request.deadline = deadline;
        auto opened = LabelDesk::open(request, QStringLiteral("plan"), QStringLiteral("bench"));
        if (auto *refusal = std::get_if<LabelDesk::Refusal>(&opened))
            qFatal("%s", qPrintable(refusal->reasons.join(u'\n')));
        desk = std::move(std::get<std::unique_ptr<LabelDesk>>(opened));
        QObject::connect(desk.get(), &LabelDesk::printed, [this](int row, const QString &job) {
            printed << row;
            jobs << job;
        });
        QObject::connect(desk.get(), &LabelDesk::failed, [this](int row, const QString &reason) {
            failed << row;
            reasons << reason;
            failedAtMs << clock.elapsed();
        });
        clock.start();
    }

    QString out() const { return m_folder.filePath(QStringLiteral("out")); }
    bool sent(int row) const
    {
        return QFile::exists(QDir(out()).filePath(QStringLiteral("plan-row-%1.txt").arg(row)));
    }
    // Until every label asked for has its answer.
    bool allAnswered(int labels, int timeoutMs = 5000) const
    {
        return QTest::qWaitFor([&] { return printed.size() + failed.size() >= labels; },
                               timeoutMs) &&
               desk->idle();
    }

    std::unique_ptr<LabelDesk> desk;
    QList<int> printed;
    QStringList jobs;
    QList<int> failed;
    QStringList reasons;
    // Since the desk was opened.
    QList<qint64> failedAtMs;
    QElapsedTimer clock;

private:
    QTemporaryDir m_folder;
};

// A template in a printer's own language, which the IPP printers here take.
const QByteArray Zpl = "^XA^FDROW {row}^FS^XZ\n";

QByteArray zplOf(int row)
{
    return "^XA^FDROW " + QByteArray::number(row) + "^FS^XZ\n";
}

// The printers of the test's own, as a row names them.
enum class Printer {
    // ippeveprinter, keeping each document.
    Ipp,
    // ippeveprinter whose job takes 30 s.
    IppPrintingTooLong,
    // ippeveprinter whose every job aborts, out of labels.
    IppOutOfLabels,
    // Speaks IPP as the test says: prints each label.
    IppAnswering,
    // Takes the job and the label, and never answers for the label.
    IppSilentAfterTheLabel,
    // Refuses the job of row 3 and prints the others.
    IppRefusingRow3,
    // Refuses the job of row 3, and never answers for the others' labels.
    IppRefusingRow3SilentAfter,
    // Reads all it gets.
    Socket,
    // A port nobody listens on.
    SocketGone,
};

// One printer of a kind, running until it goes.
class TestPrinter {
public:
    explicit TestPrinter(Printer kind)
        : m_kind(kind)
    {
        switch (kind) {
        case Printer::Ipp:
        case Printer::IppPrintingTooLong:
        case Printer::IppOutOfLabels:
            startEve();
            break;
        case Printer::IppAnswering:
        case Printer::IppSilentAfterTheLabel:
        case Printer::IppRefusingRow3:
        case Printer::IppRefusingRow3SilentAfter:
            m_responder = std::make_unique<IppResponder>(
                [this](const IppRequest &request) { return answer(request); });
            m_uri = m_responder->uri();
            break;
        case Printer::Socket:
            m_socket = std::make_unique<SocketPrinter>(5, 1 << 16);
            m_uri = QStringLiteral("socket://127.0.0.1:%1").arg(m_socket->port());
            break;
        case Printer::SocketGone: {
            QTcpServer gone;
            if (gone.listen(QHostAddress::LocalHost))
                m_uri = QStringLiteral("socket://127.0.0.1:%1").arg(gone.serverPort());
            break;
        }
        }
    }

    // Why the test cannot have it here (a program missing), or empty.
    QString missing() const { return m_missing; }
    // Why it did not start, or empty.
    QString error() const { return m_error; }
    QString uri() const { return m_uri; }

    // The labels as the printer got them, in the order it did.
    QByteArrayList documents() const
    {
        QByteArrayList documents;
        if (m_socket) {
            for (const QByteArray &line : m_socket->received.split('\n')) {
                if (!line.isEmpty())
                    documents << line + '\n';
            }
        } else if (m_responder) {
            for (const IppRequest &request : m_responder->requests) {
                if (!request.document.isEmpty())
                    documents << request.document;
            }
        } else if (m_eve) {
            // "NUMBER-JOB_NAME.dat", in the order of the jobs' numbers, beside what its command
            // printed (.prn).
            const QDir spool(m_eve->spoolFolder());
            QStringList files = spool.entryList({QStringLiteral("*.dat")}, QDir::Files);
            std::sort(files.begin(), files.end(), [](const QString &a, const QString &b) {
                return a.section(u'-', 0, 0).toInt() < b.section(u'-', 0, 0).toInt();
            });
            for (const QString &name : files) {
                QFile file(spool.filePath(name));
                documents << (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
            }
        }
        return documents;
    }

    // Whether the printer was told to cancel the first job: ippeveprinter stops it once its
    // command ends.
    bool cancelled() const
    {
        if (m_eve) {
            const QString state = m_eve->jobState(1);
            return state.startsWith(QLatin1String("canceled")) ||
                   state == QLatin1String("processing processing-to-stop-point");
        }
        return m_responder && std::any_of(m_responder->requests.begin(),
                                          m_responder->requests.end(), [](const IppRequest &r) {
                                              return r.operation == ipp::CancelJob &&
                                                     r.integer("job-id") == 1;
                                          });
    }

private:
    void startEve()
    {
        m_missing = IppEvePrinter::missing();
        if (!m_missing.isEmpty())
            return;
        m_eve = std::make_unique<IppEvePrinter>();
        // A command that prints at once, as ippeveprinter's own printing takes seconds a job.
        const QByteArray script = m_kind == Printer::IppPrintingTooLong ? "sleep 30\n"
                                  : m_kind == Printer::IppOutOfLabels
                                      ? "echo 'STATE: +media-empty-error' >&2\nexit 1\n"
                                      : "exit 0\n";
        if (!m_eve->start(script))
            m_error = m_eve->error();
        m_uri = m_eve->uri();
    }

    // The responder's jobs numbered from 1 as they come.
    IppAnswer answer(const IppRequest &request)
    {
        const int job = request.integer("job-id");
        switch (request.operation) {
        case ipp::CreateJob:
            if ((m_kind == Printer::IppRefusingRow3 ||
                 m_kind == Printer::IppRefusingRow3SilentAfter) &&
                request.attributes.value("job-name") == "plan row 3")
                return {ipp::ClientErrorNotPossible};
            return {ipp::SuccessfulOk, ++m_jobs};
        case ipp::SendDocument: {
            IppAnswer taken{ipp::SuccessfulOk, job};
            // Longer than any test waits.
            if (m_kind == Printer::IppSilentAfterTheLabel ||
                m_kind == Printer::IppRefusingRow3SilentAfter)
                taken.holdMs = 600000;
            return taken;
        }
        case ipp::GetJobAttributes:
            return {ipp::SuccessfulOk, job, ipp::Completed};
        default:
            return {};
        }
    }

    const Printer m_kind;
    QString m_missing;
    QString m_error;
    QString m_uri;
    std::unique_ptr<IppEvePrinter> m_eve;
    std::unique_ptr<IppResponder> m_responder;
    std::unique_ptr<SocketPrinter> m_socket;
    int m_jobs = 0;
};
} // namespace

Q_DECLARE_METATYPE(Printer)

class TestLabelDesk : public QObject {
    Q_OBJECT

private slots:
    // What a printer's answer left running beside the desk (a cancel) ends within its test.
    void cleanup() { QTRY_COMPARE_WITH_TIMEOUT(besideWorkRunning(), 0, 15000); }

    // Recorded before its first byte leaves, printed in the order asked, each once.
    void recordedThenSentInOrder()
    {
        Desk folder;
        QList<int> recorded;
        folder.desk->setSendingRecorder([&](int row) {
            // Not a byte of it is out yet.
            if (!folder.sent(row))
                recorded << row;
            return true;
        });
        for (const int row : {4, 2, 7})
            folder.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        // A second ask for a row waiting is that one.
        folder.desk->print(7, settingsOf(7), QDateTime::currentDateTimeUtc());
        QVERIFY(folder.allAnswered(3));
        QCOMPARE(recorded, (QList<int>{4, 2, 7}));
        QCOMPARE(folder.printed, (QList<int>{4, 2, 7}));
        QVERIFY(folder.failed.isEmpty());
    }

    // The ledger could not say it was sent: a label nobody would know of is not printed.
    void notRecordedNotSent()
    {
        Desk folder;
        folder.desk->setSendingRecorder([](int row) { return row != 3; });
        for (const int row : {3, 5})
            folder.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        QVERIFY(folder.allAnswered(2));
        QCOMPARE(folder.failed, QList<int>{3});
        QVERIFY2(folder.reasons.value(0).contains(QLatin1String("not sent")),
                 qPrintable(folder.reasons.value(0)));
        QVERIFY(!folder.sent(3));
        QCOMPARE(folder.printed, QList<int>{5});
        QVERIFY(folder.sent(5));
    }

    // Past its deadline before its turn: failed, never sent.
    void pastItsDeadlineNeverSent()
    {
        Desk folder(std::chrono::milliseconds::zero());
        bool recorded = false;
        folder.desk->setSendingRecorder([&](int) { return recorded = true; });
        folder.desk->print(2, settingsOf(2), QDateTime::currentDateTimeUtc());
        QVERIFY(folder.allAnswered(1));
        QCOMPARE(folder.failed, QList<int>{2});
        QVERIFY(!recorded);
        QVERIFY(!folder.sent(2));
    }

    // What waits fails at once when the bench stops; the desk is idle after.
    void droppedWhenTheBenchStops()
    {
        Desk folder;
        QSignalSpy idle(folder.desk.get(), &LabelDesk::nowIdle);
        for (const int row : {2, 3, 4})
            folder.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        folder.desk->dropWaiting();
        QVERIFY(folder.allAnswered(3));
        QCOMPARE(folder.failed, (QList<int>{3, 4}));
        QCOMPARE(folder.printed, QList<int>{2});
        QVERIFY(!folder.sent(3) && !folder.sent(4));
        QTRY_VERIFY(!idle.isEmpty());
    }

    void printedInOrderAtThePrinter_data()
    {
        QTest::addColumn<Printer>("printer");
        QTest::newRow("ippeveprinter") << Printer::Ipp;
        QTest::newRow("IPP printer of the test's own") << Printer::IppAnswering;
    }

    // One at a time, in the order asked: the printer gets them in that order, and each is
    // answered as the printer said, with its job.
    void printedInOrderAtThePrinter()
    {
        QFETCH(Printer, printer);
        const TestPrinter at(printer);
        if (!at.missing().isEmpty())
            QSKIP(qPrintable(at.missing()));
        QVERIFY2(at.error().isEmpty(), qPrintable(at.error()));
        Desk desk(60s, at.uri(), Zpl);
        const QList<int> rows{4, 2, 7};
        for (const int row : rows)
            desk.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        QVERIFY(desk.allAnswered(3, 60000));
        QVERIFY2(desk.failed.isEmpty(), qPrintable(desk.reasons.join(u'\n')));
        QCOMPARE(desk.printed, rows);
        QCOMPARE(desk.jobs, (QStringList{"1", "2", "3"}));
        QCOMPARE(at.documents(), (QByteArrayList{zplOf(4), zplOf(2), zplOf(7)}));
    }

    void silentPrinterFailsAtTheDeadline_data()
    {
        QTest::addColumn<Printer>("printer");
        QTest::newRow("IPP printer silent after the label") << Printer::IppSilentAfterTheLabel;
        QTest::newRow("ippeveprinter printing too long") << Printer::IppPrintingTooLong;
    }

    // A printer that does not answer for the label: failed at its deadline, not before and no
    // later than a cancel takes after it (4 s), and the job cancelled at the printer, never left
    // to print later by itself.
    void silentPrinterFailsAtTheDeadline()
    {
        QFETCH(Printer, printer);
        const TestPrinter at(printer);
        if (!at.missing().isEmpty())
            QSKIP(qPrintable(at.missing()));
        QVERIFY2(at.error().isEmpty(), qPrintable(at.error()));
        Desk desk(1s, at.uri(), Zpl);
        desk.desk->print(2, settingsOf(2), QDateTime::currentDateTimeUtc());
        QVERIFY(desk.allAnswered(1, 20000));
        QCOMPARE(desk.failed, QList<int>{2});
        QCOMPARE(desk.reasons.value(0), QStringLiteral("no answer within 1 s"));
        const qint64 failedAt = desk.failedAtMs.value(0);
        QVERIFY2(failedAt >= 1000 && failedAt < 5000, qPrintable(QString::number(failedAt)));
        QTRY_VERIFY(at.cancelled());
        QCOMPARE(at.documents(), QByteArrayList{zplOf(2)});
    }

    // A label that waited for the one before it has only what is left of its deadline, and its
    // failure names the deadline the operator set, not what was left of it.
    void labelThatWaitedFailsWithinWhatIsLeft()
    {
        const TestPrinter at(Printer::IppRefusingRow3SilentAfter);
        QVERIFY2(at.error().isEmpty(), qPrintable(at.error()));
        Desk desk(2s, at.uri(), Zpl);
        desk.desk->print(3, settingsOf(3), QDateTime::currentDateTimeUtc());
        desk.desk->print(5, settingsOf(5), QDateTime::currentDateTimeUtc());
        // Row 5 waits this long at least: row 3's refusal needs the event loop.
        QThread::msleep(100);
        QVERIFY(desk.allAnswered(2, 20000));
        QCOMPARE(desk.failed, (QList<int>{3, 5}));
        QCOMPARE(desk.reasons.value(1), QStringLiteral("no answer within 2 s"));
        const qint64 failedAt = desk.failedAtMs.value(1);
        QVERIFY2(failedAt >= 2000 && failedAt < 6000, qPrintable(QString::number(failedAt)));
    }

    void refusedByThePrinter_data()
    {
        QTest::addColumn<Printer>("printer");
        // What the refusal's reason holds of the printer's.
        QTest::addColumn<QString>("reason");
        QTest::newRow("IPP printer refusing the job") << Printer::IppRefusingRow3 << "not-possible";
        QTest::newRow("ippeveprinter out of labels") << Printer::IppOutOfLabels << "media-empty";
        QTest::newRow("socket printer refusing the connection")
            << Printer::SocketGone << "Connection refused";
    }

    // A printer that refuses a label: failed with the printer's reason as the printer says it,
    // long before the deadline.
    void refusedByThePrinter()
    {
        QFETCH(Printer, printer);
        QFETCH(QString, reason);
        const TestPrinter at(printer);
        if (!at.missing().isEmpty())
            QSKIP(qPrintable(at.missing()));
        QVERIFY2(at.error().isEmpty(), qPrintable(at.error()));
        Desk desk(120s, at.uri(), Zpl);
        desk.desk->print(3, settingsOf(3), QDateTime::currentDateTimeUtc());
        QVERIFY(desk.allAnswered(1, 60000));
        QCOMPARE(desk.failed, QList<int>{3});
        QVERIFY2(desk.reasons.value(0).contains(reason), qPrintable(desk.reasons.value(0)));
    }

    // The labels after one refused go on in their turn.
    void nextLabelsAfterARefusal()
    {
        const TestPrinter at(Printer::IppRefusingRow3);
        Desk desk(60s, at.uri(), Zpl);
        for (const int row : {3, 5, 7})
            desk.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        QVERIFY(desk.allAnswered(3, 60000));
        QCOMPARE(desk.failed, QList<int>{3});
        QCOMPARE(desk.printed, (QList<int>{5, 7}));
        QCOMPARE(at.documents(), (QByteArrayList{zplOf(5), zplOf(7)}));
    }

    void droppedNeverReachThePrinter_data()
    {
        QTest::addColumn<Printer>("printer");
        QTest::newRow("ippeveprinter") << Printer::Ipp;
        QTest::newRow("socket printer") << Printer::Socket;
    }

    // The bench stops with labels waiting behind the one printing: those fail at once and never
    // reach the printer; the one printing goes on to the printer's answer, and only then is the
    // desk idle.
    void droppedNeverReachThePrinter()
    {
        QFETCH(Printer, printer);
        const TestPrinter at(printer);
        if (!at.missing().isEmpty())
            QSKIP(qPrintable(at.missing()));
        QVERIFY2(at.error().isEmpty(), qPrintable(at.error()));
        Desk desk(60s, at.uri(), Zpl);
        QSignalSpy idle(desk.desk.get(), &LabelDesk::nowIdle);
        for (const int row : {2, 3, 4})
            desk.desk->print(row, settingsOf(row), QDateTime::currentDateTimeUtc());
        desk.desk->dropWaiting();
        QCOMPARE(desk.failed, (QList<int>{3, 4}));
        QCOMPARE(desk.reasons,
                 QStringList(2, QStringLiteral("the bench stopped before it was sent")));
        QVERIFY(!desk.desk->idle());
        QVERIFY(idle.isEmpty());
        QVERIFY(desk.allAnswered(3, 60000));
        QCOMPARE(desk.printed, QList<int>{2});
        QTRY_COMPARE(idle.size(), 1);
        QCOMPARE(at.documents(), QByteArrayList{zplOf(2)});
    }
};

QTEST_GUILESS_MAIN(TestLabelDesk)
#include "tst_labeldesk.moc"
