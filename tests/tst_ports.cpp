// The serial ports as a script and the port selector's tooltips show them, and the stable names
// found for the machine's own ports.
#include "link/systemports.h"
#include "transaction/portlist.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

// Compares the text made from SystemPort values with literal strings, then checks how links in a
// folder become each port's byId. portsTable and portsJson get the same vector of ports, and
// portToolTip gets one port at a time, all from data rows built on the constants below.
// withStableNames runs on temporary folders whose right answer is known in advance; systemPorts
// goes the same way with the machine's real ports. The macro makes the vector a type that a test
// column can carry.
Q_DECLARE_METATYPE(std::vector<SystemPort>)

namespace {
// Every field is filled, in the order the outputs keep: port, description, manufacturer, serial
// number, stable name.
const SystemPort Adapter{
    QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
    QStringLiteral("A10K1234"),
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0")};
// Only the port is known; the four empty fields show what each format does with a missing value.
const SystemPort Unknown{QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}};
// What a device may report of itself: quotes, a backslash, a tab, a line break, a control
// character and letters beyond ASCII.
const SystemPort Odd{QStringLiteral("/dev/ttyACM0"),
                     QStringLiteral("Dongle \"Mk\\2\"\tspare"),
                     QStringLiteral("Société\nGénérale"),
                     QStringLiteral("S\x01"),
                     {}};
} // namespace

// A function ending in _data supplies the rows for the test it is named after. The tests share no
// state beyond the constants above.
class TestPorts : public QObject {
    Q_OBJECT

private slots:
    void formats_data()
    {
        QTest::addColumn<std::vector<SystemPort>>("ports");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("json");

        // Without ports the table is wholly empty, with not even a line break, while the JSON is
        // still a valid array.
        QTest::newRow("no port") << std::vector<SystemPort>{} << QString()
                                 << QStringLiteral("[]\n");
        QTest::newRow("all known")
            << std::vector{Adapter}
            << QStringLiteral("/dev/ttyUSB0\tFT232R USB UART\tFTDI\tA10K1234\t"
                              "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0\n")
            << QStringLiteral("[{\"port\": \"/dev/ttyUSB0\", \"description\": \"FT232R USB "
                              "UART\", \"manufacturer\": \"FTDI\", \"serial_number\": "
                              "\"A10K1234\", \"by_id\": \"/dev/serial/by-id/"
                              "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0\"}]\n");
        // The four tabs stay though nothing stands between them, so a script splitting on tabs
        // finds five columns on every line. In JSON an unknown field is null, not an empty string,
        // and its key is still present.
        QTest::newRow("nothing known")
            << std::vector{Unknown} << QStringLiteral("/dev/ttyS0\t\t\t\t\n")
            << QStringLiteral("[{\"port\": \"/dev/ttyS0\", \"description\": null, "
                              "\"manufacturer\": null, \"serial_number\": null, \"by_id\": "
                              "null}]\n");
        QTest::newRow("odd texts")
            << std::vector{Odd}
            << QStringLiteral("/dev/ttyACM0\tDongle \"Mk\\2\" spare\tSociété Générale\tS \t\n")
            << QStringLiteral("[{\"port\": \"/dev/ttyACM0\", \"description\": \"Dongle "
                              "\\\"Mk\\\\2\\\"\\tspare\", \"manufacturer\": "
                              "\"Société\\nGénérale\", \"serial_number\": \"S\\u0001\", "
                              "\"by_id\": null}]\n");
        // Each port ends its own table line, whereas the JSON holds both in one array on a single
        // line, with one line break after the bracket.
        QTest::newRow("two ports, in their order")
            << std::vector{Unknown, Adapter}
            << QStringLiteral("/dev/ttyS0\t\t\t\t\n/dev/ttyUSB0\tFT232R USB UART\tFTDI\t"
                              "A10K1234\t/dev/serial/by-id/"
                              "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0\n")
            << QStringLiteral("[{\"port\": \"/dev/ttyS0\", \"description\": null, "
                              "\"manufacturer\": null, \"serial_number\": null, \"by_id\": "
                              "null}, {\"port\": \"/dev/ttyUSB0\", \"description\": \"FT232R "
                              "USB UART\", \"manufacturer\": \"FTDI\", \"serial_number\": "
                              "\"A10K1234\", \"by_id\": \"/dev/serial/by-id/"
                              "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0\"}]\n");
    }

    void formats()
    {
        QFETCH(std::vector<SystemPort>, ports);
        QFETCH(QString, table);
        QFETCH(QString, json);

        QCOMPARE(portsTable(ports), table);
        QCOMPARE(portsJson(ports), json);
    }

