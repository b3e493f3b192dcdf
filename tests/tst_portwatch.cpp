// A port's path watched for as udev makes it: a link in /dev/serial/by-id to the device, made in
// place or renamed into it, in a folder that goes with the last adapter; and whether the path
// went or came again while a command had the port.
#include "batchengine/portwatch.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {
// FOLDER/by-id/port, a link to FOLDER/device, which stands for the device node.
class Tree {
public:
    QString port() const { return m_dir.filePath(QStringLiteral("by-id/port")); }

    // "folder", "device", "link", "renamed link" (made beside and renamed into place, as udev
    // does), "other" (another adapter's link), "unlink", "no folder".
    bool make(const QString &step) const
    {
        const QString device = m_dir.filePath(QStringLiteral("device"));
        const QString folder = m_dir.filePath(QStringLiteral("by-id"));
        if (step == u"folder")
            return QDir().mkpath(folder);
        if (step == u"device") {
            QFile file(device);
            return file.open(QIODevice::WriteOnly);
        }
        if (step == u"link")
            return QFile::link(device, port());
        if (step == u"renamed link") {
            const QString beside = folder + QStringLiteral("/.port.tmp");
            return QFile::link(device, beside) && QFile::rename(beside, port());
        }
        if (step == u"other")
            return QFile::link(device, folder + QStringLiteral("/other"));
        if (step == u"unlink")
            return QFile::remove(port());
        if (step == u"no folder")
            return QDir(folder).removeRecursively();
        return false;
    }

private:
    QTemporaryDir m_dir;
};
} // namespace

class TestPortWatch : public QObject {
    Q_OBJECT

private slots:
    void appears_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("appears");

        const QStringList folderAndDevice{"folder", "device"};
        QTest::newRow("link made in its folder") << folderAndDevice << QStringList{"link"} << true;
        QTest::newRow("link renamed into place")
            << folderAndDevice << QStringList{"renamed link"} << true;
        QTest::newRow("folder made with the first adapter")
            << QStringList{"device"} << QStringList{"folder", "link"} << true;
        QTest::newRow("folder gone and made again")
            << folderAndDevice << QStringList{"no folder", "folder", "link"} << true;
        QTest::newRow("link made before its device")
            << QStringList{"folder"} << QStringList{"link", "device"} << true;
        QTest::newRow("another adapter's link") << folderAndDevice << QStringList{"other"} << false;
        QTest::newRow("stopped before it is made")
            << folderAndDevice << QStringList{"stop", "link"} << false;
    }

    void appears()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, steps);
        QFETCH(bool, appears);
        const Tree tree;
        for (const QString &step : before)
            QVERIFY(tree.make(step));
        PortWatch watch(tree.port());
        QSignalSpy appeared(&watch, &PortWatch::appeared);
        watch.waitForPath();
        for (const QString &step : steps) {
            if (step == u"stop")
                watch.stop();
            else
                QVERIFY(tree.make(step));
            // The watch follows a folder made before the next step.
            QCoreApplication::processEvents();
        }
        if (appears) {
            QTRY_COMPARE_WITH_TIMEOUT(appeared.count(), 1, 10000);
        } else {
            // Past the watch's own look, every 2 s beside inotify: its timer is due before the
            // spy's, so it has looked by then however late a loaded machine runs them.
            QVERIFY(!appeared.wait(3000));
            QCOMPARE(appeared.count(), 0);
        }
    }

    void changedSinceMark_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("changed");

        QTest::newRow("left alone") << QStringList{} << false;
        QTest::newRow("another adapter plugged in") << QStringList{"other"} << false;
        QTest::newRow("pulled out") << QStringList{"unlink"} << true;
        QTest::newRow("replugged under the same name") << QStringList{"unlink", "link"} << true;
        QTest::newRow("its folder gone with it") << QStringList{"no folder"} << true;
        QTest::newRow("after its folder came again, left alone")
            << QStringList{"no folder", "folder", "link", "mark"} << false;
        QTest::newRow("after its folder came again, replugged")
            << QStringList{"no folder", "folder", "link", "mark", "unlink", "renamed link"} << true;
    }

    void changedSinceMark()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, changed);
        const Tree tree;
        for (const QString &step : QStringList{"folder", "device", "link"})
            QVERIFY(tree.make(step));
        PortWatch watch(tree.port());
        watch.mark();
        for (const QString &step : steps) {
            if (step == u"mark")
                watch.mark();
            else
                QVERIFY(tree.make(step));
            QCoreApplication::processEvents();
        }
        QCOMPARE(watch.changedSinceMark(), changed);
    }
};

QTEST_GUILESS_MAIN(TestPortWatch)
#include "tst_portwatch.moc"
