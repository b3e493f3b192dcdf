/*
 * Checks the building and parsing of the binary frames from protocol/frames.h against bytes
 * written out by hand. One half builds frames from a command, a payload and an optional flow byte,
 * and compares the whole result or its size, including at the payload limit. The other half goes
 * the opposite way: it judges a filled reply buffer by its count, and cuts complete frames out of
 * a received byte stream. The tests share only a constant payload, so they need no order among
 * themselves.
 */
#include "protocol/frames.h"

#include <QTest>

#include <algorithm>

// Lets QTest carry the optional in a data column, so a row can tell "no flow byte" from a flow
// byte of 0.
Q_DECLARE_METATYPE(std::optional<quint8>)

namespace {

// Ten bytes, so a write frame around it is 20 bytes long (14 hex), or 21 (15 hex) with a flow
// byte.
const QByteArray Record = QByteArray::fromHex("C0A80101C0A80102000C");

} // namespace

// QTest runs the slot ending in _data first, then the slot of the same name once per row; column
// names and types must match the QFETCH lines.
class TestFrames : public QObject {
    Q_OBJECT

private slots:
    void buildsFrame_data();
    void buildsFrame();
    void openingFrameHasNoPayload();
    void writeFrameFollowsFlowSelector_data();
    void writeFrameFollowsFlowSelector();
    void acceptsLongestPayload_data();
    void acceptsLongestPayload();
    void refusesLongerPayload_data();
    void refusesLongerPayload();
    void recognisesReply_data();
    void recognisesReply();
    void takesFramesOffTheStream_data();
    void takesFramesOffTheStream();
};

void TestFrames::buildsFrame_data()
{
    QTest::addColumn<quint16>("command");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<std::optional<quint8>>("flow");
    QTest::addColumn<QByteArray>("frame");

    const std::optional<quint8> noFlow;
    const std::optional<quint8> flow = 0x01;
    // fromHex skips the spaces, which only group the fields: five fixed bytes, the length, two
    // command bytes, a 00, then payload and flow if there are any, and the end byte 03. The length
    // counts the whole frame, itself included: 5 + 1 + 2 + 1 + 1 = 10, or 0A.
    QTest::newRow("opening") << Command::Opening << QByteArray() << noFlow
                             << QByteArray::fromHex("0208715574 0A 800A 00 03");
    QTest::newRow("write without flow")
        << Command::WriteConfig << Record << noFlow
        << QByteArray::fromHex("0208715574 14 8000 00 C0A80101C0A80102000C 03");
    QTest::newRow("write with flow")
        << Command::WriteConfig << Record << flow
        << QByteArray::fromHex("0208715574 15 8000 00 C0A80101C0A80102000C 01 03");
    QTest::newRow("read without flow") << Command::ReadConfig << QByteArray() << noFlow
                                       << QByteArray::fromHex("0208715574 0A 8001 00 03");
    QTest::newRow("read with flow") << Command::ReadConfig << QByteArray() << flow
                                    << QByteArray::fromHex("0208715574 0B 8001 00 01 03");
}

void TestFrames::buildsFrame()
{
    QFETCH(quint16, command);
    QFETCH(QByteArray, payload);
    QFETCH(std::optional<quint8>, flow);
    QFETCH(QByteArray, frame);

    const auto built = buildFrame(command, 0, payload, flow);
    // QVERIFY returns from the test on failure, so an empty optional is not dereferenced below.
    QVERIFY(built.has_value());
    QCOMPARE(built->toHex(' '), frame.toHex(' '));
}

void TestFrames::openingFrameHasNoPayload()
{
    QCOMPARE(openingFrame().toHex(' '), QByteArray::fromHex("0208715574 0A 800A 00 03").toHex(' '));
}

