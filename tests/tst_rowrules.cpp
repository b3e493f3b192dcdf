// How a ledger's line moves a row, as the book applies it (RowBook::apply) and as the shared
// ledger's statements do on a server of the test's own: the same lines through both, the row's
// state compared after every line.
#include "ledger/rowbook.h"
#include "ledger/sharedledger.h"
#include "tests/support/pgserver.h"

#include <QTest>

#include <array>
#include <memory>

#include <libpq-fe.h>

namespace {

const QString Bench = QStringLiteral("bench-a");
const QString Port = QStringLiteral("/dev/ttyUSB0");
// The plan's one row, for any port: every claim is of it or of nothing.
constexpr int Line = 7;

// What a bench sends of the row: a claim, which may ask for the row again (redo), or a line of
// any other outcome; of the dongle scanned as the unit, if any.
struct Step {
    Outcome outcome = Outcome::Taken;
    bool redo = false;
    QString unit{};
};
using Steps = QList<Step>;

const Step taken{Outcome::Taken};
const Step redo{Outcome::Taken, true};
const Step done{Outcome::Done};
const Step alreadyDone{Outcome::AlreadyDone};
const Step failed{Outcome::Failed};
const Step setAside{Outcome::SetAside};
const Step released{Outcome::Released};
const Step labelSent{Outcome::LabelSent};
const Step labelPrinted{Outcome::LabelPrinted};
const Step labelFailed{Outcome::LabelFailed};
const Step labelUnknown{Outcome::LabelUnknown};
const Step checked{Outcome::Checked};
const Step checkFailed{Outcome::CheckFailed};

// The step of the dongle scanned as the unit.
Step of(const QString &unit, Step step)
{
    step.unit = unit;
    return step;
}

Plan plan()
{
    return {{{Line, {}, {"10.1.0.7", "10.1.0.254", "7", "hard"}}}};
}

// The states as the database names them.
QString stateName(RowBook::State state)
{
    switch (state) {
    case RowBook::State::Queued:
        return QStringLiteral("queued");
    case RowBook::State::InProgress:
        return QStringLiteral("taken");
    case RowBook::State::Done:
        return QStringLiteral("done");
    case RowBook::State::SetAside:
        return QStringLiteral("set-aside");
    case RowBook::State::Failed:
        return QStringLiteral("failed");
    }
    return {};
}

// A label as the outcome of the line that left it.
QString labelName(RowBook::Label label)
{
    switch (label) {
    case RowBook::Label::None:
        return QStringLiteral("none");
    case RowBook::Label::Sent:
        return outcomeName(Outcome::LabelSent);
    case RowBook::Label::Printed:
        return outcomeName(Outcome::LabelPrinted);
    case RowBook::Label::Failed:
        return outcomeName(Outcome::LabelFailed);
    case RowBook::Label::Unknown:
        return outcomeName(Outcome::LabelUnknown);
    }
    return {};
}

// One entry of a row's trail: the step, whether a claim got the row, and where the row stands
// after it. The version counts the row's lines, each of which moves it on once; the unit is that
// of the last line that moved the row.
QString entry(const Step &step, bool given, const QString &state, int failures,
              const QString &label, qint64 version, const QString &unit)
{
    const QString name = step.redo ? QStringLiteral("redo") : outcomeName(step.outcome);
    return QStringLiteral("%1%2: %3, %4 failures, label %5, version %6, unit %7")
        .arg(name, given ? QString() : QStringLiteral(" (not given)"), state)
        .arg(failures)
        .arg(label)
        .arg(version)
        .arg(unit.isEmpty() ? QStringLiteral("none") : unit);
}

// The row's state, failures and version, the outcome of its last label line, and the unit of its
// last line that is neither a label's nor a check's, as the database holds them.
constexpr auto RowSql = "SELECT r.state, r.failures, r.version, coalesce((SELECT l.outcome"
                        " FROM tolvane_line l WHERE l.plan = r.plan AND l.\"row\" = r.line"
                        " AND l.outcome LIKE 'label-%' ORDER BY l.version DESC LIMIT 1), 'none'),"
                        " (SELECT l.unit FROM tolvane_line l WHERE l.plan = r.plan"
                        " AND l.\"row\" = r.line AND l.outcome NOT LIKE 'label-%'"
                        " AND l.outcome NOT IN ('checked', 'check-failed')"
                        " ORDER BY l.version DESC LIMIT 1)"
                        " FROM tolvane_plan_row r JOIN tolvane_plan p ON p.id = r.plan"
                        " WHERE p.name = $1 AND r.line = $2";

} // namespace

