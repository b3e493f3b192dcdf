// The bench window's choice of ports.
#pragma once

#include <QStringList>
#include <QWidget>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// The ports of the bench: the system's serial ports, each with a check box and in its tooltip
// what the system knows of it, as "tolvane ports" lists them, and any other path added by hand.
// The ports the plan names are checked and cannot be taken off, as the bench drives them anyway.
class PortPicker : public QWidget {
    Q_OBJECT

public:
    explicit PortPicker(QWidget *parent = nullptr);

    QStringList checkedPorts() const;
    // Checks the ports, adding those not in the list.
    void check(const QStringList &ports);
    // Checks the ports of the last start, until the operator or a plan decides otherwise; with
    // no changed(), as the plan that follows decides.
    void checkRemembered(const QStringList &ports);
    // The plan's ports, checked and held so. A plan that names ports takes the place of those
    // remembered: whether that unchecked any.
    bool holdChecked(const QStringList &ports);

signals:
    // The ports checked have changed.
    void changed();

private:
    QListWidgetItem *item(const QString &port);
    void addTyped();

    QListWidget *m_list;
    QLineEdit *m_other;
    QPushButton *m_add;
    // Checked as remembered, not chosen since.
    QStringList m_remembered;
};
