// BenchWindow: the plan, ports, tiles, totals, ledger and labels laid out, the engine's events
// shown and the operator's buttons passed on.
#include "benchwindow/benchwindow.h"

#include "benchfront/benchtexts.h"
#include "benchwindow/benchsound.h"
#include "benchwindow/elidedlabel.h"
#include "benchwindow/labelpreview.h"
#include "benchwindow/labelsettings.h"
#include "benchwindow/ledgermodel.h"
#include "benchwindow/ledgertable.h"
#include "benchwindow/portpicker.h"
#include "benchwindow/porttile.h"
#include "benchwindow/redodialog.h"
#include "ledger/sharedledger.h"
#include "link/portname.h"
#include "link/systemports.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace {
const QString PortsKey = QStringLiteral("ports");

// The ports the system has now: an adapter gone for good is not waited for at every start.
QStringList present(const QStringList &ports)
{
    QStringList there;
    for (const QString &port : ports) {
        if (QFileInfo::exists(systemPortName(port)))
            there << port;
    }
    return there;
}

QLabel *scaledLabel(QWidget *parent, qreal scale)
{
    auto *label = new QLabel(parent);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    return label;
}
} // namespace

BenchWindow::BenchWindow(const BenchLine &line, const QString &program, QWidget *parent)
    : QWidget(parent)
    , m_engine(new BatchEngine(this))
    , m_sound(new BenchSound(this))
    , m_openPlan(new QPushButton(QStringLiteral("&Open Plan…"), this))
    , m_plan(new ElidedLabel(this))
    , m_ledger(new ElidedLabel(this))
    , m_ports(new PortPicker(this))
    , m_labels(new LabelSettings(this))
    , m_messages(new QListWidget(this))
    , m_tileGrid(new QGridLayout)
    , m_headline(scaledLabel(this, 1.5))
    , m_progress(new QProgressBar(this))
    , m_rate(new QLabel(this))
    , m_ledgerState(new QLabel(this))
    , m_ledgerLines(new LedgerModel(SharedLedger::isDatabaseUri(line.ledgerPath)
                                        ? LedgerModel::BenchColumn::Shown
                                        : LedgerModel::BenchColumn::None,
                                    this))
    , m_ledgerTable(new LedgerTable(m_ledgerLines, this))
    , m_start(new QPushButton(QStringLiteral("&Start"), this))
    , m_finish(new QPushButton(QStringLiteral("&Finish"), this))
    , m_stopNow(new QPushButton(QStringLiteral("Stop &Now"), this))
    , m_redo(new QPushButton(QStringLiteral("&Redo…"), this))
    , m_reprintLabel(new QPushButton(QStringLiteral("Reprint &Label"), this))
    , m_reprintAction(new QAction(QStringLiteral("Reprint &Label"), this))
    , m_soundOn(new QCheckBox(QStringLiteral("So&und"), this))
    , m_clock(new QTimer(this))
    , m_ledgerPath(line.ledgerPath)
    , m_planName(line.planName)
    , m_bench(line.bench)
    , m_program(program)
    , m_labelDeadline(line.labelDeadline)
{
    setWindowTitle(QStringLiteral("Tolvane Bench"));
    // Room for four tiles and a few ledger lines, on a screen that has it.
    resize(QSize(960, 680).boundedTo(screen()->availableGeometry().size() * 0.9));
    m_messages->setAccessibleName(QStringLiteral("Messages"));
    m_messages->hide();
    m_messages->setMaximumHeight(m_messages->fontMetrics().lineSpacing() * 6);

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
    layout->addLayout(totalsRow());
    layout->addLayout(buttonsRow());
    connectEngine();
    connectControls();

    if (line.ports.isEmpty())
        m_ports->checkRemembered(present(QSettings().value(PortsKey).toStringList()));
    else
        m_ports->check(line.ports);
    m_labels->prefill(line);
    setPlan(line.planPath);
}

