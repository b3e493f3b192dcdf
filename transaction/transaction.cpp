// Download and Upload: the record and its file, the opening and command frames, and the answer
// judged and reported.
#include "transaction/transaction.h"

#include "config/configfile.h"
#include "protocol/frames.h"

#include <chrono>

Message Message::fromLink(const LinkMessage &message)
{
    Kind kind = Fail;
    switch (message.kind) {
    case LinkMessage::Fail:
        break;
    case LinkMessage::TimeOut:
        kind = TimeOut;
        break;
    case LinkMessage::PortGone:
        kind = PortGone;
        break;
    }
    return {kind, message.text(), {}, message.detail};
}

Transaction::Transaction(TCommwriter &writer, TransactionListener &listener)
    : FWriter(writer)
    , m_listener(listener)
{}

void Transaction::download(const ConfigFields &fields)
{
    TransferMode = 0;
    m_requestSent = false;
    if (const std::optional<QByteArray> payload = MakeConfigFile(fields))
        SendCommand(*payload, Command::WriteConfig, 0);
}

void Transaction::upload()
{
    TransferMode = 1;
    m_requestSent = false;
    SendCommand({}, Command::ReadConfig, 0);
}

std::optional<QByteArray> Transaction::MakeConfigFile(const ConfigFields &fields)
{
    const auto record = buildConfigRecord(fields);
    if (const auto *error = std::get_if<FieldError>(&record)) {
        m_listener.report({Message::FieldError, error->text, error->caption, {}});
        return std::nullopt;
    }
    const QString path = configFilePath();
    // Another Tolvane process, on another port, must not write its record between this write
    // and its read-back: its dongle would be sent this one's settings, or this one its.
    const ConfigFileLock lock(path);
    const QString failure =
        lock.isLocked() ? writeConfigFile(path, std::get<ConfigRecord>(record)) : lock.error();
    if (!failure.isEmpty()) {
        m_listener.report(
            {Message::RecordNotWritten, QStringLiteral("Cannot write %1").arg(path), {}, failure});
        return std::nullopt;
    }
    const ConfigFileContent content = readConfigFile(path, MaxPayloadSize);
    if (!content.bytes)
        m_listener.report({Message::RecordNotRead, content.error, {}, {}});
    return content.bytes;
}

void Transaction::SendCommand(QByteArrayView Payload, quint16 Command, quint8 Arg)
{
    using namespace std::chrono_literals;
    const qint32 mode = TransferMode;
    FWriter.Open();
    // Blocking, as the device is given time after the port opens and nothing is to be handled.
    FWriter.Rest(300ms);
    TransferMode = 2;
    FWriter.Send(openingFrame());
    // Aborted, or the port gone and said so: the request would only say it again.
    if (FWriter.ended())
        return;
    FWriter.Rest(30ms);
    const auto frame = buildFrame(Command, Arg, Payload, m_listener.flowByte());
    TransferMode = mode;
    if (!frame)
        return;
    FWriter.Send(*frame);
    m_requestSent = FWriter.Writes > 0;
}

void Transaction::LinkReply(TCommwriter *, TWriterevent &Reply, bool &Done)
{
    if (!IsReplyFrame(Reply.Data, Reply.Count))
        return;
    Done = true;
    if (TransferMode == 0) {
        m_listener.report({Message::DownloadOk, QStringLiteral("Download OK"), {}, {}});
        FWriter.Close();
        return;
    }
    ReplyText = QByteArray(reinterpret_cast<const char *>(Reply.Data.data()), Reply.Count);
    m_listener.ShowConfig(ReplyText);
    m_listener.report({Message::UploadOk, QStringLiteral("Upload OK"), {}, {}});
    FWriter.Close();
    Reply.Count = 0;
}
