#include "benchwindow/porttile.h"

#include "benchfront/benchtexts.h"
#include "benchwindow/shades.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
QLabel *label(QWidget *parent, qreal scale, bool bold)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QString durationText(qint64 ms)
{
    const qint64 seconds = ms / 1000;
    if (seconds < 60)
        return QStringLiteral("for %1 s").arg(seconds);
    return QStringLiteral("for %1 min %2 s")
        .arg(seconds / 60)
        .arg(seconds % 60, 2, 10, QChar(u'0'));
}
} // namespace

PortTile::PortTile(const QString &port, const QString &adapter, QWidget *parent)
    : QFrame(parent)
    , m_port(label(this, 1.4, true))
    , m_adapter(label(this, 1, false))
    , m_state(label(this, 2, true))
    , m_about(label(this, 1.2, false))
    , m_elapsed(label(this, 1, false))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setMinimumWidth(fontMetrics().averageCharWidth() * 30);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_port);
    layout->addWidget(m_adapter);
    layout->addStretch();
    layout->addWidget(m_state);
    layout->addWidget(m_about);
    layout->addStretch();
    layout->addWidget(m_elapsed);
    m_port->setText(port);
    m_adapter->setText(adapter);
    m_adapter->setVisible(!adapter.isEmpty());
    setAccessibleName(port);
    showReady(true);
}

void PortTile::showReady(bool workLeft)
{
    m_state->setText(BenchTexts::readyText(workLeft));
    setAccessibleDescription(m_state->text());
    paint(workLeft ? PortState::Waiting : PortState::Ended);
}

void PortTile::setEvent(const PortEvent &event)
{
    if (!event.adapter.isEmpty()) {
        m_adapter->setText(event.adapter);
        m_adapter->show();
    }
    // An ended port keeps its last line below, so that a row done just before stays in sight.
    const bool ended = event.state == PortState::Ended;
    const QString last = m_state->text();
    const QString text = BenchTexts::tileText(event);
    m_state->setText(text);
    m_about->setText(ended ? last : BenchTexts::aboutOf(event));
    setAccessibleDescription(text);
    paint(event.state);
    m_since.start();
    tick();
}

void PortTile::tick()
{
    m_elapsed->setText(m_since.isValid() ? durationText(m_since.elapsed()) : QString());
}

void PortTile::paint(PortState state)
{
    const Shade shade = shadeOf(state);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, shade.background);
    colours.setColor(QPalette::WindowText, shade.text);
    setPalette(colours);
}
