// Which port a scan goes to, and which codes may be a dongle's unit.
#include "batchengine/scanqueue.h"
#include "ledger/unitcode.h"

#include <QTest>

// Checks how scans are handed to waiting ports and which scanned codes are accepted as units. A
// port joins the queue with a taker, a function that gets the code and returns either nothing,
// when it accepts it, or a refusal. The queue tests play steps through wait, leave and give and
// compare the trail of ports that were given a scan. The unit code tests need no queue and compare
// the fault text for one code at a time.
class TestScanQueue : public QObject {
    Q_OBJECT

private slots:
    // Each step: "wait P" (P takes any code), "refuse P" (P waits and refuses what it gets),
    // "leave P", "scan" (the port given the scan with its refusal, or "-" for none, is appended
    // to the trail).
    void scanGoesToThePortWaitingLongest_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("given");

        QTest::newRow("first come, first scanned")
            << QStringList{"wait A", "wait B", "scan", "scan"} << QStringList{"A", "B"};
        QTest::newRow("no port waits") << QStringList{"scan"} << QStringList{"-"};
        QTest::newRow("a port that waits again keeps its place")
            << QStringList{"wait A", "wait B", "wait A", "scan"} << QStringList{"A"};
        QTest::newRow("a port that left gets nothing")
            << QStringList{"wait A", "wait B", "leave A", "scan", "scan"} << QStringList{"B", "-"};
        // A refused scan does not move on to the next port: both scans go to A, and B is still
        // waiting at the end.
        QTest::newRow("a refusal keeps the port first")
            << QStringList{"refuse A", "wait B", "scan", "scan"}
            << QStringList{"A refused SN-1", "A refused SN-1"};
        QTest::newRow("a port taken leaves the queue")
            << QStringList{"wait A", "scan", "scan"} << QStringList{"A", "-"};
    }
    void scanGoesToThePortWaitingLongest()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, given);

        ScanQueue queue;
        QStringList trail;
        for (const QString &step : steps) {
            // Everything after the first space is the port, which leaves it empty for "scan".
            const QString port = step.section(u' ', 1);
            if (step.startsWith(u"wait")) {
                queue.wait(port, [](const QString &) { return std::optional<QString>(); });
            } else if (step.startsWith(u"refuse")) {
                queue.wait(port, [](const QString &code) {
                    return std::optional<QString>(QStringLiteral("refused ") + code);
                });
            } else if (step.startsWith(u"leave")) {
                queue.leave(port);
            } else {
                // An empty result means that no port was waiting; a port that refused is still
                // returned, with its refusal.
                const std::optional<ScanQueue::Given> to = queue.give(QStringLiteral("SN-1"));
                if (!to)
                    trail << QStringLiteral("-");
                else
                    trail << (to->refusal ? to->port + u' ' + *to->refusal : to->port);
            }
        }
        QCOMPARE(trail, given);
    }

    // A taker that makes its port wait again, as a port whose scan it could not use does, goes
    // behind those waiting already, once, not back to the front as well.
    void takerThatWaitsAgainIsQueuedOnce()
    {
        ScanQueue queue;
        int taken = 0;
        std::function<std::optional<QString>(const QString &)> again;
        // The taker is captured by reference so that it can pass itself to wait, which here runs
        // while give is still calling it.
        again = [&](const QString &) {
            ++taken;
            queue.wait(QStringLiteral("A"), again);
            // A refusal alone would keep A first, but A has just queued itself again, and that
            // later place is the one that counts.
            return std::optional(QStringLiteral("not yet"));
        };
        queue.wait(QStringLiteral("A"), again);
        queue.wait(QStringLiteral("B"), [](const QString &) { return std::optional<QString>(); });
        QStringList trail;
        // The result is used unchecked because A queues itself again each time, so a port is
        // waiting at every pass.
        for (int i = 0; i < 4; ++i)
            trail << queue.give(QStringLiteral("x"))->port;
        // A goes behind B, B accepts and leaves, and A is then alone for the last two scans. Its
        // taker has run three times.
        QCOMPARE(trail, (QStringList{"A", "B", "A", "A"}));
        QCOMPARE(taken, 3);
    }

    void unitCodes_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("fault");

        QTest::newRow("a maker's serial") << QStringLiteral("SN-0042") << QString();
        QTest::newRow("a QR code's text")
            << QStringLiteral("TOLVANE1;row=57;local-ip=10.1.0.57;unit=SN-0042") << QString();
        // The longest code accepted; one character more is refused below.
        QTest::newRow("128 characters") << QString(128, u'7') << QString();
        QTest::newRow("empty") << QString() << QStringLiteral("the scan is empty");
        QTest::newRow("129 characters")
            << QString(129, u'7')
            << QStringLiteral("the scan has 129 characters, a unit at most 128");
        QTest::newRow("a tab") << QStringLiteral("SN\t42")
                               << QStringLiteral("the scan holds a control character (U+0009)");
        // The escape ends at the bracket, which is no hex digit, so the code holds the single
        // character U+001b followed by ordinary text.
        QTest::newRow("a terminal's escape")
            << QStringLiteral("SN\x1b[2J")
            << QStringLiteral("the scan holds a control character (U+001b)");
        QTest::newRow("a letter beyond ASCII") << QStringLiteral("ÅB-12") << QString();
    }
    void unitCodes()
    {
        QFETCH(QString, code);
        QFETCH(QString, fault);

        // No fault is compared as an empty string, which is how the accepted codes are written in
        // the data.
        QCOMPARE(unitCodeFault(code).value_or(QString()), fault);
    }
};

QTEST_GUILESS_MAIN(TestScanQueue)
#include "tst_scanqueue.moc"
