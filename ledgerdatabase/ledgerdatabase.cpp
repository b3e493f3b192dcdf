// LedgerDatabase: the schema, the plan adopted, claims and lines as statements, and libpq driven
// without blocking within each call's deadline.
#include "ledgerdatabase/ledgerdatabase.h"

#include "ledger/rowbook.h"
#include "transaction/settingstext.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <libpq-fe.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <set>

#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

using Kind = LedgerDatabase::Error::Kind;

constexpr int SchemaVersion = 2;

// Held while the schema is looked for and made, so that two benches starting on a new database
// do not both make it.
constexpr auto SchemaLockKey = "7526481093162775";

// Before the URI's own parameters, which override them. A bench learns within seconds that a
// server or its network is gone, not after the kernel's two hours of keepalive. The session
// names itself once connected (sessionName()).
constexpr auto DefaultConnectTimeout = "2";
constexpr std::array<std::pair<const char *, const char *>, 5> Defaults{{
    {"connect_timeout", DefaultConnectTimeout},
    {"keepalives_idle", "5"},
    {"keepalives_interval", "2"},
    {"keepalives_count", "3"},
    {"tcp_user_timeout", "10000"},
}};

// The settings' columns, as settingFields() keys them, each through the pattern ("%1 text NOT
// NULL", "l.%1"), separated by commas.
QString settingColumns(const QString &pattern = QStringLiteral("%1"))
{
    QStringList columns;
    for (const SettingField &field : settingFields())
        columns << pattern.arg(field.key);
    return columns.join(QStringLiteral(", "));
}

// $first, $first+1, ...: a parameter for each setting.
QString settingParameters(int first)
{
    QStringList parameters;
    for (size_t i = 0; i < settingFields().size(); ++i)
        parameters << QStringLiteral("$%1").arg(first + int(i));
    return parameters.join(QStringLiteral(", "));
}

// The row's state and the line's place, which the first version had not: a row's state
// changes with each line under the row's own lock, and a line's transaction tells when every
// line before it is committed.
constexpr auto RowStateColumns = "state text NOT NULL DEFAULT 'queued',"
                                 " failures integer NOT NULL DEFAULT 0,"
                                 " version bigint NOT NULL DEFAULT 0";
constexpr auto LinePlaceColumns = "xid xid8 NOT NULL DEFAULT pg_current_xact_id(),"
                                  " version bigint NOT NULL DEFAULT 0";

constexpr std::array<const char *, 2> Indexes{
    "CREATE INDEX ON tolvane_line (plan, xid)",
    "CREATE INDEX ON tolvane_plan_row (plan, port, line) WHERE state = 'queued'",
};

// Every statement of this version, in order.
QByteArrayList schemaStatements()
{
    const QString settings = settingColumns(QStringLiteral("%1 text NOT NULL"));
    return {
        "CREATE TABLE tolvane_schema (version integer NOT NULL)",
        "CREATE TABLE tolvane_plan (id serial PRIMARY KEY, name text NOT NULL UNIQUE)",
        QStringLiteral("CREATE TABLE tolvane_plan_row (plan integer NOT NULL REFERENCES "
                       "tolvane_plan, line integer NOT NULL, port text NOT NULL, %1, %2,"
                       " PRIMARY KEY (plan, line))")
            .arg(settings, QLatin1String(RowStateColumns))
            .toUtf8(),
        QStringLiteral("CREATE TABLE tolvane_line (id bigserial PRIMARY KEY, plan integer NOT "
                       "NULL, bench text NOT NULL, time timestamptz NOT NULL, \"row\" integer "
                       "NOT NULL, port text NOT NULL, adapter text NOT NULL, %1,"
                       " outcome text NOT NULL, detail text NOT NULL, %2,"
                       " FOREIGN KEY (plan, \"row\") REFERENCES tolvane_plan_row,"
                       " UNIQUE (plan, bench, time, \"row\", outcome))")
            .arg(settings, QLatin1String(LinePlaceColumns))
            .toUtf8(),
        Indexes[0],
        Indexes[1],
    };
}

// A row's state moved on by a line of the outcome (an SQL expression of text), as the book moves
// it (RowBook::apply): a label's line leaves it as it is, a row released is queued again with its
// failures as they were, and a claim of a row not queued, a redo, counts its failures anew.
QString movedOn(const QString &outcome)
{
    return QStringLiteral("state = CASE WHEN %1 LIKE 'label-%' THEN state"
                          " WHEN %1 = 'failed' THEN CASE WHEN failures + 1 >= %2"
                          " THEN 'failed' ELSE 'queued' END WHEN %1 = 'already-done' THEN 'done'"
                          " WHEN %1 = 'released' THEN 'queued' ELSE %1 END,"
                          " failures = CASE %1 WHEN 'failed' THEN failures + 1"
                          " WHEN 'taken' THEN CASE WHEN state = 'queued' THEN failures ELSE 0 END"
                          " ELSE failures END,"
                          " version = version + 1")
        .arg(outcome)
        .arg(RowBook::MaxFailures);
}

QByteArray addColumns(const char *table, const char *columns)
{
    return QByteArray("ALTER TABLE ") + table + " ADD COLUMN " +
           QByteArray(columns).replace(", ", ", ADD COLUMN ");
}

// From the first version: the rows' states and the lines' versions as the lines, in the order
// they were written, leave them.
QByteArrayList upgradeStatements()
{
    return {
        addColumns("tolvane_plan_row", RowStateColumns),
        addColumns("tolvane_line", LinePlaceColumns),
        Indexes[0],
        Indexes[1],
        QStringLiteral("DO $$ DECLARE l record; v bigint; BEGIN"
                       " FOR l IN SELECT id, plan, \"row\", outcome FROM tolvane_line ORDER BY id"
                       " LOOP UPDATE tolvane_plan_row SET %1 WHERE plan = l.plan"
                       " AND line = l.\"row\" RETURNING version INTO v;"
                       " UPDATE tolvane_line SET version = v WHERE id = l.id; END LOOP; END $$")
            .arg(movedOn(QStringLiteral("l.outcome")))
            .toUtf8(),
        "UPDATE tolvane_schema SET version = 2",
    };
}

