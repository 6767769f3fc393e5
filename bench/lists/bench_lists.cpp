// How long the player's window stops answering while it lists a big folder,
// and how long until its file list is full: an Enter in the folder list onto
// a folder of 10k, 100k, 300k and 1M local files and onto a share (the
// tests' FUSE file system) at 1 ms and 10 ms a request, and the start-up in
// each local folder. Each case runs in a process of its own (its peak memory
// is its own), on the offscreen platform, with the player's own window and
// handlers and a stand-in control. The window's stall is the longest a
// message posted to its thread every 2 ms waited to be handled.
// Aim: no stall over 100 ms for any local folder up to 1M files.

#include "player/Form1.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/SlowFuse.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#if __has_include("platform/os/HandlerDeadline.h")
#include "platform/os/HandlerDeadline.h"
#define MORVEK_BENCH_START_UP_SCOPE 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Posts to the window's thread every 2 ms and keeps the longest wait.
class Pinger {
public:
    explicit Pinger(QObject* window) : window_(window) {
        thread_ = std::thread([this] {
            while (running_) {
                const auto sent = Clock::now();
                QMetaObject::invokeMethod(
                    window_,
                    [this, sent] {
                        const double waited = msSince(sent);
                        double old = worst_.load();
                        while (waited > old && !worst_.compare_exchange_weak(old, waited)) {
                        }
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~Pinger() {
        running_ = false;
        thread_.join();
    }
    void reset() { worst_ = 0; }
    double worstMs() const { return worst_.load(); }

private:
    QObject* window_;
    std::atomic<bool> running_{true};
    std::atomic<double> worst_{0};
    std::thread thread_;
};

long peakKb() {
    QFile status(QStringLiteral("/proc/self/status"));
    status.open(QIODevice::ReadOnly);
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Handles events until the file list shows `count` files of `folder`, or
// `most` ms have passed; the time it took, or -1.
double untilFull(player::Form1& f, const QString& folder, int count, Clock::time_point from,
                 int most) {
    while (msSince(from) < most) {
        if (f.File1.path() == folder && f.File1.listCount() == count)
            return msSince(from);
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return -1;
}

void settle(int ms) {
    const auto from = Clock::now();
    while (msSince(from) < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One case: "enter PARENT NAME COUNT" or "start FOLDER COUNT". Prints
// "held full peak": the longest stall (for the start, how long the window
// was held before it could show), the time until the list was full (-1:
// never), and the peak memory in kB.
int runCase(const QStringList& args) {
    auto log = std::make_shared<RecordingControl::Log>();
    const bool start = args.value(0) == QLatin1String("start");
    const QString folder = start ? args.value(1) : args.value(1) + "/" + args.value(2);
    const int count = args.value(start ? 2 : 3).toInt();
    if (!QDir::setCurrent(start ? folder : args.value(1)))
        return 2;
    std::unique_ptr<player::Form1> f;
    const auto launched = Clock::now();
    {
#ifdef MORVEK_BENCH_START_UP_SCOPE
        const platform::os::HandlerDeadline startUp; // as the program's main does
#endif
        f = std::make_unique<player::Form1>(recordingFactory(log));
        f->load();
    }
    const double held = msSince(launched);
    f->show();
    Pinger pinger(f.get());
    if (start) {
        const double full = untilFull(*f, folder, count, launched, 120000);
        settle(200);
        std::printf("%.1f %.1f %ld %.1f\n", held, full, peakKb(), pinger.worstMs());
        return 0;
    }
    settle(300);
    int row = -1;
    const int firstSub = f->Dir1.model()->rowCount() - f->Dir1.listCount();
    for (int i = 0; i < f->Dir1.listCount(); ++i) {
        if (f->Dir1.list(i) == folder)
            row = firstSub + i;
    }
    if (row < 0)
        return 3;
    f->Dir1.setFocus();
    f->Dir1.setCurrentIndex(f->Dir1.model()->index(row, 0));
    settle(100);
    pinger.reset();
    const auto pressed = Clock::now();
    QTest::keyClick(&f->Dir1, Qt::Key_Return);
    // A list that refused the folder never fills.
    const double full =
        f->Dir1.path() == folder ? untilFull(*f, folder, count, pressed, 120000) : -1;
    settle(300);
    std::printf("%.1f %.1f %ld %.1f\n", pinger.worstMs(), full, peakKb(), pinger.worstMs());
    return 0;
}

void makeFiles(const QString& folder, int count) {
    const QString done = folder + "/.made";
    if (QFileInfo::exists(done))
        return;
    QDir().mkpath(folder);
    std::fprintf(stderr, "making %d files in %s\n", count, qPrintable(folder));
    const QByteArray base = QFile::encodeName(folder);
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "/track%07d.mp3", i);
        const int fd = ::open((base + name).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0)
            ::close(fd);
    }
    QFile(done).open(QIODevice::WriteOnly);
}

QStringList runInOwnProcess(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QCoreApplication::applicationFilePath(), QStringList{"--case"} + args);
    p.waitForFinished(300000);
    return QString::fromUtf8(p.readAllStandardOutput()).simplified().split(' ');
}

QString figure(const QString& ms) {
    return ms.toDouble() < 0 ? QStringLiteral("never") : ms + " ms";
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc > 1 && QByteArray(argv[1]) == "--case") {
        QApplication app(argc, argv);
        QStringList args;
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return runCase(args);
    }
    QCoreApplication app(argc, argv);
    const QString trees =
        argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/var/tmp/morvek-bench-lists");
    std::printf("%-36s %12s %14s %10s\n", "case", "longest stall", "list full", "peak");
    auto row = [](const QString& what, const QStringList& r) {
        std::printf("%-36s %12s %14s %7.0f MB\n", qPrintable(what), qPrintable(figure(r.value(0))),
                    qPrintable(figure(r.value(1))), r.value(2).toDouble() / 1024);
        std::fflush(stdout);
    };
    for (int count : {10000, 100000, 300000, 1000000}) {
        const QString parent = trees + "/" + QString::number(count);
        makeFiles(parent + "/files", count);
        const QString n = QString::number(count);
        row("Enter, " + n + " local files", runInOwnProcess({"enter", parent, "files", n}));
        const QStringList s = runInOwnProcess({"start", parent + "/files", n});
        row("start-up in " + n + " local files", s);
        std::printf("%-36s %12s\n", "  then, once shown", qPrintable(figure(s.value(3))));
    }
    QTemporaryDir mountPoint;
    morvek::fuse::SlowFuse fs(mountPoint.path());
    fs.addFolder("/share1", morvek::fuse::SlowFuse::Quick);
    fs.addFolder("/share1/files", morvek::fuse::SlowFuse::Delay(1));
    fs.addManyFiles("/share1/files", 300000);
    fs.addFolder("/share10", morvek::fuse::SlowFuse::Quick);
    fs.addFolder("/share10/files", morvek::fuse::SlowFuse::Delay(10));
    fs.addManyFiles("/share10/files", 100000);
    const QString mounted = fs.mount();
    if (!mounted.isEmpty()) {
        std::fprintf(stderr, "no share: %s\n", qPrintable(mounted));
        return 1;
    }
    row("Enter, share 1 ms a request, 300k",
        runInOwnProcess({"enter", mountPoint.path() + "/share1", "files", "300000"}));
    row("Enter, share 10 ms a request, 100k",
        runInOwnProcess({"enter", mountPoint.path() + "/share10", "files", "100000"}));
    return 0;
}
