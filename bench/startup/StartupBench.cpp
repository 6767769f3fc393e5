// The player as a user starts it, through `start` from a folder that holds
// "deftones - change.mp3", beside the programs a user would pick instead:
// the mpg123 command line, Audacious and a bare Qt 6 Widgets window, on one
// X server with a window manager and one null sink, same file, N rounds.
// Prints medians with each figure as a ratio to its peer, and a start-up
// timeline of the player.
//
// Run by bench/startup/run.sh, inside tests/harness/with-x.sh and
// with-pulse.sh.

#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <poll.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <set>
#include <sstream>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <xcb/xcb.h>

using morvek::sound::Clock;
using morvek::sound::MonitorRecorder;
using morvek::sound::secondsSince;

namespace {

Clock::time_point g_epoch;
double g_realAtEpoch = 0; // CLOCK_REALTIME seconds at g_epoch, to place strace's stamps

double now() {
    return secondsSince(g_epoch);
}

void sleepUntil(double t) {
    const double d = t - now();
    if (d > 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(d));
}

double median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ---- processes, from /proc --------------------------------------------------

std::vector<pid_t> allPids() {
    std::vector<pid_t> pids;
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (ok)
            pids.push_back(pid);
    }
    return pids;
}

// Fields of /proc/PID/stat after the command's closing parenthesis, from
// field 3 (state) on; empty when the process is gone.
std::vector<std::string> statFields(pid_t pid) {
    const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    std::istringstream in(stat.substr(close + 2));
    std::vector<std::string> fields;
    std::string f;
    while (in >> f)
        fields.push_back(f);
    return fields;
}

pid_t parentOf(pid_t pid) {
    const auto f = statFields(pid);
    return f.size() > 1 ? std::stoi(f[1]) : -1;
}

bool running(pid_t pid) {
    const auto f = statFields(pid);
    return !f.empty() && f[0] != "Z";
}

std::string commOf(pid_t pid) {
    std::string c = readFile("/proc/" + std::to_string(pid) + "/comm");
    while (!c.empty() && c.back() == '\n')
        c.pop_back();
    return c;
}

// The live processes below `roots`, roots included.
std::set<pid_t> treeOf(const std::set<pid_t>& roots) {
    std::map<pid_t, pid_t> parent;
    for (pid_t p : allPids())
        parent[p] = parentOf(p);
    std::set<pid_t> tree;
    for (pid_t r : roots)
        if (running(r))
            tree.insert(r);
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [p, pp] : parent)
            if (tree.count(pp) && !tree.count(p) && running(p)) {
                tree.insert(p);
                grew = true;
            }
    }
    return tree;
}

double cpuSeconds(pid_t pid) {
    const auto f = statFields(pid);
    if (f.size() < 13)
        return 0;
    // utime and stime are fields 14 and 15 of the line, 11 and 12 here.
    return (std::stod(f[11]) + std::stod(f[12])) / double(sysconf(_SC_CLK_TCK));
}

long statusValue(const std::string& path, const char* key) {
    std::ifstream in(path);
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0)
            return std::atol(line.c_str() + n + 1);
    return 0;
}

// Voluntary and involuntary context switches of every thread: each is one
// time a thread went off the processor, which is what a wake-up costs.
long contextSwitches(pid_t pid) {
    long total = 0;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& t : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const std::string status =
            (tasks + QLatin1Char('/') + t + QStringLiteral("/status")).toStdString();
        total += statusValue(status, "voluntary_ctxt_switches:") +
                 statusValue(status, "nonvoluntary_ctxt_switches:");
    }
    return total;
}

double peakMb(pid_t pid) {
    return statusValue("/proc/" + std::to_string(pid) + "/status", "VmHWM:") / 1024.0;
}

struct Sample {
    double cpu = 0;
    long switches = 0;
};

Sample sampleTree(const std::set<pid_t>& tree) {
    Sample s;
    for (pid_t p : tree) {
        s.cpu += cpuSeconds(p);
        s.switches += contextSwitches(p);
    }
    return s;
}

