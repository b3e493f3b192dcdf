// Network faults on one loopback TCP port, made for real with nftables and ss, for the tests of
// a client and its server on this machine.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

// Drops every TCP packet to and from one port on lo, both ways, by an nftables table of its own
// (a name of its own); and destroys the connections' client ends, as a computer that lost power
// leaves its server. The table belongs to an nft of its own (nft -i), so that it goes with that
// process: by restore(), the destructor, or the test's end however it ends. Needs root.
class NetFault {
public:
    explicit NetFault(quint16 port);
    ~NetFault();
    NetFault(const NetFault &) = delete;
    NetFault &operator=(const NetFault &) = delete;

    // Why no fault can be made here (not root, nft or ss missing or refused), or empty.
    static QString unavailableReason();

    // Once the packets are dropped.
    bool dropPackets();
    // Once they go again.
    bool restore();
    // Each socket of this machine connected to the port destroyed (ss -K): the ends that the
    // server holds, on the port itself, are left to find out for themselves. False when there was
    // none, or the kernel cannot destroy one.
    bool killSockets();

    QString error() const { return m_error; }

private:
    const quint16 m_port;
    const QString m_table;
    QProcess m_nft;
    QString m_error;
};
