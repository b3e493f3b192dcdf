#pragma once

#include "config/configrecord.h"
#include "plan/csvreader.h"
#include "tests/support/programrun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

// A production bench for tests: ports named by links in a folder of the test's own, where the
// simulated dongles keep their links, a plan and its ledger beside them, and "tolvane batch" run
// on them as a child process. The program is a copy in that folder, so that the records its
// Downloads keep beside it are its own, not those another test of the program reads; the shared
// ledger's and the label printing's modules are linked where an install puts them, as seen from
// the copy.
class BatchBench {
public:
    BatchBench()
    {
        QDir().mkpath(QFileInfo(program()).absolutePath());
        QFile::copy(QStringLiteral(TOLVANE_PROGRAM), program());
        QDir().mkpath(QFileInfo(ledgerModule()).absolutePath());
        QFile::link(QStringLiteral(LEDGER_MODULE_FILE), ledgerModule());
        const QDir modules = QFileInfo(ledgerModule()).dir();
        QFile::link(QStringLiteral(LABEL_MODULE_FILE),
                    modules.filePath(QStringLiteral(LABEL_MODULE_NAME)));
        QFile::link(QStringLiteral(LABEL_DRAW_MODULE_FILE),
                    modules.filePath(QStringLiteral(LABEL_DRAW_MODULE_NAME)));
    }

    // Not in a folder named bin, which would make it an installed program.
    QString program() const { return m_dir.filePath(QStringLiteral("program/tolvane")); }
    QString ledgerModule() const
    {
        return QDir::cleanPath(m_dir.filePath(QStringLiteral("program/" LEDGER_MODULE)));
    }
    QString port(int n) const { return m_dir.filePath(QStringLiteral("port%1").arg(n)); }
    QString planPath() const { return m_dir.filePath(QStringLiteral("plan.csv")); }
    QString ledgerPath() const { return m_dir.filePath(QStringLiteral("plan.ledger.csv")); }

    // The plan's lines; "<portN>" stands for port(N).
    void writePlan(QStringList lines) const
    {
        QFile file(planPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (QString &line : lines) {
            for (int n = 1; n <= 9; ++n)
                line.replace(QStringLiteral("<port%1>").arg(n), port(n));
            file.write(line.toUtf8() + '\n');
        }
    }

    ProgramRun *start(const QStringList &options = {})
    {
        m_runs.push_back(std::make_unique<ProgramRun>(
            program(), QStringList{QStringLiteral("batch"), planPath()} + options));
        return m_runs.back().get();
    }

    // The ledger's lines after its header, each its fields.
    std::vector<QStringList> ledger() const
    {
        QFile file(ledgerPath());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        std::vector<QStringList> lines;
        for (const CsvLine &line : readCsv(file.readAll()).lines) {
            if (line.number > 1)
                lines.push_back(line.fields);
        }
        return lines;
    }

    // The outcomes the ledger has for the row, first to last.
    QStringList outcomes(int row) const
    {
        QStringList found;
        for (const QStringList &line : ledger()) {
            if (line.value(1) == QString::number(row))
                found << line.value(8);
        }
        return found;
    }

    // Waits until the ledger has the outcome for the row, n times.
    bool waitFor(int row, const QString &outcome, int times = 1, int timeoutMs = 30000) const
    {
        QElapsedTimer clock;
        clock.start();
        while (outcomes(row).count(outcome) < times) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(20);
        }
        return true;
    }

    static ConfigRecord recordOf(const char *localIp, const char *targetIp, const char *storeCode)
    {
        return std::get<ConfigRecord>(buildConfigRecord(
            {QLatin1String(localIp), QLatin1String(targetIp), QLatin1String(storeCode)}));
    }

    // The settings of a dongle fresh from the factory, each its own.
    static ConfigRecord freshRecord(int n)
    {
        return {172, 16, 0, quint8(n), 172, 16, 1, quint8(n), 0, quint8(n)};
    }

private:
    QTemporaryDir m_dir;
    std::vector<std::unique_ptr<ProgramRun>> m_runs;
};
