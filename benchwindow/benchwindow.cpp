// BenchWindow: the plan, ports, tiles, totals, ledger and labels laid out, the engine's events
// shown and the operator's buttons passed on; its preparing is in benchwindowpreparing.cpp.
#include "benchwindow/benchwindow.h"

#include "benchfront/benchtexts.h"
#include "benchwindow/benchbuttons.h"
#include "benchwindow/benchsound.h"
#include "benchwindow/benchtotals.h"
#include "benchwindow/elidedlabel.h"
#include "benchwindow/labelsettings.h"
#include "benchwindow/ledgermodel.h"
#include "benchwindow/ledgertable.h"
#include "benchwindow/portpicker.h"
#include "benchwindow/porttile.h"
#include "benchwindow/redodialog.h"
#include "benchwindow/rememberedports.h"
#include "benchwindow/scankeys.h"
#include "benchwindow/sharednames.h"
#include "benchwindow/tilegrid.h"
#include "benchwindow/windowlabels.h"
#include "ledger/sharedledger.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

// The order of the body matters. tilesArea() makes m_tiles, which connectControls() connects, so
// the layout is built before the signals are wired. Ports, labels and plan are filled in last,
// when the widgets exist and the slots are connected. Moving setPlan() up would prepare a bench
// whose window is half built.
BenchWindow::BenchWindow(const BenchLine &line, const QString &program, BenchKind kind,
                         QWidget *parent)
    : QWidget(parent)
    , m_engine(new BatchEngine(this))
    , m_sound(new BenchSound(this))
    , m_openPlan(new QPushButton(QStringLiteral("&Open Plan…"), this))
    , m_plan(new ElidedLabel(this))
    , m_ledger(new ElidedLabel(this))
    , m_ports(new PortPicker(this))
    , m_labels(new LabelSettings(this))
    , m_messages(new QListWidget(this))
    , m_windowLabels(new WindowLabels(m_engine, m_labels, m_messages, line.labelDeadline, this))
    , m_totals(new BenchTotals(this))
    , m_ledgerLines(new LedgerModel(
          SharedLedger::isDatabaseUri(line.ledgerPath) ? LedgerModel::BenchColumn::Shown
                                                       : LedgerModel::BenchColumn::None,
          kind == BenchKind::SetUp ? LedgerModel::UnitColumn::None : LedgerModel::UnitColumn::Shown,
          this))
    , m_ledgerTable(new LedgerTable(m_ledgerLines, this))
    , m_buttons(new BenchButtons(this))
    , m_clock(new QTimer(this))
    , m_kind(kind)
    , m_ledgerPath(line.ledgerPath)
    , m_planName(line.planName)
    , m_bench(line.bench)
    , m_program(program)
{
    setWindowTitle(kind == BenchKind::Check ? QStringLiteral("Tolvane Check Station")
                                            : QStringLiteral("Tolvane Bench"));
    // Room for four tiles and a few ledger lines, on a screen that has it.
    resize(QSize(960, 680).boundedTo(screen()->availableGeometry().size() * 0.9));
    m_messages->setAccessibleName(QStringLiteral("Messages"));
    m_messages->hide();
    // Six lines of text at most, so that a long run of messages scrolls instead of pushing the
    // tiles off the window.
    m_messages->setMaximumHeight(m_messages->fontMetrics().lineSpacing() * 6);

    // Tiles and ledger share the height 3 to 2 as the window grows. The operator can drag the
    // border between them, but can't drag either down to nothing.
    auto *whole = new QSplitter(Qt::Vertical, this);
    whole->addWidget(tilesArea());
    whole->addWidget(m_ledgerTable);
    whole->setStretchFactor(0, 3);
    whole->setStretchFactor(1, 2);
    whole->setChildrenCollapsible(false);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(planRow());
    layout->addWidget(m_messages);
    layout->addWidget(whole, 1);
    layout->addWidget(m_totals);
    layout->addWidget(m_buttons);
    connectEngine();
    connectControls();
    // Scans reach the engine on a check station and on a bench that scans its dongles; a plain
    // set-up bench doesn't listen for them.
    if (kind != BenchKind::SetUp)
        connect(new ScanKeys(this), &ScanKeys::scanned, m_engine, &BatchEngine::scanned);
    // A check station prints no labels.
    m_labels->setVisible(kind != BenchKind::Check);
    m_totals->showProgress(kind != BenchKind::Check);

    // Ports named on the command line win outright: the remembered ones are then not even looked
    // up, and the two lists are never merged.
    if (line.ports.isEmpty())
        m_ports->checkRemembered(rememberedPorts());
    else
        m_ports->check(line.ports);
    m_labels->prefill(line);
    setPlan(line.planPath);
}

