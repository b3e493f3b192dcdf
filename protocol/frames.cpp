#include "frames.h"

namespace {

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
    if (payload.size() > MaxPayloadSize)
        return std::nullopt;
    const qsizetype length = FrameOverhead + payload.size() + (flow ? 1 : 0);
    QByteArray frame;
    frame.reserve(length);
    frame.append(StartByte);
    frame.append(Magic, sizeof(Magic));
    frame.append(char(length));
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
    return *buildFrame(Command::Opening, 0, {}, std::nullopt);
}

bool IsReplyFrame(std::span<const quint8, MaxFrameSize> Data, qint32 Count)
{
    if (Count < 1 || Count > MaxFrameSize)
        return false;
    const int length = Data[LengthOffset];
    return Data[0] == quint8(StartByte) && Data[Count - 1] == quint8(EndByte) &&
           (length == Count || length == Count - 2);
}
