#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <vector>

#include <sys/types.h>

// A PostgreSQL server of a test's own, from Debian's postgresql package: its data in a temporary
// folder, its socket in a folder of its own, and if asked a TCP port of its own on 127.0.0.1,
// every commit on the disk. Run as an
// unprivileged user: uid 65534 when the test runs as root, as the server refuses root, and
// otherwise the test's user. The postmaster is the test's child and dies with it (a parent-death
// signal), so that a test that crashes leaves no server running.
//
// Its superuser is "tolvane"; every role logs in without a password but those of the role
// "passworded", which need theirs.
class PgServer {
public:
    enum class Listen { Socket, SocketAndLoopback };

    explicit PgServer(Listen listen = Listen::Socket);
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // The folder of initdb, postgres and psql, or empty when the package is not installed.
    static QString binaries();

    // Makes the data folder on the first start; true once the server accepts connections.
    bool start();
    // "smart", "fast" or "immediate" (a crash, recovered from at the next start); true once the
    // postmaster has ended.
    bool stop(const QString &mode = QStringLiteral("fast"));
    bool restart();
    // The postmaster and each of its processes stopped (SIGSTOP), as a server whose machine or
    // disk stalls: its connections stay open and nothing answers. Continued by resume(), and by
    // stop().
    void pause();
    void resume();

    QString socketFolder() const { return m_dir.filePath(QStringLiteral("socket")); }
    // postgresql:///DATABASE?host=SOCKET-FOLDER&user=USER, percent-encoded (and &port=PORT with
    // a TCP port, whose number the socket's name holds).
    QString uri(const QString &database, const QString &user = QStringLiteral("tolvane")) const;
    // postgresql://127.0.0.1:PORT/DATABASE?user=USER, once started with a TCP port.
    QString tcpUri(const QString &database, const QString &user = QStringLiteral("tolvane")) const;
    // The TCP port, free when the server first started on it; 0 without one.
    quint16 port() const { return m_listen == Listen::SocketAndLoopback ? m_port : 0; }

    bool createDatabase(const QString &name);
    // One statement (or several without parameters) as the superuser.
    bool execute(const QString &database, const QString &sql);
    // psql's standard output, run with the arguments on the database as the superuser.
    std::optional<QByteArray> psql(const QString &database, const QStringList &arguments);

    // Why the last step failed, with what the server or the command said.
    QString error() const { return m_error; }

private:
    bool initialise();
    bool launch();
    bool run(const QString &program, const QStringList &arguments);
    bool waitUntilReady();
    QString log() const;
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }
    // The postmaster first, then its children, found by their parent's pid.
    std::vector<pid_t> serverProcesses() const;

    const Listen m_listen;
    quint16 m_port;
    QTemporaryDir m_dir;
    QProcess m_postmaster;
    QString m_error;
};

// The main of a test that needs a server: skipped with 77, which CTest is told means skipped,
// when the server's binaries are not installed.
template <typename Test> int runWithServer(int argc, char **argv)
{
    const QCoreApplication app(argc, argv);
    if (PgServer::binaries().isEmpty()) {
        std::fprintf(stderr, "skipped: no PostgreSQL server in /usr/lib/postgresql/*/bin "
                             "(Debian's package postgresql)\n");
        return 77;
    }
    Test test;
    return QTest::qExec(&test, argc, argv);
}
