// Faults from outside while a track plays: the file goes away or shrinks,
// the sound server stops, the device will not take the stream's format; and
// a caller that starts and stops faster than the device opens. Playback must
// end quietly, the caller's thread must never wait on it, and no thread or
// open file may be left behind.

#include "mp3play/Mp3Play.h"
#include "tests/hardening/Probes.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/MonitorRecorder.h"

#include <QFile>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <thread>

using namespace control_tests;
using mp3play::Mp3Play;
namespace status = mp3play::status;

Q_DECLARE_METATYPE(Mp3Play::State)

namespace {

// Set, the audio thread's next poll fails, as one on a descriptor gone bad
// would, and its main loop with it.
std::atomic<bool> failAudioPolls{false};

bool failingAudioPoll() {
    char name[16] = {};
    return failAudioPolls.load() && pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
           std::strcmp(name, "mp3play-audio") == 0;
}

} // namespace

// The libraries' poll and ppoll, through this program's (it exports them).
extern "C" int poll(pollfd* fds, nfds_t count, int timeout) {
    if (failingAudioPoll()) {
        errno = EBADF;
        return -1;
    }
    static const auto real =
        reinterpret_cast<int (*)(pollfd*, nfds_t, int)>(dlsym(RTLD_NEXT, "poll"));
    return real(fds, count, timeout);
}

extern "C" int ppoll(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    if (failingAudioPoll()) {
        errno = EBADF;
        return -1;
    }
    static const auto real =
        reinterpret_cast<int (*)(pollfd*, nfds_t, const timespec*, const sigset_t*)>(
            dlsym(RTLD_NEXT, "ppoll"));
    return real(fds, count, timeout, mask);
}

namespace {

void sleepMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The harness's server: its pid file, and how it was started, so a test
// can stop it and bring it back on the same socket.
QString serverPidFile() {
    return qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid");
}

bool serverAnswers() {
    QProcess pactl;
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit &&
           pactl.exitCode() == 0;
}

bool processAlive(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ");
}

// With the harness's arguments, so that one left behind ends itself too.
bool startServer() {
    const QString dir = qEnvironmentVariable("MORVEK_PULSE_DIR");
    // A killed server leaves its pid file, and may linger as a zombie no one
    // reaps; pulseaudio would take either for a server still running.
    QFile pidFile(serverPidFile());
    if (pidFile.open(QIODevice::ReadOnly)) {
        const pid_t old = pidFile.readAll().trimmed().toInt();
        pidFile.close();
        if (old <= 0 || !processAlive(old))
            pidFile.remove();
    }
    const int rc = QProcess::execute(
        QStringLiteral("pulseaudio"),
        {QStringLiteral("-D"), QStringLiteral("-n"), QStringLiteral("-F"),
         dir + QStringLiteral("/default.pa"), QStringLiteral("--exit-idle-time=300"),
         QStringLiteral("--daemonize=yes"),
         QStringLiteral("--log-target=file:") + dir + QStringLiteral("/pa.log")});
    if (rc != 0)
        return false;
    for (int i = 0; i < 250; ++i, sleepMs(20))
        if (serverAnswers())
            return true;
    return false;
}

// ALSA configurations the refusal test switches between: a null device
// behind a mu-law plugin takes only mu-law, so 16-bit samples are refused
// when the stream starts, not when the device opens; the bare null device
// takes them.
constexpr const char* RefusesS16 = "pcm.!default { type mulaw slave { pcm { type null } "
                                   "format S16_LE } }\n";
constexpr const char* TakesS16 = "pcm.!default { type null }\n";

// libasound re-reads its configuration when the file's inode or mtime (in
// whole seconds) changed: replace the file rather than rewrite it.
bool replaceFile(const QString& path, const QByteArray& content) {
    QSaveFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() &&
           file.commit();
}

} // namespace

class FaultsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString tone_; // 3 s
    QString long_; // 8 s
    QString alsaConfig_;
    morvek::sound::Clock::time_point epoch_ = morvek::sound::Clock::now();

    QString fresh(const QString& from, const QString& name) {
        const QString to = dir_.filePath(name);
        QFile::remove(to);
        return QFile::copy(from, to) ? to : QString();
    }

    // An open file keeps its length scan, which looks for growth, until it
    // is closed; a Play's reader ends with the Play.
    static constexpr int ScanOfAnOpenFile = 1;

    // The next Play is heard; then the engine is back to its `idle` threads.
    void nextPlayIsHeard(Mp3Play& player, int idle) {
        morvek::sound::MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        const double played = morvek::sound::secondsSince(epoch_);
        HARDENING_PROMPT(player.play());
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(played) > 0, 3000);
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        recorder.stop(); // its reader thread is no thread of the engine's
        HARDENING_PROMPT(player.stop());
        HARDENING_PROMPT(player.closeFile());
        QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), idle, 2000);
    }

    // The calls a window makes while a track plays, each timed.
    void pokeWhilePlaying(Mp3Play& player) {
        HARDENING_PROMPT(player.lengthSeconds());
        HARDENING_PROMPT(player.titleText());
        HARDENING_PROMPT(player.pause());
        HARDENING_PROMPT(player.pause());
    }

