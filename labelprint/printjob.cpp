// A label's job name at the printer.
#include "labelprint/printjob.h"

QString jobName(const Label &label)
{
    return QStringLiteral("%1 row %2").arg(label.plan, QString::number(label.row));
}
