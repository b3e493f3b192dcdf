// ScanQueue: a scan to the port that has waited longest.
#include "batchengine/scanqueue.h"

#include <algorithm>

void ScanQueue::wait(const QString &port, Taker take)
{
    if (!isWaiting(port))
        m_waiting.push_back({port, std::move(take)});
}

void ScanQueue::leave(const QString &port)
{
    std::erase_if(m_waiting, [&](const Waiting &waiting) { return waiting.port == port; });
}

bool ScanQueue::isWaiting(const QString &port) const
{
    return std::any_of(m_waiting.begin(), m_waiting.end(),
                       [&](const Waiting &waiting) { return waiting.port == port; });
}

std::optional<QString> ScanQueue::first() const
{
    return m_waiting.empty() ? std::nullopt : std::optional(m_waiting.front().port);
}

std::optional<ScanQueue::Given> ScanQueue::give(const QString &code)
{
    if (m_waiting.empty())
        return std::nullopt;
    // The taker may wait again or leave; the queue is not walked meanwhile.
    Waiting longest = m_waiting.front();
    m_waiting.erase(m_waiting.begin());
    Given given{longest.port, longest.take(code)};
    if (given.refusal && !isWaiting(longest.port))
        m_waiting.insert(m_waiting.begin(), std::move(longest));
    return given;
}
