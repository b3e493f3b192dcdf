// The bench window's tiles (TileGrid): a tile for each port of the bench.
#pragma once

#include <QScrollArea>

#include <map>

class BatchEngine;
class PortTile;
class QGridLayout;

// The ports' tiles in a grid as square as the ports allow, in a scroll area for a bench of more
// ports than the window has room for.
class TileGrid : public QScrollArea {
    Q_OBJECT

public:
    explicit TileGrid(QWidget *parent = nullptr);

    // The engine's ports' tiles in place of those before, each ready or with nothing left.
    // check: a check station's, whose ports all have the dongles of done rows to check.
    void layOut(const BatchEngine &engine, bool check);
    // By port.
    const std::map<QString, PortTile *> &tiles() const { return m_tiles; }
    // None for a port with no tile.
    PortTile *tile(const QString &port) const;
    // Brings every tile's time in its state up to date.
    void tick();

signals:
    void reprintClicked(int row);

private:
    QGridLayout *m_grid;
    std::map<QString, PortTile *> m_tiles;
};