void TestFrames::writeFrameFollowsFlowSelector_data()
{
    QTest::addColumn<QString>("selectorText");
    QTest::addColumn<int>("selectedIndex");
    QTest::addColumn<QByteArray>("frame");

    QTest::newRow("None leaves flow byte out")
        << "None" << 0 << QByteArray::fromHex("0208715574 14 8000 00 C0A80101C0A80102000C 03");
    QTest::newRow("XOn/XOff sends its index")
        << "XOn/XOff" << 2
        << QByteArray::fromHex("0208715574 15 8000 00 C0A80101C0A80102000C 02 03");
    // An index of -1 cut to one byte is FF. The flow byte is still sent, so the length stays 15.
    QTest::newRow("no item selected sends FF")
        << "RTS/CTS" << -1
        << QByteArray::fromHex("0208715574 15 8000 00 C0A80101C0A80102000C FF 03");
    // The text is matched exactly, case and spaces included: anything but "None" sends the index,
    // here 00, and lengthens the frame by one.
    QTest::newRow("lowercase none is not None")
        << "none" << 0 << QByteArray::fromHex("0208715574 15 8000 00 C0A80101C0A80102000C 00 03");
    QTest::newRow("None with trailing space is not None")
        << "None " << 0 << QByteArray::fromHex("0208715574 15 8000 00 C0A80101C0A80102000C 00 03");
}

void TestFrames::writeFrameFollowsFlowSelector()
{
    QFETCH(QString, selectorText);
    QFETCH(int, selectedIndex);
    QFETCH(QByteArray, frame);

    const auto built =
        buildFrame(Command::WriteConfig, 0, Record, flowByte(selectorText, selectedIndex));
    QVERIFY(built.has_value());
    QCOMPARE(built->toHex(' '), frame.toHex(' '));
}

void TestFrames::acceptsLongestPayload_data()
{
    QTest::addColumn<std::optional<quint8>>("flow");
    QTest::addColumn<int>("frameSize");

    QTest::newRow("without flow") << std::optional<quint8>() << MaxPayloadSize + 10;
    // A flow of 0 is a value, not an absence, so it takes the eleventh byte beyond the payload.
    QTest::newRow("with flow") << std::optional<quint8>(0) << MaxPayloadSize + 11;
}

void TestFrames::acceptsLongestPayload()
{
    QFETCH(std::optional<quint8>, flow);
    QFETCH(int, frameSize);

    const auto frame =
        buildFrame(Command::WriteConfig, 0, QByteArray(MaxPayloadSize, '\x55'), flow);
    QVERIFY(frame.has_value());
    QCOMPARE(frame->size(), frameSize);
    // The cast to quint8 keeps lengths above 127 from turning negative where char is signed.
    // Equality also shows that the longest frame still fits the one length byte.
    QCOMPARE(int(quint8(frame->at(5))), frameSize);
    QCOMPARE(frame->back(), '\x03');
}

void TestFrames::refusesLongerPayload_data()
{
    QTest::addColumn<std::optional<quint8>>("flow");

    // Without flow, this frame would be MaxPayloadSize + 11 bytes, a size accepted above with
    // flow. It is refused all the same: the limit is on the payload, not on the frame.
    QTest::newRow("without flow") << std::optional<quint8>();
    QTest::newRow("with flow") << std::optional<quint8>(0);
}

void TestFrames::refusesLongerPayload()
{
    QFETCH(std::optional<quint8>, flow);

    QVERIFY(!buildFrame(Command::WriteConfig, 0, QByteArray(MaxPayloadSize + 1, '\x55'), flow)
                 .has_value());
}

