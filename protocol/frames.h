// The frames on the line and the reply check: what goes to the dongle and what counts as its
// answer.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <optional>
#include <span>

namespace Command {
inline constexpr quint16 Opening = 0x800A;
inline constexpr quint16 WriteConfig = 0x8000;
inline constexpr quint16 ReadConfig = 0x8001;
} // namespace Command

inline constexpr int MaxFrameSize = 256;
// The length byte counts the whole frame, which must fit the 256-byte frame buffer.
inline constexpr int MaxPayloadSize = 244;

// The flow-control choices, in the order of their item index, which the flow byte carries.
inline constexpr std::array<const char *, 3> FlowItemTexts{"None", "Hard", "XOn/XOff"};

// The flow byte that follows the payload: absent when the selector shows exactly "None",
// otherwise its selected item index (0xFF when no item is selected).
std::optional<quint8> flowByte(const QString &selectorText, int selectedIndex);

// 02 08 'q' 'U' 't' L command(2) arg payload [flow] 03; nothing when the payload is too long.
std::optional<QByteArray> buildFrame(quint16 command, quint8 arg, QByteArrayView payload,
                                     std::optional<quint8> flow);

QByteArray openingFrame();

// Takes the first whole frame off the front of the bytes received so far, skipping whatever
// before it cannot start one; nothing while no frame is complete.
std::optional<QByteArray> takeFrame(QByteArray &received);

// An answer starts with 02, ends with 03 at Count - 1, and byte 5 is Count or Count - 2. Byte 5
// may lie beyond Count: it is then what an earlier answer left in the buffer.
bool IsReplyFrame(std::span<const quint8, MaxFrameSize> Data, qint32 Count);
