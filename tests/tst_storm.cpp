// A bounded random storm on the window and the simulated device: clicks, typing, flow changes,
// stray device bytes and message boxes held open, all at random moments, then a close. A round's
// seed is its number, so `tst_storm storm:"round 3"` replays its plan; how the plan interleaves
// with the device and the clock still varies from run to run.
#include "protocol/frames.h"
#include "tests/support/windowdriver.h"
#include "tools/dongle/simulateddongle.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>

#include <functional>
#include <vector>

namespace {
constexpr int Rounds = 12;
constexpr int MissingPortRound = 5;
// How long a user who wants to close waits for a message box to go before trying again.
constexpr int RetryMs = 20;
const QString MissingPort = QStringLiteral("/dev/tolvane-no-such-port");

// What a round did, with the moment, shown only when the round fails.
class Journal {
public:
    Journal() { m_clock.start(); }
    ~Journal()
    {
        if (QTest::currentTestFailed()) {
            for (const QString &line : m_lines)
                qInfo("%s", qPrintable(line));
        }
    }
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    void note(const QString &what)
    {
        m_lines << QStringLiteral("%1 ms: %2").arg(m_clock.elapsed()).arg(what);
    }
    qint64 elapsed() const { return m_clock.elapsed(); }

private:
    QElapsedTimer m_clock;
    QStringList m_lines;
};

struct Action {
    QString what;
    std::function<void()> run;
};

int between(QRandomGenerator &rng, int lowest, int highest)
{
    return lowest + int(rng.bounded(highest - lowest + 1));
}

bool oneIn(QRandomGenerator &rng, int n)
{
    return rng.bounded(n) == 0;
}

QByteArray randomBytes(QRandomGenerator &rng, int shortest, int longest)
{
    QByteArray bytes(between(rng, shortest, longest), Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(rng.bounded(256));
    return bytes;
}

QString printableJunk(QRandomGenerator &rng, int longest)
{
    QString text;
    for (int length = between(rng, 0, longest); length > 0; --length)
        text += QChar(char16_t(between(rng, 0x20, 0x7E)));
    return text;
}

// Four parts of 0 to 255 mostly; sometimes a part too large, or three or five parts.
QString randomIp(QRandomGenerator &rng)
{
    QStringList parts;
    for (int count = oneIn(rng, 5) ? between(rng, 3, 5) : 4; count > 0; --count)
        parts << QString::number(oneIn(rng, 6) ? between(rng, 256, 999) : between(rng, 0, 255));
    return parts.join(QLatin1Char('.'));
}

QString randomNumber(QRandomGenerator &rng)
{
    const int value = between(rng, 0, 0xFFFF);
    switch (rng.bounded(6)) {
    case 0:
        return QStringLiteral("$%1").arg(value, 0, 16);
    case 1:
        return QStringLiteral(" 0X%1").arg(value, 0, 16).toUpper();
    case 2:
        return QString::number(-value);
    case 3:
        return QString::number(0x10000 + value);
    default:
        return QString::number(value);
    }
}

// The members are drawn in order, as a braced list is evaluated from left to right.
DongleBehaviour randomBehaviour(QRandomGenerator &rng)
{
    return DongleBehaviour{
        .silent = oneIn(rng, 6),
        .answerOnlyRequest = oneIn(rng, 3) ? between(rng, 1, 5) : 0,
        .answerOpening = oneIn(rng, 4),
        .answerDelayMs = oneIn(rng, 2) ? between(rng, 0, 1200) : 0,
        .chunkSize = oneIn(rng, 3) ? between(rng, 1, 8) : 0,
        .chunkDelayMs = between(rng, 0, 150),
        .garbageFirst = oneIn(rng, 3) ? randomBytes(rng, 1, 8) : QByteArray(),
        .trailing = oneIn(rng, 3) ? randomBytes(rng, 1, 8) : QByteArray(),
        .trailingDelayMs = between(rng, 0, 600),
    };
}

QString describe(const DongleBehaviour &b)
{
    QStringList parts;
    if (b.silent)
        parts << QStringLiteral("silent");
    if (b.answerOnlyRequest != 0)
        parts << QStringLiteral("answers request %1 only").arg(b.answerOnlyRequest);
    if (b.answerOpening)
        parts << QStringLiteral("answers the opening frame");
    if (b.answerDelayMs != 0)
        parts << QStringLiteral("answers after %1 ms").arg(b.answerDelayMs);
    if (b.chunkSize != 0)
        parts << QStringLiteral("%1-byte pieces %2 ms apart").arg(b.chunkSize).arg(b.chunkDelayMs);
    if (!b.garbageFirst.isEmpty())
        parts << QStringLiteral("garbage first %1").arg(b.garbageFirst.toHex(' '));
    if (!b.trailing.isEmpty())
        parts << QStringLiteral("trailing %1 after %2 ms")
                     .arg(b.trailing.toHex(' '))
                     .arg(b.trailingDelayMs);
    return parts.isEmpty() ? QStringLiteral("well-behaved device")
                           : parts.join(QStringLiteral(", "));
}

// Answers, pieces of answers, garbage and more than the 256-byte reply buffer holds.
QByteArray randomDeviceBytes(QRandomGenerator &rng)
{
    ConfigRecord record;
    for (quint8 &byte : record)
        byte = quint8(rng.bounded(256));
    QByteArray answer = SimulatedDongle::configurationAnswer(record, quint8(between(rng, 0, 3)));
    switch (rng.bounded(6)) {
    case 0:
        return answer;
    case 1:
        return *buildFrame(Command::WriteConfig, 0, {}, std::nullopt);
    case 2:
        return answer.left(between(rng, 1, int(answer.size()) - 1));
    case 3:
        return answer.mid(between(rng, 1, int(answer.size()) - 1));
    case 4:
        return randomBytes(rng, 200, 400);
    default:
        return randomBytes(rng, 1, 24);
    }
}

// The port typed: never a name of the system's own ports, as the test may run as root on a
// machine that has them.
QString randomPort(QRandomGenerator &rng, const QString &dongle)
{
    switch (rng.bounded(5)) {
    case 0:
        return MissingPort;
    case 1:
        return QStringLiteral("tolvane-") + printableJunk(rng, 12);
    case 2:
        if (!dongle.isEmpty())
            return QStringLiteral("  ") + dongle + QLatin1Char(' ');
        return MissingPort;
    default:
        return dongle.isEmpty() ? MissingPort : dongle;
    }
}

QString randomFlowText(QRandomGenerator &rng)
{
    static const QStringList texts{"None", "Hard", "XOn/XOff", "none", "Hard ", ""};
    return oneIn(rng, 4) ? printableJunk(rng, 10) : texts[int(rng.bounded(int(texts.size())))];
}

Action randomClick(QRandomGenerator &rng, WindowDriver &window)
{
    const char *button = oneIn(rng, 2) ? "btnDownload" : "btnUpload";
    return {QStringLiteral("click %1").arg(QLatin1String(button)),
            [&window, button] { window.click(button); }};
}

Action randomAction(QRandomGenerator &rng, WindowDriver &window, const QString &dongle)
{
    const auto typing = [&window](const char *name, const QString &text) {
        return Action{QStringLiteral("type \"%1\" into %2").arg(text, QLatin1String(name)),
                      [&window, name, text] { window.type(window.find<QWidget>(name), text); }};
    };
    const int pick = int(rng.bounded(10));
    if (pick < 6)
        return randomClick(rng, window);
    if (pick < 8) {
        static const char *const fields[] = {"DoungleLocalIPEdit", "DoungleTargetDogIPEdit",
                                             "DoungleStoreCodEdit"};
        const char *field = fields[rng.bounded(3)];
        const int kind = int(rng.bounded(3));
        return typing(field, kind == 0   ? randomIp(rng)
                             : kind == 1 ? randomNumber(rng)
                                         : printableJunk(rng, 16));
    }
    if (pick == 8)
        return typing("cbb1", randomPort(rng, dongle));
    if (oneIn(rng, 2))
        return typing("cbb2", randomFlowText(rng));
    const Qt::Key key = oneIn(rng, 2) ? Qt::Key_Down : Qt::Key_Up;
    const int presses = between(rng, 1, 3);
    return {QStringLiteral("press %1 %2 times on cbb2")
                .arg(key == Qt::Key_Down ? QLatin1String("Down") : QLatin1String("Up"))
                .arg(presses),
            [&window, key, presses] {
                QComboBox *flow = window.combo("cbb2");
                flow->setFocus();
                for (int i = 0; i < presses; ++i)
                    QTest::keyClick(flow, key);
            }};
}

// As a user acts: on the shown window only, and never behind a modal box, which takes the input
// a user gives the window (QTest events sent to a widget would pass it by).
void actWhenFree(const QWidget *window, Journal &journal, const Action &action)
{
    if (!window->isVisible())
        return;
    if (QApplication::activeModalWidget()) {
        journal.note(QStringLiteral("behind a box, no %1").arg(action.what));
        return;
    }
    journal.note(action.what);
    action.run();
}

// Empty when everything received is a sequence of well-formed frames of the three commands.
QString malformedFrame(const QByteArray &received)
{
    const QByteArray header = QByteArray::fromHex("0208715574");
    for (qsizetype at = 0; at < received.size();) {
        const QByteArray rest = received.mid(at);
        const int length = rest.size() > 5 ? quint8(rest[5]) : 0;
        const QByteArray frame = rest.left(length);
        const QByteArray command = frame.mid(6, 2).toHex();
        const bool known = (command == "800a" && length == 10) ||
                           (command == "8000" && (length == 20 || length == 21)) ||
                           (command == "8001" && (length == 10 || length == 11));
        if (!rest.startsWith(header) || frame.size() != length || !frame.endsWith('\x03') || !known)
            return QStringLiteral("malformed frame at byte %1 of %2: %3")
                .arg(at)
                .arg(received.size())
                .arg(rest.left(32).toHex(' '));
        at += length;
    }
    return {};
}
} // namespace

class TestStorm : public QObject {
    Q_OBJECT

private slots:
    void storm_data()
    {
        QTest::addColumn<int>("round");
        for (int round = 0; round < Rounds; ++round)
            QTest::addRow("round %d", round) << round;
    }

