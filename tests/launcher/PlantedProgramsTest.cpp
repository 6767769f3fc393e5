// The real `start` as the package lays it out and from a shared sticky
// folder, with programs and modules that a second user planted under every
// name the launcher's lookups could take: a planted file that ran would
// append to the marker, which must never appear. Where the user's own player
// is there, the real player starts; where it is missing, the launcher tells
// one error and ends. And a user whose umask is 002 runs its own build.
// Runs as root: the second users are made for the test and removed after it.

#include "tests/harness/Desktop.h"
#include "tests/harness/ThrowawayUser.h"
#include "tests/support/SlowFuse.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <chrono>
#include <future>
#include <memory>
#include <signal.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using morvek::desktop::firstVisibleWindow;
using morvek::desktop::output;
using morvek::desktop::processGone;
using morvek::users::ThrowawayUser;

const QString Succeeded = QStringLiteral("DllRegisterServer in mp3play.ocx succeeded.");
const QString PlayerMissing = QStringLiteral("File not found: morvekmp3.exe");

bool setMode(const QString& path, mode_t mode) {
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool setOwner(const QString& path, uid_t uid, gid_t gid) {
    return ::lchown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

bool writeScript(const QString& path, const QByteArray& body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return setMode(path, 0755);
}

struct Run {
    bool finished = false;
    int exitCode = -1;
    qint64 ms = 0;
    QString said;     // stderr of the launcher and of what it started
    QString saidFile; // where that stderr goes, as they may go on after the launcher ends
};

// What the launcher and what it started have said on stderr so far.
QString saidSoFar(const Run& r) {
    QFile file(r.saidFile);
    return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
}

// The registration tool may still be telling how it went after the
// launcher ended: the launcher waits for the record, not for the tool. What
// was said, read again until `text` is in it, for 5 s at the most.
QString saidUntil(const Run& r, const QString& text) {
    QElapsedTimer waited;
    waited.start();
    QString said = saidSoFar(r);
    while (!said.contains(text) && waited.elapsed() < 5000) {
        QThread::msleep(50);
        said = saidSoFar(r);
    }
    return said;
}

} // namespace

class PlantedProgramsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;
    std::unique_ptr<ThrowawayUser> stranger_;
    QString marker_;
    int runs_ = 0;              // of run(), each saying into a file of its own
    QProcessEnvironment extra_; // set for the launcher on top of the rest

    QString at(const QString& relative) const { return root_->filePath(relative); }

    // The stranger's file at `path`: a script, or a copy of the test module
    // whose loading appends to the marker.
    void plant(const QString& path) {
        if (path.endsWith(".so") || path.endsWith(".ocx") || path.endsWith(".OCX")) {
            QVERIFY(QFile::copy(IMPOSTOR_MODULE, path));
            QVERIFY(setMode(path, 0755));
        } else {
            QVERIFY(writeScript(path, "echo \"ran $0\" >> " + QFile::encodeName(marker_) + "\n"));
        }
        QVERIFY(setOwner(path, stranger_->uid(), stranger_->gid()));
    }

    void copyOurs(const QString& folder, const QStringList& names) {
        const QString built = qEnvironmentVariable("MORVEK_APP_DIR");
        for (const QString& name : names)
            QVERIFY(QFile::copy(built + '/' + name, folder + '/' + name));
    }

    QString markerText() const {
        QFile file(marker_);
        return file.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(file.readAll()) : QString();
    }

    Run run(const QString& program, const QString& path, bool display,
            const ThrowawayUser* as = nullptr) {
        QProcess launcher;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!display) {
            // Every box is then a line on stderr, and nothing waits for a user.
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(QString::fromLatin1(name));
            env.insert("QT_QPA_PLATFORM", "offscreen");
        }
        env.insert("PATH", path);
        env.insert("MORVEK_TEST_MARKER", marker_);
        env.insert("HOME", at("home"));
        env.insert("XDG_DATA_HOME", at("home/data"));
        env.insert("XDG_RUNTIME_DIR", at("home/run"));
        for (const QString& name : extra_.keys())
            env.insert(name, extra_.value(name));
        launcher.setProcessEnvironment(env);
        launcher.setWorkingDirectory(at("here"));
        if (as)
            launcher.setChildProcessModifier([as] { as->becomeInChild(); });
        launcher.setProcessChannelMode(QProcess::SeparateChannels);
        Run result;
        result.saidFile = at(QStringLiteral("said-%1.log").arg(++runs_));
        launcher.setStandardErrorFile(result.saidFile);
        QElapsedTimer clock;
        clock.start();
        launcher.start(program, {});
        if (!launcher.waitForStarted())
            return result;
        if (display) {
            // The registration tool tells its outcome in a box; a user answers it.
            const QString box = firstVisibleWindow("--name", "^RegSvr32$", 10);
            if (!box.isEmpty())
                output("xdotool", {"windowactivate", "--sync", box, "key", "Return"});
        }
        result.finished = launcher.waitForFinished(20000);
        result.ms = clock.elapsed();
        if (!result.finished) {
            launcher.kill();
            launcher.waitForFinished();
        }
        result.exitCode = launcher.exitCode();
        // What the launcher started writes to the same stderr, and may still
        // write after this (saidUntil).
        QThread::msleep(300);
        result.said = saidSoFar(result);
        return result;
    }

    // Waits for the player's window and checks that the process behind it
    // runs `expected`; ends it.
    void expectPlayer(const QString& expected) {
        const QString window = firstVisibleWindow("--classname", "^MorvekMP3$", 15);
        QVERIFY2(!window.isEmpty(), "the player's window did not appear");
        const int pid = output("xdotool", {"getwindowpid", window}).toInt();
        QVERIFY(pid > 0);
        const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        ::kill(pid, SIGTERM);
        QVERIFY(processGone(pid, 10000));
        QCOMPARE(exe, expected);
    }

