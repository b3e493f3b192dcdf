#include "mainform.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstring>

namespace {
const QCommandLineOption PortOption(QStringLiteral("port"),
                                    QStringLiteral("Start with <name> as the serial port."),
                                    QStringLiteral("name"));

void describeOptions(QCommandLineParser &parser)
{
    parser.setApplicationDescription(
        QStringLiteral("Sets up a Tolvane dongle on a serial port: Download writes the "
                       "settings of the window to it, Upload reads them back."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(PortOption);
}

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

void processOptions(QCommandLineParser &parser, const QCoreApplication &app)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    describeOptions(parser);
    parser.process(app);
}
} // namespace

int main(int argc, char *argv[])
{
    QCommandLineParser parser;
    if (onlyPrints(argc, argv)) {
        const QCoreApplication app(argc, argv);
        processOptions(parser, app);
        return 0;
    }
    const QApplication app(argc, argv);
    processOptions(parser, app);

    TMainForm MainForm;
    if (parser.isSet(PortOption))
        MainForm.setPortName(parser.value(PortOption));
    MainForm.show();
    return QApplication::exec();
}