Q_DECLARE_METATYPE(Steps)

class TestRowRules : public QObject {
    Q_OBJECT

    PgServer m_server;
    const QString m_database = QStringLiteral("rules");
    QString m_uri;
    // The test's own connection, which reads what the benches' calls left.
    std::unique_ptr<PGconn, decltype(&PQfinish)> m_reader{nullptr, &PQfinish};

    // The row's trail entry from the database, or why it could not be read.
    QString databaseEntry(const QString &planName, const Step &step, bool given);

private slots:
    void initTestCase();
    void lineMovesRowAlike_data();
    void lineMovesRowAlike();
};

void TestRowRules::initTestCase()
{
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
    QVERIFY2(m_server.createDatabase(m_database), qPrintable(m_server.error()));
    m_uri = m_server.uri(m_database);
    m_reader.reset(PQconnectdb(m_uri.toUtf8().constData()));
    QVERIFY2(PQstatus(m_reader.get()) == CONNECTION_OK, PQerrorMessage(m_reader.get()));
}

QString TestRowRules::databaseEntry(const QString &planName, const Step &step, bool given)
{
    const QByteArray name = planName.toUtf8();
    const QByteArray line = QByteArray::number(Line);
    const std::array<const char *, 2> parameters{name.constData(), line.constData()};
    const std::unique_ptr<PGresult, decltype(&PQclear)> result(
        PQexecParams(m_reader.get(), RowSql, int(parameters.size()), nullptr, parameters.data(),
                     nullptr, nullptr, 0),
        &PQclear);
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK || PQntuples(result.get()) != 1)
        return QStringLiteral("unread: ") + QString::fromUtf8(PQerrorMessage(m_reader.get()));
    const auto field = [&](int column) {
        return QString::fromUtf8(PQgetvalue(result.get(), 0, column));
    };
    return entry(step, given, field(0), field(1).toInt(), field(3), field(2).toLongLong(),
                 field(4));
}

void TestRowRules::lineMovesRowAlike_data()
{
    QTest::addColumn<Steps>("steps");

    QTest::newRow("a failure then a done") << Steps{taken, failed, taken, done};
    QTest::newRow("three failures fail for good")
        << Steps{taken, failed, taken, failed, taken, failed, taken};
    QTest::newRow("a failure more of a row failed for good")
        << Steps{taken, failed, taken, failed, taken, failed, failed, taken};
    QTest::newRow("redo of a failed row")
        << Steps{taken, failed, taken, failed, taken, failed, redo, done};
    QTest::newRow("a redo's failures start again")
        << Steps{taken, failed, taken, failed, taken, failed, redo,  failed,
                 taken, failed, taken, failed, taken, redo,   failed};
    QTest::newRow("set aside then redo") << Steps{taken, setAside, taken, redo, done};
    QTest::newRow("set aside after failures then redo")
        << Steps{taken, failed, taken, failed, taken, setAside, redo, failed, taken};
    QTest::newRow("redo released before it was written")
        << Steps{taken, failed, taken, setAside, redo, released, taken, failed};
    QTest::newRow("redo of a queued row takes it as it is") << Steps{taken, failed, redo, failed};
    QTest::newRow("redo of a row in progress") << Steps{taken, redo, done};
    QTest::newRow("redo of a done row") << Steps{taken, done, redo, taken};
    QTest::newRow("already-done of a queued row") << Steps{alreadyDone, taken, redo};
    QTest::newRow("already-done after taken") << Steps{taken, alreadyDone, taken};
    QTest::newRow("already-done of a failed row")
        << Steps{taken, failed, taken, failed, taken, failed, alreadyDone, redo};
    QTest::newRow("released after taken") << Steps{taken, released, taken, done};
    QTest::newRow("released keeps the failures")
        << Steps{taken, failed, taken, failed, taken, released, taken, failed, taken};
    QTest::newRow("label lines leave the state alone")
        << Steps{taken, done, labelSent, labelFailed, labelSent, labelUnknown, labelPrinted};
    QTest::newRow("label lines leave the failures alone")
        << Steps{taken,       failed, labelSent, taken,        labelUnknown, failed,
                 labelFailed, taken,  failed,    labelPrinted, taken};
    QTest::newRow("label lines of a row in progress")
        << Steps{taken, labelSent, labelPrinted, released, labelFailed, taken, setAside};
    QTest::newRow("check lines leave the state alone")
        << Steps{taken, done, checked, checkFailed, labelSent, checked};
    QTest::newRow("check lines leave the failures alone")
        << Steps{taken, failed, checkFailed, taken, failed, checked, taken, failed, taken};
    QTest::newRow("check lines of a row in progress")
        << Steps{taken, checkFailed, released, checked, taken, setAside};
    QTest::newRow("a check line of a queued row") << Steps{checkFailed, taken, done};
    const QString a = QStringLiteral("SN-0042");
    const QString b = QStringLiteral("QR: lot 7, \"box\" 2");
    QTest::newRow("the unit of the last line that moved the row")
        << Steps{of(a, taken),     of(a, failed),      of(b, taken),  of(b, done),
                 of(b, labelSent), of(a, checkFailed), of(b, checked)};
    QTest::newRow("a redo of another unit")
        << Steps{of(a, taken), of(a, setAside), of(b, redo), of(b, done), of(b, checked)};
    QTest::newRow("a line without a unit after one with")
        << Steps{of(a, taken), released, taken, of(a, checked)};
}

