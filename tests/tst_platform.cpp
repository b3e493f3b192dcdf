// The system's part of the program: a file's lock between processes, where the program may
// write and where it runs from, and the stop signals' notice and end. Its own runs as children
// hold a lock, report their folder or take signals.
#include "platform/filelock.h"
#include "platform/folders.h"
#include "platform/stopsignals.h"
#include "tests/support/programrun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {
constexpr auto LockChild = "--hold-lock";
constexpr auto FolderChild = "--say-folder";
constexpr auto StopChild = "--take-signals";

// Whether a lock on the file could be taken now, asked without waiting for it.
bool lockIsFree(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0)
        ::close(fd);
    return free;
}

void say(const char *line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Holds the lock until a line comes on standard input, and leaves a mark just before letting go.
int holdLock(const QString &path)
{
    const FileLock lock(path, path);
    if (!lock.isLocked())
        return 1;
    say("locked");
    char line[8];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    QFile mark(path + QStringLiteral(".released"));
    return mark.open(QIODevice::WriteOnly) ? 0 : 1;
}

// kills: a second SIGINT under Repeat::Kills. ended: two SIGTERMs noted, then ended by the last.
int takeSignals(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    const bool kills = std::strcmp(argv[2], "kills") == 0;
    const int signal = kills ? SIGINT : SIGTERM;
    const StopSignals stops(kills ? StopSignals::Repeat::Kills : StopSignals::Repeat::Noted);
    QSignalSpy stopped(&stops, &StopSignals::stopped);
    for (int raised = 1; raised <= 2; ++raised) {
        std::raise(signal);
        if (!stopped.wait(30000))
            return 1;
        say("noted");
    }
    StopSignals::endBy(StopSignals::last());
}
} // namespace

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void lockOfAnotherProcessIsWaitedFor_data();
    void lockOfAnotherProcessIsWaitedFor();
    void mayWriteIn_data();
    void mayWriteIn();
    void executableFolderIsTheFileItLinksTo();
    void stopIsNotedOnTheWatchsThread_data();
    void stopIsNotedOnTheWatchsThread();
    void signalsTogetherAreOneNotice();
    void stopEndsTheProcess_data();
    void stopEndsTheProcess();
};

// The lock goes with the process that holds it, whether it lets go or is killed.
void TestPlatform::lockOfAnotherProcessIsWaitedFor_data()
{
    QTest::addColumn<bool>("killed");

    QTest::newRow("holder lets go") << false;
    QTest::newRow("holder killed") << true;
}

void TestPlatform::lockOfAnotherProcessIsWaitedFor()
{
    using namespace std::chrono_literals;
    QFETCH(bool, killed);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString path = root.filePath(QStringLiteral("record.lock"));

    QProcess holder;
    holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(LockChild), path});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += holder.readAllStandardOutput()).contains("locked\n"), 30000);
    QVERIFY(!lockIsFree(path));

    std::future<bool> waited = std::async(std::launch::async, [&] {
        const FileLock lock(path, path);
        // Taken only once the holder has left its mark, or is gone.
        return lock.isLocked() && (killed || QFile::exists(path + QStringLiteral(".released")));
    });
    // Gone before the waiting thread is joined, should a check fail first.
    auto ended = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    if (killed)
        holder.kill();
    else
        QVERIFY(holder.write("\n") == 1 && holder.waitForBytesWritten(30000));
    QVERIFY(waited.wait_for(30s) == std::future_status::ready);
    QVERIFY(waited.get());
    QVERIFY(holder.waitForFinished(30000));
    QCOMPARE(holder.exitStatus(), killed ? QProcess::CrashExit : QProcess::NormalExit);
    QVERIFY(lockIsFree(path));
}

// Whether a record can be kept there, as a write would find, whoever runs the test, root too.
void TestPlatform::mayWriteIn_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("may");

    QTest::newRow("a folder of one's own") << QStringLiteral(".") << true;
    QTest::newRow("a folder that is not there") << QStringLiteral("missing") << false;
    QTest::newRow("a folder under a file") << QStringLiteral("file/folder") << false;
}

