// What a user without privileges meets: a port another program holds, a port they may not
// open, and nowhere to keep "doungle.hex". Run through run-unprivileged, in the window and
// through the command words of the real program.
#include "tests/support/programrun.h"
#include "tests/support/receivednothingmore.h"
#include "tests/support/windowdriver.h"
#include "tools/dongle/simulateddongle.h"

#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <csignal>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {
// The program from the build tree, as this user and without a display.
ProgramRun run(const QStringList &arguments)
{
    return {QStringLiteral(TOLVANE_PROGRAM), arguments};
}
} // namespace

class TestPortAccess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(::geteuid() != 0, "run through tests/run-unprivileged");
        QVERIFY2(QFileInfo(QStringLiteral(TOLVANE_PROGRAM)).isExecutable(),
                 "this user must reach the program in the build tree");
    }

    void portHeldExclusivelyFailsUntilReleased()
    {
        SimulatedDongle dongle;
        // What another program that opened the port exclusively leaves behind.
        const int holder = ::open(qPrintable(dongle.portPath()), O_RDWR | O_NOCTTY);
        QVERIFY(holder >= 0);
        QCOMPARE(::ioctl(holder, TIOCEXCL), 0);
        WindowDriver window(dongle.portPath());

        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Fail!", "Fail!"}));
        QVERIFY(dongle.frames().empty());

        ::ioctl(holder, TIOCNXCL);
        ::close(holder);
        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Fail!", "Fail!", "Upload OK"}));
    }

    void portWithoutPermissionFails()
    {
        SimulatedDongle dongle;
        QVERIFY(QFile::setPermissions(dongle.portPath(), {}));
        WindowDriver window(dongle.portPath());

        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Fail!", "Fail!"}));
        QVERIFY(dongle.frames().empty());
        // Beneath "Fail!", what the user can do about it.
        for (const MessageBoxWatcher::Box &box : window.boxes.boxes()) {
            QVERIFY2(box.informativeText.startsWith(dongle.portPath() + ": Permission denied"),
                     qPrintable(box.informativeText));
            QVERIFY2(box.informativeText.contains(QLatin1String("dialout group")),
                     qPrintable(box.informativeText));
        }
    }

    // Neither the executable's folder nor a home to fall back to: as when the file cannot be
    // written, the Download stops without a word.
    void nowhereToKeepTheRecordStopsTheDownload()
    {
        SimulatedDongle dongle;
        WindowDriver window(dongle.portPath());

        window.click("btnDownload");
        QVERIFY(window.boxes.texts().isEmpty());
        QVERIFY(receivedNothingMore(dongle));
    }

    void commandOnAPortItMayNotOpenFails_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<QStringList>("reasons");

        QTest::newRow("no permission") << false << QStringList{"Permission denied", "dialout"};
        QTest::newRow("held exclusively") << true << QStringList{"in use by another program"};
    }

    void commandOnAPortItMayNotOpenFails()
    {
        QFETCH(bool, held);
        QFETCH(QStringList, reasons);
        SimulatedDongle dongle;
        int holder = -1;
        if (held) {
            holder = ::open(qPrintable(dongle.portPath()), O_RDWR | O_NOCTTY);
            QVERIFY(holder >= 0);
            QCOMPARE(::ioctl(holder, TIOCEXCL), 0);
        } else {
            QVERIFY(QFile::setPermissions(dongle.portPath(), {}));
        }

        const ProgramOutcome outcome = run({"upload", "--port", dongle.portPath()}).finish();
        if (holder >= 0) {
            ::ioctl(holder, TIOCNXCL);
            ::close(holder);
        }
        QCOMPARE(outcome.status, 2);
        const QStringList messages = outcome.messages();
        QCOMPARE(messages.size(), 1);
        const QString &message = messages.front();
        QVERIFY2(message.startsWith("Fail! - " + dongle.portPath() + ": "), qPrintable(message));
        for (const QString &reason : reasons)
            QVERIFY2(message.contains(reason), qPrintable(message));
        QVERIFY(dongle.frames().empty());
    }

    void commandWithNowhereToKeepTheRecordFails()
    {
        // A copy of the program in a folder this user cannot write, wherever the build lies.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString program = folder.filePath(QStringLiteral("tolvane"));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_PROGRAM), program));
        const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
        QVERIFY(QFile::setPermissions(folder.path(), readOnly));
        const auto writable = qScopeGuard(
            [&] { QFile::setPermissions(folder.path(), readOnly | QFileDevice::WriteOwner); });
        QVERIFY(!QFileInfo(folder.path()).isWritable());
        SimulatedDongle dongle;

        const ProgramOutcome outcome =
            ProgramRun(program, {"download", "--port", dongle.portPath()}).finish();
        QCOMPARE(outcome.status, 73);
        const QStringList messages = outcome.messages();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages.front().startsWith(QLatin1String("Cannot write /nonexistent/")),
                 qPrintable(messages.front()));
        QVERIFY(dongle.frames().empty());
    }

    // An exclusive hold the stopped command left behind would refuse this user the next one.
    void interruptedCommandLeavesThePortFree()
    {
        SimulatedDongle dongle;
        const QStringList upload{"upload", "--port", dongle.portPath()};

        ProgramRun stopped = run(upload);
        QVERIFY(dongle.waitForFrames(1, 5s));
        stopped.sendSignal(SIGINT);
        const ProgramOutcome outcome = stopped.finish();
        QCOMPARE(outcome.exit, QProcess::CrashExit);
        QCOMPARE(outcome.status, SIGINT);

        const ProgramOutcome next = run(upload).finish();
        QCOMPARE(next.messages(), QStringList{"Upload OK"});
        QCOMPARE(next.status, 0);
    }
};

QTEST_MAIN(TestPortAccess)
#include "tst_portaccess.moc"
