#pragma once

#include "portname.h"

#include <QComboBox>

// The port selector: its four fixed items, then the serial ports the system has at the moment
// the list opens. A typed name is kept as it is.
class PortSelector : public QComboBox {
public:
    using QComboBox::QComboBox;

    static constexpr int FixedItems = int(ListedPortNames.size());

    void showPopup() override;

private:
    void listSystemPorts();
};
