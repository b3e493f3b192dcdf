// TileGrid: the tiles made anew for the bench's ports, a column more at each square number.
#include "benchwindow/tilegrid.h"

#include "batchengine/batchengine.h"
#include "benchwindow/porttile.h"
#include "link/portname.h"
#include "link/systemports.h"

#include <QGridLayout>

#include <cmath>

TileGrid::TileGrid(QWidget *parent)
    : QScrollArea(parent)
    , m_grid(new QGridLayout)
{
    auto *tiles = new QWidget;
    tiles->setLayout(m_grid);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setWidget(tiles);
    setFocusPolicy(Qt::NoFocus);
}

// A grid as square as the ports allow: 1 port alone, 2 to 4 in two columns, up to 9 in three,
// up to 16 in four.
void TileGrid::layOut(const BatchEngine &engine, bool check)
{
    for (const auto &[port, tile] : m_tiles)
        delete tile;
    m_tiles.clear();
    const QStringList ports = engine.ports();
    const int columns = std::clamp(int(std::ceil(std::sqrt(double(ports.size())))), 1, 4);
    for (int i = 0; i < ports.size(); ++i) {
        auto *tile = new PortTile(ports[i], stableNameOf(systemPortName(ports[i])));
        tile->showReady(check || engine.book().hasWorkFor(ports[i]));
        connect(tile, &PortTile::reprintClicked, this, &TileGrid::reprintClicked);
        m_grid->addWidget(tile, i / columns, i % columns);
        m_tiles[ports[i]] = tile;
    }
}

PortTile *TileGrid::tile(const QString &port) const
{
    const auto tile = m_tiles.find(port);
    return tile == m_tiles.end() ? nullptr : tile->second;
}

void TileGrid::tick()
{
    for (const auto &[port, tile] : m_tiles)
        tile->tick();
}