void TestRowRules::lineMovesRowAlike()
{
    QFETCH(Steps, steps);
    const QString planName = QString::fromUtf8(QTest::currentDataTag());

    auto connected = connectSharedLedger(m_uri, Bench);
    if (const auto *error = std::get_if<SharedLedger::Error>(&connected))
        QFAIL(qPrintable(error->message));
    const std::unique_ptr<SharedLedger> ledger =
        std::move(std::get<std::unique_ptr<SharedLedger>>(connected));
    if (const auto refused = ledger->adoptPlan(planName, plan().rows))
        QFAIL(qPrintable(refused->message));
    RowBook book = std::get<RowBook>(RowBook::fromLedger(plan(), {}, {}, Bench));

    QStringList bookTrail;
    QStringList databaseTrail;
    qint64 lines = 0;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps[i];
        // Apart by a second each: a line of the same time and outcome would be one delivered
        // again.
        LedgerLine line{QDateTime(QDate(2026, 12, 16), QTime(17, 46), Qt::UTC).addSecs(i),
                        Line,
                        Port,
                        {},
                        plan().rows.front().settings,
                        step.outcome,
                        QStringLiteral("step %1").arg(i + 1),
                        Bench,
                        step.unit};
        bool given = true;
        if (step.outcome == Outcome::Taken) {
            // Both refuse to give again a row neither failed nor set aside; whether either
            // gives the row at all is in the trail.
            if (step.redo)
                book.redo(Line);
            given = book.next(Port) != nullptr;
            if (given)
                book.apply(line);
            const SharedLedger::Claim claim =
                ledger->claim(line, step.redo ? QList<int>{Line} : QList<int>{});
            QVERIFY2(claim.kind != SharedLedger::Claim::Kind::Unreachable,
                     qPrintable(ledger->error()));
            databaseTrail << databaseEntry(planName, step,
                                           claim.kind == SharedLedger::Claim::Kind::Taken);
        } else {
            book.apply(line);
            QVERIFY2(ledger->deliver(line), qPrintable(ledger->error()));
            databaseTrail << databaseEntry(planName, step, given);
        }
        lines += given ? 1 : 0;
        const RowBook::Row &row = book.row(Line);
        bookTrail << entry(step, given, stateName(row.state), row.failures, labelName(row.label),
                           lines, row.unit);
    }
    QCOMPARE(databaseTrail, bookTrail);
}

int main(int argc, char **argv)
{
    return runWithServer<TestRowRules>(argc, argv);
}

#include "tst_rowrules.moc"
