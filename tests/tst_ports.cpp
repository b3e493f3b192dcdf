// The serial ports as a script and the port selector's tooltips show them, and the stable names
// found for the machine's own ports.
#include "portlist.h"
#include "systemports.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

Q_DECLARE_METATYPE(std::vector<SystemPort>)

namespace {
const SystemPort Adapter{
    QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
    QStringLiteral("A10K1234"),
    QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0")};
const SystemPort Unknown{QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}};
// What a device may report of itself: quotes, a backslash, a tab, a line break, a control
// character and letters beyond ASCII.
const SystemPort Odd{QStringLiteral("/dev/ttyACM0"),
                     QStringLiteral("Dongle \"Mk\\2\"\tspare"),
                     QStringLiteral("Société\nGénérale"),
                     QStringLiteral("S\x01"),
                     {}};
} // namespace

class TestPorts : public QObject {
    Q_OBJECT

private slots:
    void formats_data()
    {
        QTest::addColumn<std::vector<SystemPort>>("ports");
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("json");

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

        QTest::newRow("all known")
            << Adapter
            << QStringLiteral("/dev/ttyUSB0\nDescription: FT232R USB UART\nManufacturer: FTDI\n"
                              "Serial number: A10K1234\nStable name: /dev/serial/by-id/"
                              "usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
        QTest::newRow("nothing known") << Unknown << QStringLiteral("/dev/ttyS0");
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

    // The kernel's stable names are relative links to the ports; names of anything else, and
    // links that lead nowhere, are no port's.
    void stableNamesOfTheMachinesPorts()
    {
        const QList<QSerialPortInfo> infos = QSerialPortInfo::availablePorts();
        if (infos.isEmpty())
            QSKIP("this machine has no serial port");
        QTemporaryDir dir;
        const QDir folder(dir.path());
        QStringList expected;
        for (const QSerialPortInfo &info : infos) {
            const QString name = folder.filePath(QStringLiteral("usb-") + info.portName());
            QVERIFY(QFile::link(folder.relativeFilePath(info.systemLocation()), name));
            expected << name;
        }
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

QTEST_GUILESS_MAIN(TestPorts)
#include "tst_ports.moc"
