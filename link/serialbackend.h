// The platform's part of TComm behind a small interface: a port opened with TComm's line
// settings, the bytes written to it, and the bytes and the loss it tells of.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;
class TComm;

// What a backend tells its TComm while a port is open.
struct SerialEvents {
    // Bytes as they were read, in order; called on any thread.
    std::function<void(const QByteArray &)> received;
    // The port went away; called on the TComm's thread, perhaps more than once.
    std::function<void()> lost;
};

class SerialBackend {
public:
    virtual ~SerialBackend() = default;

    // Opens the port by its system name, exclusively, with the line settings of settings; why it
    // did not open, in words the user can act on, or nothing.
    virtual std::optional<QString> open(const QString &systemName, const TComm &settings,
                                        SerialEvents events) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Puts the bytes on the line now; whether all of them were taken.
    virtual bool write(const char *data, quint16 size) = 0;
    // Blocks until then without handling events; true when it woke early because the port hung
    // up.
    virtual bool sleepUnlessHungUp(std::chrono::steady_clock::time_point until) = 0;
};

// The backend of the platform the program is built for. Its queued calls run on owner's thread.
std::unique_ptr<SerialBackend> makeSerialBackend(QObject *owner);
