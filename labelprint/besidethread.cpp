// runBeside: the work on a pool of its own, waited for when the program ends, and a count of what
// has not ended.
#include "labelprint/besidethread.h"

#include <QCoreApplication>
#include <QFutureWatcher>
#include <QPromise>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace {

std::atomic<int> unfinished{0};

// A job until it has run, or been dropped unstarted: either way its future then finishes.
struct Job {
    explicit Job(std::function<PrintAnswer()> work)
        : work(std::move(work))
    {
        ++unfinished;
    }
    ~Job() { --unfinished; }
    Job(const Job &) = delete;
    Job &operator=(const Job &) = delete;

    std::function<PrintAnswer()> work;
    QPromise<PrintAnswer> promise;
};

void endPool(QThreadPool &pool)
{
    pool.clear();
    pool.waitForDone();
}

QThreadPool &pool()
{
    // Left to the end of the statics, the pool would wait while what its work uses (a module's
    // entry) is already gone; the application's end comes before them, as it does for Qt's own
    // pool.
    static struct Beside {
        Beside()
        {
            threads.setMaxThreadCount(BesideThreads);
            // A thread only while work waits for it: libcups keeps its server, user and
            // encryption a thread, read from the environment and client.conf when a thread first
            // asks, and each label should read them anew.
            threads.setExpiryTimeout(0);
            qAddPostRoutine([] { endPool(pool()); });
        }
        ~Beside() { endPool(threads); }
        QThreadPool threads;
    } beside;
    return beside.threads;
}

} // namespace

void runBeside(std::function<PrintAnswer()> work, QObject *receiver,
               std::function<void(const PrintAnswer &)> onAnswer)
{
    auto job = std::make_shared<Job>(std::move(work));
    // A child of the receiver, so that a receiver gone takes with it the answer on its way.
    auto *watcher = new QFutureWatcher<PrintAnswer>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, onAnswer = std::move(onAnswer)] {
                         watcher->deleteLater();
                         // Dropped unstarted, at the program's end.
                         if (watcher->future().resultCount() == 0)
                             return;
                         onAnswer(watcher->result());
                     });
    watcher->setFuture(job->promise.future());
    pool().start([job] {
        job->promise.start();
        job->promise.addResult(job->work());
        job->promise.finish();
    });
}

int besideWorkRunning()
{
    return unfinished;
}
