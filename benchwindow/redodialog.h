// The bench window's Redo dialog.
#pragma once

#include "ledger/rowbook.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QListWidget;

// Chooses a failed or set-aside row to give again, once the operator confirms that its dongle
// was checked: a dongle that stopped answering may hold the row, and two dongles must never.
class RedoDialog : public QDialog {
    Q_OBJECT

public:
    RedoDialog(const RowBook &book, QWidget *parent = nullptr);

    // The row chosen, once accepted.
    std::optional<int> row() const;

private:
    void allowOk();

    QListWidget *m_rows;
    QCheckBox *m_checked;
    QDialogButtonBox *m_buttons;
};
