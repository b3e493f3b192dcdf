// tolvane-dongle: a simulated device on a pseudo-terminal, to try Tolvane without the device.
#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "tools/dongle/simulateddongle.h"
#include "transaction/settingstext.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <variant>

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {
const char *const Description =
    "Acts as the device on a pseudo-terminal and prints the path of the port to open.\n"
    "It answers a write request (8000) by storing its record and flow byte and sending the\n"
    "request's header back, and a read request (8001) with the 21-byte configuration answer.\n"
    "The opening frame (800A) gets no answer. It starts with 10.0.0.7, 10.0.0.8, store\n"
    "code 4660 and flow 1 (Hard), unless --state keeps others.\n"
    "\n"
    "Commands on standard input, one a line:\n"
    "  unplug   the port disappears, and the link with it, as when the adapter is pulled\n"
    "  plug     a new port appears (the link points to it) and its path is printed\n"
    "  swap     a fresh dongle behind the port (which stays open): 10.0.0.7 10.0.0.8 4660 hard\n"
    "  swap LOCAL-IP TARGET-IP STORE-CODE FLOW\n"
    "           a fresh dongle with these settings; FLOW is 0, 1, 2, none, hard or xon-xoff\n"
    "  show     prints the settings held, as swap takes them\n"
    "Each dongle swapped in behaves as the options say.";

int intValue(const QCommandLineParser &parser, const QString &name)
{
    return parser.value(name).toInt();
}

void printError(const QString &text)
{
    print(stderr, QStringLiteral("tolvane-dongle: ") + text + u'\n');
}

// What a dongle holds, as its bytes.
struct Held {
    ConfigRecord record;
    quint8 flow;
};

Held heldBy(const SimulatedDongle &dongle)
{
    return {dongle.record(), dongle.flow()};
}

// A flow by the command line's name or by the byte the device keeps.
std::optional<quint8> flowFromText(const QString &text)
{
    if (const std::optional<int> index = flowIndexOf(text))
        return quint8(*index);
    bool isNumber = false;
    const uint number = text.toUInt(&isNumber);
    if (isNumber && number <= 0xFF)
        return quint8(number);
    return std::nullopt;
}

// "LOCAL-IP TARGET-IP STORE-CODE FLOW": as show prints the settings, swap takes them and the
// state file keeps them.
QString settingsLine(const Held &held)
{
    return settingTexts(settingsOf(configFromRecord(held.record, held.flow))).join(u' ');
}

// The settings, or the reason why the words are none.
std::variant<Held, QString> settingsFromWords(const QStringList &words)
{
    if (words.size() != 4)
        return QStringLiteral("settings are LOCAL-IP TARGET-IP STORE-CODE FLOW");
    const auto record = buildConfigRecord({words[0], words[1], words[2]});
    if (const auto *error = std::get_if<FieldError>(&record))
        return error->caption + QStringLiteral(": ") + error->text;
    const std::optional<quint8> flow = flowFromText(words[3]);
    if (!flow)
        return QStringLiteral("bad flow '%1' (none, hard, xon-xoff or a byte)").arg(words[3]);
    return Held{*std::get_if<ConfigRecord>(&record), *flow};
}

QStringList wordsOf(const QString &line)
{
    return line.simplified().split(u' ', Qt::SkipEmptyParts);
}

// The settings kept across runs of the program. The file is replaced whole, so that a crash
// leaves either the old settings or the new ones.
class StateFile {
public:
    explicit StateFile(QString path)
        : m_path(std::move(path))
    {}

    // The settings of an earlier run, none when there was none, or the reason it cannot tell.
    std::variant<std::optional<Held>, QString> read() const
    {
        QFile file(m_path);
        if (!file.exists())
            return std::nullopt;
        if (!file.open(QIODevice::ReadOnly))
            return m_path + QStringLiteral(": ") + file.errorString();
        const auto settings = settingsFromWords(wordsOf(QString::fromLocal8Bit(file.readAll())));
        if (const auto *reason = std::get_if<QString>(&settings))
            return m_path + QStringLiteral(": ") + *reason;
        return *std::get_if<Held>(&settings);
    }

    // Called from the device's thread after a write and from the commands after a swap: the
    // settings are read under the lock, so that the last one to write leaves the newest.
    void save(const SimulatedDongle &dongle)
    {
        const std::lock_guard lock(m_mutex);
        const QByteArray text = settingsLine(heldBy(dongle)).toLocal8Bit() + '\n';
        QSaveFile file(m_path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
            printError(QStringLiteral("cannot write %1: %2").arg(m_path, file.errorString()));
    }

private:
    const QString m_path;
    std::mutex m_mutex;
};

// One line of standard input; the reason when it is not a command.
QString runLine(SimulatedDongle &dongle, const DongleBehaviour &behaviour, const QString &line)
{
    QStringList words = wordsOf(line);
    if (words.isEmpty())
        return {};
    const QString word = words.takeFirst();
    if (word == u"unplug" && words.isEmpty()) {
        dongle.plugOut();
        return {};
    }
    if (word == u"plug" && words.isEmpty()) {
        dongle.plugIn();
        print(stdout, dongle.portPath() + u'\n');
        return {};
    }
    if (word == u"show" && words.isEmpty()) {
        print(stdout, settingsLine(heldBy(dongle)) + u'\n');
        return {};
    }
    if (word == u"swap") {
        const auto settings =
            words.isEmpty() ? Held{SimulatedDongle::defaultRecord(), SimulatedDongle::DefaultFlow}
                            : settingsFromWords(words);
        if (const auto *reason = std::get_if<QString>(&settings))
            return QStringLiteral("swap: ") + *reason;
        const Held &fresh = *std::get_if<Held>(&settings);
        dongle.swap(fresh.record, fresh.flow, behaviour);
        return {};
    }
    return QStringLiteral("unknown command '%1' (unplug, plug, swap, show)").arg(line.trimmed());
}

// A job in the background that reads its terminal is stopped, and the device with it; such a
// job leaves its terminal alone until it is brought to the foreground.
bool inForeground()
{
    if (::isatty(STDIN_FILENO) == 0)
        return true;
    const pid_t foreground = ::tcgetpgrp(STDIN_FILENO);
    return foreground < 0 || foreground == ::getpgrp();
}

// Standard input as lines, until it ends.
class InputLines {
public:
    bool isOpen() const { return m_open; }

    // The lines complete so far; at the end of the input, the rest too.
    QStringList take()
    {
        char buffer[4096];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n > 0) {
            m_pending.append(buffer, n);
        } else if (n == 0 || !failedForNow()) {
            // The last line needs no line break.
            m_pending.append('\n');
            m_open = false;
        }
        QStringList lines;
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            lines << QString::fromLocal8Bit(m_pending.first(end));
            m_pending.remove(0, end + 1);
        }
        return lines;
    }

private:
    // A signal, or the job pushed to the background between the look at the terminal and the
    // read.
    static bool failedForNow()
    {
        return errno == EINTR || errno == EAGAIN || (errno == EIO && !inForeground());
    }

    QByteArray m_pending;
    bool m_open = true;
};

