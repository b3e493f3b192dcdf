// Bytes no well-behaved device sends, through the window: each ends as the reply check says,
// and never reads or writes past the reply buffer.
#include "tests/support/hostileanswers.h"
#include "tests/support/windowdriver.h"

Q_DECLARE_METATYPE(DongleBehaviour)

class TestHostileBytes : public QObject {
    Q_OBJECT

private slots:
    void upload_data()
    {
        QTest::addColumn<DongleBehaviour>("behaviour");
        QTest::addColumn<QStringList>("boxes");

        for (const HostileAnswer &answer : hostileAnswers()) {
            QTest::newRow(answer.name)
                << answer.behaviour << QStringList{answer.accepted ? "Upload OK" : "Time Out"};
        }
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
