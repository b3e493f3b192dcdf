// SimulatedDongle: the pseudo-terminal pair, its reader thread, the frames taken and answered by
// the behaviour's rules, and the plug out and in.
#include "tools/dongle/simulateddongle.h"

#include "protocol/frames.h"

#include <QFile>
#include <QFileInfo>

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
// A configuration frame holds its record from byte 9: ten record bytes fill 9 to 18, the flow byte
// is 19 and the end byte is 20, which makes the 21 bytes of a full answer.
constexpr int RecordOffset = 9;

int millisecondsUntil(SimulatedDongle::Clock::time_point due)
{
    using namespace std::chrono;
    // The cast cuts off the fraction, so one is added to keep poll from waking just before the
    // moment: 2.7 ms left gives 2, then 3. A moment 5 ms past gives -4, which the clamp raises to
    // 0, as a negative timeout would make poll wait without end.
    const auto left = duration_cast<milliseconds>(due - SimulatedDongle::Clock::now()).count();
    return int(std::clamp<long long>(left + 1, 0, 1000));
}

// The command is bytes 6 and 7, high byte first: 0x80 and 0x00 give 0x8000. The frame must have at
// least eight bytes, since nothing is checked here.
quint16 commandOf(const QByteArray &frame)
{
    return quint16(quint8(frame[6]) << 8 | quint8(frame[7]));
}

void trace(char direction, const QByteArray &bytes)
{
    std::fprintf(stderr, "%c %s\n", direction, bytes.toHex(' ').toUpper().constData());
}
} // namespace

// The thread starts last, once the pipe, the pair and the link exist, so it needs no check for a
// half-made object. The destructor does not run when a constructor throws, so the catch block
// releases what was opened by then.
SimulatedDongle::SimulatedDongle(DongleBehaviour behaviour, const QString &linkPath)
    : m_linkPath(linkPath)
    , m_behaviour(std::move(behaviour))
    , m_record(defaultRecord())
{
    int wake[2];
    if (::pipe(wake) != 0)
        throw std::runtime_error("pipe failed");
    m_wakeRead = wake[0];
    m_wakeWrite = wake[1];
    try {
        openPort();
        placeLink();
    } catch (...) {
        closePort();
        ::close(m_wakeRead);
        ::close(m_wakeWrite);
        throw;
    }
    m_thread = std::thread(&SimulatedDongle::run, this);
}

// The link goes while the pair is still open, since removeLink() does nothing without a master.
// The wake ends the thread's poll at once instead of after up to a second, and the pair and the
// pipe are closed only after the join, because the thread uses their descriptors without the lock.
SimulatedDongle::~SimulatedDongle()
{
    {
        const std::lock_guard lock(m_mutex);
        removeLink();
        m_stopping = true;
    }
    wake();
    m_thread.join();
    closePort();
    ::close(m_wakeRead);
    ::close(m_wakeWrite);
}

QString SimulatedDongle::portPath() const
{
    const std::lock_guard lock(m_mutex);
    return m_portPath;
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
    {
        const std::lock_guard lock(m_mutex);
        m_record = record;
        m_flow = flow;
    }
    // Outside the block above, because settingsChanged() takes the same mutex, which is not
    // recursive.
    settingsChanged();
}

void SimulatedDongle::setSettingsListener(std::function<void()> listener)
{
    const std::lock_guard lock(m_mutex);
    m_settingsListener = std::move(listener);
}

// Counts in the log of frames, which swap() and plugOut() leave alone, so requests that were
// ignored or meant for an earlier dongle count too.
size_t SimulatedDongle::writeRequests() const
{
    const std::lock_guard lock(m_mutex);
    return size_t(std::count_if(m_frames.begin(), m_frames.end(), [](const Frame &frame) {
        return commandOf(frame.bytes) == Command::WriteConfig;
    }));
}

