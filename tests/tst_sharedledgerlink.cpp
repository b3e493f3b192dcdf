// The shared ledger beside the bench (SharedLedgerLink), against a real PostgreSQL server of the
// test's own: answers in the order of the calls on the caller's thread, the moment after a
// failure when calls fail without going to the server, and a link that goes while a call waits.
#include "ledger/sharedledgerlink.h"
#include "ledgerdatabase/ledgerdatabase.h"
#include "tests/support/pgserver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <memory>

#include <unistd.h>

using Answer = SharedLedgerLink::Answer;

namespace {

const QString OwnPort = QStringLiteral("/dev/ttyUSB0");
const QString Bench = QStringLiteral("bench-a");
constexpr qint64 Everything = 0;

// Rows 2 to 12: the odd ones for OwnPort, which claims take first, the even ones for any port.
std::vector<PlanRow> planRows()
{
    std::vector<PlanRow> rows;
    for (int line = 2; line <= 12; ++line) {
        const QString n = QString::number(line);
        rows.push_back({line,
                        line % 2 == 0 ? QString() : OwnPort,
                        {"10.2.0." + n, QStringLiteral("10.2.0.254"), n, QStringLiteral("hard")}});
    }
    return rows;
}

// A line of the bench's, as the server gives it back.
LedgerLine doneLine(int row)
{
    LedgerLine line;
    line.time = QDateTime(QDate(2026, 12, 16), QTime(17, 46, 10, 100 + row), Qt::UTC);
    line.row = row;
    line.port = OwnPort;
    line.settings = planRows()[size_t(row - 2)].settings;
    line.outcome = Outcome::Done;
    line.bench = Bench;
    return line;
}

LedgerLine taken()
{
    LedgerLine line;
    line.time = QDateTime::currentDateTimeUtc();
    line.port = OwnPort;
    line.outcome = Outcome::Taken;
    return line;
}

// The test's own: its function and data row.
QString planName()
{
    const QString function = QString::fromLatin1(QTest::currentTestFunction());
    const char *tag = QTest::currentDataTag();
    return tag ? function + u'/' + QString::fromUtf8(tag) : function;
}

int threadsOfThisProcess()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// A link's answers as they came: to which call, on which thread, when, and whether from within
// a call.
class Heard {
public:
    struct One {
        int call;
        Answer answer;
        QThread *thread;
        bool withinACall;
        qint64 atMs;
    };

    Heard() { m_clock.start(); }

    // Makes the call, given the function that answers it; the time just before.
    template <typename Call> qint64 call(Call make)
    {
        const qint64 at = m_clock.elapsed();
        const int call = m_calls++;
        m_calling = true;
        make([this, call](const Answer &answer) {
            answers.push_back(
                {call, answer, QThread::currentThread(), m_calling, m_clock.elapsed()});
            if (onAnswer)
                onAnswer(answers.back());
        });
        m_calling = false;
        return at;
    }
    int calls() const { return m_calls; }

    bool all(int count, int timeoutMs) const
    {
        return QTest::qWaitFor([&] { return int(answers.size()) >= count; }, timeoutMs);
    }
    qint64 now() const { return m_clock.elapsed(); }

    // Every line heard up to the answer of that index.
    std::vector<LedgerLine> linesUpTo(size_t last) const
    {
        std::vector<LedgerLine> lines;
        for (size_t i = 0; i <= last && i < answers.size(); ++i) {
            for (const SharedLedger::Numbered &numbered : answers[i].answer.lines)
                lines.push_back(numbered.line);
        }
        return lines;
    }

