// LabelSettings: the fields, the kind of label, and the settings remembered for the next start.
#include "benchwindow/labelsettings.h"

#include "labeldraw/labelmodule.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>

namespace {
// Keeps the label options in a form and gives them out as strings, empty where an option does not
// apply. The kind chosen decides both which row is shown and which of the getters answer. The form
// is filled by prefill, from the command line or the stored settings, and remember writes it back
// under the same keys. Finished edits are announced through changed, while the preview and test
// buttons only emit a signal and leave the work to whoever is connected.
const QString PrinterKey = QStringLiteral("label-printer");
const QString TemplateKey = QStringLiteral("label");
const QString SizeKey = QStringLiteral("label-size");
const QString DpiKey = QStringLiteral("label-dpi");

constexpr int DefaultDpi = 300;
const QString DefaultSize = QStringLiteral("2x1in");

// These are the indexes of the kind box, so they must keep the order in which describeFields adds
// its items.
enum Kind { Drawn, Template };
} // namespace

LabelSettings::LabelSettings(QWidget *parent)
    : QGroupBox(QStringLiteral("Labels"), parent)
    , m_printer(new QLineEdit(this))
    , m_kind(new QComboBox(this))
    , m_templateRow(new QWidget(this))
    , m_template(new QLineEdit(m_templateRow))
    , m_chooseTemplate(new QPushButton(QStringLiteral("C&hoose…"), m_templateRow))
    , m_drawnRow(new QWidget(this))
    , m_size(new QLineEdit(m_drawnRow))
    , m_dpi(new QSpinBox(m_drawnRow))
    , m_preview(new QPushButton(QStringLiteral("Pre&view…"), this))
    , m_testLabel(new QPushButton(QStringLiteral("Print &Test Label"), this))
{
    describeFields();
    layOutFields();
    // Both buttons start disabled and stay so until the owner calls setLabelsReady(true).
    setLabelsReady(false);
    connectFields();
}

// Each field's name for a screen reader, and what it takes.
void LabelSettings::describeFields()
{
    m_printer->setAccessibleName(QStringLiteral("Label printer"));
    m_printer->setPlaceholderText(QStringLiteral("none"));
    m_printer->setToolTip(QStringLiteral(
        "Where each done dongle's label goes: a CUPS queue by its name, ipp://HOST/..., "
        "socket://HOST:9100 for a printer that takes its own language, or file:DIR"));
    // The first item added becomes the current one, so the box starts at Drawn before prefill
    // runs.
    m_kind->addItem(QStringLiteral("Drawn by Tolvane"));
    m_kind->addItem(QStringLiteral("Template"));
    m_kind->setAccessibleName(QStringLiteral("Label kind"));
    m_template->setAccessibleName(QStringLiteral("Label template"));
    m_template->setToolTip(QStringLiteral(
        "A file in the printer's own language with the row's values in braces: {row}, "
        "{local-ip}, {target-ip}, {store-code}, {flow}, {plan}, {bench}, {time}"));
    m_size->setAccessibleName(QStringLiteral("Label size"));
    m_size->setPlaceholderText(QStringLiteral("62x29mm"));
    m_size->setToolTip(QStringLiteral("The label's width and height: 62x29mm, 2x1in, ..."));
    m_dpi->setAccessibleName(QStringLiteral("Label dpi"));
    // The spin box clamps to this range, so a remembered or given number outside it ends at the
    // nearer limit.
    m_dpi->setRange(MinLabelDpi, MaxLabelDpi);
    m_dpi->setSuffix(QStringLiteral(" dpi"));
    m_dpi->setToolTip(QStringLiteral("The printer's dots an inch"));
    // Prepared once a value is given, not at each digit of one.
    m_dpi->setKeyboardTracking(false);
    m_testLabel->setToolTip(
        QStringLiteral("A label of the plan's first row, which no ledger records"));
}

// The template's row and the drawn label's both: showKind shows the one of the kind chosen.
void LabelSettings::layOutFields()
{
    auto *templateLayout = new QHBoxLayout(m_templateRow);
    templateLayout->setContentsMargins({});
    templateLayout->addWidget(m_template, 1);
    templateLayout->addWidget(m_chooseTemplate);
    auto *drawnLayout = new QHBoxLayout(m_drawnRow);
    drawnLayout->setContentsMargins({});
    drawnLayout->addWidget(m_size, 1);
    drawnLayout->addWidget(m_dpi);
    auto *actions = new QHBoxLayout;
    actions->addWidget(m_preview);
    actions->addWidget(m_testLabel);
    actions->addStretch();

    auto *form = new QFormLayout(this);
    form->addRow(QStringLiteral("P&rinter:"), m_printer);
    form->addRow(QStringLiteral("&Label:"), m_kind);
    form->addRow(QStringLiteral("&File:"), m_templateRow);
    form->addRow(QStringLiteral("S&ize:"), m_drawnRow);
    form->addRow(actions);
}

