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
// folder, no TCP port, its socket in a folder of its own, every commit on the disk. Run as an
// unprivileged user: uid 65534 when the test runs as root, as the server refuses root, and
// otherwise the test's user. The postmaster is the test's child and dies with it (a parent-death
// signal), so that a test that crashes leaves no server running.
//
// Its superuser is "tolvane"; every role logs in without a password but those of the role
// "passworded", which need theirs.
class PgServer {
public:
    PgServer();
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
    // postgresql:///DATABASE?host=SOCKET-FOLDER&user=USER, percent-encoded.
    QString uri(const QString &database, const QString &user = QStringLiteral("tolvane")) const;

    bool createDatabase(const QString &name);
    // One statement (or several without parameters) as the superuser.
    bool execute(const QString &database, const QString &sql);
    // psql's standard output, run with the arguments on the database as the superuser.
    std::optional<QByteArray> psql(const QString &database, const QStringList &arguments);

    // Why the last step failed, with what the server or the command said.
    QString error() const { return m_error; }

private:
    bool initialise();
    bool run(const QString &program, const QStringList &arguments);
    bool waitUntilReady();
    QString log() const;
    QString dataFolder() const { return m_dir.filePath(QStringLiteral("data")); }
    // The postmaster first, then its children, found by their parent's pid.
    std::vector<pid_t> serverProcesses() const;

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
