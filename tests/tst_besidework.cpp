// Work beside the caller: a few threads at most, every job answered on its receiver's thread and
// never once the receiver is gone, and the program's end waiting for what runs. The end is that of
// a child: this test's own program, started with ChildMode.
#include "labelprint/besidethread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QProcess>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QWaitCondition>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include <poll.h>
#include <unistd.h>

namespace {

const char *const ChildMode = "--end-while-working";

// Work that holds its thread until the test lets it go, counting how many hold one at once.
class Gate {
public:
    PrintAnswer pass(int job)
    {
        QMutexLocker locker(&m_mutex);
        ++m_started;
        m_peak = std::max(m_peak, ++m_running);
        // Bounded, as all work beside must be.
        const QDeadlineTimer deadline(30000);
        while (!m_open && m_opened.wait(&m_mutex, deadline)) {
        }
        --m_running;
        return {m_open, QString::number(job)};
    }

    void open()
    {
        const QMutexLocker locker(&m_mutex);
        m_open = true;
        m_opened.wakeAll();
    }

    int started() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_started;
    }
    int running() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_running;
    }
    int peak() const
    {
        const QMutexLocker locker(&m_mutex);
        return m_peak;
    }

private:
    mutable QMutex m_mutex;
    QWaitCondition m_opened;
    bool m_open = false;
    int m_started = 0;
    int m_running = 0;
    int m_peak = 0;
};

// A receiver whose answers land in memory of its own, so that one delivered after it is gone is
// a use after free that the sanitizers' build reports; counted where the test still sees them.
class Receiver : public QObject {
public:
    void run(std::function<PrintAnswer()> work)
    {
        runBeside(std::move(work), this, [this](const PrintAnswer &answer) {
            answers->push_back(answer.text);
            answeredOn = QThread::currentThread();
            ++*answered;
        });
    }

    const std::unique_ptr<QStringList> answers = std::make_unique<QStringList>();
    QThread *answeredOn = nullptr;
    // After the two above, which it makes safe to read from another thread.
    const std::shared_ptr<std::atomic<int>> answered = std::make_shared<std::atomic<int>>(0);
};

void say(const QByteArray &line)
{
    const QByteArray text = line + '\n';
    // One write a line, so that the lines of several threads never mix.
    if (::write(STDOUT_FILENO, text.constData(), size_t(text.size())) != text.size())
        std::abort();
}

// The parent's "go", one a job, or false once the deadline has passed.
bool heardGo(const QDeadlineTimer &deadline)
{
    char word[3];
    size_t got = 0;
    while (got < sizeof word) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (::poll(&in, 1, int(qMax<qint64>(deadline.remainingTime(), 0))) <= 0)
            return false;
        const ssize_t read = ::read(STDIN_FILENO, word + got, sizeof word - got);
        if (read <= 0)
            return false;
        got += size_t(read);
    }
    return std::memcmp(word, "go\n", sizeof word) == 0;
}

// The child: that many jobs, each waiting for its "go" within the deadline; the program ends as
// soon as those that can run have started.
int endWhileWorking(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const int jobs = QByteArray(argv[2]).toInt();
    const int deadlineMs = QByteArray(argv[3]).toInt();
    Receiver receiver;
    // The jobs go on using it after the program's own code has ended.
    static QSemaphore started;
    for (int job = 0; job < jobs; ++job) {
        receiver.run([job, deadlineMs] {
            say("started " + QByteArray::number(job));
            started.release();
            const bool go = heardGo(QDeadlineTimer(deadlineMs));
            say((go ? "done " : "late ") + QByteArray::number(job));
            return PrintAnswer{go, {}};
        });
    }
    started.acquire(std::min(jobs, BesideThreads));
    say("main ended");
    return 0;
}

QStringList sorted(QStringList lines)
{
    lines.sort();
    return lines;
}

QStringList numbered(const QString &word, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << word + u' ' + QString::number(i);
    return sorted(lines);
}

} // namespace

class TestBesideWork : public QObject {
    Q_OBJECT

    std::unique_ptr<Gate> m_gate;

private slots:
    void init() { m_gate = std::make_unique<Gate>(); }

    // What a test left holding its thread ends within it, never beside the next.
    void cleanup()
    {
        m_gate->open();
        QTRY_COMPARE_WITH_TIMEOUT(besideWorkRunning(), 0, 30000);
        m_gate.reset();
    }

    // Three times as many jobs as threads: never more at once than there are threads, every one
    // answered in the end, each with its own answer.
    void moreJobsThanThreadsAllAnswered()
    {
        const int jobs = 3 * BesideThreads;
        Receiver receiver;
        for (int job = 0; job < jobs; ++job)
            receiver.run([gate = m_gate.get(), job] { return gate->pass(job); });
        QTRY_COMPARE(m_gate->running(), BesideThreads);
        // With every thread held, none of the rest has begun.
        QCOMPARE(m_gate->started(), BesideThreads);
        QCOMPARE(receiver.answered->load(), 0);
        m_gate->open();
        QTRY_COMPARE(receiver.answered->load(), jobs);
        QStringList expected;
        for (int job = 0; job < jobs; ++job)
            expected << QString::number(job);
        QCOMPARE(sorted(*receiver.answers), sorted(expected));
        QCOMPARE(m_gate->peak(), BesideThreads);
        QTRY_COMPARE(besideWorkRunning(), 0);
    }

