// The serial link over a real pseudo-terminal, with the simulated device on the other end.
#include "link/common.h"
#include "link/portname.h"
#include "protocol/frames.h"
#include "tests/support/elapsed.h"
#include "tests/support/receivednothingmore.h"
#include "tools/dongle/simulateddongle.h"

#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// Copies Count bytes out of the link's buffer, so a noted reply stays as it was offered even when
// later bytes are appended to the original. Going by Count rather than a terminator keeps zero
// bytes in the copy.
QByteArray bufferOf(const TWriterevent &reply)
{
    return {reinterpret_cast<const char *>(reply.Data.data()), reply.Count};
}

// Built afresh on each call; the tests compare a new copy with the bytes the device received, so
// the same arguments must give the same frame.
QByteArray readRequest()
{
    return *buildFrame(Command::ReadConfig, 0, {}, std::nullopt);
}

// The link as its owner drives it: open on the device's port, a handler that notes every buffer
// it is offered and accepts the device's answers, and the link's messages noted as they come.
struct LinkFixture {
    // Both handlers capture this, so the fixture must stay where it was constructed for as long as
    // the link can call them.
    explicit LinkFixture(const QString &port)
    {
        link.PortName = port;
        link.Baud = 9600;
        // The verdict goes back to the link through done. It is noted before any hold, because the
        // hold runs an event loop in which this handler can be entered again; the nested call then
        // appends after the accepted one, giving {true, false} and not the reverse.
        link.OnReply = [this](TCommwriter *, TWriterevent &reply, bool &done) {
            done = IsReplyFrame(reply.Data, reply.Count);
            offered.append(bufferOf(reply));
            accepted.append(done);
            if (done && holdOnAcceptMs > 0)
                holdAsABoxDoes(holdOnAcceptMs);
        };
        link.OnMessage = [this](TCommwriter *, const LinkMessage &message) {
            messages.append(message.text());
            details.append(message.detail);
            shown.push_back(Clock::now());
        };
    }

    // A message box runs an event loop of its own until the user answers it.
    static void holdAsABoxDoes(int ms)
    {
        // Serial data is still dispatched while this nested loop runs, which is what lets a late
        // byte reach the link during the hold.
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    }

    TCommwriter link;
    QList<QByteArray> offered;
    QList<bool> accepted;
    // Zero means that accepting an answer returns at once; a positive value holds the handler that
    // many milliseconds, on accepted buffers only.
    int holdOnAcceptMs = 0;
    QStringList messages;
    QStringList details;
    std::vector<Clock::time_point> shown;
};
} // namespace

class TestLink : public QObject {
    Q_OBJECT

private slots:
    // TransferMode is global and openingModeWritesOnce leaves it at 2, so it is put back before
    // each test function and data row.
    void init() { TransferMode = 1; }

    void missingPortFailsAtOnce_data()
    {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("detail");

        QTest::newRow("a path") << "/dev/tolvane-no-such-port"
                                << "/dev/tolvane-no-such-port: No such file or directory";
        // The number drops by one on the way to the device path, 99 to ttyS98, and the detail
        // gives both names when they differ.
        QTest::newRow("a COM name") << "COM99"
                                    << "COM99 (/dev/ttyS98): No such file or directory";
    }

    void missingPortFailsAtOnce()
    {
        QFETCH(QString, port);
        QFETCH(QString, detail);
        LinkFixture fixture(port);
        fixture.link.Open();
        // A failed Open is silent: it shows only in Opened, and the message comes with the Send
        // that follows.
        QVERIFY(!fixture.link.Opened);
        QVERIFY(fixture.messages.isEmpty());

        const auto start = Clock::now();
        fixture.link.Send(readRequest());
        QCOMPARE(fixture.messages, QStringList{"Fail!"});
        QCOMPARE(fixture.details, QStringList{detail});
        const auto failed = msBetween(start, fixture.shown.front());
        QVERIFY2(failed < slack(1000), qPrintable(QString::number(failed)));
    }

    void portNamesAsLinuxNamesThem_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("system");

