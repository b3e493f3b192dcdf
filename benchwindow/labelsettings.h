// The bench window's label settings, as tolvane batch's label options.
#pragma once

#include "contracts/windowentry.h"

#include <QGroupBox>

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// Where each done dongle's label goes and what it holds, as tolvane batch's label options say
// it: the printer, and either a template in the printer's own language or the size and
// resolution of a label that Tolvane draws. With a preview of the label and a test label.
class LabelSettings : public QGroupBox {
    Q_OBJECT

public:
    explicit LabelSettings(QWidget *parent = nullptr);

    // The command line's options where it names a printer, else those of the last start.
    void prefill(const BenchLine &line);
    // As the last start's, for the next window.
    void remember() const;

    // The options as the command line would give them: none without a printer, and only those
    // of the kind of label chosen.
    QString printer() const;
    QString templatePath() const;
    QString size() const;
    QString dpi() const;

    // The fields cannot change while the bench runs; the preview and the test label can.
    void setLocked(bool locked);
    // A printer the bench accepted, and a plan row to put on a label.
    void setLabelsReady(bool ready);

signals:
    // A field's value has changed.
    void changed();
    void previewAsked();
    void testLabelAsked();

private:
    void describeFields();
    void layOutFields();
    void connectFields();
    bool drawn() const;
    void showKind();
    void chooseTemplate();

    QLineEdit *m_printer;
    QComboBox *m_kind;
    QWidget *m_templateRow;
    QLineEdit *m_template;
    QPushButton *m_chooseTemplate;
    QWidget *m_drawnRow;
    QLineEdit *m_size;
    QSpinBox *m_dpi;
    QPushButton *m_preview;
    QPushButton *m_testLabel;
};
