// The window's port selector, which lists the system's ports as it opens.
#pragma once

#include "link/portname.h"

#include <QComboBox>

// The port selector: its four fixed items, then the serial ports the system has at the moment
// the list opens, each item with a tooltip of what the system knows of its port. A typed name is
// kept as it is; the selector's own tooltip shows the whole of it, which its width cuts.
class PortSelector : public QComboBox {
public:
    explicit PortSelector(QWidget *parent = nullptr);

    static constexpr int FixedItems = int(ListedPortNames.size());

    void showPopup() override;

private:
    void listSystemPorts();
};
