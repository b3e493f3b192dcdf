// Which row a dongle gets, and what a ledger left by an earlier batch means for each row.
#include "ledger/rowbook.h"

#include <QTest>

// Checks a RowBook against ledger lines built in memory, either replayed when the book is made or
// applied to it one at a time. plan() gives the four rows under test, line() builds a ledger line
// for one of them, and book() makes a book from the two or ends the run. The tests then read back
// rows, states, interrupted lines and warnings. The data-driven ones carry whole ledgers as test
// columns, so the vector type is declared to Qt's metatype system before them.
Q_DECLARE_METATYPE(std::vector<LedgerLine>)

namespace {
using State = RowBook::State;

// Rows on lines 2 to 5: 2 and 4 for port A, 3 and 5 for any port.
Plan plan()
{
    Plan plan;
    for (int line = 2; line <= 5; ++line) {
        const QString n = QString::number(line);
        plan.rows.push_back({line,
                             line % 2 == 0 ? QStringLiteral("A") : QString(),
                             {"10.0.0." + n, "10.0.1.1", n, "none"}});
    }
    return plan;
}

// Settings left out are copied from the plan's row at index row - 2, so such a call needs a row
// from 2 to 5. The port is A even for a shared row, unless the caller changes it afterwards.
LedgerLine line(int row, Outcome outcome, Settings settings = {})
{
    if (settings.localIp.isEmpty())
        settings = plan().rows[size_t(row - 2)].settings;
    return {QDateTime::currentDateTimeUtc(),
            row,
            QStringLiteral("A"),
            {},
            settings,
            outcome,
            {},
            {},
            {}};
}

// Errors from fromLedger end the whole run through qFatal, so a test that expects them has to call
// fromLedger itself.
RowBook book(const std::vector<LedgerLine> &earlier = {}, const QList<int> &redo = {})
{
    auto made = RowBook::fromLedger(plan(), earlier, redo);
    if (const auto *errors = std::get_if<QStringList>(&made))
        qFatal("%s", qPrintable(errors->join(u'\n')));
    return std::get<RowBook>(std::move(made));
}

QList<State> states(const RowBook &book)
{
    QList<State> found;
    for (const RowBook::Row &row : book.rows())
        found << row.state;
    return found;
}
} // namespace

class TestRowBook : public QObject {
    Q_OBJECT

private slots:
    void portsTakeTheirOwnRowsFirst()
    {
        RowBook rows = book();
        // Each row taken as the ledger's line for it says, on the port that takes it.
        auto take = [&](const QString &port) {
            const RowBook::Row *row = rows.next(port);
            if (row) {
                LedgerLine taken = line(row->plan.line, Outcome::Taken);
                // line() writes port A, so the port has to be replaced before the line is applied,
                // or row 3 would be recorded as A's.
                taken.port = port;
                rows.apply(taken);
            }
            // Zero can stand for no row because the plan's lines begin at 2.
            return row ? row->plan.line : 0;
        };
        QCOMPARE(take("A"), 2);
        QCOMPARE(take("B"), 3);
        QCOMPARE(rows.row(3).state, State::InProgress);
        QCOMPARE(rows.row(3).port, QStringLiteral("B"));
        QCOMPARE(take("A"), 4);
        // Rows 2 and 4 are both taken by now, so A goes on to the shared row that B has not taken.
        QCOMPARE(take("A"), 5);
        QCOMPARE(take("A"), 0);
        QCOMPARE(take("B"), 0);
        // Port B has nothing left of its own, but a shared row in progress may come back.
        QVERIFY(rows.hasWorkFor("B"));
        rows.apply(line(3, Outcome::Done));
        rows.apply(line(5, Outcome::Done));
        QVERIFY(!rows.hasWorkFor("B"));
        // Rows 2 and 4 are still in progress, and both are A's own.
        QVERIFY(rows.hasWorkFor("A"));
        rows.apply(line(2, Outcome::Done));
        // A row set aside counts as ended, so the book is finished although row 4 was never done.
        rows.apply(line(4, Outcome::SetAside));
        QVERIFY(rows.finished());
    }

    // A failed row goes back to the queue, until it has failed too often.
    void failedRowsComeBackUpToTheLimit()
    {
        RowBook rows = book();
        // The loop stops one failure short of the limit, so each pass ends with the row queued,
        // and the next pass is offered it again ahead of row 5.
        for (int failure = 1; failure < RowBook::MaxFailures; ++failure) {
            QCOMPARE(rows.next("B")->plan.line, 3);
            rows.apply(line(3, Outcome::Taken));
            rows.apply(line(3, Outcome::Failed));
            QCOMPARE(rows.row(3).state, State::Queued);
        }
        rows.apply(line(3, Outcome::Taken));
        rows.apply(line(3, Outcome::Failed));
        QCOMPARE(rows.row(3).state, State::Failed);
        // A row failed for good is passed over. Row 4 is also still queued but belongs to A, so B
        // gets 5.
        QCOMPARE(rows.next("B")->plan.line, 5);
    }

    void aDongleHoldingARowIsThatRowsDongle()
    {
        const RowBook rows = book();
        // The row is found by its settings while it is still queued, with no ledger line for it.
        // All of them must match: "hard" in place of "none" finds no row.
        QCOMPARE(rows.holding({"10.0.0.4", "10.0.1.1", "4", "none"})->plan.line, 4);
        QVERIFY(!rows.holding({"10.0.0.4", "10.0.1.1", "4", "hard"}));
    }