// The row returned has no parent yet; the constructor's addLayout() takes ownership of it. Plan
// and ledger paths have the same stretch, so they share the spare width evenly, and both can be
// selected with the mouse for copying.
QLayout *BenchWindow::planRow()
{
    m_plan->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ledger->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *row = new QHBoxLayout;
    row->addWidget(m_openPlan);
    row->addWidget(new QLabel(QStringLiteral("Plan:"), this));
    row->addWidget(m_plan, 1);
    // With a shared ledger the path shown beside this is captioned as a journal, not as the
    // ledger.
    row->addWidget(
        new QLabel(shared() ? QStringLiteral("Journal:") : QStringLiteral("Ledger:"), this));
    row->addWidget(m_ledger, 1);
    return row;
}

// The ports to choose from beside a tile for each port of the bench, under the names the bench
// goes by in a shared ledger.
QWidget *BenchWindow::tilesArea()
{
    auto *settings = new QWidget(this);
    auto *settingsColumn = new QVBoxLayout(settings);
    settingsColumn->setContentsMargins({});
    auto *portsBox = new QGroupBox(QStringLiteral("Ports"), this);
    auto *portsLayout = new QVBoxLayout(portsBox);
    portsLayout->addWidget(m_ports);
    settingsColumn->addWidget(portsBox, 1);
    settingsColumn->addWidget(m_labels);

    // Made here and not in the constructor's initializer list, so nothing may use m_tiles before
    // tilesArea() has run.
    m_tiles = new TileGrid(this);
    auto *tilesColumn = new QWidget(this);
    auto *column = new QVBoxLayout(tilesColumn);
    column->setContentsMargins({});
    // Only a bench on a shared ledger gets the names row; code that uses m_sharedNames has to ask
    // shared() first.
    if (shared()) {
        m_sharedNames = new SharedNames(m_planName, m_bench, this);
        column->addWidget(m_sharedNames);
    }
    column->addWidget(m_tiles, 1);

    auto *area = new QSplitter(Qt::Horizontal, this);
    area->addWidget(settings);
    area->addWidget(tilesColumn);
    // Only the tiles' side has a stretch, so a wider window gives its extra width to the tiles and
    // leaves the settings as they are.
    area->setStretchFactor(1, 1);
    area->setChildrenCollapsible(false);
    return area;
}

void BenchWindow::connectEngine()
{
    connect(m_engine, &BatchEngine::prepared, this, &BenchWindow::prepared);
    connect(m_engine, &BatchEngine::portChanged, this, &BenchWindow::portChanged);
    // Every bench's line: with a shared ledger the totals are the whole plan's.
    connect(m_engine, &BatchEngine::recorded, this, &BenchWindow::lineAdded);
    connect(m_engine, &BatchEngine::learned, this, &BenchWindow::lineAdded);
    connect(m_engine, &BatchEngine::noted, this, &BenchWindow::noted);
    // Goes straight to the labels' helper; the window itself keeps nothing of a test label's
    // answer.
    connect(m_engine, &BatchEngine::testLabelAnswered, m_windowLabels, &WindowLabels::testAnswered);
    connect(m_engine, &BatchEngine::ended, this, &BenchWindow::ended);
}

void BenchWindow::connectControls()
{
    connect(m_openPlan, &QPushButton::clicked, this, &BenchWindow::openPlanClicked);
    connect(m_ports, &PortPicker::changed, this, &BenchWindow::portsChanged);
    connect(m_buttons, &BenchButtons::startClicked, this, &BenchWindow::startClicked);
    connect(m_buttons, &BenchButtons::finishClicked, this, &BenchWindow::finishClicked);
    connect(m_buttons, &BenchButtons::stopNowClicked, this, &BenchWindow::stopNowClicked);
    connect(m_buttons, &BenchButtons::redoClicked, this, &BenchWindow::redoClicked);
    connect(m_labels, &LabelSettings::changed, this, &BenchWindow::labelsChanged);
    connect(m_labels, &LabelSettings::previewAsked, m_windowLabels, &WindowLabels::preview);
    connect(m_labels, &LabelSettings::testLabelAsked, m_windowLabels, &WindowLabels::printTest);
    connect(m_buttons, &BenchButtons::reprintClicked, this, &BenchWindow::reprintSelected);
    connect(m_tiles, &TileGrid::reprintClicked, m_windowLabels, &WindowLabels::reprint);
    // The table's context menu is made of the actions added to it, so this entry shares the
    // button's enabled state and ends in the same reprintClicked signal.
    m_ledgerTable->addAction(m_buttons->reprintAction());
    m_ledgerTable->setContextMenuPolicy(Qt::ActionsContextMenu);
    // Reprint Label depends on a selected line. The connection belongs to the selection model the
    // table has now: giving the table another model later would replace it, and this would have to
    // be connected again.
    connect(m_ledgerTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &BenchWindow::updateControls);
    // Only the times shown change between events, so a second is fine enough.
    m_clock->setInterval(1000);
    connect(m_clock, &QTimer::timeout, this, &BenchWindow::tick);
}

