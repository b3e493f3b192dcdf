// The bench's colours of the ports' states, the ledger's outcomes and the labels.
#pragma once

#include "batchengine/batchengine.h"
#include "ledger/ledger.h"

#include <QColor>

// A state's colour at the bench: a fixed mid-saturated background, so that it means the same in
// a light palette and a dark one, and the text colour that reads on it.
struct Shade {
    QColor background;
    QColor text;
};

// Grey-blue for waiting, blue at work, green done, red failed, amber set aside or holding,
// dark grey ended.
Shade shadeOf(PortState state);

// A ledger line's outcome in the shade of the port state it ends in.
Shade shadeOf(Outcome outcome);

// A row's label in the shade of the label line that leaves it so.
Shade shadeOf(RowBook::Label label);
