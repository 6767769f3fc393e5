// Real sound: the engine plays into the private PulseAudio server of
// tests/harness/with-pulse.sh, and the null sink's monitor is recorded with
// parec to hear what came out and when.

#include "mp3play/Mp3Play.h"
#include "tests/control/ControlFixtures.h"

#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cmath>
#include <csignal>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

using namespace control_tests;
using mp3play::Mp3Play;
using Clock = std::chrono::steady_clock;

Q_DECLARE_METATYPE(Mp3Play::State)

namespace {

double secondsSince(Clock::time_point epoch) {
    return std::chrono::duration<double>(Clock::now() - epoch).count();
}

// Records the sink's monitor, 44.1 kHz mono, and keeps for every 10 ms of
// it the time it arrived here, its loudness and its pitch.
class MonitorRecorder {
public:
    struct Window {
        double arrival; // seconds since the recorder's epoch
        bool tone;
        int crossings; // zero crossings: 440 Hz gives about 9, 880 Hz 18
    };

    explicit MonitorRecorder(Clock::time_point epoch) : epoch_(epoch) {}
    ~MonitorRecorder() { stop(); }

    bool start() {
        const QByteArray sink = qgetenv("MORVEK_SINK");
        if (sink.isEmpty())
            return false;
        const std::string device = sink.toStdString() + ".monitor";
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
        std::vector<std::string> args = {"parec",           "-d",
                                         device,            "--format=s16le",
                                         "--rate=44100",    "--channels=1",
                                         "--latency-msec=10"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawnp(&pid_, "parec", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipeFds[1]);
        if (rc != 0) {
            ::close(pipeFds[0]);
            return false;
        }
        fd_ = pipeFds[0];
        reader_ = std::thread([this] { read(); });
        // parec's first data comes a second or more after it starts; until
        // then the arrival times say nothing about the sink.
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (windows().empty() && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return !windows().empty();
    }

    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        if (reader_.joinable())
            reader_.join();
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    std::vector<Window> windows() const {
        std::lock_guard lock(mutex_);
        return windows_;
    }

    // When the last window with the tone arrived, or -1.
    double lastTone(int minCrossings = 0, int maxCrossings = 1000) const {
        double last = -1;
        for (const auto& w : windows())
            if (w.tone && w.crossings >= minCrossings && w.crossings <= maxCrossings)
                last = w.arrival;
        return last;
    }

    // When the first window with the tone arrived after `after`, or -1.
    double firstToneAfter(double after) const {
        for (const auto& w : windows())
            if (w.tone && w.arrival > after)
                return w.arrival;
        return -1;
    }

    double toneSeconds() const {
        int count = 0;
        for (const auto& w : windows())
            count += w.tone ? 1 : 0;
        return count * 0.01;
    }

    int toneWindowsAfter(double after, int minCrossings, int maxCrossings) const {
        int count = 0;
        for (const auto& w : windows())
            if (w.tone && w.arrival > after && w.crossings >= minCrossings &&
                w.crossings <= maxCrossings)
                ++count;
        return count;
    }

private:
    void read() {
        std::vector<int16_t> pending;
        char buffer[4096];
        std::size_t carry = 0;
        char odd = 0;
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return;
            const double arrival = secondsSince(epoch_);
            for (ssize_t i = 0; i < got; ++i) {
                if (carry == 0) {
                    odd = buffer[i];
                    carry = 1;
                    continue;
                }
                carry = 0;
                pending.push_back(static_cast<int16_t>(static_cast<unsigned char>(odd) |
                                                       (static_cast<unsigned char>(buffer[i]) << 8)));
                if (pending.size() == 441) {
                    addWindow(pending, arrival);
                    pending.clear();
                }
            }
        }
    }

    void addWindow(const std::vector<int16_t>& samples, double arrival) {
        int peak = 0;
        int crossings = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            peak = std::max(peak, std::abs(int(samples[i])));
            if (i > 0 && (samples[i - 1] < 0) != (samples[i] < 0))
                ++crossings;
        }
        std::lock_guard lock(mutex_);
        windows_.push_back({arrival, peak > 4000, crossings});
    }

    Clock::time_point epoch_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::vector<Window> windows_;
};

// The recording arrives a little after the sink played it.
constexpr double SilenceWithin = 0.100;
constexpr double CaptureAllowance = 0.050;

void sleepFor(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

} // namespace

class ControlSoundTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString low_;  // 3 s of 440 Hz
    QString high_; // 3 s of 880 Hz
    Clock::time_point epoch_ = Clock::now();

