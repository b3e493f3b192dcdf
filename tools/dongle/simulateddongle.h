#pragma once

#include "configrecord.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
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
};

// A device on the master side of a pseudo-terminal pair. It keeps a configuration, stores the
// one a write request brings, answers a read request with it, records every byte it receives
// with the moment it arrived, and answers by the rules of its DongleBehaviour.
class SimulatedDongle {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        QByteArray bytes;
        Clock::time_point arrived; // when its last byte arrived
    };

    explicit SimulatedDongle(DongleBehaviour behaviour = {});
    ~SimulatedDongle();
    SimulatedDongle(const SimulatedDongle &) = delete;
    SimulatedDongle &operator=(const SimulatedDongle &) = delete;

    // The path a serial port opens: the slave side of the pair.
    QString portPath() const { return m_portPath; }

    std::vector<Frame> frames() const;
    QByteArray received() const;
    // Whether the port is still marked for exclusive use (TIOCEXCL), as a program that opened it
    // and ended without closing it leaves it.
    bool portHeldExclusively() const;
    ConfigRecord record() const;
    quint8 flow() const;
    void setConfiguration(const ConfigRecord &record, quint8 flow);

    // Sends bytes to the host now, outside any rule.
    void send(const QByteArray &bytes);
    // Waits until count frames have arrived or the time is up; true when they have.
    bool waitForFrames(size_t count, std::chrono::milliseconds timeout) const;
    // Closes the device's side, as pulling the adapter does.
    void unplug();

    // The 21-byte configuration answer: the header, the record and the flow byte, the end byte.
    static QByteArray configurationAnswer(const ConfigRecord &record, quint8 flow);
    static ConfigRecord defaultRecord();

private:
    struct Outgoing {
        Clock::time_point due;
        QByteArray bytes;
    };

    void run();
    void readAvailable();
    void handleFrame(const QByteArray &frame);
    void answer(const QByteArray &bytes);
    void writeDue();
    void trace(char direction, const QByteArray &bytes) const;

    const DongleBehaviour m_behaviour;
    int m_master = -1;
    int m_slave = -1; // held open, so the master never sees a hang-up between two sessions
    int m_wakeRead = -1;
    int m_wakeWrite = -1;
    QString m_portPath;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Frame> m_frames;
    QByteArray m_received;
    QByteArray m_pending; // bytes of a frame not yet complete
    std::vector<Outgoing> m_outgoing;
    ConfigRecord m_record;
    quint8 m_flow = 1;
    int m_requests = 0;
    bool m_stopping = false;
    bool m_unplugging = false;
    std::thread m_thread;
};
