// runBeside: the work on a thread of its own, and a count of those not yet ended.
#include "labelprint/besidethread.h"

#include <QThread>

#include <atomic>

namespace {

std::atomic<int> running{0};

} // namespace

void runBeside(std::function<PrintAnswer()> work, QObject *receiver,
               std::function<void(const PrintAnswer &)> onAnswer)
{
    auto *carrier = new BesideAnswer;
    QObject::connect(carrier, &BesideAnswer::answered, receiver, std::move(onAnswer),
                     Qt::QueuedConnection);
    QThread *thread =
        QThread::create([carrier, work = std::move(work)] { emit carrier->answered(work()); });
    // Deleted on the caller's thread once the work is over, whether or not the receiver lives.
    QObject::connect(thread, &QThread::finished, carrier, &QObject::deleteLater);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    QObject::connect(thread, &QObject::destroyed, [] { --running; });
    ++running;
    thread->start();
}

int besideWorkRunning()
{
    return running;
}
