// The simulated device (SimulatedDongle) the tests and tolvane-dongle drive, and how it behaves.
#pragma once

#include "config/configrecord.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// How the simulated device answers; the defaults make a well-behaved device.
struct DongleBehaviour {
    // Answers nothing at all.
    bool silent = false;
    // Answers only the Nth request after the opening frames (1-based); 0 answers every one.
    int answerOnlyRequest = 0;
    // Answers the opening frame with the configuration answer.
    bool answerOpening = false;
    // Acknowledges a write request without keeping what it brings, as a device whose memory
    // has failed.
    bool forgetWrites = false;
    // Waits this long after a request before answering.
    int answerDelayMs = 0;
    // Sends an answer in pieces of this many bytes, chunkDelayMs apart; 0 sends it whole.
    int chunkSize = 0;
    int chunkDelayMs = 0;
    // Sent before every answer.
    QByteArray garbageFirst{};
    // Sent trailingDelayMs after every answer.
    QByteArray trailing{};
    int trailingDelayMs = 0;
    // Writes every byte of the traffic in hex on standard error.
    bool trace = false;
    // Takes a write request (and stores it unless forgetWrites) but answers it nothing, and
    // from then on answers nothing at all: a device that hangs in the middle of a Download.
    bool silentAfterWrite = false;
};

// A device on the master side of a pseudo-terminal pair. It keeps a configuration, stores the
// one a write request brings, answers a read request with it, records every byte it receives
// with the moment it arrived, and answers by the rules of its DongleBehaviour.
// The pair is its adapter: plugged out, the pair is closed and its path is gone; plugged in
// again, it is a new pair with a new path. Every function may be called from any thread.
class SimulatedDongle {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        QByteArray bytes;
        Clock::time_point arrived; // when its last byte arrived
    };

    // With a linkPath, keeps a symbolic link there to the port while it is plugged in. Throws
    // std::runtime_error when the pair or the link cannot be made.
    explicit SimulatedDongle(DongleBehaviour behaviour = {}, const QString &linkPath = {});
    ~SimulatedDongle();
    SimulatedDongle(const SimulatedDongle &) = delete;
    SimulatedDongle &operator=(const SimulatedDongle &) = delete;

    // The path a serial port opens: the slave side of the pair; empty while plugged out.
    QString portPath() const;
    QString linkPath() const { return m_linkPath; }

    std::vector<Frame> frames() const;
    QByteArray received() const;
    // Whether the port is still marked for exclusive use (TIOCEXCL), as a program that opened it
    // and ended without closing it leaves it.
    bool portHeldExclusively() const;
    ConfigRecord record() const;
    quint8 flow() const;
    void setConfiguration(const ConfigRecord &record, quint8 flow);
    // Called after the settings have changed (a write stored, setConfiguration, swap), on the
    // thread that changed them.
    void setSettingsListener(std::function<void()> listener);
    // The write requests (8000) received since creation, answered or not.
    size_t writeRequests() const;

    // Sends bytes to the host now, outside any rule.
    void send(const QByteArray &bytes);
    // Waits until count frames have arrived or the time is up; true when they have.
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    // Pulls the adapter: removes the link and closes the pair, so that a host holding the port
    // sees it hang up. The settings stay. Returns once it is done.
    void plugOut();
    // Plugs the adapter in again: a new pair, and the link pointed at it. Throws
    // std::runtime_error when the pair or the link cannot be made.
    void plugIn();
    bool pluggedIn() const;
    // Another dongle behind the same port, which stays open as a serial cable does: its own
    // settings, behaviour and request count. The bytes of a frame not yet complete, and the
    // answers not yet sent, leave with the old one; frames() keeps its frames.
    void swap(const ConfigRecord &record, quint8 flow, DongleBehaviour behaviour = {});

    // The 21-byte configuration answer: the header, the record and the flow byte, the end byte.
    static QByteArray configurationAnswer(const ConfigRecord &record, quint8 flow);
    static ConfigRecord defaultRecord();
    static constexpr quint8 DefaultFlow = 1; // Hard

private:
    struct Outgoing {
        Clock::time_point due;
        QByteArray bytes;
    };

    void run();
    void readAvailable(int master);
    std::optional<QByteArray> replyTo(const QByteArray &frame);
    void answer(const QByteArray &bytes);
    void writeDue(int master);
    void openPort();
    void closePort();
    void placeLink() const;
    void removeLink() const;
    void wake() const;
    void settingsChanged() const;

    const QString m_linkPath;
    int m_wakeRead = -1;
    int m_wakeWrite = -1;

    // Guards everything below. The pair is opened under it, and closed only by the device's
    // thread, which uses its descriptors without it.
    mutable std::mutex m_mutex;
    int m_master = -1;
    int m_slave = -1; // held open, so the master never sees a hang-up between two sessions
    QString m_portPath;
    DongleBehaviour m_behaviour;
    mutable std::condition_variable m_changed;
    std::vector<Frame> m_frames;
    QByteArray m_received;
    QByteArray m_pending; // bytes of a frame not yet complete
    std::vector<Outgoing> m_outgoing;
    ConfigRecord m_record;
    quint8 m_flow = DefaultFlow;
    int m_requests = 0;
    bool m_silenced = false; // by silentAfterWrite
    std::function<void()> m_settingsListener;
    bool m_stopping = false;
    bool m_unplugging = false;
    std::thread m_thread;
};
