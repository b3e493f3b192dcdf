// Commands against a device or a port that misbehaves, from the click to the last message.
#include "config/configfile.h"
#include "tests/support/receivednothingmore.h"
#include "tests/support/windowdriver.h"
#include "tools/dongle/simulateddongle.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

class TestTransactionFaults : public QObject {
    Q_OBJECT

private slots:
    void silentDeviceTimesOutAfterFiveWrites()
    {
        SimulatedDongle dongle(DongleBehaviour{.silent = true});
        WindowDriver window(dongle.portPath());

        const auto clicked = window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), QStringList{"Time Out"});
        // The window's "Time Out" box says no more than it always has.
        QVERIFY(window.boxes.boxes().front().informativeText.isEmpty());
        QCOMPARE(window.boxes.cutCaptions(), QString());
        const auto frames = dongle.frames();
        QCOMPARE(frames.size(), size_t(6));
        for (size_t i = 2; i < frames.size(); ++i)
            QCOMPARE(frames[i].bytes, frames[1].bytes);
        const auto timedOut = msBetween(clicked, window.boxes.boxes().front().shown);
        QVERIFY2(timedOut >= 6300 && timedOut < 6300 + slack(1700),
                 qPrintable(QString::number(timedOut)));
    }

    // The plain box, with the port and the reason beneath "Fail!".
    void missingPortFailsTwice()
    {
        WindowDriver window(QStringLiteral("/dev/tolvane-no-such-port"));
        window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Fail!", "Fail!"}));
        QCOMPARE(window.boxes.cutCaptions(), QString());
        for (const MessageBoxWatcher::Box &box : window.boxes.boxes()) {
            QCOMPARE(box.caption, QStringLiteral("tst_transactionfaults"));
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QVERIFY(box.hasOnlyOk);
            QCOMPARE(box.informativeText,
                     QStringLiteral("/dev/tolvane-no-such-port: No such file or directory"));
        }
    }

    // An answer while the opening frame is outstanding is a configuration answer, even in a
    // Download; the link is closed by then, so the command frame fails.
    void answerToTheOpeningFrameFillsTheFields()
    {
        SimulatedDongle dongle(DongleBehaviour{.answerOpening = true});
        WindowDriver window(dongle.portPath());

        window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Upload OK", "Fail!"}));
        QCOMPARE(window.edit("DoungleLocalIPEdit")->text(), QStringLiteral("10.0.0.7"));
        QCOMPARE(window.edit("DoungleStoreCodEdit")->text(), QStringLiteral("4660"));
        QCOMPARE(window.combo("cbb2")->currentText(), QStringLiteral("Hard"));
        QCOMPARE(dongle.frames().size(), size_t(1));
    }

    void answerWhileTimeOutIsShownIsAccepted()
    {
        SimulatedDongle dongle(DongleBehaviour{.silent = true});
        WindowDriver window(dongle.portPath());
        window.boxes.holdOpen(QStringLiteral("Time Out"), 800);
        window.boxes.onShown = [&](const MessageBoxWatcher::Box &box) {
            if (box.text == QLatin1String("Time Out"))
                dongle.send(QByteArray::fromHex("02 08 71 55 74 0A 80 00 00 03"));
        };

        window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Time Out", "Download OK"}));
    }

    // The answer's box is open when a stray byte comes: the command still ends with it.
    void strayByteAfterTheAnswerChangesNothing()
    {
        SimulatedDongle dongle(
            DongleBehaviour{.trailing = QByteArray(1, '\x55'), .trailingDelayMs = 200});
        WindowDriver window(dongle.portPath());
        window.boxes.holdOpen(QStringLiteral("Download OK"), 600);

        window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), QStringList{"Download OK"});
        QCOMPARE(dongle.frames().size(), size_t(2));
        // The byte came while the box was open, and the command ended with the box: the device
        // has had no frame after the answer, and none is on its way.
        QVERIFY(receivedNothingMore(dongle));
    }

    void unwritableConfigFileStopsSilently()
    {
        SimulatedDongle dongle;
        WindowDriver window(dongle.portPath());
        // A folder where the file should be: it cannot be written, whoever runs the test.
        QFile::remove(configFilePath());
        QVERIFY(QDir().mkpath(configFilePath()));

        window.click("btnDownload");
        QDir().rmdir(configFilePath());
        QVERIFY(window.boxes.texts().isEmpty());
        QVERIFY(receivedNothingMore(dongle));
    }

    // Pulled while the command waits: the writes that follow are refused, the command ends
    // with "Time Out" after its five tries as for a silent device, and with the device back on
    // the same path the next command works.
    void unpluggedDeviceTimesOutAndComesBack_data()
    {
        QTest::addColumn<int>("pulledAtMs");
        QTest::addColumn<int>("frames");

        QTest::newRow("while the port rests after opening") << 100 << 0;
        QTest::newRow("while the request waits") << 1800 << 2;
    }

    void unpluggedDeviceTimesOutAndComesBack()
    {
        QFETCH(int, pulledAtMs);
        QFETCH(int, frames);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("dongle"));
        auto pulled = std::make_unique<SimulatedDongle>(DongleBehaviour{.silent = true});
        QVERIFY(QFile::link(pulled->portPath(), link));
        WindowDriver window(link);
        // From a thread: the window handles no events while the port rests after opening. Timed
        // from the port's opening, which a loaded machine may put off.
        std::jthread puller([&] {
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!pulled->portHeldExclusively() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::this_thread::sleep_for(std::chrono::milliseconds(pulledAtMs));
            pulled->plugOut();
        });

        const auto clicked = window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), QStringList{"Time Out"});
        QVERIFY(window.boxes.boxes().front().informativeText.isEmpty());
        const auto timedOut = msBetween(clicked, window.boxes.boxes().front().shown);
        QVERIFY2(timedOut >= 6300 && timedOut < 6300 + slack(1700),
                 qPrintable(QString::number(timedOut)));
        puller.join();
        QCOMPARE(pulled->frames().size(), size_t(frames));

        pulled.reset();
        SimulatedDongle back;
        QVERIFY(QFile::remove(link) && QFile::link(back.portPath(), link));
        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Time Out", "Upload OK"}));
    }
};

QTEST_MAIN(TestTransactionFaults)
#include "tst_transactionfaults.moc"