    std::vector<One> answers;
    std::function<void(const One &)> onAnswer;

private:
    QElapsedTimer m_clock;
    int m_calls = 0;
    bool m_calling = false;
};

bool holds(const std::vector<LedgerLine> &lines, const LedgerLine &line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// A catch-up every 50 ms, each once the one before has answered, until the server answers one.
bool reachedAgain(Heard &heard, SharedLedgerLink &link, int timeoutMs)
{
    QTimer again;
    again.setInterval(50);
    QObject::connect(&again, &QTimer::timeout, [&] {
        if (heard.answers.back().answer.reachable || int(heard.answers.size()) < heard.calls())
            return;
        heard.call([&](const SharedLedgerLink::Then &then) { link.catchUp(then); });
    });
    again.start();
    return QTest::qWaitFor(
        [&] {
            return heard.answers.back().answer.reachable &&
                   int(heard.answers.size()) == heard.calls();
        },
        timeoutMs);
}

} // namespace

class TestSharedLedgerLink : public QObject {
    Q_OBJECT

    // A link of the bench on the test's own plan, its lines read from the start.
    std::unique_ptr<SharedLedgerLink> link();
    // psql's answer to one query on the database, trimmed.
    QString query(const QString &sql);
    // How many lines the server holds of the test's plan.
    int linesOfThePlan();
    // How many sessions this process has with the server, of those the condition picks.
    int sessionsOfThisProcess(const QString &condition = QStringLiteral("true"));

    PgServer m_server;
    const QString m_database = QStringLiteral("link");
    QString m_uri;

private slots:
    void initTestCase();
    void cleanup();

    void answersInTheOrderCalled_data();
    void answersInTheOrderCalled();
    void queuedBehindASilentServerFailAtOnce();
    void failingAtOnceThenTriedAgain_data();
    void failingAtOnceThenTriedAgain();
    void claimOnlyAfterTheLinesBefore_data();
    void claimOnlyAfterTheLinesBefore();
    void destroyedWhileACallWaits_data();
    void destroyedWhileACallWaits();
};

void TestSharedLedgerLink::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY2(m_server.createDatabase(m_database), qPrintable(m_server.error()));
    m_uri = m_server.uri(m_database);
    // The ledger's tables, made by its first connection; then ways for the test to have the
    // server refuse every line but a claim's for a while, as a server may refuse a statement, and
    // take 5 s over a line whose detail is "slow", longer than a call's deadline.
    const auto first = LedgerDatabase::connect(m_uri, Bench);
    if (const auto *error = std::get_if<SharedLedger::Error>(&first))
        QFAIL(qPrintable(error->message));
    QVERIFY2(m_server.execute(
                 m_database,
                 QStringLiteral(
                     "CREATE TABLE tolvane_test_refusing (since timestamptz);"
                     " CREATE FUNCTION tolvane_test_line() RETURNS trigger LANGUAGE plpgsql AS"
                     " $$ BEGIN IF NEW.outcome <> 'taken' AND EXISTS (SELECT 1 FROM"
                     " tolvane_test_refusing) THEN RAISE EXCEPTION 'the test refuses the line';"
                     " END IF; IF NEW.detail = 'slow' THEN PERFORM pg_sleep(5); END IF;"
                     " RETURN NEW; END $$;"
                     " CREATE TRIGGER test BEFORE INSERT ON tolvane_line FOR EACH ROW"
                     " EXECUTE FUNCTION tolvane_test_line()")),
             qPrintable(m_server.error()));
}

// A test that failed half way leaves the server answering and accepting.
void TestSharedLedgerLink::cleanup()
{
    m_server.resume();
    QVERIFY2(m_server.execute(m_database, QStringLiteral("DELETE FROM tolvane_test_refusing")),
             qPrintable(m_server.error()));
    // The sessions of the links gone have ended, so that the bench's name is free again.
    QTRY_COMPARE_WITH_TIMEOUT(sessionsOfThisProcess(), 0, 20000);
}

std::unique_ptr<SharedLedgerLink> TestSharedLedgerLink::link()
{
    auto connected = LedgerDatabase::connect(m_uri, Bench);
    if (auto *error = std::get_if<SharedLedger::Error>(&connected)) {
        qWarning("%s", qPrintable(error->message));
        return nullptr;
    }
    auto database = std::move(std::get<std::unique_ptr<LedgerDatabase>>(connected));
    if (auto error = database->adoptPlan(planName(), planRows())) {
        qWarning("%s", qPrintable(error->message));
        return nullptr;
    }
    return std::make_unique<SharedLedgerLink>(std::move(database), Everything);
}

