// The entries of the shared ledger's module, which tolvane loads when a bench's ledger is a
// database.
#include "ledger/sharedledger.h"
#include "ledgerdatabase/ledgerdatabase.h"

extern "C" Q_DECL_EXPORT const char *tolvaneSharedLedgerBuild()
{
    return SharedLedgerBuild;
}

extern "C" Q_DECL_EXPORT void tolvaneConnectSharedLedger(const QString &uri, const QString &bench,
                                                         SharedLedgerConnection &connection)
{
    auto connected = LedgerDatabase::connect(uri, bench);
    if (auto *error = std::get_if<SharedLedger::Error>(&connected))
        connection = std::move(*error);
    else
        connection = std::move(std::get<std::unique_ptr<LedgerDatabase>>(connected));
}
