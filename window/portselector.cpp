// The port selector's items, the system's ports listed anew each time it opens, and their
// tooltips.
#include "window/portselector.h"

#include "link/portname.h"
#include "link/systemports.h"
#include "transaction/portlist.h"

#include <QSignalBlocker>

#include <algorithm>

PortSelector::PortSelector(QWidget *parent)
    : QComboBox(parent)
{
    connect(this, &QComboBox::editTextChanged, this,
            [this](const QString &text) { setToolTip(portLabel(trimmedPortName(text))); });
}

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
    const std::vector<SystemPort> ports = systemPorts();
    QStringList fixedNames;
    for (int i = 0; i < FixedItems; ++i) {
        // A fixed name stands for a system port, which the list then does not name again.
        const QString system = systemPortName(itemText(i));
        fixedNames << system;
        const auto port = std::find_if(ports.begin(), ports.end(),
                                       [&](const SystemPort &p) { return p.port == system; });
        setItemData(i, port == ports.end() ? system : portToolTip(*port), Qt::ToolTipRole);
    }
    for (const SystemPort &port : ports) {
        if (fixedNames.contains(port.port))
            continue;
        addItem(port.port);
        setItemData(count() - 1, portToolTip(port), Qt::ToolTipRole);
    }
    setCurrentIndex(index < FixedItems ? index : findText(text));
    setEditText(text);
}
