// A libpq connection begun with PQconnectStart and driven by PQconnectPoll, its statements sent
// with PQsendQueryParams and read with PQconsumeInput, each step waited for with poll() beside
// the eventfd that abandon() writes.
#include "ledgerdatabase/pgconnection.h"

#include "ledgerdatabase/deadlinepoll.h"
#include "ledgerdatabase/hostlookup.h"
#include "ledgerdatabase/pqtext.h"

#include <libpq-fe.h>

#include <algorithm>
#include <vector>

#include <sys/eventfd.h>
#include <unistd.h>

void PgConnection::ResultDeleter::operator()(pg_result *result) const
{
    PQclear(result);
}

PgConnection::PgConnection(ConnectionTarget target)
    : m_target(std::move(target))
    , m_abandoned(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{}

PgConnection::~PgConnection()
{
    drop();
    if (m_abandoned >= 0)
        ::close(m_abandoned);
}

void PgConnection::startCall(std::chrono::milliseconds allowed)
{
    m_deadline = Clock::now() + allowed;
}

void PgConnection::abandon()
{
    const std::uint64_t one = 1;
    if (m_abandoned >= 0 && ::write(m_abandoned, &one, sizeof one) < 0)
        return;
}

bool PgConnection::open()
{
    // The connection's own timeout bounds the connecting alone, within the call's deadline: what
    // the call sends then keeps the call's.
    const Clock::time_point connectBy =
        std::min(m_deadline, Clock::now() + m_target.connectTimeout);
    m_attempted = lookUpHosts(m_target, m_abandoned, connectBy, m_error);
    if (!m_attempted)
        return false;
    const std::vector<const char *> keywords = cTexts(m_attempted->keywords);
    const std::vector<const char *> values = cTexts(m_attempted->values);
    m_connection = PQconnectStartParams(keywords.data(), values.data(), 1);
    if (!m_connection) {
        m_error = QStringLiteral("out of memory");
        return false;
    }
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(m_connection) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        if (!waitFor(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, connectBy))
            return false;
        polling = PQconnectPoll(m_connection);
    }
    if (PQstatus(m_connection) != CONNECTION_OK) {
        m_error = textOf(PQerrorMessage(m_connection));
        return false;
    }
    if (m_server.isEmpty()) {
        const QString host = textOf(PQhost(m_connection));
        // An IPv6 address in brackets, so that its colons are not read as the port's.
        const bool address = host.contains(u':') && !host.startsWith(u'/');
        m_server = QStringLiteral("%1:%2/%3")
                       .arg(address ? u'[' + host + u']' : host, textOf(PQport(m_connection)),
                            textOf(PQdb(m_connection)));
    }
    // Nothing the bench sends may wait for the server to read it.
    PQsetnonblocking(m_connection, 1);
    // A server's notices, such as a backend's farewell when it stops, are not the bench's to
    // print.
    PQsetNoticeProcessor(
        m_connection, [](void *, const char *) {}, nullptr);
    return true;
}

bool PgConnection::stillOpen()
{
    // A connection the server closed while it was idle shows only once it is read: it is made
    // again before anything is sent on it, never after, when a claim may have been committed.
    // Read until nothing waits, as a server that ends a session says why before it closes it.
    if (m_connection && PQstatus(m_connection) != CONNECTION_OK)
        drop();
    while (m_connection) {
        pollfd ready{PQsocket(m_connection), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0)
            break;
        if (!PQconsumeInput(m_connection) || PQstatus(m_connection) != CONNECTION_OK)
            drop();
    }
    return m_connection != nullptr;
}

bool PgConnection::isConnected() const
{
    return m_connection && PQstatus(m_connection) == CONNECTION_OK;
}

bool PgConnection::refusedLogin()
{
    const bool needsPassword = m_connection && PQconnectionNeedsPassword(m_connection);
    drop();
    if (needsPassword)
        return true;
    // A server that answers a ping is there, and it was the login it refused; a name not looked
    // up is not pinged, as libpq would look it up again without a deadline.
    if (!m_attempted)
        return false;
    const std::vector<const char *> keywords = cTexts(m_attempted->keywords);
    const std::vector<const char *> values = cTexts(m_attempted->values);
    return PQpingParams(keywords.data(), values.data(), 1) == PQPING_OK;
}

void PgConnection::drop()
{
    PQfinish(m_connection);
    m_connection = nullptr;
}

PgConnection::Result PgConnection::run(const char *sql, const QByteArrayList &parameters)
{
    if (!m_connection) {
        m_error = QStringLiteral("no connection to the server");
        return nullptr;
    }
    std::vector<const char *> values;
    for (const QByteArray &parameter : parameters)
        values.push_back(parameter.constData());
    if (!PQsendQueryParams(m_connection, sql, int(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0)) {
        m_error = textOf(PQerrorMessage(m_connection));
        return nullptr;
    }
    for (int flushed = PQflush(m_connection); flushed != 0; flushed = PQflush(m_connection)) {
        if (flushed < 0 || !waitFor(POLLOUT | POLLIN) || !PQconsumeInput(m_connection)) {
            if (m_connection)
                m_error = textOf(PQerrorMessage(m_connection));
            return nullptr;
        }
    }
    Result result;
    QString reason;
    for (;;) {
        while (PQisBusy(m_connection)) {
            if (!waitFor(POLLIN))
                return nullptr;
            if (!PQconsumeInput(m_connection)) {
                m_error = textOf(PQerrorMessage(m_connection));
                return nullptr;
            }
        }
        Result next(PQgetResult(m_connection));
        if (!next)
            break;
        const ExecStatusType status = PQresultStatus(next.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && reason.isEmpty()) {
            const char *primary = PQresultErrorField(next.get(), PG_DIAG_MESSAGE_PRIMARY);
            reason = textOf(primary ? primary : PQerrorMessage(m_connection));
        }
        result = std::move(next);
    }
    if (!reason.isEmpty() || !result) {
        m_error = reason.isEmpty() ? textOf(PQerrorMessage(m_connection)) : reason;
        return nullptr;
    }
    return result;
}

bool PgConnection::begin()
{
    return bool(run("BEGIN"));
}

bool PgConnection::commit()
{
    return bool(run("COMMIT"));
}

void PgConnection::rollBack()
{
    const QString error = m_error;
    if (m_connection && PQstatus(m_connection) == CONNECTION_OK)
        run("ROLLBACK");
    m_error = error;
}

QByteArray PgConnection::parameterStatus(const char *name) const
{
    return PQparameterStatus(m_connection, name);
}

bool PgConnection::waitFor(short events)
{
    return waitFor(events, m_deadline);
}

bool PgConnection::waitFor(short events, Clock::time_point deadline)
{
    std::vector<pollfd> fds{{PQsocket(m_connection), events, 0}, {m_abandoned, POLLIN, 0}};
    if (pollUntil(fds, deadline) > 0 && fds[1].revents == 0)
        return true;
    m_error = fds[1].revents ? QStringLiteral("the bench let go of the ledger")
                             : QStringLiteral("the server did not answer in time");
    drop();
    return false;
}
