// The road every front drives: a Download or an Upload from the record to the outcome, and the
// messages it reports.
#pragma once

#include "config/configrecord.h"
#include "link/common.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// What a command has to tell the user. The window shows it in a box, the command line prints it.
struct Message {
    enum Kind {
        DownloadOk,
        UploadOk,
        TimeOut,
        Fail,
        PortGone,
        FieldError,
        RecordNotWritten,
        RecordNotRead
    };

    Kind kind;
    // The words the window shows: "Download OK", "IP error", ...
    QString text;
    // A field error's own caption, such as "LocalIP".
    QString caption;
    // What helps to act on it: the port and the reason, or the file.
    QString detail;

    static Message fromLink(const LinkMessage &message);
};

// The one who drives a command: the window or the command line.
class TransactionListener {
public:
    // The flow byte of the command frame, asked for as the frame is built.
    virtual std::optional<quint8> flowByte() = 0;
    // A configuration answer, before its "Upload OK".
    virtual void ShowConfig(QByteArrayView Answer) = 0;
    // Returns once the user has taken the message in; the link goes on receiving meanwhile.
    virtual void report(const Message &message) = 0;

protected:
    ~TransactionListener() = default;
};

// Download and Upload on a link: the record and its file, the opening frame, the command frame,
// the reply check and the outcome. The link's own messages go to whoever owns the link.
class Transaction {
public:
    Transaction(TCommwriter &writer, TransactionListener &listener);

    void download(const ConfigFields &fields);
    void upload();
    // Whether the last command's request (its command frame, not the opening frame) was written
    // at least once on an open port. When not, a Download's dongle cannot hold its settings.
    bool requestSent() const { return m_requestSent; }

    // The fields as the record, written to "doungle.hex" and read back as the payload to send.
    // Nothing, after its message, when a field does not convert or the file fails.
    std::optional<QByteArray> MakeConfigFile(const ConfigFields &fields);
    void SendCommand(QByteArrayView Payload, quint16 Command, quint8 Arg);
    // The handler of the link's OnReply.
    void LinkReply(TCommwriter *Sender, TWriterevent &Reply, bool &Done);

private:
    TCommwriter &FWriter;
    TransactionListener &m_listener;
    bool m_requestSent = false;
};