// The view a spreadsheet reads, its columns named as the CSV ledger's header names them; empty
// texts as nulls, which COPY writes as empty fields, as the CSV ledger does.
QByteArray ledgerView()
{
    QStringList columns{
        QStringLiteral("to_char(l.time AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"')"),
        QStringLiteral("l.\"row\""), QStringLiteral("l.port"),
        QStringLiteral("NULLIF(l.adapter, '')")};
    for (const SettingField &field : settingFields())
        columns << QStringLiteral("NULLIF(l.%1, '')").arg(field.key);
    columns << QStringLiteral("l.outcome") << QStringLiteral("NULLIF(l.detail, '')");
    const QStringList names = ledgerHeader().split(u',');
    for (qsizetype i = 0; i < columns.size() && i < names.size(); ++i)
        columns[i] += QStringLiteral(" AS \"%1\"").arg(names[i]);
    return QStringLiteral("CREATE VIEW ledger AS SELECT %1, p.name AS plan,"
                          " NULLIF(l.bench, '') AS bench"
                          " FROM tolvane_line l JOIN tolvane_plan p ON p.id = l.plan ORDER BY l.id")
        .arg(columns.join(u", "))
        .toUtf8();
}

// A deliver waits for a row another bench is claiming no longer than a claim takes, and a bench
// gone silent in the middle of a transaction does not hold rows from every other bench. The
// server, too, learns within seconds that a bench's computer or its network is gone, and ends
// its session, which holds the bench's name (the settings mean nothing on a socket). The
// session's name is $1.
constexpr auto SessionSettings = "SELECT set_config('synchronous_commit', 'on', false),"
                                 " set_config('lock_timeout', '2s', false),"
                                 " set_config('idle_in_transaction_session_timeout', '60s', false),"
                                 " set_config('tcp_keepalives_idle', '5', false),"
                                 " set_config('tcp_keepalives_interval', '2', false),"
                                 " set_config('tcp_keepalives_count', '3', false),"
                                 " set_config('tcp_user_timeout', '10000', false),"
                                 " set_config('application_name', $1, false)";

// The application_name of the session that holds the bench's name on the plan.
constexpr auto NameHolderSql = "SELECT a.application_name FROM pg_locks l"
                               " JOIN pg_stat_activity a ON a.pid = l.pid"
                               " WHERE l.locktype = 'advisory' AND l.granted"
                               " AND l.database = (SELECT oid FROM pg_database"
                               " WHERE datname = current_database())"
                               " AND l.classid = $1::integer::oid AND l.objid = hashtext($2)::oid"
                               " AND l.objsubid = 2";

// The columns of a line after its plan and bench.
QString lineColumns()
{
    return QStringLiteral("time, \"row\", port, adapter, %1, outcome, detail, version")
        .arg(settingColumns());
}

// In one statement: the row moved on, and the line written with the row's new version, unless
// that line is there already.
const QByteArray &insertLineSql()
{
    static const QByteArray sql = [] {
        const int outcome = 7 + int(settingFields().size());
        return QStringLiteral("WITH moved AS (UPDATE tolvane_plan_row SET %1"
                              " WHERE plan = $1 AND line = $4 AND NOT EXISTS (SELECT 1 FROM"
                              " tolvane_line WHERE plan = $1 AND bench = $2"
                              " AND time = $3::timestamptz AND \"row\" = $4"
                              " AND outcome = $%2::text) RETURNING version)"
                              " INSERT INTO tolvane_line (plan, bench, %3)"
                              " SELECT $1, $2, $3::timestamptz, $4, $5, $6, %4, $%2, $%5,"
                              " moved.version FROM moved ON CONFLICT DO NOTHING")
            .arg(movedOn(QStringLiteral("$%1::text").arg(outcome)))
            .arg(outcome)
            .arg(lineColumns(), settingParameters(7))
            .arg(outcome + 1)
            .toUtf8();
    }();
    return sql;
}

// In one statement: the port's next free row picked and locked, passing over rows that other
// claims hold, its state moved on and its taken line written. The rows to redo first ($6), then
// the port's own, then those of no port, each in plan order: a kind is looked at, along the
// index of the rows queued, only when the one before it has none.
const QByteArray &claimSql()
{
    static const QByteArray sql =
        QStringLiteral("WITH redo AS MATERIALIZED (SELECT line FROM tolvane_plan_row"
                       " WHERE plan = $1 AND line = ANY($6::integer[]) AND (port = $4 OR port = '')"
                       " AND state IN ('failed', 'set-aside')"
                       " ORDER BY line LIMIT 1 FOR NO KEY UPDATE SKIP LOCKED),"
                       " own AS MATERIALIZED (SELECT line FROM tolvane_plan_row"
                       " WHERE NOT EXISTS (SELECT FROM redo)"
                       " AND plan = $1 AND port = $4 AND state = 'queued'"
                       " ORDER BY line LIMIT 1 FOR NO KEY UPDATE SKIP LOCKED),"
                       " shared AS MATERIALIZED (SELECT line FROM tolvane_plan_row"
                       " WHERE NOT EXISTS (SELECT FROM redo) AND NOT EXISTS (SELECT FROM own)"
                       " AND plan = $1 AND port = '' AND state = 'queued'"
                       " ORDER BY line LIMIT 1 FOR NO KEY UPDATE SKIP LOCKED),"
                       " picked AS (SELECT line FROM redo UNION ALL SELECT line FROM own"
                       " UNION ALL SELECT line FROM shared),"
                       " moved AS (UPDATE tolvane_plan_row r SET %1 FROM picked"
                       " WHERE r.plan = $1 AND r.line = picked.line"
                       " RETURNING r.line, r.version, %2)"
                       " INSERT INTO tolvane_line (plan, bench, %3)"
                       " SELECT $1, $2, $3::timestamptz, moved.line, $4, $5, %4, 'taken', '',"
                       " moved.version FROM moved RETURNING \"row\", version")
            .arg(movedOn(QStringLiteral("'taken'")), settingColumns(QStringLiteral("r.%1")),
                 lineColumns(), settingColumns(QStringLiteral("moved.%1")))
            .toUtf8();
    return sql;
}

// The columns of a line as linesSince reads them, after the horizon.
enum LineColumn { Horizon, Id, Version, Bench, Time, Row, Port, Adapter, FirstSetting };

// Only lines of transactions older than every one still open: those have all ended, so no line
// is passed over for one committed later with a lower place.
const QByteArray &selectLinesSql()
{
    static const QByteArray sql =
        QStringLiteral("WITH horizon AS (SELECT pg_snapshot_xmin(pg_current_snapshot()) AS xid)"
                       " SELECT h.xid::text, l.id, l.version, l.bench,"
                       " (extract(epoch FROM l.time) * 1000)::bigint, l.\"row\", l.port,"
                       " l.adapter, %1, l.outcome, l.detail"
                       " FROM horizon h LEFT JOIN tolvane_line l ON l.plan = $1"
                       " AND l.xid >= $2::text::xid8 AND l.xid < h.xid ORDER BY l.id")
            .arg(settingColumns(QStringLiteral("l.%1")))
            .toUtf8();
    return sql;
}

// The texts as libpq takes a list of them, ended by a null.
std::vector<const char *> cTexts(const QByteArrayList &texts)
{
    std::vector<const char *> pointers;
    for (const QByteArray &text : texts)
        pointers.push_back(text.constData());
    pointers.push_back(nullptr);
    return pointers;
}

QString textOf(const char *text)
{
    return QString::fromUtf8(text).trimmed();
}

QByteArray number(qint64 value)
{
    return QByteArray::number(value);
}

QString valueAt(pg_result *result, int row, int column)
{
    return QString::fromUtf8(PQgetvalue(result, row, column));
}

// A URI libpq cannot read may quote itself in its reason, so one that looks as if it held a
// password (user:password@ or password=) is refused as such instead.
bool looksLikeItHoldsPassword(const QString &uri)
{
    static const QRegularExpression userPassword(QStringLiteral("^[a-z]+://[^/?#@]*:[^/?#]*@"));
    static const QRegularExpression passwordParameter(QStringLiteral("[?&]password="));
    return userPassword.match(uri).hasMatch() || passwordParameter.match(uri).hasMatch();
}

LedgerDatabase::Error passwordRefused()
{
    return {Kind::PasswordInUri,
            QStringLiteral("the database URI holds a password: leave it out of the URI and put "
                           "it in ~/.pgpass (or the file PGPASSFILE names), in PGPASSWORD, or in "
                           "a service file (PGSERVICEFILE)"),
            {}};
}

// The rows as one JSON array of [line, port, settings...], read by the server in one statement.
QByteArray rowsJson(const std::vector<PlanRow> &rows)
{
    QJsonArray array;
    for (const PlanRow &row : rows) {
        QJsonArray fields{row.line, row.port};
        for (const SettingField &field : settingFields())
            fields.append(row.settings.*field.member);
        array.append(fields);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

struct RowFields {
    QString port;
    Settings settings;

    // As the differences name them: the port, then the settings.
    QStringList texts() const
    {
        QStringList texts{port};
        for (const SettingField &field : settingFields())
            texts << settings.*field.member;
        return texts;
    }
};

QString shown(const QString &value)
{
    return value.isEmpty() ? QStringLiteral("(none)") : value;
}

// By line number: what differs between the rows here and those in the database.
QStringList differencesBetween(const std::map<int, RowFields> &here,
                               const std::map<int, RowFields> &there)
{
    std::map<int, QStringList> byLine;
    QStringList names{QStringLiteral("port")};
    for (const SettingField &field : settingFields())
        names << field.name;
    for (const auto &[line, fields] : here) {
        const auto found = there.find(line);
        if (found == there.end()) {
            byLine[line] << QStringLiteral("row %1: not in the database").arg(line);
            continue;
        }
        const QStringList ours = fields.texts();
        const QStringList theirs = found->second.texts();
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (ours[i] != theirs[i]) {
                byLine[line] << QStringLiteral("row %1: %2 %3 here, %4 in the database")
                                    .arg(line)
                                    .arg(names[i], shown(ours[i]), shown(theirs[i]));
            }
        }
    }
    for (const auto &[line, fields] : there) {
        if (!here.contains(line))
            byLine[line] << QStringLiteral("row %1: in the database, not here").arg(line);
    }
    QStringList differences;
    for (const auto &[line, texts] : byLine)
        differences << texts;
    return differences;
}

// A session's name begins with this word, then the machine, the boot, the process and the
// object whose session it is.
constexpr auto SessionNameWord = "tolvane";
enum SessionNameField { Word, Machine, Boot, Process, Token, SessionNameFields };
// What a session's name holds for what cannot be told.
constexpr auto Unknown = "-";

QByteArray digestOf(const QByteArray &text)
{
    return text.isEmpty()
               ? QByteArray(Unknown)
               : QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(8);
}

QByteArray fileText(const char *path)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

QByteArray linkTarget(const char *path)
{
    std::array<char, 128> target{};
    const ssize_t length = ::readlink(path, target.data(), target.size());
    return length > 0 ? QByteArray(target.data(), length) : QByteArray();
}

// "MACHINE BOOT". The machine is its machine-id with its host name (a cloned machine keeps the
// id) and its process namespace, within which a process id is one process.
const QByteArray &thisMachineAndBoot()
{
    static const QByteArray boot = [] {
        QByteArray machine = fileText("/etc/machine-id");
        if (machine.isEmpty())
            machine = fileText("/var/lib/dbus/machine-id");
        if (!machine.isEmpty()) {
            machine +=
                ' ' + QSysInfo::machineHostName().toUtf8() + ' ' + linkTarget("/proc/self/ns/pid");
        }
        return digestOf(machine) + ' ' + digestOf(fileText("/proc/sys/kernel/random/boot_id"));
    }();
    return boot;
}

QByteArray newToken()
{
    const quint64 random = QRandomGenerator::system()->generate64();
    return QByteArray::number(random & 0xffffffffffffULL, 16).rightJustified(12, '0');
}

// The tokens of this process's ledgers that exist: a session of this process with another token
// is one of a ledger that is gone.
class LiveTokens {
public:
    static LiveTokens &instance()
    {
        static LiveTokens tokens;
        return tokens;
    }
    void add(const QByteArray &token)
    {
        const std::lock_guard lock(m_mutex);
        m_tokens.insert(token);
    }
    void remove(const QByteArray &token)
    {
        const std::lock_guard lock(m_mutex);
        m_tokens.erase(token);
    }
    bool contains(const QByteArray &token)
    {
        const std::lock_guard lock(m_mutex);
        return m_tokens.contains(token);
    }

private:
    std::mutex m_mutex;
    std::set<QByteArray> m_tokens;
};

// Whether the holder of a session of that name may be gone: this object's own, one of this
// process that no longer exists, or of this machine in another boot or of a process that has
// ended. Anything else, and any name not a bench's, is another bench that runs.
bool mayBeGone(const QByteArray &holder, const QByteArray &ownToken)
{
    const QList<QByteArray> fields = holder.split(' ');
    if (fields.size() < SessionNameFields || fields[Word] != SessionNameWord)
        return false;
    const QList<QByteArray> own = thisMachineAndBoot().split(' ');
    if (fields[Token] == ownToken)
        return true;
    if (fields[Machine] == Unknown || fields[Machine] != own[0])
        return false;
    if (fields[Boot] != own[1])
        return fields[Boot] != Unknown && own[1] != Unknown;
    bool isNumber = false;
    const pid_t pid = fields[Process].toInt(&isNumber);
    if (!isNumber || pid <= 0)
        return false;
    if (pid == ::getpid())
        return !LiveTokens::instance().contains(fields[Token]);
    return ::kill(pid, 0) == -1 && errno == ESRCH;
}

// A host name looked up by glibc's resolver threads (getaddrinfo_a), its end told on an eventfd,
// so that a call waits for it no longer than it means to. A lookup given up on may still run:
// then the resolver's notification frees it when it ends, so that nothing lands in freed memory.
class HostLookup {
public:
    explicit HostLookup(const QByteArray &name);
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    const QByteArray &name() const { return m_request->name; }
    bool hasEnded() const { return m_ended; }
    // Ready to read once the lookup has ended.
    int readyFd() const { return m_request->ready; }
    // After readyFd() was ready.
    void end();
    // Once ended: the addresses found, as numbers, or none with reason().
    QByteArrayList addresses() const;
    QString reason() const;

private:
    struct Request {
        QByteArray name;
        addrinfo hints{};
        gaicb block{};
        int ready = -1;
        // The caller and the notification: the last of the two frees it.
        std::atomic<int> holders{2};
    };
    static void release(Request *request);
    static void notified(sigval value);

    Request *m_request;
    bool m_started = false;
    bool m_ended = false;
    int m_status = EAI_INPROGRESS;
};

HostLookup::HostLookup(const QByteArray &name)
    : m_request(new Request)
{
    m_request->name = name;
    // As libpq asks for them.
    m_request->hints.ai_family = AF_UNSPEC;
    m_request->hints.ai_socktype = SOCK_STREAM;
    m_request->block.ar_name = m_request->name.constData();
    m_request->block.ar_request = &m_request->hints;
    m_request->ready = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_request->ready < 0) {
        m_status = EAI_SYSTEM;
        m_ended = true;
        return;
    }
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD;
    event.sigev_notify_function = notified;
    event.sigev_value.sival_ptr = m_request;
    std::array<gaicb *, 1> list{&m_request->block};
    m_status = getaddrinfo_a(GAI_NOWAIT, list.data(), int(list.size()), &event);
    m_started = m_status == 0;
    m_ended = !m_started;
    if (m_started)
        m_status = EAI_INPROGRESS;
}

HostLookup::~HostLookup()
{
    // The notification comes unless the lookup never started, or was cancelled before it did.
    const bool notifies = m_started && (m_ended || gai_cancel(&m_request->block) != EAI_CANCELED);
    if (!notifies)
        release(m_request);
    release(m_request);
}

void HostLookup::release(Request *request)
{
    if (request->holders.fetch_sub(1) != 1)
        return;
    if (request->block.ar_result)
        freeaddrinfo(request->block.ar_result);
    if (request->ready >= 0)
        ::close(request->ready);
    delete request;
}

void HostLookup::notified(sigval value)
{
    auto *request = static_cast<Request *>(value.sival_ptr);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(request->ready, &one, sizeof one);
    release(request);
}

void HostLookup::end()
{
    std::uint64_t count = 0;
    if (::read(m_request->ready, &count, sizeof count) < 0)
        return;
    m_ended = true;
    m_status = gai_error(&m_request->block);
}

QByteArrayList HostLookup::addresses() const
{
    QByteArrayList found;
    if (!m_ended || m_status != 0)
        return found;
    for (const addrinfo *each = m_request->block.ar_result; each; each = each->ai_next) {
        std::array<char, NI_MAXHOST> address{};
        if (getnameinfo(each->ai_addr, each->ai_addrlen, address.data(), address.size(), nullptr, 0,
                        NI_NUMERICHOST) == 0 &&
            !found.contains(address.data()))
            found << address.data();
    }
    return found;
}

QString HostLookup::reason() const
{
    return QStringLiteral("could not translate host name \"%1\" to address: %2")
        .arg(QString::fromUtf8(m_request->name), QString::fromLocal8Bit(gai_strerror(m_status)));
}

// A socket's folder (or Linux's abstract name), an address, or libpq's default socket.
bool needsLookup(const QByteArray &host)
{
    if (host.isEmpty() || host.startsWith('/') || host.startsWith('@'))
        return false;
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo *numeric = nullptr;
    if (getaddrinfo(host.constData(), nullptr, &hints, &numeric) != 0)
        return true;
    freeaddrinfo(numeric);
    return false;
}

using Options = std::unique_ptr<PQconninfoOption, decltype(&PQconninfoFree)>;

QByteArray optionOf(const Options &options, const char *keyword)
{
    for (const PQconninfoOption *option = options.get(); option && option->keyword; ++option) {
        if (qstrcmp(option->keyword, keyword) == 0)
            return option->val;
    }
    return {};
}

// The URI's parameters, or why it cannot be used.
std::variant<Options, LedgerDatabase::Error> parsedUri(const QByteArray &uri)
{
    char *reason = nullptr;
    Options options(PQconninfoParse(uri.constData(), &reason), PQconninfoFree);
    if (!options) {
        const QString message = reason ? textOf(reason) : QStringLiteral("out of memory");
        PQfreemem(reason);
        if (looksLikeItHoldsPassword(QString::fromUtf8(uri)))
            return passwordRefused();
        return LedgerDatabase::Error{Kind::BadUri, message, {}};
    }
    if (!optionOf(options, "password").isEmpty())
        return passwordRefused();
    return options;
}

// The hosts libpq connects to, and their ports when each has its own, when one of them is a name
// to look up. None when the addresses are given (hostaddr) or the URI names a service, whose
// file may name other hosts; nor when the ports do not match the hosts, which libpq refuses.
std::pair<QByteArrayList, QByteArrayList> hostsToLookUp(const Options &uri)
{
    const Options defaults(PQconndefaults(), PQconninfoFree);
    if (!optionOf(uri, "hostaddr").isEmpty() || !optionOf(defaults, "hostaddr").isEmpty() ||
        !optionOf(uri, "service").isEmpty())
        return {};
    const auto either = [&](const char *keyword) {
        const QByteArray value = optionOf(uri, keyword);
        return value.isEmpty() ? optionOf(defaults, keyword) : value;
    };
    const QByteArrayList hosts = either("host").split(',');
    QByteArrayList ports = either("port").split(',');
    if (std::ranges::none_of(hosts, needsLookup))
        return {};
    if (ports.size() == 1)
        ports.clear();
    else if (ports.size() != hosts.size())
        return {};
    return {hosts, ports};
}

std::chrono::seconds connectTimeoutOf(const Options &uri)
{
    QByteArray seconds = optionOf(uri, "connect_timeout");
    if (seconds.isEmpty())
        seconds = DefaultConnectTimeout;
    return std::chrono::seconds(std::max(2, seconds.toInt()));
}

// poll() until one of the descriptors is ready or the deadline passes: how many are ready, 0 when
// it passed.
int pollUntil(std::vector<pollfd> &fds, std::chrono::steady_clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return 0;
        const int ready = ::poll(fds.data(), fds.size(), int(left));
        if (ready != 0 && !(ready < 0 && errno == EINTR))
            return ready;
    }
}

} // namespace

