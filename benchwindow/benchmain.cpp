// The entries of the bench window's module, which "tolvane bench" loads.
#include "benchwindow/benchwindow.h"
#include "contracts/windowentry.h"

#include <QApplication>

extern "C" Q_DECL_EXPORT const char *tolvaneWindowBuild()
{
    return WindowBuild;
}

extern "C" Q_DECL_EXPORT int tolvaneBenchMain(int &argc, char *argv[], const WindowStart &start)
{
    const QApplication app(argc, argv);
    // The ports last used are kept under ~/.config/tolvane/bench.conf.
    QCoreApplication::setOrganizationName(QStringLiteral("tolvane"));
    QCoreApplication::setApplicationName(QStringLiteral("bench"));
    // Lets a Wayland desktop match the window to its own desktop entry.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolvane.tolvane.bench"));
    const BenchLine line = start.parseBenchLine(QApplication::arguments());
    if (line.status)
        return *line.status;

    BenchWindow window(line, {}, benchKindOf(line));
    window.show();
    return QApplication::exec();
}
