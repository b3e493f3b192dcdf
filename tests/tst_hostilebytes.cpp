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

        DongleBehaviour garbage;
        garbage.garbageFirst = noise(100);
        QTest::newRow("garbage before every answer") << garbage << QStringList{"Time Out"};

        DongleBehaviour overflow;
        overflow.garbageFirst = QByteArray(300, '\x02');
        QTest::newRow("300 bytes before every answer") << overflow << QStringList{"Time Out"};

        DongleBehaviour noisy;
        noisy.trailing = QByteArray::fromHex("55");
        QTest::newRow("answer followed by noise") << noisy << QStringList{"Time Out"};

        DongleBehaviour trickle;
        trickle.chunkSize = 1;
        trickle.chunkDelayMs = 20;
        QTest::newRow("answer split at every byte") << trickle << QStringList{"Upload OK"};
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