private slots:
    // A test that stopped the server and failed before it brought it back
    // must not take the next one down with it.
    void init() {
        if (!serverAnswers())
            QVERIFY(startServer());
    }

    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(qEnvironmentVariableIsSet("MORVEK_PULSE_DIR"), "run through with-pulse.sh");
        // Before the first out123 module loads libasound, which reads it.
        alsaConfig_ = dir_.filePath(QStringLiteral("asound.conf"));
        QVERIFY(writeBytes(alsaConfig_, TakesS16));
        qputenv("ALSA_CONFIG_PATH", QFile::encodeName(alsaConfig_));
        QString error;
        tone_ = makeMp3(dir_.path(), QStringLiteral("tone.mp3"), {}, {}, &error);
        QVERIFY2(!tone_.isEmpty(), qPrintable(error));
        Tone longer;
        longer.seconds = 8;
        long_ = makeMp3(dir_.path(), QStringLiteral("long.mp3"), {}, longer, &error);
        QVERIFY2(!long_.isEmpty(), qPrintable(error));
    }

    void fileChangesUnderPlayback_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("endsWithinMs"); // after the fault
        // The open descriptor keeps the data: it plays on to its end, 2.5 s
        // after the fault. The engine's state lags the end of the sound by
        // up to a few seconds after a pause, hence the room.
        QTest::newRow("deleted") << QStringLiteral("delete") << 8000;
        QTest::newRow("truncated to nothing") << QStringLiteral("empty") << 5000;
        QTest::newRow("truncated mid-frame") << QStringLiteral("cut") << 6000;
    }

    void fileChangesUnderPlayback() {
        QFETCH(QString, fault);
        QFETCH(int, endsWithinMs);
        const QString file = fresh(tone_, QStringLiteral("victim.mp3"));
        QVERIFY(!file.isEmpty());
        const int before = hardening::threadCount();
        {
            Mp3Play player;
            const int idle = hardening::threadCount();
            QCOMPARE(player.openFile(bytes(file)), status::Ok);
            player.play();
            sleepMs(500);
            QCOMPARE(player.state(), Mp3Play::State::Playing);
            if (fault == QStringLiteral("delete")) {
                QVERIFY(QFile::remove(file));
            } else {
                QFile f(file);
                QVERIFY(f.resize(fault == QStringLiteral("empty") ? 0 : 20000 + 209));
            }
            pokeWhilePlaying(player);
            if (fault == QStringLiteral("delete")) {
                sleepMs(1000);
                QCOMPARE(player.state(), Mp3Play::State::Playing);
            }
            QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, endsWithinMs);
            HARDENING_PROMPT(player.stop());
            HARDENING_PROMPT(player.closeFile());
            QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), idle, 2000);
        }
        // A thread that has ended leaves the process's list a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), before, 2000);
    }

    void serverStopsWhilePlaying_data() {
        QTest::addColumn<int>("signal");
        QTest::newRow("stopped") << int(SIGTERM);
        QTest::newRow("killed") << int(SIGKILL);
    }

    // Playback ends quietly, and the next Play once the server is back is
    // heard.
    void serverStopsWhilePlaying() {
        QFETCH(int, signal);
        // Pulse alone: a fallback to ALSA would play on and hide the fault.
        Mp3Play player(Mp3Play::Options{"pulse"});
        const int idle = hardening::threadCount();
        QCOMPARE(player.openFile(bytes(long_)), status::Ok);
        player.play();
        sleepMs(500);
        QCOMPARE(player.state(), Mp3Play::State::Playing);

        QFile pidFile(serverPidFile());
        QVERIFY(pidFile.open(QIODevice::ReadOnly));
        const pid_t server = pidFile.readAll().trimmed().toInt();
        QVERIFY(server > 0);
        QCOMPARE(::kill(server, signal), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!processAlive(server), 5000);

        pokeWhilePlaying(player);
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), idle + ScanOfAnOpenFile, 2000);
        // With no server, Play fails at once and quietly.
        HARDENING_PROMPT(player.play());
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 1000);

        QVERIFY(startServer());
        nextPlayIsHeard(player, idle);
    }

    // Should the audio thread's main loop ever fail, nothing reads as
    // playing any longer, and the next Play is heard.
    void aFailedMainLoopRecoversAtTheNextPlay() {
        Mp3Play player(Mp3Play::Options{"pulse"});
        const int idle = hardening::threadCount();
        QCOMPARE(player.openFile(bytes(long_)), status::Ok);
        player.play();
        sleepMs(300);
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        failAudioPolls = true;
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 2000);
        failAudioPolls = false;
        nextPlayIsHeard(player, idle);
    }

    // Each start opens a stream on the server, which takes far longer than
    // the call that asks for it. What the audio thread has not got to yet
    // may not hold the files of the starts that were stopped meanwhile. A
    // stream on the server holds a few descriptors itself, and the length
    // scanner may not have dropped the last closed files yet: some room,
    // far below one file for each of the 2000 starts.
    void rapidStartsAndStopsKeepNoFilesOpen() {
        Mp3Play player;
        // Counted once the connection to the server and its stream are up:
        // they stay open for the engine's life.
        QCOMPARE(player.openFile(bytes(tone_)), status::Ok);
        player.play();
        sleepMs(300);
        player.stop();
        player.closeFile();
        sleepMs(300);
        const int files = hardening::openFileCount();
        int most = files;
        for (int cycle = 1; cycle <= 2000; ++cycle) {
            QCOMPARE(player.openFile(bytes(tone_)), status::Ok);
            player.play();
            player.stop();
            player.closeFile();
            if (cycle % 100 == 0)
                most = std::max(most, hardening::openFileCount());
        }
        qInfo("at most %d files open during the starts, %d before", most, files);
        QVERIFY2(most <= files + 64,
                 qPrintable(QStringLiteral("%1 files open, %2 before").arg(most).arg(files)));
        QTRY_COMPARE_WITH_TIMEOUT(hardening::openFileCount(), files, 3000);
    }

    void deviceRefusesTheFormat() {
        const int before = hardening::threadCount();
        {
            Mp3Play player(Mp3Play::Options{"alsa"});
            const int idle = hardening::threadCount();
            QCOMPARE(player.openFile(bytes(tone_)), status::Ok);

            QVERIFY(replaceFile(alsaConfig_, RefusesS16));
            for (int attempt = 0; attempt < 2; ++attempt) {
                HARDENING_PROMPT(player.play());
                QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 1000);
                pokeWhilePlaying(player);
                QCOMPARE(player.state(), Mp3Play::State::Open);
                QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), idle + ScanOfAnOpenFile, 2000);
            }

            // The same file on a device that takes the format plays: it was
            // the format that was refused, not the device.
            QVERIFY(replaceFile(alsaConfig_, TakesS16));
            HARDENING_PROMPT(player.play());
            sleepMs(1000);
            QCOMPARE(player.state(), Mp3Play::State::Playing);
            HARDENING_PROMPT(player.stop());
            HARDENING_PROMPT(player.closeFile());
            QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), idle, 2000);
        }
        // A thread that has ended leaves the process's list a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), before, 2000);
    }
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "FaultsTest.moc"
