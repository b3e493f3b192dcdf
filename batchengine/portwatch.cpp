// PortWatch: inotify on the path or the nearest folder above it, and a slow look for what it does
// not tell.
#include "batchengine/portwatch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>

#include <sys/inotify.h>
#include <unistd.h>

namespace {
// What the kernel does not tell is looked for this often; where it tells nothing (no inotify, a
// folder it cannot watch), as often as an operator would not notice.
constexpr int SlowLookMs = 2000;
constexpr int LookMs = 500;

// A name made, renamed into place (as udev places its links) or gone, and a mode changed, as
// udev gives a new device node its group after it appears.
constexpr uint32_t NameEvents = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
constexpr uint32_t FolderEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
} // namespace

PortWatch::PortWatch(const QString &path, QObject *parent)
    : QObject(parent)
    , m_path(QFileInfo(path).absoluteFilePath())
    , m_inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    m_look.setInterval(LookMs);
    connect(&m_look, &QTimer::timeout, this, &PortWatch::check);
    if (m_inotify < 0)
        return;
    m_notifier.emplace(m_inotify, QSocketNotifier::Read);
    connect(&*m_notifier, &QSocketNotifier::activated, this, [this] {
        readEvents();
        check();
    });
    arm();
}

PortWatch::~PortWatch()
{
    m_notifier.reset();
    if (m_inotify >= 0)
        ::close(m_inotify);
}

void PortWatch::waitForPath()
{
    m_waiting = true;
    m_look.start();
}

void PortWatch::stop()
{
    m_waiting = false;
    m_look.stop();
}

void PortWatch::mark()
{
    readEvents();
    m_changed = false;
}

bool PortWatch::changedSinceMark()
{
    readEvents();
    return m_changed;
}

// On the nearest folder on the path's way that is there.
void PortWatch::arm()
{
    if (m_watch >= 0)
        ::inotify_rm_watch(m_inotify, m_watch);
    QFileInfo step(m_path);
    while (!step.dir().exists() && !step.dir().isRoot())
        step = QFileInfo(step.path());
    m_name = step.fileName();
    m_atPath = step.filePath() == m_path;
    m_watch = ::inotify_add_watch(m_inotify, QFile::encodeName(step.path()).constData(),
                                  NameEvents | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    m_look.setInterval(m_watch >= 0 ? SlowLookMs : LookMs);
}

void PortWatch::readEvents()
{
    if (m_inotify < 0)
        return;
    bool moved = false;
    alignas(inotify_event) char events[4096];
    for (ssize_t size; (size = ::read(m_inotify, events, sizeof events)) > 0;) {
        for (const char *at = events; at < events + size;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            // Events were lost: any of them may have been the path's.
            if (event->mask & IN_Q_OVERFLOW) {
                m_changed = true;
                moved = true;
                continue;
            }
            if (event->wd != m_watch)
                continue;
            const bool folderGone = event->mask & FolderEvents;
            if (!folderGone && (event->len == 0 || QFile::decodeName(event->name) != m_name))
                continue;
            m_changed = true;
            // A folder on the way made or gone: the watch follows it.
            moved = moved || folderGone || !m_atPath;
        }
    }
    if (moved)
        arm();
}

void PortWatch::check()
{
    if (m_waiting && QFileInfo::exists(m_path)) {
        stop();
        emit appeared();
    }
}
