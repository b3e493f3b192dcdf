#include "messageboxwatcher.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <algorithm>

MessageBoxWatcher::MessageBoxWatcher(QObject *parent)
    : QObject(parent)
{
    // Timers fire inside the boxes' own event loops, which is where the boxes wait.
    connect(&m_timer, &QTimer::timeout, this, &MessageBoxWatcher::poll);
    m_timer.start(5);
}

QStringList MessageBoxWatcher::texts() const
{
    QStringList result;
    for (const Box &box : m_boxes)
        result << box.text;
    return result;
}

bool MessageBoxWatcher::boxOpen() const
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
}

void MessageBoxWatcher::poll()
{
    std::erase_if(m_open, [](const Open &open) { return open.box.isNull(); });
    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
    if (!box || !box->isVisible())
        return;
    auto known = std::find_if(m_open.begin(), m_open.end(),
                              [&](const Open &open) { return open.box == box; });
    if (known == m_open.end()) {
        const Box seen{box->windowTitle(),
                       box->text(),
                       box->informativeText(),
                       box->icon(),
                       box->buttons().size() == 1 && box->button(QMessageBox::Ok) != nullptr,
                       Clock::now()};
        m_boxes.push_back(seen);
        m_open.push_back({box, seen.shown});
        if (onShown)
            onShown(seen);
        known = std::prev(m_open.end());
    }
    const auto hold = m_holdMs.find(box->text());
    const auto held = std::chrono::milliseconds(hold == m_holdMs.end() ? 0 : hold->second);
    if (Clock::now() - known->shown < held)
        return;
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        QTest::mouseClick(ok, Qt::LeftButton);
}
