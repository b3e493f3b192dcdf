// A port's tile on the bench window (PortTile).
#pragma once

#include "batchengine/batchengine.h"

#include <QElapsedTimer>
#include <QFrame>

class ElidedLabel;
class QLabel;
class QPushButton;

// A port of the bench as the operator sees it from a step away: the port and its adapter (a long
// name with its middle left out, whole in the tile's tooltip), its state in large type on the
// state's colour, what it is about (the row and its local IP, or the dongle's settings), and how
// long it has been in that state; with labels, the label of its row and a Reprint.
class PortTile : public QFrame {
    Q_OBJECT

public:
    PortTile(const QString &port, const QString &adapter, QWidget *parent = nullptr);

    // Before the bench starts: ready, or nothing left when the plan has no row for the port.
    void showReady(bool workLeft);
    void setEvent(const PortEvent &event);
    // Brings the time in the state up to date; the window calls it once a second while it runs.
    void tick();

    // The row the port was last about, kept while its dongle is taken off and the next is
    // waited for, as its label may come then; 0 before any.
    int row() const { return m_row; }
    // The label of that row, in its shade; nothing for none.
    void showLabel(RowBook::Label label, const QString &detail);
    // Reprint is there with labels, and can be clicked for a row done whose label is not on its
    // way already.
    void showReprint(bool labels, bool printable);

signals:
    void reprintClicked(int row);

private:
    void showAdapter(const QString &adapter);
    void paint(PortState state);

    ElidedLabel *m_port;
    ElidedLabel *m_adapter;
    QLabel *m_state;
    QLabel *m_about;
    QLabel *m_elapsed;
    QLabel *m_label;
    QPushButton *m_reprint;
    QElapsedTimer m_since;
    int m_row = 0;
};
