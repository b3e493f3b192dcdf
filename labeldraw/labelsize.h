// A label's size (LabelSize) as a text names it, and its lengths in printer dots.
#pragma once

#include <QSize>
#include <QString>

#include <variant>

// The size of a label as a roll of them is sold: "62x29mm", "2x1in", "50.8x25.4mm", the width
// first, as the label leaves the printer.
struct LabelSize {
    double widthMm = 0;
    double heightMm = 0;

    // The label in whole printer dots at the resolution, never more than the label holds.
    QSize dots(int dpi) const;
    // As the command line names it, in millimetres.
    QString text() const;
    // Whether each side is one that printers take, MinLabelSideMm to MaxLabelSideMm.
    bool fits() const;

    bool operator==(const LabelSize &) const = default;
};

// A side of a label the printers take, in millimetres.
inline constexpr double MinLabelSideMm = 1;
inline constexpr double MaxLabelSideMm = 300;

// The size a text names, or why it names none: "'62x29' is not a label size: ...".
std::variant<LabelSize, QString> parseLabelSize(const QString &text);

// Whole dots in a length at the resolution: those that fit, and those that cover it.
int dotsWithin(double mm, int dpi);
int dotsCovering(double mm, int dpi);
