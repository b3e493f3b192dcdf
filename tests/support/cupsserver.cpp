/*
 * Runs a private cupsd from one temporary folder and adds queues to it with lpadmin. start()
 * writes both configuration files, launches the server and waits for its socket, which addQueue()
 * then needs. Failures return false with their text in m_error; once that is set, start() refuses
 * at once, so a failed object cannot be started again.
 */
#include "tests/support/cupsserver.h"

#include "tests/support/childserver.h"

#include <QDir>
#include <QFile>

CupsServer::CupsServer()
{
    if (!m_dir.isValid())
        m_error = QStringLiteral("no temporary folder: %1").arg(m_dir.errorString());
}

CupsServer::~CupsServer()
{
    // m_dir is declared after m_server and so destroyed before it; the server has to end here,
    // while its folder still exists.
    childserver::stop(m_server);
}

QString CupsServer::missing()
{
    if (QString missing = childserver::missingProgram(
            {{"cupsd", "cups-daemon"}, {"lpadmin", "cups-client"}, {"setpriv", "util-linux"}});
        !missing.isEmpty())
        return missing;
    // The backend is a file cupsd runs itself, not a command on PATH, so it is looked for by its
    // full path.
    if (!QFile::exists(QStringLiteral("/usr/lib/cups/backend/ipp")))
        return QStringLiteral("no CUPS ipp backend (Debian's package cups-daemon)");
    return {};
}

bool CupsServer::writeConfiguration()
{
    const QDir dir(m_dir.path());
    // The server writes in every folder of its own; as root, the unprivileged user's.
    for (const char *folder : {".", "cache", "state", "spool", "spool/temp", "log"}) {
        // Handing over is not recursive, so each folder is listed, the temporary folder itself
        // included: it is private to its maker, and nobody could not enter it otherwise.
        const QString path = dir.filePath(QLatin1String(folder));
        if (!dir.mkpath(path) || !childserver::handOver(path)) {
            m_error = QStringLiteral("%1 cannot be made the server's").arg(path);
            return false;
        }
    }
    const QString root = dir.path();
    // cupsd takes paths, user and groups from cups-files.conf, and listening and access rules from
    // cupsd.conf. The arg() with several arguments fills all places in one pass, so a percent sign
    // in a value is not taken for a place.
    const QByteArray files =
        QStringLiteral("ServerRoot %1\nStateDir %1/state\nCacheDir %1/cache\n"
                       "RequestRoot %1/spool\nTempDir %1/spool/temp\nPrintcap %1/printcap\n"
                       "AccessLog %1/log/access_log\nErrorLog %1/log/error_log\n"
                       "PageLog %1/log/page_log\nUser %2\nGroup %3\nSystemGroup %3\n")
            .arg(root, childserver::userName(), childserver::groupName())
            .toLocal8Bit();
    // Anyone may do anything: the socket is in the test's own folder.
    const QByteArray server = QStringLiteral("Listen %1\nBrowsing Off\nLogLevel info\n"
                                             "<Location />\nOrder Allow,Deny\nAllow all\n"
                                             "</Location>\n<Policy default>\n<Limit All>\n"
                                             "Order Allow,Deny\nAllow all\n</Limit>\n</Policy>\n")
                                  .arg(socketPath())
                                  .toLocal8Bit();
    for (const auto &[name, text] :
         {std::pair{"cups-files.conf", files}, std::pair{"cupsd.conf", server}}) {
        QFile file(dir.filePath(QLatin1String(name)));
        if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0) {
            m_error = QStringLiteral("%1: %2").arg(file.fileName(), file.errorString());
            return false;
        }
        // Closing flushes the text, which cupsd could otherwise find incomplete.
        file.close();
        if (!childserver::handOver(file.fileName())) {
            m_error = QStringLiteral("%1 cannot be made the server's").arg(file.fileName());
            return false;
        }
    }
    return true;
}

bool CupsServer::start()
{
    if (!m_error.isEmpty() || !writeConfiguration())
        return false;
    QStringList command = childserver::command();
    // With -f cupsd stays in the foreground as the direct child; if it forked away, neither stop()
    // nor the death signal would reach it.
    command << QStringLiteral("cupsd") << QStringLiteral("-f") << QStringLiteral("-c")
            << m_dir.filePath(QStringLiteral("cupsd.conf")) << QStringLiteral("-s")
            << m_dir.filePath(QStringLiteral("cups-files.conf"));
    m_server.setWorkingDirectory(m_dir.path());
    m_server.setProcessChannelMode(QProcess::MergedChannels);
    m_server.setStandardOutputFile(m_dir.filePath(QStringLiteral("log/server.log")));
    // start() takes the list by reference, so it sees it without the program's name whichever
    // argument is evaluated first.
    m_server.start(command.takeFirst(), command);
    if (childserver::waitForPath(m_server, socketPath()))
        return true;
    m_error = QStringLiteral("cupsd does not listen on %1: %2").arg(socketPath(), log());
    return false;
}

bool CupsServer::addQueue(const QString &name, const QString &printerUri)
{
    QStringList command = childserver::command();
    // After -p, -E enables the queue and lets it accept jobs; before it, the option would ask for
    // encryption instead.
    command << QStringLiteral("lpadmin") << QStringLiteral("-p") << name << QStringLiteral("-v")
            << printerUri << QStringLiteral("-E");
    QProcess admin;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Without this lpadmin would turn to the machine's own CUPS server.
    environment.insert(QStringLiteral("CUPS_SERVER"), socketPath());
    admin.setProcessEnvironment(environment);
    admin.setProcessChannelMode(QProcess::MergedChannels);
    admin.start(command.takeFirst(), command);
    // The exit code means something only after a normal exit, so a timeout and a crash are ruled
    // out first.
    if (admin.waitForFinished(10000) && admin.exitStatus() == QProcess::NormalExit &&
        admin.exitCode() == 0)
        return true;
    m_error = QStringLiteral("lpadmin: %1").arg(QString::fromLocal8Bit(admin.readAll()));
    return false;
}

QString CupsServer::log() const
{
    QString said;
    for (const char *name : {"log/server.log", "log/error_log"}) {
        QFile log(m_dir.filePath(QLatin1String(name)));
        if (log.open(QIODevice::ReadOnly))
            said += QString::fromLocal8Bit(log.readAll());
    }
    return said;
}
