/*
 * Drives a real TMainForm with synthetic mouse, keyboard and tooltip events and compares widget
 * state, message boxes and the configuration file with expected values. Tests that need focus or
 * typing first show the form with showActive, then fill fields with typeInto, and finally call
 * MakeConfigFile or ShowConfig directly, so no button or serial port takes part in those checks.
 * The file doungle.hex beside the test executable is shared between tests, so the ones that use it
 * write known content first. A MessageBoxWatcher has to exist before the action that may raise a
 * box.
 */
#include "protocol/frames.h"
#include "tests/support/windowdriver.h"
#include "window/mainform.h"
#include "window/messagebox.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

namespace {

// Built from the executable's directory, so the result does not depend on the working directory.
// MakeConfigFile is expected to write to this same path.
QString configPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/doungle.hex");
}

// A file that cannot be opened and an empty file both give an empty array. Callers compare with
// non-empty bytes, so either case fails their comparison.
QByteArray readConfig()
{
    QFile file(configPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Opening with WriteOnly truncates, so nothing of a longer earlier file survives. The QFile is
// closed when it goes out of scope, which flushes the bytes before a later readConfig opens the
// file again.
bool writeConfig(const QByteArray &bytes)
{
    QFile file(configPath());
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Longer than a record, so that a file left as it was cannot pass for a record written short.
const QByteArray PreviousContent = QByteArrayLiteral("previous content");

// Finds the user-visible text by trying one widget class after another. The classes are not
// derived from each other, so the order of the casts does not affect the result. For a combo box
// it is the text in the edit field, which need not belong to an item.
QString shownText(const QWidget *control)
{
    if (const auto *box = qobject_cast<const QGroupBox *>(control))
        return box->title();
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (const auto *edit = qobject_cast<const QLineEdit *>(control))
        return edit->text();
    if (const auto *combo = qobject_cast<const QComboBox *>(control))
        return combo->currentText();
    if (const auto *button = qobject_cast<const QPushButton *>(control))
        return button->text();
    // A widget of another class gives a null string, which fails the comparison in controls() for
    // a row that expects text.
    return QString();
}

// The configuration answer with 192.168.0.5, 192.168.0.6, store code 256 and the flow byte.
QByteArray fullAnswer(quint8 flow)
{
    // The payload is 11 bytes: C0A80005 and C0A80006 for the addresses, 0100 for the store code
    // with the high byte first (0x0100 = 256), then the flow. The cast to char appends the flow as
    // one raw byte. The result is dereferenced unchecked, so the arguments must be ones for which
    // buildFrame yields a frame.
    return *buildFrame(Command::ReadConfig, 0,
                       QByteArray::fromHex("C0A80005C0A800060100") + char(flow), std::nullopt);
}

// A failing QCOMPARE or QVERIFY here returns from this helper and not from the calling test. The
// test is still recorded as failed, but its remaining checks run as well.
void compareOnlyBox(const MessageBoxWatcher &watcher, const QString &text, const QString &caption)
{
    // Comes first because it also proves that there is exactly one text; with no box at all the
    // function returns here, before front() is reached.
    QCOMPARE(watcher.texts(), QStringList{text});
    const MessageBoxWatcher::Box &box = watcher.boxes().front();
    QCOMPARE(box.caption, caption);
    QCOMPARE(box.icon, QMessageBox::NoIcon);
    QVERIFY(box.hasOnlyOk);
    QCOMPARE(watcher.cutCaptions(), QString());
    QVERIFY(!watcher.boxOpen());
}

// The tooltip a user sees on resting the mouse over the point of the widget.
QString toolTipAt(QWidget *widget, const QPoint &point)
{
    // The event carries the point in widget and in screen coordinates, as a real hover would.
    // sendEvent delivers it synchronously, so an event on the stack is enough. The visible tooltip
    // is global to the application, so it may still be that of an earlier hover; callers therefore
    // retry until the expected text appears.
    QHelpEvent event(QEvent::ToolTip, point, widget->mapToGlobal(point));
    QApplication::sendEvent(widget, &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data is not
// a test of its own but fills the table for the slot of the same name, which then runs once per
// row.
class TestMainForm : public QObject {
    Q_OBJECT

private slots:
    void cleanup();

    void defaults();
    void controls_data();
    void controls();
    void tabOrder();
    void sizeIsFixed();

    void enterAndEscapeInFields_data();
    void enterAndEscapeInFields();
    void enterInPortAddsNothing_data();
    void enterInPortAddsNothing();
    void openingPortListKeepsTheTypedName();
    void listedPortsShowWhatTheSystemKnows();
    void portSelectorShowsTheWholeName_data();
    void portSelectorShowsTheWholeName();
    void closingAfterTypingPort();

    void acceptedFields_data();
    void acceptedFields();
    void refusedField_data();
    void refusedField();
    void firstRefusedFieldWins_data();
    void firstRefusedFieldWins();

    void showConfig_data();
    void showConfig();

    void titleComesFromTheExecutableName_data();
    void titleComesFromTheExecutableName();

    void accessibleNames_data();
    void accessibleNames();
    void comboBoxesAreDescribed();
};

// Qt Test calls this after each test function, once per data row. A modal box left open would
// block input to the next test's form, so the leak is reported against the test that caused it.
void TestMainForm::cleanup()
{
    QVERIFY(!QApplication::activeModalWidget());
}

void TestMainForm::defaults()
{
    // The form is not shown here, so these values come from construction alone.
    TMainForm form;
    QCOMPARE(form.windowTitle(), QStringLiteral("Tolvane"));
    QCOMPARE(form.objectName(), QStringLiteral("MainForm"));
    QCOMPARE(form.size(), QSize(221, 210));

    const auto *cbb1 = form.findChild<QComboBox *>("cbb1");
    QVERIFY(cbb1);
    QVERIFY(cbb1->isEditable());
    QStringList ports;
    for (int i = 0; i < cbb1->count(); ++i)
        ports << cbb1->itemText(i);
    QCOMPARE(ports, QStringList({"COM1", "COM2", "COM3", "COM4"}));
    // No item is current although the selector already reads COM1, as controls() checks. Code that
    // relies on the index would take this state for an empty selector; the text is what counts.
    QCOMPARE(cbb1->currentIndex(), -1);

    const auto *cbb2 = form.findChild<QComboBox *>("cbb2");
    QVERIFY(cbb2);
    QVERIFY(cbb2->isEditable());
    QStringList flows;
    for (int i = 0; i < cbb2->count(); ++i)
        flows << cbb2->itemText(i);
    QCOMPARE(flows, QStringList({"None", "Hard", "XOn/XOff"}));
    // The same holds here: the field reads None, yet item 0 is not selected. ShowConfig's short
    // answer row depends on this starting state.
    QCOMPARE(cbb2->currentIndex(), -1);
}

// Positions are relative to the direct parent. DoungleLocalIPEdit at (88, 32) inside GroupBox4 at
// (0, 3) therefore sits at (88, 35) in the window.
void TestMainForm::controls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QPoint>("pos");
    // For a label the least size: labels grow to fit their font.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("text");

    QTest::newRow("GroupBox4") << "GroupBox4"
                               << "QGroupBox"
                               << "MainForm" << QPoint(0, 3) << QSize(217, 137) << "Parameter";
    // The two trailing blanks belong to the label's text and are compared exactly. The accessible
    // name of the field beside it is expected without them, see accessibleNames_data.
    QTest::newRow("Label16") << "Label16"
                             << "QLabel"
                             << "GroupBox4" << QPoint(44, 40) << QSize(45, 13) << "Local IP  ";
    QTest::newRow("Label17") << "Label17"
                             << "QLabel"
                             << "GroupBox4" << QPoint(3, 72) << QSize(87, 13)
                             << "Target Dongle IP  ";
    QTest::newRow("Label18") << "Label18"
                             << "QLabel"
                             << "GroupBox4" << QPoint(32, 101) << QSize(53, 13) << "Store Code";
    QTest::newRow("DoungleLocalIPEdit")
        << "DoungleLocalIPEdit"
        << "QLineEdit"
        << "GroupBox4" << QPoint(88, 32) << QSize(121, 21) << "192.168.1.1";
    QTest::newRow("DoungleTargetDogIPEdit")
        << "DoungleTargetDogIPEdit"
        << "QLineEdit"
        << "GroupBox4" << QPoint(88, 64) << QSize(121, 21) << "192.168.1.2";
    QTest::newRow("DoungleStoreCodEdit") << "DoungleStoreCodEdit"
                                         << "QLineEdit"
                                         << "GroupBox4" << QPoint(88, 96) << QSize(121, 21) << "12";
    QTest::newRow("cbb1") << "cbb1"
                          << "QComboBox"
                          << "MainForm" << QPoint(1, 144) << QSize(57, 21) << "COM1";
    QTest::newRow("Label1") << "Label1"
                            << "QLabel"
                            << "MainForm" << QPoint(63, 149) << QSize(64, 13) << "Stream CTRL";
    QTest::newRow("cbb2") << "cbb2"
                          << "QComboBox"
                          << "MainForm" << QPoint(137, 146) << QSize(77, 21) << "None";
    QTest::newRow("btnDownload") << "btnDownload"
                                 << "QPushButton"
                                 << "MainForm" << QPoint(52, 175) << QSize(54, 25) << "Download";
    QTest::newRow("btnUpload") << "btnUpload"
                               << "QPushButton"
                               << "MainForm" << QPoint(137, 175) << QSize(75, 25) << "Upload";
}

void TestMainForm::controls()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QPoint, pos);
    QFETCH(QSize, size);
    QFETCH(QString, text);

    TMainForm form;
    const auto *control = form.findChild<QWidget *>(name);
    QVERIFY(control);
    // Accepts subclasses of the named class, so a control may be replaced by a specialised one. On
    // failure the actual class name is printed.
    QVERIFY2(control->inherits(className.toLatin1()), control->metaObject()->className());
    QVERIFY(control->parentWidget());
    QCOMPARE(control->parentWidget()->objectName(), parentName);
    QCOMPARE(control->pos(), pos);
    if (className == QLatin1String("QLabel")) {
        QVERIFY2(control->width() >= size.width() && control->height() >= size.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(control->width()).arg(control->height())));
    } else {
        QCOMPARE(control->size(), size);
    }
    QCOMPARE(shownText(control), text);

    // mapTo adds up the offsets of the parents, so controls inside the group box are measured in
    // window coordinates. btnUpload, for example, spans x 137 to 212 and y 175 to 200, inside 221
    // by 210. Labels enter with their real size, so one that outgrows the window in a wide font
    // fails here.
    const QRect inWindow(control->mapTo(&form, QPoint(0, 0)), control->size());
    QVERIFY(QRect(QPoint(0, 0), QSize(221, 210)).contains(inWindow));
}

void TestMainForm::tabOrder()
{
    TMainForm form;
    // Focus is only given in an active window, so the test stops here when activation fails
    // instead of reporting a wrong tab order.
    QVERIFY(showActive(form));
    QCOMPARE(QApplication::focusWidget(), form.findChild<QWidget *>("DoungleLocalIPEdit"));

    // Ends where it began: Tab on the last control wraps around.
    const QStringList order{
        "DoungleTargetDogIPEdit", "DoungleStoreCodEdit", "cbb1", "cbb2", "btnDownload", "btnUpload",
        "DoungleLocalIPEdit"};
    for (const QString &name : order) {
        // The key goes to whatever has the focus now, so each step starts from the result of the
        // one before. The first wrong step ends the test.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // Read only for the failure message. It may be null when nothing has the focus, hence the
        // check before objectName().
        const QWidget *focus = QApplication::focusWidget();
        QVERIFY2(hasFocus(form.findChild<QWidget *>(name)),
                 qPrintable(name + " expected, focus on " + (focus ? focus->objectName() : "")));
    }
}

void TestMainForm::sizeIsFixed()
{
    TMainForm form;
    QVERIFY(showActive(form));

    // A size well beyond 221 by 210, requested from code. The events are processed before the size
    // is read, so a late reaction of the window system is seen too.
    form.resize(400, 300);
    QCoreApplication::processEvents();
    QCOMPARE(form.size(), QSize(221, 210));

    // Maximising changes the window state and does not pass through resize(), so a limit on one
    // does not prove a limit on the other.
    form.showMaximized();
    QCoreApplication::processEvents();
    QVERIFY(!form.isMaximized());
    QCOMPARE(form.size(), QSize(221, 210));
}

void TestMainForm::enterAndEscapeInFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("key");

    // Each pair holds the words for the row's name and the object name of the control. With two
    // keys per field the loop gives ten rows.
    const std::pair<const char *, const char *> fields[] = {
        {"local ip", "DoungleLocalIPEdit"},
        {"target ip", "DoungleTargetDogIPEdit"},
        {"store code", "DoungleStoreCodEdit"},
        {"port", "cbb1"},
        {"flow", "cbb2"},
    };
    for (const auto &[label, name] : fields) {
        // The key is converted to int because Qt Test checks the streamed type against the
        // column's type at run time, and a Qt::Key would not match the int column.
        QTest::addRow("Enter in %s", label) << name << int(Qt::Key_Return);
        QTest::addRow("Escape in %s", label) << name << int(Qt::Key_Escape);
    }
}

