// TMainForm: its layout, the clicks that drive the road, and the answers and boxes they bring.
#include "window/mainform.h"

#include "contracts/texts.h"
#include "link/portname.h"
#include "protocol/frames.h"
#include "window/messagebox.h"
#include "window/portselector.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCompleter>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
template <typename Widget> Widget *place(Widget *widget, const char *name, const QRect &geometry)
{
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(geometry);
    return widget;
}

// Labels grow to their text, so that a font wider than the one of the layout clips nothing.
QLabel *makeLabel(QWidget *parent, const char *name, const QString &caption, const QRect &geometry)
{
    auto *label = place(new QLabel(caption, parent), name, geometry);
    label->resize(label->sizeHint().expandedTo(geometry.size()));
    return label;
}

QLineEdit *makeEdit(QWidget *parent, const char *name, const QString &text, const QRect &geometry)
{
    return place(new QLineEdit(text, parent), name, geometry);
}

// An editable drop-down that only shows its text at start, with no item selected. Enter picks
// nothing and adds nothing.
template <typename Combo = QComboBox>
Combo *makeCombo(QWidget *parent, const char *name, const QStringList &items, const QString &text,
                 const QRect &geometry)
{
    auto *combo = place(new Combo(parent), name, geometry);
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    // Qt would otherwise turn a typed "com2" into the item "COM2" when the box loses focus.
    combo->completer()->setCaseSensitivity(Qt::CaseSensitive);
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
    return combo;
}

QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption,
                        const QRect &geometry)
{
    auto *button = place(new QPushButton(caption, parent), name, geometry);
    button->setAutoDefault(false);
    return button;
}

// A label names its field for a screen reader, without the blanks its caption ends in.
void labelFor(QLabel *label, QWidget *field)
{
    label->setBuddy(field);
    field->setAccessibleName(label->text().trimmed());
}

// The item shown, or -1 when the text was typed and is no item's.
int selectedIndex(const QComboBox *combo)
{
    const int index = combo->currentIndex();
    return index >= 0 && combo->itemText(index) == combo->currentText() ? index : -1;
}
} // namespace

class BusyScope {
public:
    explicit BusyScope(TMainForm &form)
        : m_form(form)
    {
        ++m_form.m_busy;
    }
    ~BusyScope()
    {
        if (--m_form.m_busy == 0 && m_form.m_closeRequested)
            QMetaObject::invokeMethod(&m_form, &QWidget::close, Qt::QueuedConnection);
    }
    BusyScope(const BusyScope &) = delete;
    BusyScope &operator=(const BusyScope &) = delete;

private:
    TMainForm &m_form;
};

TMainForm::TMainForm(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("Tolvane"));
    QFont font;
    // The layout was drawn in MS Sans Serif at 8 points; Liberation Sans is the closest match
    // that Linux desktops have.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    font.setPixelSize(11);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);

    const ConfigFields defaults = defaultConfigFields();
    const QStringList portItems = textsOf(ListedPortNames);
    const QStringList flowItems = textsOf(FlowItemTexts);
    GroupBox4 = new QGroupBox(QStringLiteral("Parameter"), this);
    place(GroupBox4, "GroupBox4", {0, 3, 217, 137});
    Label16 = makeLabel(GroupBox4, "Label16", QStringLiteral("Local IP  "), {44, 40, 45, 13});
    Label17 =
        makeLabel(GroupBox4, "Label17", QStringLiteral("Target Dongle IP  "), {3, 72, 87, 13});
    Label18 = makeLabel(GroupBox4, "Label18", QStringLiteral("Store Code"), {32, 101, 53, 13});
    DoungleLocalIPEdit =
        makeEdit(GroupBox4, "DoungleLocalIPEdit", defaults.localIp, {88, 32, 121, 21});
    DoungleTargetDogIPEdit =
        makeEdit(GroupBox4, "DoungleTargetDogIPEdit", defaults.targetIp, {88, 64, 121, 21});
    DoungleStoreCodEdit =
        makeEdit(GroupBox4, "DoungleStoreCodEdit", defaults.storeCode, {88, 96, 121, 21});
    btnDownload = makeButton(this, "btnDownload", QStringLiteral("Download"), {52, 175, 54, 25});
    cbb1 = makeCombo<PortSelector>(this, "cbb1", portItems, portItems.front(), {1, 144, 57, 21});
    cbb2 = makeCombo(this, "cbb2", flowItems, flowItems.front(), {137, 146, 77, 21});
    Label1 = makeLabel(this, "Label1", QStringLiteral("Stream CTRL"), {63, 149, 64, 13});
    btnUpload = makeButton(this, "btnUpload", QStringLiteral("Upload"), {137, 175, 75, 25});

    labelFor(Label16, DoungleLocalIPEdit);
    labelFor(Label17, DoungleTargetDogIPEdit);
    labelFor(Label18, DoungleStoreCodEdit);
    labelFor(Label1, cbb2);
    cbb1->setAccessibleDescription(QStringLiteral("Serial port"));

    setTabOrder(DoungleLocalIPEdit, DoungleTargetDogIPEdit);
    setTabOrder(DoungleTargetDogIPEdit, DoungleStoreCodEdit);
    setTabOrder(DoungleStoreCodEdit, cbb1);
    setTabOrder(cbb1, cbb2);
    setTabOrder(cbb2, btnDownload);
    setTabOrder(btnDownload, btnUpload);
    DoungleLocalIPEdit->setFocus();

    resize(ClientSize);
    move(293, 232);

    connect(cbb1, &QComboBox::editTextChanged, this, &TMainForm::cbb1Change);
    connect(btnDownload, &QPushButton::clicked, this, &TMainForm::btnDownloadClick);
    connect(btnUpload, &QPushButton::clicked, this, &TMainForm::btnUploadClick);
    FormCreate();
}

