// The name each session of the shared ledger gives itself (application_name), and what the name
// of the session that holds a bench's name tells of that holder.
#pragma once

#include <QByteArray>

// "tolvane MACHINE BOOT PID TOKEN", with a token of this object's own, which the process counts
// as live for as long as the object exists.
class SessionName {
public:
    SessionName();
    ~SessionName();
    SessionName(const SessionName &) = delete;
    SessionName &operator=(const SessionName &) = delete;

    // The name, then the connection's own application_name when it has one.
    QByteArray text(const QByteArray &given) const;
    // Whether the holder of a session of that name may be gone: this object's own, one of this
    // process that no longer exists, or of this machine in another boot or of a process that
    // has ended. Anything else, and any name not a bench's, is another bench that runs.
    bool mayBeGone(const QByteArray &holder) const;

private:
    // Tells this object's sessions from those of every other.
    const QByteArray m_token;
};
