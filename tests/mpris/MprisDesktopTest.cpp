// The real player on a real X server, a real sound server and a private
// session bus of each test's own, driven the way the desktop's media keys
// and sound applets drive it: through playerctl and the bus. What counts is
// what the sink hears, what the bus carries and what playerctl reads.

#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"
#include "tests/support/RealControl.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using morvek::sound::Clock;
using morvek::sound::MonitorRecorder;

namespace {

// 440 Hz gives about 9 zero crossings in 10 ms, 1000 Hz about 20.
constexpr int LowMin = 7, LowMax = 11, HighMin = 17, HighMax = 23;
// The call's own way through playerctl and the bus, the 300 ms the player
// has, and the recording's delay.
constexpr double SilenceWithin = 0.3;

const QString Title = QStringLiteral("Čaj na “Ünïcödé” ♪");
const QString Artist = QStringLiteral("Дэфтоунс");
const QString Album = QStringLiteral("白い");
// Not UTF-8: the folder's name reaches the URI byte for byte.
const QByteArray FolderName = QByteArrayLiteral("mus\xE9k");

// Pixels in the window's client area, from its layout in twips.
const QPoint PauseButton(128 + 16, 8), PlayButton(160 + 16, 8), FirstFile(136 + 40, 72 + 7);

struct Run {
    int code = -1;
    QString out, err;
};

Run run(const QString& program, const QStringList& arguments, const QString& busAddress = {}) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!busAddress.isEmpty())
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()).trimmed(),
            QString::fromUtf8(process.readAllStandardError()).trimmed()};
}

// A session bus of the test's own, stopped by its pid.
class Bus {
public:
    bool start() {
        QProcess daemon;
        daemon.start(QStringLiteral("dbus-daemon"),
                     {"--session", "--fork", "--print-address=1", "--print-pid=1"});
        if (!daemon.waitForFinished(10000) || daemon.exitCode() != 0)
            return false;
        const QStringList lines =
            QString::fromUtf8(daemon.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() < 2)
            return false;
        address_ = lines[0].trimmed();
        pid_ = lines[1].trimmed().toInt();
        return pid_ > 0;
    }
    ~Bus() {
        if (accessibilityPid_ > 0)
            ::kill(accessibilityPid_, SIGCONT);
        if (launcher_.state() != QProcess::NotRunning) {
            launcher_.terminate();
            launcher_.waitForFinished(5000);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);
            ::kill(pid_, SIGTERM);
        }
    }
    const QString& address() const { return address_; }
    void freeze() { ::kill(pid_, SIGSTOP); }
    void thaw() { ::kill(pid_, SIGCONT); }

    // The accessibility bus as a desktop session has it: at-spi2-core's
    // launcher on this bus, with the bus daemon it starts.
    bool startAccessibility() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_);
        launcher_.setProcessEnvironment(env);
        launcher_.start(QStringLiteral("/usr/libexec/at-spi-bus-launcher"),
                        {"--launch-immediately"});
        if (!launcher_.waitForStarted())
            return false;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 10000) {
            const QString daemon =
                run(QStringLiteral("pgrep"),
                    {"-P", QString::number(launcher_.processId()), "dbus-daemon"})
                    .out;
            const QString owned = run(QStringLiteral("busctl"),
                                      {"--address=" + address_, "call", "org.freedesktop.DBus",
                                       "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                       "NameHasOwner", "s", "org.a11y.Bus"})
                                      .out;
            if (!daemon.isEmpty() && owned == QLatin1String("b true")) {
                accessibilityPid_ = daemon.section('\n', 0, 0).toInt();
                return accessibilityPid_ > 0;
            }
            QThread::msleep(50);
        }
        return false;
    }
    void freezeAccessibility() { ::kill(accessibilityPid_, SIGSTOP); }
    void thawAccessibility() { ::kill(accessibilityPid_, SIGCONT); }

    QString ctl(const QStringList& arguments) const {
        return run(QStringLiteral("playerctl"), QStringList{"-p", "morvekmp3"} + arguments,
                   address_)
            .out;
    }
    QString metadata(const QString& key) const {
        return ctl({"metadata", "--format", QStringLiteral("{{%1}}").arg(key)});
    }
    QString property(const QString& interface, const QString& name) const {
        return run(QStringLiteral("busctl"),
                   {"--address=" + address_, "get-property", "org.mpris.MediaPlayer2.morvekmp3",
                    "/org/mpris/MediaPlayer2", interface, name})
            .out;
    }

private:
    QString address_;
    pid_t pid_ = 0;
    QProcess launcher_;
    pid_t accessibilityPid_ = 0;
};