    double now() const { return secondsSince(epoch_); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through with-pulse.sh");
        QString error;
        low_ = makeMp3(dir_.path(), QStringLiteral("low.mp3"), {}, {}, &error);
        QVERIFY2(!low_.isEmpty(), qPrintable(error));
        Tone high;
        high.hertz = 880;
        high_ = makeMp3(dir_.path(), QStringLiteral("high.mp3"), {}, high, &error);
        QVERIFY2(!high_.isEmpty(), qPrintable(error));
    }

    void pauseSilencesAndResumesWithoutLosingTime() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        const double played = now();
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(played) > 0, 3000);
        qInfo("first tone %.0f ms after Play", (recorder.firstToneAfter(played) - played) * 1000);

        sleepFor(0.8);
        const double paused = now();
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Paused);
        sleepFor(0.7);
        const double lastHeard = recorder.lastTone();
        qInfo("tone ended %.0f ms after Pause", (lastHeard - paused) * 1000);
        QVERIFY2(lastHeard - paused <= SilenceWithin + CaptureAllowance,
                 qPrintable(QStringLiteral("tone %1 ms after Pause").arg((lastHeard - paused) * 1000)));
        QCOMPARE(recorder.firstToneAfter(paused + SilenceWithin + CaptureAllowance), -1.0);

        const double resumed = now();
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(resumed) > 0, 3000);
        qInfo("tone back %.0f ms after the second Pause",
              (recorder.firstToneAfter(resumed) - resumed) * 1000);

        // It plays on to its end and stops by itself...
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 8000);
        sleepFor(0.2);
        recorder.stop();
        // ...and all of the 3 s were heard: the pause lost nothing, and the
        // end was not cut. What the device held when paused is about a
        // tenth of a second here, so the margin is less than that.
        qInfo("heard %.2f s of a 3 s tone", recorder.toneSeconds());
        QVERIFY2(std::abs(recorder.toneSeconds() - 3.0) <= 0.06,
                 qPrintable(QStringLiteral("heard %1 s").arg(recorder.toneSeconds())));
    }

    void stopSilencesAtOnceAndPlayStartsOver() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.lastTone() > 0, 3000);
        sleepFor(0.5);
        const double stopped = now();
        player.stop();
        QCOMPARE(player.state(), Mp3Play::State::Open);
        sleepFor(0.6);
        const double lastHeard = recorder.lastTone();
        qInfo("tone ended %.0f ms after Stop", (lastHeard - stopped) * 1000);
        QVERIFY2(lastHeard - stopped <= SilenceWithin + CaptureAllowance,
                 qPrintable(QStringLiteral("tone %1 ms after Stop").arg((lastHeard - stopped) * 1000)));

        // The next Play starts from the beginning: the whole track is heard.
        const double replayed = now();
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 8000);
        sleepFor(0.2);
        recorder.stop();
        int after = 0;
        for (const auto& w : recorder.windows())
            after += (w.tone && w.arrival > replayed) ? 1 : 0;
        QVERIFY2(std::abs(after * 0.01 - 3.0) <= 0.15,
                 qPrintable(QStringLiteral("heard %1 s after the second Play").arg(after * 0.01)));
    }

    void openingWhilePlayingReplacesTheTrack() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        player.play();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.lastTone() > 0, 3000);
        sleepFor(0.5);
        const double switched = now();
        QCOMPARE(player.openFile(bytes(high_)), mp3play::status::Ok);
        player.play();
        sleepFor(1.0);
        player.stop();
        recorder.stop();
        const double settled = switched + SilenceWithin + CaptureAllowance;
        QVERIFY2(recorder.toneWindowsAfter(settled, 14, 24) > 50, "the new track is heard");
        QCOMPARE(recorder.toneWindowsAfter(settled, 0, 12), 0);
    }

    void aServerThatComesLaterIsUsedByTheNextPlay() {
        MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        // Only the player loses the server; the recorder is connected.
        const QByteArray server = qgetenv("PULSE_SERVER");
        qputenv("PULSE_SERVER", "unix:/nonexistent/morvek-no-server");
        qputenv("ALSA_CONFIG_PATH", "/dev/null");
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(low_)), mp3play::status::Ok);
        player.play();
        // Nothing to play into: the track ends, nothing is heard.
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 5000);
        sleepFor(0.5);
        QCOMPARE(recorder.lastTone(), -1.0);

        qputenv("PULSE_SERVER", server);
        const double played = now();
        player.play();
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(played) > 0, 3000);
        player.stop();
    }
};

QTEST_GUILESS_MAIN(ControlSoundTest)
#include "ControlSoundTest.moc"
