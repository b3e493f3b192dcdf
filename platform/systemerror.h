// The system's own words for a Win32 error code, as a message box or a line shows them.
#pragma once

#include <QString>

// Windows only: GetLastError()'s code as FormatMessage words it, "Error N" where it has no words.
QString systemErrorText(unsigned long code);
