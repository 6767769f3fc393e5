// The real player on storage that is slow or hangs (a FUSE file system of
// the test's own), on a real X server with a window manager, driven by the
// keyboard as a user drives it. A probe pings the window all along as a
// window manager does, and the longest it took to answer is the longest the
// window froze. Then the window is closed while a read still hangs: it goes
// within a second, the sound server lets go of the player's client and
// stream within a second too, and the program ends once the file system
// lets it go.

#include "tests/harness/Desktop.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/FreezeProbe.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/RealControl.h"
#include "tests/support/SlowFuse.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

using namespace control_tests;
using morvek::desktop::output;
using morvek::fuse::SlowFuse;
using Delay = SlowFuse::Delay;

namespace {

QString visibleWindowOf(qint64 pid) {
    return output(QStringLiteral("xdotool"),
                  {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                   QStringLiteral("--pid"), QString::number(pid)})
        .section('\n', 0, 0);
}

// The player, started in a folder on a test's file system. Whatever fails,
// the hung reads are answered first, then the player can end, and only then
// can the file system be unmounted.
class PlayerOnShare {
public:
    explicit PlayerOnShare(SlowFuse& fs) : fs_(fs) {}
    ~PlayerOnShare() {
        fs_.release();
        if (player_.state() != QProcess::NotRunning) {
            player_.kill();
            player_.waitForFinished(5000);
        }
    }
    PlayerOnShare(const PlayerOnShare&) = delete;
    PlayerOnShare& operator=(const PlayerOnShare&) = delete;

    bool start(const QString& folder) {
        player_.setWorkingDirectory(folder);
        player_.setProcessChannelMode(QProcess::ForwardedChannels);
        player_.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
        return player_.waitForStarted();
    }
    // Its window's id once it shows; empty before.
    QString window() const { return visibleWindowOf(player_.processId()); }
    QProcess& process() { return player_; }

private:
    SlowFuse& fs_;
    QProcess player_;
};

// The keys go 150 ms apart.
constexpr double KeyGap = 0.15;

// "wait:MS" among the keys waits that long before the next. *lastKey: when
// the last key went, by the recorder's clock.
bool keys(const QStringList& names, morvek::sound::Clock::time_point epoch = {},
          double* lastKey = nullptr) {
    QStringList batch;
    auto send = [&] {
        if (lastKey && !batch.isEmpty())
            *lastKey = morvek::sound::secondsSince(epoch) + KeyGap * double(batch.size() - 1);
        const bool sent =
            batch.isEmpty() ||
            QProcess::execute(QStringLiteral("xdotool"),
                              QStringList{QStringLiteral("key"), QStringLiteral("--delay"),
                                          QStringLiteral("150")} +
                                  batch) == 0;
        batch.clear();
        return sent;
    };
    for (const QString& name : names) {
        if (!name.startsWith(QLatin1String("wait:"))) {
            batch << name;
            continue;
        }
        if (!send())
            return false;
        QThread::msleep(name.mid(5).toULong());
    }
    return send();
}

// Whether the sound server still holds a client or a stream of the process.
bool serverHolds(qint64 pid) {
    const QByteArray mark = "application.process.id = \"" + QByteArray::number(pid) + '"';
    for (const char* what : {"clients", "sink-inputs"})
        if (output(QStringLiteral("pactl"), {QStringLiteral("list"), QString::fromLatin1(what)})
                .toUtf8()
                .contains(mark))
            return true;
    return false;
}

// Seconds from `after` until the sink first carried the high tone (880 Hz:
// some 18 zero crossings per 10 ms), or -1.
double highToneAfter(const morvek::sound::MonitorRecorder& recorder, double after) {
    for (const auto& window : recorder.windows())
        if (window.tone && window.arrival > after && window.crossings >= 14 &&
            window.crossings <= 24)
            return window.arrival - after;
    return -1;
}

// From the drive list, where the window has the keys as it shows: to the
// file list, its last file (in a list of more than one: End on the only row,
// already current, would pick nothing), the play button (past the pause button); start-up
// found no track, so the button reads "Stop": the first press stops, the
// second plays the file picked.
const QStringList PlayLastFile{"Tab", "Tab", "End", "Tab", "Tab", "space", "space"};
// From the play button after a play: stop, back to the file list, its first
// file, and play.
const QStringList PlayFirstFile{"space", "shift+Tab", "shift+Tab", "Home", "Tab", "Tab", "space"};
// From the drive list: to the folder list, its last row (a subfolder), open.
const QStringList OpenLastFolder{"Tab", "End", "Return"};

} // namespace

class SlowStorageWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir records_;
    QTemporaryDir folder_;
    QByteArray mp3_;
    QByteArray high_;   // 880 Hz
    QByteArray minute_; // 60 s
    morvek::sound::Clock::time_point epoch_ = morvek::sound::Clock::now();

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY") && qEnvironmentVariableIsSet("MORVEK_SINK"),
                 "run through with-x.sh and with-pulse.sh");
        QVERIFY(registerRealControl(records_));
        QString error;
        const QString made =
            makeMp3(folder_.path(), QStringLiteral("tone.mp3"), {}, Tone{}, &error);
        QVERIFY2(!made.isEmpty(), qPrintable(error));
        mp3_ = readBytes(made);
        Tone high;
        high.hertz = 880;
        const QString madeHigh =
            makeMp3(folder_.path(), QStringLiteral("high.mp3"), {}, high, &error);
        Tone minute;
        minute.seconds = 60;
        const QString madeMinute =
            makeMp3(folder_.path(), QStringLiteral("minute.mp3"), {}, minute, &error);
        QVERIFY2(!madeHigh.isEmpty() && !madeMinute.isEmpty(), qPrintable(error));
        high_ = readBytes(madeHigh);
        minute_ = readBytes(madeMinute);
    }

    void windowAnswersWhileStorageIsSlow_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("mostFreezeMs");
        QTest::addColumn<bool>("heard");
        // When not negative: the good file is the high tone, heard within
        // this many seconds after the last key.
        QTest::addColumn<double>("highWithin");
        // Where a handler waits for the storage all it may (0.8 s), that
        // and room for a loaded machine, short of the second no keypress
        // may leave the window unanswered; where it need not wait, far less.
        QTest::newRow("play a file whose reads hang")
            << QStringLiteral("hung-file") << PlayLastFile << 950 << false << -1.0;
        QTest::newRow("play a file whose reads take 5 s")
            << QStringLiteral("slow-file") << PlayLastFile << 950 << false << -1.0;
        QTest::newRow("a file whose reads hang, then a good one")
            << QStringLiteral("hung-file") << PlayLastFile + PlayFirstFile << 950 << true << -1.0;
        QTest::newRow("play from a share, 50 ms a read")
            << QStringLiteral("share") << PlayLastFile << 1000 << true << -1.0;
        QTest::newRow("open a folder whose listing hangs")
            << QStringLiteral("lists") << OpenLastFolder << 1000 << false << -1.0;
        // Its buffer plays some seconds, then its reads hang; the good one
        // is heard within a second of its play key.
        QTest::newRow("a track hung in its middle, then a good one")
            << QStringLiteral("hung-middle")
            << PlayLastFile + QStringList{QStringLiteral("wait:8000")} + PlayFirstFile << 1000
            << true << 1.0;
    }

    void windowAnswersWhileStorageIsSlow() {
        QFETCH(QString, folder);
        QFETCH(QStringList, steps);
        QFETCH(int, mostFreezeMs);
        QFETCH(bool, heard);
        QFETCH(double, highWithin);

        QTemporaryDir mountPoint;
        SlowFuse fs(mountPoint.path());
        fs.addFolder("/hung-file", SlowFuse::Quick);
        fs.addFile("/hung-file/a-good.mp3", mp3_, SlowFuse::Quick);
        fs.addFile("/hung-file/b-hung.mp3", mp3_, SlowFuse::Forever);
        fs.addFolder("/slow-file", SlowFuse::Quick);
        fs.addFile("/slow-file/a-good.mp3", mp3_, SlowFuse::Quick);
        fs.addFile("/slow-file/b-slow.mp3", mp3_, Delay(5000));
        fs.addFolder("/share", Delay(50));
        fs.addFile("/share/a-share.mp3", mp3_, Delay(50));
        fs.addFile("/share/b-share.mp3", mp3_, Delay(50));
        fs.addFolder("/hung-middle", SlowFuse::Quick);
        fs.addFile("/hung-middle/a-good.mp3", high_, SlowFuse::Quick);
        fs.addFile("/hung-middle/b-hung-middle.mp3", minute_, SlowFuse::Forever, 96 * 1024,
                   minute_.size() - 8192);
        fs.addFolder("/lists", SlowFuse::Quick);
        fs.addFolder("/lists/hung", SlowFuse::Forever);
        const QString mounted = fs.mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        PlayerOnShare player(fs);

        morvek::sound::MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        QVERIFY(player.start(QDir(mountPoint.path()).filePath(folder)));
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = player.window()).isEmpty(), 20000);

        // The window manager gives the new window the keyboard, on a loaded
        // machine a moment after it shows.
        QTRY_COMPARE_WITH_TIMEOUT(
            output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), window, 10000);
        morvek::x11::FreezeProbe probe(window.toUInt());
        QVERIFY(probe.start());
        QTRY_VERIFY_WITH_TIMEOUT(probe.replies() > 10, 5000);
        const double started = morvek::sound::secondsSince(epoch_);
        double keyed = 0;
        QVERIFY(keys(steps, epoch_, &keyed));
        if (highWithin >= 0) {
            QThread::msleep(2000);
            const double after = highToneAfter(recorder, keyed);
            qInfo("the good file was heard %.2f s after its key", after);
            QVERIFY2(after >= 0 && after <= highWithin, qPrintable(QString::number(after)));
        }
        if (heard)
            QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(started) > 0, 10000);
        // Long enough for a handler that would wait on the storage to be
        // seen waiting.
        QThread::msleep(2500);
        const double freeze = probe.longestMs();
        probe.stop();
        qInfo("the window's longest freeze: %.0f ms", freeze);
        QVERIFY2(freeze < mostFreezeMs, qPrintable(QString::number(freeze)));
        if (!heard)
            QVERIFY2(recorder.firstToneAfter(started) < 0, "nothing was heard");

        // Closed by the window manager, as its close button does, while a
        // worker may still be inside a read that hangs.
        QElapsedTimer closing;
        closing.start();
        QProcess::execute(QStringLiteral("wmctrl"),
                          {QStringLiteral("-i"), QStringLiteral("-c"), window});
        while (!player.window().isEmpty() && closing.elapsed() < 3000)
            QThread::msleep(20);
        const qint64 goneMs = closing.elapsed();
        qInfo("the window went %lld ms after it was asked to close", goneMs);
        QVERIFY2(goneMs < 1000, "the window went within a second");
        // The sound server lets go of the player while a read still hangs.
        while (serverHolds(player.process().processId()) && closing.elapsed() < 3000)
            QThread::msleep(20);
        const qint64 releasedMs = closing.elapsed();
        qInfo("the sound server let go of the player %lld ms after the close", releasedMs);
        QVERIFY2(releasedMs < 1000, "the player's client and stream went within a second");
        fs.release();
        QVERIFY2(player.process().waitForFinished(5000),
                 "the program ended once the storage let it go");
        QCOMPARE(player.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.process().exitCode(), 0);
    }

    // The lists on a share: started in a folder or opening one whose names
    // are slow to come or never come, the window answers its pings all the
    // while (the names fill the list later, on the window's thread too), and
    // shows without waiting for them.
    void windowAnswersWhileListingsAreSlow_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("mostShownMs");  // from the start to the window shown
        QTest::addColumn<int>("mostFreezeMs"); // then, answering pings
        // Where a folder's open must be waited for all a handler may wait
        // (0.8 s), that and room for a loaded machine, short of a second;
        // where the names may come late, far less. A start in a folder on a
        // share that hangs also opens the default track there, within what
        // is left of the same bound: the start's own time and that bound.
        QTest::newRow("start in a folder whose listing hangs")
            << QStringLiteral("lists/hung") << QStringList() << 1500 << 500;
        QTest::newRow("start in a folder whose every request hangs")
            << QStringLiteral("dead") << QStringList() << 1500 << 500;
        QTest::newRow("start in 300,000 files, 1 ms a request")
            << QStringLiteral("big/files") << QStringList() << 1000 << 500;
        QTest::newRow("open a folder whose listing hangs")
            << QStringLiteral("lists") << OpenLastFolder << 1000 << 500;
        QTest::newRow("open a folder whose lookup hangs")
            << QStringLiteral("lookup") << OpenLastFolder << 1000 << 950;
        QTest::newRow("open 300,000 files, 1 ms a request")
            << QStringLiteral("big") << OpenLastFolder << 1000 << 500;
        QTest::newRow("open a folder without entry types, 1 ms a lookup")
            << QStringLiteral("untyped") << OpenLastFolder << 1000 << 500;
    }

    void windowAnswersWhileListingsAreSlow() {
        QFETCH(QString, folder);
        QFETCH(QStringList, steps);
        QFETCH(int, mostShownMs);
        QFETCH(int, mostFreezeMs);

        QTemporaryDir mountPoint;
        SlowFuse fs(mountPoint.path());
        fs.addFolder("/lists", SlowFuse::Quick);
        fs.addFolder("/lists/hung", SlowFuse::Forever);
        fs.addFolder("/dead", SlowFuse::Forever);
        fs.setFolderOpens("/dead", SlowFuse::Forever);
        fs.setLookups("/dead/deftones - change.mp3", SlowFuse::Forever);
        fs.addFolder("/lookup", SlowFuse::Quick);
        fs.addFolder("/lookup/hung", SlowFuse::Quick);
        fs.setLookups("/lookup/hung", SlowFuse::Forever);
        fs.addFolder("/big", SlowFuse::Quick);
        fs.addFolder("/big/files", Delay(1));
        fs.addManyFiles("/big/files", 300000);
        fs.addFolder("/untyped", SlowFuse::Quick);
        fs.addFolder("/untyped/files", SlowFuse::Quick);
        fs.withholdEntryTypes("/untyped/files");
        fs.addManyFiles("/untyped/files", 3000, Delay(1));
        const QString mounted = fs.mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        PlayerOnShare player(fs);

        QElapsedTimer starting;
        starting.start();
        QVERIFY(player.start(QDir(mountPoint.path()).filePath(folder)));
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = player.window()).isEmpty(), 20000);
        const qint64 shownMs = starting.elapsed();
        morvek::x11::FreezeProbe probe(window.toUInt());
        QVERIFY(probe.start());
        QTRY_VERIFY_WITH_TIMEOUT(probe.replies() > 10, 5000);
        qInfo("the window showed %lld ms after the start", shownMs);
        QVERIFY2(shownMs < mostShownMs, "the window showed without waiting for the share");
        QTRY_COMPARE_WITH_TIMEOUT(
            output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), window, 10000);
        probe.reset();
        QVERIFY(steps.isEmpty() || keys(steps));
        // Long enough for the names of the big folders to come and fill.
        QThread::msleep(4000);
        const double freeze = probe.longestMs();
        probe.stop();
        qInfo("the window's longest freeze: %.0f ms", freeze);
        QVERIFY2(freeze < mostFreezeMs, qPrintable(QString::number(freeze)));
        fs.release();
    }

    // 40 opens of a file, or listings of a folder, on one mount whose
    // reads hang: the first four each wait their bound or their patience,
    // and leave a worker stuck on the mount; that is its limit, and every
    // later one there is refused at once, without a request. Then the user
    // goes up to the local folder the mount is in and plays a file there:
    // heard within a second, and no ping waited as long as a bound once the
    // limit was reached.
    void fortyHungOnOneMountThenALocalFile_data() {
        QTest::addColumn<QStringList>("reach");   // from the start to the limit
        QTest::addColumn<QStringList>("refused"); // one more try, made 36 times
        QTest::addColumn<QStringList>("home");    // to the local folder and its file played
        QTest::addColumn<bool>("listings");       // what the share must have seen four of
        // Stop, then play: each play opens the file anew, and the next is
        // pressed after its bound (0.8 s).
        const QStringList again{QStringLiteral("space"), QStringLiteral("space")};
        const QString bound = QStringLiteral("wait:1300");
        QTest::newRow("opens of a hung file")
            << PlayLastFile + QStringList{bound} + again + QStringList{bound} + again +
                   QStringList{bound} + again + QStringList{bound}
            << again << QStringList{"shift+Tab", "shift+Tab", "shift+Tab", "Up",    "Return", "Tab",
                                    "End",       "Tab",       "Tab",       "space", "space"}
            << false;
        // Into each hung folder and back up to the share, whose listing
        // answers, until the fourth; then back up is refused and the list
        // stays where it was.
        QStringList reach{QStringLiteral("Tab")};
        for (int i = 0; i < 4; ++i) {
            if (i > 0)
                reach += QStringList{"Up", "Return"};
            for (int down = 0; down <= i; ++down)
                reach += QStringLiteral("Down");
            reach += QStringList{"Return", "wait:300"};
        }
        QTest::newRow("listings of hung folders")
            << reach << QStringList{"Up", "Return"}
            << QStringList{"Up", "Up", "Return", "Tab", "End", "Tab", "Tab", "space", "space"}
            << true;
    }

    void fortyHungOnOneMountThenALocalFile() {
        QFETCH(QStringList, reach);
        QFETCH(QStringList, refused);
        QFETCH(QStringList, home);
        QFETCH(bool, listings);
        QTemporaryDir local;
        QVERIFY(writeBytes(local.filePath(QStringLiteral("a-high.mp3")), high_) &&
                writeBytes(local.filePath(QStringLiteral("b-high.mp3")), high_));
        const QString mountPoint = local.filePath(QStringLiteral("share"));
        QVERIFY(QDir().mkdir(mountPoint));
        SlowFuse fs(mountPoint);
        fs.addFile("/a-hung.mp3", mp3_, SlowFuse::Forever);
        fs.addFile("/b-hung.mp3", mp3_, SlowFuse::Forever);
        const std::vector<std::string> hung{"/hung0", "/hung1", "/hung2", "/hung3"};
        for (const std::string& folder : hung)
            fs.addFolder(folder, SlowFuse::Forever);
        const QString mounted = fs.mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        PlayerOnShare player(fs);

        morvek::sound::MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        QVERIFY(player.start(mountPoint));
        QString window;
        QTRY_VERIFY_WITH_TIMEOUT(!(window = player.window()).isEmpty(), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(
            output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), window, 10000);
        morvek::x11::FreezeProbe probe(window.toUInt());
        QVERIFY(probe.start());
        QTRY_VERIFY_WITH_TIMEOUT(probe.replies() > 10, 5000);

        QVERIFY(keys(reach));
        probe.reset();
        // The other 36 as fast as a user can press.
        QStringList presses{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")};
        for (int i = 0; i < 36; ++i)
            presses += refused;
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), presses), 0);
        double keyed = 0;
        QVERIFY(keys(home, epoch_, &keyed));
        QThread::msleep(2000);
        const double heard = highToneAfter(recorder, keyed);
        const double freeze = probe.longestMs();
        probe.stop();
        int seen = 0;
        for (const std::string& folder : hung)
            seen += fs.listingsOf(folder);
        // The share's own listings: the start's, and one after each of the
        // first three hung folders.
        const int rootListings = fs.listingsOf("/");
        qInfo("the local file was heard %.2f s after its key; longest freeze %.0f ms; the hung "
              "file was read %d times, the hung folders listed %d times, the share %d times",
              heard, freeze, fs.readsOf("/b-hung.mp3"), seen, rootListings);
        QVERIFY2(heard >= 0 && heard <= 1.0, qPrintable(QString::number(heard)));
        // Refused ones answer at once: far less than a bound.
        QVERIFY2(freeze < 500, qPrintable(QString::number(freeze)));
        // The share saw the four, and none of the refused.
        if (listings) {
            QCOMPARE(seen, 4);
            QCOMPARE(rootListings, 4);
        } else {
            QCOMPARE(fs.readsOf("/b-hung.mp3"), 4);
        }
    }
};

QTEST_GUILESS_MAIN(SlowStorageWindowTest)
#include "SlowStorageWindowTest.moc"
