// Port names: the selector's COM1 to COM4, the system's name each stands for, a port's label and a
// typed name trimmed.
#pragma once

#include <QString>

#include <array>

// The ports the port selector always offers, first of its items.
inline constexpr std::array<const char *, 4> ListedPortNames{"COM1", "COM2", "COM3", "COM4"};

// The name the operating system knows a port by. On Linux "COMn" means the n-th serial port of
// the system, /dev/ttyS(n-1), as other programs that bring Windows port names there do; any
// other text is already the system's own name (a path, or a bare name under /dev).
QString systemPortName(const QString &name);

// The port as the user named it, and the system's name for it where that differs:
// "COM1 (/dev/ttyS0)".
QString portLabel(const QString &name);

// A typed port name without the blanks and control characters at its ends.
QString trimmedPortName(const QString &text);
