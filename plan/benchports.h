// The ports of a bench: one port under two names is one port.
#pragma once

#include "plan/plan.h"

#include <QStringList>

// The ports asked for and those the plan's rows name, each once under the name it is first given:
// one port under two names (COM1 and /dev/ttyS0, a link and its device) would write one dongle
// twice. The rows' ports are renamed to it.
QStringList benchPorts(const QStringList &requested, Plan &plan);
