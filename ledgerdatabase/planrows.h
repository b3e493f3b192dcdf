// A plan's rows as the shared ledger's server is sent them, and what differs between them and
// the rows it holds.
#pragma once

#include "plan/plan.h"
#include "transaction/settingstext.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// The rows as one JSON array of [line, port, settings...], read by the server in one statement.
QByteArray rowsJson(const std::vector<PlanRow> &rows);

// A row as the plan and the database both hold it.
struct RowFields {
    QString port;
    Settings settings;

    // As the differences name them: the port, then the settings.
    QStringList texts() const
    {
        QStringList texts{port};
        for (const SettingField &field : settingFields())
            texts << settings.*field.member;
        return texts;
    }
};

// By line number: what differs between the rows here and those in the database.
QStringList differencesBetween(const std::map<int, RowFields> &here,
                               const std::map<int, RowFields> &there);
