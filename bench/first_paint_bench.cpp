// How soon the real window shows something: the program is started on an X display of its own
// (Xvfb) with fresh private folders, and the screen is read every 10 ms. Four moments per run:
// the window is mapped; it shows the page's neutral grey (#f4f4f5) rather than a white or black
// sheet; its first frame is drawn (at least three colours: the rail and the panels on the grey);
// the interface is drawn (text: at least 24 colours).
//   xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- build/bench/first_paint_bench build/varnelith [RUNS]
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr int frame_colours = 3;
constexpr int interface_colours = 24;
constexpr auto give_up = std::chrono::seconds(30);

struct Display_ {
  Display* d = XOpenDisplay(nullptr);
  ~Display_() {
    if (d) XCloseDisplay(d);
  }
};

struct Image {
  XImage* image = nullptr;
  ~Image() {
    if (image) XDestroyImage(image);
  }
};

// The application's window: a mapped child of the root as large as a main window.
std::optional<Window> main_window(Display* d) {
  Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &count)) return std::nullopt;
  std::optional<Window> found;
  for (unsigned i = 0; i < count && !found; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable && a.width >= 800 && a.height >= 500) {
      found = children[i];
    }
  }
  if (children) XFree(children);
  return found;
}

constexpr unsigned long neutral_grey = 0xf4f4f5;

struct Look {
  int colours = 0;
  bool grey = false;  // the neutral grey is on screen
};

// Distinct colours on a grid of every fourth pixel of the window (24-bit TrueColor).
Look look(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a)) return {};
  Image shot{XGetImage(d, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap)};
  if (!shot.image) return {};
  std::set<unsigned long> seen;
  for (int y = 0; y < a.height; y += 4) {
    for (int x = 0; x < a.width; x += 4) seen.insert(XGetPixel(shot.image, x, y) & 0xffffff);
  }
  return {static_cast<int>(seen.size()), seen.contains(neutral_grey)};
}

struct Run {
  double mapped = -1, grey = -1, frame = -1, interface = -1;
};

pid_t start(const std::string& program, const fs::path& home) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const char* name : {"APPDATA", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    setenv(name, (home / name).c_str(), 1);
  }
  setenv("HOME", home.c_str(), 1);
  execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

Run measure(Display* d, const std::string& program) {
  const fs::path home = fs::temp_directory_path() / fmt::format("vl-first-paint-{}", getpid());
  fs::remove_all(home);
  fs::create_directories(home);
  const auto t0 = Clock::now();
  const pid_t child = start(program, home);
  const auto since = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };
  Run run;
  while (Clock::now() - t0 < give_up && run.interface < 0) {
    if (auto w = main_window(d)) {
      if (run.mapped < 0) run.mapped = since();
      const Look now = look(d, *w);
      if (run.grey < 0 && now.grey) run.grey = since();
      if (run.frame < 0 && now.colours >= frame_colours) run.frame = since();
      if (now.colours >= interface_colours) run.interface = since();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  fs::remove_all(home);
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: first_paint_bench PATH-TO-varnelith [RUNS]\n");
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  Display_ display;
  if (!display.d) {
    fmt::print(stderr, "no X display: run it under xvfb-run\n");
    return 2;
  }
  std::vector<double> mapped, grey, frame, interface;
  for (int i = 0; i < runs; ++i) {
    const Run r = measure(display.d, argv[1]);
    fmt::print("run {}: mapped {:.0f} ms, grey {:.0f} ms, first frame {:.0f} ms, interface {:.0f} ms\n", i + 1, r.mapped,
               r.grey, r.frame, r.interface);
    mapped.push_back(r.mapped);
    grey.push_back(r.grey);
    frame.push_back(r.frame);
    interface.push_back(r.interface);
  }
  fmt::print("median of {}: mapped {:.0f} ms, grey {:.0f} ms, first frame {:.0f} ms, interface {:.0f} ms\n", runs,
             median(mapped), median(grey), median(frame), median(interface));
  return 0;
}