TMainForm::~TMainForm() = default;

void TMainForm::FormCreate()
{
    FWriter = std::make_unique<TCommwriter>();
    FWriter->PortName = QStringLiteral("COM1");
    FWriter->Baud = 9600;
    FWriter->OnReply = [this](TCommwriter *Sender, TWriterevent &Reply, bool &Done) {
        LinkReply(Sender, Reply, Done);
    };
    FWriter->OnMessage = [this](TCommwriter *, const LinkMessage &message) {
        report(Message::fromLink(message));
    };
    TransactionListener &listener = *this;
    m_transaction = std::make_unique<Transaction>(*FWriter, listener);
}

void TMainForm::FormResize()
{
    if (size() != ClientSize)
        resize(ClientSize);
}

void TMainForm::FormClose()
{
    m_transaction.reset();
    FWriter.reset();
}

void TMainForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    FormResize();
}

// A maximised window keeps its size too: undo the state, not just the size.
void TMainForm::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    constexpr Qt::WindowStates sized = Qt::WindowMaximized | Qt::WindowFullScreen;
    if (event->type() == QEvent::WindowStateChange && (windowState() & sized))
        setWindowState(windowState() & ~sized);
}

void TMainForm::closeEvent(QCloseEvent *event)
{
    if (m_busy > 0) {
        // The command on the stack ends first, and BusyScope closes the window after it.
        m_closeRequested = true;
        FWriter->Abort();
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TMainForm::setPortName(const QString &name)
{
    cbb1->setEditText(name);
}

void TMainForm::cbb1Change()
{
    // The selector can still change while the closed window hides.
    if (FWriter)
        FWriter->PortName = trimmedPortName(cbb1->currentText());
}

// One command at a time, and none once the window is closing.
bool TMainForm::commandRefused()
{
    if (m_busy == 0 && !m_closeRequested && FWriter)
        return false;
    QApplication::beep();
    return true;
}

void TMainForm::btnDownloadClick()
{
    if (commandRefused())
        return;
    const BusyScope busy(*this);
    m_transaction->download(fields());
}

void TMainForm::btnUploadClick()
{
    if (commandRefused())
        return;
    const BusyScope busy(*this);
    m_transaction->upload();
}

bool TMainForm::MakeConfigFile()
{
    return m_transaction->MakeConfigFile(fields()).has_value();
}

void TMainForm::ShowConfig(QByteArrayView Answer)
{
    const DeviceConfig config = configFromAnswer(Answer);
    if (config.localIp)
        DoungleLocalIPEdit->setText(*config.localIp);
    if (config.targetIp)
        DoungleTargetDogIPEdit->setText(*config.targetIp);
    if (config.storeCode)
        DoungleStoreCodEdit->setText(*config.storeCode);
    if (config.flow) {
        // A byte beyond the items selects none of them. Set the text too, also when the index
        // is the current one but the text was typed over.
        const int index = *config.flow < cbb2->count() ? *config.flow : -1;
        cbb2->setCurrentIndex(index);
        cbb2->setEditText(cbb2->itemText(index));
    }
}

// Answers are handled inside the boxes they raise; closing waits for them.
void TMainForm::LinkReply(TCommwriter *Sender, TWriterevent &Reply, bool &Done)
{
    const BusyScope busy(*this);
    m_transaction->LinkReply(Sender, Reply, Done);
}

ConfigFields TMainForm::fields() const
{
    return {DoungleLocalIPEdit->text(), DoungleTargetDogIPEdit->text(),
            DoungleStoreCodEdit->text()};
}

// Read as the command frame is built: the user may change the selector while the opening frame
// waits.
std::optional<quint8> TMainForm::flowByte()
{
    return ::flowByte(cbb2->currentText(), selectedIndex(cbb2));
}

void TMainForm::report(const Message &message)
{
    switch (message.kind) {
    case Message::FieldError:
        showMessageBox(message.caption, message.text, {}, this);
        return;
    case Message::RecordNotWritten:
        // As the window has always done: a record it cannot keep stops the Download silently.
        return;
    case Message::Fail:
    case Message::PortGone:
        ShowMessage(message.text, message.detail);
        return;
    case Message::DownloadOk:
    case Message::UploadOk:
    case Message::TimeOut:
    case Message::RecordNotRead:
        ShowMessage(message.text);
        return;
    }
}
