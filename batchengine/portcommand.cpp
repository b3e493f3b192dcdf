// PortCommand: a command word run on its port as a child in a process group of its own, asked
// to stop by SIGTERM, and its status and messages read.
#include "batchengine/portcommand.h"

#include <QCoreApplication>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

QString CommandResult::outcome() const
{
    return messages.isEmpty() ? QStringLiteral("ended with status %1").arg(status)
                              : messages.constLast();
}

PortCommand::PortCommand(const QString &program, const QString &port, QObject *parent)
    : QObject(parent)
    , m_port(port)
{
    m_process.setProgram(program.isEmpty() ? QCoreApplication::applicationFilePath() : program);
    const pid_t batch = ::getpid();
    m_process.setChildProcessModifier([batch] {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // The batch died before the line above took effect.
        if (::getppid() != batch)
            ::_exit(128 + SIGTERM);
    });
    connect(&m_process, &QProcess::finished, this, &PortCommand::finished);
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            report({-1, {m_process.errorString()}, {}});
    });
}

PortCommand::~PortCommand()
{
    // Whoever asked goes with this, its timers and state first: its child's end is nobody's news.
    m_done = {};
    m_process.disconnect(this);
    if (!running())
        return;
    stop();
    m_process.waitForFinished(10000);
}

void PortCommand::run(const QStringList &arguments, Done done)
{
    m_done = std::move(done);
    m_process.setArguments(arguments + QStringList{QStringLiteral("--port"), m_port});
    m_process.start();
}

void PortCommand::stop()
{
    const qint64 pid = m_process.processId();
    if (pid > 0)
        ::kill(pid_t(pid), SIGTERM);
}

void PortCommand::finished(int exitCode, QProcess::ExitStatus exitStatus)
{
    CommandResult result;
    // QProcess gives the signal's number as the exit code of a crash.
    result.status = exitStatus == QProcess::NormalExit ? exitCode : 128 + exitCode;
    const QString err = QString::fromLocal8Bit(m_process.readAllStandardError());
    result.messages = err.split(u'\n', Qt::SkipEmptyParts);
    result.output = m_process.readAllStandardOutput();
    report(result);
}

void PortCommand::report(const CommandResult &result)
{
    // Called last: it may start the next command.
    const Done done = std::exchange(m_done, {});
    if (done)
        done(result);
}
