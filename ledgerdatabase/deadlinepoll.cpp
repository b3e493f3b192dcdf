// poll() within a deadline, through the signals that interrupt it.
#include "ledgerdatabase/deadlinepoll.h"

#include <cerrno>

// Polls in rounds, the time left worked out anew after each interrupting signal and rounded up to
// whole milliseconds, so that 0.4 ms left still waits 1 ms; other poll errors come back negative.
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
