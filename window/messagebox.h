// The window's message boxes, captioned with the program's title and wide enough to show it.
#pragma once

#include <QString>

class QWidget;

// The application's title as the program leaves it: the executable's file name up to its first
// ".", every character after the first in lower case.
QString applicationTitle(const QString &executableFileName);

// The width a box needs for the window manager to show its caption whole: the caption in the
// title bar's font, and room for the title bar's buttons and margins.
int widthForCaption(const QString &caption);

// A modal box with the caption, the text and an OK button, no icon, at least as wide as its
// caption needs; what helps to act on it, if anything, beneath the text. Centred on the parent,
// or on the screen without one. Events go on being processed while it is open.
void showMessageBox(const QString &caption, const QString &text,
                    const QString &informativeText = {}, QWidget *parent = nullptr);

// The plain message box, captioned with the application's title.
void ShowMessage(const QString &text, const QString &informativeText = {});