QString TestSharedLedgerLink::query(const QString &sql)
{
    const auto out = m_server.psql(m_database, {QStringLiteral("-tAc"), sql});
    if (!out)
        qWarning("%s", qPrintable(m_server.error()));
    return QString::fromUtf8(out.value_or("-1")).trimmed();
}

int TestSharedLedgerLink::linesOfThePlan()
{
    QString plan = planName();
    plan.replace(u'\'', QStringLiteral("''"));
    return query(QStringLiteral("SELECT count(*) FROM ledger WHERE plan = '%1'").arg(plan)).toInt();
}

// "tolvane MACHINE BOOT PID TOKEN": the pid is the fourth word.
int TestSharedLedgerLink::sessionsOfThisProcess(const QString &condition)
{
    return query(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE application_name"
                                " LIKE 'tolvane %' AND split_part(application_name, ' ', 4) = '%1'"
                                " AND %2")
                     .arg(::getpid())
                     .arg(condition))
        .toInt();
}

void TestSharedLedgerLink::answersInTheOrderCalled_data()
{
    // The calls one after the other without waiting: d delivers a line, k catches up, c claims.
    QTest::addColumn<QString>("calls");
    QTest::newRow("deliveries, then a catch-up") << "ddk";
    QTest::newRow("a claim between deliveries") << "dcdk";
    QTest::newRow("catch-ups and claims") << "kckc";
    QTest::newRow("each kind in turn") << "dkcdkcd";
}

// Each answer after its call has returned, on the caller's thread, in the order of the calls;
// each catch-up and claim after the lines given before it have been delivered.
void TestSharedLedgerLink::answersInTheOrderCalled()
{
    QFETCH(QString, calls);
    const auto ledger = link();
    QVERIFY(ledger);
    Heard heard;
    // The line each delivery gave, by call; nothing for the others.
    std::vector<std::optional<LedgerLine>> given;
    int nextRow = 12;
    for (const QChar kind : calls) {
        if (kind == u'd') {
            const LedgerLine line = doneLine(nextRow);
            nextRow -= 2;
            given.push_back(line);
            heard.call([&](const SharedLedgerLink::Then &then) { ledger->deliver(line, then); });
        } else if (kind == u'c') {
            given.push_back(std::nullopt);
            heard.call(
                [&](const SharedLedgerLink::Then &then) { ledger->claim(taken(), {}, then); });
        } else {
            given.push_back(std::nullopt);
            heard.call([&](const SharedLedgerLink::Then &then) { ledger->catchUp(then); });
        }
    }
    QVERIFY(heard.all(int(calls.size()), 30000));
    QCOMPARE(heard.answers.size(), size_t(calls.size()));
    for (size_t i = 0; i < heard.answers.size(); ++i) {
        const Heard::One &one = heard.answers[i];
        QCOMPARE(one.call, int(i));
        QCOMPARE(one.thread, QThread::currentThread());
        QVERIFY(!one.withinACall);
        QVERIFY2(one.answer.reachable, qPrintable(one.answer.error));
        if (calls[qsizetype(i)] == u'd')
            continue;
        const std::vector<LedgerLine> lines = heard.linesUpTo(i);
        for (size_t before = 0; before < i; ++before) {
            if (given[before])
                QVERIFY2(holds(lines, *given[before]), qPrintable(given[before]->toCsv()));
        }
        if (calls[qsizetype(i)] == u'c') {
            QVERIFY(one.answer.claim);
            QCOMPARE(one.answer.claim->kind, SharedLedger::Claim::Kind::Taken);
            // Its own line is among those it brings.
            QVERIFY(std::any_of(one.answer.lines.begin(), one.answer.lines.end(),
                                [&](const SharedLedger::Numbered &numbered) {
                                    return numbered.line.outcome == Outcome::Taken &&
                                           numbered.line.row == one.answer.claim->row;
                                }));
        }
    }
    QCOMPARE(ledger->waiting(), 0);
}

