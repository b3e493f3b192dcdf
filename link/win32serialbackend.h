// TComm's port on Win32: the port's own handle, a thread that reads it, and writes from the
// caller's thread.
#pragma once

#include "link/serialbackend.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class Win32SerialBackend : public SerialBackend {
public:
    explicit Win32SerialBackend(QObject *owner);
    ~Win32SerialBackend() override;
    Win32SerialBackend(const Win32SerialBackend &) = delete;
    Win32SerialBackend &operator=(const Win32SerialBackend &) = delete;

    std::optional<QString> open(const QString &systemName, const TComm &settings,
                                SerialEvents events) override;
    void close() override;
    bool isOpen() const override { return m_handle != nullptr; }
    bool write(const char *data, quint16 size) override;
    bool sleepUnlessHungUp(std::chrono::steady_clock::time_point until) override;

private:
    void readPort();
    void sawLoss();

    QObject *m_owner;
    // The port's HANDLE, null while closed; windows.h stays out of the header.
    void *m_handle = nullptr;
    SerialEvents m_events;
    std::thread m_reader;
    std::atomic<bool> m_stopping = false;
    std::mutex m_mutex;
    std::condition_variable m_lossSeen;
    // The reader found the port gone in this start.
    bool m_lost = false;
};
