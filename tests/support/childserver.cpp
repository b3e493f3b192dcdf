/*
 * Builds the setpriv prefix for a test's child servers and the helpers that must agree with it:
 * handOver, userName and groupName turn on the same isRoot() check as command(). A caller appends
 * its program to command(), starts it, waits with waitForPath and ends it with stop().
 */
#include "tests/support/childserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace childserver {

namespace {

constexpr uid_t Nobody = 65534;

} // namespace

bool isRoot()
{
    return ::geteuid() == 0;
}

QStringList command(const QString &deathSignal)
{
    QStringList command{QStringLiteral("setpriv")};
    if (isRoot()) {
        // setpriv refuses --regid without a choice about supplementary groups; clearing them drops
        // root's.
        command << QStringLiteral("--reuid=%1").arg(Nobody)
                << QStringLiteral("--regid=%1").arg(Nobody) << QStringLiteral("--clear-groups");
    }
    return command << QStringLiteral("--pdeathsig") << deathSignal;
}

bool handOver(const QString &path)
{
    // Without root the child runs as the user who made the path, so there is nothing to change.
    return !isRoot() || ::chown(QFile::encodeName(path).constData(), Nobody, Nobody) == 0;
}

QString userName()
{
    const passwd *user = ::getpwuid(isRoot() ? Nobody : ::geteuid());
    return user ? QString::fromLocal8Bit(user->pw_name) : QString::number(::geteuid());
}

QString groupName()
{
    const group *group = ::getgrgid(isRoot() ? Nobody : ::getegid());
    return group ? QString::fromLocal8Bit(group->gr_name) : QString::number(::getegid());
}

bool waitForPath(const QProcess &process, const QString &path)
{
    const QDeadlineTimer ready(10000);
    while (!QFile::exists(path) && !ready.hasExpired() && process.state() != QProcess::NotRunning)
        QThread::msleep(20);
    // Looked up once more, so a path made during the last sleep still counts.
    return QFile::exists(path);
}

void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(5000);
}

QString missingProgram(std::initializer_list<std::pair<const char *, const char *>> programs)
{
    // An ordinary user's PATH may leave out /usr/sbin, where cupsd is.
    const QStringList path{QStringLiteral("/usr/sbin"), QStringLiteral("/usr/bin")};
    for (const auto &[program, package] : programs) {
        if (QStandardPaths::findExecutable(QLatin1String(program)).isEmpty() &&
            QStandardPaths::findExecutable(QLatin1String(program), path).isEmpty()) {
            return QStringLiteral("no %1 (Debian's package %2)").arg(program, package);
        }
    }
    return {};
}

} // namespace childserver