QLayout *BenchWindow::planRow()
{
    m_plan->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_ledger->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *row = new QHBoxLayout;
    row->addWidget(m_openPlan);
    row->addWidget(new QLabel(QStringLiteral("Plan:"), this));
    row->addWidget(m_plan, 1);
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

    auto *tiles = new QWidget;
    tiles->setLayout(m_tileGrid);
    auto *tileArea = new QScrollArea(this);
    tileArea->setWidgetResizable(true);
    tileArea->setFrameShape(QFrame::NoFrame);
    tileArea->setWidget(tiles);
    tileArea->setFocusPolicy(Qt::NoFocus);
    auto *tilesColumn = new QWidget(this);
    auto *column = new QVBoxLayout(tilesColumn);
    column->setContentsMargins({});
    if (shared())
        column->addLayout(sharedNamesRow());
    column->addWidget(tileArea, 1);

    auto *area = new QSplitter(Qt::Horizontal, this);
    area->addWidget(settings);
    area->addWidget(tilesColumn);
    area->setStretchFactor(1, 1);
    area->setChildrenCollapsible(false);
    return area;
}

QLayout *BenchWindow::sharedNamesRow()
{
    auto *row = new QHBoxLayout;
    const std::pair<QString, QString> names[] = {
        {QStringLiteral("Plan name:"),
         m_planName.isEmpty() ? QStringLiteral("the plan file's name") : m_planName},
        {QStringLiteral("Bench:"), m_bench.isEmpty() ? QStringLiteral("the host's name") : m_bench},
    };
    for (const auto &[title, name] : names) {
        row->addWidget(new QLabel(title, this));
        auto *value = new ElidedLabel(this);
        value->setName(name);
        row->addWidget(value);
    }
    row->addWidget(new QLabel(QStringLiteral("Server:"), this));
    m_server = new ElidedLabel(this);
    m_server->setAccessibleDescription(QStringLiteral("The shared ledger's server"));
    m_server->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The room left, cut first: a socket's folder may be long, and the names beside it are what an
    // operator looks for.
    row->addWidget(m_server, 1);
    return row;
}

QLayout *BenchWindow::totalsRow()
{
    m_headline->setAccessibleName(QStringLiteral("Totals"));
    m_progress->setAccessibleName(QStringLiteral("Rows done"));
    m_progress->setFormat(QStringLiteral("%v of %m"));
    m_progress->setMinimumWidth(m_progress->fontMetrics().horizontalAdvance(u'0') * 16);
    m_ledgerState->setAccessibleName(QStringLiteral("Ledger's server"));
    m_ledgerState->setText(BenchTexts::ledgerUnreachable());
    QFont bold = m_ledgerState->font();
    bold.setBold(true);
    m_ledgerState->setFont(bold);
    m_ledgerState->hide();
    auto *row = new QHBoxLayout;
    row->addWidget(m_headline);
    row->addWidget(m_ledgerState);
    row->addWidget(m_progress, 1);
    row->addWidget(m_rate);
    return row;
}

QLayout *BenchWindow::buttonsRow()
{
    m_finish->setToolTip(QStringLiteral("No new dongles; the commands in progress finish"));
    m_stopNow->setToolTip(
        QStringLiteral("The commands in progress end at once; their rows are set aside"));
    m_redo->setToolTip(QStringLiteral("Gives a failed or set-aside row again, once its dongle "
                                      "has been checked"));
    m_reprintLabel->setToolTip(
        QStringLiteral("Prints the label of the row of the line selected in the ledger again"));
    m_soundOn->setToolTip(
        QStringLiteral("A short sound on a dongle done, another on one failed or set aside"));
    m_soundOn->setChecked(true);
    auto *row = new QHBoxLayout;
    for (QPushButton *button : {m_start, m_finish, m_stopNow, m_redo, m_reprintLabel})
        row->addWidget(button);
    row->addStretch();
    row->addWidget(m_soundOn);
    return row;
}

