// The command words' exit statuses: those of <sysexits.h> that they use, and their own.
#pragma once

// Scripts, and the batch that runs the command words as children, tell by them how a command
// ended.
namespace ExitStatus {
inline constexpr int Ok = 0;

// The numbers of <sysexits.h>, which Windows has not.
inline constexpr int Usage = 64;
inline constexpr int DataError = 65;
inline constexpr int Unavailable = 69;
inline constexpr int CannotCreate = 73;
inline constexpr int IoError = 74;
inline constexpr int TemporaryFailure = 75;

// Those that <sysexits.h> has no name for.
// No answer after five tries: Time Out.
inline constexpr int NoAnswer = 1;
// The port could not be opened: Fail!
inline constexpr int NotOpened = 2;
// The dongle holds other settings than were written.
inline constexpr int Mismatch = 3;
// The port went away in the middle of the command: its adapter was unplugged.
inline constexpr int PortGone = 4;
} // namespace ExitStatus
