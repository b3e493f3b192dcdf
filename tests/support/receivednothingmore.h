#pragma once

#include "protocol/frames.h"
#include "tools/dongle/simulateddongle.h"

#include <QFile>

#include <chrono>

#include <fcntl.h>
#include <unistd.h>

// Whether the device has received all it will of what a program wrote to the port, and nothing
// beyond what it holds now: a frame written to the port now queues behind any byte written
// before, so it must be the next the device receives. For a port that no program holds, as a
// user without privileges cannot open one held exclusively.
inline bool receivedNothingMore(const SimulatedDongle &dongle)
{
    using namespace std::chrono_literals;
    const size_t frames = dongle.frames().size();
    const QByteArray before = dongle.received();
    const QByteArray marker = openingFrame();
    const int port = ::open(QFile::encodeName(dongle.portPath()).constData(), O_WRONLY | O_NOCTTY);
    if (port < 0)
        return false;
    const bool written = ::write(port, marker.constData(), size_t(marker.size())) == marker.size();
    ::close(port);
    return written && dongle.waitForFrames(frames + 1, 5s) && dongle.received() == before + marker;
}