// Orphans come to us (we are a subreaper): reap whatever has ended.
void reapOrphans() {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

// ---- a watching thread that can be told to stop -----------------------------

// Each watcher polls its own descriptor and this one's stop pipe; stop() is
// called by the watcher before it closes what the thread reads.
class StoppableThread {
public:
    bool start(std::function<void(int stopFd)> body) {
        if (::pipe(stop_) != 0)
            return false;
        thread_ = std::thread([this, body = std::move(body)] { body(stop_[0]); });
        return true;
    }
    void stop() {
        if (thread_.joinable()) {
            (void)!::write(stop_[1], "x", 1);
            thread_.join();
        }
    }
    ~StoppableThread() {
        stop();
        for (int fd : stop_)
            if (fd >= 0)
                ::close(fd);
    }

private:
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// ---- X: when each client window was first mapped ----------------------------

class MapWatcher {
public:
    struct Map {
        double at;
        xcb_window_t window;
        std::string comm; // of the process named by _NET_WM_PID
    };

    bool start() {
        conn_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(conn_))
            return false;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        wmPid_ = atom("_NET_WM_PID");
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(conn_);
        return thread_.start([this](int stopFd) { run(stopFd); });
    }

    ~MapWatcher() {
        thread_.stop();
        if (conn_)
            xcb_disconnect(conn_);
    }

    // The first map after `after` of a window whose process is named `comm`.
    std::optional<Map> firstMap(const std::string& comm, double after) const {
        std::lock_guard lock(mutex_);
        for (const Map& m : maps_)
            if (m.at > after && m.comm == comm)
                return m;
        return std::nullopt;
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(
            conn_, xcb_intern_atom(conn_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    std::string commOfWindow(xcb_window_t w) {
        auto* r = xcb_get_property_reply(
            conn_, xcb_get_property(conn_, 0, w, wmPid_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        pid_t pid = -1;
        if (r && xcb_get_property_value_length(r) == 4)
            pid = pid_t(*static_cast<uint32_t*>(xcb_get_property_value(r)));
        std::free(r);
        return pid > 0 ? commOf(pid) : std::string();
    }

    void mapped(xcb_window_t w, double at) {
        if (seen_.count(w))
            return;
        const std::string comm = commOfWindow(w);
        if (std::getenv("MORVEK_BENCH_DEBUG"))
            std::fprintf(stderr, "map %.3f 0x%x '%s'\n", at, w, comm.c_str());
        if (comm.empty())
            return; // the window manager's frames say no process
        seen_.insert(w);
        std::lock_guard lock(mutex_);
        maps_.push_back({at, w, comm});
    }

    void run(int stopFd) {
        pollfd fds[2] = {{xcb_get_file_descriptor(conn_), POLLIN, 0}, {stopFd, POLLIN, 0}};
        for (;;) {
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                const double at = now();
                const auto type = ev->response_type & 0x7f;
                if (type == XCB_CREATE_NOTIFY) {
                    const auto* c = reinterpret_cast<xcb_create_notify_event_t*>(ev);
                    // Window ids come back once a client has gone.
                    seen_.erase(c->window);
                    const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                    xcb_change_window_attributes(conn_, c->window, XCB_CW_EVENT_MASK, &mask);
                    // It may have been mapped before we asked to hear of it.
                    auto* a = xcb_get_window_attributes_reply(
                        conn_, xcb_get_window_attributes(conn_, c->window), nullptr);
                    if (a && a->map_state != XCB_MAP_STATE_UNMAPPED && !c->override_redirect)
                        mapped(c->window, at);
                    std::free(a);
                } else if (type == XCB_MAP_NOTIFY) {
                    const auto* m = reinterpret_cast<xcb_map_notify_event_t*>(ev);
                    if (!m->override_redirect && m->event == m->window)
                        mapped(m->window, at);
                }
                std::free(ev);
            }
            if (xcb_connection_has_error(conn_))
                return;
            xcb_flush(conn_);
            ::poll(fds, 2, -1);
            if (fds[1].revents)
                return;
        }
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t wmPid_ = 0;
    StoppableThread thread_;
    std::set<xcb_window_t> seen_;
    mutable std::mutex mutex_;
    std::vector<Map> maps_;
};

// ---- when a program file was executed ---------------------------------------

// exec opens the program's file, and inotify tells of every open: a stamp of
// the moment a process became that program, at no cost to it.
class ExecWatcher {
public:
    bool start(const std::vector<std::string>& files) {
        fd_ = inotify_init1(IN_CLOEXEC);
        if (fd_ < 0)
            return false;
        for (const auto& f : files) {
            const int wd = inotify_add_watch(fd_, f.c_str(), IN_OPEN);
            if (wd < 0)
                return false;
            names_[wd] = QFileInfo(QString::fromStdString(f)).fileName().toStdString();
        }
        return thread_.start([this](int stopFd) { run(stopFd); });
    }
    ~ExecWatcher() {
        thread_.stop();
        if (fd_ >= 0)
            ::close(fd_);
    }
    double firstOpen(const std::string& name, double after) const {
        std::lock_guard lock(mutex_);
        for (const auto& [at, n] : opens_)
            if (at > after && n == name)
                return at;
        return NAN;
    }

private:
    void run(int stopFd) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
        alignas(inotify_event) char buf[4096];
        for (;;) {
            ::poll(fds, 2, -1);
            if (fds[1].revents)
                return;
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            const double at = now();
            for (ssize_t i = 0; i < got;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                std::lock_guard lock(mutex_);
                opens_.emplace_back(at, names_[e->wd]);
                i += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
    }
    int fd_ = -1;
    std::map<int, std::string> names_;
    StoppableThread thread_;
    mutable std::mutex mutex_;
    std::vector<std::pair<double, std::string>> opens_;
};

// ---- the recorder's own delay ----------------------------------------------

// Plays a tone from here, where the moment it reaches the sink is known from
// the stream's own latency, and sees when the recorder hands it over. The
// difference is what the recorder adds to every arrival.
double recorderDelay(const MonitorRecorder& recorder) {
    pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 2};
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(20000, &format));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "startup-bench-probe", PA_STREAM_PLAYBACK, nullptr,
                                 "probe", &format, nullptr, &attr, &error);
    if (!s) {
        std::fprintf(stderr, "probe: %s\n", pa_strerror(error));
        return NAN;
    }
    const int chunk = 441; // 10 ms
    std::vector<int16_t> silence(chunk * 2, 0), tone(chunk * 2);
    for (int i = 0; i < chunk; ++i)
        tone[2 * i] = tone[2 * i + 1] = int16_t(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
    for (int i = 0; i < 30; ++i)
        pa_simple_write(s, silence.data(), silence.size() * 2, &error);
    const double written = now();
    const pa_usec_t queued = pa_simple_get_latency(s, &error);
    const double atSink = written + queued / 1e6;
    for (int i = 0; i < 20; ++i)
        pa_simple_write(s, tone.data(), tone.size() * 2, &error);
    pa_simple_drain(s, &error);
    pa_simple_free(s);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double heard = recorder.firstToneAfter(written);
    return heard < 0 ? NAN : heard - atSink;
}

// ---- one subject, one round -------------------------------------------------

struct Subject {
    std::string name;
    std::vector<std::string> argv;
    std::string windowComm; // the process whose window counts; empty: none
    bool audio = true;
};

struct Round {
    double firstAudio = NAN;   // s after launch, at the sink
    double afterExec = NAN;    // s after the player program's exec
    double firstWindow = NAN;  // s after launch
    double cpuPerMinute = NAN; // s
    double wakePlaying = NAN;  // per s
    double wakeStopped = NAN;  // per s
    double peakMb = NAN;       // of the window's process, else the largest
    double peakAllMb = NAN;    // all processes left running
    std::optional<xcb_window_t> window;
    std::string cpuByProcess; // where the CPU seconds went, per process
};

struct Bench {
    MonitorRecorder* recorder;
    MapWatcher* maps;
    ExecWatcher* execs;
    double recorderDelay;
    double play; // seconds of playback measured
    QString folder;
};

pid_t spawnIn(const std::vector<std::string>& command, const QString& folder) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(QFile::encodeName(folder).constData()) != 0)
            ::_exit(127);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
        std::vector<char*> argv;
        for (const auto& a : command)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

std::set<pid_t> ourChildren() {
    std::set<pid_t> c;
    for (pid_t p : allPids())
        if (parentOf(p) == ::getpid())
            c.insert(p);
    return c;
}

// What the subject has running now: the process we started while it lives,
// and whatever it left behind, which comes to us as its subreaper.
std::set<pid_t> subjectTree(pid_t launched, const std::set<pid_t>& before) {
    std::set<pid_t> roots;
    for (pid_t p : ourChildren())
        if (!before.count(p))
            roots.insert(p);
    roots.insert(launched);
    return treeOf(roots);
}

// Ends what a subject left running: asked first, then made to.
void endSubject(pid_t pid, const std::set<pid_t>& before) {
    for (pid_t p : subjectTree(pid, before))
        ::kill(p, SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (pid_t p : subjectTree(pid, before))
        ::kill(p, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    reapOrphans();
}

void clickAt(xcb_window_t window, int x, int y) {
    const std::string cmd = "xdotool mousemove --window " + std::to_string(window) + " " +
                            std::to_string(x) + " " + std::to_string(y) + " click 1";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "xdotool failed\n");
}

Round runOnce(const Bench& b, const Subject& s, bool measureStopped) {
    Round r;
    const std::set<pid_t> before = ourChildren();
    const double launched = now();
    const pid_t pid = spawnIn(s.argv, b.folder);

    // Start-up: the first sound and the first window.
    const double deadline = launched + 5;
    bool heard = !s.audio, shown = s.windowComm.empty();
    while ((!heard || !shown) && now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (!heard)
            heard = b.recorder->firstToneAfter(launched) >= 0;
        if (!shown)
            shown = b.maps->firstMap(s.windowComm, launched).has_value();
        reapOrphans();
    }
    if (s.audio && heard)
        r.firstAudio = b.recorder->firstToneAfter(launched) - b.recorderDelay - launched;
    if (s.windowComm == "MorvekMP3")
        r.afterExec = r.firstAudio + launched - b.execs->firstOpen("MorvekMP3", launched);
    if (auto m = b.maps->firstMap(s.windowComm, launched)) {
        r.firstWindow = m->at - launched;
        r.window = m->window;
    }

    // Playing: wake-ups over a stretch in the middle, CPU over the whole run.
    const double playEnd = launched + (s.audio ? b.play : 2.0);
    if (s.audio) {
        const double from = launched + std::min(5.0, b.play / 3);
        const double to = launched + std::min(b.play - 1, from + 10);
        sleepUntil(from);
        reapOrphans();
        const Sample a = sampleTree(subjectTree(pid, before));
        sleepUntil(to);
        reapOrphans();
        const Sample z = sampleTree(subjectTree(pid, before));
        r.wakePlaying = double(z.switches - a.switches) / (to - from);
    }
    sleepUntil(playEnd);
    reapOrphans();
    std::set<pid_t> tree = subjectTree(pid, before);
    if (s.audio) {
        r.cpuPerMinute = sampleTree(tree).cpu * 60 / b.play;
        for (pid_t p : tree) {
            // Appended piece by piece: GCC 12 takes `" " + commOf(p)` for an
            // overlapping copy (-Wrestrict) once it inlines it here.
            r.cpuByProcess += ' ';
            r.cpuByProcess += commOf(p);
            r.cpuByProcess += ' ';
            r.cpuByProcess += std::to_string(cpuSeconds(p)).substr(0, 4);
        }
    }
    r.peakAllMb = 0;
    double largest = 0;
    for (pid_t p : tree) {
        r.peakAllMb += peakMb(p);
        largest = std::max(largest, peakMb(p));
        if (!s.windowComm.empty() && commOf(p) == s.windowComm)
            r.peakMb = peakMb(p);
    }
    if (std::isnan(r.peakMb))
        r.peakMb = largest;

    // Stopped: the play button, which reads "Stop" now, stops the track.
    if (measureStopped && r.window) {
        clickAt(*r.window, 176, 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        tree = subjectTree(pid, before);
        const Sample a = sampleTree(tree);
        const double from = now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const Sample z = sampleTree(tree);
        r.wakeStopped = double(z.switches - a.switches) / (now() - from);
    }

    endSubject(pid, before);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    return r;
}

// ---- the player's start-up, step by step -----------------------------------

struct Event {
    double at;
    std::string what;
};

void timeline(const Bench& b, const std::string& start) {
    const QString trace = b.folder + QStringLiteral("/../strace.txt");
    const std::set<pid_t> before = ourChildren();
    const double launched = now();
    const pid_t pid = spawnIn({"strace", "-f", "-ttt", "--seccomp-bpf", "-e",
                               "trace=execve,connect,exit_group,clone,clone3", "-o",
                               QFile::encodeName(trace).toStdString(), start},
                              b.folder);
    sleepUntil(launched + 4);
    const double heard = b.recorder->firstToneAfter(launched);
    const auto map = b.maps->firstMap("MorvekMP3", launched);
    endSubject(pid, before);

    std::vector<Event> events;
    std::map<std::string, std::string> program;        // pid -> program
    std::set<std::string> connected;                   // pid + what
    std::map<std::string, const char*> pendingConnect; // tid -> what its unfinished connect reaches
    std::ifstream in(QFile::encodeName(trace).toStdString());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string tid;
        double real = 0;
        words >> tid >> real;
        const double at = real - g_realAtEpoch;
        auto has = [&](const char* s) {
            return line.find(s) != std::string::npos;
        };
        if (has("execve(\"") && !has("= -1")) {
            const auto q = line.find('"') + 1;
            std::string path = line.substr(q, line.find('"', q) - q);
            path = path.substr(path.rfind('/') + 1);
            if (path == "strace")
                continue;
            program[tid] = path;
            events.push_back({at, path + " starts"});
        } else if (has("connect(") || has("<... connect resumed>")) {
            // With other threads tracing at once, strace splits a call into
            // its start, which names the socket, and its result.
            const char* what = has("X11-unix") ? "connected to X"
                               : has("native") ? "connected to the sound server"
                                               : nullptr;
            if (has("<unfinished")) {
                pendingConnect[tid] = what;
                continue;
            }
            if (has("<... connect resumed>")) {
                what = pendingConnect[tid];
                pendingConnect.erase(tid);
            }
            const std::string who = program.count(tid) ? program[tid] : "thread " + tid;
            if (what && has("= 0") && connected.insert(who + what).second)
                events.push_back({at, who + " " + what});
        } else if (has("clone") && line.rfind("= ") != std::string::npos) {
            const std::string child = line.substr(line.rfind("= ") + 2);
            if (!child.empty() && std::isdigit(static_cast<unsigned char>(child[0])) &&
                program.count(tid) && !program.count(child))
                program[child] = program[tid];
        } else if (has("exit_group(") && program.count(tid)) {
            events.push_back({at, program[tid] + " ends"});
        }
    }
    if (map)
        events.push_back({map->at, "MorvekMP3 window mapped"});
    if (heard >= 0)
        events.push_back({heard - b.recorderDelay, "first sample at the sink"});
    std::sort(events.begin(), events.end(),
              [](const Event& x, const Event& y) { return x.at < y.at; });
    std::printf("\nStart-up timeline of `start` (one run under strace --seccomp-bpf; ms after "
                "the launch)\n");
    double playerStart = NAN;
    for (const Event& e : events) {
        if (e.what == "MorvekMP3 starts" && std::isnan(playerStart))
            playerStart = e.at;
        std::printf("  %8.1f  %s\n", (e.at - launched) * 1000, e.what.c_str());
    }
    if (heard >= 0 && !std::isnan(playerStart))
        std::printf("  first sample %.1f ms after the player's start\n",
                    (heard - b.recorderDelay - playerStart) * 1000);
}

// ---- the table --------------------------------------------------------------

std::string ms(double s) {
    char buf[32];
    if (std::isnan(s))
        return "-";
    std::snprintf(buf, sizeof buf, "%.1f ms", s * 1000);
    return buf;
}
std::string num(double v, const char* unit) {
    char buf[32];
    if (std::isnan(v))
        return "-";
    std::snprintf(buf, sizeof buf, "%.2f%s", v, unit);
    return buf;
}
std::string plainRatio(double a, double b) {
    char buf[32];
    if (std::isnan(a) || std::isnan(b) || b == 0)
        return "-";
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}
std::string ratio(double a, double b, double target) {
    char buf[48];
    if (std::isnan(a) || std::isnan(b) || b == 0)
        return "-";
    const double r = a / b;
    std::snprintf(buf, sizeof buf, "%.2fx (<= %.2fx %s)", r, target,
                  r <= target ? "met" : "MISSED");
    return buf;
}

// ---- OpenFile and Play on the caller's thread ------------------------------

// Runs the control's driver on one file and reads back how long OpenFile and
// Play took on its thread; NAN when it gave no figure in 20 s.
double openPlayMs(const std::string& driver, const std::string& module, const std::string& file) {
    int out[2];
    if (::pipe(out) != 0)
        return NAN;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::execl(driver.c_str(), driver.c_str(), module.c_str(), file.c_str(), "open", nullptr);
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buf[256];
    pollfd fd{out[0], POLLIN, 0};
    const double deadline = now() + 20;
    while (now() < deadline && ::poll(&fd, 1, 100) >= 0) {
        if (!(fd.revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t got = ::read(out[0], buf, sizeof buf);
        if (got <= 0)
            break;
        text.append(buf, std::size_t(got));
    }
    ::close(out[0]);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    double open = NAN, play = NAN;
    if (std::sscanf(text.c_str(), "open_ms %lf play_ms %lf", &open, &play) != 2)
        return NAN;
    return open + play;
}

// Files that claim more than they hold, made sparse so they cost no disk.
bool writeSparse(const QString& path, const QByteArray& head, qint64 size, const QByteArray& tail) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size())
        return false;
    if (!f.resize(size - tail.size()) || !f.seek(size - tail.size()))
        return false;
    return f.write(tail) == tail.size();
}

void openPlayTable(const std::string& driver, const std::string& module, const QString& track,
                   const QString& folder, int rounds) {
    struct Case {
        const char* name;
        QString path;
    };
    std::vector<Case> cases{{"the 60 s track", track}};
    const QByteArray music = [&] {
        QFile f(track);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    const QString big = folder + QStringLiteral("/big.mp3");
    {
        QFile f(big);
        if (f.open(QIODevice::WriteOnly))
            while (f.size() < 200LL * 1024 * 1024 && f.write(music) > 0) {
            }
        cases.push_back({"200 MB of that stream", big});
    }
    const QString noise = folder + QStringLiteral("/noise.mp3");
    {
        QFile f(noise);
        QByteArray block(1 << 20, Qt::Uninitialized);
        std::srand(1);
        for (char& c : block)
            c = char(std::rand());
        if (f.open(QIODevice::WriteOnly))
            for (int i = 0; i < 64; ++i)
                f.write(block);
        cases.push_back({"64 MB of random bytes", noise});
    }
    // An ID3v2 header that claims 256 MiB (its size has 7 bits a byte).
    const QString id3 = folder + QStringLiteral("/id3-claims-256MiB.mp3");
    if (writeSparse(id3, QByteArray("ID3\x03\x00\x00\x01\x00\x00\x00", 10), 257LL << 20,
                    music.left(4096)))
        cases.push_back({"ID3v2 claiming 256 MiB (sparse)", id3});
    // An APEv2 footer that claims 1 GiB.
    QByteArray ape("APETAGEX", 8);
    auto le32 = [&ape](quint32 v) {
        for (int i = 0; i < 4; ++i)
            ape.append(char((v >> (8 * i)) & 0xff));
    };
    le32(2000);
    le32(1u << 30);
    le32(1);
    le32(0);
    ape.append(QByteArray(8, '\0'));
    const QString apeFile = folder + QStringLiteral("/ape-claims-1GiB.mp3");
    if (writeSparse(apeFile, music.left(1 << 20), (1LL << 30) + (2 << 20), ape))
        cases.push_back({"APEv2 claiming 1 GiB (sparse)", apeFile});
    const QString empty = folder + QStringLiteral("/empty.mp3");
    QFile(empty).open(QIODevice::WriteOnly);
    cases.push_back({"an empty file", empty});

    std::printf("\nOpenFile + Play on the caller's thread (worst of %d; target < 30 ms)\n", rounds);
    for (const Case& c : cases) {
        double worst = 0;
        for (int i = 0; i < rounds; ++i) {
            const double ms = openPlayMs(driver, module, QFile::encodeName(c.path).toStdString());
            worst = std::isnan(ms) || std::isnan(worst) ? NAN : std::max(worst, ms);
        }
        std::printf("  %-34s %12s  %s\n", c.name, ms(worst / 1000).c_str(),
                    !(worst < 30) ? "MISSED" : "met");
        if (c.path != track)
            QFile::remove(c.path);
    }
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s APP_DIR BARE_WINDOW [ROUNDS [PLAY_SECONDS [DRIVER]]]\n",
                     argv[0]);
        return 2;
    }
    const QString appDir = QDir(args[1]).absolutePath();
    const std::string bare = QDir(args[2]).absolutePath().toStdString();
    const int rounds = args.size() > 3 ? std::max(1, args[3].toInt()) : 3;
    const double play = args.size() > 4 ? std::clamp(args[4].toDouble(), 8.0, 60.0) : 60.0;
    const std::string start = (appDir + QStringLiteral("/start")).toStdString();
    // The control's driver, for the time OpenFile and Play take on the caller's thread.
    const std::string driver = args.size() > 5 ? args[5].toStdString() : std::string();

    prctl(PR_SET_CHILD_SUBREAPER, 1);
    timespec real{};
    g_epoch = Clock::now();
    clock_gettime(CLOCK_REALTIME, &real);
    g_realAtEpoch = real.tv_sec + real.tv_nsec / 1e9;

    QTemporaryDir work;
    const QString folder = work.filePath(QStringLiteral("music"));
    QDir().mkpath(folder);
    morvek::fixtures::Tone minute;
    minute.seconds = 60;
    QString error;
    const QString track =
        morvek::fixtures::makeMp3(folder, QStringLiteral("deftones - change.mp3"),
                                  {QStringLiteral("-b"), QStringLiteral("128")}, minute, &error);
    if (track.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    qputenv("XDG_DATA_HOME", work.filePath(QStringLiteral("records")).toUtf8());

    MonitorRecorder recorder(g_epoch);
    MapWatcher maps;
    ExecWatcher execs;
    if (!recorder.start()) {
        std::fprintf(stderr, "cannot record the sink; run through with-pulse.sh\n");
        return 1;
    }
    if (!maps.start()) {
        std::fprintf(stderr, "no X server; run through with-x.sh\n");
        return 1;
    }
    if (!execs.start({(appDir + QStringLiteral("/MorvekMP3")).toStdString()}))
        return 1;

    std::vector<double> delays;
    for (int i = 0; i < 5; ++i)
        delays.push_back(recorderDelay(recorder));
    const Bench b{&recorder, &maps, &execs, median(delays), play, folder};
    std::printf("recorder's own delay: %s (median of 5 probes:", ms(b.recorderDelay).c_str());
    for (double d : delays)
        std::printf(" %s", ms(d).c_str());
    std::printf(")\n");
    if (std::isnan(b.recorderDelay))
        return 1;

    const std::string file = QFile::encodeName(track).toStdString();
    std::vector<Subject> subjects = {
        {"mpg123", {"mpg123", "-q", "-o", "pulse", file}, "", true},
        {"Audacious", {"audacious", "--qt", file}, "audacious", true},
        {"bare Qt window",
         {bare},
         QFileInfo(QString::fromStdString(bare)).fileName().left(15).toStdString(),
         false},
        {"this player", {start}, "MorvekMP3", true},
    };
    // While working on one of them: BENCH_ONLY="this player" measures it alone.
    if (const QByteArray only = qgetenv("BENCH_ONLY"); !only.isEmpty())
        std::erase_if(subjects, [&](const Subject& s) { return s.name != only.toStdString(); });
    // One unmeasured run of each first, so all start with warm caches.
    std::printf("warming up, then %d rounds of %.0f s playback each\n", rounds, play);
    std::fflush(stdout);
    std::map<std::string, std::vector<Round>> results;
    Bench warm = b;
    warm.play = 8;
    for (const Subject& s : subjects)
        runOnce(warm, s, false);
    for (int i = 0; i < rounds; ++i)
        for (const Subject& s : subjects) {
            results[s.name].push_back(runOnce(b, s, s.name == "this player"));
            const Round& r = results[s.name].back();
            std::printf(
                "  round %d %-15s audio %s window %s cpu/min %s wake %s/%s peak %s (cpu s:%s)\n",
                i + 1, s.name.c_str(), ms(r.firstAudio).c_str(), ms(r.firstWindow).c_str(),
                num(r.cpuPerMinute, " s").c_str(), num(r.wakePlaying, "").c_str(),
                num(r.wakeStopped, "").c_str(), num(r.peakMb, " MB").c_str(),
                r.cpuByProcess.c_str());
            std::fflush(stdout);
        }

    auto med = [&](const std::string& who, double Round::*field) {
        std::vector<double> v;
        for (const Round& r : results[who])
            v.push_back(r.*field);
        return median(v);
    };
    const std::string us = "this player";
    std::printf("\nMedians of %d rounds\n", rounds);
    std::printf("%-16s %12s %12s %12s %14s %12s %10s %12s\n", "", "first audio", "first window",
                "CPU s/min", "wake/s playing", "wake/s stop", "peak MB", "peak all MB");
    for (const Subject& s : subjects)
        std::printf("%-16s %12s %12s %12s %14s %12s %10s %12s\n", s.name.c_str(),
                    ms(med(s.name, &Round::firstAudio)).c_str(),
                    ms(med(s.name, &Round::firstWindow)).c_str(),
                    num(med(s.name, &Round::cpuPerMinute), "").c_str(),
                    num(med(s.name, &Round::wakePlaying), "").c_str(),
                    num(med(s.name, &Round::wakeStopped), "").c_str(),
                    num(med(s.name, &Round::peakMb), "").c_str(),
                    num(med(s.name, &Round::peakAllMb), "").c_str());
    std::printf("\nThis player against its peers\n");
    std::printf(
        "  first audio / Audacious's:          %s\n",
        ratio(med(us, &Round::firstAudio), med("Audacious", &Round::firstAudio), 0.6).c_str());
    std::printf("  first audio after its own start:    %s (<= 40 ms %s)\n",
                ms(med(us, &Round::afterExec)).c_str(),
                med(us, &Round::afterExec) <= 0.040 ? "met" : "MISSED");
    std::printf(
        "  CPU per minute / mpg123's:          %s\n",
        ratio(med(us, &Round::cpuPerMinute), med("mpg123", &Round::cpuPerMinute), 1.25).c_str());
    std::printf("  wake-ups playing / mpg123's:        %s\n",
                ratio(med(us, &Round::wakePlaying), med("mpg123", &Round::wakePlaying), 2).c_str());
    std::printf("  wake-ups stopped:                   %s/s (<= 40 %s)\n",
                num(med(us, &Round::wakeStopped), "").c_str(),
                med(us, &Round::wakeStopped) <= 40 ? "met" : "MISSED");
    std::printf(
        "  peak memory / the bare window's:    %s\n",
        ratio(med(us, &Round::peakMb), med("bare Qt window", &Round::peakMb), 1.15).c_str());
    std::printf("  first window / the bare window's:   %s\n",
                plainRatio(med(us, &Round::firstWindow), med("bare Qt window", &Round::firstWindow))
                    .c_str());
    std::printf(
        "  first window / Audacious's:         %s\n",
        plainRatio(med(us, &Round::firstWindow), med("Audacious", &Round::firstWindow)).c_str());
    std::fflush(stdout);

    timeline(b, start);
    if (!driver.empty())
        openPlayTable(driver, (appDir + QStringLiteral("/mp3play.ocx")).toStdString(), track,
                      work.path(), rounds);
    recorder.stop();
    return 0;
}
