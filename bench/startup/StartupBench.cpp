// The player as a user starts it, through `start` from a folder that holds
// "deftones - change.mp3", beside the programs a user would pick instead,
// each started as its desktop entry starts it: first sound, first window,
// running cost, then a start-up timeline of the player and the time
// OpenFile and Play take on the caller's thread. The track stays in
// WORK_DIR/music for the memory pass (bench_startup_memory), which runs
// once this process has gone.
//
// Run by bench/startup/run.sh, inside tests/harness/with-x.sh and
// with-pulse.sh.

#include "Clock.h"
#include "ExecWatcher.h"
#include "FirstAudio.h"
#include "Format.h"
#include "OpenPlay.h"
#include "Processes.h"
#include "Round.h"
#include "Subjects.h"
#include "Timeline.h"
#include "TimingReport.h"
#include "WindowMaps.h"
#include "tests/harness/Mp3Fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <algorithm>
#include <cstdio>

using namespace morvek::bench;

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr,
                     "usage: %s APP_DIR BARE_WINDOW WORK_DIR [ROUNDS [PLAY_SECONDS [DRIVER]]]\n",
                     argv[0]);
        return 2;
    }
    const QString appDir = QDir(args[1]).absolutePath();
    const std::string bare = QDir(args[2]).absolutePath().toStdString();
    const QString work = QDir(args[3]).absolutePath();
    const int rounds = args.size() > 4 ? std::max(1, args[4].toInt()) : 3;
    const double play = args.size() > 5 ? std::clamp(args[5].toDouble(), 8.0, 60.0) : 60.0;
    const std::string driver = args.size() > 6 ? args[6].toStdString() : std::string();
    const std::string start = (appDir + QStringLiteral("/start")).toStdString();

    becomeSubreaper();
    startClock();
    const QString folder = work + QStringLiteral("/music");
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
    std::string why;
    std::vector<Subject> list = subjects(start, bare, track.toStdString(), &why);
    if (list.empty()) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    keepOnlyAskedFor(list);

    morvek::sound::MonitorRecorder recorder(epoch());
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
    const FirstAudio audio(recorder, medianRecorderDelay(recorder, 5, &delays));
    std::printf("recorder's own delay: %s (median of 5 probes:", ms(audio.recorderDelay()).c_str());
    for (double d : delays)
        std::printf(" %s", ms(d).c_str());
    std::printf(")\n");
    if (std::isnan(audio.recorderDelay()))
        return 1;

    for (const Subject& s : list) {
        std::printf("%-16s started by %s:", s.name.c_str(), s.how.c_str());
        for (const auto& a : s.argv)
            std::printf(" '%s'", a.c_str());
        std::printf("\n");
    }
    // One unmeasured run of each first, so all start with warm caches.
    std::printf("warming up, then %d rounds of %.0f s playback each\n", rounds, play);
    std::fflush(stdout);
    const Bench b{&audio, &maps, &execs, play, folder.toStdString()};
    Bench warm = b;
    warm.play = 8;
    for (const Subject& s : list)
        runOnce(warm, s, false);
    RoundsBySubject results;
    for (int i = 0; i < rounds; ++i)
        for (const Subject& s : list) {
            results[s.name].push_back(runOnce(b, s, s.name == "this player"));
            printRound(i + 1, s, results[s.name].back());
        }
    printTimingReport(list, results);

    timeline(b, start);
    if (!driver.empty())
        openPlayTable(driver, (appDir + QStringLiteral("/mp3play.ocx")).toStdString(), track, work,
                      rounds);
    recorder.stop();
    return 0;
}
