#include "commandrun.h"

#include "frames.h"
#include "portname.h"
#include "print.h"
#include "settingstext.h"

#include <QStringList>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sysexits.h>
#include <unistd.h>

namespace {
// Exit statuses that <sysexits.h> has no name for.
constexpr int NoAnswer = 1;
constexpr int NotOpened = 2;
constexpr int Mismatch = 3;

volatile std::sig_atomic_t stopSignal = 0;
int stopPipe[2] = {-1, -1};

extern "C" void noteStop(int signal)
{
    stopSignal = signal;
    const char byte = 0;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

// Ctrl+C, a kill or a hang-up ends the command at the next step of the link's wait, so that the
// port is closed as after any command and nothing is left behind to block the next one. A second
// one ends the program at once.
int watchStopSignals()
{
    if (stopPipe[0] < 0 && ::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction action {};
    action.sa_handler = noteStop;
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
    return stopPipe[0];
}

QString lineOf(const Message &message)
{
    if (message.kind == Message::FieldError)
        return message.caption + QStringLiteral(": ") + message.text;
    return message.detail.isEmpty() ? message.text
                                    : message.text + QStringLiteral(" - ") + message.detail;
}

int statusOf(Message::Kind kind)
{
    switch (kind) {
    case Message::DownloadOk:
    case Message::UploadOk:
        return EX_OK;
    case Message::TimeOut:
        return NoAnswer;
    case Message::Fail:
        return NotOpened;
    case Message::FieldError:
        return EX_DATAERR;
    case Message::RecordNotWritten:
        return EX_CANTCREAT;
    case Message::RecordNotRead:
        break;
    }
    return EX_IOERR;
}
} // namespace

CommandRun::CommandRun(const QString &port, int flowIndex)
    : m_transaction(m_writer, *this)
    , m_stopNotifier(watchStopSignals(), QSocketNotifier::Read)
    , m_flowIndex(flowIndex)
{
    m_writer.PortName = trimmedPortName(port);
    m_writer.Baud = 9600;
    m_writer.OnReply = [this](TCommwriter *Sender, TWriterevent &Reply, bool &Done) {
        m_transaction.LinkReply(Sender, Reply, Done);
    };
    m_writer.OnMessage = [this](TCommwriter *, const LinkMessage &message) {
        report(Message::fromLink(message));
    };
    QObject::connect(&m_stopNotifier, &QSocketNotifier::activated, [this] { m_writer.Abort(); });
}

CommandRun::~CommandRun() = default;

int CommandRun::download(const ConfigFields &fields, bool verify)
{
    m_transaction.download(fields);
    if (verify && m_last == Message::DownloadOk && stopSignal == 0)
        this->verify(std::get<ConfigRecord>(buildConfigRecord(fields)));
    return finish();
}

int CommandRun::upload(Output output)
{
    m_output = output;
    m_transaction.upload();
    return finish();
}

std::optional<quint8> CommandRun::flowByte()
{
    return ::flowByte(QLatin1String(FlowItemTexts[size_t(m_flowIndex)]), m_flowIndex);
}

void CommandRun::ShowConfig(QByteArrayView Answer)
{
    m_answer = Answer.toByteArray();
    if (!m_output)
        return;
    const auto settings = settingsOf(configFromAnswer(Answer));
    if (*m_output == Output::Json) {
        print(stdout, jsonSettings(settings) + u'\n');
        return;
    }
    for (const JsonMember &setting : settings) {
        if (setting.value)
            print(stdout, setting.key + u'=' + *setting.value + u'\n');
    }
}

void CommandRun::report(const Message &message)
{
    print(stderr, lineOf(message) + u'\n');
    m_last = message.kind;
    m_status = statusOf(message.kind);
}

// A whole Upload, opening frame and all, then the settings read against those written.
void CommandRun::verify(const ConfigRecord &record)
{
    m_answer.reset();
    m_transaction.upload();
    if (m_last != Message::UploadOk || !m_answer)
        return;
    const auto written = settingsOf(configFromRecord(record, quint8(m_flowIndex)));
    const auto read = settingsOf(configFromAnswer(*m_answer));
    QStringList differences;
    for (size_t i = 0; i < written.size(); ++i) {
        if (read[i].value != written[i].value) {
            differences << QStringLiteral("%1 written %2, read %3")
                               .arg(written[i].key, *written[i].value,
                                    read[i].value.value_or(QStringLiteral("nothing")));
        }
    }
    if (differences.isEmpty()) {
        print(stderr, QStringLiteral("Verify OK - the dongle holds the settings written\n"));
        return;
    }
    print(stderr,
          QStringLiteral("Verify failed - ") + differences.join(QStringLiteral("; ")) + u'\n');
    m_status = Mismatch;
}

int CommandRun::finish()
{
    const int signal = stopSignal;
    if (signal == 0)
        return m_status;
    // Ended as the signal would have ended it, for the shell or script that sent it.
    m_writer.Close();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
    return 128 + signal;
}