    void toolTips_data()
    {
        QTest::addColumn<SystemPort>("port");
        QTest::addColumn<QString>("toolTip");

        // Line breaks stand between the lines only; none follows the last.
        QTest::newRow("all known")
            << Adapter
            << QStringLiteral("/dev/ttyUSB0\nDescription: FT232R USB UART\nManufacturer: FTDI\n"
                              "Serial number: A10K1234\nStable name: /dev/serial/by-id/"
                              "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
        QTest::newRow("nothing known") << Unknown << QStringLiteral("/dev/ttyS0");
        // An unknown field takes its label with it and leaves no blank line: the manufacturer
        // follows the port directly.
        QTest::newRow("some known")
            << SystemPort{QStringLiteral("/dev/ttyACM0"), {}, QStringLiteral("Arduino"), {}, {}}
            << QStringLiteral("/dev/ttyACM0\nManufacturer: Arduino");
    }

    void toolTips()
    {
        QFETCH(SystemPort, port);
        QFETCH(QString, toolTip);

        QCOMPARE(portToolTip(port), toolTip);
    }

    // Ports that are files of a folder of this test's own, and their names in a folder of links
    // as udev makes /dev/serial/by-id: relative links to the ports.
    void stableNamesFromAFolderOfLinks()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QDir dev(dir.path());
        // Empty files stand in for devices. Two of them, ttyS0 and not-a-port, are left out of the
        // port list below: the first is reached only through serial0, the second must match
        // nothing.
        for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "not-a-port"}) {
            QFile file(dev.filePath(QLatin1String(name)));
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        // A port the system names by a link of its own, as /dev/serial0.
        QVERIFY(QFile::link(QStringLiteral("ttyS0"), dev.filePath(QStringLiteral("serial0"))));
        QVERIFY(dev.mkdir(QStringLiteral("by-id")));
        const QDir byId(dev.filePath(QStringLiteral("by-id")));
        // Both relative and absolute targets must resolve. Two links lead to ttyACM0, and
        // usb-1-first, the earlier by name, is the one expected. pci-serial0 reaches ttyS0 through
        // a second link, serial0, and must still be matched to the port listed as serial0. The
        // last two lead to a file that is no listed port and to nothing at all.
        const QList<std::pair<const char *, QString>> links{
            {"usb-FTDI_A10K1234", QStringLiteral("../ttyUSB0")},
            {"usb-1-first", QStringLiteral("../ttyACM0")},
            {"usb-2-second", dev.filePath(QStringLiteral("ttyACM0"))},
            {"pci-serial0", QStringLiteral("../serial0")},
            {"usb-no-port", QStringLiteral("../not-a-port")},
            {"usb-gone", QStringLiteral("../ttyUSB9")},
        };
        // The target is stored as written, so "../ttyUSB0" is resolved from the by-id folder, not
        // from the test's working directory.
        for (const auto &[name, target] : links)
            QVERIFY(QFile::link(target, byId.filePath(QLatin1String(name))));
        // An entry that is not a link must not become a port's name.
        QFile plain(byId.filePath(QStringLiteral("a-plain-file")));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        std::vector<SystemPort> ports;
        for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyACM0", "serial0"})
            ports.push_back(
                {dev.filePath(QLatin1String(name)), QStringLiteral("kept"), {}, {}, {}});

        QStringList names;
        // Ports come back in the order given, with their other fields untouched, which the
        // description shows.
        for (const SystemPort &port : withStableNames(ports, byId.path())) {
            QCOMPARE(port.description, QStringLiteral("kept"));
            names << port.byId;
        }
        // ttyUSB1 has no link, so its place in the list holds an empty name.
        QCOMPARE(names, (QStringList{byId.filePath(QStringLiteral("usb-FTDI_A10K1234")), QString(),
                                     byId.filePath(QStringLiteral("usb-1-first")),
                                     byId.filePath(QStringLiteral("pci-serial0"))}));

        // A folder that does not exist is no error: the ports simply have no stable names.
        for (const SystemPort &port : withStableNames(ports, dev.filePath(QStringLiteral("none"))))
            QCOMPARE(port.byId, QString());
    }

    // A smoke test on the machine's own ports, which a machine may not have: the same, through
    // the system's list.
    void stableNamesOfTheMachinesPorts()
    {
        const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
        if (infos.isEmpty())
            QSKIP("this machine has no serial port; the folder of links above is tested all the "
                  "same");
        QTemporaryDir dir;
        const QDir folder(dir.path());
        QStringList expected;
        // Expected names follow the order of availablePorts, so the comparison below also requires
        // systemPorts to list the same ports in that order.
        for (const QSerialPortInfo &info : infos) {
            const QString name = folder.filePath(QStringLiteral("usb-") + info.portName());
            // The link is made relative to its folder, as udev's are: from /tmp/x, /dev/ttyS0
            // becomes ../../dev/ttyS0.
            QVERIFY(QFile::link(folder.relativeFilePath(info.systemLocation()), name));
            expected << name;
        }
        // Neither a link to an ordinary file nor a dangling one may add a name or displace a
        // port's own.
        QFile other(folder.filePath(QStringLiteral("file")));
        QVERIFY(other.open(QIODevice::WriteOnly));
        QVERIFY(QFile::link(other.fileName(), folder.filePath(QStringLiteral("a-file"))));
        QVERIFY(QFile::link(QStringLiteral("/dev/tolvane-no-such-port"),
                            folder.filePath(QStringLiteral("a-dangling-link"))));

        QStringList names;
        for (const SystemPort &port : systemPorts(dir.path()))
            names << port.byId;
        QCOMPARE(names, expected);

        for (const SystemPort &port : systemPorts(folder.filePath(QStringLiteral("missing"))))
            QCOMPARE(port.byId, QString());
    }
};

// The tooltips are checked as plain strings, so no GUI application or display is needed.
QTEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
