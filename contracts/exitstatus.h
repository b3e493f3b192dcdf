// The command words' own exit statuses, beside those of <sysexits.h>.
#pragma once

// The exit statuses of the command words that <sysexits.h> has no name for: scripts, and the
// batch that runs the command words as children, tell by them how a command ended.
namespace ExitStatus {
// No answer after five tries: Time Out.
inline constexpr int NoAnswer = 1;
// The port could not be opened: Fail!
inline constexpr int NotOpened = 2;
// The dongle holds other settings than were written.
inline constexpr int Mismatch = 3;
// The port went away in the middle of the command: its adapter was unplugged.
inline constexpr int PortGone = 4;
} // namespace ExitStatus
