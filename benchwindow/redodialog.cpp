// RedoDialog: the rows failed or set aside, and OK only once their dongle is said to be checked.
#include "benchwindow/redodialog.h"

#include "benchfront/benchtexts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

// The list is filled once from the book, so rows that fail while the dialog is open do not appear
// in it. The signals are connected after the first row is selected, which is why allowOk() is
// called by hand at the end to set the button's first state.
RedoDialog::RedoDialog(const RowBook &book, QWidget *parent)
    : QDialog(parent)
    , m_rows(new QListWidget(this))
    , m_checked(new QCheckBox(QStringLiteral("The dongle of this row has been &checked"), this))
    , m_buttons(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(QStringLiteral("Redo a Row"));
    auto *rowsLabel = new QLabel(QStringLiteral("&Rows failed or set aside:"), this);
    rowsLabel->setBuddy(m_rows);
    for (const RowBook::Row &row : book.rows()) {
        if (row.state != RowBook::State::Failed && row.state != RowBook::State::SetAside)
            continue;
        auto *item = new QListWidgetItem(BenchTexts::rowOutcome(row), m_rows);
        // The text is only for reading; the plan line kept here is what row() returns.
        item->setData(Qt::UserRole, row.plan.line);
    }
    // With no row failed or set aside this selects nothing, and OK stays disabled however the box
    // is ticked.
    m_rows->setCurrentRow(0);
    m_buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("&Give Again"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(rowsLabel);
    layout->addWidget(m_rows);
    layout->addWidget(m_checked);
    layout->addWidget(m_buttons);
    connect(m_rows, &QListWidget::currentRowChanged, this, &RedoDialog::allowOk);
    connect(m_checked, &QCheckBox::toggled, this, &RedoDialog::allowOk);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    allowOk();
}

std::optional<int> RedoDialog::row() const
{
    // A dialog cancelled or not yet closed has no accepted result, so a mere selection is never
    // given as a choice.
    if (result() != Accepted || !m_rows->currentItem())
        return std::nullopt;
    return m_rows->currentItem()->data(Qt::UserRole).toInt();
}

void RedoDialog::allowOk()
{
    m_buttons->button(QDialogButtonBox::Ok)
        ->setEnabled(m_rows->currentItem() && m_checked->isChecked());
}