void TestMainForm::enterAndEscapeInFields()
{
    QFETCH(QString, field);
    QFETCH(int, key);

    TMainForm form;
    QVERIFY(showActive(form));
    // Should Download be clicked after all, its command's messages are answered.
    MessageBoxWatcher watcher;
    // Enter may trigger a default button in a dialog without the mouse touching it. The spies on
    // clicked catch that route, whatever the command would then do.
    QSignalSpy downloads(form.findChild<QPushButton *>("btnDownload"), &QPushButton::clicked);
    QSignalSpy uploads(form.findChild<QPushButton *>("btnUpload"), &QPushButton::clicked);
    // An invalid spy would stay at a count of 0, and the checks below would pass without proving
    // anything.
    QVERIFY(downloads.isValid());
    QVERIFY(uploads.isValid());

    auto *control = form.findChild<QWidget *>(field);
    QVERIFY(control);
    const QString before = shownText(control);
    auto *combo = qobject_cast<QComboBox *>(control);
    // In an editable combo box the text area is a child line edit, so the click goes there. Sent
    // to the combo box itself it could land on the part that opens the list.
    QTest::mouseClick(combo ? combo->lineEdit() : control, Qt::LeftButton);
    QVERIFY(hasFocus(control));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
    // Gives anything the key press has queued, such as a close or a click, the chance to happen
    // before the checks.
    QCoreApplication::processEvents();

    // Escape closes a QDialog by default, so a visible form shows that the key was not taken as a
    // cancel.
    QVERIFY(form.isVisible());
    QCOMPARE(downloads.count(), 0);
    QCOMPARE(uploads.count(), 0);
    QCOMPARE(shownText(control), before);
    QVERIFY(watcher.boxes().empty());
}