void LedgerDatabase::ResultDeleter::operator()(pg_result *result) const
{
    PQclear(result);
}

std::variant<std::unique_ptr<LedgerDatabase>, LedgerDatabase::Error>
LedgerDatabase::connect(const QString &uri, const QString &bench)
{
    if (!isDatabaseUri(uri))
        return Error{Kind::BadUri, QStringLiteral("not a postgresql:// or postgres:// URI"), {}};
    const QByteArray uriBytes = uri.toUtf8();
    auto parsed = parsedUri(uriBytes);
    if (auto *refused = std::get_if<Error>(&parsed))
        return *refused;
    const Options &options = std::get<Options>(parsed);

    Target target;
    for (const auto &[keyword, value] : Defaults) {
        target.parameters.keywords << keyword;
        target.parameters.values << value;
    }
    // The texts go as UTF-8 whatever the URI says.
    target.parameters.keywords << "dbname"
                               << "client_encoding";
    target.parameters.values << uriBytes << "UTF8";
    std::tie(target.hosts, target.ports) = hostsToLookUp(options);
    target.connectTimeout = connectTimeoutOf(options);
    std::unique_ptr<LedgerDatabase> database(new LedgerDatabase(std::move(target), bench));
    database->startCall();
    if (!database->open()) {
        const Kind kind = database->refusedLogin() ? Kind::LoginRefused : Kind::Unreachable;
        return Error{kind, database->m_error, {}};
    }
    // An older schema brought up to this one may take longer than a call.
    database->startCall(std::chrono::minutes(1));
    if (auto failed = database->makeSchema())
        return *failed;
    return database;
}

