// Where a port's dongles get their rows (RowSource): the book's own rows, or a shared plan's
// claims.
#pragma once

#include "batchengine/benchevents.h"
#include "batchengine/benchrecorder.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <optional>
#include <vector>

// What a dongle that answered on a port gets.
struct Placement {
    enum class Kind {
        // Its row is taken, its taken line on the disk: it is written (row, settings).
        Write,
        // It holds a row being written on another port (row, port).
        Holding,
        // It holds a row that is done (row), or its unit has one.
        AlreadyDone,
        // Nothing for it now but rows in progress on other benches (awaited).
        Await,
        // Nothing now: the port asks its dongle again in a moment.
        LookAgain,
        // The claim got nothing from a server that answered: the dongle is placed again, on
        // the book as the claim's lines left it.
        Unclaimed,
        // Nothing for it, or the bench closes.
        End,
    };
    Kind kind = Kind::End;
    int row = 0;
    Settings settings{};
    QString port{};
    std::vector<RowElsewhere> awaited{};
    // AlreadyDone: the ledger's detail.
    QString detail = QStringLiteral("already set up");
};

// The rows of one prepared bench, decided for each dongle that answers. Every answer comes on the
// bench's thread, at once or when a server has answered.
class RowSource : public QObject {
    Q_OBJECT

public:
    using Then = std::function<void(const Placement &placement)>;

    explicit RowSource(BenchRecorder &recorder, QObject *parent = nullptr);

    // What the port's new dongle needs known first: the other benches' lines, which may have
    // done the row it holds. Then what it gets, by place().
    virtual void beforePlacing(const std::function<void()> &then);
    // The unit scanned off the port's dongle, until it goes (empty): on its lines from the
    // taken line on, and refused on the other ports meanwhile.
    void setUnit(const QString &port, const QString &unit);
    // Why a dongle of the unit cannot be placed on the port: the unit is on another port, or
    // has a row in progress there. Nothing for a unit whose row is done: it is already done.
    std::optional<QString> unitRefusal(const QString &port, const QString &unit) const;
    void place(const QString &port, const Settings &settings, const Then &then);
    bool hasWorkFor(const QString &port) const;

    virtual void start() {}
    virtual void stop() {}
    // A row given again, as redo() asked, once the book has taken it back.
    virtual void redo(int /*row*/) {}
    // The shared ledger's server does not answer, and why; nothing for a ledger in a file.
    virtual std::optional<QString> unreachable() const { return std::nullopt; }
    // Lines that the server has not taken yet tried once more, within a call's deadline.
    virtual void deliverWaiting(const std::function<void()> &then) { then(); }
    virtual qsizetype linesWaiting() const { return 0; }
    virtual QString server() const { return {}; }

signals:
    void noted(const BenchNote &note);
    // A line of the shared ledger that another bench wrote, as the book has it now.
    void learned(const LedgerLine &line);
    // Lines of other benches moved the plan on: it may be finished.
    void planMoved();
    // The shared ledger's server did not answer a call (unreachable() says why).
    void unanswered();

protected:
    // The row's taken line on the disk before the first byte of it leaves for the dongle.
    virtual void take(const QString &port, const RowBook::Row &row, const Then &then) = 0;
    QString unitOn(const QString &port) const;
    BenchRecorder &m_recorder;

private:
    std::map<QString, QString> m_units;
};

// The rows of a ledger in a file: this bench alone gives them out.
class BookRows : public RowSource {
public:
    using RowSource::RowSource;

protected:
    void take(const QString &port, const RowBook::Row &row, const Then &then) override;
};
