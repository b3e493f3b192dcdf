/*
 * Lists the system's serial ports afresh each time the popup opens, below the fixed items.
 */
#include "portselector.h"

#include "portname.h"

#include <QSerialPortInfo>
#include <QSignalBlocker>

void PortSelector::showPopup()
{
    listSystemPorts();
    QComboBox::showPopup();
}

void PortSelector::listSystemPorts()
{
    // Refreshing the list is no change of the port: the text and the selection stay.
    const QSignalBlocker blocker(this);
    const QString text = currentText();
    const int index = currentIndex();
    while (count() > FixedItems)
        removeItem(count() - 1);
    QStringList fixedNames;
    for (int i = 0; i < FixedItems; ++i)
        fixedNames << systemPortName(itemText(i));
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        if (!fixedNames.contains(port.systemLocation()))
            addItem(port.systemLocation());
    }
    // Ports after the fixed items may have moved, so the selection is found again by its text, -1
    // if gone. The edit text is set last, as a change of index overwrites it.
    setCurrentIndex(index < FixedItems ? index : findText(text));
    setEditText(text);
}