LedgerDatabase::LedgerDatabase(Target target, const QString &bench)
    : m_target(std::move(target))
    , m_abandoned(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    , m_bench(bench)
    , m_token(newToken())
{
    LiveTokens::instance().add(m_token);
}

LedgerDatabase::~LedgerDatabase()
{
    drop();
    LiveTokens::instance().remove(m_token);
    if (m_abandoned >= 0)
        ::close(m_abandoned);
}

bool LedgerDatabase::refusedLogin()
{
    const bool needsPassword = m_connection && PQconnectionNeedsPassword(m_connection);
    drop();
    if (needsPassword)
        return true;
    // A server that answers a ping is there, and it was the login it refused; a name not looked
    // up is not pinged, as libpq would look it up again without a deadline.
    if (!m_attempted)
        return false;
    const std::vector<const char *> keywords = cTexts(m_attempted->keywords);
    const std::vector<const char *> values = cTexts(m_attempted->values);
    return PQpingParams(keywords.data(), values.data(), 1) == PQPING_OK;
}

void LedgerDatabase::abandon()
{
    const std::uint64_t one = 1;
    if (m_abandoned >= 0 && ::write(m_abandoned, &one, sizeof one) < 0)
        return;
}

void LedgerDatabase::startCall(std::chrono::milliseconds allowed)
{
    m_deadline = Clock::now() + allowed;
}

QString LedgerDatabase::server() const
{
    return m_server;
}

std::optional<LedgerDatabase::Error> LedgerDatabase::makeSchema()
{
    if (!begin())
        return failure();
    const auto failed = [this] {
        rollBack();
        return failure();
    };
    if (!run("SELECT pg_advisory_xact_lock($1::bigint)", {SchemaLockKey}))
        return failed();
    const Result found = run("SELECT to_regclass('tolvane_schema') IS NULL");
    if (!found)
        return failed();
    if (valueAt(found.get(), 0, 0) == u't') {
        for (const QByteArray &statement : schemaStatements()) {
            if (!run(statement))
                return failed();
        }
        if (!run(ledgerView().constData()))
            return failed();
        if (!run("INSERT INTO tolvane_schema VALUES ($1)", {number(SchemaVersion)}))
            return failed();
    }
    const Result version = run("SELECT max(version) FROM tolvane_schema");
    if (!version)
        return failed();
    const int held = valueAt(version.get(), 0, 0).toInt();
    if (held > SchemaVersion) {
        m_error = QStringLiteral("the database's ledger is of version %1, and this Tolvane knows "
                                 "version %2 and older: a newer Tolvane wrote it")
                      .arg(held)
                      .arg(SchemaVersion);
        return failed();
    }
    if (held < SchemaVersion && !upgradeSchema(held))
        return failed();
    if (!commit())
        return failure();
    return std::nullopt;
}

bool LedgerDatabase::upgradeSchema(int from)
{
    if (from != 1) {
        m_error = QStringLiteral("the database's ledger is of version %1, which no Tolvane wrote")
                      .arg(from);
        return false;
    }
    for (const QByteArray &statement : upgradeStatements()) {
        if (!run(statement))
            return false;
    }
    return true;
}

std::optional<LedgerDatabase::Error> LedgerDatabase::adoptPlan(const QString &planName,
                                                               const std::vector<PlanRow> &rows)
{
    startCall();
    if (!begin())
        return failure();
    auto error = loadOrCheckPlan(planName, rows);
    if (!error && !commit())
        error = failure();
    if (!error)
        error = holdName();
    if (error) {
        rollBack();
        m_planId.clear();
    }
    return error;
}

std::optional<LedgerDatabase::Error>
LedgerDatabase::loadOrCheckPlan(const QString &planName, const std::vector<PlanRow> &rows)
{
    const QByteArray name = planName.toUtf8();
    // A second bench adopting a new plan at the same time waits here for the first's rows.
    const Result made = run(
        "INSERT INTO tolvane_plan (name) VALUES ($1) ON CONFLICT (name) DO NOTHING RETURNING id",
        {name});
    if (!made)
        return failure();
    if (PQntuples(made.get()) == 1) {
        m_planId = PQgetvalue(made.get(), 0, 0);
        // The row's array holds the line, the port, then the settings.
        QStringList elements;
        for (size_t i = 0; i < settingFields().size(); ++i)
            elements << QStringLiteral("e->>%1").arg(2 + i);
        const QByteArray insertRows =
            QStringLiteral("INSERT INTO tolvane_plan_row (plan, line, port, %1) SELECT $1,"
                           " (e->>0)::integer, e->>1, %2 FROM json_array_elements($2::json) AS e")
                .arg(settingColumns(), elements.join(QStringLiteral(", ")))
                .toUtf8();
        if (!run(insertRows.constData(), {m_planId, rowsJson(rows)}))
            return failure();
        return std::nullopt;
    }
    const Result plan = run("SELECT id FROM tolvane_plan WHERE name = $1", {name});
    if (!plan || PQntuples(plan.get()) != 1)
        return failure();
    m_planId = PQgetvalue(plan.get(), 0, 0);
    const QByteArray selectRows =
        QStringLiteral("SELECT line, port, %1 FROM tolvane_plan_row WHERE plan = $1")
            .arg(settingColumns())
            .toUtf8();
    const Result stored = run(selectRows.constData(), {m_planId});
    if (!stored)
        return failure();
    std::map<int, RowFields> here;
    for (const PlanRow &row : rows)
        here[row.line] = {row.port, row.settings};
    std::map<int, RowFields> there;
    for (int i = 0; i < PQntuples(stored.get()); ++i) {
        RowFields &fields = there[valueAt(stored.get(), i, 0).toInt()];
        fields.port = valueAt(stored.get(), i, 1);
        int column = 2;
        for (const SettingField &field : settingFields())
            fields.settings.*field.member = valueAt(stored.get(), i, column++);
    }
    const QStringList differences = differencesBetween(here, there);
    if (differences.isEmpty())
        return std::nullopt;
    return Error{Kind::PlanDiffers,
                 QStringLiteral("the plan '%1' in the database has other rows").arg(planName),
                 differences};
}

std::optional<LedgerDatabase::Lines> LedgerDatabase::linesSince(qint64 horizon)
{
    startCall();
    if (!hasPlan() || !connected())
        return std::nullopt;
    const Result result = run(selectLinesSql().constData(), {m_planId, number(horizon)});
    if (!result)
        return std::nullopt;
    Lines lines;
    lines.horizon = valueAt(result.get(), 0, Horizon).toLongLong();
    for (int i = 0; i < PQntuples(result.get()); ++i) {
        if (PQgetisnull(result.get(), i, Id))
            continue;
        Numbered numbered;
        numbered.id = valueAt(result.get(), i, Id).toLongLong();
        numbered.version = valueAt(result.get(), i, Version).toLongLong();
        LedgerLine &line = numbered.line;
        line.bench = valueAt(result.get(), i, Bench);
        line.time =
            QDateTime::fromMSecsSinceEpoch(valueAt(result.get(), i, Time).toLongLong(), Qt::UTC);
        line.row = valueAt(result.get(), i, Row).toInt();
        line.port = valueAt(result.get(), i, Port);
        line.adapter = valueAt(result.get(), i, Adapter);
        int column = FirstSetting;
        for (const SettingField &field : settingFields())
            line.settings.*field.member = valueAt(result.get(), i, column++);
        const QString outcome = valueAt(result.get(), i, column++);
        const auto known = outcomeNamed(outcome);
        if (!known) {
            m_error = QStringLiteral("line %1 of the database's ledger: unknown outcome '%2'")
                          .arg(numbered.id)
                          .arg(outcome);
            return std::nullopt;
        }
        line.outcome = *known;
        line.detail = valueAt(result.get(), i, column);
        lines.lines.push_back(std::move(numbered));
    }
    return lines;
}

LedgerDatabase::Claim LedgerDatabase::claim(const LedgerLine &taken, const QList<int> &redo)
{
    startCall();
    if (!hasPlan() || !connected())
        return {};
    QStringList rows;
    for (const int row : redo)
        rows << QString::number(row);
    const Result claimed =
        run(claimSql().constData(),
            {m_planId, m_bench.toUtf8(), taken.time.toUTC().toString(Qt::ISODateWithMs).toUtf8(),
             taken.port.toUtf8(), taken.adapter.toUtf8(),
             QStringLiteral("{%1}").arg(rows.join(u',')).toUtf8()});
    if (!claimed)
        return {};
    if (PQntuples(claimed.get()) == 0)
        return {Claim::Kind::NoneFree};
    return {Claim::Kind::Taken, valueAt(claimed.get(), 0, 0).toInt(),
            valueAt(claimed.get(), 0, 1).toLongLong()};
}

bool LedgerDatabase::deliver(const LedgerLine &line)
{
    startCall();
    if (!hasPlan() || !connected())
        return false;
    QByteArrayList parameters{m_planId,
                              m_bench.toUtf8(),
                              line.time.toUTC().toString(Qt::ISODateWithMs).toUtf8(),
                              number(line.row),
                              line.port.toUtf8(),
                              line.adapter.toUtf8()};
    for (const SettingField &field : settingFields())
        parameters << (line.settings.*field.member).toUtf8();
    parameters << outcomeName(line.outcome).toUtf8() << line.detail.toUtf8();
    return bool(run(insertLineSql().constData(), parameters));
}

bool LedgerDatabase::hasPlan()
{
    if (m_planId.isEmpty())
        m_error = QStringLiteral("no plan adopted");
    return !m_planId.isEmpty();
}

LedgerDatabase::Error LedgerDatabase::failure() const
{
    return {m_connection && PQstatus(m_connection) == CONNECTION_OK ? Kind::Failed
                                                                    : Kind::Unreachable,
            m_error,
            {}};
}

bool LedgerDatabase::connected()
{
    // A connection the server closed while it was idle shows only once it is read: it is made
    // again before anything is sent on it, never after, when a claim may have been committed.
    // Read until nothing waits, as a server that ends a session says why before it closes it.
    if (m_connection && PQstatus(m_connection) != CONNECTION_OK)
        drop();
    while (m_connection) {
        pollfd ready{PQsocket(m_connection), POLLIN, 0};
        if (::poll(&ready, 1, 0) <= 0)
            break;
        if (!PQconsumeInput(m_connection) || PQstatus(m_connection) != CONNECTION_OK)
            drop();
    }
    return m_connection || open();
}

bool LedgerDatabase::open()
{
    // The connection's own timeout bounds the connecting alone, within the call's deadline: what
    // the call sends then keeps the call's.
    const Clock::time_point connectBy =
        std::min(m_deadline, Clock::now() + m_target.connectTimeout);
    m_attempted = lookUpHosts(connectBy);
    if (!m_attempted)
        return false;
    const std::vector<const char *> keywords = cTexts(m_attempted->keywords);
    const std::vector<const char *> values = cTexts(m_attempted->values);
    m_connection = PQconnectStartParams(keywords.data(), values.data(), 1);
    if (!m_connection) {
        m_error = QStringLiteral("out of memory");
        return false;
    }
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(m_connection) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        if (!waitFor(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, connectBy))
            return false;
        polling = PQconnectPoll(m_connection);
    }
    if (PQstatus(m_connection) != CONNECTION_OK) {
        m_error = textOf(PQerrorMessage(m_connection));
        return false;
    }
    if (m_server.isEmpty()) {
        const QString host = textOf(PQhost(m_connection));
        // An IPv6 address in brackets, so that its colons are not read as the port's.
        const bool address = host.contains(u':') && !host.startsWith(u'/');
        m_server = QStringLiteral("%1:%2/%3")
                       .arg(address ? u'[' + host + u']' : host, textOf(PQport(m_connection)),
                            textOf(PQdb(m_connection)));
    }
    // Nothing the bench sends may wait for the server to read it.
    PQsetnonblocking(m_connection, 1);
    // A server's notices, such as a backend's farewell when it stops, are not the bench's to
    // print.
    PQsetNoticeProcessor(
        m_connection, [](void *, const char *) {}, nullptr);
    if (!prepareSession()) {
        drop();
        return false;
    }
    return true;
}

