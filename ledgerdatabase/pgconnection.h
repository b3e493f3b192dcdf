// One libpq connection to the shared ledger's server, never blocking: it connects within its
// timeout, sends each statement and waits for its answer within the call's deadline, and gives
// up at once when abandoned.
#pragma once

#include "ledgerdatabase/connectiontarget.h"

#include <QByteArrayList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

struct pg_conn;
struct pg_result;

// Whatever fails drops the connection when it may be gone, and says why in error(). Used from
// one thread at a time, but for abandon().
class PgConnection {
public:
    struct ResultDeleter {
        void operator()(pg_result *result) const;
    };
    using Result = std::unique_ptr<pg_result, ResultDeleter>;
    using Clock = std::chrono::steady_clock;

    explicit PgConnection(ConnectionTarget target);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    // The call's deadline, from now.
    void startCall(std::chrono::milliseconds allowed);
    // From any thread: a wait in progress ends at once, as if the server did not answer, and so
    // does every later one.
    void abandon();

    // Connects anew, with the target's host names looked up, within the connection's timeout
    // and the call's deadline.
    bool open();
    // Whether the connection made last is still there, as what the server sent on it says.
    bool stillOpen();
    // Made, and not lost.
    bool isConnected() const;
    // After a connection failed: whether the server answers, and refused the login.
    bool refusedLogin();
    void drop();

    // The statement's result, or nothing with error() set. Its parameters are texts.
    Result run(const char *sql, const QByteArrayList &parameters = {});
    bool begin();
    bool commit();
    // Keeps error() as it was.
    void rollBack();

    // What the server says of its parameter, such as the application_name it was given.
    QByteArray parameterStatus(const char *name) const;
    // "HOST:PORT/DATABASE" as the first connection found it: the link asks for it from another
    // thread.
    QString server() const { return m_server; }
    QString error() const { return m_error; }
    void setError(const QString &error) { m_error = error; }

private:
    // Until the socket is ready for the events, before the deadline (the call's by default);
    // false, with the connection dropped, when it passes or the connection is abandoned.
    bool waitFor(short events);
    bool waitFor(short events, Clock::time_point deadline);

    const ConnectionTarget m_target;
    // Of the last connection attempted, when its hosts were looked up.
    std::optional<ConnectionParameters> m_attempted;
    pg_conn *m_connection = nullptr;
    // Written by abandon(), from any thread; polled with the socket.
    const int m_abandoned;
    Clock::time_point m_deadline;
    QString m_server;
    QString m_error;
};
