// connectSharedLedger: the shared ledger's module loaded, its build checked, and connected.
#include "ledger/sharedledger.h"

#include "contracts/programmodule.h"

// A module that cannot be loaded is answered with the same Error type as a refused connection, so
// callers have one failure to handle.
SharedLedgerConnection connectSharedLedger(const QString &uri, const QString &bench)
{
    // Looked up once, on the first call. A failure is kept too: later calls give the same reason
    // without trying again.
    static const auto entry =
        moduleEntry(programModulePath(TOLVANE_LEDGER_MODULE),
                    {SharedLedgerBuildSymbol, SharedLedgerBuild}, SharedLedgerConnectSymbol);
    if (const auto *reason = std::get_if<QString>(&entry)) {
        return SharedLedger::Error{SharedLedger::Error::Kind::Failed,
                                   QStringLiteral("the shared ledger's module, from the package "
                                                  "%1, cannot be loaded: %2")
                                       .arg(QLatin1String(TOLVANE_CLI_PACKAGE), *reason),
                                   {}};
    }
    SharedLedgerConnection connection;
    // The cast fits only a module built from the same headers, hence the build symbol and digest
    // passed above.
    reinterpret_cast<SharedLedgerConnect>(std::get<QFunctionPointer>(entry))(uri, bench,
                                                                             connection);
    return connection;
}