// Calls queued behind one that a stopped server leaves without an answer: the first fails at its
// deadline, and the others, within the moment after, at once with its reason and in their order,
// rather than a deadline each; a line among them waits, and is delivered once the server answers.
void TestSharedLedgerLink::queuedBehindASilentServerFailAtOnce()
{
    const auto ledger = link();
    QVERIFY(ledger);
    Heard heard;
    heard.call([&](const SharedLedgerLink::Then &then) { ledger->catchUp(then); });
    QVERIFY(heard.all(1, 30000));
    QVERIFY2(heard.answers[0].answer.reachable, qPrintable(heard.answers[0].answer.error));

    m_server.pause();
    const LedgerLine line = doneLine(12);
    heard.call([&](const SharedLedgerLink::Then &then) { ledger->catchUp(then); });
    heard.call([&](const SharedLedgerLink::Then &then) { ledger->deliver(line, then); });
    heard.call([&](const SharedLedgerLink::Then &then) { ledger->claim(taken(), {}, then); });
    heard.call([&](const SharedLedgerLink::Then &then) { ledger->catchUp(then); });
    QVERIFY(heard.all(5, SharedLedger::CallDeadlineMs + 30000));
    const Heard::One &first = heard.answers[1];
    QVERIFY(!first.answer.reachable);
    QVERIFY2(first.answer.error.contains(QLatin1String("did not answer")),
             qPrintable(first.answer.error));
    for (size_t i = 1; i < heard.answers.size(); ++i) {
        const Heard::One &one = heard.answers[i];
        QCOMPARE(one.call, int(i));
        QCOMPARE(one.thread, QThread::currentThread());
        QVERIFY(!one.answer.reachable);
        QCOMPARE(one.answer.error, first.answer.error);
    }
    QVERIFY(!heard.answers[3].answer.claim ||
            heard.answers[3].answer.claim->kind != SharedLedger::Claim::Kind::Taken);
    // A call that went to the stopped server would have waited the connection's 2 s at least.
    const qint64 after = heard.answers.back().atMs - first.atMs;
    QVERIFY2(after < 2000, qPrintable(QString::number(after)));
    QCOMPARE(ledger->waiting(), 1);

    m_server.resume();
    // Once the server, going on, has found the connection the deadline dropped gone, and with it
    // the bench's name it held.
    QVERIFY2(reachedAgain(heard, *ledger, 30000), qPrintable(heard.answers.back().answer.error));
    QVERIFY(holds(heard.linesUpTo(heard.answers.size() - 1), line));
    QCOMPARE(ledger->waiting(), 0);
    QCOMPARE(linesOfThePlan(), 1);
}

void TestSharedLedgerLink::failingAtOnceThenTriedAgain_data()
{
    // The call made at once after the failure.
    QTest::addColumn<QChar>("call");
    QTest::newRow("a delivery") << QChar(u'd');
    QTest::newRow("a catch-up") << QChar(u'k');
    QTest::newRow("a claim") << QChar(u'c');
}

