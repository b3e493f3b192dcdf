// Download and Upload from the click to the final message, against the simulated device.
#include "config/configfile.h"
#include "protocol/frames.h"
#include "tests/support/windowdriver.h"
#include "tools/dongle/simulateddongle.h"

#include <QFile>

using namespace std::chrono_literals;

namespace {
// Drives the real window against a simulated device on a pseudo-terminal and checks what a
// transaction leaves behind. Each test creates its device first, since the window needs the port
// path, then clicks a button and compares the message boxes with the expected ones. The frames the
// device took, its stored settings, the configuration file or the window's fields serve as further
// evidence. A click returns once its transaction is over, so the checks can follow directly, and
// anything meant to happen during the wait must be scheduled before it.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QByteArray configFileContent()
{
    QFile file(configFilePath());
    // A file that cannot be opened gives an empty array, so a comparison with the ten expected
    // bytes fails.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestTransactions : public QObject {
    Q_OBJECT

private slots:
    void downloadWritesTheTypedConfiguration()
    {
        SimulatedDongle dongle;
        WindowDriver window(dongle.portPath());

        const auto clicked = window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), QStringList{"Download OK"});
        QCOMPARE(window.boxes.cutCaptions(), QString());
        const auto frames = dongle.frames();
        QCOMPARE(frames.size(), size_t(2));
        QCOMPARE(frames[0].bytes, hex("02 08 71 55 74 0A 80 0A 00 03"));
        QCOMPARE(frames[1].bytes,
                 hex("02 08 71 55 74 14 80 00 00 C0 A8 01 01 C0 A8 01 02 00 0C 03"));
        const auto opening = msBetween(clicked, frames[0].arrived);
        const auto command = msBetween(clicked, frames[1].arrived);
        // The lower bounds are exact, because a frame must not leave early; only the upper ones go
        // through slack.
        QVERIFY2(opening >= 300 && opening < 300 + slack(500),
                 qPrintable(QString::number(opening)));
        QVERIFY2(command >= 1330 && command < 1330 + slack(900),
                 qPrintable(QString::number(command)));
        QCOMPARE(configFileContent(), hex("C0 A8 01 01 C0 A8 01 02 00 0C"));
        // The device starts with flow 1, so 0 shows that a write without a flow byte replaces it.
        QCOMPARE(dongle.flow(), quint8(0));
    }

    void uploadWithHardFlowSendsTheFlowByte()
    {
        SimulatedDongle dongle;
        WindowDriver window(dongle.portPath());
        // Picked from the list with the arrow keys: "None", then "Hard".
        QComboBox *flow = window.combo("cbb2");
        flow->setFocus();
        QTest::keyClick(flow, Qt::Key_Down);
        QTest::keyClick(flow, Qt::Key_Down);
        QCOMPARE(flow->currentText(), QStringLiteral("Hard"));

        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), QStringList{"Upload OK"});
        QCOMPARE(window.boxes.cutCaptions(), QString());
        // The flow byte 01 stands just before the closing 03 and is counted in the length, 0x0B or
        // 11.
        QCOMPARE(dongle.frames().back().bytes, hex("02 08 71 55 74 0B 80 01 00 01 03"));
    }

    void uploadFillsTheFieldsBeforeItsMessage()
    {
        SimulatedDongle dongle;
        // The store code has its high byte first: 01 00 reads as 256, where the reverse order
        // would give 1.
        dongle.setConfiguration({0xC0, 0xA8, 0x00, 0x05, 0xC0, 0xA8, 0x00, 0x06, 0x01, 0x00}, 2);
        WindowDriver window(dongle.portPath());
        QStringList shownWithBox;
        // The fields are captured at the moment the box appears; checked only after the click,
        // they could have been filled later unnoticed.
        window.boxes.onShown = [&](const MessageBoxWatcher::Box &) {
            shownWithBox = {window.edit("DoungleLocalIPEdit")->text(),
                            window.edit("DoungleTargetDogIPEdit")->text(),
                            window.edit("DoungleStoreCodEdit")->text(),
                            window.combo("cbb2")->currentText()};
        };

        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), QStringList{"Upload OK"});
        QCOMPARE(shownWithBox, (QStringList{"192.168.0.5", "192.168.0.6", "256", "XOn/XOff"}));
        QCOMPARE(window.combo("cbb2")->currentIndex(), 2);
        QCOMPARE(dongle.frames().size(), size_t(2));
    }

    void flowZeroFromUploadLeavesTheFlowByteOut()
    {
        SimulatedDongle dongle;
        dongle.setConfiguration(SimulatedDongle::defaultRecord(), 0);
        WindowDriver window(dongle.portPath());
        // Starts on "Hard", so that "None" afterwards can only come from the upload.
        window.combo("cbb2")->setCurrentIndex(1);

        window.click("btnUpload");
        QCOMPARE(window.combo("cbb2")->currentText(), QStringLiteral("None"));
        window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Upload OK", "Download OK"}));
        // 20 bytes is a write request without a flow byte; with one it would be 21.
        QCOMPARE(dongle.frames().back().bytes.size(), 20);
    }

    void portTypedIntoTheSelectorIsOpened()
    {
        SimulatedDongle first;
        SimulatedDongle second;
        WindowDriver window(first.portPath());
        // Blanks around a typed name are no part of it.
        window.type(window.combo("cbb1"), QLatin1Char(' ') + second.portPath() + QLatin1Char(' '));

        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), QStringList{"Upload OK"});
        QCOMPARE(second.frames().size(), size_t(2));
        QVERIFY(first.frames().empty());
    }

    void secondCommandWhileOneWaitsIsRefused()
    {
        SimulatedDongle dongle;
        WindowDriver window(dongle.portPath());
        // 700 ms falls between the opening frame at about 300 ms and the command frame at about
        // 1330 ms, while the download is still waiting.
        QTimer::singleShot(700, &window.form, [&] { window.click("btnUpload"); });

        window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), QStringList{"Download OK"});
        QCOMPARE(window.boxes.cutCaptions(), QString());
        const auto frames = dongle.frames();
        QCOMPARE(frames.size(), size_t(2));
        // 80 00 is the download's request; an upload would show 80 01.
        QCOMPARE(frames[1].bytes.mid(6, 2), hex("8000"));
    }

    void closingWhileACommandWaitsEndsItFirst()
    {
        SimulatedDongle dongle;
        WindowDriver window(dongle.portPath());
        QTimer::singleShot(700, &window.form, [&] { window.form.close(); });

        const auto clicked = window.click("btnDownload");
        // Closed at 700 ms, long before the command frame's answer would end it.
        const auto ended = msBetween(clicked, WindowDriver::Clock::now());
        QVERIFY2(ended < 700 + slack(500), qPrintable(QString::number(ended)));
        QTRY_VERIFY(!window.form.isVisible());
        QVERIFY(window.boxes.texts().isEmpty());
        // Only the opening frame had gone out before the window closed.
        QCOMPARE(dongle.frames().size(), size_t(1));
    }
};

QTEST_MAIN(TestTransactions)
#include "tst_transactions.moc"
