/*
 * Looks every 5 ms for an active modal QMessageBox, records it once, and clicks its OK button when
 * the hold time for its text has passed. All of this happens in poll(), so it needs a running
 * event loop. m_open tells which living boxes are already recorded, while m_boxes keeps the
 * records for texts() and cutCaptions() after the boxes are gone.
 */
#include "tests/support/messageboxwatcher.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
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

QString MessageBoxWatcher::cutCaptions() const
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    const QFontMetrics metrics(font);
    QStringList result;
    for (const Box &box : m_boxes) {
        // A caption 30 pixels wide needs max(150, 130) = 150, one of 80 needs 180.
        if (box.width < std::max(150, metrics.horizontalAdvance(box.caption) + 100))
            result << QStringLiteral("%1, %2: %3").arg(box.caption, box.text).arg(box.width);
    }
    return result.join(QStringLiteral("; "));
}

bool MessageBoxWatcher::boxOpen() const
{
    return qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
}

void MessageBoxWatcher::poll()
{
    // A destroyed box leaves a null QPointer, which would otherwise stay in the list for good.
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
                       box->width(),
                       Clock::now()};
        m_boxes.push_back(seen);
        m_open.push_back({box, seen.shown});
        if (onShown)
            onShown(seen);
        // push_back() may have moved the elements, so the iterator is taken anew.
        known = std::prev(m_open.end());
    }
    const auto hold = m_holdMs.find(box->text());
    const auto held = std::chrono::milliseconds(hold == m_holdMs.end() ? 0 : hold->second);
    // With a hold of 200 ms the polls before that return here; without one, the poll that recorded
    // the box also clicks.
    if (Clock::now() - known->shown < held)
        return;
    if (QAbstractButton *ok = box->button(QMessageBox::Ok))
        QTest::mouseClick(ok, Qt::LeftButton);
}