BenchWindow::~BenchWindow()
{
    // The engine, the window's first child, goes first, and with it the lines the model reads.
    m_ledgerLines->clear();
}

// A running bench is never closed directly. The close is refused, the operator chooses, and the
// window closes itself later: from ended(), when m_closeWhenEnded is set, or from the end of this
// method when the run was over before the choice was made. In that second case ended() has already
// run without the flag, so it can't have closed the window.
void BenchWindow::closeEvent(QCloseEvent *event)
{
    if (!m_engine->running()) {
        event->accept();
        return;
    }
    // Refused before the question is asked, as every path from here on leaves the window open for
    // now.
    event->ignore();
    const bool check = m_kind == BenchKind::Check;
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Dongles are being %1. Finish them first, or stop now?")
                        .arg(check ? QStringLiteral("checked") : QStringLiteral("set up")),
                    QMessageBox::NoButton, this);
    box.setInformativeText(
        check ? QStringLiteral("Finish takes no new dongle and lets the checks in progress "
                               "finish. Stop Now ends them at once.")
              : QStringLiteral("Finish takes no new dongle and lets the commands in progress "
                               "finish. Stop Now ends them at once, and their rows are set "
                               "aside."));
    QPushButton *finish = box.addButton(QStringLiteral("&Finish First"), QMessageBox::AcceptRole);
    QPushButton *stop = box.addButton(QStringLiteral("Stop &Now"), QMessageBox::DestructiveRole);
    QPushButton *goOn = box.addButton(QStringLiteral("&Go On"), QMessageBox::RejectRole);
    // Enter and Escape both mean Go On, so a stray key neither finishes nor stops the bench.
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    if (box.clickedButton() != finish && box.clickedButton() != stop)
        return;
    // Set before the engine is told, so that a run ending inside finish() or stopNow() already
    // finds the flag in ended().
    m_closeWhenEnded = true;
    if (box.clickedButton() == finish)
        m_engine->finish();
    else
        m_engine->stopNow();
    // The bench may have ended by itself while the box was open.
    if (!m_engine->running())
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    updateControls();
}

// Takes two clicks' worth of states: after a run it only prepares again and leaves the start for
// later, and from Ready it starts at once. In any other stage the click does nothing.
void BenchWindow::startClicked()
{
    if (m_stage == Stage::RunEnded) {
        // Started once the ledger is read again, which a shared one does beside.
        m_startWhenPrepared = true;
        prepare();
        return;
    }
    if (m_stage != Stage::Ready)
        return;
    // Ports and label settings are remembered only when a run really starts, so choices merely
    // tried out don't replace the last ones used.
    rememberPorts(m_engine->ports());
    m_labels->remember();
    m_redoRows.clear();
    m_engine->start();
    // A run may be over by the time start() returns. ended() has then already stopped the clock,
    // and starting it regardless would leave it ticking with no run to stop it.
    if (m_engine->running())
        m_clock->start();
    showTotals();
    updateControls();
}

void BenchWindow::finishClicked()
{
    m_engine->finish();
    updateControls();
}

void BenchWindow::stopNowClicked()
{
    // No is the default. The question runs its own event loop, so dongles go on being worked on
    // until it is answered.
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        m_kind == BenchKind::Check
            ? QStringLiteral("Stop now? The checks in progress end at once.")
            : QStringLiteral("Stop now? The commands in progress end at once, and the rows being "
                             "written are set aside until their dongles have been checked."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer == QMessageBox::Yes)
        m_engine->stopNow();
    updateControls();
}

void BenchWindow::redoClicked()
{
    RedoDialog dialog(m_engine->book(), this);
    dialog.exec();
    const std::optional<int> row = dialog.row();
    if (!row)
        return;
    // redo() returns the reason when it refuses and nothing when it accepts, so a value here is
    // the failure case.
    if (const std::optional<QString> refused = m_engine->redo(*row)) {
        QMessageBox::warning(
            this, windowTitle(),
            QStringLiteral("Row %1 cannot be given again: %2").arg(*row).arg(*refused));
        return;
    }
    // Noted only once the engine has accepted the row. startClicked() empties the list as the run
    // begins.
    m_redoRows << *row;
    showTotals();
    updateControls();
}

void BenchWindow::reprintSelected()
{
    // The index is the line's place in the table, not the plan's row. If the line at index 12 is
    // about row 7, it is row 7's label that is printed.
    const QModelIndexList selected = m_ledgerTable->selectionModel()->selectedRows();
    if (!selected.isEmpty())
        m_windowLabels->reprint(m_ledgerLines->lineAt(selected.constFirst().row()).row);
}

