// A shared ledger's server looked up by name where no name server answers, for tst_ledgerdatabase,
// which runs it in network and mount namespaces of its own (unshare --net --mount): there it holds
// the name server's port without ever answering, and lays a resolv.conf, hosts and nsswitch.conf
// of its own over the machine's, seen by it alone. Its own PostgreSQL server listens on the
// namespace's loopback.
#include "ledgerdatabase/ledgerdatabase.h"
#include "tests/support/elapsed.h"
#include "tests/support/pgserver.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cstring>
#include <thread>

#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Longer than any call's deadline: the lookup waits for an answer that never comes.
constexpr auto Resolver = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
// Only files and the name server, whatever the machine asks besides (a resolver daemon of the
// machine's would answer).
constexpr auto NameServices = "hosts: files dns\n";
constexpr auto Hosts = "127.0.0.1 localhost\n";
constexpr auto KnownName = "ledger.test";

QByteArray linkTarget(const QString &path)
{
    std::array<char, 128> target{};
    const ssize_t length =
        ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
    return length > 0 ? QByteArray(target.data(), length) : QByteArray();
}

// Whether the namespace of that kind is another than the parent's, the test that started it.
bool ownNamespace(const char *kind)
{
    const QByteArray own = linkTarget(QStringLiteral("/proc/self/ns/%1").arg(kind));
    const QByteArray parents =
        linkTarget(QStringLiteral("/proc/%1/ns/%2").arg(::getppid()).arg(kind));
    return !own.isEmpty() && !parents.isEmpty() && own != parents;
}

// A new network namespace's loopback is down.
bool bringUpLoopback()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags = short(request.ifr_flags | IFF_UP);
        up = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return up;
}

// A name server's port that takes every question and answers none.
int silentNameServer()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

} // namespace

class TestLedgerLookup : public QObject {
    Q_OBJECT

    QString uri(const char *host) const
    {
        return QStringLiteral("postgresql://%1:%2/postgres?user=tolvane")
            .arg(QLatin1String(host))
            .arg(m_server.port());
    }
    // The file laid over the machine's, for this process's mount namespace alone.
    bool layOver(const QString &name, const QByteArray &text, const char *path);
    bool writeHosts(const QByteArray &text);

    QTemporaryDir m_dir;
    int m_nameServer = -1;
    PgServer m_server{PgServer::Listen::SocketAndLoopback};

private slots:
    void initTestCase();
    void cleanupTestCase();

    void aNameLookedUpConnects();
    void aLookupThatHangsCostsTheConnectDeadline();
    void aReconnectionsLookupEndsAtItsDeadlineOrAbandon();
};

bool TestLedgerLookup::layOver(const QString &name, const QByteArray &text, const char *path)
{
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    file.close();
    return ::mount(QFile::encodeName(file.fileName()).constData(), path, nullptr, MS_BIND,
                   nullptr) == 0;
}

