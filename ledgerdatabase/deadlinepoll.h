// Waiting on descriptors no later than a deadline.
#pragma once

#include <chrono>
#include <vector>

#include <poll.h>

// poll() until one of the descriptors is ready or the deadline passes: how many are ready, 0 when
// it passed.
int pollUntil(std::vector<pollfd> &fds, std::chrono::steady_clock::time_point deadline);
