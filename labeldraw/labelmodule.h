// The labels that Tolvane draws, and what the program and the module tolvane-labeldraw.so agree
// on.
#pragma once

#include "labeldraw/donglelabel.h"
#include "labeldraw/labeldrawbuild.h"
#include "labeldraw/labelsize.h"

#include <QByteArray>
#include <QString>

#include <variant>

// A label that Tolvane draws: the row and the local IP in large type, the other settings
// smaller, the unit (when scanned), the plan and the bench small, and a QR code of
// labelCodeText() (error correction M, each module whole printer dots, a quiet zone of 4
// modules), all within a margin of 1.5 mm. Text shrinks to fit its place.
//
// The drawing, with Qt Gui, the QR code's encoder and the fonts, is a module of the window's
// package that drawLabel() loads, so that a start that draws no label loads none of them, and
// the command line's package stays without GUI libraries.

enum class LabelFormat { Png, Pdf };

// The bytes of the label, or why there are none.
using DrawnLabel = std::variant<QByteArray, QString>;

// The label at the printer's resolution (100 to 1200 dpi): a PNG of 8-bit grey the label's size
// in dots, or a PDF of one page the label's size. A label too small for its QR code (a module
// of at least 3 dots at 203 dpi) is refused with why, and so is a module that cannot be loaded,
// naming the package that brings it. From any thread.
DrawnLabel drawLabel(const DongleLabel &label, const LabelSize &size, int dpi, LabelFormat format);

inline constexpr int MinLabelDpi = 100;
inline constexpr int MaxLabelDpi = 1200;

// What the program and the module agree on: its entry, which gives the label through its last
// parameter, as a function of C linkage returns no C++ type. The module's build (a
// ModuleBuildOf) is a digest of this header and of those of the types that go through it, which
// the build system makes into TOLVANE_LABEL_DRAW_BUILD.
using LabelDraw = void (*)(const DongleLabel &label, const LabelSize &size, int dpi,
                           LabelFormat format, DrawnLabel &drawn);
inline constexpr auto LabelDrawSymbol = "tolvaneDrawLabel";
inline constexpr auto LabelDrawBuildSymbol = "tolvaneLabelDrawBuild";
inline constexpr auto LabelDrawBuild = TOLVANE_LABEL_DRAW_BUILD;
