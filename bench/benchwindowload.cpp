// benchwindowload ROWS LINES
// The bench window opened on a plan of ROWS rows whose ledger has LINES lines, a taken and a
// done line for each of the first LINES / 2 rows, as a day at the bench leaves them: the time
// from the window's construction to the end of its first paint, this process's resident memory
// then, and a port's tick after it. Run once a process, so that the memory is that of one window
// alone. Prints "MS KB TICK-MS" for bench/run.
#include "bench/benchprogram.h"
#include "benchwindow/benchwindow.h"
#include "ledger/ledger.h"
#include "plan/plan.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {
using namespace std::chrono_literals;

// The plan's own settings, as the book reads them, so that no done line is a row changed since.
void writeLedgerFile(const QString &planPath, int lines)
{
    const auto plan = readPlan(planPath);
    if (!std::holds_alternative<Plan>(plan))
        throw std::runtime_error("cannot read the plan back");
    const std::vector<PlanRow> &rows = std::get<Plan>(plan).rows;
    QFile file(defaultLedgerPath(planPath));
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the ledger");
    file.write(ledgerHeader().toUtf8() + '\n');
    QDateTime time = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int k = 0; k < lines / 2 && k < int(rows.size()); ++k) {
        LedgerLine line;
        line.row = rows[size_t(k)].line;
        line.port = QStringLiteral("/dev/ttyUSB%1").arg(k % 4);
        line.adapter =
            QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K%1-if00-port0")
                .arg(1000 + k % 4);
        line.settings = rows[size_t(k)].settings;
        for (const Outcome outcome : {Outcome::Taken, Outcome::Done}) {
            time = time.addMSecs(2150);
            line.time = time;
            line.outcome = outcome;
            line.detail = outcome == Outcome::Done
                              ? QStringLiteral("Verify OK - the dongle holds the settings written")
                              : QString();
            file.write(line.toCsv());
        }
    }
}

// Ends the loop once the first paint that reaches the ledger's table is over: the rest of the
// window is painted in the same pass, which a zero timer waits out.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QEventLoop &loop)
        : m_loop(loop)
    {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, &m_loop, &QEventLoop::quit);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QEventLoop &m_loop;
    bool m_seen = false;
};

long residentKb()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// A port typed in and added with Enter, as an operator does, until the window has taken it:
// the median of five, each a port of its own.
double portTickMs(QWidget &window, const QTemporaryDir &folder)
{
    QLineEdit *other = nullptr;
    for (auto *edit : window.findChildren<QLineEdit *>()) {
        if (edit->placeholderText() == QLatin1String("/dev/ttyUSB0"))
            other = edit;
    }
    if (!other)
        throw std::runtime_error("no field for another port");
    std::vector<double> ticks;
    for (int n = 2; n <= 6; ++n) {
        other->setText(folder.filePath(QStringLiteral("port%1").arg(n)));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        const auto pressed = BenchClock::now();
        QApplication::sendEvent(other, &press);
        ticks.push_back(msBetween(pressed, BenchClock::now()));
    }
    std::sort(ticks.begin(), ticks.end());
    return ticks[ticks.size() / 2];
}

void measure(int rows, int lines)
{
    const QTemporaryDir folder;
    const QString plan = folder.filePath(QStringLiteral("plan.csv"));
    writePlanFile(plan, rows);
    if (lines > 0)
        writeLedgerFile(plan, lines);
    const QStringList ports{folder.filePath(QStringLiteral("port1"))};

    QEventLoop loop;
    FirstPaint painted(loop);
    const auto started = BenchClock::now();
    BenchWindow window(BenchLine{std::nullopt, plan, ports, {}});
    for (auto *view : window.findChildren<QAbstractItemView *>()) {
        if (view->accessibleName() == QLatin1String("Ledger"))
            view->viewport()->installEventFilter(&painted);
    }
    window.show();
    QTimer::singleShot(30s, &loop, [&] {
        std::fprintf(stderr, "benchwindowload: the ledger's table was not painted in 30 s\n");
        loop.quit();
    });
    loop.exec();
    const double ms = msBetween(started, BenchClock::now());
    const long kb = residentKb();
    std::printf("%.1f %ld %.2f\n", ms, kb, portTickMs(window, folder));
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: benchwindowload ROWS LINES\n");
        return 2;
    }
    const QApplication app(argc, argv);
    // The ports remembered are not the user's.
    const QTemporaryDir settings;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
    try {
        measure(std::max(1, std::atoi(argv[1])), std::max(0, std::atoi(argv[2])));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "benchwindowload: %s\n", error.what());
        return 1;
    }
    return 0;
}