    void storm()
    {
        QFETCH(int, round);
        QRandomGenerator rng{quint32(round)};
        const DongleBehaviour behaviour = randomBehaviour(rng);
        const bool missingPort = round == MissingPortRound;
        const int closeAtMs = between(rng, 500, 4000);
        qInfo("round %d, seed %d: %s, close at %d ms", round, round,
              qPrintable(missingPort ? QStringLiteral("missing port") : describe(behaviour)),
              closeAtMs);

        Journal journal;
        std::vector<int> holdsMs(16);
        for (int &ms : holdsMs)
            ms = between(rng, 0, 700);
        size_t boxesShown = 0;
        SimulatedDongle dongle(behaviour);
        const QString dongleTyped = missingPort ? QString() : dongle.portPath();
        WindowDriver window(missingPort ? MissingPort : dongle.portPath());
        window.boxes.onShown = [&](const MessageBoxWatcher::Box &box) {
            const int ms = holdsMs[boxesShown++ % holdsMs.size()];
            window.boxes.holdOpen(box.text, ms);
            journal.note(QStringLiteral("box \"%1\", held %2 ms").arg(box.text).arg(ms));
        };

        // After the window and the device, so that its timers end before they go.
        QObject timers;
        std::function<void()> close = [&] {
            if (QApplication::activeModalWidget()) {
                QTimer::singleShot(RetryMs, &timers, close);
                return;
            }
            journal.note(QStringLiteral("close the window"));
            window.form.close();
        };
        const int lastMs = closeAtMs + 1000;
        const auto actAt = [&](int at, const Action &action) {
            QTimer::singleShot(at, &timers,
                               [&, action] { actWhenFree(&window.form, journal, action); });
        };
        // A command early in every round, so that most rounds see one through before the close.
        actAt(between(rng, 0, 300), randomClick(rng, window));
        for (int count = between(rng, 10, 40); count > 0; --count) {
            const int at = between(rng, 0, lastMs);
            actAt(at, randomAction(rng, window, dongleTyped));
        }
        for (int count = between(rng, 0, 10); count > 0; --count) {
            const int at = between(rng, 0, lastMs);
            QTimer::singleShot(at, &timers, [&, bytes = randomDeviceBytes(rng)] {
                journal.note(QStringLiteral("device sends %1").arg(bytes.toHex(' ')));
                dongle.send(bytes);
            });
        }
        QTimer::singleShot(closeAtMs, &timers, close);

        QTRY_VERIFY_WITH_TIMEOUT(!window.form.isVisible(), 10000);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        const QByteArray received = dongle.received();
        const QString problem = malformedFrame(received);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        if (missingPort)
            QVERIFY(received.isEmpty());
        qInfo("round %d: closed after %lld ms, %zu boxes, %zu frames", round, journal.elapsed(),
              window.boxes.boxes().size(), dongle.frames().size());
    }
};

QTEST_MAIN(TestStorm)
#include "tst_storm.moc"
