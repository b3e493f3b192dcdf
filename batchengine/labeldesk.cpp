#include "batchengine/labeldesk.h"

#include "labelprint/labelprinter.h"

#include <QTimer>

#include <algorithm>

std::variant<std::optional<LabelRequest>, QString>
LabelRequest::fromOptions(const QString &printer, const QString &templatePath,
                          const QString &deadline)
{
    if (printer.isEmpty()) {
        if (!templatePath.isEmpty() || !deadline.isEmpty())
            return QStringLiteral("--label and --label-deadline go with --label-printer");
        return std::nullopt;
    }
    if (templatePath.isEmpty())
        return QStringLiteral("--label-printer needs --label FILE, the label's template");
    LabelRequest request{printer, templatePath};
    if (!deadline.isEmpty()) {
        bool isNumber = false;
        const int seconds = deadline.trimmed().toInt(&isNumber);
        if (!isNumber || seconds < 1 || seconds > 3600)
            return QStringLiteral("bad --label-deadline '%1': seconds, 1 to 3600").arg(deadline);
        request.deadline = std::chrono::seconds(seconds);
    }
    return request;
}

std::variant<std::unique_ptr<LabelDesk>, LabelDesk::Refusal>
LabelDesk::open(const LabelRequest &request, const QString &plan, const QString &bench)
{
    auto destination = LabelDestination::parse(request.printer);
    if (const auto *reason = std::get_if<QString>(&destination))
        return Refusal{Refusal::Kind::Usage, {QStringLiteral("--label-printer: ") + *reason}};
    auto label = LabelTemplate::read(request.templatePath);
    if (const auto *faults = std::get_if<QStringList>(&label))
        return Refusal{Refusal::Kind::Data, *faults};
    const LabelTemplate &filled = std::get<LabelTemplate>(label);
    if (const auto refused = filled.refusal(plan, bench))
        return Refusal{Refusal::Kind::Data, {request.templatePath + QStringLiteral(": ") + *refused}};
    return std::unique_ptr<LabelDesk>(new LabelDesk(std::get<LabelDestination>(destination),
                                                    filled, request, plan, bench));
}

LabelDesk::LabelDesk(LabelDestination destination, LabelTemplate label, LabelRequest request,
                     QString plan, QString bench)
    : m_destination(std::move(destination))
    , m_template(std::move(label))
    , m_request(std::move(request))
    , m_plan(std::move(plan))
    , m_bench(std::move(bench))
{}

bool LabelDesk::holds(int row) const
{
    return (m_printing && m_printingRow == row) ||
           std::any_of(m_waiting.begin(), m_waiting.end(),
                       [&](const Waiting &waiting) { return waiting.values.row == row; });
}

void LabelDesk::print(int row, const Settings &settings, const QDateTime &time)
{
    if (holds(row))
        return;
    Waiting waiting{{row, settings, m_plan, m_bench, time}, {}};
    waiting.since.start();
    m_waiting.push_back(std::move(waiting));
    if (!m_printing)
        next();
}

void LabelDesk::dropWaiting()
{
    for (const Waiting &waiting : std::exchange(m_waiting, {}))
        emit failed(waiting.values.row, QStringLiteral("the bench stopped before it was sent"));
    if (idle())
        emit nowIdle();
}

void LabelDesk::next()
{
    while (!m_waiting.empty()) {
        const Waiting waiting = m_waiting.front();
        m_waiting.pop_front();
        const int row = waiting.values.row;
        const auto left = m_request.deadline - std::chrono::milliseconds(waiting.since.elapsed());
        if (left <= std::chrono::milliseconds::zero()) {
            emit failed(row, QStringLiteral("not sent within %1 s of its row's done line: the "
                                            "printer was busy with the labels before it")
                                 .arg(m_request.deadline.count() / 1000));
            continue;
        }
        const auto bytes = m_template.fill(waiting.values);
        if (const auto *refused = std::get_if<QString>(&bytes)) {
            emit failed(row, *refused);
            continue;
        }
        emit sending(row);
        auto *printer = new LabelPrinter(
            m_destination,
            {std::get<QByteArray>(bytes), m_plan, row, m_template.mimeType(), true,
             m_template.isZpl() ? QStringLiteral("zpl") : QStringLiteral("txt")},
            this);
        printer->setDeadline(std::chrono::duration_cast<std::chrono::milliseconds>(left));
        connect(printer, &LabelPrinter::printed, this, [this, row](const QString &job) {
            emit printed(row, job);
            answered();
        });
        connect(printer, &LabelPrinter::failed, this, [this, row](const QString &reason) {
            emit failed(row, reason);
            answered();
        });
        m_printing = printer;
        m_printingRow = row;
        printer->start();
        return;
    }
    emit nowIdle();
}

void LabelDesk::answered()
{
    if (m_printing)
        m_printing->deleteLater();
    m_printing = nullptr;
    m_printingRow = 0;
    // After the answer's own signal has returned.
    QTimer::singleShot(0, this, &LabelDesk::next);
}
