// The launcher `start`, run as the user runs it, beside stand-ins for the
// registration tool and the player that write down how they were started.

#include "platform/com/Registry.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

void writeScript(const QString& path, const QString& body) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(QStringLiteral("#!/bin/sh\n%1").arg(body).toUtf8());
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner));
}

// Each stand-in appends "name|arguments|folder" to the log when it starts.
// The registration tool takes a moment before it says it is done, so a
// player started before then shows in the order of the lines.
QString standInBody(const QString& name, const QString& registration) {
    QString body = QStringLiteral("echo \"%1|$*|$(pwd -P)\" >> \"$LAUNCHER_TEST_LOG\"\n").arg(name);
    if (name != QLatin1String("regsvr32"))
        return body;
    if (registration == QLatin1String("hangs"))
        return body + QStringLiteral("echo $$ > \"$LAUNCHER_TEST_LOG.hung\"\nexec sleep 60\n");
    body += QStringLiteral("sleep 0.3\necho \"regsvr32 done\" >> \"$LAUNCHER_TEST_LOG\"\n");
    if (registration == QLatin1String("fails"))
        body += QStringLiteral("exit 3\n");
    return body;
}

struct Run {
    int exitCode = -1;
    QProcess::ExitStatus exitStatus = QProcess::CrashExit;
    QString stderrText;
};

// A run followed to the end of everything it started: its stderr, which all
// of them share, closes once the last of them has ended.
struct WholeRun {
    bool ended = false; // the last one ended within the run's time
    qint64 ms = 0;
    int exitCode = -1; // the launcher's own
    QString said;
};

const QString StartedAgain = QStringLiteral("this start was started by what the start of process");

// The loop's stand-ins: a start that the launcher's own tool or player runs
// again. Left to itself such a loop would not end; past 20 lines the tool
// ends the start that ran it, so that a failing run still ends.
const QString BoundedTool =
    QStringLiteral("echo \"regsvr32|$*\" >> \"$LAUNCHER_TEST_LOG\"\n"
                   "[ \"$(wc -l < \"$LAUNCHER_TEST_LOG\")\" -gt 20 ] && kill -9 $PPID\n"
                   "exit 0\n");

} // namespace

class LauncherTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startsRegistrationThenPlayer_data();
    void startsRegistrationThenPlayer();
    void secondRunRepeatsBoth();
    void playerStartsOnceTheControlIsRegistered();
    void playerStartsWhenTheRecordArrives();
    void startupNoticeReachesThePlayerAlone_data();
    void startupNoticeReachesThePlayerAlone();
    void startedAgainWithinItsLaunch_data();
    void startedAgainWithinItsLaunch();
    void startsFromAFolderNamedInLatin1();
    void refusedRunStartsNothing_data();
    void refusedRunStartsNothing();

private:
    // Places stand-ins: "regsvr32" is the real stand-in, "decoy:regsvr32" one
    // that must never run.
    void place(const QString& folder, const QStringList& programs, const QString& registration);
    QProcessEnvironment environment() const;
    Run runLauncher(const QStringList& arguments = {});
    WholeRun runToTheEnd(const QByteArray& launcher);
    QStringList logLines(int atLeast);
    QStringList expand(const QStringList& lines) const;

    std::unique_ptr<QTemporaryDir> root_;
    QString app_, path_, cwd_, log_, data_;
    QProcessEnvironment extra_; // set for the launcher on top of the rest
};

void LauncherTest::init() {
    const QString launcher = qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/start");
    QVERIFY2(QFileInfo(launcher).isExecutable(), qPrintable(launcher));
    root_ = std::make_unique<QTemporaryDir>();
    QVERIFY(root_->isValid());
    const QDir root(root_->path());
    app_ = root.filePath("app");
    path_ = root.filePath("on-path");
    cwd_ = root.filePath("elsewhere");
    log_ = root.filePath("log");
    data_ = root.filePath("data");
    for (const QString& folder : {app_, path_, cwd_})
        QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::copy(launcher, app_ + QStringLiteral("/start")));
    // The launcher's error box comes from its module beside it.
    QVERIFY(
        QFile::copy(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/start-messages.so"),
                    app_ + QStringLiteral("/start-messages.so")));
}

void LauncherTest::cleanup() {
    // A registration tool that never ends is stopped here, by its own id.
    QFile hung(log_ + QStringLiteral(".hung"));
    if (hung.open(QIODevice::ReadOnly)) {
        const int pid = hung.readAll().trimmed().toInt();
        if (pid > 0)
            ::kill(pid, SIGKILL);
    }
    root_.reset();
    extra_.clear();
}