void TestMainForm::enterInPortAddsNothing_data()
{
    QTest::addColumn<QString>("typed");

    // The two rows cover different risks: COM9 could be appended as a fifth item, and com2 could
    // be replaced by the item COM2 that differs only in case.
    QTest::newRow("port that is no item") << "COM9";
    QTest::newRow("item in other case") << "com2";
}

// An editable QComboBox by default inserts the typed text as an item on Return and completes
// without regard to case. Both defaults would change what the user entered, so the count has to
// stay at 4 and the text as typed.
void TestMainForm::enterInPortAddsNothing()
{
    QFETCH(QString, typed);

    TMainForm form;
    QVERIFY(showActive(form));
    auto *cbb1 = form.findChild<QComboBox *>("cbb1");
    QVERIFY(typeInto(cbb1, typed));
    // Checked before Return as well, so that a later difference can be blamed on the key.
    QCOMPARE(cbb1->currentText(), typed);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    QCOMPARE(cbb1->count(), 4);
    QCOMPARE(cbb1->currentText(), typed);
}

// The list opened from the keyboard: the fixed items, then the system's ports, and the name
// typed before stays. The machine's own ports, which may be none, make a smoke test of the rest.
void TestMainForm::openingPortListKeepsTheTypedName()
{
    TMainForm form;
    QVERIFY(showActive(form));
    auto *cbb1 = form.findChild<QComboBox *>("cbb1");
    QVERIFY(typeInto(cbb1, "/dev/ttyUSB7"));

    // Alt+Down is the keyboard shortcut that opens a combo box's list. The items are read after
    // the list has become visible, because opening it is what adds the system's ports.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(cbb1->view()->isVisible());
    QStringList listed;
    for (int i = 0; i < cbb1->count(); ++i)
        listed << cbb1->itemText(i);
    QStringList expected{"COM1", "COM2", "COM3", "COM4"};
    // Builds the expectation from the same source as the form. On a machine with /dev/ttyS1 and
    // /dev/ttyUSB0 the list is COM1 to COM4 and then /dev/ttyUSB0, since /dev/ttyS1 is already
    // present as COM2.
    for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
        // The fixed names stand for /dev/ttyS0 to /dev/ttyS3.
        if (!QStringList{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2", "/dev/ttyS3"}.contains(
                port.systemLocation()))
            expected << port.systemLocation();
    }
    // With nothing added the comparison below covers the four fixed names alone; the message
    // records that in the test log.
    if (expected.size() == 4)
        qInfo("this machine has no serial port beyond the fixed ones to list");
    QCOMPARE(listed, expected);
    cbb1->hidePopup();
    QCOMPARE(cbb1->currentText(), QStringLiteral("/dev/ttyUSB7"));
    // Filling the list must not make an item current, which would replace the typed name.
    QCOMPARE(cbb1->currentIndex(), -1);
}