    void answeredOnTheReceiversThread_data()
    {
        QTest::addColumn<bool>("threadOfItsOwn");
        QTest::newRow("the caller's thread") << false;
        QTest::newRow("a thread of its own") << true;
    }

    void answeredOnTheReceiversThread()
    {
        QFETCH(bool, threadOfItsOwn);
        QThread other;
        Receiver receiver;
        if (threadOfItsOwn) {
            receiver.moveToThread(&other);
            other.start();
        }
        const auto stop = qScopeGuard([&other] {
            other.quit();
            other.wait();
        });
        // From the receiver's own thread, as its callers run it.
        QMetaObject::invokeMethod(&receiver, [&receiver, gate = m_gate.get()] {
            receiver.run([gate] { return gate->pass(1); });
        });
        QTRY_COMPARE(m_gate->running(), 1);
        m_gate->open();
        QTRY_COMPARE(receiver.answered->load(), 1);
        QCOMPARE(receiver.answeredOn, threadOfItsOwn ? &other : QThread::currentThread());
    }

    void noAnswerOnceTheReceiverIsGone_data()
    {
        QTest::addColumn<QString>("goneWhen");
        QTest::newRow("while the work waits for a thread") << "waits";
        QTest::newRow("while the work runs") << "runs";
        QTest::newRow("with the answer on its way") << "answered";
    }

    void noAnswerOnceTheReceiverIsGone()
    {
        QFETCH(QString, goneWhen);
        Receiver holding;
        const int held = goneWhen == QLatin1String("waits") ? BesideThreads : 0;
        for (int job = 0; job < held; ++job)
            holding.run([gate = m_gate.get(), job] { return gate->pass(job); });
        QTRY_COMPARE(m_gate->running(), held);

        auto gone = std::make_unique<Receiver>();
        const auto answered = gone->answered;
        if (goneWhen == QLatin1String("answered")) {
            gone->run([] { return PrintAnswer{true, QStringLiteral("late")}; });
            // The answer is posted once the work has ended; no event is handled meanwhile.
            const QDeadlineTimer deadline(30000);
            while (besideWorkRunning() > 0 && !deadline.hasExpired())
                QThread::yieldCurrentThread();
            QCOMPARE(besideWorkRunning(), 0);
        } else {
            gone->run([gate = m_gate.get()] { return gate->pass(99); });
            if (goneWhen == QLatin1String("runs"))
                QTRY_COMPARE(m_gate->running(), 1);
            else
                QCOMPARE(m_gate->started(), BesideThreads);
        }
        QCOMPARE(answered->load(), 0);
        gone.reset();

        m_gate->open();
        QTRY_COMPARE(besideWorkRunning(), 0);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        // The work of the receiver gone ran all the same, its answer dropped.
        QCOMPARE(m_gate->started(), held + (goneWhen == QLatin1String("answered") ? 0 : 1));
        QCOMPARE(answered->load(), 0);
        QTRY_COMPARE(holding.answered->load(), held);
    }

    // The child's lines: each job that could run started before its program ended, and finished
    // after, as the end waited for it; a job that had no thread when the program ended never
    // started.
    void programEndWaitsForWhatRuns_data()
    {
        QTest::addColumn<int>("jobs");
        QTest::addColumn<bool>("go");
        QTest::addColumn<QStringList>("afterTheEnd");
        QTest::newRow("running work finished")
            << 1 << true << QStringList{QStringLiteral("done 0")};
        QTest::newRow("waiting work never started")
            << BesideThreads + 2 << true << numbered(QStringLiteral("done"), BesideThreads);
        QTest::newRow("work that hears nothing ends at its deadline")
            << 1 << false << QStringList{QStringLiteral("late 0")};
    }

    void programEndWaitsForWhatRuns()
    {
        QFETCH(int, jobs);
        QFETCH(bool, go);
        QFETCH(QStringList, afterTheEnd);
        const int running = std::min(jobs, BesideThreads);
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(ChildMode), QString::number(jobs),
                     QString::number(go ? 30000 : 1000)});
        QVERIFY2(child.waitForStarted(), qPrintable(child.errorString()));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += child.readAllStandardOutput()).contains("main ended\n"),
                                 30000);
        if (go)
            child.write(QByteArray("go\n").repeated(running));
        const bool ended = child.waitForFinished(30000);
        if (!ended)
            child.kill();
        QVERIFY(ended);
        out += child.readAllStandardOutput();
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
        const QStringList lines = QString::fromLatin1(out).split(u'\n', Qt::SkipEmptyParts);
        const qsizetype end = lines.indexOf(QStringLiteral("main ended"));
        QCOMPARE(sorted(lines.mid(0, end)), numbered(QStringLiteral("started"), running));
        QCOMPARE(sorted(lines.mid(end + 1)), afterTheEnd);
    }
};

int main(int argc, char **argv)
{
    if (argc == 4 && std::strcmp(argv[1], ChildMode) == 0)
        return endWhileWorking(argc, argv);
    const QCoreApplication app(argc, argv);
    TestBesideWork test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_besidework.moc"
