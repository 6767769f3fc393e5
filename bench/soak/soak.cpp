// Soak: the real window with the real control, created from its
// registration as the player does, driven through 100,000 start/stop cycles
// of the play button on a small real MP3 and 1,000,000 marquee ticks. Prints
// resident memory, open descriptors and threads at the start, the middle and
// the end of each run; they must stay flat.
//
// Run through the sound server harness, offscreen (see README):
//   QT_QPA_PLATFORM=offscreen tests/harness/with-pulse.sh build/bench/soak_player
//       [CYCLES] [TICKS] [PACE_US]

#include "player/Form1.h"
#include "tests/support/Mp3Fixtures.h"

#include <QApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

struct Figures {
    long rssKb;
    int fds;
    int threads;
};

int entries(const char* dir) {
    return static_cast<int>(QDir(QString::fromLatin1(dir))
                                .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                                .size());
}

Figures measure() {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = -1;
        std::fclose(statm);
    }
    return {resident * (::sysconf(_SC_PAGESIZE) / 1024), entries("/proc/self/fd"),
            entries("/proc/self/task")};
}

void print(const char* run, const char* when, long done, const Figures& f, double seconds) {
    std::printf("%-8s %-6s %9ld  rss %7ld KB  fds %4d  threads %3d  %7.1f s\n", run, when, done,
                f.rssKb, f.fds, f.threads, seconds);
    std::fflush(stdout);
}

// Figures at the start, the middle and the end, and whether the second half
// grew: the first half may still fill caches and allocator pools.
template <typename Step> bool soak(const char* run, long count, Step step) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    const Figures first = measure();
    print(run, "start", 0, first, 0);
    Figures middle{};
    for (long i = 1; i <= count; ++i) {
        step(i);
        if (i % 1000 == 0)
            QCoreApplication::processEvents();
        if (i == count / 2) {
            middle = measure();
            print(run, "middle", i, middle, elapsed());
        }
    }
    // The audio thread may still be closing the last stream, and the length
    // scanner dropping the last files.
    for (int i = 0; i < 50; ++i) {
        const Figures now = measure();
        if (now.threads == first.threads && now.fds == first.fds)
            break;
        QCoreApplication::processEvents();
        ::usleep(100000);
    }
    const Figures last = measure();
    print(run, "end", count, last, elapsed());
    const long growth = last.rssKb - middle.rssKb;
    // A leak of even 16 bytes a step would add 800 KB over 50,000 cycles.
    const bool flat = growth < 512 && last.fds == first.fds && last.threads == first.threads;
    std::printf("%-8s rss %+ld KB over the second half; fds %+d, threads %+d since the start: %s\n",
                run, growth, last.fds - first.fds, last.threads - first.threads,
                flat ? "flat" : "GROWS");
    return flat;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const long cycles = argc > 1 ? std::atol(argv[1]) : 100000;
    const long ticks = argc > 2 ? std::atol(argv[2]) : 1000000;
    // The paced run waits this long after each start, so that the audio
    // thread opens a stream on the server for it; unpaced, a start is mostly
    // superseded by its stop before that.
    const long paceUs = argc > 3 ? std::atol(argv[3]) : 3000;
    const QString appDir = qEnvironmentVariable("MORVEK_APP_DIR", app.applicationDirPath() +
                                                                      QStringLiteral("/../app"));

    // The control registered by the real regsvr32 in a record folder of our
    // own, so the window creates it from its registration.
    QTemporaryDir records, music, empty;
    qputenv("XDG_DATA_HOME", records.path().toUtf8());
    if (QProcess::execute(appDir + QStringLiteral("/regsvr32"),
                          {QStringLiteral("/s"), appDir + QStringLiteral("/mp3play.ocx")}) != 0) {
        std::fprintf(stderr, "soak: regsvr32 failed in %s\n", qPrintable(appDir));
        return 2;
    }
    QString error;
    morvek::fixtures::Tone tone;
    tone.seconds = 0.5;
    if (morvek::fixtures::makeMp3(music.path(), QStringLiteral("small.mp3"), {}, tone, &error)
            .isEmpty()) {
        std::fprintf(stderr, "soak: %s\n", qPrintable(error));
        return 2;
    }

    // Start-up in a folder without the default track: nothing plays, and
    // the button reads "Stop" until the first click.
    QDir::setCurrent(empty.path());
    player::Form1 form;
    form.load();
    form.Command2_Click();
    form.Dir1.setPath(music.path());
    form.File1.setListIndex(0);
    if (form.File1.fileName() != QStringLiteral("small.mp3") ||
        form.Command2.caption() != QStringLiteral(">")) {
        std::fprintf(stderr, "soak: the window is not ready to play small.mp3\n");
        return 2;
    }
    std::printf("sound: %s\n", qEnvironmentVariableIsSet("PULSE_SERVER")
                                   ? "the harness's PulseAudio null sink"
                                   : "no server given (pulse,alsa as found)");

    bool played = true;
    const bool cyclesFlat = soak("cycles", cycles, [&](long) {
        form.Command2_Click(); // start
        played = played && form.Command2.caption() == QStringLiteral("Stop");
        form.Command2_Click(); // stop
    });
    const bool pacedFlat = soak("paced", cycles, [&](long) {
        form.Command2_Click();
        played = played && form.Command2.caption() == QStringLiteral("Stop");
        ::usleep(static_cast<useconds_t>(paceUs));
        form.Command2_Click();
    });
    const bool ticksFlat = soak("ticks", ticks, [&](long) { form.Timer1_Timer(); });
    if (!played)
        std::printf("a start did not set the caption to \"Stop\"\n");
    return cyclesFlat && pacedFlat && ticksFlat && played ? 0 : 1;
}
