// The entries of the drawing of labels, which tolvane loads when it draws a label.
#include "labeldraw/labeldrawing.h"

extern "C" Q_DECL_EXPORT const char *tolvaneLabelDrawBuild()
{
    return LabelDrawBuild;
}

extern "C" Q_DECL_EXPORT void tolvaneDrawLabel(const DongleLabel &label, const LabelSize &size,
                                               int dpi, LabelFormat format, DrawnLabel &drawn)
{
    drawn = labelBytes(label, size, dpi, format);
}
