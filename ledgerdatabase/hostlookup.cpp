// Host names looked up on resolver threads of their own, so that connecting waits for them no
// longer than its deadline.
#include "ledgerdatabase/hostlookup.h"

#include "ledgerdatabase/deadlinepoll.h"

#include <QByteArrayList>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include <netdb.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace {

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

} // namespace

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

std::optional<ConnectionParameters> lookUpHosts(const ConnectionTarget &target, int abandoned,
                                                std::chrono::steady_clock::time_point deadline,
                                                QString &error)
{
    // libpq's own lookup blocks, without a deadline: it is given the addresses, and keeps the
    // names for the password file, SSL and its messages.
    ConnectionParameters parameters = target.parameters;
    if (target.hosts.isEmpty())
        return parameters;
    std::vector<std::unique_ptr<HostLookup>> lookups;
    for (const QByteArray &host : target.hosts)
        lookups.push_back(needsLookup(host) ? std::make_unique<HostLookup>(host) : nullptr);
    for (;;) {
        std::vector<pollfd> fds{{abandoned, POLLIN, 0}};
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
            error = QStringLiteral("the bench let go of the ledger");
            return std::nullopt;
        }
        if (ready <= 0) {
            error = QStringLiteral("the server's name %1 could not be looked up in time")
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
            hosts << target.hosts[qsizetype(i)];
            addresses << address;
            if (!target.ports.isEmpty())
                ports << target.ports[qsizetype(i)];
        }
    }
    if (hosts.isEmpty()) {
        error = reason;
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
