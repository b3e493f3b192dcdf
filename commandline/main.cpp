#include "commandline.h"

#include <QFileInfo>
#include <QLibrary>

#include <cstdio>

namespace {
// The window and Qt Widgets live in a module of their own, loaded only when the window opens:
// a command run from a script loads no GUI library.
int runWindow(int &argc, char *argv[])
{
    const QString exeDir =
        QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    QLibrary module(exeDir + QStringLiteral("/" TOLVANE_WINDOW_MODULE));
    const auto windowMain = reinterpret_cast<WindowMain>(module.resolve(WindowMainSymbol));
    if (!windowMain) {
        std::fprintf(stderr, "tolvane: cannot load the window: %s\n",
                     qPrintable(module.errorString()));
        return 1;
    }
    return windowMain(argc, argv, WindowStart{parseWindowLine});
}
} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = runWithoutWindow(argc, argv))
        return *status;
    return runWindow(argc, argv);
}
