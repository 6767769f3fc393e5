// The player program as it starts: with its control registered it runs;
// without, it tells the error's number and description and ends before its
// window shows; without a display it says so and ends.

#include "platform/com/Registry.h"
#include "tests/support/RealControl.h"

#include <QTemporaryDir>
#include <QTest>

// Each test starts the built player as a child process and judges it from outside, by its exit
// status, exit code and standard error. What the player finds is steered through its environment:
// XDG_DATA_HOME leads to a temporary folder of class records, DISPLAY to the screen. The working
// folder is a fresh empty one. The two data functions feed the failing starts, which must all end
// normally with code 1.
class PlayerProcessTest : public QObject {
    Q_OBJECT
private slots:
    void withoutTheControlItEndsWithTheError_data();
    void withoutTheControlItEndsWithTheError();
    void withTheControlItRuns();
    void withoutADisplayItSaysSo_data();
    void withoutADisplayItSaysSo();
};

// Three ways for creation to fail, one expected outcome: no record, a record whose file is absent,
// and a record naming a file that is no loadable library.
void PlayerProcessTest::withoutTheControlItEndsWithTheError_data() {
    QTest::addColumn<QString>("record"); // the module a record names; empty: no record
    QTest::newRow("not registered") << "";
    QTest::newRow("module gone") << "/nonexistent/mp3play.ocx";
    QTest::newRow("not a module") << "/etc/hostname";
}

void PlayerProcessTest::withoutTheControlItEndsWithTheError() {
    QFETCH(QString, record);
    QTemporaryDir records, folder;
    if (!record.isEmpty()) {
        // Set in this process too, since writeClassRecord runs here and not in the player. It
        // stays set after the test returns.
        qputenv("XDG_DATA_HOME", records.path().toUtf8());
        std::string error;
        QVERIFY2(platform::com::writeClassRecord({"{3B00B10D-6EF0-11D1-A6AA-0020AFE4DE54}",
                                                  "MPEGPLAYLib.Mp3Play", record.toStdString()},
                                                 &error),
                 error.c_str());
    }
    QProcess player;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Needed for the row without a record as well: the empty folder hides a control registered for
    // the user running the tests.
    env.insert("XDG_DATA_HOME", records.path());
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(folder.path());
    player.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player.waitForFinished(20000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    QCOMPARE(player.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(player.readAllStandardError());
    QVERIFY2(said.contains("Run-time error '429'") &&
                 said.contains("ActiveX component can't create object"),
             qPrintable(said));
}

void PlayerProcessTest::withTheControlItRuns() {
    // Declared before the player, so destroyed after it: when a check fails early, QProcess kills
    // the child before its folders go.
    QTemporaryDir records, folder;
    QVERIFY(registerRealControl(records));
    QProcess player;
    player.setWorkingDirectory(folder.path()); // no default track here: it plays nothing
    player.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player.waitForStarted());
    QVERIFY(!player.waitForFinished(1500)); // still running
    player.terminate();
    QVERIFY(player.waitForFinished(5000));
    // Read after the exit, so that the whole output is there.
    QVERIFY2(!player.readAllStandardError().contains("Run-time error"), "no error at start-up");
}

void PlayerProcessTest::withoutADisplayItSaysSo_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("said");
    QTest::newRow("none") << QString() << "MorvekMP3: no display: DISPLAY is not set\n";
    QTest::newRow("unreachable") << ":4711"
                                 << "MorvekMP3: no display: DISPLAY \":4711\" cannot be reached\n";
}

// As over ssh, with the control registered: one line, not Qt's abort.
void PlayerProcessTest::withoutADisplayItSaysSo() {
    QFETCH(QString, display);
    QFETCH(QString, said);
    // X servers on Linux listen at a socket named after the display number; one at 4711 would make
    // the unreachable row reachable.
    QVERIFY2(!QFile::exists("/tmp/.X11-unix/X4711"), "display :4711 exists here");
    QTemporaryDir records, folder;
    // A missing control also ends the player with code 1, so it is ruled out here.
    QVERIFY(registerRealControl(records));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    QProcess player;
    player.setProcessEnvironment(env);
    player.setWorkingDirectory(folder.path());
    player.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    QVERIFY(player.waitForFinished(20000));
    QCOMPARE(player.exitStatus(), QProcess::NormalExit);
    // Compared whole, not searched: one extra line from Qt fails the test.
    QCOMPARE(QString::fromLocal8Bit(player.readAllStandardError()), said);
    QCOMPARE(player.exitCode(), 1);
}

// No GUI application here, so the test itself needs no display.
QTEST_GUILESS_MAIN(PlayerProcessTest)
#include "PlayerProcessTest.moc"
