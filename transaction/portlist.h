// The system's ports as "tolvane ports" prints them and the port selector's tooltips show them.
#pragma once

#include "link/systemports.h"

#include <QString>

#include <vector>

// The ports as "tolvane ports" prints them for a script: a line for each, its name for --port,
// then description, manufacturer, serial number and stable name, separated by tabs, a field
// empty where the system knows nothing. A tab or line break inside a field becomes a blank.
QString portsTable(const std::vector<SystemPort> &ports);

// The same as one JSON array of objects on one line, null where the system knows nothing.
QString portsJson(const std::vector<SystemPort> &ports);

// What the system knows of the port, a line each: its name, then those of description,
// manufacturer, serial number and stable name that it has.
QString portToolTip(const SystemPort &port);
