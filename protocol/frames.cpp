// The frames built byte by byte, a whole frame taken off the bytes received, and the reply check.
#include "protocol/frames.h"

namespace {

// Builds outgoing frames and recognizes incoming ones by one layout, whose length byte counts the
// whole frame from start byte to end byte. takeFrame removes what it has dealt with from the
// caller's buffer and leaves the rest for the next call.
constexpr char StartByte = 0x02;
constexpr char EndByte = 0x03;
constexpr char Magic[] = {0x08, 'q', 'U', 't'};
// Start, magic, length, command (2), arg and end.
constexpr qsizetype FrameOverhead = 1 + sizeof(Magic) + 1 + 2 + 1 + 1;
constexpr qsizetype LengthOffset = 5;

} // namespace

std::optional<quint8> flowByte(const QString &selectorText, int selectedIndex)
{
    if (selectorText == QLatin1String("None"))
        return std::nullopt;
    return quint8(selectedIndex);
}

std::optional<QByteArray> buildFrame(quint16 command, quint8 arg, QByteArrayView payload,
                                     std::optional<quint8> flow)
{
    // At the limit a frame with a flow byte is 10 + 244 + 1 = 255 bytes, the most a length byte
    // can hold.
    if (payload.size() > MaxPayloadSize)
        return std::nullopt;
    const qsizetype length = FrameOverhead + payload.size() + (flow ? 1 : 0);
    QByteArray frame;
    frame.reserve(length);
    frame.append(StartByte);
    frame.append(Magic, sizeof(Magic));
    frame.append(char(length));
    // The high byte goes first: 0x8001 is sent as 80 01.
    frame.append(char(command >> 8));
    frame.append(char(command));
    frame.append(char(arg));
    frame.append(payload);
    if (flow)
        frame.append(char(*flow));
    frame.append(EndByte);
    return frame;
}

QByteArray openingFrame()
{
    // An empty payload is within the limit, so the optional holds a frame, 10 bytes long.
    return *buildFrame(Command::Opening, 0, {}, std::nullopt);
}

std::optional<QByteArray> takeFrame(QByteArray &received)
{
    const QByteArrayView magic(Magic, sizeof(Magic));
    constexpr qsizetype HeaderSize = LengthOffset + 1;
    for (;;) {
        const qsizetype start = received.indexOf(StartByte);
        if (start < 0) {
            received.clear();
            return std::nullopt;
        }
        received.remove(0, start);
        if (received.size() < HeaderSize)
            return std::nullopt;
        const qsizetype length = quint8(received[LengthOffset]);
        // A start byte inside noise: skip it rather than wait for a length it never meant.
        if (QByteArrayView(received).sliced(1, magic.size()) != magic || length < FrameOverhead) {
            // Drops just the start byte, as a real frame may begin among the bytes behind it.
            received.remove(0, 1);
            continue;
        }
        if (received.size() < length)
            return std::nullopt;
        // A wrong end byte means the length was not a real one, so the search resumes one byte on.
        if (received[length - 1] != EndByte) {
            received.remove(0, 1);
            continue;
        }
        QByteArray frame = received.first(length);
        received.remove(0, length);
        return frame;
    }
}

bool IsReplyFrame(std::span<const quint8, MaxFrameSize> Data, qint32 Count)
{
    // Keeps Count - 1 inside the span. A Count of 256 can match only through Count - 2, since a
    // byte ends at 255.
    if (Count < 1 || Count > MaxFrameSize)
        return false;
    const int length = Data[LengthOffset];
    return Data[0] == quint8(StartByte) && Data[Count - 1] == quint8(EndByte) &&
           (length == Count || length == Count - 2);
}