bool TestLedgerLookup::writeHosts(const QByteArray &text)
{
    // In place, as the mount holds the file itself.
    QFile file(m_dir.filePath(QStringLiteral("hosts")));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

void TestLedgerLookup::initTestCase()
{
    QVERIFY2(ownNamespace("net") && ownNamespace("mnt"),
             "to be run by tst_ledgerdatabase under unshare --net --mount");
    // Nothing mounted here reaches the machine's namespace.
    QVERIFY(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0);
    QVERIFY(bringUpLoopback());
    m_nameServer = silentNameServer();
    QVERIFY(m_nameServer >= 0);
    QVERIFY(layOver(QStringLiteral("resolv.conf"), Resolver, "/etc/resolv.conf"));
    QVERIFY(layOver(QStringLiteral("nsswitch.conf"), NameServices, "/etc/nsswitch.conf"));
    QVERIFY(layOver(QStringLiteral("hosts"), Hosts + QByteArray("127.0.0.1 ") + KnownName + '\n',
                    "/etc/hosts"));
    QVERIFY2(m_server.start(), qPrintable(m_server.error()));
}

void TestLedgerLookup::cleanupTestCase()
{
    if (m_nameServer >= 0)
        ::close(m_nameServer);
}

void TestLedgerLookup::aNameLookedUpConnects()
{
    auto connected = LedgerDatabase::connect(uri(KnownName), QStringLiteral("bench-a"));
    const auto *error = std::get_if<LedgerDatabase::Error>(&connected);
    QVERIFY2(!error, qPrintable(error ? error->message : QString()));
    QCOMPARE(std::get<std::unique_ptr<LedgerDatabase>>(connected)->server(),
             QStringLiteral("%1:%2/postgres").arg(QLatin1String(KnownName)).arg(m_server.port()));
}

void TestLedgerLookup::aLookupThatHangsCostsTheConnectDeadline()
{
    const auto started = std::chrono::steady_clock::now();
    auto connected = LedgerDatabase::connect(uri("nowhere.test"), QStringLiteral("bench-a"));
    const long long took = msBetween(started, std::chrono::steady_clock::now());
    const auto *error = std::get_if<LedgerDatabase::Error>(&connected);
    QVERIFY(error);
    QCOMPARE(error->kind, LedgerDatabase::Error::Kind::Unreachable);
    QCOMPARE(error->message,
             QStringLiteral("the server's name nowhere.test could not be looked up in time"));
    QVERIFY2(took >= 2000 - 100 && took < 2000 + slack(1000), qPrintable(QString::number(took)));
}

// The name looked up again by each connection: one whose lookup hangs costs the call the
// connection's 2 s, and a bench that lets go ends it at once.
void TestLedgerLookup::aReconnectionsLookupEndsAtItsDeadlineOrAbandon()
{
    auto connected = LedgerDatabase::connect(uri(KnownName), QStringLiteral("bench-a"));
    QVERIFY(std::holds_alternative<std::unique_ptr<LedgerDatabase>>(connected));
    const auto &database = std::get<std::unique_ptr<LedgerDatabase>>(connected);
    const std::vector<PlanRow> rows{{2,
                                     {},
                                     {QStringLiteral("10.1.0.2"), QStringLiteral("10.1.0.254"),
                                      QStringLiteral("2"), QStringLiteral("hard")}}};
    QVERIFY(!database->adoptPlan(QStringLiteral("lookup"), rows));
    QVERIFY(writeHosts(Hosts));
    QVERIFY2(m_server.execute(QStringLiteral("postgres"),
                              QStringLiteral("SELECT pg_terminate_backend(pid, 10000) FROM "
                                             "pg_stat_activity WHERE application_name LIKE "
                                             "'tolvane %'")),
             qPrintable(m_server.error()));

    auto started = std::chrono::steady_clock::now();
    QVERIFY(!database->linesSince(0));
    const long long took = msBetween(started, std::chrono::steady_clock::now());
    QCOMPARE(database->error(),
             QStringLiteral("the server's name %1 could not be looked up in time")
                 .arg(QLatin1String(KnownName)));
    QVERIFY2(took >= 2000 - 100 && took < 2000 + slack(1000), qPrintable(QString::number(took)));

    std::optional<long long> abandonedAfter;
    std::thread waiting([&] {
        const auto began = std::chrono::steady_clock::now();
        database->linesSince(0);
        abandonedAfter = msBetween(began, std::chrono::steady_clock::now());
    });
    QTest::qWait(300);
    database->abandon();
    waiting.join();
    QCOMPARE(database->error(), QStringLiteral("the bench let go of the ledger"));
    QVERIFY2(*abandonedAfter < 300 + slack(1000), qPrintable(QString::number(*abandonedAfter)));
}

QTEST_GUILESS_MAIN(TestLedgerLookup)

#include "ledgerlookup.moc"
