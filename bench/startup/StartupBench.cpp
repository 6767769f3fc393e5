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
#include "Track.h"
#include "WindowMaps.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

using namespace morvek::bench;

namespace {

int fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return fail("usage: bench_startup APP_DIR BARE_WINDOW WORK_DIR [ROUNDS [PLAY_SECONDS "
                    "[DRIVER]]]");
    const QString appDir = QDir(args[1]).absolutePath();
    const std::string bare = QDir(args[2]).absolutePath().toStdString();
    const QString work = QDir(args[3]).absolutePath();
    const int rounds = args.size() > 4 ? std::max(1, args[4].toInt()) : 3;
    const double play = args.size() > 5 ? std::clamp(args[5].toDouble(), 8.0, 60.0) : 60.0;
    const std::string driver = args.size() > 6 ? args[6].toStdString() : std::string();
    const std::string start = (appDir + QStringLiteral("/start")).toStdString();

    becomeSubreaper();
    startClock();
    QString error;
    const QString track = makeTrack(work + QStringLiteral("/music"), &error);
    if (track.isEmpty())
        return fail(error.toStdString());
    std::string why;
    std::vector<Subject> list = subjects(start, bare, track.toStdString(), &why);
    if (list.empty())
        return fail(why);
    keepOnlyAskedFor(list);

    morvek::sound::MonitorRecorder recorder(epoch());
    MapWatcher maps;
    ExecWatcher execs;
    if (!recorder.start())
        return fail("cannot record the sink; run through with-pulse.sh");
    if (!maps.start())
        return fail("no X server; run through with-x.sh");
    if (!execs.start({(appDir + QStringLiteral("/MorvekMP3")).toStdString()}))
        return fail("cannot watch the player's program file");
    std::vector<double> delays;
    const FirstAudio audio(recorder, medianRecorderDelay(recorder, 5, &delays));
    std::printf("recorder's own delay: %s (median of 5 probes:", ms(audio.recorderDelay()).c_str());
    for (double d : delays)
        std::printf(" %s", ms(d).c_str());
    std::printf(")\n");
    if (std::isnan(audio.recorderDelay()))
        return 1;

    printHowStarted(list);
    const Bench b{&audio, &maps, &execs, play, QFileInfo(track).path().toStdString()};
    printTimingReport(list, runRounds(b, list, rounds));
    timeline(b, start);
    if (!driver.empty())
        openPlayTable(driver, (appDir + QStringLiteral("/mp3play.ocx")).toStdString(), track, work,
                      rounds);
    recorder.stop();
    return 0;
}
