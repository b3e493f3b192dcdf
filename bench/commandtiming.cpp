// commandtiming RUNS
// Download and Upload through the window against the simulated device, in-process: when each
// frame reaches the device against its schedule, and how long after the answer its message box
// opens. Prints one line per series for bench/run: label|unit|judge|limit| values.
#include "tests/support/windowdriver.h"
#include "tools/dongle/simulateddongle.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
using Clock = std::chrono::steady_clock;

// After the click: the opening frame once the port has had 300 ms, the command when the opening
// frame's second and 30 ms are over, and a silent device's retries a second apart.
constexpr std::array<double, 6> FrameDueMs{300, 1330, 2330, 3330, 4330, 5330};
constexpr double TimeOutDueMs = 6330;
constexpr double FrameToleranceMs = 10;
constexpr double BoxLimitMs = 110;

double msBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The moments the program gets a click on a button and shows a message box; the window
// driver's watcher answers the boxes.
class Moments : public QObject {
public:
    explicit Moments(QObject *button)
        : m_button(button)
    {}

    Clock::time_point clicked;
    std::vector<Clock::time_point> boxes;

protected:
    bool eventFilter(QObject *object, QEvent *event) override
    {
        // A button clicks on the release, which this sees before the button does.
        if (event->type() == QEvent::MouseButtonRelease && object == m_button)
            clicked = Clock::now();
        if (event->type() == QEvent::Show && qobject_cast<QMessageBox *>(object))
            boxes.push_back(Clock::now());
        return false;
    }

private:
    QObject *m_button;
};

// Series in the order they first appear; a limit below 0 is none.
class Results {
public:
    void add(const std::string &label, const char *judge, double limit, double value)
    {
        auto it = std::find_if(m_series.begin(), m_series.end(),
                               [&](const Series &series) { return series.label == label; });
        if (it == m_series.end())
            it = m_series.insert(m_series.end(), {label, judge, limit, {}});
        it->values.push_back(value);
    }

    void print() const
    {
        for (const Series &series : m_series) {
            std::printf("%s|ms|%s|", series.label.c_str(), series.judge);
            if (series.limit >= 0)
                std::printf("%g", series.limit);
            std::printf("|");
            for (const double value : series.values)
                std::printf(" %.1f", value);
            std::printf("\n");
        }
    }

private:
    struct Series {
        std::string label;
        const char *judge;
        double limit;
        std::vector<double> values;
    };
    std::vector<Series> m_series;
};

struct Command {
    std::string name;
    const char *button;
};

void runOnce(Results &results, const Command &command, bool silent)
{
    DongleBehaviour behaviour;
    behaviour.silent = silent;
    SimulatedDongle dongle(behaviour);
    WindowDriver window(dongle.portPath());
    // A person clicks a window that is already on the screen.
    if (!QTest::qWaitForWindowExposed(&window.form))
        std::fprintf(stderr, "commandtiming: the window was not exposed\n");
    QTest::qWait(200);
    Moments moments(window.find<QPushButton>(command.button));
    qApp->installEventFilter(&moments);
    window.click(command.button);
    qApp->removeEventFilter(&moments);

    const auto frames = dongle.frames();
    const size_t expected = silent ? FrameDueMs.size() : 2;
    if (frames.size() != expected || moments.boxes.size() != 1) {
        std::fprintf(stderr, "commandtiming: %s %s: %zu frames and %zu boxes, run left out\n",
                     command.name.c_str(), silent ? "silent" : "answered", frames.size(),
                     moments.boxes.size());
        return;
    }
    const std::string series = command.name + (silent ? " silent" : "");
    for (size_t i = 0; i < frames.size(); ++i) {
        const auto due = int(FrameDueMs[i]);
        results.add(series + " frame " + std::to_string(i + 1) + " (due " + std::to_string(due) +
                        " ms)",
                    "worst-abs", FrameToleranceMs,
                    msBetween(moments.clicked, frames[i].arrived) - FrameDueMs[i]);
    }
    if (silent) {
        results.add(series + " Time Out box (due 6330 ms)", "signed", -1,
                    msBetween(moments.clicked, moments.boxes[0]) - TimeOutDueMs);
        return;
    }
    // The device answers as the request arrives, with no delay of its own.
    results.add(series + " OK box after the answer", "worst-le", BoxLimitMs,
                msBetween(frames.back().arrived, moments.boxes[0]));
}
} // namespace

int main(int argc, char *argv[])
{
    const QApplication app(argc, argv);
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    Results results;
    for (const bool silent : {false, true}) {
        for (const Command &command :
             {Command{"Download", "btnDownload"}, Command{"Upload", "btnUpload"}}) {
            for (int run = 0; run < runs; ++run)
                runOnce(results, command, silent);
        }
    }
    results.print();
    return 0;
}
