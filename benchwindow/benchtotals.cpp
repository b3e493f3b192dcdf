// BenchTotals: the headline, the progress and the rate of the bench, and the ledger's server
// when it does not answer.
#include "benchwindow/benchtotals.h"

#include "benchfront/benchtexts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

namespace {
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

BenchTotals::BenchTotals(QWidget *parent)
    : QWidget(parent)
    , m_headline(scaledLabel(this, 1.5))
    , m_progress(new QProgressBar(this))
    , m_rate(new QLabel(this))
    , m_ledgerState(new QLabel(this))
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
    // No margins of its own: the row lines up with the window's others.
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins({});
    row->addWidget(m_headline);
    row->addWidget(m_ledgerState);
    row->addWidget(m_progress, 1);
    row->addWidget(m_rate);
}

void BenchTotals::showTotals(const QString &headline, const BatchTotals &totals)
{
    m_headline->setText(headline);
    // Its name says what it is; a screen reader reads the totals themselves from this.
    m_headline->setAccessibleDescription(m_headline->text());
    m_progress->setTextVisible(totals.rows > 0);
    m_progress->setRange(0, std::max(totals.rows, 1));
    m_progress->setValue(totals.done);
    m_rate->setText(totals.seconds > 0 ? BenchTexts::rate(totals) : QString());
}

void BenchTotals::showProgress(bool shown)
{
    m_progress->setVisible(shown);
    m_rate->setVisible(shown);
}

void BenchTotals::showLedgerUnreachable(const QString &reason)
{
    m_ledgerState->setToolTip(reason);
    m_ledgerState->show();
}

void BenchTotals::showLedgerReached()
{
    m_ledgerState->hide();
}
