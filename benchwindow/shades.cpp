// A shade for each port state, with text that reads on it; outcomes and labels take their state's.
#include "benchwindow/shades.h"

namespace {
Shade withContrast(QColor background)
{
    // Relative luminance as WCAG weighs it; above the middle, dark text reads better.
    const double luminance =
        0.2126 * background.redF() + 0.7152 * background.greenF() + 0.0722 * background.blueF();
    // The grey-blue of waiting comes to about 0.80 and takes black text; the blue of writing comes
    // to about 0.40 and takes white. A background changed in the switch below gets its text colour
    // from here, with nothing else to adjust.
    return {background, luminance > 0.5 ? QColor(Qt::black) : QColor(Qt::white)};
}
} // namespace

Shade shadeOf(PortState state)
{
    // Without a default, a compiler that checks switches over enumerations can point out a state
    // added with no shade. Ended, and a value outside the enumeration, take the grey after the
    // switch.
    switch (state) {
    case PortState::Waiting:
    case PortState::Asking:
    case PortState::Answered:
        return withContrast(QColor(0xc5, 0xcc, 0xd4));
    case PortState::Scanning:
        // The operator's turn: a colour no other state has.
        return withContrast(QColor(0x6a, 0x4c, 0x93));
    case PortState::Writing:
    case PortState::ReadingBack:
        return withContrast(QColor(0x2f, 0x6f, 0xb3));
    case PortState::Done:
    case PortState::Checked:
        return withContrast(QColor(0x2e, 0x8b, 0x3e));
    case PortState::Failed:
    case PortState::CheckFailed:
        return withContrast(QColor(0xc0, 0x39, 0x2b));
    case PortState::SetAside:
    case PortState::Holding:
        return withContrast(QColor(0xe8, 0xa3, 0x1e));
    case PortState::Ended:
        break;
    }
    return withContrast(QColor(0x6b, 0x6b, 0x6b));
}

// Holds no colours of its own: each outcome is passed on to a port state, so a colour changed
// there changes in the ledger and on the labels too.
Shade shadeOf(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Taken:
    case Outcome::LabelSent:
        return shadeOf(PortState::Writing);
    case Outcome::Done:
    case Outcome::AlreadyDone:
    case Outcome::LabelPrinted:
    case Outcome::Checked:
        return shadeOf(PortState::Done);
    case Outcome::Failed:
    case Outcome::LabelFailed:
    case Outcome::CheckFailed:
        return shadeOf(PortState::Failed);
    case Outcome::Released:
        return shadeOf(PortState::Waiting);
    case Outcome::SetAside:
    case Outcome::LabelUnknown:
        break;
    }
    return shadeOf(PortState::SetAside);
}

// Goes through the outcomes to the states: Unknown becomes LabelUnknown, then SetAside, and ends
// amber.
Shade shadeOf(RowBook::Label label)
{
    switch (label) {
    // None needs some shade, as PortTile::showLabel asks for one even while it hides the label.
    case RowBook::Label::None:
    case RowBook::Label::Sent:
        return shadeOf(Outcome::LabelSent);
    case RowBook::Label::Printed:
        return shadeOf(Outcome::LabelPrinted);
    case RowBook::Label::Failed:
        return shadeOf(Outcome::LabelFailed);
    case RowBook::Label::Unknown:
        break;
    }
    return shadeOf(Outcome::LabelUnknown);
}
