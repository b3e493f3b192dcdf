#pragma once

#include "mainform.h"
#include "messageboxwatcher.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>

// The main window as a user drives it: shown, with every message box answered.
struct WindowDriver {
    using Clock = std::chrono::steady_clock;

    explicit WindowDriver(const QString &port)
    {
        form.setPortName(port);
        form.show();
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

    // Replaces a field's text the way a user does: select all, type.
    void type(QWidget *field, const QString &text)
    {
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(field, Qt::Key_Delete);
        QTest::keyClicks(field, text);
    }

    TMainForm form;
    MessageBoxWatcher boxes;
};

inline long long msBetween(std::chrono::steady_clock::time_point from,
                           std::chrono::steady_clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}
