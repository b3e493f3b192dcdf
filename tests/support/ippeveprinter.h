#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// An IPP printer of a test's own: CUPS' ippeveprinter (Debian's cups-ipp-utils) on a loopback
// port of its own, keeping each job's document in its spool folder. It wants a D-Bus system bus
// for its (switched off) DNS-SD, so it gets a bus of its own, which works with or without one on
// the machine. Run as an unprivileged user where it can (nobody when the test runs as root); both
// are the test's children and die with it.
class IppEvePrinter {
public:
    IppEvePrinter();
    ~IppEvePrinter();
    IppEvePrinter(const IppEvePrinter &) = delete;
    IppEvePrinter &operator=(const IppEvePrinter &) = delete;

    // Why a test cannot have one here (a program missing, and its package), or empty.
    static QString missing();

    // With a shell script as the command it runs for each document; without, it keeps the
    // documents alone. True once it takes requests.
    bool start(const QByteArray &script = {});

    QString uri() const;
    QString spoolFolder() const { return m_dir.filePath(QStringLiteral("spool")); }
    QString error() const { return m_error; }
    // The job's state and its reasons as the printer names them ("canceled job-canceled-by-user"),
    // asked with ipptool.
    QString jobState(int job) const;
    // What it said of each request.
    QString log() const;

private:
    bool startBus();
    QProcess m_bus;
    QProcess m_printer;
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    QString m_error;
};
