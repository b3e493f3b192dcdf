// A ledger line's outcomes: their names, and which of them move a row on.
#include "ledger/ledger.h"

#include <algorithm>
#include <array>

namespace {
// Holds the twelve outcomes that outcomeName() has a case for. outcomeNamed() searches nothing
// else, so an outcome missing here could be written by name but not read back.
constexpr std::array AllOutcomes{
    Outcome::Taken,       Outcome::Done,         Outcome::Failed,    Outcome::SetAside,
    Outcome::AlreadyDone, Outcome::Released,     Outcome::LabelSent, Outcome::LabelPrinted,
    Outcome::LabelFailed, Outcome::LabelUnknown, Outcome::Checked,   Outcome::CheckFailed};
} // namespace

QString outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Taken:
        return QStringLiteral("taken");
    case Outcome::Done:
        return QStringLiteral("done");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::SetAside:
        return QStringLiteral("set-aside");
    case Outcome::AlreadyDone:
        return QStringLiteral("already-done");
    case Outcome::Released:
        return QStringLiteral("released");
    case Outcome::LabelSent:
        return QStringLiteral("label-sent");
    case Outcome::LabelPrinted:
        return QStringLiteral("label-printed");
    case Outcome::LabelFailed:
        return QStringLiteral("label-failed");
    case Outcome::LabelUnknown:
        return QStringLiteral("label-unknown");
    case Outcome::Checked:
        return QStringLiteral("checked");
    // Leaves the switch for the return below, so every path gives a name. Without a default, a
    // compiler can warn of an outcome that has no case.
    case Outcome::CheckFailed:
        break;
    }
    return QStringLiteral("check-failed");
}

bool isLabelOutcome(Outcome outcome)
{
    // A range test, so it rests on the order in the enum: a label outcome declared outside these
    // two would pass movesRow() and change the row's state.
    return outcome >= Outcome::LabelSent && outcome <= Outcome::LabelUnknown;
}

bool isCheckOutcome(Outcome outcome)
{
    return outcome == Outcome::Checked || outcome == Outcome::CheckFailed;
}

bool movesRow(Outcome outcome)
{
    return !isLabelOutcome(outcome) && !isCheckOutcome(outcome);
}

std::optional<Outcome> outcomeNamed(const QString &name)
{
    // Searches through outcomeName(), so the two directions cannot disagree. The match is exact:
    // "set-aside" gives SetAside, "Set-Aside" or an empty text gives nothing.
    const auto outcome = std::find_if(AllOutcomes.begin(), AllOutcomes.end(),
                                      [&](Outcome o) { return outcomeName(o) == name; });
    return outcome == AllOutcomes.end() ? std::nullopt : std::optional(*outcome);
}