void SimulatedDongle::send(const QByteArray &bytes)
{
    {
        const std::lock_guard lock(m_mutex);
        // Due at once, so it goes out ahead of the pieces of an answer that are due later, even
        // between two of them.
        m_outgoing.push_back({Clock::now(), bytes});
    }
    wake();
}

// The log only grows, so count is the total since creation, not the number of new frames. It
// returns at once when that many are already there.
bool SimulatedDongle::waitForFrames(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_frames.size() >= count; });
}

void SimulatedDongle::plugOut()
{
    std::unique_lock lock(m_mutex);
    if (m_master < 0)
        return;
    // First, so that whoever follows the link never finds it pointing at nothing.
    removeLink();
    // Only a request: run() closes the pair between two polls, so the descriptor is never closed
    // while the thread reads or writes it. The wait below gives up the lock, which run() needs to
    // do so.
    m_unplugging = true;
    wake();
    m_changed.wait(lock, [&] { return m_master < 0; });
}

void SimulatedDongle::plugIn()
{
    std::unique_lock lock(m_mutex);
    // While an unplugging is under way m_master still holds the old descriptor, and the check
    // below would take the adapter for plugged in.
    m_changed.wait(lock, [&] { return !m_unplugging; });
    if (m_master >= 0)
        return;
    openPort();
    try {
        placeLink();
    } catch (...) {
        // Closing on the caller's thread is possible here because the lock has been held since
        // openPort(), so the device's thread has not yet seen the new descriptors.
        closePort();
        throw;
    }
    // The thread may be polling the wake pipe alone; the wake makes it take up the new master now
    // and not at its next timeout.
    wake();
}

bool SimulatedDongle::pluggedIn() const
{
    const std::lock_guard lock(m_mutex);
    return m_master >= 0;
}

void SimulatedDongle::swap(const ConfigRecord &record, quint8 flow, DongleBehaviour behaviour)
{
    {
        const std::lock_guard lock(m_mutex);
        m_record = record;
        m_flow = flow;
        m_behaviour = std::move(behaviour);
        // The count and the silence belong to the old dongle: without the reset, answerOnlyRequest
        // would count from its requests, and a device hung by silentAfterWrite would leave its
        // successor mute.
        m_requests = 0;
        m_silenced = false;
        m_pending.clear();
        m_outgoing.clear();
    }
    settingsChanged();
}

QByteArray SimulatedDongle::configurationAnswer(const ConfigRecord &record, quint8 flow)
{
    QByteArray payload(reinterpret_cast<const char *>(record.data()), qsizetype(record.size()));
    payload.append(char(flow));
    return *buildFrame(Command::ReadConfig, 0, payload, std::nullopt);
}

// The last two bytes are the store code, high byte first: 0x12 * 256 + 0x34 = 4608 + 52 = 4660.
ConfigRecord SimulatedDongle::defaultRecord()
{
    // 10.0.0.7, 10.0.0.8 and store code 4660: none of it the window's defaults, so an Upload
    // shows a change.
    return {10, 0, 0, 7, 10, 0, 0, 8, 0x12, 0x34};
}

// Each turn takes the state under the lock, polls without it, then reads and writes. Callers
// change the state first and call wake() after, so a change made just before the poll still ends
// it: its byte waits in the pipe.
void SimulatedDongle::run()
{
    for (;;) {
        int timeout = 1000;
        int master = -1;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping)
                return;
            if (m_unplugging) {
                closePort();
                m_unplugging = false;
                m_changed.notify_all();
            }
            master = m_master;
            // Sleeps no longer than until the earliest outgoing bytes are due; with none queued,
            // the full second.
            for (const Outgoing &out : m_outgoing)
                timeout = std::min(timeout, millisecondsUntil(out.due));
        }
        pollfd fds[2] = {{m_wakeRead, POLLIN, 0}, {master, POLLIN, 0}};
        ::poll(fds, master >= 0 ? 2 : 1, timeout);
        if (fds[0].revents & POLLIN) {
            char drain[64];
            // One read is enough: bytes beyond 64 keep the pipe readable, and the next poll
            // returns at once.
            [[maybe_unused]] const auto drained = ::read(m_wakeRead, drain, sizeof drain);
        }
        if (master >= 0 && (fds[1].revents & POLLIN))
            readAvailable(master);
        // Runs on each turn, also without a master, so that bytes falling due while plugged out
        // are dropped and not kept for the next pair.
        writeDue(master);
    }
}

