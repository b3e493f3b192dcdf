/*
 * Runs a PostgreSQL server of the test's own in a temporary folder, and lets the test query,
 * freeze, stop and crash it. start() makes the data folder on first use through initialise();
 * launch() then starts the server and waitUntilReady() pings it until it accepts connections. The
 * folder and m_port outlive stop(), so a later start() serves the same data, on the same port
 * while that is free. Stopping, pausing and resuming work by signals to the server's processes. A
 * step that fails leaves its reason in m_error.
 */
#include "tests/support/pgserver.h"

#include "tests/support/childserver.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The superuser logs in without a password, so that the test can set the server up; over TCP
// as on the socket.
constexpr auto HostBasedAuthentication = "local all tolvane trust\n"
                                         "local all +passworded scram-sha-256\n"
                                         "local all all trust\n"
                                         "host all tolvane 127.0.0.1/32 trust\n"
                                         "host all +passworded 127.0.0.1/32 scram-sha-256\n"
                                         "host all all 127.0.0.1/32 trust\n";

// Another server may take a port between this and the server's start: the start then fails, and
// is tried again on another.
constexpr int PortAttempts = 5;

// A port no socket on 127.0.0.1 is bound to now, as the kernel picks one; 0 when none is.
quint16 freeLoopbackPort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return 0;
    // The port stays 0 in the zeroed address, which makes bind() pick a free one; getsockname()
    // then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    // The probe is closed by now, so that the server can bind the port itself.
    return port;
}

// Nothing of the test's own PostgreSQL settings reaches the server or psql.
QProcessEnvironment serverEnvironment()
{
    // keys() gives a list of its own, so removing entries within the loop does not disturb it.
    // LC_ALL=C keeps messages untranslated, as start() searches the log for an English one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys()) {
        if (name.startsWith(QLatin1String("PG")))
            environment.remove(name);
    }
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return environment;
}

bool hasProgram(const QString &folder, const char *name)
{
    return QFileInfo(folder + u'/' + QLatin1String(name)).isExecutable();
}

} // namespace

// Without TCP the port only goes into the name of the socket file, so a fixed number will do. With
// TCP, 0 means that launch() has yet to pick one.
PgServer::PgServer(Listen listen)
    : m_listen(listen)
    , m_port(listen == Listen::Socket ? 5432 : 0)
{
    if (!m_dir.isValid())
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
}

PgServer::~PgServer()
{
    // Done here, while the process object and the folder still exist. The data is not needed any
    // more, so the server may skip its shutdown checkpoint.
    stop(QStringLiteral("immediate"));
}

QString PgServer::binaries()
{
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    QStringList names = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compares digits as numbers, so that 16 comes before 9 in the descending order; as plain text
    // 9 would come first. The newest version that has all three programs is taken.
    QCollator numeric;
    numeric.setNumericMode(true);
    std::sort(names.begin(), names.end(),
              [&](const QString &a, const QString &b) { return numeric.compare(a, b) > 0; });
    for (const QString &name : names) {
        QString folder = versions.filePath(name + QStringLiteral("/bin"));
        if (hasProgram(folder, "initdb") && hasProgram(folder, "postgres") &&
            hasProgram(folder, "psql"))
            return folder;
    }
    return {};
}

bool PgServer::start()
{
    if (m_postmaster.state() != QProcess::NotRunning)
        return true;
    // initdb writes PG_VERSION into the data folder, so a folder that has it is used again with
    // its data.
    if (!QFile::exists(dataFolder() + QStringLiteral("/PG_VERSION")) && !initialise())
        return false;
    if (m_listen == Listen::Socket)
        return launch();
    // The port of the last start, kept for the URIs a test holds while it is free.
    for (int attempt = 1;; ++attempt) {
        if (launch())
            return true;
        // Only a port that could not be bound is worth another try. Any other failure would repeat
        // itself, and its reason is already in m_error.
        if (attempt == PortAttempts ||
            !log().contains(QLatin1String("could not create any TCP/IP sockets")))
            return false;
        // Makes launch() pick a new port; URIs built with the old one no longer lead to this
        // server.
        m_port = 0;
    }
}

