// The simulated device as a program on the line sees it: requests in, answers out, by the
// rules of each behaviour.
#include "frames.h"
#include "simulateddongle.h"

#include <QTest>

#include <chrono>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

Q_DECLARE_METATYPE(DongleBehaviour)

namespace {
using Clock = std::chrono::steady_clock;

const ConfigRecord Written{192, 168, 7, 1, 192, 168, 7, 2, 0x01, 0x02};

QByteArray recordBytes(const ConfigRecord &record)
{
    return {reinterpret_cast<const char *>(record.data()), qsizetype(record.size())};
}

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
    explicit RawPort(const QString &path)
        : m_fd(::open(qPrintable(path), O_RDWR | O_NOCTTY | O_NONBLOCK))
    {
        termios raw{};
        ::tcgetattr(m_fd, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(m_fd, TCSANOW, &raw);
    }
    ~RawPort() { ::close(m_fd); }
    RawPort(const RawPort &) = delete;
    RawPort &operator=(const RawPort &) = delete;

    bool isOpen() const { return m_fd >= 0; }
    void write(const QByteArray &bytes) const
    {
        QCOMPARE(::write(m_fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }
    // Everything that arrives within the time.
    QByteArray readFor(std::chrono::milliseconds time) const
    {
        QByteArray bytes;
        const auto end = Clock::now() + time;
        while (Clock::now() < end) {
            pollfd in{m_fd, POLLIN, 0};
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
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
} // namespace

class TestDongle : public QObject {
    Q_OBJECT

private slots:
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
        QTest::newRow("answer only the second request")
            << DongleBehaviour{.answerOnlyRequest = 2} << QList{opening, read, opening, read, read}
            << defaultAnswer();
        QTest::newRow("answer the opening frame")
            << DongleBehaviour{.answerOpening = true} << QList{opening} << defaultAnswer();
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
        QTest::newRow("without a flow byte") << std::optional<quint8>() << quint8(0);
    }

    void writeRequestIsStoredAndReadBack()
    {
        QFETCH(std::optional<quint8>, flow);
        QFETCH(quint8, stored);
        SimulatedDongle dongle;
        RawPort port(dongle.portPath());

        port.write(writeRequest(flow));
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
        QCOMPARE(dongle.record(), SimulatedDongle::defaultRecord());
        QCOMPARE(dongle.flow(), quint8(1));
    }
};

QTEST_GUILESS_MAIN(TestDongle)
#include "tst_dongle.moc"