// The program as a user starts it, in a folder given by its bytes.
class Player {
public:
    // With `stderrClosed`, its stderr is a pipe no one reads any more, as a
    // launcher's is once the launcher has ended.
    bool start(const QString& busAddress, const QByteArray& folder, bool stderrClosed = false) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (busAddress.isNull())
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        else
            env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        process_.setProcessEnvironment(env);
        // The folder's name is not text: go there by its bytes.
        process_.setChildProcessModifier([folder, stderrClosed] {
            if (::chdir(folder.constData()) != 0)
                ::_exit(127);
            int ends[2];
            if (stderrClosed &&
                (::pipe(ends) != 0 || ::dup2(ends[1], 2) < 0 || ::close(ends[0]) != 0))
                ::_exit(127);
        });
        process_.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
        return process_.waitForStarted();
    }
    ~Player() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5000))
                process_.kill();
            process_.waitForFinished();
        }
    }
    qint64 pid() const { return process_.processId(); }
    QProcess& process() { return process_; }

    // The window once it shows.
    QString window() {
        QElapsedTimer clock;
        clock.start();
        while (window_.isEmpty() && clock.elapsed() < 15000) {
            window_ = run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(pid()),
                                      "--classname", "^MorvekMP3$"})
                          .out.section('\n', 0, 0);
            if (window_.isEmpty())
                QThread::msleep(100);
        }
        return window_;
    }
    bool click(QPoint at) {
        return !window().isEmpty() &&
               run("xdotool", {"mousemove", "--window", window(), QString::number(at.x()),
                               QString::number(at.y()), "click", "1"})
                       .code == 0;
    }

private:
    QProcess process_;
    QString window_;
};

// Watches the bus for the player's change announcements.
class Monitor {
public:
    bool start(const QString& busAddress) {
        process_.start(QStringLiteral("dbus-monitor"),
                       {"--address", busAddress,
                        "type='signal',member='PropertiesChanged',path='/org/mpris/MediaPlayer2'"});
        // The monitor's own name goes as it turns monitor: from then on it sees all.
        return process_.waitForStarted() && waitFor(QStringLiteral("NameLost"));
    }
    ~Monitor() {
        process_.kill();
        process_.waitForFinished();
    }
    // Everything seen since the last take.
    QString take() {
        process_.waitForReadyRead(100);
        seen_ += QString::fromUtf8(process_.readAllStandardOutput());
        return std::exchange(seen_, {});
    }
    bool waitFor(const QString& text, int ms = 5000) {
        QElapsedTimer clock;
        clock.start();
        while (!seen_.contains(text) && clock.elapsed() < ms) {
            process_.waitForReadyRead(100);
            seen_ += QString::fromUtf8(process_.readAllStandardOutput());
        }
        return seen_.contains(text);
    }

private:
    QProcess process_;
    QString seen_;
};

