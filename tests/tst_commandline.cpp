// The command words as a script runs them: the real program as a child process with no display
// at all, the simulated device on a pseudo-terminal, and what it prints and exits with.
#include "tests/support/elapsed.h"
#include "tests/support/hostileanswers.h"
#include "tests/support/programrun.h"
#include "tools/dongle/simulateddongle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSerialPortInfo>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>
#include <memory>
#include <vector>

// QTest::addColumn and QFETCH carry each cell of a table as a typed value known to Qt's
// meta-object system, so the behaviour must be declared to it. The macro specialises a Qt template
// and has to stand at global scope, outside the unnamed namespace below and ahead of the tables
// that use the type.
Q_DECLARE_METATYPE(DongleBehaviour)

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {
// fromHex passes over characters that are not hex digits, which is what lets the frames be written
// with spaces. A mistyped letter is dropped in the same way, without an error, and gives a shorter
// or shifted array.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Stands for the simulated device's port in the rows of a table.
const QString PortToken = QStringLiteral("<port>");

// The tables are filled before a simulated device exists, so their rows hold PortToken, and the
// test puts in the real path once its dongle has one. The list is taken by value: the caller's row
// stays as it was.
QStringList withPort(QStringList texts, const QString &port)
{
    for (QString &text : texts)
        text.replace(PortToken, port);
    return texts;
}

// The program of this build, run as a script runs it.
class Run : public ProgramRun {
public:
    // The child is under way as soon as the object is constructed: several tests wait for its
    // frames on the dongle before they call finish(). Making several of these first and finishing
    // them afterwards is how the tests here run programs side by side.
    explicit Run(const QStringList &arguments)
        : ProgramRun(QStringLiteral(TOLVANE_PROGRAM), arguments)
    {}
};

using Outcome = ProgramOutcome;

// The file beside the built program, where a download of that program keeps the bytes it sends. It
// is one file for the whole test run, so a test that reads it must first remove it or give it
// contents of its own. The spelling of the name is the program's and must match it.
QString recordPath()
{
    return QFileInfo(QStringLiteral(TOLVANE_PROGRAM)).absolutePath() +
           QStringLiteral("/doungle.hex");
}

// A file that is missing or cannot be opened reads as empty, so comparing the result with a
// ten-byte record fails in that case too.
QByteArray recordFile()
{
    QFile file(recordPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Copies the bytes out, so the result stays valid when the record passed in is a temporary, as the
// one from dongle.record() is.
QByteArray bytesOf(const ConfigRecord &record)
{
    return {reinterpret_cast<const char *>(record.data()), qsizetype(record.size())};
}

// Copies only as many bytes as a record has and ignores the rest. The tables use this: their
// settings are eleven bytes, ten of the record and then the flow byte, which is passed to the
// dongle separately. The caller must give at least a record's length, as it is not checked here.
ConfigRecord recordOf(const QByteArray &bytes)
{
    ConfigRecord record{};
    // The count comes from the record and not from the input.
    std::copy_n(bytes.constData(), record.size(), record.begin());
    return record;
}

// A copy of the program in a folder of its own, as the command-line package installs it without
// the window's, with module (a file, when there is one) where the window's package puts its own.
class InstalledProgram {
public:
    // The folders are made first, since QFile::copy does not create them. An empty module leaves
    // the place of the window's module empty, which is the case of a package without the window.
    // The parameter hides the method of the same name, hence this->module().
    explicit InstalledProgram(const QString &module = {})
    {
        QDir().mkpath(QFileInfo(program()).absolutePath());
        QFile::copy(QStringLiteral(TOLVANE_PROGRAM), program());
        if (!module.isEmpty()) {
            QDir().mkpath(QFileInfo(this->module()).absolutePath());
            QFile::copy(module, this->module());
        }
    }

    QString program() const { return m_root.filePath(QStringLiteral("bin/tolvane")); }
    QString module() const
    {
        // WINDOW_MODULE is relative to the bin folder. cleanPath folds any ".." in it, so that the
        // result can be compared with the path the program prints in its message.
        return QDir::cleanPath(m_root.filePath(QStringLiteral("bin/" WINDOW_MODULE)));
    }
    // Runs the copy to its end before returning. The folder goes with this object, so the object
    // must live until then; in InstalledProgram().run(...) the temporary lasts just long enough.
    Outcome run(const QStringList &arguments, const QProcessEnvironment &environment = {}) const
    {
        return ProgramRun(program(), arguments, environment).finish();
    }

private:
    QTemporaryDir m_root;
};

// The byte at index 5 is the length of the whole frame, counted with the first and last byte: 0A
// for these ten.
const QByteArray OpeningFrame = hex("02 08 71 55 74 0A 80 0A 00 03");
// The read request without a flow byte. With one, the frame grows to eleven bytes and its length
// byte to 0B, as in the rows that give --flow.
const QByteArray ReadRequest = hex("02 08 71 55 74 0A 80 01 00 03");
// What upload prints for a simulated dongle nobody has configured. Tests that set no configuration
// depend on these defaults of the simulation.
const QString DefaultSettings =
    QStringLiteral("local-ip=10.0.0.7\ntarget-ip=10.0.0.8\nstore-code=4660\nflow=hard\n");
} // namespace

// Qt Test runs the private slots in the order they are declared and fills a test's table from the
// slot of the same name with _data. The exit statuses checked here are what scripts branch on: 0
// for success, 1 for no answer or no window, 2 for a port that fails, 3 for a failed verify, 4 for
// an unplugged adapter, 64 for wrong usage, 65 for a bad field and 73 for a record that cannot be
// written.
class TestCommandLine : public QObject {
    Q_OBJECT

private slots:
    // Time Out, which takes the full five tries, is shown with the hostile answers, all at once.
    void statusAndMessages_data()
    {
        // Arguments and messages may contain PortToken, which the test replaces in both. The out
        // column is compared whole, so its final line breaks count.
        QTest::addColumn<DongleBehaviour>("behaviour");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("out");

        // The two valid command lines that the rows below extend with one option or argument each,
        // so that a row differs from a working call in that one thing.
        const QStringList upload{"upload", "--port", PortToken};
        const QStringList download{"download", "--port", PortToken};
        const QString missing = QStringLiteral("/dev/tolvane-no-such-port");
        // The line break is a separate ordinary literal because inside the raw string \n would be
        // a backslash and a letter.
        const QString notSent = QStringLiteral(R"({"request_sent": false})"
                                               "\n");
        QTest::newRow("upload OK")
            << DongleBehaviour{} << upload << 0 << QStringList{"Upload OK"} << DefaultSettings;
        QTest::newRow("download --json") << DongleBehaviour{} << download + QStringList{"--json"}
                                         << 0 << QStringList{"Download OK"}
                                         << R"({"request_sent": true})"
                                            "\n";
        // The window shows a box for each frame; a line says it once.
        QTest::newRow("no such port")
            << DongleBehaviour{} << QStringList{"upload", "--port", missing} << 2
            << QStringList{"Fail! - " + missing + ": No such file or directory"} << QString();
        // With --json a download that never reached the port still prints its object, so a script
        // can tell from the output alone that the dongle was not changed.
        QTest::newRow("download --json on no such port")
            << DongleBehaviour{} << QStringList{"download", "--port", missing, "--json"} << 2
            << QStringList{"Fail! - " + missing + ": No such file or directory"} << notSent;
        // Unlike a usage error, which prints nothing on standard output, a field that does not
        // convert still gives the JSON object.
        QTest::newRow("download --json with a field that does not convert")
            << DongleBehaviour{} << download + QStringList{"--json", "--local-ip", "1.2"} << 65
            << QStringList{"LocalIP: IP error"} << notSent;
        // The opening frame's answer ends the command as an Upload, and the port with it.
        QTest::newRow("device answers the opening frame")
            << DongleBehaviour{.answerOpening = true} << upload << 2
            << QStringList{"Upload OK", "Fail! - <port>: the port is not open"} << DefaultSettings;

        // Each usage row expects status 64, an empty standard output and one message, the given
        // text after the program's name. The behaviour stays the default, as the device must not
        // be spoken to at all.
        const auto usage = [&](const char *name, const QStringList &arguments, const char *error) {
            QTest::newRow(name) << DongleBehaviour{} << arguments << 64
                                << QStringList{QStringLiteral("tolvane: ") + error} << QString();
        };
        usage("unknown word", {"dowload", "--port", PortToken}, "unknown command word 'dowload'");
        // The option is reported and the 9600 after it is not, although that would be a stray
        // argument on its own.
        usage("unknown option", upload + QStringList{"--speed", "9600"}, "Unknown option 'speed'.");
        usage("no port", {"upload"}, "--port <name> is required");
        // A name of blanks counts as no name and gives the message of a missing option.
        usage("blank port", {"upload", "--port", "  "}, "--port <name> is required");
        usage("port without its name", {"upload", "--port"}, "Missing value after '--port'.");
        usage("bad flow", download + QStringList{"--flow", "sideways"}, "bad --flow 'sideways'");
        // The flows are numbered 0 to 2, so 3 is the first number beyond them.
        usage("flow number beyond the list", upload + QStringList{"--flow", "3"}, "bad --flow '3'");
        usage("upload --ledger", upload + QStringList{"--ledger", "x"}, "Unknown option 'ledger'.");
        usage("upload --verify", upload + QStringList{"--verify"}, "Unknown option 'verify'.");
        usage("stray argument", upload + QStringList{"now"}, "unexpected argument 'now'");
        usage("ports --port", {"ports", "--port", PortToken}, "Unknown option 'port'.");
        usage("ports with an argument", {"ports", "all"}, "unexpected argument 'all'");
    }

    // A dongle is made for every row, even those that never open its port, so that the usage rows
    // can show that it received nothing.
    void statusAndMessages()
    {
        QFETCH(DongleBehaviour, behaviour);
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, messages);
        QFETCH(QString, out);
        SimulatedDongle dongle(behaviour);

        // The path of the pseudo-terminal is known only now that the dongle exists.
        const Outcome outcome = Run(withPort(arguments, dongle.portPath())).finish();
        QCOMPARE(outcome.exit, QProcess::NormalExit);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.messages(), withPort(messages, dongle.portPath()));
        QCOMPARE(outcome.out, out);
        // A usage error is followed by the usage text after a blank line, and it is found before
        // the port is opened: not even the opening frame has gone out.
        if (status == 64) {
            QVERIFY2(outcome.err.contains(QLatin1String("\n\nUsage: tolvane")),
                     qPrintable(outcome.err));
            QVERIFY(dongle.received().isEmpty());
        }
    }

    void fieldThatDoesNotConvertStopsBeforeThePort_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");

        QTest::newRow("local IP of three numbers")
            << QStringList{"--local-ip", "192.168.1"} << "LocalIP: IP error";
        QTest::newRow("target IP of five numbers")
            << QStringList{"--target-ip", "1.2.3.4.5"} << "CookIP: IP error";
        QTest::newRow("store code with a letter")
            << QStringList{"--store-code", "12a"} << "Store: Store error";
        // An option given with an empty text is not the same as one left out. It does not fall
        // back to the default store code but fails to convert.
        QTest::newRow("empty store code")
            << QStringList{"--store-code", ""} << "Store: Store error";
        // Both fields are bad and the store code comes first on the command line, yet the local IP
        // is reported: the fields are checked in their own order and the check stops at the first.
        QTest::newRow("first bad field only")
            << QStringList{"--store-code", "x", "--local-ip", "x"} << "LocalIP: IP error";
    }

    // The record file is given contents the program would not write itself, so that a later
    // comparison shows whether the command touched it. The bad field must be found before the
    // record is kept and before the port is used. The out-of-range test runs this same body with
    // its own table.
    void fieldThatDoesNotConvertStopsBeforeThePort()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        SimulatedDongle dongle;
        const QByteArray before = hex("01 02 03 04 05 06 07 08 09 0A");
        {
            // The braces close the file, and so flush it, before the program starts.
            QFile file(recordPath());
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            QCOMPARE(file.write(before), before.size());
        }

        const Outcome outcome =
            Run(QStringList{"download", "--port", dongle.portPath()} + options).finish();
        QCOMPARE(outcome.status, 65);
        QCOMPARE(outcome.messages(), QStringList{message});
        QVERIFY(outcome.out.isEmpty());
        // An untouched file and a silent port together show that the command stopped ahead of both
        // effects.
        QCOMPARE(recordFile(), before);
        QVERIFY(dongle.received().isEmpty());
    }

    // The window keeps the low bits of such a number; a script means the number it gave.
    void fieldOutOfRangeStopsBeforeThePort_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");

        QTest::newRow("256 in the last number")
            << QStringList{"--local-ip", "10.1.0.256"}
            << "--local-ip: its fourth number, 256, is not 0 to 255: '10.1.0.256'";
        // The message gives the number in decimal and quotes the text as typed, so 0x100 appears
        // there as 256 and in its own form too.
        QTest::newRow("hex 0x100 in the target")
            << QStringList{"--target-ip", "0x100.0.0.1"}
            << "--target-ip: its first number, 256, is not 0 to 255: '0x100.0.0.1'";
        // One above the largest store code. Its low sixteen bits are 0, so cutting it down would
        // give a quite different store.
        QTest::newRow("store code 65536") << QStringList{"--store-code", "65536"}
                                          << "--store-code: 65536 is not 0 to 65535: '65536'";
        // The leading blank is accepted by the conversion and so the text gets as far as the range
        // check. The quoted text keeps the blank while the number is shown without it.
        QTest::newRow("negative store code, verified")
            << QStringList{"--store-code", " -1", "--verify"}
            << "--store-code: -1 is not 0 to 65535: ' -1'";
        // 70000 and 999 are both out of range. The target IP is named although the store code was
        // given first, in the same field order as for texts that do not convert.
        QTest::newRow("first field out of range only")
            << QStringList{"--store-code", "70000", "--target-ip", "1.2.3.999"}
            << "--target-ip: its fourth number, 999, is not 0 to 255: '1.2.3.999'";
        // The store code is out of range here as well, but the local IP's failure to convert is
        // what gets reported, with the message of the other table.
        QTest::newRow("a field that does not convert first")
            << QStringList{"--store-code", "70000", "--local-ip", "x"} << "LocalIP: IP error";
    }

    // Qt Test binds the table by the name of the running slot, so the QFETCH calls in the shared
    // body read the rows of this test's own _data. That works only while both tables name their
    // columns options and message.
    void fieldOutOfRangeStopsBeforeThePort() { fieldThatDoesNotConvertStopsBeforeThePort(); }

    // Text and JSON each from a dongle of their own, run side by side.
    void uploadPrintsTheSettings_data()
    {
        // Empty settings leave the dongle at its defaults. A short answer that is not empty makes
        // the dongle silent, and the test sends those bytes in its place.
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QByteArray>("shortAnswer");
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("request");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("json");

        QTest::newRow("default dongle")
            << QByteArray() << QByteArray() << QStringList() << ReadRequest << DefaultSettings
            << R"({"local_ip": "10.0.0.7", "target_ip": "10.0.0.8", "store_code": 4660, )"
               R"("flow": "hard"})"
               "\n";
        // The printed flow is the one the dongle holds and not the one asked with: the request
        // carries 01 for Hard, the dongle holds 02, and xon-xoff is printed. The store code's high
        // byte comes first, so 01 00 is 256.
        QTest::newRow("xon-xoff, asked with a flow byte")
            << hex("C0 A8 00 05 C0 A8 00 06 01 00 02") << QByteArray()
            << QStringList{"--flow", "Hard"} << hex("02 08 71 55 74 0B 80 01 00 01 03")
            << "local-ip=192.168.0.5\ntarget-ip=192.168.0.6\nstore-code=256\nflow=xon-xoff\n"
            << R"({"local_ip": "192.168.0.5", "target_ip": "192.168.0.6", "store_code": 256, )"
               R"("flow": "xon-xoff"})"
               "\n";
        // A flow without a name is printed as its number, in JSON as a number rather than a
        // string. FF FF also shows that the store code is read unsigned: 65535 and not -1.
        QTest::newRow("flow byte beyond the list")
            << hex("0A 00 00 07 0A 00 00 08 FF FF 07") << QByteArray() << QStringList()
            << ReadRequest << "local-ip=10.0.0.7\ntarget-ip=10.0.0.8\nstore-code=65535\nflow=7\n"
            << R"({"local_ip": "10.0.0.7", "target_ip": "10.0.0.8", "store_code": 65535, )"
               R"("flow": 7})"
               "\n";
        // Accepted, as byte 5 is its length, yet it holds the local IP alone.
        QTest::newRow("short answer")
            << QByteArray() << hex("02 08 71 55 74 0E 80 01 00 C0 A8 00 05 03") << QStringList()
            << ReadRequest << "local-ip=192.168.0.5\n"
            << R"({"local_ip": "192.168.0.5", "target_ip": null, "store_code": null, )"
               R"("flow": null})"
               "\n";
    }

    // The text and the JSON of one table row must describe the same settings, so two equal dongles
    // are read, one for each format. Both must have been asked with exactly the same request.
    void uploadPrintsTheSettings()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QByteArray, shortAnswer);
        QFETCH(QStringList, options);
        QFETCH(QByteArray, request);
        QFETCH(QString, text);
        QFETCH(QString, json);
        // The dongle's own answer must not compete with the bytes the test is about to send, so it
        // is silenced for such a row.
        const DongleBehaviour behaviour{.silent = !shortAnswer.isEmpty()};
        SimulatedDongle textDongle(behaviour);
        SimulatedDongle jsonDongle(behaviour);
        for (SimulatedDongle *dongle : {&textDongle, &jsonDongle}) {
            // The last of the eleven bytes is the flow; recordOf takes the ten before it.
            if (!settings.isEmpty())
                dongle->setConfiguration(recordOf(settings), quint8(settings.back()));
        }

        Run textRun(QStringList{"upload", "--port", textDongle.portPath()} + options);
        Run jsonRun(QStringList{"upload", "--port", jsonDongle.portPath(), "--json"} + options);
        if (!shortAnswer.isEmpty()) {
            for (SimulatedDongle *dongle : {&textDongle, &jsonDongle}) {
                // The second frame is the read request. Answering after the first would end the
                // command as an answered opening frame, which is another case, shown in the table
                // of statuses.
                QVERIFY(dongle->waitForFrames(2, 5s));
                dongle->send(shortAnswer);
            }
        }
        const Outcome textOutcome = textRun.finish();
        const Outcome jsonOutcome = jsonRun.finish();
        QCOMPARE(textOutcome.status, 0);
        QCOMPARE(jsonOutcome.status, 0);
        QCOMPARE(textOutcome.out, text);
        QCOMPARE(jsonOutcome.out, json);
        QCOMPARE(textOutcome.messages(), QStringList{"Upload OK"});
        QCOMPARE(jsonOutcome.messages(), QStringList{"Upload OK"});
        // The opening frame comes first, so the last one is the request.
        QCOMPARE(textDongle.frames().back().bytes, request);
        QCOMPARE(jsonDongle.frames().back().bytes, request);
    }

    void downloadSendsAndKeepsTheRecord_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QByteArray>("record");
        // -1 for a frame without a flow byte.
        QTest::addColumn<int>("flow");

        const QByteArray defaults = hex("C0 A8 01 01 C0 A8 01 02 00 0C");
        QTest::newRow("default fields") << QStringList() << defaults << -1;
        // Blanks around a field are dropped, and both 0x and $ mark hex: 0x0A is 10, $10 is 16 and
        // $FFFF is 65535. A flow of none sends no flow byte at all, hence -1 and not 0.
        QTest::newRow("fields typed as the window takes them")
            << QStringList{"--local-ip",   " 10.0.0.255", "--target-ip", "0x0A.$10.0.1",
                           "--store-code", "$FFFF",       "--flow",      "none"}
            << hex("0A 00 00 FF 0A 10 00 01 FF FF") << -1;
        // This row and the two after it give a flow by its name in the window, by its number and
        // in capitals. Each must arrive as a byte, which makes the frame one byte longer.
        QTest::newRow("flow as the window names it")
            << QStringList{"--flow", "XOn/XOff"} << defaults << 2;
        QTest::newRow("flow by its number") << QStringList{"--flow", "2"} << defaults << 2;
        QTest::newRow("flow in capitals") << QStringList{"--flow", "HARD"} << defaults << 1;
    }

    // Follows one download from the options to the three places its bytes end up: the record file,
    // the frame on the line and the dongle's own memory. All three must hold the same ten bytes.
    void downloadSendsAndKeepsTheRecord()
    {
        QFETCH(QStringList, options);
        QFETCH(QByteArray, record);
        QFETCH(int, flow);
        SimulatedDongle dongle;
        // A record left by an earlier test could otherwise pass for the one this download writes.
        QFile::remove(recordPath());

        Run run(QStringList{"download", "--port", dongle.portPath()} + options);
        const Outcome outcome = run.finish();
        QCOMPARE(outcome.status, 0);
        QCOMPARE(outcome.messages(), QStringList{"Download OK"});
        QVERIFY(outcome.out.isEmpty());
        QCOMPARE(recordFile(), record);

        const auto frames = dongle.frames();
        // The opening frame and one command: the dongle answers at once, so a third frame would
        // mean a needless repeat.
        QCOMPARE(frames.size(), size_t(2));
        QCOMPARE(frames[0].bytes, OpeningFrame);
        // The flow byte is left out altogether for -1, as an empty array adds nothing to the frame
        // below.
        const QByteArray flowByte = flow < 0 ? QByteArray() : QByteArray(1, char(flow));
        // The length byte is worked out from the parts: five bytes of header, the length itself,
        // three of command, ten of record and the closing 03 make 20, or 21 with a flow byte. The
        // cast to char matters, since it appends one byte with that value.
        QCOMPARE(frames[1].bytes, hex("02 08 71 55 74") + char(20 + flowByte.size()) +
                                      hex("80 00 00") + record + flowByte + hex("03"));
        QCOMPARE(bytesOf(dongle.record()), record);
        // A frame without a flow byte leaves the dongle at flow 0, which is what max makes of -1.
        QCOMPARE(dongle.flow(), quint8(std::max(flow, 0)));
        // Two waits are measured, at least 300 ms before the opening frame and at least a second
        // from there to the command. The lower bounds are exact, as a slow machine can only
        // lengthen them; the upper ones are widened by slack().
        const auto opening = msBetween(run.started, frames[0].arrived);
        const auto command = msBetween(frames[0].arrived, frames[1].arrived);
        // From the start of the process, which the sanitizers slow down most.
        QVERIFY2(opening >= 300 && opening < 300 + slack(1200),
                 qPrintable(QString::number(opening)));
        QVERIFY2(command >= 1000 && command < 1000 + slack(800),
                 qPrintable(QString::number(command)));
    }

    // A copy of the program, run as this user (root in CI, who may write anywhere): an installed
    // one keeps its record in the per-user data folder, any other beside itself.
    void recordIsKeptWhereTheProgramLies_data()
    {
        // The folder is relative to a temporary root. The build tree row has a bin folder like an
        // installed one, and only the CMakeCache.txt above it tells the two apart.
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("buildTree");
        QTest::addColumn<bool>("installed");

        QTest::newRow("installed under /usr") << "usr/bin" << false << true;
        QTest::newRow("installed under a home") << "home/.local/bin" << false << true;
        QTest::newRow("in a folder of the user's own") << "home/tools" << false << false;
        QTest::newRow("build tree laid out as an install") << "build/bin" << true << false;
    }

    // Runs a copy of the program from each place and looks for the record where the row expects
    // it.
    void recordIsKeptWhereTheProgramLies()
    {
        QFETCH(QString, folder);
        QFETCH(bool, buildTree);
        QFETCH(bool, installed);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QDir exeDir(root.filePath(folder));
        QVERIFY(exeDir.mkpath(QStringLiteral(".")));
        if (buildTree) {
            // The file stays empty, as its presence is what counts.
            QFile cache(root.filePath(QStringLiteral("build/CMakeCache.txt")));
            QVERIFY(cache.open(QIODevice::WriteOnly));
        }
        const QString program = exeDir.filePath(QStringLiteral("tolvane"));
        QVERIFY(QFile::copy(QStringLiteral(TOLVANE_PROGRAM), program));
        QProcessEnvironment settings;
        // HOME and the data folder both point into the temporary root, which keeps the user's own
        // record out of the test. The data folder lies outside HOME, so a program that ignored
        // XDG_DATA_HOME would leave its record where this test does not look.
        settings.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        settings.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        SimulatedDongle dongle;

        const Outcome outcome =
            ProgramRun(program, {"download", "--port", dongle.portPath()}, settings).finish();
        QCOMPARE(outcome.status, 0);
        const QDir kept(installed ? root.filePath(QStringLiteral("data/tolvane")) : exeDir);
        QFile record(kept.filePath(QStringLiteral("doungle.hex")));
        QVERIFY(record.open(QIODevice::ReadOnly));
        QCOMPARE(record.readAll(), hex("C0 A8 01 01 C0 A8 01 02 00 0C"));
        // The lock file stays beside the record after the command has ended. For an installed
        // program both must therefore be in the data folder, and the program's own folder must
        // hold nothing new, hidden files included.
        QVERIFY(QFileInfo::exists(record.fileName() + QStringLiteral(".lock")));
        if (installed)
            QCOMPARE(exeDir.entryList(QDir::Files | QDir::Hidden), QStringList{"tolvane"});
    }

    // The two dongles answer alike, but one does not store what it was sent. Only reading the
    // settings back can tell them apart, and that is what --verify adds to a download.
    void verifyReadsTheSettingsBack()
    {
        SimulatedDongle keeping;
        SimulatedDongle forgetting(DongleBehaviour{.forgetWrites = true});

        // Hard is also the simulation's default flow, so on the forgetting dongle three of the
        // four settings differ.
        const QStringList options{"--flow", "hard", "--verify", "--json"};
        Run kept(QStringList{"download", "--port", keeping.portPath()} + options);
        Run forgot(QStringList{"download", "--port", forgetting.portPath()} + options);
        const Outcome keptOutcome = kept.finish();
        const Outcome forgotOutcome = forgot.finish();
        QCOMPARE(keptOutcome.status, 0);
        QCOMPARE(keptOutcome.messages(),
                 (QStringList{"Download OK", "Upload OK",
                              "Verify OK - the dongle holds the settings written"}));
        // The download itself was acknowledged, so the status has to differ both from success and
        // from a port or time-out failure.
        QCOMPARE(forgotOutcome.status, 3);
        // The flow it kept is the one written, and goes unnamed.
        QCOMPARE(forgotOutcome.messages(),
                 (QStringList{"Download OK", "Upload OK",
                              "Verify failed - local-ip written 192.168.1.1, read 10.0.0.7; "
                              "target-ip written 192.168.1.2, read 10.0.0.8; "
                              "store-code written 12, read 4660"}));
        // The settings read back, as upload --json prints them.
        QCOMPARE(keptOutcome.out,
                 R"({"request_sent": true, "local_ip": "192.168.1.1", "target_ip": "192.168.1.2", )"
                 R"("store_code": 12, "flow": "hard"})"
                 "\n");
        // The JSON shows what the dongle really holds and not what was written, with request_sent
        // still true.
        QCOMPARE(forgotOutcome.out,
                 R"({"request_sent": true, "local_ip": "10.0.0.7", "target_ip": "10.0.0.8", )"
                 R"("store_code": 4660, "flow": "hard"})"
                 "\n");

        for (const SimulatedDongle *dongle : {&keeping, &forgetting}) {
            const auto frames = dongle->frames();
            // A verified download is two whole exchanges, an opening frame and a request for the
            // write and the same again for the read.
            QCOMPARE(frames.size(), size_t(4));
            QCOMPARE(frames[0].bytes, OpeningFrame);
            // The bytes 80 00 mark the write, where the read request has 80 01 in the same place.
            QCOMPARE(frames[1].bytes.mid(6, 2), hex("80 00"));
            QCOMPARE(frames[2].bytes, OpeningFrame);
            QCOMPARE(frames[3].bytes, hex("02 08 71 55 74 0B 80 01 00 01 03"));
            // The Upload opens the port afresh and gives the device its time again.
            QVERIFY(msBetween(frames[1].arrived, frames[2].arrived) >= 300);
        }
    }

    // Eight programs run at once and keep their records in the same file beside the program. Each
    // must send the fields of its own command line, so a program that sent what another had just
    // put into the file would give its dongle a wrong record here.
    void dongleEachGetsItsOwnRecordWhenSetUpAtOnce()
    {
        constexpr int Count = 8;
        // Pointers keep each dongle and run at its address while the vectors grow. The dongles are
        // declared first and so are destroyed last, after the programs that use their ports.
        std::vector<std::unique_ptr<SimulatedDongle>> dongles;
        std::vector<std::unique_ptr<Run>> runs;
        for (int i = 0; i < Count; ++i) {
            dongles.push_back(std::make_unique<SimulatedDongle>());
            runs.push_back(std::make_unique<Run>(
                QStringList{"download", "--port", dongles.back()->portPath(), "--local-ip",
                            QStringLiteral("10.0.1.%1").arg(i), "--target-ip",
                            QStringLiteral("10.0.2.%1").arg(i), "--store-code",
                            QString::number(100 + i), "--flow", QString::number(i % 3)}));
        }
        QStringList expected;
        QStringList got;
        for (int i = 0; i < Count; ++i) {
            const Outcome outcome = runs[size_t(i)]->finish();
            const SimulatedDongle &dongle = *dongles[size_t(i)];
            const auto n = quint8(i);
            // The store code is at most 107 and fits the low byte, so the high byte is a plain 0.
            const ConfigRecord record{10, 0, 1, n, 10, 0, 2, n, 0, quint8(100 + i)};
            expected << QStringLiteral("0 Download OK %1 %2")
                            .arg(QString::fromLatin1(bytesOf(record).toHex(' ')))
                            .arg(i % 3);
            got << QStringLiteral("%1 %2 %3 %4")
                       .arg(outcome.status)
                       .arg(outcome.messages().join(u'|'),
                            QString::fromLatin1(bytesOf(dongle.record()).toHex(' ')))
                       .arg(dongle.flow());
        }
        // Whole lists are compared after the last program has ended. A check inside the loop would
        // leave the test at the first mismatch and hide how the others fared.
        QCOMPARE(got, expected);
    }

    // No answer, answers the reply check refuses, and one it takes in pieces; each through its
    // own dongle, all at once, as each Time Out takes the full five tries.
    void silenceAndHostileAnswers()
    {
        // The silent device goes first as the plain time-out, with the name, the behaviour and
        // whether the answer is accepted, like the shared hostile cases added after it.
        std::vector<HostileAnswer> cases{{"silent device", {.silent = true}, false}};
        for (const HostileAnswer &answer : hostileAnswers())
            cases.push_back(answer);
        const QString timeOut = QStringLiteral("Time Out - <port>: no answer after 5 tries");
        std::vector<std::unique_ptr<SimulatedDongle>> dongles;
        std::vector<std::unique_ptr<Run>> runs;
        for (const HostileAnswer &c : cases) {
            dongles.push_back(std::make_unique<SimulatedDongle>(c.behaviour));
            // Every program is started before the first is waited for, so the test takes about as
            // long as one time-out and not the sum of them.
            runs.push_back(
                std::make_unique<Run>(QStringList{"upload", "--port", dongles.back()->portPath()}));
        }
        QStringList expected;
        QStringList got;
        for (size_t i = 0; i < cases.size(); ++i) {
            const Outcome outcome = runs[i]->finish();
            // An accepted answer must give status 0 and Upload OK. Any other must end exactly like
            // silence, with status 1 and the message of five tries.
            const bool accepted = cases[i].accepted;
            expected << QStringLiteral("%1: %2 %3")
                            .arg(cases[i].name)
                            .arg(accepted ? 0 : 1)
                            .arg(accepted ? QStringLiteral("Upload OK") : timeOut);
            // The real port is turned back into the token here, the reverse of withPort, so that
            // the results can be compared with one expected text for all dongles.
            got << QStringLiteral("%1: %2 %3")
                       .arg(cases[i].name)
                       .arg(outcome.status)
                       .arg(outcome.messages().join(u'|').replace(dongles[i]->portPath(),
                                                                  PortToken));
        }
        QCOMPARE(got, expected);
    }

    void withoutACommandWord_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QStringList>("printed");

        // The help after a word is the same full help as --help alone, so one list serves both
        // rows.
        const QStringList help{"download",
                               "upload",
                               "ports",
                               "--port <name>",
                               "--local-ip <text>",
                               "--target-ip <text>",
                               "--store-code <text>",
                               "--flow <flow>",
                               "--verify",
                               "--json"};
        QTest::newRow("nothing")
            << QStringList() << 1
            << QStringList{"tolvane: the window needs a display; tolvane "
                           "download, upload, ports, batch, label, check and find work without one"}
            << QStringList();
        QTest::newRow("unknown option")
            << QStringList{"--bogus"} << 64 << QStringList{"tolvane: Unknown option 'bogus'."}
            << QStringList();
        QTest::newRow("help") << QStringList{"--help"} << 0 << QStringList() << help;
        QTest::newRow("a word's help")
            << QStringList{"download", "--help"} << 0 << QStringList() << help;
        // --help wins although the word and its other options are complete, so no display is
        // needed and the status is 0.
        QTest::newRow("the bench window's help, with the names of a shared ledger")
            << QStringList{"bench", "--plan-name", "dongles", "--bench", "bench-2", "--help"} << 0
            << QStringList()
            << QStringList{"[--plan-name <name>] [--bench <name>]", "--plan-name <name>"};
        // The status is 64 and not the 1 of a missing display: the command line is checked before
        // the window is attempted.
        QTest::newRow("the bench window's --plan-name without its name")
            << QStringList{"bench", "--plan-name"} << 64
            << QStringList{"tolvane: Missing value after '--plan-name'."} << QStringList();
    }

    // An option that several words take, the batch's among them, is described once, for all.
    void helpDescribesEachOptionOnce()
    {
        // The help is cut down to its options: the text after the heading, up to the next blank
        // line. A line that starts with two blanks and a dash describes an option, and its first
        // word is the name, so "  --port <name> ..." gives --port.
        const Outcome outcome = Run({"--help"}).finish();
        QCOMPARE(outcome.status, 0);
        const QString options = outcome.out.section(QStringLiteral("\nOptions:\n"), 1)
                                    .section(QStringLiteral("\n\n"), 0, 0);
        QStringList described;
        for (const QString &line : options.split(u'\n')) {
            if (line.startsWith(QLatin1String("  -")))
                described << line.trimmed().section(u' ', 0, 0);
        }
        QStringList once = described;
        // removeDuplicates returns how many entries it took out, so 0 means that each option stood
        // there once.
        QCOMPARE(once.removeDuplicates(), 0);
        // Without this an empty list, say after the heading was renamed, would pass the check
        // above.
        for (const char *option : {"--port", "--json", "--ledger", "--redo", "--verify"})
            QVERIFY2(described.contains(QLatin1String(option)), qPrintable(described.join(u' ')));
    }

    void withoutACommandWord()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QStringList, messages);
        QFETCH(QStringList, printed);

        const Outcome outcome = Run(arguments).finish();
        QCOMPARE(outcome.exit, QProcess::NormalExit);
        QCOMPARE(outcome.status, status);
        QCOMPARE(outcome.messages(), messages);
        // A usage error is followed by the whole usage text. In the other rows each message is one
        // line on standard error, so counting the line breaks shows that nothing else was printed
        // there, such as a warning from Qt.
        if (status == 64)
            QVERIFY(outcome.err.contains(QLatin1String("\n\nUsage: tolvane")));
        else
            QCOMPARE(outcome.err.count(u'\n'), messages.size());
        for (const QString &text : printed)
            QVERIFY2(outcome.out.contains(text), qPrintable(text));
        // Rows that expect no help must leave standard output empty, so a script reading it never
        // mistakes an error for data.
        if (printed.isEmpty())
            QVERIFY(outcome.out.isEmpty());
    }

    // Where the window's package is not installed, or a module of another build is left: said in
    // a line, the status 1, and no window opened.
    void windowThatCannotOpen_data()
    {
        QTest::addColumn<QString>("module");
        QTest::addColumn<QString>("message");

        // The text stops before this program's own build, which changes with each build, and the
        // test compares only the start of the message.
        const QString refused =
            QStringLiteral("tolvane: cannot load the window: <module> is of build %1, this "
                           "program of build ");
        QTest::newRow("not installed")
            << QString() << "tolvane: the window is not installed; the package tolvane brings it";
        QTest::newRow("of another build")
            << QStringLiteral(OTHER_BUILD_WINDOW) << refused.arg("0.9.0+0123456789abcdef");
        QTest::newRow("from before the build was told")
            << QStringLiteral(BUILDLESS_WINDOW) << refused.arg("unknown");
        // This source file stands in for a module that is no library. The reason after the colon
        // is the system loader's wording and is left out of the comparison.
        QTest::newRow("not a module") << QFINDTESTDATA("tst_commandline.cpp")
                                      << "tolvane: cannot load the window: Cannot load library "
                                         "<module>: ";
    }

    void windowThatCannotOpen()
    {
        QFETCH(QString, module);
        QFETCH(QString, message);
        const InstalledProgram installed(module);

        QProcessEnvironment display;
        // The offscreen platform gives the program a display of a kind. Without it the command
        // would end with the message about a missing display and never come to the module.
        display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const Outcome outcome = installed.run({}, display);
        QCOMPARE(outcome.exit, QProcess::NormalExit);
        QCOMPARE(outcome.status, 1);
        QCOMPARE(outcome.messages().size(), 1);
        const QString line = outcome.messages().front();
        // The path belongs to this test's temporary folder, so it is filled in here. A message
        // without the token, as in the first row, stays as it is.
        QVERIFY2(line.startsWith(QString(message).replace("<module>", installed.module())),
                 qPrintable(line));
        QCOMPARE(outcome.out, QString());
    }

    // What a start does not use, it does not load: the database client is the shared ledger's
    // alone, and printing (libcups, the QR code's encoder, the drawing) the labels'. Asked once
    // the dongle has the frames, the program then past its start.
    void commandWordLoadsNoDatabaseClient()
    {
        // A silent dongle keeps the program waiting for an answer, and so alive, while its
        // libraries are looked at.
        SimulatedDongle dongle(DongleBehaviour{.silent = true});
        Run run({"upload", "--port", dongle.portPath()});
        QVERIFY(dongle.waitForFrames(2, 5s));
        // A library that must be there is asked for first. If mapsLibrary found nothing at all,
        // the checks that others are absent would pass for the wrong reason.
        QVERIFY(run.mapsLibrary(QStringLiteral("libQt6SerialPort")));
        for (const char *unused : {"libpq", "libcups", "libqrencode", "libQt6Network",
                                   "tolvane-labeldraw", "tolvane-labels"})
            QVERIFY2(!run.mapsLibrary(QLatin1String(unused)), unused);
        // An accepted answer lets the program end at once instead of going through the rest of its
        // tries.
        dongle.send(hex("02 08 71 55 74 0E 80 01 00 C0 A8 00 05 03"));
        QCOMPARE(run.finish().status, 0);
    }

    void windowLoadsNoDatabaseClient_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("the dongle window") << QStringList();
        QTest::newRow("the bench window") << QStringList{"bench"};
    }

    // Asked once Qt has loaded the window's platform, past the window's module and what it
    // brings.
    void windowLoadsNoDatabaseClient()
    {
        QFETCH(QStringList, arguments);
        QProcessEnvironment display;
        display.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        ProgramRun run(QStringLiteral(TOLVANE_PROGRAM), arguments, display);
        // The platform plugin being mapped is the sign that the window's start has come far
        // enough. Asking sooner could miss a library that is loaded only a moment later.
        QTRY_VERIFY_WITH_TIMEOUT(run.mapsLibrary(QStringLiteral("libqoffscreen")), 30000);
        for (const char *unused : {"libpq", "libcups", "libqrencode", "tolvane-labeldraw"})
            QVERIFY2(!run.mapsLibrary(QLatin1String(unused)), unused);
        // A window does not end by itself, so it is stopped by a signal. QProcess reports a
        // process ended by a signal as CrashExit, which is the expected end here.
        QVERIFY(run.sendSignal(SIGTERM));
        QCOMPARE(run.finish().exit, QProcess::CrashExit);
    }

    // The help says it in a line, the one line it has more than with the window.
    void helpSaysWhenTheWindowIsNotInstalled()
    {
        const Outcome withWindow = Run({"--help"}).finish();
        const Outcome without = InstalledProgram().run({"--help"});
        QCOMPARE(without.status, 0);
        const QString note =
            QStringLiteral("Note: the window is not installed; the package tolvane brings it.\n");
        QVERIFY2(without.out.contains(note), qPrintable(without.out));
        // Taking the note out must give exactly the help of the program that has its window. The
        // comparison would also show any other line that depends on the window.
        QCOMPARE(QString(without.out).remove(note), withWindow.out);
    }

    // The reason the record cannot be written for is the message's detail.
    void downloadThatCannotKeepTheRecordSaysWhy()
    {
        // Installed, it keeps the record in the data folder.
        const InstalledProgram installed;
        const QTemporaryDir data;
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data.path());
        const QString record = data.filePath(QStringLiteral("tolvane/doungle.hex"));
        // A folder is made at the path of the record file itself. No file can be written over it,
        // not even by root, whom a read-only folder would not stop.
        QVERIFY(QDir().mkpath(record));
        // The probe fails at the same path for the same reason, and its error text becomes the
        // expected one. The test therefore does not depend on how the system words it.
        QSaveFile probe(record);
        QVERIFY(!probe.open(QIODevice::WriteOnly));
        SimulatedDongle dongle;

        const Outcome outcome =
            installed.run({"download", "--port", dongle.portPath()}, environment);
        QCOMPARE(outcome.status, 73);
        QCOMPARE(outcome.messages(),
                 QStringList{"Cannot write " + record + " - " + probe.errorString()});
        // The record is kept before anything goes out, so a download that cannot keep it leaves
        // the dongle as it was.
        QVERIFY(dongle.received().isEmpty());
    }

    // A smoke test on the machine's own ports, which may be none: the word prints a line and an
    // object for each port the system lists. The fields and their formats are tested on ports of
    // tst_ports' own.
    void portsListsTheSystemsPorts()
    {
        QStringList names;
        QList<QStringList> known;
        // The test lists the ports itself and expects the program to see the same ones in the same
        // order, so a port that comes or goes between the two listings makes it fail.
        for (const QSerialPortInfo &port : QSerialPortInfo::availablePorts()) {
            names << port.systemLocation();
            known << QStringList{port.description(), port.manufacturer(), port.serialNumber()};
        }
        if (names.isEmpty())
            qInfo("this machine has no serial port: only the empty lists are checked");

        const Outcome text = Run({"ports"}).finish();
        QCOMPARE(text.exit, QProcess::NormalExit);
        QCOMPARE(text.status, 0);
        QCOMPARE(text.err, QString());
        // Each line ends with a line break, and skipping empty parts drops the empty text after
        // the last one. The fields below are split without skipping, as a port may lack a
        // description or a serial number and still must have five fields.
        const QStringList lines = text.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), names.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QStringList fields = lines[i].split(u'\t');
            QCOMPARE(fields.size(), 5);
            QCOMPARE(fields.front(), names[i]);
            QCOMPARE(fields.mid(1, 3), known[i]);
        }

        const Outcome json = Run({"ports", "--json"}).finish();
        QCOMPARE(json.status, 0);
        // The array is printed on a single line, also when it is empty.
        QCOMPARE(json.out.count(u'\n'), 1);
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(json.out.toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(document.isArray());
        const QJsonArray ports = document.array();
        QCOMPARE(ports.size(), names.size());
        for (qsizetype i = 0; i < ports.size(); ++i) {
            const QJsonObject port = ports[i].toObject();
            // QJsonObject returns its keys sorted, so this list is alphabetical whatever order the
            // program prints them in.
            QCOMPARE(port.keys(), (QStringList{"by_id", "description", "manufacturer", "port",
                                               "serial_number"}));
            QCOMPARE(port.value("port").toString(), names[i]);
        }
    }

    // A stop the program handles closes the port and takes back its exclusive hold; SIGKILL
    // leaves the hold on the port, which root would not notice when it opens the port again.
    void stoppedCommandLeavesThePortFree_data()
    {
        QTest::addColumn<int>("stopSignal");
        QTest::addColumn<bool>("heldAfter");

        QTest::newRow("SIGINT") << SIGINT << false;
        QTest::newRow("SIGTERM") << SIGTERM << false;
        QTest::newRow("SIGHUP") << SIGHUP << false;
        // SIGKILL cannot be handled by a process, so nothing is given back and the hold outlives
        // the program.
        QTest::newRow("SIGKILL") << SIGKILL << true;
    }

    // Stops an upload in the middle of its exchange, checks how it ended and what became of the
    // hold, then runs a second upload on the same port.
    void stoppedCommandLeavesThePortFree()
    {
        QFETCH(int, stopSignal);
        QFETCH(bool, heldAfter);
        SimulatedDongle dongle;
        const QStringList upload{"upload", "--port", dongle.portPath()};

        Run stopped(upload);
        // Sent while the link waits for the opening frame's answer.
        QVERIFY(dongle.waitForFrames(1, 5s));
        // Checked before the signal too, as otherwise a port that was never held would pass for
        // one that was given back.
        QVERIFY(dongle.portHeldExclusively());
        const auto signalled = Clock::now();
        QVERIFY(stopped.sendSignal(stopSignal));
        const Outcome outcome = stopped.finish();
        const auto ended = msBetween(signalled, Clock::now());
        QVERIFY2(ended < slack(1000), qPrintable(QString::number(ended)));
        // Even where the program handles the signal it still ends by that signal, and QProcess
        // then gives the signal's number as the exit code. A calling shell can so tell a stop from
        // a failure.
        QCOMPARE(outcome.exit, QProcess::CrashExit);
        QCOMPARE(outcome.status, stopSignal);
        QVERIFY(outcome.out.isEmpty());
        QVERIFY(outcome.err.isEmpty());
        QCOMPARE(dongle.portHeldExclusively(), heldAfter);

        // Run also after SIGKILL: opening the port removes the lock file the killed one left in
        // the system's lock folder, which a test run as another user could not remove.
        const Outcome next = Run(upload).finish();
        // Left held, the port is refused to all but root.
        if (heldAfter)
            return;
        QCOMPARE(next.status, 0);
        QCOMPARE(next.messages(), QStringList{"Upload OK"});
        // The stopped one sent no request after its opening frame.
        const auto frames = dongle.frames();
        // One opening frame from the stopped run and two frames from the next.
        QCOMPARE(frames.size(), size_t(3));
        QCOMPARE(frames[1].bytes, OpeningFrame);
        QCOMPARE(frames[2].bytes, ReadRequest);
    }

    // The adapter pulled out in the middle of a command ends it at once, not after the tries;
    // download --json says whether its request left, which tells whether the dongle may hold
    // the settings.
    void pulledOutAdapterEndsTheCommandAtOnce_data()
    {
        // The rows pair each command with a moment: the rest after opening, the wait for the first
        // request's answer and, with --verify, the wait of the read-back.
        QTest::addColumn<DongleBehaviour>("behaviour");
        QTest::addColumn<QStringList>("arguments");
        // The frames the dongle has when it is pulled out; 0: while the port rests after opening.
        QTest::addColumn<int>("pulledAfter");
        // What was said before the adapter went.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("out");

        const DongleBehaviour silent{.silent = true};
        const QStringList upload{"upload"};
        const QStringList download{"download", "--json"};
        // The word has to stay first in these lists, because the test puts --port and the path
        // right after it.
        const QStringList verify = download + QStringList{"--verify"};
        const QString notSent = QStringLiteral(R"({"request_sent": false})"
                                               "\n");
        const QString sent = QStringLiteral(R"({"request_sent": true})"
                                            "\n");
        const QStringList none;
        QTest::newRow("upload, after opening") << silent << upload << 0 << none << QString();
        QTest::newRow("upload, while the request waits")
            << silent << upload << 2 << none << QString();
        QTest::newRow("download, after opening") << silent << download << 0 << none << notSent;
        QTest::newRow("download, while the request waits")
            << silent << download << 2 << none << sent;
        QTest::newRow("download --verify, after opening")
            << silent << verify << 0 << none << notSent;
        QTest::newRow("download --verify, while the request waits")
            << silent << verify << 2 << none << sent;
        // Only the first request is answered, so the write succeeds and its message comes before
        // the failure. The fourth frame is the read request, after a second opening frame. No
        // settings came back, so the JSON says only that the request was sent.
        QTest::newRow("download --verify, while the read-back waits")
            << DongleBehaviour{.answerOnlyRequest = 1} << verify << 4 << QStringList{"Download OK"}
            << sent;
    }

    void pulledOutAdapterEndsTheCommandAtOnce()
    {
        QFETCH(DongleBehaviour, behaviour);
        QFETCH(QStringList, arguments);
        QFETCH(int, pulledAfter);
        QFETCH(QStringList, before);
        QFETCH(QString, out);
        SimulatedDongle dongle(behaviour);
        const QString port = dongle.portPath();

        // Splits the list after the word, so download --json becomes download --port <path>
        // --json.
        Run run(arguments.mid(0, 1) + QStringList{"--port", port} + arguments.mid(1));
        // No frame has been sent at this point, so there is none to wait for, and the exclusive
        // hold is the one sign that the port is open. The opening frame follows at least 300 ms
        // later, which leaves time to pull the adapter first.
        if (pulledAfter == 0) {
            // Opened: the program holds the port exclusively from then on.
            QVERIFY(QTest::qWaitFor([&] { return dongle.portHeldExclusively(); }, 10000));
        } else {
            QVERIFY(dongle.waitForFrames(size_t(pulledAfter), 10s));
        }
        const auto pulled = Clock::now();
        dongle.plugOut();
        const Outcome outcome = run.finish();
        const auto ended = msBetween(pulled, Clock::now());
        QCOMPARE(outcome.exit, QProcess::NormalExit);
        // A status of its own keeps the loss of the adapter apart from an unanswered request,
        // which gives 1, and from a port that would not open, which gives 2.
        QCOMPARE(outcome.status, 4);
        QCOMPARE(outcome.messages(),
                 before + QStringList{"Fail! - " + port + ": the adapter was unplugged"});
        QCOMPARE(outcome.out, out);
        // The bound is far shorter than the tries of a time-out, so a program that only noticed
        // the loss by waiting would fail here.
        QVERIFY2(ended < 200 + slack(300), qPrintable(QString::number(ended)));
    }
};

// The guiless main creates a QCoreApplication, so the test itself runs without a display. The moc
// file is included below because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
