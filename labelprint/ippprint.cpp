// printThroughIpp: the label printing module loaded, its build checked, and the label handed to
// it.
#include "labelprint/ippprint.h"

#include "contracts/programmodule.h"

PrintAnswer printThroughIpp(const LabelDestination &destination, const Label &label,
                            const QDeadlineTimer &deadline)
{
    // Set up once, by the first call, while calls on other threads wait for it. A failure is kept
    // as well, so later labels get the same reason without another try.
    static const auto entry = moduleEntry(programModulePath(TOLVANE_LABEL_PRINT_MODULE),
                                          {IppPrintBuildSymbol, IppPrintBuild}, IppPrintSymbol);
    if (const auto *reason = std::get_if<QString>(&entry)) {
        return {false, QStringLiteral("the label printing module, from the package %1, cannot be "
                                      "loaded: %2")
                           .arg(QLatin1String(TOLVANE_CLI_PACKAGE), *reason)};
    }
    PrintAnswer answer;
    // The cast must agree with IppPrint, the signature shared with the module, which fills in the
    // answer.
    reinterpret_cast<IppPrint>(std::get<QFunctionPointer>(entry))(destination, label, deadline,
                                                                  answer);
    return answer;
}
