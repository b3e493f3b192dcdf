// The entries of the label printing module, which tolvane loads when a label goes to a CUPS
// queue or an IPP printer.
#include "labelcups/ippjob.h"
#include "labelprint/ippprint.h"

extern "C" Q_DECL_EXPORT const char *tolvaneLabelPrintBuild()
{
    return IppPrintBuild;
}

extern "C" Q_DECL_EXPORT void tolvanePrintLabel(const LabelDestination &destination,
                                                const Label &label, const QDeadlineTimer &deadline,
                                                PrintAnswer &answer)
{
    answer = IppJob(destination, label, deadline).print();
}
