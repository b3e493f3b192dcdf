// The bench in a terminal (TerminalBench), the batch's view of the engine's events.
#pragma once

#include "batchengine/batchengine.h"

#include <QHash>
#include <QObject>
#include <QString>

// The bench in a terminal: each port's events as lines with the time and the port on standard
// error, a bell on a dongle done, failed, set aside or checked when that is a terminal, and each
// ledger line as JSON on standard output when asked for.
class TerminalBench : public QObject {
public:
    // check: the bench is a check station.
    TerminalBench(BatchEngine &engine, bool json, bool check = false);

    // The summary: the totals, the rows not done, the time and the rate; at a check station the
    // dongles checked.
    QString summary() const;
    // Every row done; at a check station, every dongle checked agreeing.
    bool wentWell() const;

private:
    void portChanged(const PortEvent &event);
    void recorded(const LedgerLine &line) const;
    void say(const QString &text, bool bell = false) const;

    const BatchEngine &m_engine;
    const bool m_json;
    const bool m_check;
    // What each port said last: a port waiting and then asked is one line, as its words are.
    QHash<QString, QString> m_said;
};