// Every name under HOME with its time of change.
QStringList homeListing() {
    QStringList listing;
    QDirIterator files(QDir::homePath(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
        files.next();
        listing << files.filePath() + ' ' +
                       QString::number(files.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    listing.sort();
    return listing;
}

// The buses running with this test's HOME, which whatever the player
// starts inherits: by their pids.
QSet<QString> busesOfThisHome() {
    QSet<QString> buses;
    for (const char* name : {"dbus-launch", "dbus-daemon"}) {
        const QString pids = run(QStringLiteral("pgrep"), {"-x", name}).out;
        for (const QString& pid : pids.split('\n', Qt::SkipEmptyParts)) {
            QFile environ(QStringLiteral("/proc/%1/environ").arg(pid));
            if (environ.open(QIODevice::ReadOnly) &&
                environ.readAll().split('\0').contains("HOME=" +
                                                       QFile::encodeName(QDir::homePath())))
                buses.insert(pid);
        }
    }
    return buses;
}

} // namespace

class MprisDesktopTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void playerctlReadsStatusAndTrack();
    void playPauseSilencesAndResumes();
    void stopThenPlayStartsTheSelectedFile();
    void clicksAreAnnounced();
    void withoutTheDefaultTrackNothingPlays();
    void aTrackThatEndsIsStopped();
    void twoPlayersTakeTwoNames();
    void withoutBusItPlays_data();
    void withoutBusItPlays();
    void aStoppedBusHoldsNeitherWindowNorSound_data();
    void aStoppedBusHoldsNeitherWindowNorSound();
    void hungBusDoesNotHoldTheWindow();
    void raiseAndQuit();
    void cleanupTestCase();

private:
    double now() const { return morvek::sound::secondsSince(epoch_); }
    // Starts a bus and the player on it, and waits until the player answers.
    bool startPlayer(Bus& bus, Player& player);

    QTemporaryDir records_, root_;
    QTemporaryDir empty_; // no default track
    QTemporaryDir short_; // a default track of 2 s
    QByteArray folder_;   // holds the default track and "a high.mp3"
    Clock::time_point epoch_ = Clock::now();
};

void MprisDesktopTest::initTestCase() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsSet("MORVEK_SINK"),
             "runs on the X and sound server harness");
    QVERIFY(registerRealControl(records_));
    using morvek::fixtures::Tone;
    const Tone low{20.0, 44100, 2, 440.0, 0.5}, high{20.0, 44100, 2, 1000.0, 0.5};
    QString error;
    QVERIFY2(!morvek::fixtures::makeMp3(
                  root_.path(), "deftones - change.mp3",
                  {"--add-id3v2", "--tt", Title, "--ta", Artist, "--tl", Album}, low, &error)
                  .isEmpty(),
             qPrintable(error));
    QVERIFY2(!morvek::fixtures::makeMp3(root_.path(), "a high.mp3", {"--add-id3v2", "--tt", "High"},
                                        high, &error)
                  .isEmpty(),
             qPrintable(error));
    QVERIFY2(!morvek::fixtures::makeMp3(short_.path(), "deftones - change.mp3",
                                        {"--add-id3v2", "--tt", "Short"},
                                        Tone{2.0, 44100, 2, 440.0, 0.5}, &error)
                  .isEmpty(),
             qPrintable(error));
    const QByteArray root = QFile::encodeName(root_.path());
    folder_ = root + '/' + FolderName;
    QVERIFY(::mkdir(folder_.constData(), 0700) == 0);
    for (const char* name : {"deftones - change.mp3", "a high.mp3"})
        QVERIFY(::rename((root + '/' + name).constData(), (folder_ + '/' + name).constData()) == 0);
}

bool MprisDesktopTest::startPlayer(Bus& bus, Player& player) {
    if (!bus.start() || !player.start(bus.address(), folder_))
        return false;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < 15000) {
        if (!bus.ctl({"status"}).isEmpty())
            return true;
        QThread::msleep(50);
    }
    return false;
}

