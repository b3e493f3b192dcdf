#pragma once

#include <chrono>

inline long long msBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// How many times slower than a plain build this build runs: the sanitizers check every access,
// and CI runs two suites at once on two cores.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long long Slowdown = 5;
#else
inline constexpr long long Slowdown = 1;
#endif

// The time a loaded machine may add to a wait of this build, given for a plain build: what an
// upper time bound allows beyond the wait itself.
constexpr long long slack(long long ms)
{
    return ms * Slowdown;
}