void BenchWindow::connectEngine()
{
    connect(m_engine, &BatchEngine::prepared, this, &BenchWindow::prepared);
    connect(m_engine, &BatchEngine::portChanged, this, &BenchWindow::portChanged);
    // Every bench's line: with a shared ledger the totals are the whole plan's.
    connect(m_engine, &BatchEngine::recorded, this, &BenchWindow::lineAdded);
    connect(m_engine, &BatchEngine::learned, this, &BenchWindow::lineAdded);
    connect(m_engine, &BatchEngine::noted, this, &BenchWindow::noted);
    connect(m_engine, &BatchEngine::testLabelAnswered, this, &BenchWindow::testLabelAnswered);
    connect(m_engine, &BatchEngine::ended, this, &BenchWindow::ended);
}

void BenchWindow::connectControls()
{
    connect(m_openPlan, &QPushButton::clicked, this, &BenchWindow::openPlanClicked);
    connect(m_ports, &PortPicker::changed, this, &BenchWindow::portsChanged);
    connect(m_start, &QPushButton::clicked, this, &BenchWindow::startClicked);
    connect(m_finish, &QPushButton::clicked, this, &BenchWindow::finishClicked);
    connect(m_stopNow, &QPushButton::clicked, this, &BenchWindow::stopNowClicked);
    connect(m_redo, &QPushButton::clicked, this, &BenchWindow::redoClicked);
    connect(m_labels, &LabelSettings::changed, this, &BenchWindow::labelsChanged);
    connect(m_labels, &LabelSettings::previewAsked, this, &BenchWindow::previewClicked);
    connect(m_labels, &LabelSettings::testLabelAsked, this, &BenchWindow::testLabelClicked);
    connect(m_reprintLabel, &QPushButton::clicked, this, &BenchWindow::reprintSelected);
    connect(m_reprintAction, &QAction::triggered, this, &BenchWindow::reprintSelected);
    m_ledgerTable->addAction(m_reprintAction);
    m_ledgerTable->setContextMenuPolicy(Qt::ActionsContextMenu);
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

void BenchWindow::closeEvent(QCloseEvent *event)
{
    if (!m_engine->running()) {
        event->accept();
        return;
    }
    event->ignore();
    QMessageBox box(QMessageBox::Question, windowTitle(),
                    QStringLiteral("Dongles are being set up. Finish them first, or stop now?"),
                    QMessageBox::NoButton, this);
    box.setInformativeText(QStringLiteral(
        "Finish takes no new dongle and lets the commands in progress finish. Stop Now ends them "
        "at once, and their rows are set aside."));
    QPushButton *finish = box.addButton(QStringLiteral("&Finish First"), QMessageBox::AcceptRole);
    QPushButton *stop = box.addButton(QStringLiteral("Stop &Now"), QMessageBox::DestructiveRole);
    QPushButton *goOn = box.addButton(QStringLiteral("&Go On"), QMessageBox::RejectRole);
    box.setDefaultButton(goOn);
    box.setEscapeButton(goOn);
    box.exec();
    if (box.clickedButton() != finish && box.clickedButton() != stop)
        return;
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

void BenchWindow::openPlanClicked()
{
    const QString folder = m_planPath.isEmpty() ? QString() : QFileInfo(m_planPath).absolutePath();
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Open Plan"), folder,
                                                      QStringLiteral("CSV files (*.csv);;All "
                                                                     "files (*)"));
    if (!path.isEmpty())
        setPlan(path);
}

void BenchWindow::setPlan(const QString &path)
{
    m_planPath = path;
    m_redoRows.clear();
    m_plan->setName(path);
    prepare();
}

// The plan checked whole and the ledger read, as the batch does before it opens a port; again
// for another plan and before a run after the last, so that the window always shows where the
// plan stands. A shared ledger's server is called beside, and the window goes on meanwhile.
void BenchWindow::prepare()
{
    m_messages->clear();
    // The lines the engine read go with its last preparation.
    m_ledgerLines->clear();
    m_stage = Stage::Unprepared;
    if (!m_planPath.isEmpty()) {
        BatchRequest request = requestOf();
        m_stage = Stage::Preparing;
        m_engine->prepareBeside(request);
    }
    showPrepared();
}

void BenchWindow::prepared(const std::optional<BatchEngine::Failure> &failure)
{
    if (failure) {
        m_stage = Stage::Unprepared;
        m_messages->addItems(failure->errors);
    } else {
        m_stage = Stage::Ready;
        // The ports remembered give way to those of a plan that names its own.
        m_ports->holdChecked(m_engine->planPorts());
        m_engine->setPorts(m_ports->checkedPorts());
        applyLabels();
        m_ledgerLines->showEarlier(m_engine->earlierLines());
    }
    showPrepared();
    if (std::exchange(m_startWhenPrepared, false))
        startClicked();
}

void BenchWindow::showPrepared()
{
    m_messages->setVisible(m_messages->count() > 0);
    m_ledger->setName(ledgerFile());
    // A connection made now answered, or the messages say why there is none.
    m_ledgerState->hide();
    if (m_server) {
        const QString server = m_engine->ledgerServer();
        m_server->setName(m_stage == Stage::Preparing ? connectingText()
                          : server.isEmpty()          ? QStringLiteral("not connected")
                                                      : server);
    }
    layOutTiles();
    showTotals();
    updateControls();
}

// Ticked or unticked: the ledger as it was read, the bench's ports anew.
void BenchWindow::portsChanged()
{
    if (!isPrepared())
        return;
    m_engine->setPorts(m_ports->checkedPorts());
    layOutTiles();
    showTotals();
    updateControls();
}

void BenchWindow::labelsChanged()
{
    if (!isPrepared())
        return;
    applyLabels();
    m_messages->setVisible(m_messages->count() > 0);
    layOutTiles();
    updateControls();
}

// The label settings in the window given to the engine: their faults in the messages, in place
// of those of the settings before.
void BenchWindow::applyLabels()
{
    for (const QString &message : std::exchange(m_labelFaults, {})) {
        for (QListWidgetItem *item : m_messages->findItems(message, Qt::MatchExactly))
            delete item;
    }
    m_labelRequest.reset();
    auto labels = LabelRequest::fromOptions(m_labels->printer(), m_labels->templatePath(),
                                            m_labels->size(), m_labels->dpi(), m_labelDeadline);
    if (const auto *error = std::get_if<QString>(&labels)) {
        m_labelFaults << *error;
    } else if (const auto failure =
                   m_engine->setLabels(std::get<std::optional<LabelRequest>>(labels))) {
        m_labelFaults = failure->errors;
    } else {
        m_labelRequest = std::get<std::optional<LabelRequest>>(labels);
        m_labelNames = BatchEngine::labelNamesOf(requestOf());
    }
    if (!m_labelFaults.isEmpty())
        m_engine->setLabels(std::nullopt);
    m_messages->addItems(m_labelFaults);
}

BatchRequest BenchWindow::requestOf() const
{
    BatchRequest request;
    request.planPath = m_planPath;
    request.ports = m_ports->checkedPorts();
    request.ledgerPath = m_ledgerPath;
    request.planName = m_planName;
    request.bench = m_bench;
    request.redo = m_redoRows;
    request.program = m_program;
    return request;
}

bool BenchWindow::isPrepared() const
{
    return m_stage == Stage::Ready || m_stage == Stage::RunEnded;
}

// "connecting to HOST:PORT/DATABASE…", of what the URI names, never its password (which it
// cannot hold: one that does is refused).
QString BenchWindow::connectingText() const
{
    const QUrl uri(m_ledgerPath);
    const QUrlQuery query(uri);
    const QString host =
        uri.host().isEmpty() ? query.queryItemValue(QStringLiteral("host")) : uri.host();
    const int port = uri.port();
    QString server = host.isEmpty() ? QStringLiteral("the local server") : host;
    if (port > 0)
        server += u':' + QString::number(port);
    const QString database = uri.path().mid(1);
    if (!database.isEmpty())
        server += u'/' + database;
    return QStringLiteral("connecting to %1…").arg(server);
}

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
    QSettings().setValue(PortsKey, present(m_engine->ports()));
    m_labels->remember();
    m_redoRows.clear();
    m_engine->start();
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
    const auto answer = QMessageBox::question(
        this, windowTitle(),
        QStringLiteral("Stop now? The commands in progress end at once, and the rows being "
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
    if (const std::optional<QString> refused = m_engine->redo(*row)) {
        QMessageBox::warning(
            this, windowTitle(),
            QStringLiteral("Row %1 cannot be given again: %2").arg(*row).arg(*refused));
        return;
    }
    m_redoRows << *row;
    showTotals();
    updateControls();
}

void BenchWindow::reprint(int row)
{
    if (const std::optional<QString> refused = m_engine->reprint(row)) {
        m_messages->addItem(QStringLiteral("The label of row %1 cannot be printed again: %2")
                                .arg(row)
                                .arg(*refused));
        m_messages->show();
    }
}

void BenchWindow::reprintSelected()
{
    const QModelIndexList selected = m_ledgerTable->selectionModel()->selectedRows();
    if (!selected.isEmpty())
        reprint(m_ledgerLines->lineAt(selected.constFirst().row()).row);
}

// The label of the plan's first row, named as the bench's labels are.
void BenchWindow::previewClicked()
{
    if (!m_labelRequest || m_engine->book().rows().empty())
        return;
    const RowBook::Row &first = m_engine->book().rows().front();
    LabelPreview preview(*m_labelRequest,
                         {first.plan.line, first.plan.settings, m_labelNames.plan,
                          m_labelNames.bench, QDateTime::currentDateTimeUtc()},
                         this);
    preview.exec();
}

void BenchWindow::testLabelClicked()
{
    if (const std::optional<QString> refused = m_engine->printTestLabel())
        testLabelAnswered(false, *refused);
}

void BenchWindow::testLabelAnswered(bool printed, const QString &text)
{
    m_messages->addItem(
        QStringLiteral("Test label: ") +
        BenchTexts::labelText(printed ? RowBook::Label::Printed : RowBook::Label::Failed, text));
    m_messages->show();
}

void BenchWindow::portChanged(const PortEvent &event)
{
    const auto tile = m_tiles.find(event.port);
    if (tile != m_tiles.end()) {
        tile->second->setEvent(event);
        showLabel(tile->second);
    }
    if (m_soundOn->isChecked())
        m_sound->play(BenchTexts::soundOf(event));
}

void BenchWindow::lineAdded(const LedgerLine &line)
{
    m_ledgerLines->addLine(line);
    showTotals();
    for (const auto &[port, tile] : m_tiles) {
        if (tile->row() == line.row)
            showLabel(tile);
    }
}

void BenchWindow::showLabel(PortTile *tile)
{
    const bool labels = m_labelRequest.has_value();
    if (tile->row() == 0 || !isPrepared()) {
        tile->showLabel(RowBook::Label::None, {});
        tile->showReprint(labels, false);
        return;
    }
    const RowBook::Row &row = m_engine->book().row(tile->row());
    tile->showLabel(row.label, row.labelDetail);
    tile->showReprint(labels, labels && row.state == RowBook::State::Done &&
                                  row.label != RowBook::Label::Sent);
}

void BenchWindow::noted(const BenchNote &note)
{
    m_messages->addItem(BenchTexts::noteOf(note));
    m_messages->show();
    if (note.kind == BenchNote::Kind::LedgerUnreachable) {
        m_ledgerState->setToolTip(note.reason);
        m_ledgerState->show();
    } else if (note.kind == BenchNote::Kind::LedgerReached) {
        m_ledgerState->hide();
    }
}

void BenchWindow::ended()
{
    m_clock->stop();
    m_stage = Stage::RunEnded;
    m_messages->addItems(BenchTexts::openRows(m_engine->book()));
    m_messages->setVisible(m_messages->count() > 0);
    tick();
    updateControls();
    // Queued: the close that asked may still be on the stack, and a window closes once at a time.
    if (m_closeWhenEnded)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void BenchWindow::tick()
{
    for (const auto &[port, tile] : m_tiles)
        tile->tick();
    showTotals();
}

// A grid as square as the ports allow: 1 port alone, 2 to 4 in two columns, up to 9 in three,
// up to 16 in four.
void BenchWindow::layOutTiles()
{
    for (const auto &[port, tile] : m_tiles)
        delete tile;
    m_tiles.clear();
    const QStringList ports = m_engine->ports();
    const int columns = std::clamp(int(std::ceil(std::sqrt(double(ports.size())))), 1, 4);
    for (int i = 0; i < ports.size(); ++i) {
        auto *tile = new PortTile(ports[i], stableNameOf(systemPortName(ports[i])));
        tile->showReady(m_engine->book().hasWorkFor(ports[i]));
        showLabel(tile);
        connect(tile, &PortTile::reprintClicked, this, &BenchWindow::reprint);
        m_tileGrid->addWidget(tile, i / columns, i % columns);
        m_tiles[ports[i]] = tile;
    }
}

void BenchWindow::showTotals()
{
    const bool known = isPrepared();
    const BatchTotals totals = known ? m_engine->totals() : BatchTotals{};
    m_headline->setText(known                         ? BenchTexts::headline(totals)
                        : m_stage == Stage::Preparing ? connectingText()
                        : m_planPath.isEmpty()        ? QStringLiteral("no plan")
                                                      : QStringLiteral("not ready"));
    // Its name says what it is; a screen reader reads the totals themselves from this.
    m_headline->setAccessibleDescription(m_headline->text());
    m_progress->setTextVisible(totals.rows > 0);
    m_progress->setRange(0, std::max(totals.rows, 1));
    m_progress->setValue(totals.done);
    m_rate->setText(totals.seconds > 0 ? BenchTexts::rate(totals) : QString());
}

// The file the bench writes: its ledger, or with a shared one its journal beside the plan; never
// the database's URI, which a password may have been put in.
QString BenchWindow::ledgerFile() const
{
    if (!m_ledgerPath.isEmpty() && !shared())
        return m_ledgerPath;
    return m_planPath.isEmpty() ? QString() : defaultLedgerPath(m_planPath);
}

bool BenchWindow::shared() const
{
    return SharedLedger::isDatabaseUri(m_ledgerPath);
}

void BenchWindow::updateControls()
{
    const bool busy = m_engine->running();
    const bool known = isPrepared();
    const BatchTotals totals = known ? m_engine->totals() : BatchTotals{};
    m_openPlan->setEnabled(!busy);
    m_ports->setEnabled(!busy);
    m_labels->setLocked(busy);
    m_labels->setLabelsReady(known && m_labelRequest);
    const bool lineSelected = m_ledgerTable->selectionModel()->hasSelection();
    m_reprintLabel->setEnabled(known && m_labelRequest && lineSelected);
    m_reprintAction->setEnabled(m_reprintLabel->isEnabled());
    m_start->setEnabled(!busy && known && totals.left > 0 && !m_engine->ports().isEmpty() &&
                        m_labelFaults.isEmpty());
    m_finish->setEnabled(busy);
    m_stopNow->setEnabled(busy);
    m_redo->setEnabled(!busy && known && totals.failed + totals.setAside > 0);
}
