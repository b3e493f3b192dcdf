// LabelDesk: the request checked, each label filled or drawn, sent in its turn and failed past its
// deadline.
#include "batchengine/labeldesk.h"

#include "labelprint/labelprinter.h"

#include <QTimer>

#include <algorithm>

// Checks the options in order and returns the first fault as a text. An option left empty keeps
// the default of its member: 300 dots an inch, 30 seconds.
std::variant<std::optional<LabelRequest>, QString>
LabelRequest::fromOptions(const QString &printer, const QString &templatePath, const QString &size,
                          const QString &dpi, const QString &deadline)
{
    if (printer.isEmpty()) {
        // Label options without a printer are refused, not ignored, so that nobody expects labels
        // that will not come.
        if (!templatePath.isEmpty() || !size.isEmpty() || !dpi.isEmpty() || !deadline.isEmpty())
            return QStringLiteral("--label, --label-size, --label-dpi and --label-deadline go "
                                  "with --label-printer");
        return std::nullopt;
    }
    // The two are equal when both are given or neither is, and both cases are refused.
    if (templatePath.isEmpty() == size.isEmpty())
        return QStringLiteral("--label-printer needs either --label FILE, a template in the "
                              "printer's own language, or --label-size, for a label that Tolvane "
                              "draws");
    LabelRequest request{printer, templatePath, size};
    // Both ends of the range are allowed. Text that is not a whole number, or is too large for an
    // int, fails just as a number out of range does.
    const auto number = [](const QString &text, int least, int most) -> std::optional<int> {
        bool isNumber = false;
        const int value = text.trimmed().toInt(&isNumber);
        return isNumber && value >= least && value <= most ? std::optional(value) : std::nullopt;
    };
    if (!dpi.isEmpty()) {
        const auto dots = number(dpi, MinLabelDpi, MaxLabelDpi);
        if (!dots)
            return QStringLiteral("bad --label-dpi '%1': dots an inch, %2 to %3")
                .arg(dpi)
                .arg(MinLabelDpi)
                .arg(MaxLabelDpi);
        request.dpi = *dots;
    }
    if (!deadline.isEmpty()) {
        const auto seconds = number(deadline, 1, 3600);
        if (!seconds)
            return QStringLiteral("bad --label-deadline '%1': seconds, 1 to 3600").arg(deadline);
        request.deadline = std::chrono::seconds(*seconds);
    }
    return request;
}

// The destination is parsed first because contentOf needs its kind to choose a format or to refuse
// a drawn label.
std::variant<std::unique_ptr<LabelDesk>, LabelDesk::Refusal>
LabelDesk::open(const LabelRequest &request, const QString &plan, const QString &bench)
{
    auto destination = LabelDestination::parse(request.printer);
    if (const auto *reason = std::get_if<QString>(&destination))
        return Refusal{Refusal::Kind::Usage, {QStringLiteral("--label-printer: ") + *reason}};
    const LabelDestination &printer = std::get<LabelDestination>(destination);
    auto content = contentOf(request, printer, plan, bench);
    if (const auto *refusal = std::get_if<Refusal>(&content))
        return *refusal;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<LabelDesk>(
        new LabelDesk(printer, std::get<Content>(content), request, plan, bench));
}

std::variant<LabelDesk::Content, LabelDesk::Refusal>
LabelDesk::contentOf(const LabelRequest &request, const LabelDestination &destination,
                     const QString &plan, const QString &bench)
{
    if (request.templatePath.isEmpty()) {
        auto size = parseLabelSize(request.size);
        if (const auto *reason = std::get_if<QString>(&size))
            return Refusal{Refusal::Kind::Usage, {QStringLiteral("--label-size: ") + *reason}};
        if (destination.kind == LabelDestination::Kind::Socket) {
            return Refusal{Refusal::Kind::Usage,
                           {QStringLiteral("--label-printer: a printer on a socket takes its own "
                                           "language: give it a template with --label")}};
        }
        const Drawn drawn{std::get<LabelSize>(size), request.dpi,
                          destination.kind == LabelDestination::Kind::Folder ? LabelFormat::Png
                                                                             : LabelFormat::Pdf};
        // The longest values, drawn once now: a label too small, or no drawing to be had, is
        // known before any dongle.
        const QString longest = QStringLiteral("255.255.255.255");
        // The drawing itself is thrown away and only its failure matters; the plan and bench names
        // are the real ones, since they go on every label.
        const DrawnLabel tried =
            drawLabel({99999,
                       {longest, longest, QStringLiteral("65535"), QStringLiteral("xon-xoff")},
                       plan,
                       bench},
                      drawn.size, drawn.dpi, drawn.format);
        if (const auto *reason = std::get_if<QString>(&tried))
            return Refusal{Refusal::Kind::Data, {QStringLiteral("--label-size: ") + *reason}};
        return drawn;
    }
    auto label = LabelTemplate::read(request.templatePath);
    if (const auto *faults = std::get_if<QStringList>(&label))
        return Refusal{Refusal::Kind::Data, *faults};
    const LabelTemplate &filled = std::get<LabelTemplate>(label);
    // The plan and bench names are the same on every label, so one that the template cannot take
    // is refused here, once, and not row by row.
    if (const auto refused = filled.refusal(plan, bench))
        return Refusal{Refusal::Kind::Data,
                       {request.templatePath + QStringLiteral(": ") + *refused}};
    return filled;
}

