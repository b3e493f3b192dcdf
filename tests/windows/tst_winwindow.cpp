// The dongle window of the Windows build under Wine, driven as a user drives it, against the
// simulated devices whose pseudo-terminals Wine maps to COM ports; run-wine starts them, names
// the ports and the files their traffic is traced to.
#include "config/configfile.h"
#include "protocol/frames.h"
#include "tests/support/windowdriver.h"

#include <QFile>
#include <QFileInfo>
#include <QStyle>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

QString env(const char *name)
{
    return qEnvironmentVariable(name);
}

// A frame the device took, with the moment it arrived.
struct Frame {
    QByteArray bytes;
    Clock::time_point arrived;
};

// The frames a device takes from now on, read from its trace as it writes it. A thread of its own
// reads, because the window's thread sleeps between frames as the road does; the file it reads
// with lives on that thread alone.
class DeviceTrace {
public:
    explicit DeviceTrace(const QString &path)
        : m_opened(QFileInfo(path).isFile())
    {
        if (m_opened)
            m_reader =
                std::thread([this, path, from = QFileInfo(path).size()] { read(path, from); });
    }
    ~DeviceTrace()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }
    DeviceTrace(const DeviceTrace &) = delete;
    DeviceTrace &operator=(const DeviceTrace &) = delete;

    bool opened() const { return m_opened; }
    std::vector<Frame> frames() const
    {
        const std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    void read(const QString &path, qint64 from)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || !file.seek(from))
            return;
        QByteArray line;
        QByteArray pending;
        while (!m_stop) {
            const QByteArray more = file.readAll();
            const Clock::time_point now = Clock::now();
            if (more.isEmpty()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            line += more;
            qsizetype end = 0;
            while ((end = line.indexOf('\n')) >= 0) {
                // "> 02 08 ..." for what the device took, "< ..." for what it sent.
                if (line.startsWith("> "))
                    take(pending, QByteArray::fromHex(line.mid(2, end - 2)), now);
                line.remove(0, end + 1);
            }
        }
    }

    // A frame's sixth byte is its length.
    void take(QByteArray &pending, const QByteArray &bytes, Clock::time_point now)
    {
        pending += bytes;
        while (pending.size() > 5 && pending.size() >= quint8(pending[5])) {
            const qsizetype length = std::max<qsizetype>(quint8(pending[5]), 1);
            const std::lock_guard lock(m_mutex);
            m_frames.push_back({pending.left(length), now});
            pending.remove(0, length);
        }
    }

    const bool m_opened;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Frame> m_frames;
};

QByteArray configFileContent()
{
    QFile file(configFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestWinWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY2(!env("TOLVANE_WIN_PORT").isEmpty(), "run by tests/windows/run-wine");
        QFile::remove(configFilePath());
    }

    // With the windows platform, the window has the style of Windows' own programs.
    void looksNative()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("windows"));
        QCOMPARE(QApplication::style()->name(), QStringLiteral("windowsvista"));
    }

    // The opening frame 300 ms after the click, the command frame a second after it; the record
    // beside the program, and read back as it was typed.
    void downloadThenUploadOnACOMPort()
    {
        DeviceTrace trace(env("TOLVANE_WIN_TRACE"));
        QVERIFY(trace.opened());
        WindowDriver window(env("TOLVANE_WIN_PORT"));
        window.type(window.edit("DoungleLocalIPEdit"), QStringLiteral("10.1.2.3"));
        window.type(window.edit("DoungleTargetDogIPEdit"), QStringLiteral("10.1.2.4"));
        window.type(window.edit("DoungleStoreCodEdit"), QStringLiteral("258"));

        const auto clicked = window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), QStringList{"Download OK"});
        QTRY_COMPARE(trace.frames().size(), size_t(2));
        auto frames = trace.frames();
        QCOMPARE(frames[0].bytes, hex("02 08 71 55 74 0A 80 0A 00 03"));
        QCOMPARE(frames[1].bytes,
                 hex("02 08 71 55 74 14 80 00 00 0A 01 02 03 0A 01 02 04 01 02 03"));
        const auto opening = msBetween(clicked, frames[0].arrived);
        const auto command = msBetween(clicked, frames[1].arrived);
        QVERIFY2(opening >= 300 && opening < 300 + 500, qPrintable(QString::number(opening)));
        QVERIFY2(command >= 1330 && command < 1330 + 900, qPrintable(QString::number(command)));
        QCOMPARE(configFileContent(), hex("0A 01 02 03 0A 01 02 04 01 02"));

        window.type(window.edit("DoungleLocalIPEdit"), QStringLiteral("1.1.1.1"));
        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Download OK", "Upload OK"}));
        QCOMPARE(window.edit("DoungleLocalIPEdit")->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(window.edit("DoungleTargetDogIPEdit")->text(), QStringLiteral("10.1.2.4"));
        QCOMPARE(window.edit("DoungleStoreCodEdit")->text(), QStringLiteral("258"));
        QTRY_COMPARE(trace.frames().size(), size_t(4));
    }

    // Five writes of the command frame a second apart, then "Time Out".
    void silentDeviceTimesOut()
    {
        DeviceTrace trace(env("TOLVANE_WIN_SILENT_TRACE"));
        QVERIFY(trace.opened());
        WindowDriver window(env("TOLVANE_WIN_SILENT_PORT"));

        const auto clicked = window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), QStringList{"Time Out"});
        QTRY_COMPARE(trace.frames().size(), size_t(6));
        const auto frames = trace.frames();
        for (size_t i = 2; i < frames.size(); ++i)
            QCOMPARE(frames[i].bytes, frames[1].bytes);
        const auto timedOut = msBetween(clicked, window.boxes.boxes().front().shown);
        QVERIFY2(timedOut >= 6300 && timedOut < 6300 + 1700, qPrintable(QString::number(timedOut)));
    }

    // A COM port the system has not: "Fail!" with the port and the system's reason beneath it.
    void missingPortFails()
    {
        WindowDriver window(QStringLiteral("COM9"));
        window.click("btnDownload");
        QCOMPARE(window.boxes.texts(), (QStringList{"Fail!", "Fail!"}));
        for (const MessageBoxWatcher::Box &box : window.boxes.boxes()) {
            QCOMPARE(box.icon, QMessageBox::NoIcon);
            QVERIFY(box.hasOnlyOk);
            QVERIFY2(box.informativeText.startsWith(QStringLiteral("COM9: ")),
                     qPrintable(box.informativeText));
        }
    }
};

QTEST_MAIN(TestWinWindow)
#include "tst_winwindow.moc"