std::optional<LedgerDatabase::Parameters> LedgerDatabase::lookUpHosts(Clock::time_point deadline)
{
    // libpq's own lookup blocks, without a deadline: it is given the addresses, and keeps the
    // names for the password file, SSL and its messages.
    Parameters parameters = m_target.parameters;
    if (m_target.hosts.isEmpty())
        return parameters;
    std::vector<std::unique_ptr<HostLookup>> lookups;
    for (const QByteArray &host : m_target.hosts)
        lookups.push_back(needsLookup(host) ? std::make_unique<HostLookup>(host) : nullptr);
    for (;;) {
        std::vector<pollfd> fds{{m_abandoned, POLLIN, 0}};
        std::vector<HostLookup *> waited;
        for (const auto &lookup : lookups) {
            if (lookup && !lookup->hasEnded()) {
                fds.push_back({lookup->readyFd(), POLLIN, 0});
                waited.push_back(lookup.get());
            }
        }
        if (waited.empty())
            break;
        const int ready = pollUntil(fds, deadline);
        if (fds[0].revents) {
            m_error = QStringLiteral("the bench let go of the ledger");
            return std::nullopt;
        }
        if (ready <= 0) {
            m_error = QStringLiteral("the server's name %1 could not be looked up in time")
                          .arg(QString::fromUtf8(waited.front()->name()));
            return std::nullopt;
        }
        for (size_t i = 0; i < waited.size(); ++i) {
            if (fds[i + 1].revents)
                waited[i]->end();
        }
    }
    // A name of several addresses is a host for each, as libpq tries each address of a name.
    QByteArrayList hosts;
    QByteArrayList addresses;
    QByteArrayList ports;
    QString reason;
    for (size_t i = 0; i < lookups.size(); ++i) {
        const QByteArrayList found =
            lookups[i] ? lookups[i]->addresses() : QByteArrayList{QByteArray()};
        if (found.isEmpty())
            reason = lookups[i]->reason();
        for (const QByteArray &address : found) {
            hosts << m_target.hosts[qsizetype(i)];
            addresses << address;
            if (!m_target.ports.isEmpty())
                ports << m_target.ports[qsizetype(i)];
        }
    }
    if (hosts.isEmpty()) {
        m_error = reason;
        return std::nullopt;
    }
    parameters.keywords << "host"
                        << "hostaddr";
    parameters.values << hosts.join(',') << addresses.join(',');
    if (!ports.isEmpty()) {
        parameters.keywords << "port";
        parameters.values << ports.join(',');
    }
    return parameters;
}

