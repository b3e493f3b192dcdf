// A port's commands as tolvane children (PortCommand), and how each ended.
#pragma once

#include <QObject>
#include <QProcess>
#include <QStringList>

#include <functional>

// How a command word ended in its child process.
struct CommandResult {
    // The exit status, or 128 and the signal that ended it.
    int status = -1;
    // Its messages, a line each, as it printed them on standard error.
    QStringList messages;
    QByteArray output;

    // The last message, which tells how the command ended.
    QString outcome() const;
};

// One command word at a time on one port, each in a tolvane child process of its own: the road of
// a command keeps state of its own and waits by blocking, so ports run side by side only as
// separate processes. A child is in a process group of its own, so that a Ctrl+C at the terminal
// reaches the batch alone, and is ended by the system when the batch dies, however it dies.
class PortCommand : public QObject {
public:
    using Done = std::function<void(const CommandResult &result)>;

    // An empty program is this one.
    PortCommand(const QString &program, const QString &port, QObject *parent);
    ~PortCommand() override;

    // The command word and its options; --port is added.
    void run(const QStringList &arguments, Done done);
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Asks the child to end, as Ctrl+C would: it closes the port at the next step of its wait.
    void stop();

private:
    void finished(int exitCode, QProcess::ExitStatus exitStatus);
    void report(const CommandResult &result);

    const QString m_port;
    QProcess m_process;
    Done m_done;
};
