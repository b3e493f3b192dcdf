// The bench window's preparing: the plan chosen, the bench prepared on it beside the window, and
// the ports and labels changed before a start.
#include "benchwindow/benchwindow.h"

#include "benchwindow/benchtotals.h"
#include "benchwindow/elidedlabel.h"
#include "benchwindow/ledgermodel.h"
#include "benchwindow/portpicker.h"
#include "benchwindow/sharednames.h"
#include "benchwindow/windowlabels.h"
#include "ledger/ledger.h"
#include "ledger/sharedledger.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>

#include <utility>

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
        // A check station prints none.
        if (m_kind != BenchKind::Check)
            m_windowLabels->apply(requestOf());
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
    m_totals->showLedgerReached();
    if (m_sharedNames) {
        const QString server = m_engine->ledgerServer();
        m_sharedNames->setServer(m_stage == Stage::Preparing ? connectingText(m_ledgerPath)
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
    m_windowLabels->apply(requestOf());
    m_messages->setVisible(m_messages->count() > 0);
    layOutTiles();
    updateControls();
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
    request.scan = m_kind == BenchKind::Scanned;
    request.check = m_kind == BenchKind::Check;
    return request;
}

bool BenchWindow::isPrepared() const
{
    return m_stage == Stage::Ready || m_stage == Stage::RunEnded;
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