void MprisDesktopTest::playerctlReadsStatusAndTrack() {
    Bus bus;
    Player player;
    QVERIFY(startPlayer(bus, player));
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Playing"));
    QCOMPARE(bus.metadata("xesam:title"), Title);
    QCOMPARE(bus.metadata("xesam:artist"), Artist);
    QCOMPARE(bus.metadata("xesam:album"), Album);
    QCOMPARE(bus.metadata("xesam:url"),
             QStringLiteral("file://") + root_.path() + "/mus%E9k/deftones%20-%20change.mp3");
    // lame's header makes the length exact: 20 s.
    QCOMPARE(bus.metadata("mpris:length"), QStringLiteral("20000000"));
    QCOMPARE(bus.property("org.mpris.MediaPlayer2", "Identity"),
             QStringLiteral("s \"Morvek MP3 player\""));
    QCOMPARE(bus.property("org.mpris.MediaPlayer2", "DesktopEntry"),
             QStringLiteral("s \"org.morvek.MorvekMP3\""));
    // The seconds the window counts, a tick a second.
    QTRY_VERIFY_WITH_TIMEOUT(bus.ctl({"position"}).toDouble() >= 2.0, 5000);
}

void MprisDesktopTest::playPauseSilencesAndResumes() {
    MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    Bus bus;
    Player player;
    QVERIFY(startPlayer(bus, player));
    const double started = now();
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(started) > 0, 3000);

    const double paused = now();
    bus.ctl({"play-pause"});
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Paused"));
    QTest::qWait(700);
    QVERIFY2(recorder.lastTone() - paused <= SilenceWithin,
             qPrintable(QString::number(recorder.lastTone() - paused)));

    const double resumed = now();
    bus.ctl({"play-pause"});
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Playing"));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.toneWindowsAfter(resumed, LowMin, LowMax) > 30, 3000);
}

void MprisDesktopTest::stopThenPlayStartsTheSelectedFile() {
    MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    Bus bus;
    Player player;
    const double started = now();
    QVERIFY(startPlayer(bus, player));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(started) > 0, 3000);
    const QString firstTrack = bus.metadata("mpris:trackid");

    const double stopped = now();
    bus.ctl({"stop"});
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Stopped"));
    // The window says "No file": no track, no texts.
    QCOMPARE(bus.metadata("xesam:title"), QString());
    QCOMPARE(bus.metadata("xesam:url"), QString());
    QTest::qWait(700);
    QVERIFY(recorder.lastTone() - stopped <= SilenceWithin);

    // "a high.mp3" is listed first; a user picks it, then the play key.
    QVERIFY(player.click(FirstFile));
    QTest::qWait(300);
    const double played = now();
    bus.ctl({"play"});
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Playing"));
    QCOMPARE(bus.metadata("xesam:title"), QStringLiteral("High"));
    QVERIFY(bus.metadata("xesam:url").endsWith(QStringLiteral("/mus%E9k/a%20high.mp3")));
    QVERIFY(!bus.metadata("mpris:trackid").isEmpty());
    QVERIFY(bus.metadata("mpris:trackid") != firstTrack); // a new open, a new id
    QTRY_VERIFY_WITH_TIMEOUT(recorder.toneWindowsAfter(played, HighMin, HighMax) > 30, 3000);
    QVERIFY(recorder.toneWindowsAfter(played, LowMin, LowMax) <= 2);
}

