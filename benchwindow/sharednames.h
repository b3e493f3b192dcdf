// The bench window's names in a shared ledger (SharedNames): the plan's, the bench's and the
// server's.
#pragma once

#include <QWidget>

class ElidedLabel;

// The names the bench goes by in a shared ledger, above its tiles, and the server it is
// prepared on.
class SharedNames : public QWidget {
    Q_OBJECT

public:
    // Empty names: as the engine names them.
    SharedNames(const QString &planName, const QString &bench, QWidget *parent = nullptr);

    void setServer(const QString &name);

private:
    ElidedLabel *m_server;
};

// "connecting to HOST:PORT/DATABASE…", of what the URI names, never its password (which it
// cannot hold: one that does is refused).
QString connectingText(const QString &ledgerUri);
