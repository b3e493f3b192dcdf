// The bench's plan: its rows, and the reading of its file, checked whole.
#pragma once

#include "transaction/settingstext.h"

#include <QString>
#include <QStringList>

#include <variant>
#include <vector>

struct PlanRow {
    // Its line number in the plan: the row's name everywhere (messages, ledger, --redo).
    int line = 0;
    // Empty for the next dongle on any port of the batch.
    QString port;
    // Its fields converted as the window converts them, as the command line prints them.
    Settings settings;
};

struct Plan {
    std::vector<PlanRow> rows;

    // The distinct ports the rows name, as they name them, in plan order.
    QStringList ports() const;
};

// A CSV file whose first line names its columns, from port, local-ip, target-ip, store-code and
// flow, in any order and any case; a column left out takes the window's default for every row.
// Its separator is a comma, a semicolon or a tab, as readCsv finds it. Values are what the
// command line's options take, with each number in range (0 to 255 in an IP address, 0 to 65535
// for a store code); a port is trimmed of blanks and control characters at its ends.
//
// A row with fewer fields than the header has empty ones after its last: an empty port makes it
// a row for any port, an empty local-ip, target-ip, store-code or flow does not convert.
//
// The whole plan is checked; on any fault it gives nothing but the error lines, each of them,
// in line order: "FILE:LINE: COLUMN: what", or "FILE: what" for the file as a whole, FILE as
// given. COLUMN is a column's name, or "column N" (counted from 1) where the header gives none.
std::variant<Plan, QStringList> readPlan(const QString &path);
