// The simulated device as a program on the line sees it: requests in, answers out, by the
// rules of each behaviour.
#include "protocol/frames.h"
#include "tools/dongle/simulateddongle.h"

#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// QTest columns carry these types in a QVariant, which needs them known to Qt's meta-type system;
// the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(DongleBehaviour)
Q_DECLARE_METATYPE(ConfigRecord)

namespace {
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const ConfigRecord Written{192, 168, 7, 1, 192, 168, 7, 2, 0x01, 0x02};
const ConfigRecord Swapped{10, 1, 1, 1, 10, 1, 1, 2, 0x00, 0x63};

// The size is passed along because a record may hold zero bytes, at which a plain C string would
// end.
QByteArray recordBytes(const ConfigRecord &record)
{
    return {reinterpret_cast<const char *>(record.data()), qsizetype(record.size())};
}

// An empty flow leaves the flow byte out of the frame. The result is dereferenced unchecked, so
// the arguments have to be ones buildFrame accepts.
QByteArray writeRequest(std::optional<quint8> flow)
{
    return *buildFrame(Command::WriteConfig, 0, recordBytes(Written), flow);
}

QByteArray readRequest()
{
    return *buildFrame(Command::ReadConfig, 0, {}, std::nullopt);
}

QByteArray defaultAnswer()
{
    return SimulatedDongle::configurationAnswer(SimulatedDongle::defaultRecord(), 1);
}

// The host's end of the line, with plain POSIX calls.
class RawPort {
public:
    // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal; with
    // O_NONBLOCK a read finding nothing returns at once instead of hanging the test.
    explicit RawPort(const QString &path)
        : m_fd(::open(qPrintable(path), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        // Raw mode turns off echo, line buffering and the translation of control characters. With
        // them on, the terminal would send the dongle's answers back to it as input and change or
        // hold back bytes of a frame.
        termios raw{};
        ::tcgetattr(m_fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_fd, TCSANOW, &raw);
    }
    ~RawPort() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    // The device's end has gone away.
    bool hungUp() const
    {
        // poll reports POLLHUP whether asked for or not. A port still connected and quiet costs
        // the full 100 ms and gives false.
        pollfd in{m_fd, POLLIN, 0};
        return ::poll(&in, 1, 100) > 0 && (in.revents & POLLHUP) != 0;
    }
    void write(const QByteArray &bytes) const
    {
        QCOMPARE(::write(m_fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    // Everything that arrives within the time.
    QByteArray readFor(std::chrono::milliseconds time) const
    {
        QByteArray bytes;
        const auto end = Clock::now() + time;
        // The loop runs until the time is up even after an answer has come, so bytes too many are
        // caught as well as bytes missing. A test expecting silence gets an empty array.
        while (Clock::now() < end) {
            pollfd in{m_fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            // The remaining time is cut down to whole milliseconds, so one is added: with 0.4 ms
            // left, poll waits 1 ms instead of returning at once over and over. A wait without
            // data goes back to the clock.
            if (::poll(&in, 1, int(left.count()) + 1) <= 0)
                continue;
            char buffer[512];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
        }
        return bytes;
    }

private:
    int m_fd;
};

// The program, with a person's commands on its standard input.
class DongleProgram {
public:
    explicit DongleProgram(const QStringList &arguments)
    {
        m_process.start(QStringLiteral(DONGLE_PROGRAM), arguments);
        // The port's path is the first line printed. Taking it here leaves the commands' output
        // alone for later reads, and waits until the program is up before a test opens the link.
        m_port = readLine();
    }
    ~DongleProgram() { stop(); }
    DongleProgram(const DongleProgram &) = delete;
    DongleProgram &operator=(const DongleProgram &) = delete;

    QString port() const { return m_port; }
    // Sends the lines and then "show"; returns what they printed, show's line last, by when
    // all of them have run.
    QStringList run(const QStringList &lines)
    {
        // The added show marks the end of the output, as the other commands may print nothing. For
        // unplug and plug the program gets three lines, and the result holds two: the new port's
        // path and the settings.
        m_process.write((lines + QStringList{QStringLiteral("show")}).join(u'\n').toLocal8Bit() +
                        '\n');
        QStringList printed;
        // Each plug prints a port's path; show prints settings, which start with a digit.
        do
            printed << readLine();
        while (printed.last().startsWith(u'/'));
        return printed;
    }
    // Ends its input with a line that has no line break, which the program runs only once it
    // has read to the end; what that line printed.
    QString endInputWith(const QString &line)
    {
        m_process.write(line.toLocal8Bit());
        m_process.closeWriteChannel();
        return readLine();
    }
    // Its standard error so far, after waiting for the lines expected.
    QStringList errors(qsizetype expected)
    {
        // At most 50 waits of 100 ms, five seconds in all. waitForReadyRead reports on standard
        // output, while what is wanted arrives on standard error, so the waits are short and the
        // count of line breaks decides. With expected 0 the loop is skipped.
        for (int i = 0; i < 50 && m_errors.count(u'\n') < expected; ++i) {
            m_process.waitForReadyRead(100);
            m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        }
        m_errors += QString::fromLocal8Bit(m_process.readAllStandardError());
        return m_errors.split(u'\n', Qt::SkipEmptyParts);
    }
    // Ends it as a stop signal does, by its pid; its exit status, or -1 when it did not end
    // by itself.
    int stop()
    {
        // An ended process has the pid 0, and kill with 0 would signal the test's own process
        // group. The check also lets the destructor call stop again after a test has done so.
        if (m_process.state() == QProcess::NotRunning)
            return -1;
        ::kill(pid_t(m_process.processId()), SIGTERM);
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

private:
    QString readLine()
    {
        // Data may arrive without a whole line, so the wait is repeated until a line is there, or
        // five seconds pass with nothing new, or the program ends.
        while (!m_process.canReadLine() && m_process.waitForReadyRead(5000)) {
        }
        return QString::fromLocal8Bit(m_process.readLine()).trimmed();
    }

    QProcess m_process;
    QString m_port;
    QString m_errors;
};

// A file that cannot be opened gives the same empty array as an empty file.
QByteArray contentsOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The tests up to countsWriteRequests drive a SimulatedDongle inside the test process and can look
// at its record, flow and frames. Those named program run the built program and see just its port,
// its output and its files.
class TestDongle : public QObject {
    Q_OBJECT

private slots:
    // Behaviour, the requests sent one after another, and the bytes that came back for all of them
    // joined together.
    void answers_data()
    {
        QTest::addColumn<DongleBehaviour>("behaviour");
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<QByteArray>("answers");

        const QByteArray opening = openingFrame();
        const QByteArray read = readRequest();
        const QByteArray writeAnswer = *buildFrame(Command::WriteConfig, 0, {}, std::nullopt);

        QTest::newRow("read request") << DongleBehaviour{} << QList{read} << defaultAnswer();
        QTest::newRow("write request")
            << DongleBehaviour{} << QList{writeRequest(2)} << writeAnswer;
        QTest::newRow("opening frame") << DongleBehaviour{} << QList{opening} << QByteArray();
        QTest::newRow("noise before a request")
            << DongleBehaviour{} << QList{QByteArray::fromHex("FF 00 02 13") + read}
            << defaultAnswer();
        QTest::newRow("silent") << DongleBehaviour{.silent = true} << QList{opening, read}
                                << QByteArray();
        // Three read requests go out among two opening frames and one answer is expected. The
        // answers are alike, so the bytes show how many came, not which request got one.
        QTest::newRow("answer only the second request")
            << DongleBehaviour{.answerOnlyRequest = 2} << QList{opening, read, opening, read, read}
            << defaultAnswer();
        QTest::newRow("answer the opening frame")
            << DongleBehaviour{.answerOpening = true} << QList{opening} << defaultAnswer();
        // The 150 ms must stay below the 300 ms that answers() listens after a request.
        QTest::newRow("late answer")
            << DongleBehaviour{.answerDelayMs = 150} << QList{read} << defaultAnswer();
        QTest::newRow("answer in chunks") << DongleBehaviour{.chunkSize = 5, .chunkDelayMs = 20}
                                          << QList{read} << defaultAnswer();
        QTest::newRow("garbage first")
            << DongleBehaviour{.garbageFirst = QByteArray::fromHex("AA BB")} << QList{read}
            << QByteArray::fromHex("AA BB") + defaultAnswer();
        QTest::newRow("trailing bytes")
            << DongleBehaviour{.trailing = QByteArray::fromHex("55"), .trailingDelayMs = 50}
            << QList{read} << defaultAnswer() + QByteArray::fromHex("55");
    }

    void answers()
    {
        QFETCH(DongleBehaviour, behaviour);
        QFETCH(QList<QByteArray>, requests);
        QFETCH(QByteArray, answers);
        SimulatedDongle dongle(behaviour);
        RawPort port(dongle.portPath());
        QVERIFY(port.isOpen());

        QByteArray received;
        for (const QByteArray &request : requests) {
            port.write(request);
            received += port.readFor(std::chrono::milliseconds(300));
        }
        QCOMPARE(received.toHex(' '), answers.toHex(' '));
    }

    void writeRequestIsStoredAndReadBack_data()
    {
        QTest::addColumn<std::optional<quint8>>("flow");
        QTest::addColumn<quint8>("stored");

        QTest::newRow("with a flow byte") << std::optional<quint8>(2) << quint8(2);
        // The dongle starts with flow 1, so a stored 0 shows that a request without the byte
        // changes the flow and does not merely leave it alone.
        QTest::newRow("without a flow byte") << std::optional<quint8>() << quint8(0);
    }

    void writeRequestIsStoredAndReadBack()
    {
        QFETCH(std::optional<quint8>, flow);
        QFETCH(quint8, stored);
        SimulatedDongle dongle;
        RawPort port(dongle.portPath());

        port.write(writeRequest(flow));
        // Takes the acknowledgement off the line, which would otherwise stand before the answer to
        // the read request.
        port.readFor(std::chrono::milliseconds(200));
        QCOMPARE(dongle.record(), Written);
        QCOMPARE(dongle.flow(), stored);
        port.write(readRequest());
        QCOMPARE(port.readFor(std::chrono::milliseconds(300)),
                 SimulatedDongle::configurationAnswer(Written, stored));
    }

    void forgetfulDeviceAcknowledgesButKeepsItsSettings()
    {
        SimulatedDongle dongle(DongleBehaviour{.forgetWrites = true});
        RawPort port(dongle.portPath());

        port.write(writeRequest(2));
        QCOMPARE(port.readFor(std::chrono::milliseconds(200)),
                 *buildFrame(Command::WriteConfig, 0, {}, std::nullopt));
        // The acknowledgement is the same as for a write that was kept; the difference shows in
        // the record and flow alone.
        QCOMPARE(dongle.record(), SimulatedDongle::defaultRecord());
        QCOMPARE(dongle.flow(), quint8(1));
    }

    // Steps of the adapter; a host opened the port before them, and one opens the link after.
    void adapterPluggedOutAndIn_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<bool>("pluggedIn");
        QTest::addColumn<bool>("earlierHostHungUp");

        QTest::newRow("as made") << QStringList{} << true << false;
        QTest::newRow("plugged out") << QStringList{"out"} << false << true;
        // The earlier host stays hung up after the new plug, since its descriptor belongs to the
        // port that went away.
        QTest::newRow("plugged in again") << QStringList{"out", "in"} << true << true;
        QTest::newRow("plugged out twice") << QStringList{"out", "out"} << false << true;
        // Plugging in an adapter that is in must change nothing: a new pseudo-terminal would hang
        // up the host already on the old one.
        QTest::newRow("plugged in while in") << QStringList{"in"} << true << false;
    }

    void adapterPluggedOutAndIn()
    {
        QFETCH(QStringList, steps);
        QFETCH(bool, pluggedIn);
        QFETCH(bool, earlierHostHungUp);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("dongle"));
        SimulatedDongle dongle({}, link);
        QCOMPARE(dongle.linkPath(), link);
        const RawPort earlier(link);
        QVERIFY(earlier.isOpen());

        for (const QString &step : steps)
            step == u"out" ? dongle.plugOut() : dongle.plugIn();
        QCOMPARE(dongle.pluggedIn(), pluggedIn);
        QCOMPARE(earlier.hungUp(), earlierHostHungUp);
        // isSymLink looks at the link itself, so a link left pointing at a vanished port would be
        // noticed.
        QCOMPARE(QFileInfo(link).isSymLink(), pluggedIn);
        QCOMPARE(dongle.portPath().isEmpty(), !pluggedIn);
        if (!pluggedIn)
            return;
        QCOMPARE(QFileInfo(link).symLinkTarget(), dongle.portPath());
        const RawPort later(link);
        later.write(readRequest());
        QCOMPARE(later.readFor(300ms), defaultAnswer());
    }

    void settingsAndFramesOutliveTheAdapter()
    {
        SimulatedDongle dongle;
        {
            const RawPort port(dongle.portPath());
            port.write(writeRequest(2));
            port.readFor(200ms);
        }
        dongle.plugOut();
        dongle.plugIn();
        const RawPort port(dongle.portPath());
        port.write(readRequest());
        QCOMPARE(port.readFor(300ms), SimulatedDongle::configurationAnswer(Written, 2));
        // One write and one read request: the list of frames goes on counting over the plugging.
        QCOMPARE(dongle.frames().size(), size_t(2));
    }

    void destroyedDongleTakesItsLink()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("dongle"));
        std::optional<SimulatedDongle> dongle(std::in_place, DongleBehaviour{}, link);
        QVERIFY(QFileInfo(link).isSymLink());
        dongle.reset();
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    // What the first dongle heard, then a read request to the one swapped in on the open port.
    void swapPutsAnotherDongleBehindTheOpenPort_data()
    {
        QTest::addColumn<DongleBehaviour>("first");
        QTest::addColumn<QByteArray>("heard");
        QTest::addColumn<DongleBehaviour>("second");
        QTest::addColumn<QByteArray>("answer");

        const QByteArray swapped = SimulatedDongle::configurationAnswer(Swapped, 2);
        QTest::newRow("its own settings")
            << DongleBehaviour{} << readRequest() << DongleBehaviour{} << swapped;
        // The first dongle has used up its one answer. Were the count carried over, the next read
        // request would be number 2 and get nothing.
        QTest::newRow("its own request count")
            << DongleBehaviour{.answerOnlyRequest = 1} << readRequest()
            << DongleBehaviour{.answerOnlyRequest = 1} << swapped;
        QTest::newRow("its own behaviour")
            << DongleBehaviour{} << QByteArray() << DongleBehaviour{.silent = true} << QByteArray();
        // Ten bytes of a write request without the rest. Left in the buffer, they would run
        // together with the read request that follows.
        QTest::newRow("half a frame left with the first")
            << DongleBehaviour{} << writeRequest(2).first(10) << DongleBehaviour{} << swapped;
        // Due 300 ms after the request, while the swap comes after about 100 ms; the answer would
        // turn up within the 500 ms listened afterwards if it were not dropped.
        QTest::newRow("a late answer left with the first")
            << DongleBehaviour{.answerDelayMs = 300} << readRequest() << DongleBehaviour{}
            << swapped;
        QTest::newRow("the silence after a write left with the first")
            << DongleBehaviour{.silentAfterWrite = true} << writeRequest(2) << DongleBehaviour{}
            << swapped;
    }

    void swapPutsAnotherDongleBehindTheOpenPort()
    {
        QFETCH(DongleBehaviour, first);
        QFETCH(QByteArray, heard);
        QFETCH(DongleBehaviour, second);
        QFETCH(QByteArray, answer);
        SimulatedDongle dongle(first);
        const QString path = dongle.portPath();
        const RawPort port(path);
        port.write(heard);
        port.readFor(100ms);

        dongle.swap(Swapped, 2, second);
        port.write(readRequest());
        // Past the moment the first one's late answer was due.
        QCOMPARE(port.readFor(500ms).toHex(' '), answer.toHex(' '));
        // The same path and the descriptor still in use show that no new port was made, unlike
        // after plugging out and in.
        QCOMPARE(dongle.portPath(), path);
        QCOMPARE(dongle.record(), Swapped);
        QCOMPARE(dongle.flow(), quint8(2));
    }

    void silentAfterWrite_data()
    {
        QTest::addColumn<bool>("forgetWrites");
        QTest::addColumn<ConfigRecord>("stored");

        QTest::newRow("keeping the write") << false << Written;
        QTest::newRow("forgetting the write") << true << SimulatedDongle::defaultRecord();
    }

    void silentAfterWrite()
    {
        QFETCH(bool, forgetWrites);
        QFETCH(ConfigRecord, stored);
        SimulatedDongle dongle(
            DongleBehaviour{.forgetWrites = forgetWrites, .silentAfterWrite = true});
        const RawPort port(dongle.portPath());
        port.write(readRequest());
        QCOMPARE(port.readFor(300ms), defaultAnswer());

        port.write(writeRequest(2));
        QCOMPARE(port.readFor(300ms), QByteArray());
        // The write got no answer but was received: it is the second frame after the read request.
        QCOMPARE(dongle.frames().size(), size_t(2));
        QCOMPARE(dongle.record(), stored);
        port.write(readRequest());
        QCOMPARE(port.readFor(300ms), QByteArray());

        dongle.swap(Swapped, 2);
        port.write(readRequest());
        QCOMPARE(port.readFor(300ms), SimulatedDongle::configurationAnswer(Swapped, 2));
    }

    void countsWriteRequests_data()
    {
        QTest::addColumn<DongleBehaviour>("behaviour");
        QTest::addColumn<QList<QByteArray>>("requests");
        QTest::addColumn<size_t>("writes");

        const QByteArray write = writeRequest(2);
        QTest::newRow("none") << DongleBehaviour{} << QList{openingFrame(), readRequest()}
                              << size_t(0);
        QTest::newRow("two among reads")
            << DongleBehaviour{} << QList{write, readRequest(), write} << size_t(2);
        QTest::newRow("unanswered") << DongleBehaviour{.silent = true} << QList{write} << size_t(1);
        // Ten bytes are no complete request and must not count, whereas the silent dongle above
        // counts a write it leaves unanswered.
        QTest::newRow("half of one") << DongleBehaviour{} << QList{write.first(10)} << size_t(0);
    }

    void countsWriteRequests()
    {
        QFETCH(DongleBehaviour, behaviour);
        QFETCH(QList<QByteArray>, requests);
        QFETCH(size_t, writes);
        SimulatedDongle dongle(behaviour);
        const RawPort port(dongle.portPath());
        for (const QByteArray &request : requests) {
            port.write(request);
            port.readFor(100ms);
        }
        QCOMPARE(dongle.writeRequests(), writes);
    }

    // Lines a person types, then what show prints and a read request over the link answers.
    void programTakesCommands_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<ConfigRecord>("record");
        QTest::addColumn<quint8>("flow");
        QTest::addColumn<bool>("linked");
        QTest::addColumn<QString>("error");

        const ConfigRecord given{1, 2, 3, 4, 5, 6, 7, 8, 0, 99};
        const ConfigRecord start = SimulatedDongle::defaultRecord();
        const QString started = QStringLiteral("10.0.0.7 10.0.0.8 4660 hard");
        QTest::newRow("nothing") << QStringList{} << started << start << quint8(1) << true
                                 << QString();
        QTest::newRow("swap with settings")
            << QStringList{"swap 1.2.3.4 5.6.7.8 99 2"} << "1.2.3.4 5.6.7.8 99 xon-xoff" << given
            << quint8(2) << true << QString();
        // 260 wraps to 4, as 260 - 256 = 4, and $63 is hexadecimal for 6 * 16 + 3 = 99, so the
        // record is the same as in the row above; None gives flow 0.
        QTest::newRow("swap with the window's conversion and a flow name")
            << QStringList{"swap 1.2.3.260 5.6.7.8 $63 None"} << "1.2.3.4 5.6.7.8 99 none" << given
            << quint8(0) << true << QString();
        QTest::newRow("swap for a fresh dongle")
            << QStringList{"swap 1.2.3.4 5.6.7.8 99 2", "swap"} << started << start << quint8(1)
            << true << QString();
        // The settings belong to the dongle and not to the adapter, so show still prints them
        // while the link is gone.
        QTest::newRow("unplug") << QStringList{"unplug"} << started << start << quint8(1) << false
                                << QString();
        QTest::newRow("unplug and plug")
            << QStringList{"unplug", "plug"} << started << start << quint8(1) << true << QString();
        QTest::newRow("unknown line") << QStringList{"jump"} << started << start << quint8(1)
                                      << true << "unknown command 'jump'";
        QTest::newRow("a bad IP") << QStringList{"swap 1.2.3 5.6.7.8 99 2"} << started << start
                                  << quint8(1) << true << "LocalIP: IP error";
        QTest::newRow("a bad flow") << QStringList{"swap 1.2.3.4 5.6.7.8 99 sideways"} << started
                                    << start << quint8(1) << true << "bad flow 'sideways'";
        QTest::newRow("settings missing") << QStringList{"swap 1.2.3.4"} << started << start
                                          << quint8(1) << true << "LOCAL-IP TARGET-IP";
    }

    void programTakesCommands()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, shown);
        QFETCH(ConfigRecord, record);
        QFETCH(quint8, flow);
        QFETCH(bool, linked);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("dongle"));
        DongleProgram program({QStringLiteral("--link"), link});
        const RawPort before(link);
        QVERIFY(before.isOpen());

