#pragma once

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <chrono>

#include <signal.h>

// How a run of the program ended, and what it printed.
struct ProgramOutcome {
    QProcess::ExitStatus exit = QProcess::CrashExit;
    // The exit status, or the signal that ended the process.
    int status = -1;
    QString out;
    QString err;

    // The lines on standard error up to the blank one that comes before a usage.
    QStringList messages() const
    {
        QStringList lines;
        for (const QString &line : err.split(u'\n')) {
            if (line.isEmpty())
                break;
            lines << line;
        }
        return lines;
    }
};

// The program as a script over SSH runs it: a child process with no display at all, started at
// once so that several can run side by side.
class ProgramRun {
public:
    // With the variables of settings set over those of this process.
    ProgramRun(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &settings = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        for (const QString &name : settings.keys())
            env.insert(name, settings.value(name));
        m_process.setProcessEnvironment(env);
        m_process.start(program, arguments);
    }

    // An outcome that did not end within the time has the status -1.
    ProgramOutcome finish()
    {
        if (!finished() && !m_process.waitForFinished(30000))
            return {};
        return {m_process.exitStatus(), m_process.exitCode(),
                QString::fromLocal8Bit(m_process.readAllStandardOutput()), errorSoFar()};
    }

    // Standard error as far as it has come, while the program runs.
    QString errorSoFar()
    {
        m_err += m_process.readAllStandardError();
        return QString::fromLocal8Bit(m_err);
    }

    bool finished() const { return m_process.state() == QProcess::NotRunning; }

    // False when the program is not running: a pid of 0 or less would signal a whole process
    // group, this test's among them.
    bool sendSignal(int number)
    {
        const auto pid = pid_t(m_process.processId());
        return pid > 0 && ::kill(pid, number) == 0;
    }

    // The files the running program has mapped: its executable, and every library it has loaded.
    QStringList mappedFiles() const
    {
        QFile maps(QStringLiteral("/proc/%1/maps").arg(m_process.processId()));
        if (m_process.processId() <= 0 || !maps.open(QIODevice::ReadOnly))
            return {};
        QStringList files;
        // "address perms offset dev inode path", the path from the first slash.
        for (const QByteArray &line : maps.readAll().split('\n')) {
            const qsizetype path = line.indexOf(" /");
            const QString file = QString::fromLocal8Bit(line.mid(path + 1));
            if (path >= 0 && !files.contains(file))
                files << file;
        }
        return files;
    }

    // Whether the running program has loaded the library of that name: "libpq" for libpq.so.5.
    bool mapsLibrary(const QString &name) const
    {
        const QStringList files = mappedFiles();
        return std::any_of(files.begin(), files.end(), [&](const QString &file) {
            return QFileInfo(file).fileName().startsWith(name + QStringLiteral(".so"));
        });
    }

    // Taken before the process starts, so that no frame can seem earlier than it was.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

private:
    QProcess m_process;
    QByteArray m_err;
};
