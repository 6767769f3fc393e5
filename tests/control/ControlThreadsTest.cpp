// The caller's thread and the audio thread at once: commands in bursts
// while the audio thread decodes, across the ends of short tracks, as fast
// as a caller can make them. The sanitized build's ThreadSanitizer watches
// every crossing between the two (the command queue, the finished
// generation, the tracks they share); in any build the engine must answer
// each call as the caller's state says.
//
// A plain program, not a QtTest one: the sanitizer's suppressions for Qt
// (tests/sanitizers/tsan.supp) match any frame of a report, the stacks that
// made its threads included, so a race between threads that a test slot
// started (through Qt's invoke) would go unseen. Here the engine is made
// and driven from main, in a process that has started no other.

#include "mp3play/Mp3Play.h"
#include "tests/support/ControlFixtures.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

using namespace control_tests;
using mp3play::Mp3Play;
using State = Mp3Play::State;
namespace status = mp3play::status;

namespace {

int failures = 0;

#define EXPECT(condition)                                                                          \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s: failed\n", __FILE__, __LINE__, #condition);           \
            ++failures;                                                                            \
        }                                                                                          \
    } while (false)

bool settlesAt(const Mp3Play& player, State state, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (player.state() != state && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return player.state() == state;
}

void burstsOfCommandsWhileTheAudioThreadRuns(const std::array<std::string, 3>& tracks) {
    // out123's dummy driver takes audio as fast as it is decoded: the audio
    // thread is busy whenever a Play runs.
    Mp3Play player(Mp3Play::Options{"dummy"});
    for (int round = 0; round < 30; ++round) {
        EXPECT(player.openFile(tracks[static_cast<std::size_t>(round) % tracks.size()]) ==
               status::Ok);
        // A burst: each call posts at once, none waits for the last. Now
        // and then the audio thread gets a moment to take what came before
        // the next command, a Stop, which looks at nothing the audio thread
        // writes before it posts.
        for (int i = 0; i < 12; ++i) {
            player.play();
            player.pause();
            player.pause();
            if (i % 3 == 0) {
                std::this_thread::sleep_for(std::chrono::microseconds(2000 + 500 * i));
                player.stop();
            }
            (void)player.state();
        }
        player.play();
        if (round % 3 != 2) {
            // A short track ends by itself; what comes after its end meets
            // an audio thread that has just let it go.
            EXPECT(settlesAt(player, State::Open, std::chrono::seconds(5)));
            player.pause();
            EXPECT(player.state() == State::Open);
            player.play();
        } else {
            player.pause();
            EXPECT(player.state() == State::Paused);
            player.pause();
            EXPECT(player.state() == State::Playing);
        }
        if (round % 2 == 0)
            player.closeFile();
    }
    // Still whole after it all.
    EXPECT(player.openFile(tracks[2]) == status::Ok);
    player.play();
    EXPECT(player.state() == State::Playing);
    player.stop();
    EXPECT(player.state() == State::Open);
    player.closeFile();
    EXPECT(player.state() == State::Idle);
}

} // namespace

// Without arguments: makes the tracks, then runs this program again on
// them. Qt starts lame and sox by a clone the sanitizer does not see, after
// which it loses track of every lock in the process; the run on the tracks
// is a fresh process that starts nothing.
int main(int argc, char** argv) {
    if (argc == 4) {
        burstsOfCommandsWhileTheAudioThreadRuns({argv[1], argv[2], argv[3]});
        std::printf("%d failure(s)\n", failures);
        return failures == 0 ? 0 : 1;
    }
    QTemporaryDir dir;
    Tone shortest;
    shortest.seconds = 0.05;
    Tone mono;
    mono.seconds = 0.1;
    mono.rate = 48000;
    mono.channels = 1;
    Tone longer;
    longer.seconds = 2;
    QString error;
    const QStringList files = {
        makeMp3(dir.path(), QStringLiteral("shortest.mp3"), {}, shortest, &error),
        makeMp3(dir.path(), QStringLiteral("mono.mp3"), {QStringLiteral("-m"), QStringLiteral("m")},
                mono, &error),
        makeMp3(dir.path(), QStringLiteral("longer.mp3"), {}, longer, &error)};
    if (files.contains(QString())) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    QProcess run;
    run.setProcessChannelMode(QProcess::ForwardedChannels);
    run.start(QString::fromLocal8Bit(argv[0]), files);
    if (!run.waitForFinished(120000) || run.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "the run on the tracks did not end by itself\n");
        return 1;
    }
    return run.exitCode();
}