bool PgServer::launch()
{
    const bool tcp = m_listen == Listen::SocketAndLoopback;
    if (tcp && m_port == 0)
        m_port = freeLoopbackPort();
    // As nobody when the test runs as root, since the server refuses to run as root.
    QStringList command = childserver::command(QStringLiteral("SIGQUIT"));
    // Settings given with -c outweigh postgresql.conf, so each launch can bring another port
    // without that file being rewritten. An empty listen_addresses turns TCP off.
    command << binaries() + QStringLiteral("/postgres") << QStringLiteral("-D") << dataFolder()
            << QStringLiteral("-c")
            << QStringLiteral("listen_addresses=") + (tcp ? QStringLiteral("127.0.0.1") : QString())
            << QStringLiteral("-c") << QStringLiteral("port=%1").arg(m_port) << QStringLiteral("-c")
            << QStringLiteral("unix_socket_directories=") + socketFolder() << QStringLiteral("-c")
            << QStringLiteral("fsync=on") << QStringLiteral("-c")
            << QStringLiteral("synchronous_commit=on")
            // After a crash the data folder is synced whole before recovery: one call, instead of
            // an fsync for each of its thousand files.
            << QStringLiteral("-c") << QStringLiteral("recovery_init_sync_method=syncfs");
    const QString log = m_dir.filePath(QStringLiteral("server.log"));
    m_postmaster.setProcessEnvironment(serverEnvironment());
    m_postmaster.setWorkingDirectory(m_dir.path());
    // Both streams append to one file, so neither overwrites the other, and the output of earlier
    // launches stays.
    m_postmaster.setStandardOutputFile(log, QIODevice::Append);
    m_postmaster.setStandardErrorFile(log, QIODevice::Append);
    // start() takes the list by reference, so it finds the program already removed from it,
    // whichever argument is evaluated first.
    m_postmaster.start(command.takeFirst(), command);
    if (!m_postmaster.waitForStarted()) {
        m_error = QStringLiteral("setpriv does not start: %1").arg(m_postmaster.errorString());
        return false;
    }
    // A started process is not yet a server that answers, so success waits for the first good
    // ping.
    return waitUntilReady();
}

bool PgServer::stop(const QString &mode)
{
    if (m_postmaster.state() == QProcess::NotRunning)
        return true;
    // PostgreSQL's own shutdown signals: SIGTERM waits for the clients to leave, SIGINT ends their
    // sessions and shuts down in order, and SIGQUIT quits without a checkpoint, so that the next
    // start has to recover as after a crash. Any other mode text counts as SIGINT.
    const int signal = mode == QLatin1String("smart")       ? SIGTERM
                       : mode == QLatin1String("immediate") ? SIGQUIT
                                                            : SIGINT;
    // A process halted by pause() would not act on SIGTERM, SIGINT or SIGQUIT until continued, and
    // the wait below would run out.
    resume();
    // A pid of 0 or less would signal a whole process group, this test's among them.
    const auto pid = pid_t(m_postmaster.processId());
    if (pid > 0)
        ::kill(pid, signal);
    if (m_postmaster.waitForFinished(60000))
        return true;
    m_error = QStringLiteral("the server did not stop within a minute");
    // The server is gone after this too, but the result is false since it did not end as asked.
    m_postmaster.kill();
    m_postmaster.waitForFinished();
    return false;
}

std::vector<pid_t> PgServer::serverProcesses() const
{
    const auto postmaster = pid_t(m_postmaster.processId());
    if (postmaster <= 0)
        return {};
    // The postmaster forks the server's other processes itself, so it and its direct children are
    // taken.
    std::vector<pid_t> processes{postmaster};
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool isPid = false;
        const auto pid = pid_t(entry.toInt(&isPid));
        if (!isPid)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // A process may end between the listing and this open; it is passed over.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "PID (COMMAND) STATE PPID ...", where the command may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        // Counted from the last parenthesis: "812 (postgres: a) b) S 700 1" leaves "S 700 1", so
        // fields[0] is the state and fields[1] the parent, 700.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1].toInt() == postmaster)
            processes.push_back(pid);
    }
    return processes;
}

void PgServer::pause()
{
    // SIGSTOP cannot be caught or ignored. The kernel keeps the sockets open meanwhile, so clients
    // see a server that is silent rather than gone.
    for (const pid_t pid : serverProcesses())
        ::kill(pid, SIGSTOP);
}

void PgServer::resume()
{
    // SIGCONT does nothing to a process that is running, so stop() can call this whether or not
    // the server was paused. With no server the list is empty.
    for (const pid_t pid : serverProcesses())
        ::kill(pid, SIGCONT);
}

bool PgServer::restart()
{
    // A stop that fails leaves the server unstarted, with the reason in m_error.
    return stop() && start();
}

QString PgServer::uri(const QString &database, const QString &user) const
{
    // All three values go in by one arg() call. The encoded folder holds sequences such as %2F,
    // and a further arg() would take the %2 in them for a placeholder. The host stands in the
    // query because a folder with slashes does not fit the place of a host name.
    const QString uri = QStringLiteral("postgresql:///%1?host=%2&user=%3")
                            .arg(QString::fromLatin1(QUrl::toPercentEncoding(database)),
                                 QString::fromLatin1(QUrl::toPercentEncoding(socketFolder())),
                                 QString::fromLatin1(QUrl::toPercentEncoding(user)));
    // This arg() belongs to the port's literal alone and never sees the encoded text in uri. For
    // Listen::Socket the port is 5432, libpq's default, and is left out.
    return m_listen == Listen::Socket ? uri : uri + QStringLiteral("&port=%1").arg(m_port);
}

QString PgServer::tcpUri(const QString &database, const QString &user) const
{
    // The port, plain digits, goes in first; the two encoded values follow in one call, so that
    // their percent signs are not read as placeholders.
    return QStringLiteral("postgresql://127.0.0.1:%1/%2?user=%3")
        .arg(port())
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(database)),
             QString::fromLatin1(QUrl::toPercentEncoding(user)));
}

