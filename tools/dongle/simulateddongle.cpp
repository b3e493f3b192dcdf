#include "simulateddongle.h"

#include "frames.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr int RecordOffset = 9;

int millisecondsUntil(SimulatedDongle::Clock::time_point due)
{
    using namespace std::chrono;
    const auto left = duration_cast<milliseconds>(due - SimulatedDongle::Clock::now()).count();
    return int(std::clamp<long long>(left + 1, 0, 1000));
}
} // namespace

SimulatedDongle::SimulatedDongle(DongleBehaviour behaviour)
    : m_behaviour(std::move(behaviour))
    , m_record(defaultRecord())
{
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    int wake[2];
    if (::pipe(wake) != 0)
        throw std::runtime_error("pipe failed");
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    m_portPath = QString::fromLocal8Bit(::ttyname(m_slave));
    m_thread = std::thread(&SimulatedDongle::run, this);
}

SimulatedDongle::~SimulatedDongle()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    [[maybe_unused]] const auto woken = ::write(m_wakeWrite, "x", 1);
    m_thread.join();
    for (const int fd : {m_master, m_slave, m_wakeRead, m_wakeWrite}) {
        if (fd >= 0)
            ::close(fd);
    }
}

std::vector<SimulatedDongle::Frame> SimulatedDongle::frames() const
{
    const std::lock_guard lock(m_mutex);
    return m_frames;
}

QByteArray SimulatedDongle::received() const
{
    const std::lock_guard lock(m_mutex);
    return m_received;
}

bool SimulatedDongle::portHeldExclusively() const
{
    // The kernel keeps the mark on the slave's side of the pair, which this one holds open.
    const std::lock_guard lock(m_mutex);
    int held = 0;
    return m_slave >= 0 && ::ioctl(m_slave, TIOCGEXCL, &held) == 0 && held != 0;
}

ConfigRecord SimulatedDongle::record() const
{
    const std::lock_guard lock(m_mutex);
    return m_record;
}

quint8 SimulatedDongle::flow() const
{
    const std::lock_guard lock(m_mutex);
    return m_flow;
}

void SimulatedDongle::setConfiguration(const ConfigRecord &record, quint8 flow)
{
    const std::lock_guard lock(m_mutex);
    m_record = record;
    m_flow = flow;
}

void SimulatedDongle::send(const QByteArray &bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        m_outgoing.push_back({Clock::now(), bytes});
    }
    [[maybe_unused]] const auto woken = ::write(m_wakeWrite, "x", 1);
}

bool SimulatedDongle::waitForFrames(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

void SimulatedDongle::unplug()
{
    {
        const std::lock_guard lock(m_mutex);
        m_unplugging = true;
    }
    [[maybe_unused]] const auto woken = ::write(m_wakeWrite, "x", 1);
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_master < 0; });
}

QByteArray SimulatedDongle::configurationAnswer(const ConfigRecord &record, quint8 flow)
{
    QByteArray payload(reinterpret_cast<const char *>(record.data()), qsizetype(record.size()));
    payload.append(char(flow));
    return *buildFrame(Command::ReadConfig, 0, payload, std::nullopt);
}

ConfigRecord SimulatedDongle::defaultRecord()
{
    // 10.0.0.7, 10.0.0.8 and store code 4660: none of it the window's defaults, so an Upload
    // shows a change.
    return {10, 0, 0, 7, 10, 0, 0, 8, 0x12, 0x34};
}

void SimulatedDongle::run()
{
    for (;;) {
        int timeout = 1000;
        int master = -1;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            // Closed on this thread, which is the only one that uses the descriptors.
            if (m_unplugging && m_master >= 0) {
                ::close(m_master);
                ::close(m_slave);
                m_master = m_slave = -1;
                m_changed.notify_all();
            }
            master = m_master;
            for (const Outgoing &out : m_outgoing)
                timeout = std::min(timeout, millisecondsUntil(out.due));
        }
        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {master, POLLIN, 0}};
        ::poll(fds, master >= 0 ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) {
            char drain[64];
            [[maybe_unused]] const auto drained = ::read(m_wakeRead, drain, sizeof drain);
        }
        if (master >= 0 && (fds[1].revents & POLLIN))
            readAvailable();
        writeDue();
    }
}