// Runs the lines of standard input until a stop signal arrives on the descriptor stop.
void runUntilStopped(int stop, SimulatedDongle &dongle, const DongleBehaviour &behaviour)
{
    InputLines input;
    for (;;) {
        const bool reading = input.isOpen() && inForeground();
        pollfd fds[2] = {{stop, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // In the background it looks again every second, for the moment it is brought back.
        const int timeout = input.isOpen() && !reading ? 1000 : -1;
        ::poll(fds, reading ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN)
            return;
        if (!reading || fds[1].revents == 0)
            continue;
        for (const QString &line : input.take()) {
            try {
                if (const QString reason = runLine(dongle, behaviour, line); !reason.isEmpty())
                    printError(reason);
            } catch (const std::runtime_error &error) {
                printError(QString::fromLocal8Bit(error.what()));
            }
        }
    }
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
        {"state", "Keep the settings in <file>, so that they survive a restart.", "file"},
        {"silent", "Answer nothing."},
        {"answer-only", "Answer only the <n>th request.", "n"},
        {"answer-opening", "Answer the opening frame with the configuration."},
        {"forget-writes", "Acknowledge a write request without keeping its settings."},
        {"silent-after-write",
         "Take a write request without answering it, then answer nothing until swapped."},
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
    behaviour.silentAfterWrite = parser.isSet("silent-after-write");
    behaviour.answerDelayMs = intValue(parser, "delay");
    behaviour.chunkSize = intValue(parser, "chunks");
    behaviour.chunkDelayMs = intValue(parser, "chunk-delay");
    behaviour.garbageFirst = QByteArray::fromHex(parser.value("garbage").toLatin1());
    behaviour.trailing = QByteArray::fromHex(parser.value("trailing").toLatin1());
    behaviour.trailingDelayMs = intValue(parser, "trailing-delay");
    behaviour.trace = parser.isSet("trace");

    std::optional<StateFile> state;
    std::optional<Held> kept;
    if (parser.isSet("state")) {
        state.emplace(parser.value("state"));
        const auto earlier = state->read();
        if (const auto *reason = std::get_if<QString>(&earlier)) {
            printError(*reason);
            return ExitStatus::DataError;
        }
        kept = *std::get_if<std::optional<Held>>(&earlier);
    }

    // Blocked before the device's thread starts, so that only the loop below receives them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    const int stop = ::signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (stop < 0) {
        printError(QStringLiteral("cannot watch the stop signals"));
        return 1;
    }
    // Pushed to the background between a look at the terminal and the read, the read fails
    // instead of stopping the device.
    std::signal(SIGTTIN, SIG_IGN);

    std::optional<SimulatedDongle> dongle;
    try {
        dongle.emplace(behaviour, parser.value("link"));
    } catch (const std::runtime_error &error) {
        printError(QString::fromLocal8Bit(error.what()));
        return 1;
    }
    if (kept)
        dongle->setConfiguration(kept->record, kept->flow);
    if (state)
        dongle->setSettingsListener([&] { state->save(*dongle); });
    print(stdout, dongle->portPath() + u'\n');

    runUntilStopped(stop, *dongle, behaviour);
    return 0;
}
