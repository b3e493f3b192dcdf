#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <vector>

// Answers the modal message boxes that open while it lives, as a user would: it notes each box
// and clicks its OK button, at once or after the time given for its text.
class MessageBoxWatcher : public QObject {
public:
    using Clock = std::chrono::steady_clock;

    struct Box {
        QString caption;
        QString text;
        QString informativeText;
        QMessageBox::Icon icon;
        bool hasOnlyOk;
        int width;
        Clock::time_point shown;
    };

    explicit MessageBoxWatcher(QObject *parent = nullptr);

    // Leaves boxes with this text open for ms milliseconds.
    void holdOpen(const QString &text, int ms) { m_holdMs[text] = ms; }
    // Called when a box opens, before it is answered.
    std::function<void(const Box &)> onShown;

    const std::vector<Box> &boxes() const { return m_boxes; }
    QStringList texts() const;
    // The boxes too narrow for a window manager with three title buttons to show their caption
    // whole, as "caption, text: width; ...": a box needs the caption in the title bar's bold
    // font and at least 100 pixels for the buttons and margins, 150 at the least.
    QString cutCaptions() const;
    // Whether a box is open now.
    bool boxOpen() const;

private:
    struct Open {
        QPointer<QMessageBox> box;
        Clock::time_point shown;
    };

    void poll();

    QTimer m_timer;
    std::map<QString, int> m_holdMs;
    std::vector<Box> m_boxes;
    std::vector<Open> m_open;
};
