// tolvane-dongle: a simulated device on a pseudo-terminal, to try Tolvane without the device.
#include "simulateddongle.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>

namespace {
const char *const Description =
    "Acts as the device on a pseudo-terminal and prints the path of the port to open.\n"
    "It answers a write request (8000) by storing its record and flow byte and sending the\n"
    "request's header back, and a read request (8001) with the 21-byte configuration answer.\n"
    "The opening frame (800A) gets no answer. It starts with 10.0.0.7, 10.0.0.8, store\n"
    "code 4660 and flow 1 (Hard).";

int intValue(const QCommandLineParser &parser, const QString &name)
{
    return parser.value(name).toInt();
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral(TOLVANE_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromLatin1(Description));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOptions({
        {"link", "Keep a symbolic link to the port at <path>.", "path"},
        {"silent", "Answer nothing."},
        {"answer-only", "Answer only the <n>th request.", "n"},
        {"answer-opening", "Answer the opening frame with the configuration."},
        {"forget-writes", "Acknowledge a write request without keeping its settings."},
        {"delay", "Answer <ms> milliseconds after a request.", "ms", "0"},
        {"chunks", "Send answers in pieces of <bytes> bytes.", "bytes", "0"},
        {"chunk-delay", "Wait <ms> milliseconds between pieces.", "ms", "0"},
        {"garbage", "Send the bytes <hex> before every answer.", "hex"},
        {"trailing", "Send the bytes <hex> after every answer.", "hex"},
        {"trailing-delay", "Wait <ms> milliseconds before the trailing bytes.", "ms", "0"},
        {"trace", "Write the traffic in hex on standard error."},
    });
    parser.process(app);

    DongleBehaviour behaviour;
    behaviour.silent = parser.isSet("silent");
    behaviour.answerOnlyRequest = intValue(parser, "answer-only");
    behaviour.answerOpening = parser.isSet("answer-opening");
    behaviour.forgetWrites = parser.isSet("forget-writes");
    behaviour.answerDelayMs = intValue(parser, "delay");
    behaviour.chunkSize = intValue(parser, "chunks");
    behaviour.chunkDelayMs = intValue(parser, "chunk-delay");
    behaviour.garbageFirst = QByteArray::fromHex(parser.value("garbage").toLatin1());
    behaviour.trailing = QByteArray::fromHex(parser.value("trailing").toLatin1());
    behaviour.trailingDelayMs = intValue(parser, "trailing-delay");
    behaviour.trace = parser.isSet("trace");

    // Blocked before the device's thread starts, so that only sigwait below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    SimulatedDongle dongle(behaviour);
    const QString link = parser.value("link");
    if (!link.isEmpty()) {
        const QFileInfo existing(link);
        if (existing.exists() && !existing.isSymLink()) {
            std::fprintf(stderr, "tolvane-dongle: %s exists and is not a link\n", qPrintable(link));
            return 1;
        }
        QFile::remove(link);
        if (!QFile::link(dongle.portPath(), link)) {
            std::fprintf(stderr, "tolvane-dongle: cannot create %s\n", qPrintable(link));
            return 1;
        }
    }
    std::printf("%s\n", qPrintable(dongle.portPath()));
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    if (!link.isEmpty())
        QFile::remove(link);
    return 0;
}