        const QStringList printed = program.run(lines);
        QCOMPARE(printed.last(), shown);
        // count compares whole strings, so unplug is not taken for plug. With unplug and plug, one
        // path and show's line make 2.
        QCOMPARE(printed.size(), qsizetype(lines.count(QStringLiteral("plug")) + 1));
        const QStringList errors = program.errors(error.isEmpty() ? 0 : 1);
        QCOMPARE(errors.size(), qsizetype(error.isEmpty() ? 0 : 1));
        if (!error.isEmpty())
            QVERIFY2(errors.first().contains(error), qPrintable(errors.first()));
        QCOMPARE(QFileInfo(link).isSymLink(), linked);
        if (linked) {
            const RawPort after(link);
            after.write(readRequest());
            QCOMPARE(after.readFor(300ms), SimulatedDongle::configurationAnswer(record, flow));
        }
        // Status 0 means the program caught the stop signal and ended in order; a signal left to
        // its default would give -1.
        QCOMPARE(program.stop(), 0);
        QVERIFY(!QFileInfo(link).isSymLink());
    }

    void programOutlivesItsInput()
    {
        DongleProgram program({});
        // The last line lacks its line break and is still run; the read request below then shows
        // that the end of input did not stop the program.
        QCOMPARE(program.endInputWith(QStringLiteral("show")),
                 QStringLiteral("10.0.0.7 10.0.0.8 4660 hard"));
        const RawPort port(program.port());
        port.write(readRequest());
        QCOMPARE(port.readFor(300ms), defaultAnswer());
        QCOMPARE(program.stop(), 0);
    }

