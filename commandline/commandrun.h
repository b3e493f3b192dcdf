// A Download or an Upload for a script, on the road without a window.
#pragma once

#include "config/configrecord.h"
#include "link/common.h"
#include "platform/stopsignals.h"
#include "transaction/transaction.h"

#include <QByteArray>

#include <optional>

// A command run without a window, for a script: each message a line on standard error, the
// settings read on standard output, and the exit status that of the last message.
class CommandRun : private TransactionListener {
public:
    enum class Output { Text, Json };

    // flowIndex is the flow selector's item the command stands for.
    CommandRun(const QString &port, int flowIndex);
    ~CommandRun();
    CommandRun(const CommandRun &) = delete;
    CommandRun &operator=(const CommandRun &) = delete;

    // With verify, a whole Upload follows "Download OK" and compares what it reads. With JSON,
    // one object says whether the request was sent, and with verify what was read back.
    int download(const ConfigFields &fields, bool verify, Output output);
    int upload(Output output);

private:
    std::optional<quint8> flowByte() override;
    void ShowConfig(QByteArrayView Answer) override;
    void report(const Message &message) override;
    void verify(const ConfigRecord &record);
    int finish();

    TCommwriter m_writer;
    Transaction m_transaction;
    // Wakes the link's wait when a stop signal comes.
    StopSignals m_stopSignals;
    const int m_flowIndex;
    std::optional<Output> m_output;
    std::optional<QByteArray> m_answer;
    std::optional<Message::Kind> m_last;
    QString m_lastLine;
    int m_status = 0;
};
