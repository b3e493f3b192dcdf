#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A CUPS server of a test's own: cupsd (Debian's cups-daemon) in a temporary folder, on a socket
// there and no port, as an unprivileged user where it can; its queues are raw, each sending its
// jobs on to a printer's URI through CUPS' own ipp backend. A child of the test, it dies with it.
class CupsServer {
public:
    CupsServer();
    ~CupsServer();
    CupsServer(const CupsServer &) = delete;
    CupsServer &operator=(const CupsServer &) = delete;

    // Why a test cannot have one here (a program missing, and its package), or empty.
    static QString missing();

    // True once it takes requests.
    bool start();
    // A raw queue of that name, accepting jobs, to the printer at the URI.
    bool addQueue(const QString &name, const QString &printerUri);

    // What CUPS_SERVER names it by.
    QString socketPath() const { return m_dir.filePath(QStringLiteral("socket")); }
    QString error() const { return m_error; }
    QString log() const;

private:
    bool writeConfiguration();
    QProcess m_server;
    QTemporaryDir m_dir;
    QString m_error;
};
