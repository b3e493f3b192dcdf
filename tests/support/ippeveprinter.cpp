/*
 * Runs ippeveprinter as a child beside a private D-Bus daemon, both working in one temporary
 * folder. start() hands the folder over, brings up the bus, launches the printer and probes its
 * port until a connection succeeds; uri() and jobState() rely on the port chosen there. A failure
 * leaves its text in m_error, after which start() returns false at once.
 */
#include "tests/support/ippeveprinter.h"

#include "tests/support/childserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace {

// Listening without naming a port makes the system pick a free one; the server closes on return,
// which releases it for the printer. The result is 0 when loopback cannot be listened on.
quint16 freePort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

} // namespace

IppEvePrinter::IppEvePrinter()
{
    if (!m_dir.isValid())
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
}

IppEvePrinter::~IppEvePrinter()
{
    // The printer goes before the bus it is a client of, and both before m_dir, which is destroyed
    // ahead of the QProcess members.
    childserver::stop(m_printer);
    childserver::stop(m_bus);
}

QString IppEvePrinter::missing()
{
    return childserver::missingProgram({{"ippeveprinter", "cups-ipp-utils"},
                                        {"dbus-daemon", "dbus-daemon"},
                                        {"setpriv", "util-linux"}});
}

bool IppEvePrinter::startBus()
{
    const QString socket = m_dir.filePath(QStringLiteral("bus"));
    QStringList command = childserver::command();
    // --nofork keeps the daemon the direct child, so that stop() and the death signal reach it.
    command << QStringLiteral("dbus-daemon") << QStringLiteral("--session")
            << QStringLiteral("--nofork") << QStringLiteral("--address=unix:path=") + socket;
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_bus.start(command.takeFirst(), command);
    if (childserver::waitForPath(m_bus, socket))
        return true;
    m_error = QStringLiteral("the bus did not start: %1").arg(m_bus.errorString());
    return false;
}

bool IppEvePrinter::start(const QByteArray &script)
{
    // The order matters: the bus, perhaps running as nobody, makes its socket in the folder, so
    // the folder must be handed over first.
    if (!m_error.isEmpty() || !childserver::handOver(m_dir.path()) || !startBus())
        return false;
    const QString spool = spoolFolder();
    QStringList command = childserver::command();
    // -r off switches DNS-SD off, and -k keeps the documents in the spool folder, where they would
    // otherwise be deleted after printing.
    command << QStringLiteral("ippeveprinter") << QStringLiteral("-r") << QStringLiteral("off")
            << QStringLiteral("-n") << QStringLiteral("localhost") << QStringLiteral("-d") << spool
            << QStringLiteral("-k") << QStringLiteral("-v")
            << QStringLiteral("-f")
            // PostScript for a CUPS queue's raw jobs, which it types by their first bytes.
            << QStringLiteral("application/vnd.zebra-zpl,application/postscript");
    if (!script.isEmpty()) {
        const QString path = m_dir.filePath(QStringLiteral("print"));
        QFile file(path);
        // The script stays the test user's own file, so as nobody the printer runs it through the
        // rights of others; the shell needs to read it as well as execute it.
        if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + script) < 0 ||
            !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                 QFile::ReadOther | QFile::ExeOther)) {
            m_error = QStringLiteral("%1: %2").arg(path, file.errorString());
            return false;
        }
        command << QStringLiteral("-c") << path;
    }
    if (!QDir().mkpath(spool)) {
        m_error = QStringLiteral("%1 cannot be made").arg(spool);
        return false;
    }
    childserver::handOver(spool);
    m_port = freePort();
    command << QStringLiteral("-p") << QString::number(m_port) << QStringLiteral("labels");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The private bus has a session bus's configuration but takes the system bus's place, since
    // D-Bus clients read this variable before trying the default socket.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                       QStringLiteral("unix:path=") + m_dir.filePath(QStringLiteral("bus")));
    m_printer.setProcessEnvironment(environment);
    m_printer.setStandardOutputFile(m_dir.filePath(QStringLiteral("printer.log")));
    // Both channels share one file; Append keeps this second opening from emptying it.
    m_printer.setStandardErrorFile(m_dir.filePath(QStringLiteral("printer.log")),
                                   QIODevice::Append);
    m_printer.start(command.takeFirst(), command);
    const QDeadlineTimer ready(10000);
    while (!ready.hasExpired() && m_printer.state() != QProcess::NotRunning) {
        // Readiness is a port here, not a path, so waitForPath() does not serve. A refused
        // connection fails at once, and the pause below keeps the loop from spinning.
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, m_port);
        if (probe.waitForConnected(200))
            return true;
        QThread::msleep(50);
    }
    m_error = QStringLiteral("ippeveprinter does not answer on port %1: %2").arg(m_port).arg(log());
    return false;
}

QString IppEvePrinter::log() const
{
    QFile log(m_dir.filePath(QStringLiteral("printer.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}

QString IppEvePrinter::uri() const
{
    return QStringLiteral("ipp://localhost:%1/ipp/print").arg(m_port);
}

QString IppEvePrinter::jobState(int job) const
{
    // The request is written out as an ipptool test file; a failure to write it is returned in
    // place of the state, so that a test's comparison shows the cause.
    const QString testPath = m_dir.filePath(QStringLiteral("job-state.test"));
    QFile test(testPath);
    if (!test.open(QIODevice::WriteOnly) ||
        test.write("{\n OPERATION Get-Job-Attributes\n GROUP operation-attributes-tag\n"
                   " ATTR charset attributes-charset utf-8\n"
                   " ATTR naturalLanguage attributes-natural-language en\n"
                   " ATTR uri printer-uri $uri\n ATTR integer job-id $job\n"
                   " ATTR keyword requested-attributes job-state,job-state-reasons\n"
                   " STATUS successful-ok\n}\n") < 0) {
        return test.errorString();
    }
    test.close();
    QProcess ipptool;
    // $job in the file comes from -d, and $uri from the URI on the command line.
    ipptool.start(QStringLiteral("ipptool"), {QStringLiteral("-tv"), QStringLiteral("-d"),
                                              QStringLiteral("job=%1").arg(job), uri(), testPath});
    ipptool.waitForFinished(10000);
    QStringList said;
    // Verbose output has a line for each attribute: "job-state (enum) = canceled" gives
    // "canceled", and the job-state-reasons line passes the same prefix check and adds its value
    // after a space. Should ipptool not run, the result is empty.
    for (const QString &line : QString::fromUtf8(ipptool.readAllStandardOutput()).split(u'\n')) {
        if (line.trimmed().startsWith(QLatin1String("job-state")))
            said << line.section(QLatin1String(" = "), 1).trimmed();
    }
    return said.join(QStringLiteral(" "));
}