void SimulatedDongle::readAvailable(int master)
{
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0)
        return;
    const QByteArray bytes(buffer, n);
    bool changed = false;
    {
        const std::lock_guard lock(m_mutex);
        if (m_behaviour.trace)
            trace('>', bytes);
        m_received += bytes;
        m_pending += bytes;
        // Compared with the state after the frames, so a write that brings the settings already
        // held does not call the listener, and several writes in one read call it once.
        const auto before = std::pair(m_record, m_flow);
        // One read may bring several frames or a part of one; what is left in m_pending waits for
        // the next read. Each frame is logged before replyTo() decides, so ignored ones are in the
        // log too.
        while (const std::optional<QByteArray> frame = takeFrame(m_pending)) {
            m_frames.push_back({*frame, Clock::now()});
            if (const std::optional<QByteArray> reply = replyTo(*frame))
                answer(*reply);
        }
        changed = std::pair(m_record, m_flow) != before;
    }
    m_changed.notify_all();
    if (changed)
        settingsChanged();
}

// Under the lock: what the dongle answers, after it has done what the frame asks.
std::optional<QByteArray> SimulatedDongle::replyTo(const QByteArray &frame)
{
    const DongleBehaviour &b = m_behaviour;
    if (b.silent || m_silenced)
        return std::nullopt;
    const quint16 command = commandOf(frame);
    if (command == Command::Opening) {
        if (b.answerOpening)
            return configurationAnswer(m_record, m_flow);
        return std::nullopt;
    }
    if (command != Command::WriteConfig && command != Command::ReadConfig)
        return std::nullopt;
    // Opening frames have returned above and do not count. With answerOnlyRequest 2, the first
    // request is neither stored nor answered, the second is both, and the third is ignored again.
    ++m_requests;
    // A request it does not answer, it has not heard.
    if (b.answerOnlyRequest != 0 && m_requests != b.answerOnlyRequest)
        return std::nullopt;
    if (command == Command::ReadConfig)
        return configurationAnswer(m_record, m_flow);
    const qsizetype recordEnd = RecordOffset + qsizetype(ConfigRecord{}.size());
    // recordEnd is 9 + 10 = 19, so a write needs 20 bytes, the record and the end byte. At 20
    // bytes there is no flow byte; from 21 on it is byte 19.
    if (frame.size() < recordEnd + 1)
        return std::nullopt;
    if (!b.forgetWrites) {
        std::copy(frame.begin() + RecordOffset, frame.begin() + recordEnd, m_record.begin());
        // Without a flow byte the window shows "None", item 0.
        m_flow = frame.size() > recordEnd + 1 ? quint8(frame[recordEnd]) : 0;
    }
    if (b.silentAfterWrite) {
        // Set after the record is stored, so the write that hangs the device still takes effect.
        m_silenced = true;
        return std::nullopt;
    }
    return buildFrame(command, 0, {}, std::nullopt);
}