bool LedgerDatabase::waitFor(short events)
{
    return waitFor(events, m_deadline);
}

bool LedgerDatabase::waitFor(short events, Clock::time_point deadline)
{
    std::vector<pollfd> fds{{PQsocket(m_connection), events, 0}, {m_abandoned, POLLIN, 0}};
    if (pollUntil(fds, deadline) > 0 && fds[1].revents == 0)
        return true;
    m_error = fds[1].revents ? QStringLiteral("the bench let go of the ledger")
                             : QStringLiteral("the server did not answer in time");
    drop();
    return false;
}

void LedgerDatabase::drop()
{
    PQfinish(m_connection);
    m_connection = nullptr;
}

LedgerDatabase::Result LedgerDatabase::run(const char *sql, const QByteArrayList &parameters)
{
    if (!m_connection) {
        m_error = QStringLiteral("no connection to the server");
        return nullptr;
    }
    std::vector<const char *> values;
    for (const QByteArray &parameter : parameters)
        values.push_back(parameter.constData());
    if (!PQsendQueryParams(m_connection, sql, int(values.size()), nullptr, values.data(), nullptr,
                           nullptr, 0)) {
        m_error = textOf(PQerrorMessage(m_connection));
        return nullptr;
    }
    for (int flushed = PQflush(m_connection); flushed != 0; flushed = PQflush(m_connection)) {
        if (flushed < 0 || !waitFor(POLLOUT | POLLIN) || !PQconsumeInput(m_connection)) {
            if (m_connection)
                m_error = textOf(PQerrorMessage(m_connection));
            return nullptr;
        }
    }
    Result result;
    QString reason;
    for (;;) {
        while (PQisBusy(m_connection)) {
            if (!waitFor(POLLIN))
                return nullptr;
            if (!PQconsumeInput(m_connection)) {
                m_error = textOf(PQerrorMessage(m_connection));
                return nullptr;
            }
        }
        Result next(PQgetResult(m_connection));
        if (!next)
            break;
        const ExecStatusType status = PQresultStatus(next.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && reason.isEmpty()) {
            const char *primary = PQresultErrorField(next.get(), PG_DIAG_MESSAGE_PRIMARY);
            reason = textOf(primary ? primary : PQerrorMessage(m_connection));
        }
        result = std::move(next);
    }
    if (!reason.isEmpty() || !result) {
        m_error = reason.isEmpty() ? textOf(PQerrorMessage(m_connection)) : reason;
        return nullptr;
    }
    return result;
}

