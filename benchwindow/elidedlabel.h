// A label for a long name, as a port's stable name on its tile.
#pragma once

#include <QLabel>

// A name shown whole where it fits and otherwise with its middle left out, as the end of a
// port's stable name (its serial number and interface) tells two adapters apart; the whole name
// in its tooltip and accessible name. It never widens its window: the room decides.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    void setName(const QString &name);
    QString name() const { return m_name; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void elide();

    QString m_name;
};
