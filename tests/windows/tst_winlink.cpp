// The Win32 link under Wine, on a COM port that Wine maps to the simulated device's
// pseudo-terminal; run-wine starts the device, names the port in TOLVANE_WIN_PORT and the
// device's command input in TOLVANE_WIN_DEVICE_INPUT.
#include "link/common.h"
#include "link/tcomm.h"
#include "protocol/frames.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <array>

namespace {
QString devicePort()
{
    return qEnvironmentVariable("TOLVANE_WIN_PORT", QStringLiteral("COM5"));
}

QByteArray readRequest()
{
    return *buildFrame(Command::ReadConfig, 0, {}, std::nullopt);
}

// Whether the bytes so far are one whole answer of the device's, as the link judges it.
bool isAnswer(const QByteArray &bytes)
{
    if (bytes.size() > MaxFrameSize)
        return false;
    std::array<quint8, MaxFrameSize> data{};
    std::copy(bytes.begin(), bytes.end(), data.begin());
    return IsReplyFrame(data, qint32(bytes.size()));
}

// Tells the device to go away, as an adapter pulled out does.
bool unplugDevice()
{
    QFile input(qEnvironmentVariable("TOLVANE_WIN_DEVICE_INPUT"));
    return input.open(QIODevice::WriteOnly) && input.write("unplug\n") == 7;
}

// The port with the link's own line settings: 9600 8N1, DTR off, RTS on, no XON/XOFF out.
void setUpAsTheLink(TComm &comm, const QString &port)
{
    comm.CommName = port;
    comm.BaudRate = 9600;
    comm.DtrControl = TDtrControl::DtrDisable;
    comm.RtsControl = TRtsControl::RtsEnable;
    comm.Outx_XonXoffFlow = false;
    comm.ByteSize = TByteSize::_8;
    comm.Parity = TParity::None;
    comm.StopBits = TStopBits::_1;
}
} // namespace

class TestWinLink : public QObject {
    Q_OBJECT

private slots:
    void answerArrivesOnTheWindowThread()
    {
        TComm comm;
        setUpAsTheLink(comm, devicePort());
        QByteArray received;
        bool onOtherThread = false;
        comm.OnReceiveData = [&](QObject *sender, const char *bytes, quint16 length) {
            QCOMPARE(sender, &comm);
            onOtherThread = onOtherThread || QThread::currentThread() != qApp->thread();
            received.append(bytes, length);
        };
        comm.StartComm();
        QVERIFY(comm.isStarted());

        const QByteArray opening = openingFrame();
        QVERIFY(comm.WriteCommData(opening.constData(), quint16(opening.size())));
        const QByteArray request = readRequest();
        QVERIFY(comm.WriteCommData(request.constData(), quint16(request.size())));
        QTRY_VERIFY_WITH_TIMEOUT(isAnswer(received), 5000);
        QVERIFY(!onOtherThread);
        QCOMPARE(quint8(received.at(5)), quint8(received.size()));
        comm.StopComm();
        QVERIFY(!comm.isStarted());
    }

    // The road's own way: the opening frame once, then the read request until it is answered.
    void linkSendsAndTakesTheAnswer()
    {
        TCommwriter link;
        link.PortName = devicePort();
        link.Baud = 9600;
        QStringList messages;
        link.OnMessage = [&messages](TCommwriter *, const LinkMessage &message) {
            messages << message.detail;
        };
        link.OnReply = [](TCommwriter *, TWriterevent &reply, bool &done) {
            done = IsReplyFrame(reply.Data, reply.Count);
        };
        link.Open();
        QVERIFY(link.Opened);

        TransferMode = 2;
        link.Send(openingFrame());
        QVERIFY(!link.Replied);
        TransferMode = 1;
        link.Send(readRequest());
        QVERIFY(link.Replied);
        QCOMPARE(messages, QStringList{});
        QCOMPARE(link.Writes, 1);
        link.Close();
    }

    void missingPortFails_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("detail");

        QTest::newRow("a COM name") << "COM9"
                                    << "COM9: No such file or directory";
        QTest::newRow("two digits") << "COM42"
                                    << "COM42: No such file or directory";
    }

    void missingPortFails()
    {
        QFETCH(QString, port);
        QFETCH(QString, detail);
        TComm comm;
        setUpAsTheLink(comm, port);
        QString said;
        try {
            comm.StartComm();
        } catch (const ECommsError &error) {
            said = QString::fromStdString(error.what());
        }
        QCOMPARE(said, detail);
        QVERIFY(!comm.isStarted());

        TCommwriter link;
        link.PortName = port;
        link.Baud = 9600;
        QStringList details;
        link.OnMessage = [&details](TCommwriter *, const LinkMessage &message) {
            details << message.text() + u' ' + message.detail;
        };
        link.Open();
        QVERIFY(!link.Opened);
        link.Send(readRequest());
        QCOMPARE(details, QStringList{QStringLiteral("Fail! ") + detail});
    }

    // Last, as the device is gone after it.
    void pulledDeviceIsLostOnce()
    {
        TCommwriter link;
        link.PortName = devicePort();
        link.Baud = 9600;
        link.EndOnPortLoss = true;
        QStringList messages;
        link.OnMessage = [&messages](TCommwriter *, const LinkMessage &message) {
            messages << message.text() + u' ' + message.detail;
        };
        int lost = 0;
        const TPortLostEvent toLink = link.Comm->OnPortLost;
        link.Comm->OnPortLost = [&lost, toLink] {
            ++lost;
            toLink();
        };
        link.Open();
        QVERIFY(link.Opened);

        QVERIFY(unplugDevice());
        QTRY_COMPARE_WITH_TIMEOUT(lost, 1, 5000);
        QTRY_VERIFY(!link.Comm->isStarted());
        TransferMode = 1;
        link.Send(readRequest());
        QCOMPARE(
            messages,
            QStringList{QStringLiteral("Fail! %1: the adapter was unplugged").arg(devicePort())});
        QCOMPARE(lost, 1);
    }
};

QTEST_GUILESS_MAIN(TestWinLink)
#include "tst_winlink.moc"