// A fixed name's tooltip names the port it stands for, a system port's its own name; then what
// the system knows of the port, a smoke test on the machine's own ports. The tooltips' texts are
// tested on ports of tst_ports' own.
void TestMainForm::listedPortsShowWhatTheSystemKnows()
{
    TMainForm form;
    QVERIFY(showActive(form));
    auto *cbb1 = form.findChild<QComboBox *>("cbb1");
    cbb1->setFocus();
    QTest::keyClick(cbb1, Qt::Key_Down, Qt::AltModifier);
    QTRY_VERIFY(cbb1->view()->isVisible());

    for (int i = 0; i < cbb1->count(); ++i) {
        // Rows 0 to 3 are COM1 to COM4 and stand for /dev/ttyS0 to /dev/ttyS3; from row 4 on the
        // item's text is itself the port's name.
        const QString port = i < 4 ? QStringLiteral("/dev/ttyS%1").arg(i) : cbb1->itemText(i);
        QWidget *viewport = cbb1->view()->viewport();
        // visualRect is given in the coordinates of the viewport, so the tooltip event has to be
        // sent to the viewport and not to the view.
        const QPoint item = cbb1->view()->visualRect(cbb1->model()->index(i, 0)).center();
        QString shown;
        // The assignment sits inside the retried expression so that shown holds the latest tooltip
        // once the loop succeeds. Retrying also outlasts the tooltip of the previous row. With no
        // tooltip visible, split still returns one empty string, so front() has an element.
        QTRY_VERIFY((shown = toolTipAt(viewport, item)).split(u'\n').front() == port);
        for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
            // A fixed name whose port the system does not report finds no match here, and its row
            // is tested by the tooltip's first line alone.
            if (info.systemLocation() != port)
                continue;
            // Details the system does not know are empty strings. contains() is true for an empty
            // string, so they pass without a special case.
            for (const QString &known :
                 {info.description(), info.manufacturer(), info.serialNumber()})
                QVERIFY2(shown.contains(known), qPrintable(shown));
        }
    }
    cbb1->hidePopup();
}

