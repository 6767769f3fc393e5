// The player started from its desktop entry as a desktop's menu starts it:
// `gio launch` reads the entry and runs its Exec line by the desktop entry
// rules, with the user's HOME and XDG folders, from a folder of its own. The
// real launcher, registration tool and player run on the X and sound server
// harness; what counts is the folder the player runs in (its lists show it
// and its default track is looked for there) and the sound at the sink.

#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"
#include "tests/support/X11Observer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <signal.h>

class DesktopEntryTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY") && qEnvironmentVariableIsSet("MORVEK_SINK"),
                 "runs on the X and sound server harness");
        QVERIFY(x_.ok());
    }
    void cleanup();
    void startsInTheMusicFolder_data();
    void startsInTheMusicFolder();

private:
    int playerPid() {
        const xcb_window_t w = x_.clientWhere([&](xcb_window_t c) {
            return x_.property(c, "WM_CLASS").split('\0').contains("MorvekMP3");
        });
        const auto pid =
            w != XCB_WINDOW_NONE ? x_.cardinals(w, "_NET_WM_PID") : std::vector<std::uint32_t>{};
        return pid.empty() ? 0 : int(pid[0]);
    }

    X11Observer x_;
};

void DesktopEntryTest::startsInTheMusicFolder_data() {
    QTest::addColumn<QString>("musicDir"); // XDG_MUSIC_DIR as user-dirs.dirs gives it
    QTest::addColumn<bool>("homeExists");
    QTest::addColumn<QString>("expected"); // under HOME, or "/"
    QTest::newRow("music folder") << "$HOME/Tunes" << true << "Tunes";
    QTest::newRow("music folder gone") << "$HOME/Gone" << true << "";
    QTest::newRow("no home either") << "" << false << "/";
}

void DesktopEntryTest::startsInTheMusicFolder() {
    QFETCH(QString, musicDir);
    QFETCH(bool, homeExists);
    QFETCH(QString, expected);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir at(root.path());
    const QString home = at.filePath("home"), bin = at.filePath("bin");
    QVERIFY(QDir().mkpath(bin) && QDir().mkpath(at.filePath("menu")));
    if (homeExists) {
        QVERIFY(QDir().mkpath(home + "/.config") && QDir().mkpath(home + "/Tunes"));
        QFile dirs(home + "/.config/user-dirs.dirs");
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(QStringLiteral("XDG_MUSIC_DIR=\"%1\"\n").arg(musicDir).toUtf8());
        dirs.close();
        QString why;
        QVERIFY2(!morvek::fixtures::makeMp3(home + "/Tunes", "deftones - change.mp3", {}, {}, &why)
                      .isEmpty(),
                 qPrintable(why));
    }
    // The command as the package puts it on PATH: a link to the launcher.
    QVERIFY(QFile::link(qEnvironmentVariable("MORVEK_APP_DIR") + "/start", bin + "/morvekmp3"));

    morvek::sound::MonitorRecorder sink(morvek::sound::Clock::now());
    if (expected == QLatin1String("Tunes"))
        QVERIFY(sink.start());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    env.insert("XDG_CONFIG_HOME", home + "/.config");
    env.insert("XDG_DATA_HOME", at.filePath("data")); // the records of this run alone
    env.insert("PATH", bin + ":/usr/bin:/bin");
    QProcess menu;
    menu.setProcessEnvironment(env);
    menu.setWorkingDirectory(at.filePath("menu"));
    menu.setProcessChannelMode(QProcess::ForwardedChannels);
    menu.start("gio", {"launch", DESKTOP_ENTRY});
    QVERIFY(menu.waitForFinished(15000));
    QCOMPARE(menu.exitCode(), 0);

    int pid = 0;
    QTRY_VERIFY_WITH_TIMEOUT((pid = playerPid()) > 0, 10000);
    const QString folder = expected.startsWith('/') ? expected : home + '/' + expected;
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).canonicalFilePath(),
             QDir(folder).canonicalPath());
    if (expected == QLatin1String("Tunes")) {
        // The default track found there plays: a second of its tone at the sink.
        QTRY_VERIFY_WITH_TIMEOUT(sink.toneSeconds() >= 1.0, 10000);
    }
}

void DesktopEntryTest::cleanup() {
    // The launcher has ended; the programs it started go by their own ids.
    for (std::uint32_t w : x_.cardinals(x_.root(), "_NET_CLIENT_LIST")) {
        const auto pid = x_.cardinals(w, "_NET_WM_PID");
        if (!pid.empty() && pid[0] > 1)
            ::kill(static_cast<pid_t>(pid[0]), SIGTERM);
    }
    QTRY_VERIFY_WITH_TIMEOUT(x_.cardinals(x_.root(), "_NET_CLIENT_LIST").empty(), 5000);
}

QTEST_GUILESS_MAIN(DesktopEntryTest)
#include "DesktopEntryTest.moc"
