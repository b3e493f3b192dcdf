// A ledger of rows done, each with its unit, as a bench that scans leaves it: what a check
// station checks.
#pragma once

#include "ledger/ledger.h"

#include <QDateTime>
#include <QTest>

#include <memory>
#include <variant>

// Rows 2 to count + 1 of a plan whose row N + 1 sets up
// PREFIX.N (target PREFIX.100, store code N), each taken and done on the port with the unit
// SN-000N.
inline void writeUnitLedger(const QString &path, const QString &port, const QString &prefix,
                            int count)
{
    auto opened = Ledger::open(path);
    QVERIFY(std::holds_alternative<std::unique_ptr<Ledger>>(opened));
    const auto &ledger = std::get<std::unique_ptr<Ledger>>(opened);
    for (int n = 1; n <= count; ++n) {
        const QString number = QString::number(n);
        const Settings settings{prefix + u'.' + number, prefix + QStringLiteral(".100"), number,
                                QStringLiteral("none")};
        for (const Outcome outcome : {Outcome::Taken, Outcome::Done}) {
            QVERIFY(ledger->append({QDateTime::currentDateTimeUtc(),
                                    n + 1,
                                    port,
                                    {},
                                    settings,
                                    outcome,
                                    {},
                                    {},
                                    QStringLiteral("SN-000") + number}));
        }
    }
}
