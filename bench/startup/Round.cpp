/*
 * Runs one subject from launch to end and collects its timing and running costs. runOnce waits for
 * the first sound and window, samples the playing stretch, optionally stops the track and samples
 * again, then ends the subject. Its steps share one time line counted from the launch, so their
 * order matters. runRounds repeats this over the subjects and keeps the results by name.
 */
#include "Round.h"

#include "Clock.h"
#include "Processes.h"
#include "RunningCost.h"
#include "TimingReport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace morvek::bench {

namespace {

void clickAt(xcb_window_t window, int x, int y) {
    const std::string cmd = "xdotool mousemove --window " + std::to_string(window) + " " +
                            std::to_string(x) + " " + std::to_string(y) + " click 1";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "xdotool failed\n");
}

} // namespace

Round runOnce(const Bench& b, const Subject& s, bool measureStopped) {
    Round r;
    // Must be taken before the spawn, or the subject would count among the processes that were
    // already there.
    const std::set<pid_t> before = ourChildren();
    const double launched = now();
    const pid_t pid = spawnIn(s.argv, b.folder);

    const double deadline = launched + 5;
    // What a subject does not have counts as seen, so that the loop does not wait 5 s for it.
    bool heard = !s.audio, shown = s.windowComm.empty();
    while ((!heard || !shown) && now() < deadline) {
        sleepFor(0.002);
        if (!heard)
            heard = !std::isnan(b.audio->at(launched));
        if (!shown)
            shown = b.maps->firstMap(s.windowComm, launched).has_value();
        reapOrphans();
    }
    if (s.audio)
        r.firstAudio = b.audio->at(launched) - launched;
    // From the exec to the sound: launched at 100.000, opened at 100.015 and heard 0.120 after
    // launch gives 0.105. It is NAN when either moment is missing.
    if (s.windowComm == "MorvekMP3")
        r.afterExec = r.firstAudio + launched - b.execs->firstOpen("MorvekMP3", launched);
    if (auto m = b.maps->firstMap(s.windowComm, launched)) {
        r.firstWindow = m->at - launched;
        r.window = m->window;
    }

    // Playing: wake-ups over a stretch in the middle, CPU over the whole run.
    const double playEnd = launched + (s.audio ? b.play : 2.0);
    if (s.audio) {
        // With 20 s of play the stretch runs from 5 to 15 s, and with 8 s from about 2.7 to 7 s.
        // `play` must be over 1.5 s for it to have any length.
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
        // Scaled to a minute: 0.5 used over 20 s of play becomes 1.5.
        r.cpuPerMinute = sampleTree(tree).cpu * 60 / b.play;
        r.cpuByProcess = cpuByProcess(tree);
    }

    // Stopped: the play button, which reads "Stop" now, stops the track.
    if (measureStopped && r.window) {
        clickAt(*r.window, 176, 8);
        // Leaves the work of stopping itself out of the count that follows.
        sleepFor(1);
        tree = subjectTree(pid, before);
        const Sample a = sampleTree(tree);
        const double from = now();
        sleepFor(5);
        const Sample z = sampleTree(tree);
        // Divides by the time that really passed, as a sleep may run longer than asked.
        r.wakeStopped = double(z.switches - a.switches) / (now() - from);
    }

    endSubject(pid, before);
    sleepFor(0.5);
    return r;
}

std::map<std::string, std::vector<Round>>
runRounds(const Bench& b, const std::vector<Subject>& subjects, int rounds) {
    std::printf("warming up, then %d rounds of %.0f s playback each\n", rounds, b.play);
    std::fflush(stdout);
    // A copy, so that the short warm-up leaves the caller's play time as it is; the results of
    // these runs are dropped.
    Bench warm = b;
    warm.play = 8;
    for (const Subject& s : subjects)
        runOnce(warm, s, false);
    std::map<std::string, std::vector<Round>> results;
    // Each round goes through all subjects before the next begins, so a slow change in the
    // machine's state is spread over them instead of falling on one.
    for (int i = 0; i < rounds; ++i)
        for (const Subject& s : subjects) {
            results[s.name].push_back(runOnce(b, s, s.name == "this player"));
            printRound(i + 1, s, results[s.name].back());
        }
    return results;
}

} // namespace morvek::bench
