// windowshown TITLE SETTLE_MS PROGRAM [ARGUMENTS...]
// Starts PROGRAM on the X display and prints, on one line, the milliseconds until a top-level
// window titled TITLE is mapped and the program's resident memory in kB SETTLE_MS later; then
// ends the program. Exits 1 when no such window appears within 20 s.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
using Clock = std::chrono::steady_clock;

bool titled(Display *display, Window window, const char *title)
{
    XTextProperty name{};
    if (!XGetWMName(display, window, &name) || !name.value)
        return false;
    const bool same = std::strcmp(reinterpret_cast<const char *>(name.value), title) == 0;
    XFree(name.value);
    return same;
}

// Waits for the map of a child of the root window, as an unmanaged top-level window is.
bool waitForMap(Display *display, const char *title, pid_t child)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    const int fd = ConnectionNumber(display);
    while (Clock::now() < deadline) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && titled(display, event.xmap.window, title))
                return true;
        }
        if (waitpid(child, nullptr, WNOHANG) == child)
            return false;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 100000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    return false;
}

long residentKb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return -1;
}
} // namespace

int main(int argc, char *argv[])
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: windowshown TITLE SETTLE_MS PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "windowshown: no X display\n");
        return 2;
    }
    // Listening before the start, so that no map goes unseen.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const auto started = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        close(ConnectionNumber(display));
        execvp(argv[3], argv + 3);
        _exit(127);
    }
    const bool shown = waitForMap(display, argv[1], child);
    const auto mapped = Clock::now();
    if (shown) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        std::printf("%.1f %ld\n",
                    std::chrono::duration<double, std::milli>(mapped - started).count(),
                    residentKb(child));
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return shown ? 0 : 1;
}
