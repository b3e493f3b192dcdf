// A bench's labels (LabelDesk): what its command line asks of them, and their printing in turn.
#pragma once

#include "label/labeltemplate.h"
#include "labeldraw/labelmodule.h"
#include "labelprint/labeldestination.h"
#include "labelprint/printjob.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <variant>

class LabelPrinter;

// Where a bench's labels go and what goes on them, as its command line asks.
struct LabelRequest {
    // --label-printer: a CUPS queue, ipp://, ipps://, socket://HOST:PORT or file:DIR.
    QString printer;
    // --label: a template in the printer's own language; or, without one, a label that Tolvane
    // draws, of --label-size at --label-dpi.
    QString templatePath;
    QString size;
    int dpi = 300;
    // From a row's done line to its label's job completed, at most.
    std::chrono::milliseconds deadline = std::chrono::seconds(30);

    // As the command line gives them: nothing without a printer, or what is wrong with them.
    static std::variant<std::optional<LabelRequest>, QString>
    fromOptions(const QString &printer, const QString &templatePath, const QString &size,
                const QString &dpi, const QString &deadline);
};

// A bench's labels: each sent to the printer in its turn, one at a time, and never after its
// deadline, counted from the row's done line: a label the printer did not print by then is
// cancelled and failed, never printed later by itself, as a printer back after an hour would
// otherwise print a backlog onto dongles that look alike. A label asked for while one of its row
// waits or prints is that one.
class LabelDesk : public QObject {
    Q_OBJECT

public:
    // Why a request cannot be: its fault at --label-printer (Usage), or in its template or the
    // names that go on it (Data), each a line.
    struct Refusal {
        enum class Kind { Usage, Data };
        Kind kind;
        QStringList reasons;
    };
    static std::variant<std::unique_ptr<LabelDesk>, Refusal>
    open(const LabelRequest &request, const QString &plan, const QString &bench);

    // Writes that a row's label is being sent, before its first byte leaves; false when that
    // could not be written, and the label is then not sent.
    using SendingRecorder = std::function<bool(int row)>;
    void setSendingRecorder(SendingRecorder recorder) { m_recordSending = std::move(recorder); }

    // From the row's done line on, its deadline running; the unit of its dongle, if scanned.
    void print(int row, const Settings &settings, const QDateTime &time, const QString &unit = {});
    bool idle() const { return !m_printing && m_waiting.empty(); }
    // The labels waiting fail at once, the one printing goes on to its answer.
    void dropWaiting();

signals:
    void printed(int row, const QString &job);
    void failed(int row, const QString &reason);
    void nowIdle();

private:
    struct Waiting {
        LabelValues values;
        QElapsedTimer since;
    };
    // A label that Tolvane draws.
    struct Drawn {
        LabelSize size;
        int dpi;
        LabelFormat format;
    };
    using Content = std::variant<LabelTemplate, Drawn>;
    static std::variant<Content, Refusal> contentOf(const LabelRequest &request,
                                                    const LabelDestination &destination,
                                                    const QString &plan, const QString &bench);
    LabelDesk(LabelDestination destination, Content content, LabelRequest request, QString plan,
              QString bench);
    // The label's bytes for the printer, or why there are none.
    std::variant<Label, QString> labelOf(const LabelValues &values) const;
    // A row's label waiting or printing.
    bool holds(int row) const;
    void next();
    void answered();

    const LabelDestination m_destination;
    const Content m_content;
    const LabelRequest m_request;
    const QString m_plan;
    const QString m_bench;
    SendingRecorder m_recordSending = [](int) { return true; };
    std::deque<Waiting> m_waiting;
    // A child of the desk, deleted once it has answered.
    LabelPrinter *m_printing = nullptr;
    int m_printingRow = 0;
};
