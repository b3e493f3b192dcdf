// A port's path watched for (PortWatch), so that an adapter plugged in is seen at once.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <optional>

// Tells when a port's path appears, and whether it went or came again while a command had it.
// The kernel says so (inotify on the path's folder, or on the nearest folder above it that is
// there, as /dev/serial/by-id goes with the last adapter), so an adapter plugged in is seen at
// once; a slow look of its own finds what the kernel does not tell, as a link made before its
// device.
class PortWatch : public QObject {
    Q_OBJECT

public:
    explicit PortWatch(const QString &path, QObject *parent = nullptr);
    ~PortWatch() override;

    // appeared() once, as soon as the path is there, unless stop() comes first.
    void waitForPath();
    void stop();
    // From now on, changedSinceMark() tells whether the path was removed, made or changed.
    void mark();
    bool changedSinceMark();

signals:
    void appeared();

private:
    void arm();
    void readEvents();
    void check();

    const QString m_path;
    const int m_inotify;
    std::optional<QSocketNotifier> m_notifier;
    int m_watch = -1;
    // The name in the folder watched that leads to the path: the path's own, or a folder on its
    // way.
    QString m_name;
    bool m_atPath = false;
    bool m_changed = false;
    bool m_waiting = false;
    QTimer m_look;
};
