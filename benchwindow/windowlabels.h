// The bench window's labels (WindowLabels): the label settings given to the engine, and the
// labels the operator asks for.
#pragma once

#include "batchengine/batchengine.h"

#include <QObject>
#include <QStringList>

#include <optional>

class LabelSettings;
class PortTile;
class QListWidget;

// What the bench prints its labels with, as the label settings in the window say, their faults
// among the window's messages; the preview, the test label and a row's label again; and the
// label of each tile's row.
class WindowLabels : public QObject {
    Q_OBJECT

public:
    // deadline: as the command line gives it; the rest of the label's options are in the window.
    WindowLabels(BatchEngine *engine, LabelSettings *settings, QListWidget *messages,
                 const QString &deadline, QWidget *parent);

    // The settings given to the engine for the request's bench: their faults in the messages, in
    // place of those of the settings before.
    void apply(const BatchRequest &request);
    // A printer, with settings the engine took.
    bool ready() const { return m_labelRequest.has_value(); }
    bool faulty() const { return !m_labelFaults.isEmpty(); }

    void preview();
    void printTest();
    void testAnswered(bool printed, const QString &text);
    void reprint(int row);
    // The label of the tile's row and its Reprint; none while the bench is not prepared.
    void showOn(PortTile *tile, bool prepared) const;

private:
    BatchEngine *m_engine;
    LabelSettings *m_labels;
    QListWidget *m_messages;
    const QString m_labelDeadline;
    // What the bench was prepared with; none without a printer.
    std::optional<LabelRequest> m_labelRequest;
    BatchEngine::LabelNames m_labelNames;
    // What is wrong with the label settings, as the messages show it; none to start.
    QStringList m_labelFaults;
};