// The selector is too narrow for most names.
void TestMainForm::portSelectorShowsTheWholeName_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("toolTip");

    // The null string tells the test to type nothing and look at the selector as the form creates
    // it.
    QTest::newRow("as it starts") << QString() << QStringLiteral("COM1 (/dev/ttyS0)");
    QTest::newRow("a long path")
        << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0")
        << QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    QTest::newRow("a fixed name") << QStringLiteral("COM2") << QStringLiteral("COM2 (/dev/ttyS1)");
    // Blanks around the name are left out of the tooltip but stay in the field, which the test
    // compares with the typed text.
    QTest::newRow("blanks around")
        << QStringLiteral("  /dev/ttyUSB0 ") << QStringLiteral("/dev/ttyUSB0");
}

void TestMainForm::portSelectorShowsTheWholeName()
{
    QFETCH(QString, typed);
    QFETCH(QString, toolTip);
    TMainForm form;
    QVERIFY(showActive(form));
    auto *cbb1 = form.findChild<QComboBox *>("cbb1");
    if (!typed.isEmpty())
        QVERIFY(typeInto(cbb1, typed));

    // The event goes to the child line edit, which lies under the mouse when a user points at the
    // name. It is retried until the tooltip has appeared with the expected text.
    QTRY_COMPARE(toolTipAt(cbb1->lineEdit(), cbb1->lineEdit()->rect().center()), toolTip);
    QCOMPARE(cbb1->currentText(), typed.isEmpty() ? QStringLiteral("COM1") : typed);
}

