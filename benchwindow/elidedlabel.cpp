// ElidedLabel: the name cut in its middle to the width its room gives.
#include "benchwindow/elidedlabel.h"

namespace {
// Enough of a name to see which it is, and the ellipsis.
constexpr int ShortestChars = 8;
} // namespace

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setWordWrap(false);
}

void ElidedLabel::setName(const QString &name)
{
    m_name = name;
    setToolTip(name);
    setAccessibleName(name);
    updateGeometry();
    elide();
}

QSize ElidedLabel::sizeHint() const
{
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(m_name) + margins.left() + margins.right() +
                2 * margin(),
            QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {fontMetrics().averageCharWidth() * ShortestChars, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    const int room = contentsRect().width() - 2 * margin();
    setText(fontMetrics().elidedText(m_name, Qt::ElideMiddle, room));
}
