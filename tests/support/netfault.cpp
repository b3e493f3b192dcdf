// Network faults on one loopback TCP port, with nftables and ss -K.
#include "tests/support/netfault.h"

#include "tests/support/childserver.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <atomic>
#include <optional>

#include <unistd.h>

namespace {

// A plain user's PATH may lack the folders of nft and ss.
QString programPath(const QString &name)
{
    // The PATH is searched first. When the fixed folders lack the program too, the result is empty
    // and the process that is given it fails to start.
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(
                                 name, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")})
                           : found;
}

// Unique among the tests that run at once, each a process of its own, and within one.
QString newTableName()
{
    // Counted up before use: process 4321 makes tolvane_netfault_4321_1, then
    // tolvane_netfault_4321_2.
    static std::atomic<int> made{0};
    return QStringLiteral("tolvane_netfault_%1_%2").arg(::getpid()).arg(++made);
}

// Standard output, or why the program failed.
std::optional<QByteArray> outputOf(const QString &program, const QStringList &arguments,
                                   QString &error)
{
    QProcess process;
    process.start(programPath(program), arguments);
    // The wait also fails when the program did not start at all, so a missing program and one that
    // runs longer than 10 s end here as well as a bad exit code.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        error = QStringLiteral("%1 %2: %3 %4")
                    .arg(program, arguments.join(u' '), process.errorString(),
                         QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

} // namespace

NetFault::NetFault(quint16 port)
    : m_port(port)
    , m_table(newTableName())
{
    // Errors come in the same stream as the listing, so that the loop in dropPackets() sees either
    // one.
    m_nft.setProcessChannelMode(QProcess::MergedChannels);
}

NetFault::~NetFault()
{
    restore();
}

QString NetFault::unavailableReason()
{
    if (!childserver::isRoot())
        return QStringLiteral("needs root, to drop packets with nftables and destroy sockets with "
                              "ss -K");
    QString missing = childserver::missingProgram({{"nft", "nftables"}, {"ss", "iproute2"}});
    if (!missing.isEmpty())
        return missing;
    // Listing the tables changes nothing, but shows whether nft works here beyond being installed.
    QString error;
    if (!outputOf(QStringLiteral("nft"), {QStringLiteral("list"), QStringLiteral("tables")}, error))
        return QStringLiteral("nft cannot be used here: %1").arg(error);
    return {};
}

bool NetFault::dropPackets()
{
    // A running nft stands for a table in force, so a second call adds nothing.
    if (m_nft.state() != QProcess::NotRunning)
        return true;
    m_nft.start(programPath(QStringLiteral("nft")), {QStringLiteral("-i")});
    if (!m_nft.waitForStarted()) {
        m_error = QStringLiteral("nft -i: %1").arg(m_nft.errorString());
        return false;
    }
    // Owned by this nft's socket, which the kernel closes when nft ends. Before conntrack and any
    // other table's rules: a packet dropped here goes nowhere. Listed once in force.
    const QString chain = QStringLiteral("chain %1 { type filter hook %1 priority raw; policy "
                                         "accept; %2 \"lo\" tcp sport %3 drop; %2 \"lo\" tcp "
                                         "dport %3 drop; }; ");
    const QString table = QStringLiteral("table inet %1").arg(m_table);
    // The two-argument arg() fills %1 and %2 and leaves %3 to the port. For port 5433 the first
    // chain drops on iif "lo" what has 5433 as its source or destination port, so both requests
    // and replies are caught; the second does the same on oif.
    m_nft.write((table + QStringLiteral(" { flags owner; ") +
                 chain.arg(QStringLiteral("input"), QStringLiteral("iif")).arg(m_port) +
                 chain.arg(QStringLiteral("output"), QStringLiteral("oif")).arg(m_port) +
                 QStringLiteral("}\nlist ") + table + u'\n')
                    .toUtf8());
    QByteArray said;
    const QDeadlineTimer listed(10000);
    // The answer may come in pieces, so the whole text so far is searched. The 10 s are for all
    // reads together, as each wait gets only what remains of them.
    while (!said.contains((table + QStringLiteral(" {")).toUtf8()) && !said.contains("Error") &&
           m_nft.waitForReadyRead(int(listed.remainingTime())))
        said += m_nft.readAll();
    if (said.contains((table + QStringLiteral(" {")).toUtf8()))
        return true;
    m_error = QStringLiteral("nft: %1").arg(QString::fromLocal8Bit(said).trimmed());
    // Ends the nft that took no table; left running, it would make the next call return true at
    // once.
    restore();
    return false;
}

bool NetFault::restore()
{
    if (m_nft.state() == QProcess::NotRunning)
        return true;
    // The end of its input makes the interactive nft quit, and its table goes with it.
    m_nft.closeWriteChannel();
    if (m_nft.waitForFinished(10000))
        return true;
    m_error = QStringLiteral("nft -i does not end");
    // The table goes with a killed nft too, so the result is still true once the process has
    // ended, though m_error keeps the message.
    m_nft.kill();
    return m_nft.waitForFinished();
}

bool NetFault::killSockets()
{
    const auto killed = outputOf(QStringLiteral("ss"),
                                 {QStringLiteral("-K"), QStringLiteral("-t"), QStringLiteral("dst"),
                                  QStringLiteral("127.0.0.1"), QStringLiteral("dport"),
                                  QStringLiteral("="), QStringLiteral(":%1").arg(m_port)},
                                 m_error);
    if (!killed)
        return false;
    // A line for each socket destroyed, after the heading.
    if (killed->trimmed().count('\n') > 0)
        return true;
    // Reached when the trimmed output is the heading alone, which has no line break left in it;
    // one destroyed socket would leave one.
    m_error = QStringLiteral("ss -K destroyed no socket connected to port %1 (the kernel needs "
                             "CONFIG_INET_DIAG_DESTROY)")
                  .arg(m_port);
    return false;
}
