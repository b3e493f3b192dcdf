// drawLabel: the drawing's module loaded, its build checked, and the label drawn by it.
#include "labeldraw/labelmodule.h"

#include "contracts/programmodule.h"

// Passes the label to the module's entry through a function pointer, or returns the reason there
// is none.
DrawnLabel drawLabel(const DongleLabel &label, const LabelSize &size, int dpi, LabelFormat format)
{
    // Initialised once, even with several threads; a failure is kept too, so later calls repeat
    // its reason without another try.
    static const auto entry = moduleEntry(programModulePath(TOLVANE_LABEL_DRAW_MODULE),
                                          {LabelDrawBuildSymbol, LabelDrawBuild}, LabelDrawSymbol);
    if (const auto *reason = std::get_if<QString>(&entry)) {
        return QStringLiteral("the drawing of labels, from the package %1, cannot be loaded: %2")
            .arg(QLatin1String(TOLVANE_WINDOW_PACKAGE), *reason);
    }
    DrawnLabel drawn;
    // The compiler cannot check this cast: LabelDraw must match tolvaneDrawLabel's parameters
    // exactly.
    reinterpret_cast<LabelDraw>(std::get<QFunctionPointer>(entry))(label, size, dpi, format, drawn);
    return drawn;
}
