// `start` run as a user runs it, from a folder that holds a stray module named
// like the control: the real registration tool registers the real control
// beside `start`, the player loads that one, and the stray module never runs.
// The programs are copied into a folder of the user's own under /tmp, where
// a build or an unpacked archive would sit: that folder is trusted, and the
// real control loads from it.

#include "mp3play/Members.h"
#include "platform/com/Registry.h"
#include "tests/harness/Desktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <signal.h>

namespace {

using morvek::desktop::firstVisibleWindow;
using morvek::desktop::output;
using morvek::desktop::processGone;

} // namespace

class TrustedStartTest : public QObject {
    Q_OBJECT

private slots:
    void strayModuleInTheStartFolderNeverRuns_data();
    void strayModuleInTheStartFolderNeverRuns();
};

void TrustedStartTest::strayModuleInTheStartFolderNeverRuns_data() {
    QTest::addColumn<QString>("stray"); // file name in the start folder, or empty
    QTest::newRow("nothing planted") << "";
    QTest::newRow("mp3play.ocx") << "mp3play.ocx";
    QTest::newRow("MP3PLAY.OCX") << "MP3PLAY.OCX";
    QTest::newRow("Mp3Play.ocx") << "Mp3Play.ocx";
}

void TrustedStartTest::strayModuleInTheStartFolderNeverRuns() {
    QFETCH(QString, stray);
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("MORVEK_SINK"),
             "runs on the X and sound server harness");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = root.filePath("app");
    const QString here = root.filePath("here");
    const QString marker = root.filePath("marker");
    QVERIFY(QDir().mkpath(app) && QDir().mkpath(here));
    const QString built = qEnvironmentVariable("MORVEK_APP_DIR");
    for (const char* name : {"start", "regsvr32", "MorvekMP3", "mp3play.ocx"})
        QVERIFY(QFile::copy(built + '/' + name, app + '/' + name));
    const QString real = app + QStringLiteral("/mp3play.ocx");

    qputenv("XDG_DATA_HOME", QFile::encodeName(root.filePath("data")));
    if (!stray.isEmpty()) {
        // A stray module that answers to the control's ids and registers
        // itself as the control, and a record left from a run that took it:
        // only a new registration of the real control stops it being loaded.
        const QString planted = here + '/' + stray;
        QVERIFY(QFile::copy(IMPOSTOR_MODULE, planted));
        std::string error;
        QVERIFY2(platform::com::writeClassRecord(
                     {mp3play::members::ClassId, mp3play::members::ProgId, planted.toStdString()},
                     &error),
                 error.c_str());
    }

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    env.insert("MORVEK_TEST_MARKER", marker);
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(here);
    launcher.start(app + QStringLiteral("/start"), {});
    QVERIFY(launcher.waitForStarted());

    // The registration tool tells its outcome in a box; a user answers it.
    const QString box = firstVisibleWindow("--name", "^RegSvr32$", 10);
    QVERIFY2(!box.isEmpty(), "the registration tool showed no box");
    output("xdotool", {"windowactivate", "--sync", box, "key", "Return"});
    QVERIFY(launcher.waitForFinished(20000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QCOMPARE(launcher.exitCode(), 0);

    const QString window = firstVisibleWindow("--classname", "^MorvekMP3$", 15);
    QVERIFY2(!window.isEmpty(), "the player's window did not appear");
    const int playerPid = output("xdotool", {"getwindowpid", window}).toInt();
    QVERIFY(playerPid > 0);
    QFile maps(QStringLiteral("/proc/%1/maps").arg(playerPid));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QString mapped = QString::fromLocal8Bit(maps.readAll());
    ::kill(playerPid, SIGTERM);
    QVERIFY(processGone(playerPid, 10000));

    const auto record = platform::com::findClassByProgId(mp3play::members::ProgId);
    QVERIFY(record);
    QCOMPARE(QString::fromStdString(record->modulePath), real);
    QVERIFY2(mapped.contains(real), "the player has not loaded the real control");
    if (!stray.isEmpty())
        QVERIFY2(!mapped.contains(here + '/' + stray), "the player has the stray module mapped");
    QVERIFY2(!QFile::exists(marker), "the stray module ran");
}

QTEST_GUILESS_MAIN(TrustedStartTest)
#include "TrustedStartTest.moc"