// Under the lock.
void SimulatedDongle::answer(const QByteArray &bytes)
{
    // Only queues; writeDue() sends. The garbage shares the first piece's due time and goes ahead
    // of it because it is queued first and the sort is stable.
    const DongleBehaviour &b = m_behaviour;
    auto due = Clock::now() + std::chrono::milliseconds(b.answerDelayMs);
    if (!b.garbageFirst.isEmpty())
        m_outgoing.push_back({due, b.garbageFirst});
    // A 21-byte answer with chunkSize 8 leaves as 8, 8 and 5 bytes, at the due time and one and
    // two chunkDelayMs after it. The trailing bytes count their delay from the last piece.
    const qsizetype piece = b.chunkSize > 0 ? b.chunkSize : bytes.size();
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (at > 0)
            due += std::chrono::milliseconds(b.chunkDelayMs);
        m_outgoing.push_back({due, bytes.mid(at, piece)});
    }
    if (!b.trailing.isEmpty())
        m_outgoing.push_back({due + std::chrono::milliseconds(b.trailingDelayMs), b.trailing});
}

void SimulatedDongle::writeDue(int master)
{
    std::vector<QByteArray> due;
    bool tracing = false;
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
        // Taken out of the queue under the lock and written after it is released, so a host that
        // reads slowly does not block the callers of the other functions.
        m_outgoing.erase(m_outgoing.begin(), firstLater);
        tracing = m_behaviour.trace;
    }
    if (master < 0)
        return;
    for (const QByteArray &bytes : due) {
        if (tracing)
            trace('<', bytes);
        qsizetype written = 0;
        while (written < bytes.size()) {
            const ssize_t n =
                ::write(master, bytes.constData() + written, size_t(bytes.size() - written));
            if (n > 0) {
                written += n;
                continue;
            }
            pollfd out{master, POLLOUT, 0};
            // The master does not block, so a full buffer ends the write early. After a second
            // without room the rest of these bytes is dropped and the next ones are tried, which
            // keeps a host that does not read from holding the thread for good.
            if (::poll(&out, 1, 1000) <= 0)
                break;
        }
    }
}

// Under the lock, or before the thread starts.
void SimulatedDongle::openPort()
{
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // A program the host starts must not keep the pair open: pulled out, its port would not
    // hang up.
    for (const int fd : {m_master, m_slave})
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Raw mode on the slave keeps the terminal layer from echoing bytes back or translating line
    // ends, which would spoil binary frames.
    termios raw{};
    ::tcgetattr(m_slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(m_slave, TCSANOW, &raw);
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    m_portPath = QString::fromLocal8Bit(::ttyname(m_slave));
}

// On the device's thread under the lock, or once it has ended.
void SimulatedDongle::closePort()
{
    // The -1 marks the adapter as plugged out for the other functions, and makes a second call
    // harmless.
    for (int *fd : {&m_master, &m_slave}) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
    m_portPath.clear();
}

// Replaces a link left behind by an earlier run, never a file of another kind.
void SimulatedDongle::placeLink() const
{
    if (m_linkPath.isEmpty())
        return;
    const QFileInfo existing(m_linkPath);
    if (existing.exists() && !existing.isSymLink())
        throw std::runtime_error(
            qPrintable(m_linkPath + QStringLiteral(" exists and is not a link")));
    // exists() follows a link, so one whose target is gone passes the check above as missing and
    // is removed here. The result is not looked at: if something stays in the way, making the link
    // fails and throws.
    QFile::remove(m_linkPath);
    if (!QFile::link(m_portPath, m_linkPath))
        throw std::runtime_error(qPrintable(QStringLiteral("cannot create ") + m_linkPath));
}

// Under the lock.
void SimulatedDongle::removeLink() const
{
    // Once plugged out, the link has already been removed, and whatever has since been put at that
    // path is left alone.
    if (!m_linkPath.isEmpty() && m_master >= 0)
        QFile::remove(m_linkPath);
}

void SimulatedDongle::wake() const
{
    [[maybe_unused]] const auto woken = ::write(m_wakeWrite, "x", 1);
}

void SimulatedDongle::settingsChanged() const
{
    // Called on a copy and without the lock, so the listener may itself call record(), flow() or
    // setSettingsListener() without a deadlock.
    std::function<void()> listener;
    {
        const std::lock_guard lock(m_mutex);
        listener = m_settingsListener;
    }
    if (listener)
        listener();
}
