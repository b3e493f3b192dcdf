// The bench window's preview of a label.
#pragma once

#include "batchengine/labeldesk.h"

#include <QDialog>

// A label as the printer would get it, of a row of the plan: the drawn one as an image at the
// printer's resolution, a template filled as its text; or why there is none.
class LabelPreview : public QDialog {
    Q_OBJECT

public:
    LabelPreview(const LabelRequest &request, const LabelValues &values, QWidget *parent = nullptr);

private:
    QWidget *drawn(const LabelRequest &request, const LabelValues &values);
    QWidget *filled(const LabelRequest &request, const LabelValues &values);
    QWidget *refused(const QString &reason);
};
