// ScanKeys: an event filter on the application that gathers a scan's keys and gives its code.
#include "benchwindow/scankeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <algorithm>
#include <utility>

namespace {
// A character a scanner types: the shift it takes for capitals and the keypad's digits, no
// Ctrl or Alt, which make shortcuts.
bool printable(const QKeyEvent &key)
{
    const Qt::KeyboardModifiers typing =
        Qt::ShiftModifier | Qt::KeypadModifier | Qt::GroupSwitchModifier;
    const QString text = key.text();
    return !text.isEmpty() && (key.modifiers() & ~typing) == 0 &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c.isPrint(); });
}
} // namespace

ScanKeys::ScanKeys(QObject *parent)
    : QObject(parent)
{
    qApp->installEventFilter(this);
}

ScanKeys::~ScanKeys()
{
    qApp->removeEventFilter(this);
}

bool ScanKeys::typedIn(const QWidget *widget)
{
    if (const auto *line = qobject_cast<const QLineEdit *>(widget))
        return !line->isReadOnly();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->isEditable();
    if (const auto *spin = qobject_cast<const QAbstractSpinBox *>(widget))
        return !spin->isReadOnly();
    if (const auto *text = qobject_cast<const QTextEdit *>(widget))
        return !text->isReadOnly();
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(widget))
        return !plain->isReadOnly();
    return false;
}

bool ScanKeys::eventFilter(QObject *watched, QEvent *event)
{
    // A key reaches the window first and then its widget: it is taken once, at the widget.
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
        return false;
    if (typedIn(QApplication::focusWidget()))
        return false;
    return keyPressed(*static_cast<const QKeyEvent *>(event));
}

bool ScanKeys::keyPressed(const QKeyEvent &key)
{
    // Unsigned: a stamp that wrapped round still gives the time between.
    const bool goesOn = !m_code.isEmpty() && key.timestamp() - m_last <= GapMs;
    if (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) {
        if (!goesOn) {
            // Keys typed by hand before it: Enter is the focused widget's, as without a scanner.
            m_code.clear();
            return false;
        }
        emit scanned(std::exchange(m_code, QString()));
        return true;
    }
    if (!printable(key))
        return false;
    if (!goesOn)
        m_code.clear();
    m_code += key.text();
    m_last = key.timestamp();
    return true;
}