// After a call the server refused, a call within RetryAfterMs fails at once with that reason,
// though the server would take it now: it never went there. Calls go on failing so, without
// making the moment longer, until it has passed; the first after it goes to the server, and
// delivers the lines given meanwhile first, in their order.
void TestSharedLedgerLink::failingAtOnceThenTriedAgain()
{
    QFETCH(QChar, call);
    const auto ledger = link();
    QVERIFY(ledger);
    Heard heard;
    QVERIFY2(m_server.execute(m_database,
                              QStringLiteral("INSERT INTO tolvane_test_refusing VALUES (now())")),
             qPrintable(m_server.error()));
    const LedgerLine refused = doneLine(12);
    const LedgerLine meanwhile = doneLine(10);
    bool accepting = false;
    // From within the refusal's answer, so that nothing stands between it and the next call.
    heard.onAnswer = [&](const Heard::One &one) {
        if (one.call != 0)
            return;
        accepting =
            m_server.execute(m_database, QStringLiteral("DELETE FROM tolvane_test_refusing"));
        heard.call([&](const SharedLedgerLink::Then &then) {
            if (call == u'd')
                ledger->deliver(meanwhile, then);
            else if (call == u'c')
                ledger->claim(taken(), {}, then);
            else
                ledger->catchUp(then);
        });
    };
    const qint64 failedCallAt =
        heard.call([&](const SharedLedgerLink::Then &then) { ledger->deliver(refused, then); });
    QVERIFY(heard.all(2, SharedLedger::CallDeadlineMs + 30000));
    QVERIFY2(accepting, qPrintable(m_server.error()));
    const Answer refusal = heard.answers[0].answer;
    QVERIFY(!refusal.reachable);
    QVERIFY2(refusal.error.contains(QLatin1String("the test refuses the line")),
             qPrintable(refusal.error));
    const Answer atOnce = heard.answers[1].answer;
    QVERIFY(!atOnce.reachable);
    QCOMPARE(atOnce.error, refusal.error);
    QVERIFY(!atOnce.claim || atOnce.claim->kind != SharedLedger::Claim::Kind::Taken);
    QCOMPARE(linesOfThePlan(), 0);
    QCOMPARE(ledger->waiting(), call == u'd' ? 2 : 1);

    QVERIFY2(reachedAgain(heard, *ledger, 10000), qPrintable(heard.answers.back().answer.error));
    const Heard::One through = heard.answers.back();
    QVERIFY2(through.atMs - failedCallAt >= SharedLedgerLink::RetryAfterMs,
             qPrintable(QString::number(through.atMs - failedCallAt)));
    for (size_t i = 2; i + 1 < heard.answers.size(); ++i)
        QCOMPARE(heard.answers[i].answer.error, refusal.error);
    std::vector<LedgerLine> delivered;
    for (const SharedLedger::Numbered &numbered : through.answer.lines)
        delivered.push_back(numbered.line);
    QCOMPARE(delivered, call == u'd' ? (std::vector{refused, meanwhile}) : std::vector{refused});
    QCOMPARE(ledger->waiting(), 0);
}

void TestSharedLedgerLink::claimOnlyAfterTheLinesBefore_data()
{
    // Whether the server takes the line waiting by the time of the claim.
    QTest::addColumn<bool>("delivered");
    // Of the lines the claim brings, in their order.
    QTest::addColumn<QList<int>>("outcomes");
    QTest::newRow("the line before delivered")
        << true << QList<int>{int(Outcome::Done), int(Outcome::Taken)};
    QTest::newRow("the line before still refused") << false << QList<int>{};
}

