// Whether a port's dongle is still there, as both a bench's and a check station's ports ask.
#include "batchengine/donglelook.h"

#include "batchengine/childoutput.h"
#include "link/portname.h"

#include <QFileInfo>

const QStringList &uploadJson()
{
    static const QStringList arguments{QStringLiteral("upload"), QStringLiteral("--json")};
    return arguments;
}

bool dongleGone(const CommandResult &result, const QString &port, PortWatch &watch)
{
    return noDongle(result) || !QFileInfo::exists(systemPortName(port)) || watch.changedSinceMark();
}
