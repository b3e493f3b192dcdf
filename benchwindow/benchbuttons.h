// The bench window's buttons (BenchButtons): what the operator tells the bench to do.
#pragma once

#include <QWidget>

class QAction;
class QCheckBox;
class QPushButton;

// Start, Finish, Stop Now, Redo and Reprint Label in a row under the totals, and whether the
// bench sounds. The window allows each as the bench's stage does.
class BenchButtons : public QWidget {
    Q_OBJECT

public:
    explicit BenchButtons(QWidget *parent = nullptr);

    struct Allowed {
        bool start;
        bool finish;
        bool stopNow;
        bool redo;
        bool reprint;
    };
    void allow(const Allowed &allowed);
    bool soundOn() const;
    // Reprint Label again, for the ledger table's context menu.
    QAction *reprintAction() const { return m_reprintAction; }

signals:
    void startClicked();
    void finishClicked();
    void stopNowClicked();
    void redoClicked();
    // Of the selected ledger line's row, by the button or the action.
    void reprintClicked();

private:
    QPushButton *m_start;
    QPushButton *m_finish;
    QPushButton *m_stopNow;
    QPushButton *m_redo;
    QPushButton *m_reprintLabel;
    QAction *m_reprintAction;
    QCheckBox *m_soundOn;
};
