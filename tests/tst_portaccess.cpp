// What a user without privileges meets: a port another program holds, a port they may not
// open, and nowhere to keep "doungle.hex". Run through run-unprivileged.
#include "simulateddongle.h"
#include "windowdriver.h"

#include <QFile>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

class TestPortAccess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(::geteuid() != 0, "run through tests/run-unprivileged"); }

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
    }

    // Neither the executable's folder nor a home to fall back to: as when the file cannot be
    // written, the Download stops without a word.
    void nowhereToKeepTheRecordStopsTheDownload()
    {
        SimulatedDongle dongle;
        WindowDriver window(dongle.portPath());

        window.click("btnDownload");
        QTest::qWait(200);
        QVERIFY(window.boxes.texts().isEmpty());
        QVERIFY(dongle.frames().empty());
    }
};

QTEST_MAIN(TestPortAccess)
#include "tst_portaccess.moc"
