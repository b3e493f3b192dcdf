// PortTile: the state's word, shade and time, the row or dongle it is about, its label and its
// Reprint.
#include "benchwindow/porttile.h"

#include "benchfront/benchtexts.h"
#include "benchwindow/elidedlabel.h"
#include "benchwindow/shades.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Room for a state's word in large type beside three others in a row of four tiles, on a screen
// 1024 wide.
constexpr int TileChars = 20;

template <typename Label> Label *label(QWidget *parent, qreal scale, bool bold)
{
    auto *label = new Label(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(bold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    // A scanned unit or a device's reason is shown as it is, never taken for markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Wrapped at its blanks; a word longer than the tile (a port's path in a reason) is cut at the
// tile's edge rather than widen the tile past its neighbours.
QLabel *wrapped(QWidget *parent, qreal scale, bool bold)
{
    auto *wrapped = label<QLabel>(parent, scale, bold);
    wrapped->setWordWrap(true);
    QSizePolicy policy = wrapped->sizePolicy();
    policy.setHorizontalPolicy(QSizePolicy::Ignored);
    wrapped->setSizePolicy(policy);
    return wrapped;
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
    , m_port(label<ElidedLabel>(this, 1.4, true))
    , m_adapter(label<ElidedLabel>(this, 1, false))
    , m_state(wrapped(this, 2, true))
    , m_about(wrapped(this, 1.2, false))
    , m_elapsed(label<QLabel>(this, 1, false))
    , m_label(wrapped(this, 1, true))
    , m_reprint(new QPushButton(QStringLiteral("Reprint"), this))
{
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    setMinimumWidth(fontMetrics().averageCharWidth() * TileChars);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_port);
    layout->addWidget(m_adapter);
    layout->addStretch();
    layout->addWidget(m_state);
    layout->addWidget(m_about);
    layout->addWidget(m_label);
    layout->addStretch();
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_elapsed, 1);
    bottom->addWidget(m_reprint);
    layout->addLayout(bottom);
    // A chip of its own shade: a label failed on a tile of a dongle done must not look done.
    m_label->setAutoFillBackground(true);
    m_label->setMargin(2);
    m_label->hide();
    m_reprint->setToolTip(QStringLiteral("Prints the label of this row again"));
    m_reprint->hide();
    connect(m_reprint, &QPushButton::clicked, this, [this] { emit reprintClicked(m_row); });
    m_port->setName(port);
    setAccessibleName(port);
    showAdapter(adapter);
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
    if (!event.adapter.isEmpty())
        showAdapter(event.adapter);
    // An ended port keeps its last line below, so that a row done just before stays in sight.
    const bool ended = event.state == PortState::Ended;
    const QString last = m_state->text();
    const QString text = BenchTexts::tileText(event);
    m_state->setText(text);
    m_about->setText(ended ? last : BenchTexts::aboutOf(event));
    if (event.row != 0)
        m_row = event.row;
    setAccessibleDescription(text);
    paint(event.state);
    m_since.start();
    tick();
}

void PortTile::tick()
{
    m_elapsed->setText(m_since.isValid() ? durationText(m_since.elapsed()) : QString());
}

void PortTile::showLabel(RowBook::Label label, const QString &detail)
{
    m_label->setText(BenchTexts::labelText(label, detail));
    m_label->setVisible(label != RowBook::Label::None);
    const Shade shade = shadeOf(label);
    QPalette colours = m_label->palette();
    colours.setColor(QPalette::Window, shade.background);
    colours.setColor(QPalette::WindowText, shade.text);
    m_label->setPalette(colours);
}

void PortTile::showReprint(bool labels, bool printable)
{
    m_reprint->setVisible(labels);
    m_reprint->setEnabled(printable);
}

void PortTile::showAdapter(const QString &adapter)
{
    m_adapter->setName(adapter);
    m_adapter->setVisible(!adapter.isEmpty());
    setToolTip(adapter.isEmpty() ? m_port->name() : m_port->name() + u'\n' + adapter);
}

void PortTile::paint(PortState state)
{
    const Shade shade = shadeOf(state);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, shade.background);
    colours.setColor(QPalette::WindowText, shade.text);
    setPalette(colours);
}