        QTest::newRow("first COM port") << "COM1"
                                        << "/dev/ttyS0";
        QTest::newRow("lower case") << "com4"
                                    << "/dev/ttyS3";
        QTest::newRow("two digits") << "COM10"
                                    << "/dev/ttyS9";
        // Numbering starts at 1, so COM0 has no counterpart and comes back unchanged, as do names
        // that don't match the pattern as a whole.
        QTest::newRow("no port zero") << "COM0"
                                      << "COM0";
        QTest::newRow("more after the number") << "COM1x"
                                               << "COM1x";
        QTest::newRow("a path") << "/dev/ttyUSB0"
                                << "/dev/ttyUSB0";
        QTest::newRow("a bare name") << "ttyACM0"
                                     << "ttyACM0";
    }

    void portNamesAsLinuxNamesThem()
    {
        QFETCH(QString, name);
        QFETCH(QString, system);
        QCOMPARE(systemPortName(name), system);
    }

    void silentDeviceGetsFiveWritesThenTimeOut()
    {
        SimulatedDongle dongle(DongleBehaviour{.silent = true});
        LinkFixture fixture(dongle.portPath());
        fixture.link.Open();
        QVERIFY(fixture.link.Opened);

        fixture.link.Send(readRequest());
        QCOMPARE(fixture.messages, QStringList{"Time Out"});
        QCOMPARE(fixture.details, QStringList{dongle.portPath() + ": no answer after 5 tries"});
        // Giving up also closes the port, unlike the single write in opening mode, which leaves it
        // open.
        QVERIFY(!fixture.link.Comm->isStarted());
        const auto frames = dongle.frames();
        QCOMPARE(frames.size(), size_t(5));
        // Arrival times carry the device thread's own delays: bound each gap loosely and the
        // whole run tightly.
        for (size_t i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].bytes, readRequest());
            if (i > 0)
                QVERIFY(msBetween(frames[i - 1].arrived, frames[i].arrived) >= 700);
        }
        // Five writes have four gaps between them, so 3900 ms means about 975 ms a gap on average.
        // A single gap may be as short as 700 ms, since a frame noted late shortens the gap after
        // it.
        QVERIFY(msBetween(frames.front().arrived, frames.back().arrived) >= 3900);
        // The last write gets its full wait too; without this check, a link that gave up right
        // after the fifth write would pass.
        QVERIFY(msBetween(frames.back().arrived, fixture.shown.front()) >= 950);
    }

    void openingModeWritesOnce()
    {
        SimulatedDongle dongle(DongleBehaviour{.silent = true});
        LinkFixture fixture(dongle.portPath());
        fixture.link.Open();

        TransferMode = 2;
        const auto start = Clock::now();
        fixture.link.Send(openingFrame());
        const auto took = msBetween(start, Clock::now());
        // Send blocks for the whole wait even though no answer comes, then returns without a
        // message.
        QVERIFY2(took >= 1000 && took < 1000 + slack(1000), qPrintable(QString::number(took)));
        QVERIFY(fixture.messages.isEmpty());
        // The device notes frames on its own thread, so wait for the first one before counting.
        QVERIFY(dongle.waitForFrames(1, 1s));
        QCOMPARE(dongle.frames().size(), size_t(1));
        QVERIFY(fixture.link.Comm->isStarted());
    }

    void answerInChunksIsOfferedAfterEachChunk()
    {
        SimulatedDongle dongle(DongleBehaviour{.chunkSize = 7, .chunkDelayMs = 250});
        LinkFixture fixture(dongle.portPath());
        fixture.link.Open();

        fixture.link.Send(readRequest());
        const QByteArray answer =
            SimulatedDongle::configurationAnswer(dongle.record(), dongle.flow());
        // Chunks that arrive close together may be offered as one.
        QVERIFY(!fixture.offered.isEmpty());
        // Buffers grow from the start of the answer, for example 7 bytes, then 14, and are refused
        // until the answer is complete. A buffer holding just the newest chunk would fail the
        // prefix check.
        for (qsizetype i = 0; i < fixture.offered.size(); ++i) {
            const QByteArray &buffer = fixture.offered[i];
            QVERIFY2(answer.startsWith(buffer), buffer.toHex(' ').constData());
            QVERIFY(i == 0 || buffer.size() > fixture.offered[i - 1].size());
            QCOMPARE(fixture.accepted[i], buffer == answer);
        }
        QCOMPARE(fixture.offered.last(), answer);
        QVERIFY(fixture.link.Replied);
        QVERIFY(fixture.messages.isEmpty());
        // Pauses of 250 ms between chunks must not make the link write the request again.
        QCOMPARE(dongle.frames().size(), size_t(1));
    }

    // A stray byte after the answer is appended and offered, but the answer stays accepted:
    // the next Send writes nothing and shows nothing.
    void acceptedAnswerStaysAcceptedUntilNextOpen()
    {
        SimulatedDongle dongle(
            DongleBehaviour{.trailing = QByteArray(1, '\x55'), .trailingDelayMs = 300});
        LinkFixture fixture(dongle.portPath());
        fixture.link.Open();

        fixture.link.Send(readRequest());
        // Send is back before the stray byte arrives 300 ms later, so this keeps the event loop
        // turning until the second offer has been noted.
        QTRY_COMPARE(fixture.accepted, (QList<bool>{true, false}));
        QCOMPARE(fixture.offered.last().right(2), QByteArray("\x03\x55"));
        QVERIFY(fixture.link.Replied);

        fixture.link.Send(readRequest());
        QVERIFY(fixture.messages.isEmpty());
        fixture.link.Close();
        QVERIFY(receivedNothingMore(dongle));

        fixture.link.Open();
        // Opening clears Replied, which is what allows the next request to be written.
        QVERIFY(!fixture.link.Replied);
    }

    // Bytes that arrive while the handler's box is open reach the handler inside that box's loop.
    void chunkArrivesWhileHandlersBoxIsOpen()
    {
        SimulatedDongle dongle(
            DongleBehaviour{.trailing = QByteArray(1, '\x55'), .trailingDelayMs = 200});
        LinkFixture fixture(dongle.portPath());
        // The hold outlasts the 200 ms before the stray byte, so Send returns with both offers
        // already noted and the comparison needs no waiting. The nested call refuses its buffer
        // and so doesn't hold again.
        fixture.holdOnAcceptMs = 600;
        fixture.link.Open();

        fixture.link.Send(readRequest());
        QCOMPARE(fixture.accepted, (QList<bool>{true, false}));
        QVERIFY(fixture.link.Replied);
    }

    void closedAfterAnswerMakesNextSendFail()
    {
        SimulatedDongle dongle;
        LinkFixture fixture(dongle.portPath());
        fixture.link.Open();
        fixture.link.Send(readRequest());
        QVERIFY(fixture.link.Replied);
        fixture.link.Close();

        // An accepted answer makes a further Send silent only while the port is open; once closed,
        // the same call reports a failure and writes nothing.
        fixture.link.Send(readRequest());
        QCOMPARE(fixture.messages, QStringList{"Fail!"});
        QCOMPARE(fixture.details, QStringList{dongle.portPath() + ": the port is not open"});
        QCOMPARE(dongle.frames().size(), size_t(1));
    }

    void controlBytesCrossTheLineUnchanged()
    {
        // 0x11 and 0x13 are XON and XOFF, which a terminal with software flow control would
        // swallow; 0x00 and 0xFF are further values that must pass as plain data.
        const ConfigRecord awkward{0x00, 0x11, 0x13, 0xFF, 0x13, 0x11, 0x00, 0xFF, 0x11, 0x13};
        SimulatedDongle dongle;
        dongle.setConfiguration(awkward, 0x13);
        LinkFixture fixture(dongle.portPath());
        fixture.link.Open();

        fixture.link.Send(readRequest());
        QCOMPARE(fixture.offered.last(), SimulatedDongle::configurationAnswer(awkward, 0x13));

        const QByteArray record(reinterpret_cast<const char *>(awkward.data()), 10);
        const QByteArray write =
            *buildFrame(Command::WriteConfig, 0, record, std::optional<quint8>(0x11));
        // The read was accepted, so without reopening this Send would write nothing.
        fixture.link.Open();
        fixture.link.Send(write);
        QVERIFY(fixture.link.Replied);
        QCOMPARE(dongle.frames().back().bytes, write);
        QCOMPARE(dongle.record(), awkward);
    }

    // Under EndOnPortLoss, an adapter pulled out ends the rest after opening or the wait for an
    // answer at once, says so, and leaves the port closed; nothing after it is written.
    void pulledAdapterEndsTheWaitAtOnce_data()
    {
        QTest::addColumn<bool>("duringRest");
        QTest::addColumn<int>("writes");

        QTest::newRow("while the port rests after opening") << true << 0;
        QTest::newRow("while a frame waits for its answer") << false << 1;
    }

    void pulledAdapterEndsTheWaitAtOnce()
    {
        QFETCH(bool, duringRest);
        QFETCH(int, writes);
        SimulatedDongle dongle(DongleBehaviour{.silent = true});
        const QString port = dongle.portPath();
        LinkFixture fixture(port);
        fixture.link.EndOnPortLoss = true;
        fixture.link.Open();
        // Read while the thread may still run, in the rest that the pulling ends.
        std::atomic<Clock::time_point> pulled{};
        // A failed check returns from the test early; jthread then joins on its own, and being
        // declared after the device and pulled, it does so before they are destroyed.
        std::jthread puller([&] {
            if (duringRest)
                std::this_thread::sleep_for(200ms);
            else
                dongle.waitForFrames(1, 5s);
            // Stored before the pull, so a reaction to it can't appear to come earlier than this
            // time.
            pulled = Clock::now();
            dongle.plugOut();
        });

        if (duringRest) {
            // The rest would last 3 s, but the pull comes after about 200 ms and must end it.
            fixture.link.Rest(3s);
            QVERIFY(fixture.link.PortLost);
            const auto rested = msBetween(pulled.load(), Clock::now());
            QVERIFY2(rested < 50 + slack(150), qPrintable(QString::number(rested)));
        }
        // In the first row the port is already lost and nothing is written; in the second, this
        // call writes once and is waiting when the pull comes.
        fixture.link.Send(readRequest());
        puller.join();
        QVERIFY(fixture.link.PortLost);
        QVERIFY(fixture.link.ended());
        QCOMPARE(fixture.messages, QStringList{"Fail!"});
        QCOMPARE(fixture.details, QStringList{port + ": the adapter was unplugged"});
        QCOMPARE(fixture.link.Writes, writes);
        QVERIFY(!fixture.link.Comm->isStarted());
        const auto told = msBetween(pulled.load(), fixture.shown.front());
        QVERIFY2(told >= 0 && told < 150 + slack(150), qPrintable(QString::number(told)));
    }

    void longBurstStopsAtTheBufferEnd()
    {
        SimulatedDongle dongle;
        LinkFixture fixture(dongle.portPath());
        fixture.link.Open();

        // Every byte counted on its way from the port to the link, so that the test knows when
        // the last one has been through.
        int arrived = 0;
        // The link's own receiver is kept and called from the counting one, so the link still gets
        // the bytes.
        const TReceiveDataEvent toLink = fixture.link.Comm->OnReceiveData;
        fixture.link.Comm->OnReceiveData = [&arrived, toLink](QObject *sender, const char *bytes,
                                                              quint16 size) {
            arrived += size;
            toLink(sender, bytes, size);
        };
        dongle.send(QByteArray(300, '\x02'));
        QTRY_COMPARE(arrived, 300);
        // Of the 300 bytes the first 256 fill the buffer and the other 44 are dropped, leaving
        // Count at 256.
        QCOMPARE(fixture.offered.last().size(), 256);
        QCOMPARE(fixture.link.Reply.Count, 256);
        QVERIFY(!fixture.accepted.contains(true));
    }
};

// Supplies main with an application object, which the event loops and timers here need. The moc
// output is included below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestLink)
#include "tst_link.moc"
