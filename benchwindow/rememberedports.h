// The ports of the bench's last start, kept for the next.
#pragma once

#include <QStringList>

// The ports of the last start that the system has now.
QStringList rememberedPorts();
void rememberPorts(const QStringList &ports);
