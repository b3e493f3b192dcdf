#pragma once

#include <QString>

// The name the operating system knows a port by. On Linux "COMn" means the n-th serial port of
// the system, /dev/ttyS(n-1), as other programs that bring Windows port names there do; any
// other text is already the system's own name (a path, or a bare name under /dev).
QString systemPortName(const QString &name);
