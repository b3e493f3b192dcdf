// A shared ledger's module of another build, which the program must refuse before its entry: it
// prints "connected" when it is let in.
#include <cstdio>

extern "C" [[gnu::visibility("default")]] const char *tolvaneSharedLedgerBuild()
{
    return "0.9.0+0123456789abcdef";
}

extern "C" [[gnu::visibility("default")]] void tolvaneConnectSharedLedger(const void *,
                                                                          const void *, void *)
{
    std::puts("connected");
}
