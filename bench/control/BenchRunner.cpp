// Side by side against Debian's mpg123 player, on one file and one null
// sink: the time from a player's launch to its first audible sample, its CPU
// seconds per minute of playback, its peak memory, and how long OpenFile and
// Play take on the caller's thread for a 1 MB and a 200 MB file.
//
// Run through tests/harness/with-pulse.sh (bench/control/run.sh does).

#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <vector>

using morvek::sound::Clock;
using morvek::sound::MonitorRecorder;
using morvek::sound::secondsSince;

namespace {

// What one launch yields. The defaults also stand for a launch whose pipe or spawn failed: no
// audio heard, zero CPU, zero peak and empty output.
struct Run {
    double firstAudio = -1; // seconds after launch, -1 when none was heard
    double cpu = 0;         // user + system seconds
    double peakMb = 0;
    std::string output;
};

// Takes its list by copy because it sorts it, so the callers' lists keep their round order for the
// lines printed last. An even count averages the two middle values: 4, 1, 3, 2 gives 2.5. An empty
// list gives -1.
double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Launches the command; with `untilHeard`, ends it once its sound arrives;
// with `stopAfter`, ends it then (the player plays on until it is closed).
Run launch(const std::vector<std::string>& command, MonitorRecorder* recorder,
           Clock::time_point epoch, bool untilHeard, double stopAfter = 0) {
    Run run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the pipe's write end. Standard error is left alone, so
    // a player's own messages still reach the terminal.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // posix_spawnp takes writable, null-terminated strings, so argv points into this copy of the
    // command, which must not change once the pointers are taken.
    std::vector<std::string> args = command;
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // Stamped before the spawn, so process creation and loading count towards the time to first
    // audio.
    const double launched = secondsSince(epoch);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        std::fprintf(stderr, "cannot start %s\n", argv[0]);
        return run;
    }
    // The 2 ms poll only decides when the player is ended; firstAudio comes from the time the
    // recorder gives for the tone. A player that stays silent is ended after 5 s.
    if (untilHeard && recorder) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (recorder->firstToneAfter(launched) < 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, SIGTERM);
    }
    std::thread stopper;
    // The signal has to come from another thread, because this one goes on to block in read until
    // the player closes its output.
    if (stopAfter > 0)
        stopper = std::thread([pid, stopAfter] {
            std::this_thread::sleep_for(std::chrono::duration<double>(stopAfter));
            ::kill(pid, SIGTERM);
        });
    // ru_maxrss would count this process too: a spawned child shares its
    // memory until exec. The child's own high-water mark is in /proc.
    std::atomic<bool> ended{false};
    std::atomic<double> peakKb{0};
    // VmHWM is itself a running maximum, so a sample every 20 ms misses only growth after the last
    // one. An exited process that has not been reaped shows no VmHWM line, and peakKb then keeps
    // its last value.
    std::thread watcher([&] {
        const std::string statusFile = "/proc/" + std::to_string(pid) + "/status";
        while (!ended) {
            if (FILE* f = std::fopen(statusFile.c_str(), "r")) {
                char line[256];
                while (std::fgets(line, sizeof line, f)) {
                    double kb = 0;
                    if (std::sscanf(line, "VmHWM: %lf kB", &kb) == 1)
                        peakKb = std::max(peakKb.load(), kb);
                }
                std::fclose(f);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    char buffer[512];
    ssize_t got;
    // Reads until every copy of the write end is closed, which is why the parent closed its own
    // after the spawn; with it open, this loop would never end. Draining the pipe also keeps a
    // talkative player from blocking on a full one.
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<std::size_t>(got));
    ::close(out[0]);
    int status = 0;
    // wait4 gives the usage of this one child, where getrusage with RUSAGE_CHILDREN would add up
    // all the launches so far.
    struct rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    // Set once the child is reaped, so the watcher samples for its whole life. Both threads must
    // be joined before returning: the watcher uses locals by reference, and destroying a joinable
    // std::thread terminates the program.
    ended = true;
    watcher.join();
    if (stopper.joinable())
        stopper.join();
    if (recorder) {
        // Both times count from the same epoch: a launch at 12.10 s with its tone at 12.35 s gives
        // 0.25 s.
        const double heard = recorder->firstToneAfter(launched);
        run.firstAudio = heard < 0 ? -1 : heard - launched;
    }
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec / 1e6;
    run.peakMb = peakKb / 1024.0;
    return run;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: %s DRIVER MODULE [ROUNDS [PLAYER REGSVR32]]\n", argv[0]);
        return 2;
    }
    const std::string driver = args[1].toStdString();
    const std::string module = args[2].toStdString();
    const int rounds = args.size() > 3 ? args[3].toInt() : 7;
    // The player and regsvr32 count only as a pair; PLAYER without REGSVR32 is ignored and the
    // player's part is skipped.
    const std::string playerProgram = args.size() > 5 ? args[4].toStdString() : std::string();
    const std::string regsvr32 = args.size() > 5 ? args[5].toStdString() : std::string();

    QTemporaryDir dir;
    // Sixty seconds, so the CPU time of one full run is already the figure per minute. At 128
    // kbit/s that is about 960,000 bytes, the "1 MB" file of the report.
    morvek::fixtures::Tone minute;
    minute.seconds = 60;
    QString error;
    const QString oneMinute =
        morvek::fixtures::makeMp3(dir.path(), QStringLiteral("minute.mp3"),
                                  {QStringLiteral("-b"), QStringLiteral("128")}, minute, &error);
    if (oneMinute.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // 200 MB of the same stream over and over: a long, valid MP3.
    const QString big = dir.filePath(QStringLiteral("big.mp3"));
    {
        // The block closes both files before the size is printed and the driver opens the big one.
        // Whole pieces are appended, so the file ends less than one piece above 200 MB.
        QFile in(oneMinute);
        QFile out(big);
        if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
            return 1;
        const QByteArray piece = in.readAll();
        while (out.size() < 200LL * 1024 * 1024)
            out.write(piece);
    }
    const std::string file = QFile::encodeName(oneMinute).toStdString();
    std::printf("file: 60 s, 128 kbit/s, %.2f MB; big file %.0f MB\n",
                QFile(oneMinute).size() / 1048576.0, QFile(big).size() / 1048576.0);

    // The player itself, as a user starts it: registered control, offscreen
    // window, the minute-long file as its default track in its folder.
    std::vector<std::string> player;
    if (!playerProgram.empty()) {
        const QString records = dir.filePath(QStringLiteral("records"));
        const QString music = dir.filePath(QStringLiteral("music"));
        QDir().mkpath(music);
        QFile::link(oneMinute, music + QStringLiteral("/deftones - change.mp3"));
        // Set in this process's own environment, which both regsvr32 and the player launched later
        // inherit, so the player finds the record that regsvr32 writes here.
        qputenv("XDG_DATA_HOME", records.toUtf8());
        qputenv("QT_QPA_PLATFORM", "offscreen");
        if (std::system(("'" + regsvr32 + "' /s '" + module + "'").c_str()) != 0) {
            std::fprintf(stderr, "cannot register the control\n");
            return 1;
        }
        // exec puts the player in the shell's place under the same pid, so the signals, the /proc
        // readings and wait4 in launch concern the player and not sh.
        player = {"sh", "-c",
                  "cd '" + QFile::encodeName(music).toStdString() + "' && exec '" + playerProgram +
                      "'"};
    }

    // Shared by the recorder and each launch; their times can be subtracted only because they
    // start from the same point.
    const auto epoch = Clock::now();
    MonitorRecorder recorder(epoch);
    if (!recorder.start()) {
        std::fprintf(stderr, "cannot record the sink; run through with-pulse.sh\n");
        return 1;
    }

    const std::vector<std::string> mpg123 = {"mpg123", "-q", "-o", "pulse", file};
    const std::vector<std::string> ours = {driver, module, file, "play"};

    std::vector<double> firstTheirs, firstOurs, firstPlayer;
    // The players take turns within a round, so a slow drift in the machine's load falls on both.
    for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
            const Run run = launch(which ? ours : mpg123, &recorder, epoch, true);
            (which ? firstOurs : firstTheirs).push_back(run.firstAudio);
            // launch takes the first tone after its start as its own, so sound still draining from
            // the last player would be credited to the next. The pause gives it time to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
        if (!player.empty()) {
            firstPlayer.push_back(launch(player, &recorder, epoch, true).firstAudio);
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        }
    }
    // Without a recorder and untilHeard, these two play to their own end, so the CPU figure covers
    // the whole track. The window does not close by itself and is ended after 60.5 s.
    const Run fullTheirs = launch(mpg123, nullptr, epoch, false);
    const Run fullOurs = launch(ours, nullptr, epoch, false);
    const Run fullPlayer = player.empty() ? Run{} : launch(player, nullptr, epoch, false, 60.5);

    std::vector<double> openSmall, playSmall, openBig, playBig;
    for (int i = 0; i < rounds; ++i) {
        for (int which = 0; which < 2; ++which) {
            const std::string target = which ? QFile::encodeName(big).toStdString() : file;
            const Run run = launch({driver, module, target, "open"}, nullptr, epoch, false);
            // Stays -1 when the driver printed no timing line, for instance because it could not
            // start.
            double open = -1, play = -1;
            std::sscanf(run.output.c_str(), "open_ms %lf play_ms %lf", &open, &play);
            (which ? openBig : openSmall).push_back(open);
            (which ? playBig : playSmall).push_back(play);
        }
    }
    recorder.stop();

    // Ratios put ours over mpg123's: 200 ms against 160 ms reads 1.25, within the target of 2.
    const double a = median(firstOurs), b = median(firstTheirs);
    std::printf("\n%-44s %12s %12s %8s  %s\n", "", "mp3play.ocx", "mpg123", "ratio", "target");
    std::printf("%-44s %9.1f ms %9.1f ms %8.2f  <= 2\n", "first audio after launch (median)",
                a * 1000, b * 1000, a / b);
    std::printf("%-44s %10.3f s %10.3f s %8.2f  <= 1.3\n", "CPU per minute of playback",
                fullOurs.cpu, fullTheirs.cpu, fullOurs.cpu / fullTheirs.cpu);
    std::printf("%-44s %9.1f MB %9.1f MB %8.2f\n", "peak memory (VmHWM)", fullOurs.peakMb,
                fullTheirs.peakMb, fullOurs.peakMb / fullTheirs.peakMb);
    if (!player.empty()) {
        const double p = median(firstPlayer);
        std::printf("\n%-44s %12s %12s %8s  %s\n", "", "MorvekMP3", "mpg123", "ratio", "target");
        std::printf("%-44s %9.1f ms %9.1f ms %8.2f  <= 2\n", "first audio after launch (median)",
                    p * 1000, b * 1000, p / b);
        std::printf("%-44s %10.3f s %10.3f s %8.2f  <= 1.3\n", "CPU per minute of playback",
                    fullPlayer.cpu, fullTheirs.cpu, fullPlayer.cpu / fullTheirs.cpu);
        std::printf("%-44s %9.1f MB %9.1f MB %8.2f\n", "peak memory (VmHWM)", fullPlayer.peakMb,
                    fullTheirs.peakMb, fullPlayer.peakMb / fullTheirs.peakMb);
        std::printf("\n");
    }
    std::printf("%-44s %9.2f ms\n", "OpenFile, 1 MB file (median)", median(openSmall));
    std::printf("%-44s %9.2f ms\n", "Play, 1 MB file (median)", median(playSmall));
    // Adds the two separate maxima, which may come from different rounds: opens of 5 and 9 ms with
    // plays of 7 and 3 ms give 16, though neither round took more than 12.
    std::printf("%-44s %9.2f ms   target < 30\n", "OpenFile+Play, 1 MB (worst)",
                *std::max_element(openSmall.begin(), openSmall.end()) +
                    *std::max_element(playSmall.begin(), playSmall.end()));
    std::printf("%-44s %9.2f ms\n", "OpenFile, 200 MB file (median)", median(openBig));
    std::printf("%-44s %9.2f ms\n", "Play, 200 MB file (median)", median(playBig));
    std::printf("%-44s %9.2f ms   target < 30\n", "OpenFile+Play, 200 MB (worst)",
                *std::max_element(openBig.begin(), openBig.end()) +
                    *std::max_element(playBig.begin(), playBig.end()));
    // In the order the rounds ran; a round in which nothing was heard shows as -1000.
    std::printf("\nfirst audio, each round (ms): ours");
    for (double v : firstOurs)
        std::printf(" %.0f", v * 1000);
    std::printf("; mpg123");
    for (double v : firstTheirs)
        std::printf(" %.0f", v * 1000);
    std::printf("\n");
    return 0;
}