void BenchWindow::portChanged(const PortEvent &event)
{
    // A port without a tile is no error: its event is skipped here but can still sound. The event
    // is set before the label is shown, since it may bring the tile another row.
    if (PortTile *tile = m_tiles->tile(event.port)) {
        tile->setEvent(event);
        m_windowLabels->showOn(tile, isPrepared());
    }
    if (m_buttons->soundOn())
        m_sound->play(BenchTexts::soundOf(event));
}

// The model gets the line first, then the totals, then the tiles. A line about row 7 refreshes the
// label only on tiles whose row() is 7; the others keep what they show.
void BenchWindow::lineAdded(const LedgerLine &line)
{
    m_ledgerLines->addLine(line);
    showTotals();
    for (const auto &[port, tile] : m_tiles->tiles()) {
        if (tile->row() == line.row)
            m_windowLabels->showOn(tile, isPrepared());
    }
}

void BenchWindow::noted(const BenchNote &note)
{
    m_messages->addItem(BenchTexts::noteOf(note));
    m_messages->show();
    // The notice stays up from an unreachable note until a reached one; other kinds of note only
    // add to the messages.
    if (note.kind == BenchNote::Kind::LedgerUnreachable) {
        m_totals->showLedgerUnreachable(note.reason);
    } else if (note.kind == BenchNote::Kind::LedgerReached) {
        m_totals->showLedgerReached();
    }
}

void BenchWindow::ended()
{
    m_clock->stop();
    // Set before updateControls(), and what makes the next Start read the ledger again instead of
    // running on the old state.
    m_stage = Stage::RunEnded;
    m_messages->addItems(BenchTexts::openRows(m_engine->book()));
    m_messages->setVisible(m_messages->count() > 0);
    // The clock has stopped, so one last tick brings the times and totals to their final state.
    tick();
    updateControls();
    // Queued: the close that asked may still be on the stack, and a window closes once at a time.
    if (m_closeWhenEnded)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void BenchWindow::tick()
{
    m_tiles->tick();
    showTotals();
}

// Shows the label state on all tiles after a layout, where portChanged() and lineAdded() refresh
// only those their event concerns.
void BenchWindow::layOutTiles()
{
    m_tiles->layOut(*m_engine, m_kind == BenchKind::Check);
    for (const auto &[port, tile] : m_tiles->tiles())
        m_windowLabels->showOn(tile, isPrepared());
}

void BenchWindow::showTotals()
{
    // The engine's totals are asked for only once the bench is prepared. Before that the headline
    // says why there are none, and Preparing is tested ahead of the empty plan path, so connecting
    // is what shows while both hold.
    const bool known = isPrepared();
    const BatchTotals totals = known ? m_engine->totals() : BatchTotals{};
    const bool check = m_kind == BenchKind::Check;
    m_totals->showTotals(known && check                ? BenchTexts::checkHeadline(totals)
                         : known                       ? BenchTexts::headline(totals)
                         : m_stage == Stage::Preparing ? connectingText(m_ledgerPath)
                         : m_planPath.isEmpty()        ? QStringLiteral("no plan")
                                                       : QStringLiteral("not ready"),
                         totals);
}

// Works everything out afresh from the engine, the stage and the selection, so it can be called at
// any time. It must be called after whatever changes one of them: tick() doesn't do it.
void BenchWindow::updateControls()
{
    const bool busy = m_engine->running();
    const bool known = isPrepared();
    const BatchTotals totals = known ? m_engine->totals() : BatchTotals{};
    m_openPlan->setEnabled(!busy);
    m_ports->setEnabled(!busy);
    m_labels->setLocked(busy);
    m_labels->setLabelsReady(known && m_windowLabels->ready());
    const bool lineSelected = m_ledgerTable->selectionModel()->hasSelection();
    // A check station checks done rows, and gives none again.
    const bool check = m_kind == BenchKind::Check;
    // With 40 rows, 38 done, 1 failed, 1 set aside and none left, Start is off and Redo on. A
    // check station can start with none left, but never redoes. While a run is on, Start and Redo
    // are off, Finish and Stop Now are on, and Reprint still follows the selected line. Faulty
    // label settings hold back Start.
    m_buttons->allow({.start = !busy && known && (check || totals.left > 0) &&
                               !m_engine->ports().isEmpty() && !m_windowLabels->faulty(),
                      .finish = busy,
                      .stopNow = busy,
                      .redo = !busy && known && !check && totals.failed + totals.setAside > 0,
                      .reprint = known && m_windowLabels->ready() && lineSelected});
}

// Check is tested first, so a line that asks for both a check and scanning gives a check station.
BenchKind benchKindOf(const BenchLine &line)
{
    if (line.check)
        return BenchKind::Check;
    return line.scan ? BenchKind::Scanned : BenchKind::SetUp;
}