bool LedgerDatabase::begin()
{
    return connected() && run("BEGIN");
}

bool LedgerDatabase::commit()
{
    return bool(run("COMMIT"));
}

void LedgerDatabase::rollBack()
{
    const QString error = m_error;
    if (m_connection && PQstatus(m_connection) == CONNECTION_OK)
        run("ROLLBACK");
    m_error = error;
}

bool LedgerDatabase::prepareSession()
{
    if (!run(SessionSettings, {sessionName()}))
        return false;
    // A connection made again takes the bench's name again before anything else.
    if (!m_holdsName)
        return true;
    const std::optional<Error> refused = holdName();
    if (refused && refused->kind == Kind::NameInUse) {
        m_error = QStringLiteral("another bench took the name '%1' on this plan while the ledger "
                                 "did not answer")
                      .arg(m_bench);
    } else if (refused) {
        m_error = refused->message;
    }
    return !refused;
}

QByteArray LedgerDatabase::sessionName() const
{
    QByteArray name = QByteArray(SessionNameWord) + ' ' + thisMachineAndBoot() + ' ' +
                      QByteArray::number(::getpid()) + ' ' + m_token;
    // The name the URI or the environment gave, after: the server keeps 63 bytes.
    const QByteArray given = PQparameterStatus(m_connection, "application_name");
    if (!given.isEmpty())
        name += ' ' + given;
    return name;
}

