// The entries of the window module, which tolvane loads when the window is to open.
#include "contracts/windowentry.h"
#include "window/mainform.h"

#include <QApplication>

extern "C" Q_DECL_EXPORT const char *tolvaneWindowBuild()
{
    return WindowBuild;
}

extern "C" Q_DECL_EXPORT int tolvaneWindowMain(int &argc, char *argv[], const WindowStart &start)
{
    const QApplication app(argc, argv);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolvane.tolvane"));
    const WindowLine line = start.parseLine(QApplication::arguments());
    if (line.status)
        return *line.status;

    TMainForm MainForm;
    if (!line.port.isEmpty())
        MainForm.setPortName(line.port);
    MainForm.show();
    return QApplication::exec();
}
