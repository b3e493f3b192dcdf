// A barcode scanner's keys in the bench window (ScanKeys): the codes it types, wherever the focus
// is but in a text field.
#pragma once

#include <QObject>
#include <QString>

class QKeyEvent;
class QWidget;

// A scanner is a keyboard that types its code and Enter faster than a person types. Watching
// the whole application, this gathers the printable keys that no text field is typed in and
// gives the code on Enter or Return; the keys are kept from the widget that has the focus, so
// that a scan never presses a button by its letter. A key that comes more than GapMs after the
// one before starts a new code: keys pressed by hand before a scan are no part of it.
class ScanKeys : public QObject {
    Q_OBJECT

public:
    // A scanner types a character every few milliseconds, a wireless one in bursts some tens of
    // milliseconds apart; a person seldom presses two keys within 100 ms, and a key pressed by
    // hand before a scan comes seconds before it. Longer would join more keys typed by hand to
    // a scan; shorter could cut a wireless scanner's code in two.
    static constexpr unsigned long GapMs = 100;

    // Watches the application's keys while it lives.
    explicit ScanKeys(QObject *parent = nullptr);
    ~ScanKeys() override;

    // Whether the widget keeps its keys: a text field the operator types in.
    static bool typedIn(const QWidget *widget);

signals:
    void scanned(const QString &code);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keyPressed(const QKeyEvent &key);

    QString m_code;
    // The time of the code's last key, as the window system stamped it.
    unsigned long m_last = 0;
};