bool PgServer::createDatabase(const QString &name)
{
    // Within a quoted SQL identifier a double quote is written twice: a"b becomes "a""b".
    QString quoted = name;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return execute(QStringLiteral("postgres"),
                   QStringLiteral("CREATE DATABASE \"%1\"").arg(quoted));
}

bool PgServer::execute(const QString &database, const QString &sql)
{
    // A failed connection needs no branch of its own: PQconnectdb() still returns an object to ask
    // for the error and to free, PQresultStatus() counts a null result as a fatal error, and
    // PQclear() accepts null.
    PGconn *connection = PQconnectdb(uri(database).toUtf8().constData());
    PGresult *result = PQexec(connection, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    const bool done = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    // Copied before PQfinish(), which frees the text along with the connection.
    if (!done)
        m_error = QString::fromUtf8(PQerrorMessage(connection)).trimmed();
    PQclear(result);
    PQfinish(connection);
    return done;
}

std::optional<QByteArray> PgServer::psql(const QString &database, const QStringList &arguments)
{
    QProcess process;
    process.setProcessEnvironment(serverEnvironment());
    // -X skips the user's psqlrc. ON_ERROR_STOP makes a script that fails in SQL exit with a code
    // other than 0, which the check below relies on; psql would otherwise go on after the error.
    process.start(binaries() + QStringLiteral("/psql"),
                  QStringList{QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                              QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                              uri(database)} +
                      arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error =
            QStringLiteral("psql: %1 %2")
                .arg(process.errorString(), QString::fromLocal8Bit(process.readAllStandardError()));
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

bool PgServer::initialise()
{
    if (binaries().isEmpty()) {
        m_error = QStringLiteral("no PostgreSQL server in /usr/lib/postgresql/*/bin");
        return false;
    }
    // The socket folder is made by this process after the first hand-over, so it needs one of its
    // own.
    if (!m_dir.isValid() || !childserver::handOver(m_dir.path()) ||
        !QDir().mkpath(socketFolder()) || !childserver::handOver(socketFolder())) {
        m_error = QStringLiteral("%1 cannot be made ready for the server").arg(m_dir.path());
        return false;
    }
    // No sync of the new files: a test's data need not outlive a power cut, only the server's
    // own crash, and the server syncs every commit.
    if (!run(binaries() + QStringLiteral("/initdb"),
             {QStringLiteral("-D"), dataFolder(), QStringLiteral("-U"), QStringLiteral("tolvane"),
              QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
              QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync"),
              QStringLiteral("--no-instructions")}))
        return false;
    // Written before the first launch, so the server starts with these rules. PostgreSQL takes the
    // first line that matches, so tolvane stays ahead of +passworded, and that ahead of all.
    // Truncating the file in place keeps the owner it got from initdb.
    QFile hba(dataFolder() + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        hba.write(HostBasedAuthentication) < 0) {
        m_error = QStringLiteral("pg_hba.conf: %1").arg(hba.errorString());
        return false;
    }
    return true;
}

bool PgServer::run(const QString &program, const QStringList &arguments)
{
    // Run through childserver like the server itself: initdb refuses root as well, and the data
    // folder must belong to the user that the server runs as.
    QStringList command = childserver::command() << program << arguments;
    QProcess process;
    process.setProcessEnvironment(serverEnvironment());
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        m_error = QStringLiteral("%1: %2 %3")
                      .arg(QFileInfo(program).fileName(), process.errorString(),
                           QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

bool PgServer::waitUntilReady()
{
    const QByteArray host = socketFolder().toUtf8();
    const QByteArray port = QByteArray::number(m_port);
    // Two parallel lists, each ended by a null. The values point into host and port, which
    // therefore have to live as long as the loop. The timeout of 2 s keeps one ping from using up
    // the whole minute.
    const char *keywords[] = {"host", "port", "dbname", "user", "connect_timeout", nullptr};
    const char *values[] = {host.constData(), port.constData(), "postgres", "tolvane", "2",
                            nullptr};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that is still starting or recovering rejects connections, which is not
        // PQPING_OK, so the loop goes on.
        if (PQpingParams(keywords, values, 0) == PQPING_OK)
            return true;
        // Also the step between two pings.
        if (m_postmaster.state() == QProcess::NotRunning || m_postmaster.waitForFinished(20)) {
            // The end of the log goes into the error, and start() reads the same lines to tell a
            // taken port from other causes.
            m_error = QStringLiteral("the server ended: %1").arg(log());
            return false;
        }
    }
    m_error =
        QStringLiteral("the server does not accept connections within a minute: %1").arg(log());
    return false;
}

QString PgServer::log() const
{
    QFile file(m_dir.filePath(QStringLiteral("server.log")));
    if (!file.open(QIODevice::ReadOnly))
        return file.errorString();
    // The last lines, where the reason is.
    const QStringList lines = QString::fromLocal8Bit(file.readAll()).split(u'\n');
    // Of 40 lines those from index 28 on are kept; of 5, max(0, -7) = 0 keeps them all. A closing
    // line break makes an empty last entry, which counts among the 12.
    return lines.mid(std::max<qsizetype>(0, lines.size() - 12)).join(u'\n');
}
