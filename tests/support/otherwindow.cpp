// A window module of another build, which the program must refuse before its entry: it prints
// "opened" when it is let in. Built with OTHER_WINDOW_BUILD as it tells its build, and without
// as a module from before the build was told.
#include <cstdio>

#ifdef OTHER_WINDOW_BUILD
extern "C" [[gnu::visibility("default")]] const char *tolvaneWindowBuild()
{
    return OTHER_WINDOW_BUILD;
}
#endif

extern "C" [[gnu::visibility("default")]] int tolvaneWindowMain(int &, char *[], const void *)
{
    std::puts("opened");
    return 0;
}
