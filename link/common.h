#pragma once

#include "tcomm.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <functional>
#include <memory>

// The reply buffer. Only Count is reset between answers: Data keeps what earlier answers left
// beyond it, and the reply check may look there.
struct TWriterevent {
    qint32 Count = 0;
    std::array<quint8, 256> Data{};
};

class TCommwriter;

// Sets Done when Reply holds an accepted answer.
using TReplyEvent = std::function<void(TCommwriter *Sender, TWriterevent &Reply, bool &Done)>;

// What the link has to tell when a frame gets nowhere: the words the user sees, and the port and
// reason for a user who wants to know why.
struct LinkMessage {
    enum Kind { Fail, TimeOut };
    Kind kind;
    QString detail;

    QString text() const;
};

// Shows or prints the message; a box keeps the link waiting until it is answered.
using TLinkMessageEvent = std::function<void(TCommwriter *Sender, const LinkMessage &Message)>;

// 0 for a Download, 1 for an Upload, 2 while the opening frame is outstanding.
extern qint32 TransferMode;
// The last accepted configuration answer. Transaction::LinkReply sets it and hands it at once to
// the listener's ShowConfig, the one place it is read; nothing reads it later.
extern QByteArray ReplyText;

// The serial link: opens the port, writes one frame at a time and waits for an answer,
// writing it again when none comes. What a frame or an answer means is OnReply's to judge; of the
// command the link knows TransferMode alone, whose 2 (the opening frame) limits a frame to a
// single write.
class TCommwriter {
public:
    TCommwriter();
    ~TCommwriter();
    TCommwriter(const TCommwriter &) = delete;
    TCommwriter &operator=(const TCommwriter &) = delete;

    qint32 MaxTries = 5;
    qint32 WaitMs = 1000;
    TReplyEvent OnReply;
    TLinkMessageEvent OnMessage;
    TWriterevent Reply;
    QString PortName;
    quint32 Baud = 0;
    bool Replied = false;
    bool Opened = false;
    const std::unique_ptr<TComm> Comm;

    // A port that cannot be opened leaves Opened false; the next Send reports it.
    void Open();
    void Close();
    // Writes Frame (1 to 256 bytes) up to MaxTries times, waiting WaitMs after each write,
    // until an answer is accepted; once only under TransferMode 2.
    void Send(QByteArrayView Frame);
    // Ends a Send that is waiting, without a message; the next Open clears it. For an owner
    // that is about to go away.
    void Abort() { m_aborted = true; }
    bool aborted() const { return m_aborted; }

private:
    void CommReceive(QObject *Sender, const char *Buffer, quint16 BufferLength);
    void DoReply(TWriterevent &Reply);
    void DoMessage(LinkMessage::Kind kind, const QString &detail);
    bool waiting() const { return !Replied && !m_aborted; }

    bool m_aborted = false;
    // Why the last Open failed, for the "Fail!" that follows.
    QString m_openFailure;
};
