// The serial link every command goes over (TCommwriter), its reply buffer, and what it tells when
// a frame gets nowhere.
#pragma once

#include "link/tcomm.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <chrono>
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
// reason for a user who wants to know why. PortGone comes only to an owner that asks for it.
struct LinkMessage {
    enum Kind { Fail, TimeOut, PortGone };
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
    // Ends a Send as soon as its port goes away, with PortGone, instead of writing on to "Time
    // Out". The window leaves it off and keeps its tries.
    bool EndOnPortLoss = false;
    // The open port went away (a hang-up, the adapter pulled out, a read or write error); the
    // next Open clears it.
    bool PortLost = false;
    // The writes of the last Send made on an open port: none, and the device never had the frame.
    qint32 Writes = 0;
    const std::unique_ptr<TComm> Comm;

    // A port that cannot be opened leaves Opened false; the next Send reports it.
    void Open();
    void Close();
    // Writes Frame (1 to 256 bytes) up to MaxTries times, waiting WaitMs after each write,
    // until an answer is accepted; once only under TransferMode 2.
    void Send(QByteArrayView Frame);
    // A sleep for the device's sake that handles no events, as sleepUntil.
    void Rest(std::chrono::milliseconds time);
    // Ends a Send that is waiting, without a message; the next Open clears it. For an owner
    // that is about to go away.
    void Abort() { m_aborted = true; }
    // Whether the command is over without an answer, and nothing more is to be sent: aborted,
    // or its port gone under EndOnPortLoss.
    bool ended() const { return m_aborted || (EndOnPortLoss && PortLost); }

private:
    void CommReceive(QObject *Sender, const char *Buffer, quint16 BufferLength);
    void DoReply(TWriterevent &Reply);
    void DoMessage(LinkMessage::Kind kind, const QString &detail);
    // Blocks, handling no events; under EndOnPortLoss it wakes when the port goes away.
    void sleepUntil(std::chrono::steady_clock::time_point until);
    bool waiting() const { return !Replied && !ended(); }

    bool m_aborted = false;
    // Why the last Open failed, for the "Fail!" that follows.
    QString m_openFailure;
};
