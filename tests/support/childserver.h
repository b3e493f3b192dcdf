#pragma once

#include <QProcess>
#include <QStringList>

#include <initializer_list>
#include <utility>

// For the servers a test runs as children of its own: as an unprivileged user where it can
// (nobody when the test runs as root), and killed should the test die.
namespace childserver {

bool isRoot();
// setpriv and its options, to which the command is added; the signal the command gets should the
// test die.
QStringList command(const QString &deathSignal = QStringLiteral("SIGKILL"));
// Gives nobody a path the test made, when the test runs as root.
bool handOver(const QString &path);
// The name of the user and of the group the servers run as.
QString userName();
QString groupName();
// Waits, up to 10 s, until the child has made the path (its socket): false should it end first.
bool waitForPath(const QProcess &process, const QString &path);
// Ends a child the test started, at once.
void stop(QProcess &process);
// The first of the programs that is not installed, and the package that brings it, or empty.
QString missingProgram(std::initializer_list<std::pair<const char *, const char *>> programs);

} // namespace childserver