    void programKeepsItsSettingsInTheStateFile()
    {
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("dongle"));
        const QString state = dir.filePath(QStringLiteral("dongle.state"));
        const QStringList arguments{QStringLiteral("--link"), link, QStringLiteral("--state"),
                                    state};
        {
            DongleProgram program(arguments);
            const RawPort port(link);
            port.write(writeRequest(2));
            QCOMPARE(port.readFor(200ms), *buildFrame(Command::WriteConfig, 0, {}, std::nullopt));
            // The file is read while the program runs, so the write has to be stored at once and
            // not at the end.
            QCOMPARE(contentsOf(state), "192.168.7.1 192.168.7.2 258 xon-xoff\n");
            QCOMPARE(program.stop(), 0);
        }
        // Started with the same state file, and given no settings on its command line: Written can
        // come from the file alone.
        DongleProgram again(arguments);
        const RawPort port(link);
        port.write(readRequest());
        QCOMPARE(port.readFor(300ms), SimulatedDongle::configurationAnswer(Written, 2));

        again.run({QStringLiteral("swap 1.2.3.4 5.6.7.8 99 1")});
        // run returns after show has printed, by when the swap has been carried out. Flow 1 is
        // written as its name, hard.
        QCOMPARE(contentsOf(state), "1.2.3.4 5.6.7.8 99 hard\n");
    }

    void programRefusesAStateFileWithoutSettings()
    {
        QTemporaryDir dir;
        const QString state = dir.filePath(QStringLiteral("dongle.state"));
        QFile file(state);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("1.2.3.4 hard\n") > 0);
        file.close();
        QProcess program;
        program.start(QStringLiteral(DONGLE_PROGRAM), {QStringLiteral("--state"), state});
        QVERIFY(program.waitForFinished(5000));
        QCOMPARE(program.exitCode(), 65);
        QVERIFY(program.readAllStandardError().contains(state.toLocal8Bit()));
        QVERIFY(program.readAllStandardOutput().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDongle)
#include "tst_dongle.moc"
