// WindowLabels: the label settings' faults in the window's messages, the request the engine
// took, and the preview, test label, reprints and tiles' labels of it.
#include "benchwindow/windowlabels.h"

#include "benchfront/benchtexts.h"
#include "benchwindow/labelpreview.h"
#include "benchwindow/labelsettings.h"
#include "benchwindow/porttile.h"

#include <QListWidget>

#include <utility>

// The engine, settings and message list are kept as pointers for the later calls, so they must
// live as long as those calls can come.
WindowLabels::WindowLabels(BatchEngine *engine, LabelSettings *settings, QListWidget *messages,
                           const QString &deadline, QWidget *parent)
    : QObject(parent)
    , m_engine(engine)
    , m_labels(settings)
    , m_messages(messages)
    , m_labelDeadline(deadline)
{}

// Starts from nothing each time: the old faults and request go first, so that a failure leaves no
// request behind and m_labelRequest is set only once the engine has accepted the same one.
void WindowLabels::apply(const BatchRequest &request)
{
    // The exchange empties m_labelFaults before the new attempt, as the test for faults further
    // down relies on it. Deleting an item also takes it out of the list.
    for (const QString &message : std::exchange(m_labelFaults, {})) {
        for (QListWidgetItem *item : m_messages->findItems(message, Qt::MatchExactly))
            delete item;
    }
    m_labelRequest.reset();
    auto labels = LabelRequest::fromOptions(m_labels->printer(), m_labels->templatePath(),
                                            m_labels->size(), m_labels->dpi(), m_labelDeadline);
    // Either a fault's text or an optional request; an empty optional is no fault and goes to the
    // engine like any other.
    if (const auto *error = std::get_if<QString>(&labels)) {
        m_labelFaults << *error;
    } else if (const auto failure =
                   m_engine->setLabels(std::get<std::optional<LabelRequest>>(labels))) {
        m_labelFaults = failure->errors;
    } else {
        m_labelRequest = std::get<std::optional<LabelRequest>>(labels);
        m_labelNames = BatchEngine::labelNamesOf(request);
    }
    // The engine may still hold the request of an earlier apply; clearing it keeps it in step with
    // m_labelRequest, which is empty by now.
    if (!m_labelFaults.isEmpty())
        m_engine->setLabels(std::nullopt);
    m_messages->addItems(m_labelFaults);
}

// The label of the plan's first row, named as the bench's labels are.
void WindowLabels::preview()
{
    // front() on an empty book would be undefined, so the rows are tested along with the request.
    if (!m_labelRequest || m_engine->book().rows().empty())
        return;
    const RowBook::Row &first = m_engine->book().rows().front();
    // The names are those of the last request accepted, but the time is that of the preview. The
    // cast holds because the constructor takes a QWidget as parent.
    LabelPreview preview(*m_labelRequest,
                         {first.plan.line, first.plan.settings, m_labelNames.plan,
                          m_labelNames.bench, QDateTime::currentDateTimeUtc()},
                         static_cast<QWidget *>(parent()));
    preview.exec();
}

void WindowLabels::printTest()
{
    // Only a refusal is reported here, in the same form as a failed print; a test that is accepted
    // adds no message yet.
    if (const std::optional<QString> refused = m_engine->printTestLabel())
        testAnswered(false, *refused);
}

void WindowLabels::testAnswered(bool printed, const QString &text)
{
    m_messages->addItem(
        QStringLiteral("Test label: ") +
        BenchTexts::labelText(printed ? RowBook::Label::Printed : RowBook::Label::Failed, text));
    m_messages->show();
}

void WindowLabels::reprint(int row)
{
    if (const std::optional<QString> refused = m_engine->reprint(row)) {
        // The reason is put in last, so a percent sign and digit within it are not taken for a
        // place to fill.
        m_messages->addItem(QStringLiteral("The label of row %1 cannot be printed again: %2")
                                .arg(row)
                                .arg(*refused));
        m_messages->show();
    }
}

void WindowLabels::showOn(PortTile *tile, bool prepared) const
{
    const bool labels = m_labelRequest.has_value();
    // Row 0 means that the tile has had no row yet, so it must not reach the book's lookup below.
    if (tile->row() == 0 || !prepared) {
        tile->showLabel(RowBook::Label::None, {});
        tile->showReprint(labels, false);
        return;
    }
    const RowBook::Row &row = m_engine->book().row(tile->row());
    tile->showLabel(row.label, row.labelDetail);
    // A row done with its label printed, failed or unknown enables the button; the same row with
    // its label sent shows it disabled.
    tile->showReprint(labels, labels && row.state == RowBook::State::Done &&
                                  row.label != RowBook::Label::Sent);
}
