// A command without a window: its messages on standard error, the settings or JSON on standard
// output, the verify, and the exit status.
#include "commandline/commandrun.h"

#include "contracts/exitstatus.h"
#include "contracts/print.h"
#include "link/portname.h"
#include "protocol/frames.h"
#include "transaction/settingstext.h"

#include <QStringList>

#include <cstdio>

namespace {
using namespace ExitStatus;

QString reportLine(const Message &message)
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
        return Ok;
    case Message::TimeOut:
        return NoAnswer;
    case Message::Fail:
        return NotOpened;
    case Message::PortGone:
        return PortGone;
    case Message::FieldError:
        return DataError;
    case Message::RecordNotWritten:
        return CannotCreate;
    case Message::RecordNotRead:
        break;
    }
    return IoError;
}

// What a Download tells a script: whether the dongle may hold the settings, and what it was found
// to hold.
QString downloadJson(bool requestSent, const std::optional<QByteArray> &readBack)
{
    std::vector<JsonMember> members{{QStringLiteral("request_sent"),
                                     requestSent ? QStringLiteral("true") : QStringLiteral("false"),
                                     true}};
    if (readBack) {
        const std::vector<JsonMember> read = membersOf(configFromAnswer(*readBack));
        members.insert(members.end(), read.begin(), read.end());
    }
    return jsonSettings(members);
}
} // namespace

CommandRun::CommandRun(const QString &port, int flowIndex)
    : m_transaction(m_writer, *this)
    , m_stopSignals(StopSignals::Repeat::Kills)
    , m_flowIndex(flowIndex)
{
    m_writer.PortName = trimmedPortName(port);
    m_writer.Baud = 9600;
    // A script is told at once that the adapter went; the window writes on to "Time Out".
    m_writer.EndOnPortLoss = true;
    m_writer.OnReply = [this](TCommwriter *Sender, TWriterevent &Reply, bool &Done) {
        m_transaction.LinkReply(Sender, Reply, Done);
    };
    m_writer.OnMessage = [this](TCommwriter *, const LinkMessage &message) {
        report(Message::fromLink(message));
    };
    QObject::connect(&m_stopSignals, &StopSignals::stopped, [this] { m_writer.Abort(); });
}

CommandRun::~CommandRun() = default;

int CommandRun::download(const ConfigFields &fields, bool verify, Output output)
{
    m_transaction.download(fields);
    const bool requestSent = m_transaction.requestSent();
    // Only what the read-back brings: an answer to the opening frame is no verification.
    m_answer.reset();
    if (verify && m_last == Message::DownloadOk && StopSignals::last() == 0)
        this->verify(std::get<ConfigRecord>(buildConfigRecord(fields)));
    const int status = finish();
    if (output == Output::Json)
        print(stdout, downloadJson(requestSent, m_answer) + u'\n');
    return status;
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
    const auto settings = membersOf(configFromAnswer(Answer));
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
    // The window shows a box for each frame that fails; a script reads one line for one cause.
    const QString line = reportLine(message);
    if (line != m_lastLine)
        print(stderr, line + u'\n');
    m_lastLine = line;
    m_last = message.kind;
    m_status = statusOf(message.kind);
}

// A whole Upload, opening frame and all, then the settings read against those written.
void CommandRun::verify(const ConfigRecord &record)
{
    m_transaction.upload();
    if (m_last != Message::UploadOk || !m_answer)
        return;
    const Verification verification =
        ::verify(membersOf(configFromRecord(record, quint8(m_flowIndex))),
                 membersOf(configFromAnswer(*m_answer)));
    print(stderr, verification.message + u'\n');
    if (!verification.ok)
        m_status = Mismatch;
}

int CommandRun::finish()
{
    const int signal = StopSignals::last();
    if (signal == 0)
        return m_status;
    // Ended as the signal would have ended it, for the shell or script that sent it.
    m_writer.Close();
    StopSignals::endBy(signal);
}