void TestFrames::recognisesReply_data()
{
    QTest::addColumn<QByteArray>("buffer");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("isReply");

    const QByteArray answer = QByteArray::fromHex("0208715574 0A 800A 00 03");
    QTest::newRow("byte 5 is count") << answer << 10 << true;
    QTest::newRow("byte 5 is count minus 2") << answer + QByteArray::fromHex("0003") << 12 << true;
    // First and last bytes are right, but byte 5 says 10, which is neither 11 nor 11 - 2.
    QTest::newRow("one more byte after answer")
        << answer + QByteArray::fromHex("03") << 11 << false;
    QTest::newRow("first byte not 02")
        << QByteArray::fromHex("0308715574 0A 800A 00 03") << 10 << false;
    QTest::newRow("last byte not 03")
        << QByteArray::fromHex("0208715574 0A 800A 00 00") << 10 << false;

    // Byte 5 beyond count is what an earlier answer left in the buffer.
    QTest::newRow("stale byte 5 is count minus 2")
        << QByteArray::fromHex("02 AA 03 AA AA 01") << 3 << true;
    QTest::newRow("stale byte 5 is count") << QByteArray::fromHex("02 AA 03 AA AA 03") << 3 << true;
    QTest::newRow("stale byte 5 fits neither")
        << QByteArray::fromHex("02 AA 03 AA AA 00") << 3 << false;

    // The largest count that fits: the end byte sits in the last element of the array.
    QByteArray full(MaxFrameSize, '\0');
    full[0] = 0x02;
    full[5] = char(MaxFrameSize - 2);
    full[MaxFrameSize - 1] = 0x03;
    QTest::newRow("whole buffer") << full << MaxFrameSize << true;
    QTest::newRow("count zero") << answer << 0 << false;
    QTest::newRow("count negative") << answer << -1 << false;
    // The count has to be checked before the last byte is looked up, as index MaxFrameSize is
    // already one past the array.
    QTest::newRow("count beyond buffer") << full << MaxFrameSize + 1 << false;
}

void TestFrames::recognisesReply()
{
    QFETCH(QByteArray, buffer);
    QFETCH(int, count);
    QFETCH(bool, isReply);

    std::array<quint8, MaxFrameSize> data{};
    // std::copy checks no bounds, so a row's buffer may hold at most MaxFrameSize bytes. Those it
    // does not fill stay 0.
    std::copy(buffer.cbegin(), buffer.cend(), data.begin());
    QCOMPARE(IsReplyFrame(data, count), isReply);
}

void TestFrames::takesFramesOffTheStream_data()
{
    QTest::addColumn<QByteArray>("received");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QByteArray>("left");

    const QByteArray read = QByteArray::fromHex("02 08 71 55 74 0A 80 01 00 03");
    const QByteArray opening = QByteArray::fromHex("02 08 71 55 74 0A 80 0A 00 03");
    QTest::newRow("one frame") << read << QList{read} << QByteArray();
    QTest::newRow("two frames back to back")
        << opening + read << QList{opening, read} << QByteArray();
    QTest::newRow("noise before") << QByteArray::fromHex("FF 13 00") + read << QList{read}
                                  << QByteArray();
    // A 02 alone must not count as a start. Taken as one, the first 02 would find 71 (113) at byte
    // 5 and wait for more than the 13 bytes here, holding back the real frame.
    QTest::newRow("start byte inside noise")
        << QByteArray::fromHex("02 13 02") + read << QList{read} << QByteArray();
    // The length byte is already in, but three bytes are missing: all seven stay so that later
    // bytes can complete the frame.
    QTest::newRow("frame not complete yet")
        << read.first(7) << QList<QByteArray>() << read.first(7);
    QTest::newRow("wrong end byte")
        << read.first(9) + QByteArray::fromHex("04") + read << QList{read} << QByteArray();
    // The header matches, but a length of 3 is below the 10 bytes of the shortest frame; the
    // search goes on to the frame behind it.
    QTest::newRow("length too short for a frame")
        << QByteArray::fromHex("02 08 71 55 74 03 03") + read << QList{read} << QByteArray();
}

void TestFrames::takesFramesOffTheStream()
{
    QFETCH(QByteArray, received);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QByteArray, left);

    QList<QByteArray> taken;
    // takeFrame shortens received itself, which is what ends the loop and leaves the rest to
    // compare with left.
    while (const auto frame = takeFrame(received))
        taken << *frame;
    QCOMPARE(taken, frames);
    QCOMPARE(received, left);
}

// These tests need no application object or event loop.
QTEST_APPLESS_MAIN(TestFrames)
#include "tst_frames.moc"