void TestPlatform::mayWriteIn()
{
    QFETCH(QString, folder);
    QFETCH(bool, may);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QFile file(root.filePath(QStringLiteral("file")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QCOMPARE(Folders::mayWriteIn(root.filePath(folder)), may);
    // The answer leaves nothing behind.
    QCOMPARE(QDir(root.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("file")});
}

// Run through a link in another folder, before QCoreApplication exists: the modules lie beside
// the program itself, not beside the link.
void TestPlatform::executableFolderIsTheFileItLinksTo()
{
    QTemporaryDir linkFolder;
    QVERIFY(linkFolder.isValid());
    const QString link = linkFolder.filePath(QStringLiteral("linked"));
    QVERIFY(QFile::link(QCoreApplication::applicationFilePath(), link));

    ProgramRun child(link, {QLatin1String(FolderChild)});
    const ProgramOutcome outcome = child.finish();
    QCOMPARE(outcome.exit, QProcess::NormalExit);
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.out, QCoreApplication::applicationDirPath() + u'\n');
}

void TestPlatform::stopIsNotedOnTheWatchsThread_data()
{
    QTest::addColumn<int>("signal");

    QTest::newRow("Ctrl+C") << SIGINT;
    QTest::newRow("a kill") << SIGTERM;
    QTest::newRow("a hang-up") << SIGHUP;
}

// The handler runs on whichever thread the system picks; the notice comes on the watch's own.
void TestPlatform::stopIsNotedOnTheWatchsThread()
{
    QFETCH(int, signal);
    const StopSignals stops(StopSignals::Repeat::Noted);
    QThread *noticedOn = nullptr;
    connect(&stops, &StopSignals::stopped, this, [&] { noticedOn = QThread::currentThread(); });
    QSignalSpy stopped(&stops, &StopSignals::stopped);

    std::thread raising([&] { std::raise(signal); });
    raising.join();
    QVERIFY(stopped.wait(30000));
    QCOMPARE(noticedOn, QThread::currentThread());
    QCOMPARE(StopSignals::last(), signal);
}

// Signals that come before the loop looks are told once, and the next one again.
void TestPlatform::signalsTogetherAreOneNotice()
{
    const StopSignals stops(StopSignals::Repeat::Noted);
    QSignalSpy stopped(&stops, &StopSignals::stopped);

    std::raise(SIGTERM);
    std::raise(SIGINT);
    QVERIFY(stopped.wait(30000));
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count(), 1);
    QCOMPARE(StopSignals::last(), SIGINT);
    std::raise(SIGHUP);
    QVERIFY(stopped.wait(30000));
    QCoreApplication::processEvents();
    QCOMPARE(stopped.count(), 2);
}

// For the shell or script that sent it, the process ends as the signal would have ended it.
void TestPlatform::stopEndsTheProcess_data()
{
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("signal");

    QTest::newRow("a second one kills at once") << "kills"
                                                << "noted\n"
                                                << SIGINT;
    QTest::newRow("noted ones end by the last") << "ended"
                                                << "noted\nnoted\n"
                                                << SIGTERM;
}

void TestPlatform::stopEndsTheProcess()
{
    QFETCH(QString, repeat);
    QFETCH(QString, said);
    QFETCH(int, signal);

    ProgramRun child(QCoreApplication::applicationFilePath(), {QLatin1String(StopChild), repeat});
    const ProgramOutcome outcome = child.finish();
    QCOMPARE(outcome.out, said);
    QCOMPARE(outcome.exit, QProcess::CrashExit);
    QCOMPARE(outcome.status, signal);
}

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], LockChild) == 0)
        return holdLock(QString::fromLocal8Bit(argv[2]));
    if (argc == 2 && std::strcmp(argv[1], FolderChild) == 0) {
        const QByteArray folder = QFile::encodeName(Folders::executable());
        say(folder.constData());
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], StopChild) == 0)
        return takeSignals(argc, argv);
    const QCoreApplication app(argc, argv);
    TestPlatform test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_platform.moc"