LabelDesk::LabelDesk(LabelDestination destination, Content content, LabelRequest request,
                     QString plan, QString bench)
    : m_destination(std::move(destination))
    , m_content(std::move(content))
    , m_request(std::move(request))
    , m_plan(std::move(plan))
    , m_bench(std::move(bench))
{}

// A label can still be refused here after open() succeeded, for its own values such as the unit;
// next() then fails that row alone and goes on.
std::variant<Label, QString> LabelDesk::labelOf(const LabelValues &values) const
{
    if (const auto *drawn = std::get_if<Drawn>(&m_content)) {
        DrawnLabel bytes =
            drawLabel({values.row, values.settings, values.plan, values.bench, values.unit},
                      drawn->size, drawn->dpi, drawn->format);
        if (const auto *reason = std::get_if<QString>(&bytes))
            return *reason;
        const bool png = drawn->format == LabelFormat::Png;
        return Label{std::get<QByteArray>(std::move(bytes)),
                     m_plan,
                     values.row,
                     png ? QStringLiteral("image/png") : QStringLiteral("application/pdf"),
                     false,
                     png ? QStringLiteral("png") : QStringLiteral("pdf")};
    }
    const auto &label = std::get<LabelTemplate>(m_content);
    auto bytes = label.fill(values);
    if (const auto *refused = std::get_if<QString>(&bytes))
        return *refused;
    return Label{std::get<QByteArray>(std::move(bytes)),
                 m_plan,
                 values.row,
                 label.mimeType(),
                 true,
                 label.isZpl() ? QStringLiteral("zpl") : QStringLiteral("txt")};
}

bool LabelDesk::holds(int row) const
{
    return (m_printing && m_printingRow == row) ||
           std::any_of(m_waiting.begin(), m_waiting.end(),
                       [&](const Waiting &waiting) { return waiting.values.row == row; });
}

// The clock starts here and not at the sending, so time spent behind other labels counts against
// the deadline. With nothing printing, next() runs within this call, so failed() may be emitted
// before print() returns.
void LabelDesk::print(int row, const Settings &settings, const QDateTime &time, const QString &unit)
{
    if (holds(row))
        return;
    Waiting waiting{{row, settings, m_plan, m_bench, time, unit}, {}};
    waiting.since.start();
    m_waiting.push_back(std::move(waiting));
    if (!m_printing)
        next();
}

void LabelDesk::dropWaiting()
{
    // The queue is emptied before the first signal, so a slot that calls print() or idle() does
    // not disturb this loop and finds none of the dropped labels.
    for (const Waiting &waiting : std::exchange(m_waiting, {}))
        emit failed(waiting.values.row, QStringLiteral("the bench stopped before it was sent"));
    // While a label is still printing, nowIdle() is left to next(), once the answer has come.
    if (idle())
        emit nowIdle();
}

// Takes labels from the front until one is handed to a printer. One that is late, refused or not
// recorded fails by itself, and the loop tries the one behind it.
void LabelDesk::next()
{
    while (!m_waiting.empty()) {
        // Copied, because pop_front() destroys the element.
        const Waiting waiting = m_waiting.front();
        m_waiting.pop_front();
        const int row = waiting.values.row;
        // With a deadline of 30 s and 12 s spent waiting, 18 s are left; a label with exactly
        // nothing left is already late.
        const auto left = m_request.deadline - std::chrono::milliseconds(waiting.since.elapsed());
        if (left <= std::chrono::milliseconds::zero()) {
            emit failed(row, QStringLiteral("not sent within %1 s of its row's done line: the "
                                            "printer was busy with the labels before it")
                                 .arg(m_request.deadline.count() / 1000));
            continue;
        }
        // The label is made before its sending is recorded, so the ledger gets no sending line for
        // a label that could not be made.
        auto label = labelOf(waiting.values);
        if (const auto *refused = std::get_if<QString>(&label)) {
            emit failed(row, *refused);
            continue;
        }
        // Must come before the printer starts: if the program stops in between, the ledger shows a
        // label that may have been sent, never a sent label it knows nothing of.
        if (!m_recordSending(row)) {
            emit failed(row, QStringLiteral("not sent: the ledger could not record it"));
            continue;
        }
        auto *printer = new LabelPrinter(m_destination, std::get<Label>(std::move(label)), this);
        // The printer gets both the whole deadline and what remains of it, 30 s and 18 s in the
        // example above.
        printer->setDeadline(m_request.deadline);
        printer->setTimeLeft(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        // The row is captured by value because answered() resets m_printingRow. The signal goes
        // out before answered(), so during it the row still counts as held and a print() of the
        // same row is ignored.
        connect(printer, &LabelPrinter::printed, this, [this, row](const QString &job) {
            emit printed(row, job);
            answered();
        });
        connect(printer, &LabelPrinter::failed, this, [this, row](const QString &reason) {
            emit failed(row, reason);
            answered();
        });
        // Set before start(), so that an answer arriving while start() still runs finds the
        // printer to clear.
        m_printing = printer;
        m_printingRow = row;
        printer->start();
        return;
    }
    emit nowIdle();
}

// Runs inside the printer's own signal, so the printer is deleted later: deleting it here would
// destroy an object that is still emitting. Once the pointer is cleared, holds() no longer counts
// the row, and its label can be asked for again.
void LabelDesk::answered()
{
    if (m_printing)
        m_printing->deleteLater();
    m_printing = nullptr;
    m_printingRow = 0;
    // After the answer's own signal has returned.
    QTimer::singleShot(0, this, &LabelDesk::next);
}