// A field tells of its change once its value is given, not at each key.
void LabelSettings::connectFields()
{
    for (QLineEdit *field : {m_printer, m_template, m_size}) {
        connect(field, &QLineEdit::editingFinished, this, [this, field] {
            // The signal also comes when a field is left untouched, and can come twice for one
            // edit, on Return and again as focus leaves. The modified flag, set by typing and
            // cleared by setText, lets one edit through once.
            if (!field->isModified())
                return;
            field->setModified(false);
            emit changed();
        });
    }
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] {
        // The rows are switched first, so that a receiver of changed finds the form already
        // showing the new kind.
        showKind();
        emit changed();
    });
    connect(m_dpi, &QSpinBox::valueChanged, this, &LabelSettings::changed);
    connect(m_chooseTemplate, &QPushButton::clicked, this, &LabelSettings::chooseTemplate);
    connect(m_preview, &QPushButton::clicked, this, &LabelSettings::previewAsked);
    connect(m_testLabel, &QPushButton::clicked, this, &LabelSettings::testLabelAsked);
}

// The printer decides where all four values come from; the two sources are never mixed. With a
// printer given and nothing else, the form shows a drawn label of 2x1in at 300 dpi, even if a
// template or another size was remembered.
void LabelSettings::prefill(const BenchLine &line)
{
    const QSettings settings;
    const bool given = !line.labelPrinter.isEmpty();
    const QString templatePath =
        given ? line.labelTemplate : settings.value(TemplateKey).toString();
    const QString size = given ? line.labelSize : settings.value(SizeKey).toString();
    const QString dpi = given ? line.labelDpi : settings.value(DpiKey).toString();
    m_printer->setText(given ? line.labelPrinter : settings.value(PrinterKey).toString());
    m_template->setText(templatePath);
    m_size->setText(size.isEmpty() ? DefaultSize : size);
    bool isNumber = false;
    // An empty or non-numeric text leaves isNumber false and gives the default dpi.
    const int dots = dpi.toInt(&isNumber);
    // Unlike the setText calls above, a new value here or a new kind below emits changed while the
    // form is still being filled.
    m_dpi->setValue(isNumber ? dots : DefaultDpi);
    m_kind->setCurrentIndex(templatePath.isEmpty() ? Drawn : Template);
    // Needed although the kind box calls it too: setting the index it already has emits nothing,
    // and both rows would stay visible.
    showKind();
}

// Reads the fields themselves rather than size(), dpi() and templatePath(), which are empty
// without a printer or for the other kind. The values of the kind not chosen are therefore stored
// as well.
void LabelSettings::remember() const
{
    QSettings settings;
    settings.setValue(PrinterKey, printer());
    settings.setValue(TemplateKey, m_template->text().trimmed());
    settings.setValue(SizeKey, m_size->text().trimmed());
    settings.setValue(DpiKey, m_dpi->value());
}

QString LabelSettings::printer() const
{
    return m_printer->text().trimmed();
}

// Together with size() and dpi() this never offers both kinds. With a printer, Drawn chosen, 2x1in
// and 300 dpi, the three give an empty path, "2x1in" and "300"; without a printer all three are
// empty, whatever the fields hold.
QString LabelSettings::templatePath() const
{
    return printer().isEmpty() || drawn() ? QString() : m_template->text().trimmed();
}

QString LabelSettings::size() const
{
    return printer().isEmpty() || !drawn() ? QString() : m_size->text().trimmed();
}

QString LabelSettings::dpi() const
{
    return printer().isEmpty() || !drawn() ? QString() : QString::number(m_dpi->value());
}

void LabelSettings::setLocked(bool locked)
{
    // Disabling a row's widget disables the fields in it, the file button included. The casts give
    // the list one element type, which the loop needs.
    for (QWidget *field : {static_cast<QWidget *>(m_printer), static_cast<QWidget *>(m_kind),
                           m_templateRow, m_drawnRow})
        field->setEnabled(!locked);
}

// Independent of setLocked, which does not touch these two buttons.
void LabelSettings::setLabelsReady(bool ready)
{
    m_preview->setEnabled(ready);
    m_testLabel->setEnabled(ready);
}

bool LabelSettings::drawn() const
{
    return m_kind->currentIndex() == Drawn;
}

// The cast relies on layOutFields having installed a QFormLayout. Hiding a row by its widget hides
// its caption too.
void LabelSettings::showKind()
{
    auto *form = static_cast<QFormLayout *>(layout());
    form->setRowVisible(m_templateRow, !drawn());
    form->setRowVisible(m_drawnRow, drawn());
}

void LabelSettings::chooseTemplate()
{
    const QString current = m_template->text().trimmed();
    const QString path = QFileDialog::getOpenFileName(
        this, QStringLiteral("Choose a Label Template"),
        current.isEmpty() ? QString() : QFileInfo(current).absolutePath(),
        QStringLiteral("Label templates (*.zpl *.epl *.tspl *.txt);;All files (*)"));
    // A cancelled dialog returns an empty path; that and the same file again leave the form alone
    // and announce nothing.
    if (path.isEmpty() || path == current)
        return;
    m_template->setText(path);
    // Emitted by hand, since setText leaves the field unmodified and its editingFinished would be
    // ignored.
    emit changed();
}