// The form is closed while the selector still has the focus and holds text that matches an item
// except for its case, so the edit is unfinished when the window goes away.
void TestMainForm::closingAfterTypingPort()
{
    TMainForm form;
    QVERIFY(showActive(form));
    QVERIFY(typeInto(form.findChild<QComboBox *>("cbb1"), "com2"));
    // close() returns false when the close event is ignored, so this also proves that the form
    // does not veto closing.
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
}

void TestMainForm::acceptedFields_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("record");

    QTest::newRow("defaults") << QString() << QString()
                              << QByteArray::fromHex("C0A80101C0A80102000C");
    QTest::newRow("local ip with leading blank")
        << "DoungleLocalIPEdit"
        << " 10.0.0.1" << QByteArray::fromHex("0A000001C0A80102000C");
    QTest::newRow("store code in hexadecimal")
        << "DoungleStoreCodEdit"
        << "$FF" << QByteArray::fromHex("C0A80101C0A8010200FF");
    // The record has room for the low 16 bits: $FFFFFFFF is stored as FFFF and is not refused.
    QTest::newRow("store code beyond 16 bits")
        << "DoungleStoreCodEdit"
        << "$FFFFFFFF" << QByteArray::fromHex("C0A80101C0A80102FFFF");
    // An address number is cut to its low byte in the same way: 256 is 0x100, so the last byte
    // becomes 00 and the address is accepted.
    QTest::newRow("target ip number beyond 255")
        << "DoungleTargetDogIPEdit"
        << "192.168.1.256" << QByteArray::fromHex("C0A80101C0A80100000C");
}

void TestMainForm::acceptedFields()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QByteArray, record);

    // The old content is 16 bytes and a record 10, so the comparison below also fails if the file
    // is overwritten in place without being shortened.
    QVERIFY(writeConfig(PreviousContent));
    TMainForm form;
    QVERIFY(showActive(form));
    MessageBoxWatcher watcher;
    // Only the defaults row has a null field name; it leaves the form untouched.
    if (!field.isNull())
        QVERIFY(typeInto(form.findChild<QWidget *>(field), text));

    QVERIFY(form.MakeConfigFile());
    // Compared as spaced hex so that a failure shows readable bytes.
    QCOMPARE(readConfig().toHex(' '), record.toHex(' '));
    QVERIFY(watcher.boxes().empty());
}

void TestMainForm::refusedField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("boxCaption");

    QTest::newRow("local ip with three numbers") << "DoungleLocalIPEdit"
                                                 << "10.0.0"
                                                 << "IP error"
                                                 << "LocalIP";
    QTest::newRow("local ip with five numbers") << "DoungleLocalIPEdit"
                                                << "1.2.3.4.5"
                                                << "IP error"
                                                << "LocalIP";
    QTest::newRow("local ip with a letter") << "DoungleLocalIPEdit"
                                            << "10.0.a.1"
                                            << "IP error"
                                            << "LocalIP";
    QTest::newRow("target ip with a letter") << "DoungleTargetDogIPEdit"
                                             << "192.168.1.x"
                                             << "IP error"
                                             << "CookIP";
    // The empty text has to clear the field; if it were skipped, the default 12 would remain and
    // be accepted.
    QTest::newRow("empty store code") << "DoungleStoreCodEdit"
                                      << ""
                                      << "Store error"
                                      << "Store";
    // Blanks are not treated alike at both ends: a leading blank is accepted in
    // acceptedFields_data, while a trailing one is refused here.
    QTest::newRow("store code with trailing blank") << "DoungleStoreCodEdit"
                                                    << "12 "
                                                    << "Store error"
                                                    << "Store";
}

