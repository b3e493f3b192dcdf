#include "terminalbench.h"

#include "print.h"

#include <QTime>

#include <unistd.h>

TerminalBench::TerminalBench(BatchEngine &engine, bool json)
    : QObject(&engine)
    , m_engine(engine)
    , m_json(json)
{
    connect(&engine, &BatchEngine::portChanged, this, &TerminalBench::portChanged);
    connect(&engine, &BatchEngine::recorded, this, &TerminalBench::recorded);
    connect(&engine, &BatchEngine::noted, this, [this](const QString &text) { say(text); });
}

QString TerminalBench::summary() const
{
    const BatchTotals totals = m_engine.totals();
    QString text = totals.headline() + u'\n';
    for (const QString &line : m_engine.openRows())
        text += line + u'\n';
    return text + totals.rate() + u'\n';
}

void TerminalBench::portChanged(const PortEvent &event)
{
    if (event.text.isEmpty() || m_said.value(event.port) == event.text)
        return;
    m_said.insert(event.port, event.text);
    say(event.port + QStringLiteral(": ") + event.text, event.sound != PortEvent::Sound::None);
}

void TerminalBench::recorded(const LedgerLine &line) const
{
    if (m_json)
        print(stdout, line.toJson() + u'\n');
}

void TerminalBench::say(const QString &text, bool bell) const
{
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + text;
    if (bell && terminal)
        line += u'\a';
    print(stderr, line + u'\n');
}