// A claim once the moment after a failure has passed delivers the line left waiting first, and
// claims nothing while the server does not take that line, though it would take the claim.
void TestSharedLedgerLink::claimOnlyAfterTheLinesBefore()
{
    QFETCH(bool, delivered);
    QFETCH(QList<int>, outcomes);
    const auto ledger = link();
    QVERIFY(ledger);
    Heard heard;
    QVERIFY2(m_server.execute(m_database,
                              QStringLiteral("INSERT INTO tolvane_test_refusing VALUES (now())")),
             qPrintable(m_server.error()));
    const LedgerLine before = doneLine(12);
    heard.call([&](const SharedLedgerLink::Then &then) { ledger->deliver(before, then); });
    QVERIFY(heard.all(1, SharedLedger::CallDeadlineMs + 30000));
    QVERIFY(!heard.answers[0].answer.reachable);
    if (delivered) {
        QVERIFY2(m_server.execute(m_database, QStringLiteral("DELETE FROM tolvane_test_refusing")),
                 qPrintable(m_server.error()));
    }
    // The moment began before the failure's answer came.
    const qint64 failedAt = heard.answers[0].atMs;
    QTRY_VERIFY(heard.now() - failedAt > SharedLedgerLink::RetryAfterMs);

    heard.call([&](const SharedLedgerLink::Then &then) { ledger->claim(taken(), {}, then); });
    QVERIFY(heard.all(2, SharedLedger::CallDeadlineMs + 30000));
    const Answer &claimed = heard.answers[1].answer;
    QCOMPARE(claimed.reachable, delivered);
    QVERIFY(claimed.claim);
    QCOMPARE(claimed.claim->kind == SharedLedger::Claim::Kind::Taken, delivered);
    QList<int> brought;
    for (const SharedLedger::Numbered &numbered : claimed.lines)
        brought << int(numbered.line.outcome);
    QCOMPARE(brought, outcomes);
    QCOMPARE(holds(heard.linesUpTo(1), before), delivered);
    QCOMPARE(linesOfThePlan(), int(outcomes.size()));
    QCOMPARE(ledger->waiting(), delivered ? 0 : 1);
}

void TestSharedLedgerLink::destroyedWhileACallWaits_data()
{
    // How the call waits when the link goes: on a statement the server is seen to be slow over,
    // longer than the call's deadline; on a server stopped (SIGSTOP); or both.
    QTest::addColumn<bool>("slow");
    QTest::addColumn<bool>("stopped");
    // Calls queued behind it.
    QTest::addColumn<int>("queued");
    QTest::newRow("a slow statement") << true << false << 0;
    QTest::newRow("a slow statement, calls queued behind") << true << false << 2;
    QTest::newRow("a slow statement, the server stopped") << true << true << 0;
    QTest::newRow("the server stopped, calls queued behind") << false << true << 1;
}

// The link goes with a call waiting on the server: it goes at once rather than when the call's
// deadline passes, no answer comes after, and its thread and its session on the server end.
void TestSharedLedgerLink::destroyedWhileACallWaits()
{
    QFETCH(bool, slow);
    QFETCH(bool, stopped);
    QFETCH(int, queued);
    auto ledger = link();
    QVERIFY(ledger);
    Heard heard;
    heard.call([&](const SharedLedgerLink::Then &then) { ledger->catchUp(then); });
    QVERIFY(heard.all(1, 30000));
    const int threads = threadsOfThisProcess();

    if (stopped && !slow)
        m_server.pause();
    LedgerLine waiting = doneLine(2);
    waiting.detail = QStringLiteral("slow");
    const qint64 calledAt =
        heard.call([&](const SharedLedgerLink::Then &then) { ledger->deliver(waiting, then); });
    for (int i = 0; i < queued; ++i) {
        const LedgerLine line = doneLine(12 - 2 * i);
        heard.call([&](const SharedLedgerLink::Then &then) { ledger->deliver(line, then); });
    }
    if (slow)
        QTRY_COMPARE_WITH_TIMEOUT(sessionsOfThisProcess(QStringLiteral("wait_event = 'PgSleep'")),
                                  1, 20000);
    if (stopped && slow)
        m_server.pause();

    ledger.reset();
    // Before the call's deadline, which it would otherwise have waited for.
    const qint64 gone = heard.now() - calledAt;
    QVERIFY2(gone < SharedLedger::CallDeadlineMs, qPrintable(QString::number(gone)));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(heard.answers.size(), size_t(1));
    // Once the thread has run its last.
    QTRY_COMPARE(threadsOfThisProcess(), threads - 1);

    m_server.resume();
    QTRY_COMPARE_WITH_TIMEOUT(sessionsOfThisProcess(), 0, 20000);
    QCOMPARE(heard.answers.size(), size_t(1));
}

int main(int argc, char **argv)
{
    return runWithServer<TestSharedLedgerLink>(argc, argv);
}

#include "tst_sharedledgerlink.moc"