void TestMainForm::refusedField()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, boxText);
    QFETCH(QString, boxCaption);

    QVERIFY(writeConfig(PreviousContent));
    TMainForm form;
    QVERIFY(showActive(form));
    MessageBoxWatcher watcher;
    QVERIFY(typeInto(form.findChild<QWidget *>(field), text));

    QVERIFY(!form.MakeConfigFile());
    compareOnlyBox(watcher, boxText, boxCaption);
    // A refusal must leave the 16 old bytes as they were, so the fields have to be checked before
    // the file is touched.
    QCOMPARE(readConfig(), PreviousContent);
}

// Both rows hold two bad fields and expect one box. The addresses are checked before the store
// code, so the first row reports LocalIP and the second CookIP, and the store code's own message
// does not appear.
void TestMainForm::firstRefusedFieldWins_data()
{
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<QString>("targetIp");
    QTest::addColumn<QString>("storeCode");
    QTest::addColumn<QString>("boxText");
    QTest::addColumn<QString>("boxCaption");

    QTest::newRow("local ip and store code refused") << "10.0.0"
                                                     << "192.168.1.2"
                                                     << ""
                                                     << "IP error"
                                                     << "LocalIP";
    QTest::newRow("target ip and store code refused") << "192.168.1.1"
                                                      << "192.168.1.x"
                                                      << "12 "
                                                      << "IP error"
                                                      << "CookIP";
}

void TestMainForm::firstRefusedFieldWins()
{
    QFETCH(QString, localIp);
    QFETCH(QString, targetIp);
    QFETCH(QString, storeCode);
    QFETCH(QString, boxText);
    QFETCH(QString, boxCaption);

    QVERIFY(writeConfig(PreviousContent));
    TMainForm form;
    QVERIFY(showActive(form));
    MessageBoxWatcher watcher;
    QVERIFY(typeInto(form.findChild<QWidget *>("DoungleLocalIPEdit"), localIp));
    QVERIFY(typeInto(form.findChild<QWidget *>("DoungleTargetDogIPEdit"), targetIp));
    QVERIFY(typeInto(form.findChild<QWidget *>("DoungleStoreCodEdit"), storeCode));

    QVERIFY(!form.MakeConfigFile());
    compareOnlyBox(watcher, boxText, boxCaption);
    QCOMPARE(readConfig(), PreviousContent);
}

// Flow bytes 0 to 2 select the item of that index. The expected index and text are separate
// columns because an editable combo box can show text while no item is current.
void TestMainForm::showConfig_data()
{
    QTest::addColumn<QByteArray>("answer");
    // Typed over the flow selector first, unless null.
    QTest::addColumn<QString>("typedFlow");
    QTest::addColumn<QString>("localIp");
    QTest::addColumn<QString>("targetIp");
    QTest::addColumn<QString>("storeCode");
    QTest::addColumn<int>("flowIndex");
    QTest::addColumn<QString>("flowText");

    QTest::newRow("full answer") << fullAnswer(2) << QString() << "192.168.0.5"
                                 << "192.168.0.6"
                                 << "256" << 2 << "XOn/XOff";
    QTest::newRow("flow byte 0") << fullAnswer(0) << QString() << "192.168.0.5"
                                 << "192.168.0.6"
                                 << "256" << 0 << "None";
    // The items end at index 2, so 3 selects nothing and clears the text.
    QTest::newRow("flow byte beyond the items") << fullAnswer(3) << QString() << "192.168.0.5"
                                                << "192.168.0.6"
                                                << "256" << -1 << "";
    QTest::newRow("short answer") << fullAnswer(2).first(15) << QString() << "192.168.0.5"
                                  << "192.168.1.2"
                                  << "12" << -1 << "None";
    // Index 1 must replace text the user typed, so Foo gives way to Hard.
    QTest::newRow("flow byte 1 over typed text") << fullAnswer(1) << "Foo"
                                                 << "192.168.0.5"
                                                 << "192.168.0.6"
                                                 << "256" << 1 << "Hard";
}

