// The bench window (BenchWindow): tolvane bench for an operator, on the batch's engine.
#pragma once

#include "batchengine/batchengine.h"
#include "contracts/windowentry.h"

#include <QList>
#include <QString>
#include <QWidget>

class BenchButtons;
class BenchSound;
class BenchTotals;
class ElidedLabel;
class LabelSettings;
class LedgerModel;
class LedgerTable;
class PortPicker;
class QLayout;
class QListWidget;
class QPushButton;
class QTimer;
class SharedNames;
class TileGrid;
class WindowLabels;

// What the bench does with each dongle, as --scan and --check make it.
enum class BenchKind {
    // Sets it up with a row.
    SetUp,
    // Sets it up once it has been scanned, the code its unit.
    Scanned,
    // A check station: its label scanned and compared with it and the ledger.
    Check,
};

// As the command line asks: a check station scans its labels whether --scan is given or not.
BenchKind benchKindOf(const BenchLine &line);

// The production bench for an operator: the plan, the ports, a tile a port, the totals and the
// ledger, on the engine that tolvane batch drives. The engine decides everything; the window
// shows its events and passes the operator's Start, Finish, Stop Now, Redo and Reprint on to it.
class BenchWindow : public QWidget {
    Q_OBJECT

public:
    // program: the tolvane the engine runs each command in; empty for this program.
    explicit BenchWindow(const BenchLine &line, const QString &program = {},
                         BenchKind kind = BenchKind::SetUp, QWidget *parent = nullptr);
    ~BenchWindow() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    // The parts of the window, top to bottom, and what drives them.
    QLayout *planRow();
    QWidget *tilesArea();
    void connectEngine();
    void connectControls();

    // The stage of preparing (benchwindowpreparing.cpp).
    void openPlanClicked();
    void setPlan(const QString &path);
    void prepare();
    void prepared(const std::optional<BatchEngine::Failure> &failure);
    void showPrepared();
    void portsChanged();
    void labelsChanged();
    BatchRequest requestOf() const;
    bool isPrepared() const;
    QString ledgerFile() const;
    bool shared() const;

    // The stage of running, and the engine's events shown.
    void startClicked();
    void finishClicked();
    void stopNowClicked();
    void redoClicked();
    void reprintSelected();
    void portChanged(const PortEvent &event);
    void lineAdded(const LedgerLine &line);
    void noted(const BenchNote &note);
    void ended();
    void tick();
    void layOutTiles();
    void showTotals();
    void updateControls();

    BatchEngine *m_engine;
    BenchSound *m_sound;
    QPushButton *m_openPlan;
    ElidedLabel *m_plan;
    ElidedLabel *m_ledger;
    PortPicker *m_ports;
    LabelSettings *m_labels;
    QListWidget *m_messages;
    // What m_labels gives the engine.
    WindowLabels *m_windowLabels;
    // Made with the tiles' area.
    TileGrid *m_tiles = nullptr;
    // With a shared ledger only.
    SharedNames *m_sharedNames = nullptr;
    BenchTotals *m_totals;
    LedgerModel *m_ledgerLines;
    LedgerTable *m_ledgerTable;
    BenchButtons *m_buttons;
    QTimer *m_clock;

    const BenchKind m_kind;
    QString m_planPath;
    const QString m_ledgerPath;
    const QString m_planName;
    const QString m_bench;
    const QString m_program;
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
};
