// BenchButtons: the operator's buttons with what each does in its tooltip, in the order they are
// read.
#include "benchwindow/benchbuttons.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>

BenchButtons::BenchButtons(QWidget *parent)
    : QWidget(parent)
    , m_start(new QPushButton(QStringLiteral("&Start"), this))
    , m_finish(new QPushButton(QStringLiteral("&Finish"), this))
    , m_stopNow(new QPushButton(QStringLiteral("Stop &Now"), this))
    , m_redo(new QPushButton(QStringLiteral("&Redo…"), this))
    , m_reprintLabel(new QPushButton(QStringLiteral("Reprint &Label"), this))
    , m_reprintAction(new QAction(QStringLiteral("Reprint &Label"), this))
    , m_soundOn(new QCheckBox(QStringLiteral("So&und"), this))
{
    m_finish->setToolTip(QStringLiteral("No new dongles; the commands in progress finish"));
    m_stopNow->setToolTip(
        QStringLiteral("The commands in progress end at once; their rows are set aside"));
    m_redo->setToolTip(QStringLiteral("Gives a failed or set-aside row again, once its dongle "
                                      "has been checked"));
    m_reprintLabel->setToolTip(
        QStringLiteral("Prints the label of the row of the line selected in the ledger again"));
    m_soundOn->setToolTip(
        QStringLiteral("A short sound on a dongle done, another on one failed or set aside"));
    m_soundOn->setChecked(true);
    // No margins of its own: the row lines up with the window's others.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins({});
    for (QPushButton *button : {m_start, m_finish, m_stopNow, m_redo, m_reprintLabel})
        row->addWidget(button);
    row->addStretch();
    row->addWidget(m_soundOn);

    connect(m_start, &QPushButton::clicked, this, &BenchButtons::startClicked);
    connect(m_finish, &QPushButton::clicked, this, &BenchButtons::finishClicked);
    connect(m_stopNow, &QPushButton::clicked, this, &BenchButtons::stopNowClicked);
    connect(m_redo, &QPushButton::clicked, this, &BenchButtons::redoClicked);
    connect(m_reprintLabel, &QPushButton::clicked, this, &BenchButtons::reprintClicked);
    connect(m_reprintAction, &QAction::triggered, this, &BenchButtons::reprintClicked);
}

// In this order: a button that has the focus and is disabled gives it to the next one enabled.
void BenchButtons::allow(const Allowed &allowed)
{
    m_reprintLabel->setEnabled(allowed.reprint);
    m_reprintAction->setEnabled(m_reprintLabel->isEnabled());
    m_start->setEnabled(allowed.start);
    m_finish->setEnabled(allowed.finish);
    m_stopNow->setEnabled(allowed.stopNow);
    m_redo->setEnabled(allowed.redo);
}

bool BenchButtons::soundOn() const
{
    return m_soundOn->isChecked();
}