void SimulatedDongle::readAvailable()
{
    char buffer[4096];
    const ssize_t n = ::read(m_master, buffer, sizeof buffer);
    if (n <= 0)
        return;
    const QByteArray bytes(buffer, n);
    trace('>', bytes);
    {
        const std::lock_guard lock(m_mutex);
        m_received += bytes;
    }
    m_pending += bytes;
    while (const std::optional<QByteArray> frame = takeFrame(m_pending)) {
        {
            const std::lock_guard lock(m_mutex);
            m_frames.push_back({*frame, Clock::now()});
        }
        m_changed.notify_all();
        handleFrame(*frame);
    }
}

void SimulatedDongle::handleFrame(const QByteArray &frame)
{
    if (m_behaviour.silent)
        return;
    const quint16 command = quint16(quint8(frame[6]) << 8 | quint8(frame[7]));
    if (command == Command::Opening) {
        if (m_behaviour.answerOpening)
            answer(configurationAnswer(record(), flow()));
        return;
    }
    if (command != Command::WriteConfig && command != Command::ReadConfig)
        return;
    ++m_requests;
    // A request it does not answer, it has not heard.
    if (m_behaviour.answerOnlyRequest != 0 && m_requests != m_behaviour.answerOnlyRequest)
        return;
    if (command == Command::ReadConfig) {
        answer(configurationAnswer(record(), flow()));
        return;
    }
    const qsizetype recordEnd = RecordOffset + qsizetype(ConfigRecord{}.size());
    if (frame.size() < recordEnd + 1)
        return;
    ConfigRecord stored{};
    std::copy(frame.begin() + RecordOffset, frame.begin() + recordEnd, stored.begin());
    // Without a flow byte the window shows "None", item 0.
    const quint8 storedFlow = frame.size() > recordEnd + 1 ? quint8(frame[recordEnd]) : 0;
    if (!m_behaviour.forgetWrites)
        setConfiguration(stored, storedFlow);
    answer(*buildFrame(command, 0, {}, std::nullopt));
}

void SimulatedDongle::answer(const QByteArray &bytes)
{
    const DongleBehaviour &b = m_behaviour;
    auto due = Clock::now() + std::chrono::milliseconds(b.answerDelayMs);
    const std::lock_guard lock(m_mutex);
    if (!b.garbageFirst.isEmpty())
        m_outgoing.push_back({due, b.garbageFirst});
    const qsizetype piece = b.chunkSize > 0 ? b.chunkSize : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (at > 0)
            due += std::chrono::milliseconds(b.chunkDelayMs);
        m_outgoing.push_back({due, bytes.mid(at, piece)});
    }
    if (!b.trailing.isEmpty())
        m_outgoing.push_back({due + std::chrono::milliseconds(b.trailingDelayMs), b.trailing});
}

void SimulatedDongle::writeDue()
{
    std::vector<QByteArray> due;
    {
        const std::lock_guard lock(m_mutex);
        const auto now = Clock::now();
        // Stable, so bytes due at the same moment keep their order.
        std::stable_sort(m_outgoing.begin(), m_outgoing.end(),
                         [](const Outgoing &a, const Outgoing &b) { return a.due < b.due; });
        auto firstLater = std::find_if(m_outgoing.begin(), m_outgoing.end(),
                                       [&](const Outgoing &out) { return out.due > now; });
        for (auto it = m_outgoing.begin(); it != firstLater; ++it)
            due.push_back(it->bytes);
        m_outgoing.erase(m_outgoing.begin(), firstLater);
        if (m_master < 0)
            return;
    }
    for (const QByteArray &bytes : due) {
        trace('<', bytes);
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n =
                ::write(m_master, bytes.constData() + written, size_t(bytes.size() - written));
            if (n > 0) {
                written += n;
                continue;
            }
            pollfd out{m_master, POLLOUT, 0};
            if (::poll(&out, 1, 1000) <= 0)
                break;
        }
    }
}

void SimulatedDongle::trace(char direction, const QByteArray &bytes) const
{
    if (m_behaviour.trace)
        std::fprintf(stderr, "%c %s\n", direction, bytes.toHex(' ').toUpper().constData());
}
