// Bytes no well-behaved device sends, through the window: each ends as the reply check says,
// and never reads or writes past the reply buffer.
#include "simulateddongle.h"
#include "windowdriver.h"

#include <QRandomGenerator>

Q_DECLARE_METATYPE(DongleBehaviour)

namespace {
QByteArray noise(qsizetype size)
{
    QRandomGenerator random(20261216);
    QByteArray bytes(size, '\0');
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}
} // namespace

class TestHostileBytes : public QObject {
    Q_OBJECT

private slots:
    void upload_data()
    {
        QTest::addColumn<DongleBehaviour>("behaviour");
        QTest::addColumn<QStringList>("boxes");

        QTest::newRow("garbage before every answer")
            << DongleBehaviour{.garbageFirst = noise(100)} << QStringList{"Time Out"};
        QTest::newRow("300 bytes before every answer")
            << DongleBehaviour{.garbageFirst = QByteArray(300, '\x02')} << QStringList{"Time Out"};
        QTest::newRow("answer followed by noise")
            << DongleBehaviour{.trailing = QByteArray(1, '\x55')} << QStringList{"Time Out"};
        QTest::newRow("answer split at every byte")
            << DongleBehaviour{.chunkSize = 1, .chunkDelayMs = 20} << QStringList{"Upload OK"};
    }

    void upload()
    {
        QFETCH(DongleBehaviour, behaviour);
        QFETCH(QStringList, boxes);
        SimulatedDongle dongle(behaviour);
        WindowDriver window(dongle.portPath());

        window.click("btnUpload");
        QCOMPARE(window.boxes.texts(), boxes);
    }
};

QTEST_MAIN(TestHostileBytes)
#include "tst_hostilebytes.moc"
