#pragma once

#include "tests/support/elapsed.h"
#include "tests/support/messageboxwatcher.h"
#include "window/mainform.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>

// Keys go to the focus widget, which only an active window has.
inline bool showActive(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

// An editable combo box hands its focus on to its line edit or keeps it itself.
inline bool hasFocus(const QWidget *control)
{
    const QWidget *focus = QApplication::focusWidget();
    return focus && (focus == control || focus->parentWidget() == control);
}

// Clicks into the control, selects all and types text over it, as a user replaces a text.
inline bool typeInto(QWidget *control, const QString &text)
{
    // Clicking into a window activates it, also after a message box had the focus.
    QApplication::setActiveWindow(control->window());
    auto *combo = qobject_cast<QComboBox *>(control);
    QTest::mouseClick(combo ? combo->lineEdit() : control, Qt::LeftButton);
    if (!hasFocus(control))
        return false;
    QWidget *focus = QApplication::focusWidget();
    QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(focus, Qt::Key_Delete);
    QTest::keyClicks(focus, text);
    return true;
}

// The main window as a user drives it: shown and active, with every message box answered.
struct WindowDriver {
    using Clock = std::chrono::steady_clock;

    explicit WindowDriver(const QString &port)
    {
        form.setPortName(port);
        showActive(form);
    }

    template <typename Widget> Widget *find(const char *name)
    {
        return form.findChild<Widget *>(QLatin1String(name));
    }
    QLineEdit *edit(const char *name) { return find<QLineEdit>(name); }
    QComboBox *combo(const char *name) { return find<QComboBox>(name); }

    // Clicks and returns when the command has ended, with the moment of the click.
    Clock::time_point click(const char *button)
    {
        const auto at = Clock::now();
        QTest::mouseClick(find<QPushButton>(button), Qt::LeftButton);
        return at;
    }

    void type(QWidget *field, const QString &text) { QVERIFY(typeInto(field, text)); }

    TMainForm form;
    MessageBoxWatcher boxes;
};
