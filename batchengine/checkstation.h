// A check station's ports (CheckStation): their runners, their verdicts recorded, and counted.
#pragma once

#include "batchengine/benchevents.h"
#include "batchengine/benchrecorder.h"
#include "batchengine/checkrunner.h"
#include "batchengine/scanqueue.h"

#include <QObject>
#include <QStringList>

#include <memory>
#include <vector>

// Every port of a bench prepared as a check station, a CheckRunner each. Each verdict goes on
// the ledger as a checked or check-failed line of its row, before the port shows it.
class CheckStation : public QObject {
    Q_OBJECT

public:
    // program: the tolvane each port's Uploads run in.
    CheckStation(const QStringList &ports, const QString &program, BenchRecorder &recorder,
                 ScanQueue &scans);

    QStringList ports() const;
    // Its counts start again.
    void start();
    void close();
    // Every port has ended (so has a station without a port).
    bool hasEnded() const;
    // The dongles checked since start() that agreed, and that did not (recorded or not).
    int agreed() const { return m_agreed; }
    int failed() const { return m_failed; }

signals:
    void portChanged(const PortEvent &event);
    // A port has ended, or was told again to end.
    void portEnded();

private:
    void record(const CheckRunner &port, const CheckVerdict &verdict, const Settings &held);

    BenchRecorder &m_recorder;
    std::vector<std::unique_ptr<CheckRunner>> m_ports;
    int m_agreed = 0;
    int m_failed = 0;
};
