// The bench window (BenchWindow): tolvane bench for an operator, on the batch's engine.
#pragma once

#include "batchengine/batchengine.h"
#include "contracts/windowentry.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <map>

class BenchSound;
class ElidedLabel;
class LabelSettings;
class LedgerModel;
class LedgerTable;
class PortPicker;
class PortTile;
class QAction;
class QCheckBox;
class QGridLayout;
class QLayout;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

// The production bench for an operator: the plan, the ports, a tile a port, the totals and the
// ledger, on the engine that tolvane batch drives. The engine decides everything; the window
// shows its events and passes the operator's Start, Finish, Stop Now, Redo and Reprint on to it.
class BenchWindow : public QWidget {
    Q_OBJECT

public:
    // program: the tolvane the engine runs each command in; empty for this program.
    explicit BenchWindow(const BenchLine &line, const QString &program = {},
                         QWidget *parent = nullptr);
    ~BenchWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The parts of the window, top to bottom, and what drives them.
    QLayout *planRow();
    QWidget *tilesArea();
    QLayout *sharedNamesRow();
    QLayout *totalsRow();
    QLayout *buttonsRow();
    void connectEngine();
    void connectControls();

    void openPlanClicked();
    void setPlan(const QString &path);
    void prepare();
    void prepared(const std::optional<BatchEngine::Failure> &failure);
    void showPrepared();
    void portsChanged();
    void labelsChanged();
    void applyLabels();
    BatchRequest requestOf() const;
    bool isPrepared() const;
    QString connectingText() const;
    void startClicked();
    void finishClicked();
    void stopNowClicked();
    void redoClicked();
    void reprint(int row);
    void reprintSelected();
    void previewClicked();
    void testLabelClicked();
    void testLabelAnswered(bool printed, const QString &text);
    void portChanged(const PortEvent &event);
    void lineAdded(const LedgerLine &line);
    void showLabel(PortTile *tile);
    void noted(const BenchNote &note);
    void ended();
    void tick();
    void layOutTiles();
    void showTotals();
    QString ledgerFile() const;
    bool shared() const;
    void updateControls();

    BatchEngine *m_engine;
    BenchSound *m_sound;
    QPushButton *m_openPlan;
    ElidedLabel *m_plan;
    ElidedLabel *m_ledger;
    // The shared ledger's server; none for a ledger in a file.
    ElidedLabel *m_server = nullptr;
    PortPicker *m_ports;
    LabelSettings *m_labels;
    QListWidget *m_messages;
    QGridLayout *m_tileGrid;
    std::map<QString, PortTile *> m_tiles;
    QLabel *m_headline;
    QProgressBar *m_progress;
    QLabel *m_rate;
    QLabel *m_ledgerState;
    LedgerModel *m_ledgerLines;
    LedgerTable *m_ledgerTable;
    QPushButton *m_start;
    QPushButton *m_finish;
    QPushButton *m_stopNow;
    QPushButton *m_redo;
    // The selected ledger line's row: a button, and the same in the table's context menu.
    QPushButton *m_reprintLabel;
    QAction *m_reprintAction;
    QCheckBox *m_soundOn;
    QTimer *m_clock;

    QString m_planPath;
    const QString m_ledgerPath;
    const QString m_planName;
    const QString m_bench;
    const QString m_program;
    // As the command line gives it; the rest of the label's options are in the window.
    const QString m_labelDeadline;
    // What the bench was prepared with; none without a printer.
    std::optional<LabelRequest> m_labelRequest;
    BatchEngine::LabelNames m_labelNames;
    // Rows given again since the ledger was read, for the next prepare.
    QList<int> m_redoRows;
    enum class Stage {
        // No plan, or one the engine refused.
        Unprepared,
        // The shared ledger's server is being asked, beside.
        Preparing,
        Ready,
        // The engine's ports are those of the run that ended: prepared again before the next.
        RunEnded,
    };
    Stage m_stage = Stage::Unprepared;
    bool m_closeWhenEnded = false;
    bool m_startWhenPrepared = false;
    // What is wrong with the label settings, as the messages show it; none to start.
    QStringList m_labelFaults;
};