void LauncherTest::place(const QString& folder, const QStringList& programs,
                         const QString& registration) {
    for (const QString& entry : programs) {
        if (entry.startsWith(QLatin1String("decoy:"))) {
            const QString name = entry.mid(6);
            writeScript(folder + QLatin1Char('/') + name,
                        QStringLiteral("echo \"decoy %1\" >> \"$LAUNCHER_TEST_LOG\"\n").arg(name));
        } else {
            writeScript(folder + QLatin1Char('/') + entry, standInBody(entry, registration));
        }
    }
}

QProcessEnvironment LauncherTest::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // No display, and a windowing platform that needs none: a run that does
    // not fail must not open one, and a failing run must still tell its
    // message.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // Empty and "." entries name the current folder; it must still not be searched.
    env.insert("PATH", path_ + QStringLiteral("::.:/usr/bin:/bin"));
    env.insert("LAUNCHER_TEST_LOG", log_);
    env.insert("XDG_DATA_HOME", data_); // the records of this run alone
    for (const QString& name : extra_.keys())
        env.insert(name, extra_.value(name));
    return env;
}

Run LauncherTest::runLauncher(const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(cwd_);
    process.start(app_ + QStringLiteral("/start"), arguments);
    Run run;
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.exitCode = process.exitCode();
    run.exitStatus = process.exitStatus();
    run.stderrText = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// Started by its path as bytes, which a QString may not hold, from the usual
// folder; waits up to 10 s for the end of all it started.
WholeRun LauncherTest::runToTheEnd(const QByteArray& launcher) {
    WholeRun run;
    std::vector<QByteArray> words;
    for (const QString& entry : environment().toStringList())
        words.push_back(QFile::encodeName(entry));
    std::vector<char*> env;
    for (QByteArray& word : words)
        env.push_back(word.data());
    env.push_back(nullptr);
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const QByteArray cwd = QFile::encodeName(cwd_);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.constData());
    QByteArray program = launcher;
    char* argv[] = {program.data(), nullptr};
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(err[1]);
    if (spawned != 0) {
        ::close(err[0]);
        return run;
    }
    QByteArray said;
    for (;;) {
        pollfd fd{err[0], POLLIN, 0};
        const qint64 left = 10000 - clock.elapsed();
        if (left <= 0)
            break;
        // A signal (Qt's own SIGCHLD handler, as a child ends) cuts a poll
        // or a read short; neither is the end of the launch.
        const int ready = ::poll(&fd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        char chunk[4096];
        const ssize_t n = ::read(err[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            run.ended = n == 0;
            break;
        }
        said.append(chunk, n);
    }
    run.ms = clock.elapsed();
    ::close(err[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    run.said = QString::fromLocal8Bit(said);
    return run;
}

// The player's stand-in may still be on its way when the launcher has ended.
QStringList LauncherTest::logLines(int atLeast) {
    QStringList lines;
    for (int i = 0; i < 100; ++i) {
        QFile file(log_);
        lines.clear();
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
        if (lines.size() >= atLeast)
            break;
        QTest::qWait(50);
    }
    return lines;
}

QStringList LauncherTest::expand(const QStringList& lines) const {
    QStringList out;
    const QString cwd = QDir(cwd_).canonicalPath();
    for (const QString& line : lines)
        out << QString(line).replace(QStringLiteral("$CWD"), cwd);
    return out;
}

void LauncherTest::startsRegistrationThenPlayer_data() {
    QTest::addColumn<QStringList>("beside");
    QTest::addColumn<QStringList>("onPath");
    QTest::addColumn<QStringList>("inCwd");
    QTest::addColumn<QString>("registration");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("missing"); // the program a failed run names; empty: succeeds

    const QStringList both{"regsvr32", "MorvekMP3"};
    const QStringList normal{"regsvr32|mp3play.ocx|$CWD", "regsvr32 done", "MorvekMP3||$CWD"};
    const QStringList decoys{"decoy:regsvr32", "decoy:MorvekMP3", "decoy:morvekmp3.exe"};

    QTest::newRow("normal run") << both << QStringList{} << QStringList{} << "quick" << normal
                                << "";
    QTest::newRow("player missing") << QStringList{"regsvr32"} << QStringList{} << QStringList{}
                                    << "quick" << normal.mid(0, 2) << "morvekmp3.exe";
    QTest::newRow("registration tool missing")
        << QStringList{"MorvekMP3"} << QStringList{} << QStringList{} << "quick" << QStringList{}
        << "regsvr32";
    QTest::newRow("registration tool on PATH")
        << QStringList{"MorvekMP3"} << QStringList{"regsvr32"} << QStringList{} << "quick" << normal
        << "";
    QTest::newRow("own folder before PATH")
        << both << QStringList{"decoy:regsvr32", "decoy:MorvekMP3"} << QStringList{} << "quick"
        << normal << "";
    QTest::newRow("same names in the current folder")
        << both << QStringList{} << decoys << "quick" << normal << "";
    QTest::newRow("only in the current folder")
        << QStringList{} << QStringList{} << decoys << "quick" << QStringList{} << "regsvr32";
    QTest::newRow("registration fails")
        << both << QStringList{} << QStringList{} << "fails" << normal << "";
    QTest::newRow("registration never ends")
        << both << QStringList{} << QStringList{} << "hangs"
        << QStringList{"regsvr32|mp3play.ocx|$CWD", "MorvekMP3||$CWD"} << "";
}

void LauncherTest::startsRegistrationThenPlayer() {
    QFETCH(QStringList, beside);
    QFETCH(QStringList, onPath);
    QFETCH(QStringList, inCwd);
    QFETCH(QString, registration);
    QFETCH(QStringList, expected);
    QFETCH(QString, missing);
    place(app_, beside, registration);
    place(path_, onPath, registration);
    place(cwd_, inCwd, registration);

    const Run run = runLauncher();
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    if (missing.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        // Nothing to say, and no windowing system tried.
        QCOMPARE(run.stderrText, QString());
    } else {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.stderrText.contains(QStringLiteral("File not found: ") + missing),
                 qPrintable(run.stderrText));
    }
    QCOMPARE(logLines(expected.size()), expand(expected));
}

void LauncherTest::secondRunRepeatsBoth() {
    place(app_, {"regsvr32", "MorvekMP3"}, "quick");
    const QStringList once =
        expand({"regsvr32|mp3play.ocx|$CWD", "regsvr32 done", "MorvekMP3||$CWD"});
    QCOMPARE(runLauncher().exitCode, 0);
    QCOMPARE(logLines(3), once);
    QCOMPARE(runLauncher().exitCode, 0);
    QCOMPARE(logLines(6), once + once);
}

// The registration tool may sit on its message box until the user answers;
// once its record names the control beside the launcher, the player starts.
void LauncherTest::playerStartsOnceTheControlIsRegistered() {
    place(app_, {"regsvr32", "MorvekMP3"}, "hangs");
    QFile(app_ + QStringLiteral("/mp3play.ocx")).open(QIODevice::WriteOnly);
    qputenv("XDG_DATA_HOME", data_.toUtf8());
    std::string error;
    QVERIFY2(platform::com::writeClassRecord(
                 {"{3B00B10D-6EF0-11D1-A6AA-0020AFE4DE54}", "MPEGPLAYLib.Mp3Play",
                  (app_ + QStringLiteral("/mp3play.ocx")).toStdString()},
                 &error),
             error.c_str());
    qunsetenv("XDG_DATA_HOME");
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(runLauncher().exitCode, 0);
    QVERIFY2(clock.elapsed() < 2500, qPrintable(QString::number(clock.elapsed())));
    // Both were started, the tool first (the other rows hold the order); with
    // the record already there the player follows at once, so either stand-in
    // may write its line first.
    QStringList started = logLines(2);
    started.sort();
    QCOMPARE(started, expand({"MorvekMP3||$CWD", "regsvr32|mp3play.ocx|$CWD"}));
}

// The record arrives while the tool runs on, and its folders do not exist
// before it: the player starts as it arrives, not when the wait runs out.
void LauncherTest::playerStartsWhenTheRecordArrives() {
    place(app_, {"regsvr32", "MorvekMP3"}, "hangs");
    QFile(app_ + QStringLiteral("/mp3play.ocx")).open(QIODevice::WriteOnly);
    QVERIFY(!QFileInfo::exists(data_));
    const std::string module = (app_ + QStringLiteral("/mp3play.ocx")).toStdString();
    qputenv("XDG_DATA_HOME", data_.toUtf8());
    std::string error;
    bool written = false;
    std::thread registrar([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        written = platform::com::writeClassRecord(
            {"{3B00B10D-6EF0-11D1-A6AA-0020AFE4DE54}", "MPEGPLAYLib.Mp3Play", module}, &error);
    });
    QElapsedTimer clock;
    clock.start();
    const Run run = runLauncher();
    const qint64 took = clock.elapsed();
    registrar.join();
    qunsetenv("XDG_DATA_HOME");
    QVERIFY2(written, error.c_str());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(took >= 600 && took < 2500, qPrintable(QString::number(took)));
    QCOMPARE(logLines(2), expand({"regsvr32|mp3play.ocx|$CWD", "MorvekMP3||$CWD"}));
}

void LauncherTest::startupNoticeReachesThePlayerAlone_data() {
    QTest::addColumn<QStringList>("given"); // NAME=VALUE for the launcher
    QTest::addColumn<QString>("registration");
    QTest::addColumn<QString>("player");

    const QString none = QStringLiteral("DESKTOP_STARTUP_ID=-|XDG_ACTIVATION_TOKEN=-");
    QTest::newRow("X11 start-up id") << QStringList{"DESKTOP_STARTUP_ID=menu-7_TIME4242"} << none
                                     << "DESKTOP_STARTUP_ID=menu-7_TIME4242|XDG_ACTIVATION_TOKEN=-";
    QTest::newRow("Wayland activation token") << QStringList{"XDG_ACTIVATION_TOKEN=tok-1"} << none
                                              << "DESKTOP_STARTUP_ID=-|XDG_ACTIVATION_TOKEN=tok-1";
    QTest::newRow("both") << QStringList{"DESKTOP_STARTUP_ID=a_TIME1", "XDG_ACTIVATION_TOKEN=b"}
                          << none << "DESKTOP_STARTUP_ID=a_TIME1|XDG_ACTIVATION_TOKEN=b";
    QTest::newRow("none") << QStringList{} << none << none;
    // A launcher started by a player's start (or by hand with the name set)
    // tells its own player of its own tool, and the tool of none.
    QTest::newRow("tool of an earlier start named")
        << QStringList{"MORVEK_STARTED_WITH=1"} << none << none;
}

// Each stand-in writes down the notice it was given; the player's also the
// process it was told its start shares, which must be the tool's.
void LauncherTest::startupNoticeReachesThePlayerAlone() {
    QFETCH(QStringList, given);
    QFETCH(QString, registration);
    QFETCH(QString, player);
    const QString record = QStringLiteral(
        "echo \"$0|DESKTOP_STARTUP_ID=${DESKTOP_STARTUP_ID--}|XDG_ACTIVATION_TOKEN="
        "${XDG_ACTIVATION_TOKEN--}|$$|${MORVEK_STARTED_WITH--}\" >> \"$LAUNCHER_TEST_LOG\"\n");
    writeScript(app_ + QStringLiteral("/regsvr32"), record);
    writeScript(app_ + QStringLiteral("/MorvekMP3"), record);
    for (const QString& entry : given)
        extra_.insert(entry.section('=', 0, 0), entry.section('=', 1));

    QCOMPARE(runLauncher().exitCode, 0);
    const QStringList lines = logLines(2);
    QCOMPARE(lines.size(), 2);
    const QStringList tool = lines[0].split('|'), started = lines[1].split('|');
    QCOMPARE(tool.size(), 5);
    QCOMPARE(started.size(), 5);
    QVERIFY2(tool[0].endsWith(QLatin1String("/regsvr32")), qPrintable(lines[0]));
    QCOMPARE(tool.mid(1, 2).join('|'), registration);
    QCOMPARE(tool[4], QStringLiteral("-"));
    QVERIFY2(started[0].endsWith(QLatin1String("/MorvekMP3")), qPrintable(lines[1]));
    QCOMPARE(started.mid(1, 2).join('|'), player);
    QCOMPARE(started[4], tool[3]);
}

void LauncherTest::startedAgainWithinItsLaunch_data() {
    QTest::addColumn<QString>("loop");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("a player that is a script running start")
        << "script" << QStringList{"regsvr32|mp3play.ocx", "player"};
    QTest::newRow("two launchers on PATH that find each other")
        << "launchers" << QStringList{"regsvr32|mp3play.ocx"};
}

// A start that what a start started runs again, directly or not, starts
// nothing: it tells so once, and the whole launch ends at once.
void LauncherTest::startedAgainWithinItsLaunch() {
    QFETCH(QString, loop);
    QFETCH(QStringList, expected);
    writeScript(app_ + QStringLiteral("/regsvr32"), BoundedTool);
    if (loop == QLatin1String("script")) {
        writeScript(
            app_ + QStringLiteral("/morvekmp3.exe"),
            QStringLiteral("echo player >> \"$LAUNCHER_TEST_LOG\"\nexec '%1/start'\n").arg(app_));
    } else {
        // On PATH: a copy of the launcher without the note that names it,
        // which takes it for the player and which cannot know its own kind,
        // with a tool of its own; and, further on, the player's name as a
        // link to the first launcher.
        const QString second = root_->filePath(QStringLiteral("on-path-too"));
        QVERIFY(QDir().mkpath(second));
        QCOMPARE(QProcess::execute(QStringLiteral("objcopy"),
                                   {QStringLiteral("--remove-section=.note.morvek.program"),
                                    app_ + QStringLiteral("/start"),
                                    path_ + QStringLiteral("/morvekmp3")}),
                 0);
        writeScript(path_ + QStringLiteral("/regsvr32"), BoundedTool);
        QVERIFY(QFile::link(app_ + QStringLiteral("/start"),
                            second + QStringLiteral("/morvekmp3.exe")));
        extra_.insert(QStringLiteral("PATH"),
                      path_ + QLatin1Char(':') + second + QStringLiteral(":/usr/bin:/bin"));
    }

    const WholeRun run = runToTheEnd(QFile::encodeName(app_ + QStringLiteral("/start")));
    QVERIFY2(run.ended, qPrintable(run.said));
    // Each start that got going ran a tool: one start in all.
    QFile file(log_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts), expected);
    QVERIFY2(run.said.count(StartedAgain) == 1, qPrintable(run.said));
    QVERIFY2(run.ms < 5000, qPrintable(QString::number(run.ms)));
}

// Folder names are bytes: the launcher in a folder named in Latin-1, which
// no UTF-8 text holds, finds its tool and its player beside it all the same.
void LauncherTest::startsFromAFolderNamedInLatin1() {
    const QByteArray folder = QFile::encodeName(root_->path()) + "/caf\xe9";
    QVERIFY(::rename(QFile::encodeName(app_).constData(), folder.constData()) == 0);
    const QByteArray launcher = folder + "/start";
    for (const char* name : {"regsvr32", "MorvekMP3"}) {
        const QByteArray path = folder + '/' + name;
        QFile file;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
        QVERIFY(fd >= 0);
        QVERIFY(file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        file.write(QStringLiteral("#!/bin/sh\n%1").arg(standInBody(name, "quick")).toUtf8());
        file.close();
    }

    const WholeRun run = runToTheEnd(launcher);
    QVERIFY2(run.ended, qPrintable(run.said));
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.said, QString());
    QCOMPARE(logLines(3),
             expand({"regsvr32|mp3play.ocx|$CWD", "regsvr32 done", "MorvekMP3||$CWD"}));
}

void LauncherTest::refusedRunStartsNothing_data() {
    QTest::addColumn<QString>("display"); // "offscreen": a platform that needs none
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    // As over ssh.
    QTest::newRow("no display")
        << QString() << QStringList{}
        << "start: no display: DISPLAY is not set; the player is not started\n";
    QTest::newRow("unreachable display")
        << ":4711" << QStringList{}
        << "start: no display: DISPLAY \":4711\" cannot be reached; the player is not started\n";
    QTest::newRow("unknown argument")
        << "offscreen" << QStringList{"song.mp3"}
        << "start: unknown argument \"song.mp3\"; the one option is --in-music-folder\n";
}

// Neither the registration tool nor the player is started.
void LauncherTest::refusedRunStartsNothing() {
    QFETCH(QString, display);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QVERIFY2(!QFile::exists("/tmp/.X11-unix/X4711"), "display :4711 exists here");
    place(app_, {"regsvr32", "MorvekMP3"}, "quick");
    if (display != QLatin1String("offscreen")) {
        extra_.insert("QT_QPA_PLATFORM", QString()); // Qt's own choice, which needs a display
        if (!display.isEmpty())
            extra_.insert("DISPLAY", display);
    }
    const Run run = runLauncher(arguments);
    QCOMPARE(run.exitStatus, QProcess::NormalExit);
    QCOMPARE(run.stderrText, said);
    QCOMPARE(run.exitCode, 1);
    // A program started would have written its line by now.
    QTest::qWait(300);
    QVERIFY2(!QFile::exists(log_), qPrintable(logLines(0).join('\n')));
}

QTEST_GUILESS_MAIN(LauncherTest)
#include "LauncherTest.moc"