std::optional<LedgerDatabase::Error> LedgerDatabase::holdName()
{
    // The plan's id and the name's hash as the two keys: held by this session until it ends,
    // which the server sees when the bench's connection goes, however it goes. Tried once more
    // should its holder end between the two statements.
    const QByteArrayList keys{m_planId, m_bench.toUtf8()};
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Result held = run("SELECT pg_try_advisory_lock($1::integer, hashtext($2))", keys);
        if (!held)
            return failure();
        if (qstrcmp(PQgetvalue(held.get(), 0, 0), "t") == 0) {
            m_holdsName = true;
            return std::nullopt;
        }
        const Result holder = run(NameHolderSql, keys);
        if (!holder)
            return failure();
        if (PQntuples(holder.get()) > 0)
            return refusalBy(PQgetvalue(holder.get(), 0, 0));
    }
    return refusalBy({});
}

LedgerDatabase::Error LedgerDatabase::refusalBy(const QByteArray &holder) const
{
    if (mayBeGone(holder, m_token)) {
        return {Kind::NameStillHeld,
                QStringLiteral("%1's last connection has not ended on the server yet").arg(m_bench),
                {}};
    }
    return {Kind::NameInUse,
            QStringLiteral("a bench named '%1' is running on this plan: give this one "
                           "another name with --bench")
                .arg(m_bench),
            {}};
}