void TestMainForm::showConfig()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, typedFlow);
    QFETCH(QString, localIp);
    QFETCH(QString, targetIp);
    QFETCH(QString, storeCode);
    QFETCH(int, flowIndex);
    QFETCH(QString, flowText);

    // A new form for each row matters for the short answer, whose untouched fields are expected to
    // show the defaults.
    TMainForm form;
    QVERIFY(showActive(form));
    auto *cbb2 = form.findChild<QComboBox *>("cbb2");
    if (!typedFlow.isNull()) {
        QVERIFY(typeInto(cbb2, typedFlow));
        QCOMPARE(cbb2->currentText(), typedFlow);
    }

    // Called directly with the bytes of an answer, so the display is tested without a serial port.
    form.ShowConfig(answer);

    QCOMPARE(form.findChild<QLineEdit *>("DoungleLocalIPEdit")->text(), localIp);
    QCOMPARE(form.findChild<QLineEdit *>("DoungleTargetDogIPEdit")->text(), targetIp);
    QCOMPARE(form.findChild<QLineEdit *>("DoungleStoreCodEdit")->text(), storeCode);
    QCOMPARE(cbb2->currentIndex(), flowIndex);
    QCOMPARE(cbb2->currentText(), flowText);
}

// The name is cut at the first dot, and letters after the first are put in lower case while the
// first stays as it is. TOLVANE.EXE becomes TOLVANE and then Tolvane, but tolvane is not
// capitalised.
void TestMainForm::titleComesFromTheExecutableName_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("title");

    QTest::newRow("plain name") << "tolvane"
                                << "tolvane";
    QTest::newRow("extension dropped") << "Tolvane.exe"
                                       << "Tolvane";
    QTest::newRow("after the first letter in lower case") << "TOLVANE.EXE"
                                                          << "Tolvane";
    QTest::newRow("up to the first dot") << "tol.vane.bin"
                                         << "tol";
    QTest::newRow("empty") << ""
                           << "";
}

void TestMainForm::titleComesFromTheExecutableName()
{
    QFETCH(QString, executable);
    QFETCH(QString, title);
    QCOMPARE(applicationTitle(executable), title);
}

// The edit fields carry no caption of their own, so their names have to be supplied, here in the
// words of the labels beside them and without the labels' trailing blanks.
void TestMainForm::accessibleNames_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("name");

    QTest::newRow("local ip") << "DoungleLocalIPEdit"
                              << "Local IP";
    QTest::newRow("target ip") << "DoungleTargetDogIPEdit"
                               << "Target Dongle IP";
    QTest::newRow("store code") << "DoungleStoreCodEdit"
                                << "Store Code";
    QTest::newRow("download") << "btnDownload"
                              << "Download";
    QTest::newRow("upload") << "btnUpload"
                            << "Upload";
}

// What a screen reader announces for each control.
void TestMainForm::accessibleNames()
{
    QFETCH(QString, control);
    QFETCH(QString, name);

    TMainForm form;
    auto *widget = form.findChild<QWidget *>(control);
    QVERIFY(widget);
    // Qt keeps ownership of the interface, so it is not deleted here. The pointer is null when
    // none is available for the widget.
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(widget);
    QVERIFY(accessible);
    QCOMPARE(accessible->text(QAccessible::Name), name);
}

// An editable combo box is announced by its text; the label or description says what it is.
void TestMainForm::comboBoxesAreDescribed()
{
    TMainForm form;
    QAccessibleInterface *port =
        QAccessible::queryAccessibleInterface(form.findChild<QWidget *>("cbb1"));
    // No label stands beside this selector, so a description has to tell what it is for.
    QCOMPARE(port->text(QAccessible::Description), QStringLiteral("Serial port"));

    QAccessibleInterface *flow =
        QAccessible::queryAccessibleInterface(form.findChild<QWidget *>("cbb2"));
    // Asks for the widgets that label this one, which is how assistive software links Label1 to
    // the selector. Each entry pairs an interface with its relation.
    const auto labels = flow->relations(QAccessible::Label);
    // Guards front() below: without a label the test fails here.
    QCOMPARE(labels.size(), 1);
    QCOMPARE(labels.front().first->text(QAccessible::Name), QStringLiteral("Stream CTRL"));
}

// Widgets need a QApplication, which this macro creates before it runs the tests. The moc include
// has to follow because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
