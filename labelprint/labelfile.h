// Labels that go to a folder: the file a label gets there, and its write.
#pragma once

#include "labelprint/printjob.h"

#include <QDeadlineTimer>
#include <QString>

// The label's file in the folder, "PLAN-row-N.SUFFIX": the plan's name with '/', '%' and control
// characters percent-encoded, so that it names a file in the folder and no other.
QString labelFileName(const Label &label);

// Writes the label to a temporary file in the folder and renames it, so that a reader never
// sees half a label: printed with the file's path, or failed with why; late, and nothing
// renamed, once the deadline has passed.
PrintAnswer saveLabel(const QString &folder, const Label &label, const QDeadlineTimer &deadline);
