#include "mainform.h"
#include "options.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstring>

namespace {
// --help and --version print and end; they need no display.
bool onlyPrints(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        for (const char *option : {"-h", "--help", "--help-all", "-v", "--version", "-?"}) {
            if (std::strcmp(argv[i], option) == 0)
                return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char *argv[])
{
    QCommandLineParser parser;
    describeOptions(parser);
    if (onlyPrints(argc, argv)) {
        const QCoreApplication app(argc, argv);
        parser.process(app);
        return 0;
    }
    const QApplication app(argc, argv);
    // Lets a Wayland desktop match the window to its desktop entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.tolvane.tolvane"));
    parser.process(app);

    TMainForm MainForm;
    applyOptions(parser, MainForm);
    MainForm.show();
    return QApplication::exec();
}