void MprisDesktopTest::clicksAreAnnounced() {
    Bus bus;
    QVERIFY(bus.start());
    Monitor monitor;
    QVERIFY(monitor.start(bus.address()));
    Player player;
    QVERIFY(player.start(bus.address(), folder_));
    // Start-up: once the name is had, what start-up left.
    QVERIFY(monitor.waitFor(QStringLiteral("\"Playing\"")));
    QVERIFY(monitor.take().contains(Title));

    QVERIFY(player.click(PauseButton));
    QVERIFY(monitor.waitFor(QStringLiteral("\"Paused\"")));
    QVERIFY(!monitor.take().contains("Metadata")); // the track has not changed
    QVERIFY(player.click(PauseButton));
    QVERIFY(monitor.waitFor(QStringLiteral("\"Playing\"")));
    monitor.take();

    QVERIFY(player.click(PlayButton)); // stop
    QVERIFY(monitor.waitFor(QStringLiteral("\"Stopped\"")));
    QVERIFY(monitor.waitFor(QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack")));
    monitor.take();
    // The same through a call: the D-Bus path announces too.
    // Nothing selected: the window opens the folder itself, which plays nothing.
    bus.ctl({"play"});
    QTest::qWait(500);
    const QString seen = monitor.take();
    QVERIFY2(!seen.contains(QStringLiteral("\"Playing\"")), qPrintable(seen));
    QVERIFY(!seen.contains(QStringLiteral("/mus%E9k/\"")));
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Stopped"));
}

void MprisDesktopTest::withoutTheDefaultTrackNothingPlays() {
    Bus bus;
    Player player;
    QVERIFY(bus.start());
    QVERIFY(player.start(bus.address(), QFile::encodeName(empty_.path())));
    QTRY_VERIFY_WITH_TIMEOUT(!bus.ctl({"status"}).isEmpty(), 15000);
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Stopped"));
    QCOMPARE(bus.metadata("mpris:trackid"),
             QStringLiteral("'/org/mpris/MediaPlayer2/TrackList/NoTrack'"));
    QCOMPARE(bus.metadata("xesam:url"), QString());
    QTest::qWait(2200); // the window counts on
    QCOMPARE(bus.property("org.mpris.MediaPlayer2.Player", "Position"), QStringLiteral("x 0"));
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Stopped"));
}

void MprisDesktopTest::aTrackThatEndsIsStopped() {
    Bus bus;
    QVERIFY(bus.start());
    Monitor monitor;
    QVERIFY(monitor.start(bus.address()));
    Player player;
    QVERIFY(player.start(bus.address(), QFile::encodeName(short_.path())));
    QVERIFY(monitor.waitFor(QStringLiteral("\"Playing\"")));
    QCOMPARE(bus.metadata("mpris:length"), QStringLiteral("2000000"));
    // Announced within a tick of the end, and read so from then on.
    QVERIFY(monitor.waitFor(QStringLiteral("\"Stopped\""), 5000));
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Stopped"));
    QTest::qWait(2200); // the window counts on past the length
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Stopped"));
    QCOMPARE(bus.property("org.mpris.MediaPlayer2.Player", "Position"),
             QStringLiteral("x 2000000"));
    // The track stays the one the window shows.
    QCOMPARE(bus.metadata("xesam:title"), QStringLiteral("Short"));
    // Play stops the window and starts what its list selects, as two
    // clicks of the play button would.
    QVERIFY(player.click(FirstFile));
    QTest::qWait(300);
    bus.ctl({"play"});
    QCOMPARE(bus.ctl({"status"}), QStringLiteral("Playing"));
}

void MprisDesktopTest::twoPlayersTakeTwoNames() {
    Bus bus;
    Player first, second;
    QVERIFY(startPlayer(bus, first));
    QVERIFY(second.start(bus.address(), folder_));
    const QString instance =
        QStringLiteral("org.mpris.MediaPlayer2.morvekmp3.instance%1").arg(second.pid());
    QTRY_VERIFY_WITH_TIMEOUT(
        run("busctl", {"--address=" + bus.address(), "list", "--acquired"}).out.contains(instance),
        15000);
    const QString names = run("busctl", {"--address=" + bus.address(), "list", "--acquired"}).out;
    QVERIFY(names.contains(QRegularExpression("^org\\.mpris\\.MediaPlayer2\\.morvekmp3 ",
                                              QRegularExpression::MultilineOption)));
    // Each answers for itself: pausing the second leaves the first playing.
    QVERIFY(run("busctl", {"--address=" + bus.address(), "call", instance,
                           "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", "Pause"})
                .code == 0);
    QCOMPARE(run("busctl",
                 {"--address=" + bus.address(), "get-property", instance, "/org/mpris/MediaPlayer2",
                  "org.mpris.MediaPlayer2.Player", "PlaybackStatus"})
                 .out,
             QStringLiteral("s \"Paused\""));
    QCOMPARE(bus.property("org.mpris.MediaPlayer2.Player", "PlaybackStatus"),
             QStringLiteral("s \"Playing\""));
}

void MprisDesktopTest::withoutBusItPlays_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("stderrClosed");
    QTest::newRow("none named") << QString() << false;
    QTest::newRow("not there") << QStringLiteral("unix:path=/nonexistent/bus") << false;
    // It says the media keys are off where no one reads any more.
    QTest::newRow("not there, stderr closed")
        << QStringLiteral("unix:path=/nonexistent/bus") << true;
}

void MprisDesktopTest::withoutBusItPlays() {
    QFETCH(QString, address);
    QFETCH(bool, stderrClosed);
    const QSet<QString> before = busesOfThisHome();
    MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    const QStringList home = homeListing();
    Player player;
    const double started = now();
    QVERIFY(player.start(address, folder_, stderrClosed));
    QVERIFY2(!player.window().isEmpty(), "the window shows");
    QTRY_VERIFY_WITH_TIMEOUT(recorder.toneWindowsAfter(started, LowMin, LowMax) > 30, 5000);
    player.process().terminate();
    QVERIFY(player.process().waitForFinished(5000));
    const QString said = QString::fromLocal8Bit(player.process().readAllStandardError()).trimmed();
    QVERIFY2(said.count('\n') == 0, qPrintable(said)); // one line at most
    // It started no bus of its own: none left running, nothing written.
    const QSet<QString> launched = busesOfThisHome() - before;
    QVERIFY2(launched.isEmpty(),
             qPrintable(QStringList(launched.begin(), launched.end()).join(" ")));
    QCOMPARE(homeListing(), home);
}

// A bus that is there but does not answer, as a hung or overloaded one
// looks: the window and the sound come as they do with the bus answering,
// give or take the second the player gives each bus; what needed the bus
// is left out. Once it answers again, the next start has it.
void MprisDesktopTest::aStoppedBusHoldsNeitherWindowNorSound_data() {
    QTest::addColumn<bool>("accessibility");
    QTest::newRow("session bus") << false;
    QTest::newRow("accessibility bus") << true;
}

void MprisDesktopTest::aStoppedBusHoldsNeitherWindowNorSound() {
    QFETCH(bool, accessibility);
    Bus bus;
    QVERIFY(bus.start());
    if (accessibility)
        QVERIFY2(bus.startAccessibility(), "no accessibility bus");
    MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    // How long the window and the first sound take here, with both answering.
    auto firstSound = [&](double* windowAfter) {
        Player player;
        const double started = now();
        if (!player.start(bus.address(), folder_) || player.window().isEmpty())
            return -1.0;
        *windowAfter = now() - started;
        QElapsedTimer clock;
        clock.start();
        while (recorder.firstToneAfter(started) <= 0 && clock.elapsed() < 30000)
            QThread::msleep(20);
        return recorder.firstToneAfter(started) > 0 ? recorder.firstToneAfter(started) - started
                                                    : -1.0;
    };
    double windowNormally = 0, windowStopped = 0;
    const double soundNormally = firstSound(&windowNormally);
    QVERIFY(soundNormally > 0);
    // Half a second of silence heard after the first player, so that its
    // sound is not taken for the next one's.
    QTRY_VERIFY_WITH_TIMEOUT(!recorder.windows().empty() &&
                                 recorder.windows().back().arrival - recorder.lastTone() > 0.5,
                             10000);

    accessibility ? bus.freezeAccessibility() : bus.freeze();
    const double soundStopped = firstSound(&windowStopped);
    accessibility ? bus.thawAccessibility() : bus.thaw();
    qInfo(
        "window after %.2f s, first sound after %.2f s (%.2f s and %.2f s with the bus answering)",
        windowStopped, soundStopped, windowNormally, soundNormally);
    QVERIFY2(soundStopped > 0, "no sound while the bus was stopped");
    QVERIFY2(windowStopped <= windowNormally + 1.5,
             qPrintable(QStringLiteral("window after %1 s").arg(windowStopped)));
    QVERIFY2(soundStopped <= soundNormally + 1.5,
             qPrintable(QStringLiteral("first sound after %1 s").arg(soundStopped)));

    // Answering again, the bus has the next player's media keys.
    Player later;
    QVERIFY(later.start(bus.address(), folder_));
    QTRY_VERIFY_WITH_TIMEOUT(!bus.ctl({"status"}).isEmpty(), 15000);
}

void MprisDesktopTest::hungBusDoesNotHoldTheWindow() {
    MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    Bus bus;
    Player player;
    const double started = now();
    QVERIFY(startPlayer(bus, player));
    QVERIFY(!player.window().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(started) > 0, 3000);
    // The bus stops answering; the pause button's announcement goes nowhere.
    bus.freeze();
    const double paused = now();
    QVERIFY(player.click(PauseButton));
    QTest::qWait(700);
    QVERIFY2(recorder.lastTone() - paused <= SilenceWithin + 0.1, // the click's own way
             qPrintable(QString::number(recorder.lastTone() - paused)));
    const double resumed = now();
    QVERIFY(player.click(PauseButton));
    QTRY_VERIFY_WITH_TIMEOUT(recorder.toneWindowsAfter(resumed, LowMin, LowMax) > 30, 3000);
    bus.thaw();
}

void MprisDesktopTest::raiseAndQuit() {
    Bus bus;
    Player player;
    QVERIFY(startPlayer(bus, player));
    const QString window = player.window();
    QVERIFY(!window.isEmpty());
    auto shown = [&] {
        return run("xdotool", {"search", "--onlyvisible", "--pid", QString::number(player.pid()),
                               "--classname", "^MorvekMP3$"})
            .out.contains(window);
    };
    auto call = [&](const QString& method) {
        return run("busctl",
                   {"--address=" + bus.address(), "call", "org.mpris.MediaPlayer2.morvekmp3",
                    "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2", method});
    };
    // Another program's window has the focus; the sound applet brings the
    // player up and gives it the focus.
    QProcess other;
    other.start("xmessage", {"-name", "other", "another program"});
    QVERIFY(other.waitForStarted());
    // xmessage sets no _NET_WM_PID; its instance name tells it apart.
    auto otherShown = [&] {
        return run("xdotool", {"search", "--onlyvisible", "--classname", "^other$"})
            .out.section('\n', 0, 0)
            .trimmed();
    };
    QTRY_VERIFY_WITH_TIMEOUT(!otherShown().isEmpty(), 5000);
    const QString otherWindow = otherShown();
    QCOMPARE(run("xdotool", {"windowactivate", "--sync", otherWindow}).code, 0);
    QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getactivewindow"}).out.trimmed(), otherWindow, 5000);
    QCOMPARE(call("Raise").code, 0);
    QVERIFY(shown());
    QTRY_COMPARE_WITH_TIMEOUT(run("xdotool", {"getactivewindow"}).out.trimmed(), window.trimmed(),
                              5000);
    other.kill();
    other.waitForFinished();

    // As the close button: the program ends, and without an error.
    QCOMPARE(call("Quit").code, 0);
    QVERIFY(player.process().waitForFinished(5000));
    QCOMPARE(player.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.process().exitCode(), 0);
}

void MprisDesktopTest::cleanupTestCase() {
    // QTemporaryDir takes names as text and cannot remove this one.
    for (const char* name : {"deftones - change.mp3", "a high.mp3"})
        ::unlink((folder_ + '/' + name).constData());
    ::rmdir(folder_.constData());
}

QTEST_GUILESS_MAIN(MprisDesktopTest)
#include "MprisDesktopTest.moc"