    void earlierLedger_data()
    {
        QTest::addColumn<std::vector<LedgerLine>>("earlier");
        QTest::addColumn<QList<int>>("redo");
        QTest::addColumn<QList<State>>("states");
        // The lines of rows the ledger leaves taken with no later line to end them.
        QTest::addColumn<std::vector<int>>("interrupted");
        QTest::addColumn<int>("warnings");

        const QList<State> fresh(4, State::Queued);
        QTest::newRow("no ledger yet")
            << std::vector<LedgerLine>{} << QList<int>{} << fresh << std::vector<int>{} << 0;
        QTest::newRow("done and already done stay done")
            << std::vector{line(2, Outcome::Taken), line(2, Outcome::Done),
                           line(3, Outcome::AlreadyDone)}
            << QList<int>{} << QList{State::Done, State::Done, State::Queued, State::Queued}
            << std::vector<int>{} << 0;
        // A Taken line with nothing after it does not tell whether the dongle was written, so the
        // row is not queued again by itself but set aside and reported as interrupted.
        QTest::newRow("ended while writing: set aside")
            << std::vector{line(2, Outcome::Taken)} << QList<int>{}
            << QList{State::SetAside, State::Queued, State::Queued, State::Queued}
            << std::vector<int>{2} << 0;
        QTest::newRow("set aside stays set aside")
            << std::vector{line(4, Outcome::Taken), line(4, Outcome::SetAside)} << QList<int>{}
            << QList{State::Queued, State::Queued, State::SetAside, State::Queued}
            << std::vector<int>{} << 0;
        // Row 2 has one failure and stays queued; row 3 has three, which reaches the limit.
        QTest::newRow("failed goes on until the limit")
            << std::vector{line(2, Outcome::Failed), line(3, Outcome::Failed),
                           line(3, Outcome::Failed), line(3, Outcome::Failed)}
            << QList<int>{} << QList{State::Queued, State::Failed, State::Queued, State::Queued}
            << std::vector<int>{} << 0;
        // Without the redo list this ledger would leave row 2 set aside and row 3 failed. With it
        // both are queued, and row 2 is not reported as interrupted either.
        QTest::newRow("redo gives set-aside and failed rows again")
            << std::vector{line(2, Outcome::Taken), line(3, Outcome::Failed),
                           line(3, Outcome::Failed), line(3, Outcome::Failed)}
            << QList<int>{2, 3} << fresh << std::vector<int>{} << 0;
        // The redo is read from the ledger itself: a Taken line after the third failure starts the
        // count again, so the last failure is the first of a new count. The redo list can
        // therefore be empty.
        QTest::newRow("a redo's failures count anew")
            << std::vector{line(3, Outcome::Failed), line(3, Outcome::Failed),
                           line(3, Outcome::Failed), line(3, Outcome::Taken),
                           line(3, Outcome::Failed)}
            << QList<int>{} << fresh << std::vector<int>{} << 0;
        // Row 3 has two failures and two releases. If a release counted as a failure, the row
        // would pass the limit of three and not be queued.
        QTest::newRow("released: queued, its failures as they were")
            << std::vector{line(3, Outcome::Taken), line(3, Outcome::Failed),
                           line(3, Outcome::Taken), line(3, Outcome::Failed),
                           line(3, Outcome::Taken), line(3, Outcome::Released),
                           line(3, Outcome::Taken), line(3, Outcome::Released)}
            << QList<int>{} << fresh << std::vector<int>{} << 0;
        QTest::newRow("done under settings the plan no longer has")
            << std::vector{line(5, Outcome::Done, {"10.9.9.9", "10.0.1.1", "5", "none"})}
            << QList<int>{} << QList{State::Queued, State::Queued, State::Queued, State::Done}
            << std::vector<int>{} << 1;
        // The line for row 9 is written out in full because line() would look for its settings at
        // index 7 of a plan with four rows. It gives a warning and leaves the other rows' outcomes
        // standing.
        QTest::newRow("a line for no row of the plan")
            << std::vector{line(2, Outcome::Done),
                           LedgerLine{{}, 9, {}, {}, {}, Outcome::Done, {}, {}, {}}}
            << QList<int>{} << QList{State::Done, State::Queued, State::Queued, State::Queued}
            << std::vector<int>{} << 1;
    }

    void earlierLedger()
    {
        QFETCH(std::vector<LedgerLine>, earlier);
        QFETCH(QList<int>, redo);
        QFETCH(QList<State>, states);
        QFETCH(std::vector<int>, interrupted);
        QFETCH(int, warnings);
        const RowBook rows = book(earlier, redo);
        // The scope operator is needed because the fetched column hides the function of the same
        // name.
        QCOMPARE(::states(rows), states);
        QCOMPARE(rows.interrupted(), interrupted);
        QCOMPARE(rows.warnings().size(), warnings);
    }

    void redoTakesOnlyRowsThatCanBeRedone_data()
    {
        QTest::addColumn<int>("redo");
        QTest::addColumn<QString>("error");

        QTest::newRow("a done row") << 2 << "--redo 2: row 2 is done";
        QTest::newRow("a line that is no row") << 7 << "--redo 7: the plan has no row on line 7";
    }

    // Never a row given again that a dongle is known to hold.
    void redoTakesOnlyRowsThatCanBeRedone()
    {
        QFETCH(int, redo);
        QFETCH(QString, error);
        // The ledger has only row 2 done, and each case asks for a single redo, so exactly one
        // error is expected in place of a book.
        const auto made = RowBook::fromLedger(plan(), {line(2, Outcome::Done)}, {redo});
        QVERIFY(std::holds_alternative<QStringList>(made));
        const QStringList &errors = std::get<QStringList>(made);
        QCOMPARE(errors.size(), 1);
        // Only the start of the message is compared, so the text after it may change freely.
        QVERIFY2(errors.front().startsWith(error), qPrintable(errors.front()));
    }
};

QTEST_GUILESS_MAIN(TestRowBook)
#include "tst_rowbook.moc"
