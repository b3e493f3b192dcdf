/*
 * Declares the command line and carries its port name to the window; describeOptions has to run
 * before the parser processes the arguments, applyOptions after it.
 */
#include "options.h"

#include "mainform.h"

#include <QCommandLineParser>
#include <QCoreApplication>

namespace {
QCommandLineOption portOption()
{
    return {QStringLiteral("port"), QStringLiteral("Start with <name> as the serial port."),
            QStringLiteral("name")};
}
} // namespace

void describeOptions(QCommandLineParser &parser)
{
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));
    parser.setApplicationDescription(
        QStringLiteral("Sets up a Tolvane dongle on a serial port: Download writes the "
                       "settings of the window to it, Upload reads them back."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(portOption());
}

void applyOptions(const QCommandLineParser &parser, TMainForm &form)
{
    // Tests for presence, not content: an empty --port value is still handed to the window.
    if (parser.isSet(portOption()))
        form.setPortName(parser.value(portOption()));
}