private slots:
    void init() {
        if (::geteuid() != 0)
            QSKIP("planting another user's files needs root");
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        // The users of the test walk through it to their own folders.
        QVERIFY(setMode(root_->path(), 0755));
        for (const char* folder : {"here", "home/data", "home/run"})
            QVERIFY(QDir().mkpath(at(folder)));
        QVERIFY(setMode(at("home/run"), 0700));
        marker_ = at("marker");
        stranger_ = std::make_unique<ThrowawayUser>("s");
        QVERIFY2(stranger_->made(), "useradd failed");
    }
    void cleanup() {
        root_.reset();
        stranger_.reset();
        extra_.clear();
    }

    // The package's layout: lib/morvekmp3 holds the programs, the control and
    // the message module; bin/morvekmp3, on PATH, is a link to the launcher.
    // The user types `morvekmp3`.
    void packageLayout_data() {
        QTest::addColumn<bool>("withPlayer");
        QTest::addColumn<bool>("copyOnPath"); // another launcher as bin2/morvekmp3
        QTest::newRow("player there") << true << false;
        QTest::newRow("player missing") << false << false;
        QTest::newRow("player missing, another launcher on PATH") << false << true;
    }
    void packageLayout() {
        QFETCH(bool, withPlayer);
        QFETCH(bool, copyOnPath);
        const QString lib = at("usr/lib/morvekmp3");
        QVERIFY(QDir().mkpath(lib) && QDir().mkpath(at("usr/bin")) && QDir().mkpath(at("bin2")));
        copyOurs(lib, {"start", "regsvr32", "mp3play.ocx", "start-messages.so"});
        if (withPlayer)
            copyOurs(lib, {"MorvekMP3"});
        QVERIFY(QFile::link("../lib/morvekmp3/start", at("usr/bin/morvekmp3")));
        if (copyOnPath)
            copyOurs(at("bin2"), {"start"});
        if (copyOnPath)
            QVERIFY(QFile::rename(at("bin2/start"), at("bin2/morvekmp3")));
        const QString path = at("usr/bin") + ':' + at("bin2") + ":/usr/bin:/bin";

        const Run r = run(at("usr/bin/morvekmp3"), path, withPlayer);
        QVERIFY2(r.finished, qPrintable(r.said));
        QCOMPARE(saidUntil(r, Succeeded).count(Succeeded), 1);
        if (withPlayer) {
            QCOMPARE(r.exitCode, 0);
            expectPlayer(lib + "/MorvekMP3");
        } else {
            // One error, and the launcher's end: not itself started again.
            QVERIFY2(r.ms < 5000, qPrintable(QString::number(r.ms)));
            QVERIFY(r.exitCode != 0);
            QVERIFY2(r.said.count(PlayerMissing) == 1, qPrintable(r.said));
            // The first file passed over is named; a copy that ran would have
            // registered and failed once more.
            QVERIFY2(r.said.contains(PlayerMissing + " (" + at("usr/bin/morvekmp3") +
                                     " is this program itself)"),
                     qPrintable(r.said));
        }
    }

    // The user's programs in a shared sticky folder (a 1777 one, like /tmp),
    // where the stranger adds files under every name the lookups could take.
    void sharedStickyFolder_data() {
        QTest::addColumn<QStringList>("ours");
        QTest::addColumn<QStringList>("theirs");
        QTest::addColumn<QString>("error"); // empty: the real player starts
        const QStringList all{"start", "regsvr32", "mp3play.ocx", "start-messages.so", "MorvekMP3"};
        const QStringList players{"MORVEKMP3", "Morvekmp3", "morvekmp3", "morvekmp3.exe",
                                  "MorvekMP3.EXE"};
        QTest::newRow("nothing planted") << all << QStringList{} << "";
        QTest::newRow("players planted beside ours")
            << all << players + QStringList{"REGSVR32", "Regsvr32.exe", "MP3PLAY.OCX"} << "";
        QTest::newRow("our player missing")
            << all.mid(0, 4) << players + QStringList{"MorvekMP3"}
            << PlayerMissing + " (" + "%1/morvekmp3.exe belongs to another user)";
        QTest::newRow("our registration tool and message module missing")
            << QStringList{"start", "mp3play.ocx", "MorvekMP3"}
            << QStringList{"regsvr32", "REGSVR32", "start-messages.so"}
            << "File not found: regsvr32 (%1/regsvr32 belongs to another user)";
    }
    void sharedStickyFolder() {
        QFETCH(QStringList, ours);
        QFETCH(QStringList, theirs);
        QFETCH(QString, error);
        const QString shared = at("shared");
        QVERIFY(QDir().mkpath(shared) && setMode(shared, 01777));
        copyOurs(shared, ours);
        for (const QString& name : theirs)
            plant(shared + '/' + name);

        const Run r = run(shared + "/start", "/usr/bin:/bin", error.isEmpty());
        QVERIFY2(r.finished, qPrintable(r.said));
        if (error.isEmpty()) {
            QCOMPARE(r.exitCode, 0);
            QCOMPARE(saidUntil(r, Succeeded).count(Succeeded), 1);
            expectPlayer(shared + "/MorvekMP3");
        } else {
            QVERIFY(r.exitCode != 0);
            QVERIFY2(r.said.count(error.arg(shared)) == 1, qPrintable(r.said));
        }
        QCOMPARE(markerText(), QString());
    }

    // The programs kept directly in a root-owned sticky folder, where the
    // stranger adds, as files of their own, what Qt would read beside a
    // program: a qt.conf that names a plugin folder of theirs, or a plugin
    // folder itself. Its plugin claims the platform theme that the desktop
    // asks for, so Qt would load it as it starts: in the registration tool's
    // box and the player, or in the launcher's own error box.
    void qtFilesBeside_data() {
        QTest::addColumn<bool>("qtConf"); // false: the plugin folder beside
        QTest::addColumn<bool>("withPlayer");
        QTest::newRow("qt.conf, regsvr32 and the player") << true << true;
        QTest::newRow("qt.conf, start's error box") << true << false;
        QTest::newRow("plugin folder, regsvr32 and the player") << false << true;
        QTest::newRow("plugin folder, start's error box") << false << false;
    }
    void qtFilesBeside() {
        QFETCH(bool, qtConf);
        QFETCH(bool, withPlayer);
        const QString shared = at("shared");
        QVERIFY(QDir().mkpath(shared) && setMode(shared, 01777));
        copyOurs(shared, {"start", "regsvr32", "mp3play.ocx", "start-messages.so"});
        if (withPlayer)
            copyOurs(shared, {"MorvekMP3"});
        const QString plugins = qtConf ? at("theirs") : shared;
        QVERIFY(QDir().mkpath(plugins + "/platformthemes"));
        const QString plugin = plugins + "/platformthemes/libplanted.so";
        QVERIFY(QFile::copy(PLANTED_QT_PLUGIN, plugin));
        QStringList theirs{plugins + "/platformthemes", plugin};
        if (qtConf) {
            // Qt's own platforms stay within reach, so that Qt starts at all.
            QVERIFY(QFile::link(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms",
                                plugins + "/platforms"));
            QFile conf(shared + "/qt.conf");
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write("[Paths]\nPlugins=" + QFile::encodeName(plugins) + "\n");
            conf.close();
            theirs << plugins << plugins + "/platforms" << conf.fileName();
        }
        for (const QString& path : theirs)
            QVERIFY(setOwner(path, stranger_->uid(), stranger_->gid()));
        extra_.insert("QT_QPA_PLATFORMTHEME", "gtk3");

        const Run r = run(shared + "/start", "/usr/bin:/bin", withPlayer);
        QVERIFY2(r.finished, qPrintable(r.said));
        QCOMPARE(saidUntil(r, Succeeded).count(Succeeded), 1);
        if (withPlayer) {
            QCOMPARE(r.exitCode, 0);
            expectPlayer(shared + "/MorvekMP3");
        } else {
            QVERIFY(r.exitCode != 0);
            QVERIFY2(r.said.count(PlayerMissing) == 1, qPrintable(r.said));
        }
        QCOMPARE(markerText(), QString());
    }

    // A link that the stranger put in a shared sticky folder, named as what
    // a lookup looks for, into a file system whose look-ups never answer (a
    // server that is gone): as the player, on PATH; as the control, beside
    // the registration tool, with our programs in that folder. Each lookup
    // tells that it was passed over and the launch ends, nothing ever
    // looking through it, so nothing there can hold it.
    void linkIntoAStallingMount_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("said"); // %1: the link
        QTest::newRow("the player's name on PATH")
            << "morvekmp3.exe" << PlayerMissing + " (%1 belongs to another user)";
        QTest::newRow("the control's name beside the tool")
            << "mp3play.ocx"
            << "The module \"mp3play.ocx\" failed to load.";
    }
    void linkIntoAStallingMount() {
        QFETCH(QString, name);
        QFETCH(QString, said);
        const bool player = name == "morvekmp3.exe";
        const QString shared = at("shared"), mount = at("mount");
        const QString app = player ? at("app") : shared;
        for (const QString& folder : {app, shared, mount})
            QVERIFY(QDir().mkpath(folder));
        QVERIFY(setMode(shared, 01777));
        copyOurs(app, {"start", "regsvr32", "start-messages.so"});
        const QString played = at("here/player.log");
        if (player)
            copyOurs(app, {"mp3play.ocx"});
        else
            QVERIFY(
                writeScript(app + "/MorvekMP3", "echo ran >> " + QFile::encodeName(played) + "\n"));
        morvek::fuse::SlowFuse stalling(mount);
        stalling.addStalledEntry(QString("/" + name).toStdString());
        const QString mounted = stalling.mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        const QString link = shared + '/' + name;
        QVERIFY(QFile::link(mount + '/' + name, link));
        QVERIFY(setOwner(link, stranger_->uid(), stranger_->gid()));
        // A lookup that did look is let go after a while, to be seen late.
        std::promise<void> ended;
        std::thread release([&stalling, done = ended.get_future()] {
            done.wait_for(std::chrono::seconds(8));
            stalling.release();
        });

        const Run r = run(app + "/start", shared + ":/usr/bin:/bin", false);
        ended.set_value();
        release.join();
        QVERIFY2(r.finished, qPrintable(r.said));
        QVERIFY2(r.ms < 5000, qPrintable(QString::number(r.ms)));
        QVERIFY2(r.said.count(QString(said).replace("%1", link)) == 1, qPrintable(r.said));
        QVERIFY2(r.said.contains(link + " belongs to another user"), qPrintable(r.said));
        QCOMPARE(stalling.stalledLookups(), 0);
        if (player) {
            QVERIFY(r.exitCode != 0);
            QCOMPARE(saidUntil(r, Succeeded).count(Succeeded), 1);
        } else {
            // The tool's outcome is not the launcher's: the player starts.
            QCOMPARE(r.exitCode, 0);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(played), 5000);
        }
    }

    // Runs `command` with sh as `user`; whether it ended well.
    static bool runAs(const ThrowawayUser& user, const QString& command) {
        QProcess sh;
        sh.setChildProcessModifier([&user] { user.becomeInChild(); });
        sh.setProcessChannelMode(QProcess::ForwardedChannels);
        sh.start("/bin/sh", {"-c", command});
        return sh.waitForFinished(30000) && sh.exitStatus() == QProcess::NormalExit &&
               sh.exitCode() == 0;
    }

    // A user whose umask is 002 builds into folders of mode 0775 and files of
    // 0775 and 0664, in the user's private group: its own `start` runs its
    // own registration tool on its own control, and its player. Once another
    // user may write there, through that group (as a member, as a primary
    // group, through a second group entry with its id, or as a user whose
    // passwd entry is too long to read easily) or through an ACL, nothing
    // there runs: what the other user rewrote would append to the marker.
    void groupWritableOwnBuild_data() {
        QTest::addColumn<QString>("others");  // how another user may write there
        QTest::addColumn<QString>("refused"); // %1 the build; empty: it runs
        const QString group = "%1 is writable by its group and has no sticky bit";
        QTest::newRow("private group") << ""
                                       << "";
        QTest::newRow("a second member") << "member" << group;
        QTest::newRow("another user's primary group too") << "primary" << group;
        QTest::newRow("a second group entry with its id") << "same id" << group;
        QTest::newRow("a user of the group whose passwd entry is over 16 KiB")
            << "long entry" << group;
        QTest::newRow("files that inherit an ACL naming another user")
            << "default ACL"
            << "%1/app/regsvr32 is writable by another user";
        QTest::newRow("a folder whose ACL lets another user add files")
            << "folder ACL"
            << "%1/app is writable by another user and has no sticky bit";
    }
    void groupWritableOwnBuild() {
        QFETCH(QString, others);
        QFETCH(QString, refused);
        // A second group entry with the builder's group id, and its removal
        // however the test ends: after the builder's, as groupdel keeps a
        // group whose id is still a user's primary group.
        const QString alias = QStringLiteral("mvt%1g").arg(::getpid());
        struct GroupAlias {
            QString name;
            ~GroupAlias() {
                if (!name.isEmpty())
                    morvek::users::runTool("groupdel", {name});
            }
        } aliasMade;
        ThrowawayUser builder("b");
        QVERIFY2(builder.made(), "useradd failed");
        std::unique_ptr<ThrowawayUser> second;
        if (others == "member") {
            QVERIFY(stranger_->join(builder.name()));
        } else if (others == "primary") {
            second = std::make_unique<ThrowawayUser>("p", QStringList{"-g", builder.name()});
            QVERIFY2(second->made(), "useradd failed");
        } else if (others == "same id") {
            QCOMPARE(morvek::users::runTool("groupadd",
                                            {"-o", "-g", QString::number(builder.gid()), alias}),
                     0);
            aliasMade.name = alias;
            QVERIFY(stranger_->join(alias));
        } else if (others == "long entry") {
            second = std::make_unique<ThrowawayUser>(
                "l", QStringList{"-g", builder.name(), "-c", QString(17000, 'x')});
            QVERIFY2(second->made(), "useradd failed");
        }

        const QString build = at("build");
        const QString app = build + "/app";
        QVERIFY(QDir().mkpath(app));
        // Files made in the folder from now on inherit the other user's right.
        if (others == "default ACL")
            QCOMPARE(
                QProcess::execute("setfacl", {"-d", "-m", "u:" + stranger_->name() + ":rwx", app}),
                0);
        copyOurs(app, {"start", "regsvr32", "mp3play.ocx", "start-messages.so"});
        // The player here only says that it ran: a display is not what this is about.
        const QString played = at("here/player.log");
        QVERIFY(writeScript(app + "/MorvekMP3", "echo ran >> " + QFile::encodeName(played) + "\n"));
        for (const QString& file : QDir(app).entryList(QDir::Files))
            QVERIFY(setMode(app + '/' + file, file.endsWith(".ocx") ? 0664 : 0775));
        for (const QString& path : {build, app})
            QVERIFY(setMode(path, 0775));
        for (const QString& path :
             {build, app, app + "/start", app + "/regsvr32", app + "/mp3play.ocx",
              app + "/start-messages.so", app + "/MorvekMP3"})
            QVERIFY(setOwner(path, builder.uid(), builder.gid()));
        for (const QString& path :
             {at("home"), at("home/data"), at("home/run"), at("here"), root_->path()})
            QVERIFY(setOwner(path, path == root_->path() ? 0 : builder.uid(), builder.gid()));
        if (others == "folder ACL")
            QCOMPARE(QProcess::execute("setfacl", {"-m", "u:" + stranger_->name() + ":rwx", app}),
                     0);

        // The other user uses the right it was given: it rewrites the control
        // and the player in place, or adds its own file to the folder.
        marker_ = at("here/marker");
        const QByteArray marker = QFile::encodeName(marker_);
        if (others == "default ACL") {
            // Their copy of the module: the build folder may be in a home
            // that the other user cannot enter.
            const QString theirs = at("theirs.ocx");
            QVERIFY(QFile::copy(IMPOSTOR_MODULE, theirs));
            QVERIFY(setOwner(theirs, stranger_->uid(), stranger_->gid()));
            QVERIFY(runAs(*stranger_, "cat " + theirs + " > " + app +
                                          "/mp3play.ocx && printf '#!/bin/sh\\necho ran $0 >> " +
                                          marker + "\\n' > " + app + "/MorvekMP3"));
            QCOMPARE(QFileInfo(app + "/MorvekMP3").ownerId(), builder.uid());
        } else if (others == "folder ACL") {
            QVERIFY(
                runAs(*stranger_, "printf '[Paths]\\nPlugins=/nowhere\\n' > " + app + "/qt.conf"));
            QCOMPARE(QFileInfo(app + "/qt.conf").ownerId(), stranger_->uid());
        }

        const Run r = run(app + "/start", "/usr/bin:/bin", false, &builder);
        QVERIFY2(r.finished, qPrintable(r.said));
        if (refused.isEmpty()) {
            QVERIFY2(r.exitCode == 0, qPrintable(r.said));
            QVERIFY2(saidUntil(r, Succeeded).count(Succeeded) == 1,
                     qPrintable(saidUntil(r, Succeeded)));
            // Started as the launcher ended: it may still be on its way.
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(played), 5000);
        } else {
            // What the other user rewrote must not have run, started by the
            // launcher or loaded by the registration tool.
            QTest::qWait(300); // what was started may still be on its way
            QCOMPARE(markerText(), QString());
            QVERIFY(r.exitCode != 0);
            QVERIFY2(r.said.contains("File not found: regsvr32 (" + refused.arg(build) + ")"),
                     qPrintable(r.said));
            QCOMPARE(r.said.count(Succeeded), 0);
            QVERIFY(!QFileInfo::exists(played));
        }
        second.reset();
    }

    // The user's programs on a file system that another user mounted from
    // /etc/fstab (`loop`): an ext4 image of theirs, whose files claim to be
    // the user's, holds the real `start` and registration tool beside their
    // own control and player. With `users` libmount records no one; with
    // `user` it records them in its utab, and the fstab line is gone by the
    // time `start` runs. Neither is trusted: nothing from it runs.
    void userMountOfAnImage_data() {
        QTest::addColumn<QString>("option");
        QTest::newRow("users, as fstab lists it") << "users";
        QTest::newRow("user, recorded as theirs") << "user";
    }
    void userMountOfAnImage() {
        QFETCH(QString, option);
        ThrowawayUser victim("v");
        QVERIFY2(victim.made(), "useradd failed");
        marker_ = at("here/marker");

        // The image's files, as the other user lays them out.
        const QString files = at("files");
        QVERIFY(QDir().mkpath(files));
        copyOurs(files, {"start", "regsvr32", "start-messages.so"});
        QVERIFY(QFile::copy(IMPOSTOR_MODULE, files + "/mp3play.ocx"));
        QVERIFY(writeScript(files + "/MorvekMP3",
                            "echo \"ran $0\" >> " + QFile::encodeName(marker_) + "\n"));
        for (const QString& name : QDir(files).entryList(QDir::Files))
            QVERIFY(setMode(files + '/' + name, 0755) &&
                    setOwner(files + '/' + name, victim.uid(), victim.gid()));
        QVERIFY(setMode(files, 0755) && setOwner(files, victim.uid(), victim.gid()));
        const QString image = at("theirs.img");
        QCOMPARE(QProcess::execute("mkfs.ext4", {"-q", "-d", files, image, "64M"}), 0);
        QVERIFY(setOwner(image, stranger_->uid(), stranger_->gid()));

        const QString app = at("app");
        QVERIFY(QDir().mkpath(app) && setOwner(app, victim.uid(), victim.gid()));
        for (const QString& path : {at("home"), at("home/data"), at("home/run"), at("here")})
            QVERIFY(setOwner(path, victim.uid(), victim.gid()));

        // /etc/fstab with the line that lets users mount the image, and as it
        // was again however the test ends; the image unmounted before that.
        struct Fstab {
            QByteArray saved;
            bool changed = false;
            void restore() {
                if (!changed)
                    return;
                QFile file("/etc/fstab");
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                    changed = file.write(saved) != saved.size();
            }
            ~Fstab() { restore(); }
        } fstab;
        struct Mounted {
            QString at;
            ~Mounted() {
                if (!at.isEmpty())
                    QProcess::execute("umount", {at});
            }
        } mounted;
        {
            QFile file("/etc/fstab");
            QVERIFY(file.open(QIODevice::ReadWrite));
            fstab.saved = file.readAll();
            fstab.changed = true;
            QVERIFY(file.write("\n" + QFile::encodeName(image) + ' ' + QFile::encodeName(app) +
                               " ext4 loop," + option.toLatin1() + ",exec,noauto 0 0\n") > 0);
        }
        QVERIFY(runAs(*stranger_, "mount " + app));
        mounted.at = app;
        QCOMPARE(QFileInfo(app + "/regsvr32").ownerId(), victim.uid());
        if (option == "user")
            fstab.restore();

        const Run r = run(app + "/start", "/usr/bin:/bin", false, &victim);
        QVERIFY2(r.finished, qPrintable(r.said));
        QTest::qWait(300); // what was started may still be on its way
        QCOMPARE(markerText(), QString());
        QVERIFY(r.exitCode != 0);
        QVERIFY2(r.said.contains("File not found: regsvr32 (" + app +
                                 " is on a file system that another user mounted)"),
                 qPrintable(r.said));
    }
};

QTEST_GUILESS_MAIN(PlantedProgramsTest)
#include "PlantedProgramsTest.moc"
