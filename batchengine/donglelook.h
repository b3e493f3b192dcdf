// What a port's steps share in asking whether a dongle is there: the Upload that asks, its
// pauses, and what says the dongle has gone.
#pragma once

#include "batchengine/portcommand.h"
#include "batchengine/portwatch.h"

#include <QString>
#include <QStringList>

// A port that another program holds is looked at again this often.
inline constexpr int BusyPauseMs = 1000;
// A dongle that stays on its port (done, checked, or waiting for its scan) is asked again this
// often, to see it go.
inline constexpr int WatchPauseMs = 1000;

// upload --json: the dongle's settings, as a port's steps read them.
const QStringList &uploadJson();

// The Upload found no dongle, or the one there has gone, adapter and all, or its adapter was
// pulled out and the next plugged in while the Upload could not open the port (since the
// watch's mark).
bool dongleGone(const CommandResult &result, const QString &port, PortWatch &watch);
