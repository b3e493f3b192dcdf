// TerminalBench: each port's new line once, with the time; the ledger's lines as JSON; the
// summary.
#include "batch/terminalbench.h"

#include "benchfront/benchtexts.h"
#include "contracts/print.h"

#include <QTime>

#include <unistd.h>

// The engine becomes the parent, so a terminal on the stack has to be declared after its engine
// and thus destroyed before it.
TerminalBench::TerminalBench(BatchEngine &engine, bool json, bool check)
    : QObject(&engine)
    , m_engine(engine)
    , m_json(json)
    , m_check(check)
{
    connect(&engine, &BatchEngine::portChanged, this, &TerminalBench::portChanged);
    connect(&engine, &BatchEngine::recorded, this, &TerminalBench::recorded);
    connect(&engine, &BatchEngine::noted, this,
            [this](const BenchNote &note) { say(BenchTexts::noteOf(note)); });
}

QString TerminalBench::summary() const
{
    if (m_check)
        return BenchTexts::checkHeadline(m_engine.totals()) + u'\n';
    return BenchTexts::summary(m_engine.totals(), m_engine.book());
}

bool TerminalBench::wentWell() const
{
    const BatchTotals totals = m_engine.totals();
    // A station that checked nothing has gone well, as no check failed; a batch with 2 of 3 rows
    // done has not.
    return m_check ? totals.checksFailed == 0 : totals.done == totals.rows;
}

void TerminalBench::portChanged(const PortEvent &event)
{
    const QString line = BenchTexts::portLine(event);
    // Compared with the last line of the same port only: A, A, B, A is said as A, B, A.
    if (line.isEmpty() || m_said.value(event.port) == line)
        return;
    m_said.insert(event.port, line);
    say(event.port + QStringLiteral(": ") + line,
        BenchTexts::soundOf(event) != BenchTexts::Sound::None);
}

void TerminalBench::recorded(const LedgerLine &line) const
{
    if (m_json)
        print(stdout, line.toJson() + u'\n');
    // The JSON above includes LabelSent; the spoken line waits for the label's final outcome.
    if (isLabelOutcome(line.outcome) && line.outcome != Outcome::LabelSent)
        say(line.port + QStringLiteral(": ") + BenchTexts::labelLine(line), false);
}

void TerminalBench::say(const QString &text, bool bell) const
{
    // Asked once per process. The bell is left out when standard error is redirected, so no
    // control character lands in a log.
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss ")) + text;
    if (bell && terminal)
        line += u'\a';
    print(stderr, line + u'\n');
}
