// PortPicker: the system's ports with their check boxes, a path added by hand, the ports
// remembered and the plan's held checked.
#include "benchwindow/portpicker.h"

#include "link/portname.h"
#include "link/systemports.h"
#include "transaction/portlist.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <utility>

// The list itself holds the choice: a port's text is its key and its check state the answer, while
// m_remembered only marks the checks that a plan may still undo. Ports come in through item(), so
// a path that is typed, remembered or planned finds the row already there instead of making a
// second.
PortPicker::PortPicker(QWidget *parent)
    : QWidget(parent)
    , m_list(new QListWidget(this))
    , m_other(new QLineEdit(this))
    , m_add(new QPushButton(QStringLiteral("A&dd"), this))
{
    m_list->setAccessibleName(QStringLiteral("Ports"));
    // A stable name is told from another by its end; the whole is in the item's tooltip.
    m_list->setTextElideMode(Qt::ElideMiddle);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *otherLabel = new QLabel(QStringLiteral("Other &port:"), this);
    otherLabel->setBuddy(m_other);
    m_other->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    m_add->setEnabled(false);
    auto *otherRow = new QHBoxLayout;
    otherRow->addWidget(otherLabel);
    otherRow->addWidget(m_other, 1);
    otherRow->addWidget(m_add);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins({});
    layout->addWidget(m_list, 1);
    layout->addLayout(otherRow);

    for (const SystemPort &port : systemPorts()) {
        QListWidgetItem *listed = item(port.port);
        listed->setToolTip(portToolTip(port));
        listed->setCheckState(Qt::Unchecked);
    }
    // Connected after the system's ports are listed, so that filling the list announces nothing.
    // itemChanged comes for a change of flags or tooltip as well as of the check, so the methods
    // that alter items in code block the list's signals; otherwise their own edits would count as
    // the operator's and drop ports from m_remembered.
    connect(m_list, &QListWidget::itemChanged, this, [this](QListWidgetItem *changedItem) {
        m_remembered.removeAll(changedItem->text());
        emit changed();
    });
    connect(m_other, &QLineEdit::textChanged, this,
            [this](const QString &text) { m_add->setEnabled(!trimmedPortName(text).isEmpty()); });
    connect(m_other, &QLineEdit::returnPressed, this, &PortPicker::addTyped);
    connect(m_add, &QPushButton::clicked, this, &PortPicker::addTyped);
}

QStringList PortPicker::checkedPorts() const
{
    QStringList ports;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            ports << m_list->item(i)->text();
    }
    return ports;
}

// Gives one changed() for the whole list of ports, sent even when they were all checked before.
void PortPicker::check(const QStringList &ports)
{
    {
        const QSignalBlocker blocker(m_list);
        for (const QString &port : ports)
            item(port)->setCheckState(Qt::Checked);
    }
    emit changed();
}

void PortPicker::checkRemembered(const QStringList &ports)
{
    const QSignalBlocker blocker(m_list);
    for (const QString &port : ports) {
        QListWidgetItem *remembered = item(port);
        // A port already checked was chosen by other means and is not noted, so a later plan
        // leaves it checked.
        if (remembered->checkState() != Qt::Checked) {
            remembered->setCheckState(Qt::Checked);
            m_remembered << port;
        }
    }
}

// With A and B remembered and a plan of B and C, A is unchecked, B and C are checked and held, and
// the result is true. A port the operator checked by hand stays checked beside them.
bool PortPicker::holdChecked(const QStringList &ports)
{
    const QSignalBlocker blocker(m_list);
    bool gaveWay = false;
    // A plan that names no ports leaves m_remembered as it is, for a later plan to settle.
    if (!ports.isEmpty()) {
        for (const QString &port : std::exchange(m_remembered, {})) {
            if (!ports.contains(port)) {
                item(port)->setCheckState(Qt::Unchecked);
                gaveWay = true;
            }
        }
    }
    for (const QString &port : ports)
        item(port)->setCheckState(Qt::Checked);
    // Goes over the whole list, not just the plan's ports, so that those held by an earlier plan
    // can be unticked again; they keep their check until then.
    for (int i = 0; i < m_list->count(); ++i) {
        QListWidgetItem *each = m_list->item(i);
        const bool held = ports.contains(each->text());
        each->setFlags(held ? each->flags() & ~Qt::ItemIsUserCheckable
                            : each->flags() | Qt::ItemIsUserCheckable);
    }
    return gaveWay;
}

// The port's item, a new one unchecked at the end when the list has none.
QListWidgetItem *PortPicker::item(const QString &port)
{
    const QList<QListWidgetItem *> found = m_list->findItems(port, Qt::MatchExactly);
    if (!found.isEmpty())
        return found.first();
    auto *added = new QListWidgetItem(port, m_list);
    added->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    // An item shows a check box only once it has a check state, so even an unchecked one must be
    // set.
    added->setCheckState(Qt::Unchecked);
    added->setToolTip(portToolTip({port, {}, {}, {}, stableNameOf(systemPortName(port))}));
    return added;
}

void PortPicker::addTyped()
{
    const QString port = trimmedPortName(m_other->text());
    // Enter in the field comes here even while Add is disabled, so a blank name is turned away
    // again.
    if (port.isEmpty())
        return;
    m_other->clear();
    check({port});
}
