// The demo as a new user meets it: the simulated dongle program, the window started on its
// port, Upload, Download, Upload. And the command lines of both programs.
#include "commandline/commandline.h"
#include "tests/support/windowdriver.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

namespace {
// exitCode is -1 when the program crashed, a value no normal exit gives; out holds its standard
// output, without its standard error.
struct ProgramOutput {
    int exitCode;
    QString out;
};

// Without a display: printing help or the version must not need one.
ProgramOutput runWithoutDisplay(const QString &program, const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A platform set for the test run, such as offscreen, would be inherited and let a program
    // start its GUI unnoticed, so it goes along with the two display variables.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    process.waitForFinished(10000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromLocal8Bit(process.readAllStandardOutput())};
}

// The dongle program on a pseudo-terminal, reached through its stable link.
class DongleProgram {
public:
    explicit DongleProgram(const QString &link)
    {
        m_process.start(QStringLiteral(DONGLE_PROGRAM),
                        {QStringLiteral("--link"), link, QStringLiteral("--trace")});
        // The program prints its port's path as its first line. Should nothing come within five
        // seconds, m_port stays empty and the test's check for /dev/pts/ fails.
        m_process.waitForReadyRead(5000);
        m_port = QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }
    // Waiting after the stop request lets the program end by itself before QProcess is destroyed,
    // which would kill one still running.
    ~DongleProgram()
    {
        m_process.terminate();
        m_process.waitForFinished(5000);
    }
    QString port() const { return m_port; }
    // The traffic so far, a line of hex for each direction and chunk.
    QString trace()
    {
        // Reading empties QProcess's buffer, so the text is gathered in m_trace; a caller that
        // polls sees the whole traffic again on each call.
        m_trace += QString::fromLatin1(m_process.readAllStandardError());
        return m_trace;
    }

private:
    QProcess m_process;
    QString m_port;
    QString m_trace;
};
} // namespace

class TestDemo : public QObject {
    Q_OBJECT

private slots:
    void uploadDownloadUpload()
    {
        // Made before the dongle and so destroyed after it: the folder with the link outlasts the
        // program using it.
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("dongle"));
        DongleProgram dongle(link);
        QVERIFY(dongle.port().startsWith(QLatin1String("/dev/pts/")));
        QCOMPARE(QFileInfo(link).symLinkTarget(), dongle.port());

        const WindowLine line =
            parseWindowLine({QStringLiteral("tolvane"), QStringLiteral("--port"), link});
        QVERIFY(!line.status);
        WindowDriver window(line.port);
        QCOMPARE(window.combo("cbb1")->currentText(), link);

        window.click("btnUpload");
        QCOMPARE(window.edit("DoungleLocalIPEdit")->text(), QStringLiteral("10.0.0.7"));
        QCOMPARE(window.edit("DoungleTargetDogIPEdit")->text(), QStringLiteral("10.0.0.8"));
        QCOMPARE(window.edit("DoungleStoreCodEdit")->text(), QStringLiteral("4660"));
        QCOMPARE(window.combo("cbb2")->currentText(), QStringLiteral("Hard"));

        // 777 goes to the dongle, then 1 is typed over it in the window. The 777 seen after the
        // second Upload can thus come only from the dongle, not from a field left as it was.
        window.type(window.edit("DoungleStoreCodEdit"), QStringLiteral("777"));
        window.click("btnDownload");
        window.type(window.edit("DoungleStoreCodEdit"), QStringLiteral("1"));
        window.click("btnUpload");
        QCOMPARE(window.edit("DoungleStoreCodEdit")->text(), QStringLiteral("777"));
        QCOMPARE(window.boxes.texts(), (QStringList{"Upload OK", "Download OK", "Upload OK"}));
        // The program writes its trace on its own time, so the check is repeated. The line break
        // in the expected text demands that the chunk end there.
        QTRY_VERIFY(dongle.trace().contains(QLatin1String("> 02 08 71 55 74 0A 80 01 00 03\n")));
    }

    void withoutOptionsTheDefaultsStay()
    {
        const WindowLine line = parseWindowLine({QStringLiteral("tolvane")});
        QVERIFY(!line.status);
        QVERIFY(line.port.isEmpty());
        TMainForm form;
        QCOMPARE(form.findChild<QComboBox *>("cbb1")->currentText(), QStringLiteral("COM1"));
        // Index -1 means that COM1 is text in the box and not a chosen entry of its list.
        QCOMPARE(form.findChild<QComboBox *>("cbb1")->currentIndex(), -1);
    }

    void programsPrintHelpAndVersion_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("option");
        // A piece of the output to look for, not the whole of it.
        QTest::addColumn<QString>("printed");

        const QString tolvane = QStringLiteral(TOLVANE_PROGRAM);
        const QString dongle = QStringLiteral(DONGLE_PROGRAM);
        QTest::newRow("tolvane help") << tolvane << "--help"
                                      << "--port <name>";
        QTest::newRow("tolvane version") << tolvane << "--version"
                                         << "tolvane " TOLVANE_VERSION;
        QTest::newRow("dongle help") << dongle << "--help"
                                     << "--link <path>";
        QTest::newRow("dongle version") << dongle << "--version"
                                        << "tolvane-dongle " TOLVANE_VERSION;
    }

    void programsPrintHelpAndVersion()
    {
        QFETCH(QString, program);
        QFETCH(QString, option);
        QFETCH(QString, printed);
        const ProgramOutput output = runWithoutDisplay(program, {option});
        QCOMPARE(output.exitCode, 0);
        QVERIFY2(output.out.contains(printed), qPrintable(output.out));
    }
};

QTEST_MAIN(TestDemo)
#include "tst_demo.moc"
