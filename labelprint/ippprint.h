// A label through CUPS or IPP, and what the program and its module tolvane-labels.so agree on.
#pragma once

#include "labelprint/labeldestination.h"
#include "labelprint/labelprintbuild.h"
#include "labelprint/printjob.h"

#include <QDeadlineTimer>

// A label for a CUPS queue or an IPP printer, through libcups, which blocks: called on a thread
// of its own. The job is created, then sent its document once it has an id to cancel it by, then
// followed until the printer says it is
// completed (printed, with the job's id), aborted or canceled (failed, with the printer's
// reasons). A job not completed by the deadline is cancelled, never left to print later.
//
// libcups is linked only into a module of the program's own, which the first call loads, so that
// a start that prints no label through CUPS loads none of it; one that cannot be loaded, or is
// of another build, fails the label with why.
PrintAnswer printThroughIpp(const LabelDestination &destination, const Label &label,
                            const QDeadlineTimer &deadline);

// What the program and the module agree on: its entry, which answers through its last parameter,
// as a function of C linkage returns no C++ type. The module's build (a ModuleBuildOf) is a
// digest of this header and of those of the types that go through it, which the build system
// makes into TOLVANE_LABEL_PRINT_BUILD.
using IppPrint = void (*)(const LabelDestination &destination, const Label &label,
                          const QDeadlineTimer &deadline, PrintAnswer &answer);
inline constexpr auto IppPrintSymbol = "tolvanePrintLabel";
inline constexpr auto IppPrintBuildSymbol = "tolvaneLabelPrintBuild";
inline constexpr auto IppPrintBuild = TOLVANE_LABEL_PRINT_BUILD;
