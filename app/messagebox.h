#pragma once

#include <QString>

// The application's title as the program leaves it: the executable's file name up to its first
// ".", every character after the first in lower case.
QString applicationTitle(const QString &executableFileName);

// The plain message box: modal, centred on the screen, the text and an OK button, captioned with
// the application's title; what helps to act on it, if anything, beneath the text. Events go on
// being processed while it is open.
void ShowMessage(const QString &text, const QString &informativeText = {});
