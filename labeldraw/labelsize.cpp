// LabelSize read from "62x29mm" or "2x1in", and its lengths in whole dots.
#include "labeldraw/labelsize.h"

#include <QRegularExpression>

#include <cmath>

namespace {
constexpr double MmPerInch = 25.4;
// A length that is a whole number of dots in decimals (2in at 203 dpi) may come out a hair
// under or over it in binary.
constexpr double DotSlack = 1e-6;
} // namespace

int dotsWithin(double mm, int dpi)
{
    return int(std::floor(mm * dpi / MmPerInch + DotSlack));
}

int dotsCovering(double mm, int dpi)
{
    return int(std::ceil(mm * dpi / MmPerInch - DotSlack));
}

QSize LabelSize::dots(int dpi) const
{
    return {dotsWithin(widthMm, dpi), dotsWithin(heightMm, dpi)};
}

QString LabelSize::text() const
{
    return QStringLiteral("%1x%2mm").arg(widthMm).arg(heightMm);
}

bool LabelSize::fits() const
{
    // Written so that a side that is not a number fits neither.
    return widthMm >= MinLabelSideMm && widthMm <= MaxLabelSideMm && heightMm >= MinLabelSideMm &&
           heightMm <= MaxLabelSideMm;
}

std::variant<LabelSize, QString> parseLabelSize(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{1,4}(?:\.\d{1,3})?)x(\d{1,4}(?:\.\d{1,3})?)(mm|in)$)"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        return QStringLiteral("'%1' is not a label size: give the width and the height in mm or "
                              "in, as 62x29mm or 2x1in")
            .arg(text);
    }
    const double unit = match.captured(3) == QLatin1String("in") ? MmPerInch : 1;
    const LabelSize size{match.captured(1).toDouble() * unit, match.captured(2).toDouble() * unit};
    if (!size.fits()) {
        return QStringLiteral("'%1' is not a label size: each side is %2 to %3 mm")
            .arg(text)
            .arg(MinLabelSideMm)
            .arg(MaxLabelSideMm);
    }
    return size;
}
