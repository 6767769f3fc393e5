// Closing the player's window ends the program at once with status 0,
// also while its sound server hangs (stopped with SIGSTOP). The real
// player, its control registered by the real regsvr32, on a real X server
// with a window manager that asks the window to close, as its close button
// does.

#include "tests/harness/Desktop.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/RealControl.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <csignal>

using namespace control_tests;
using morvek::desktop::firstVisibleWindow;

namespace {

// Gives 0 when the file cannot be opened or does not hold a number. The caller must refuse 0,
// since kill() with pid 0 signals the test's own process group.
pid_t serverPid() {
    QFile pidFile(qEnvironmentVariable("XDG_RUNTIME_DIR") + QStringLiteral("/pulse/pid"));
    return pidFile.open(QIODevice::ReadOnly) ? pidFile.readAll().trimmed().toInt() : 0;
}

} // namespace

// The rows share one sound server, so a row that stops it has to continue it before the next one
// starts.
class ClosingTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir records_;
    QTemporaryDir folder_;
    // Recorder times and the launch time both count from here, so they can be compared.
    morvek::sound::Clock::time_point epoch_ = morvek::sound::Clock::now();

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("DISPLAY") && qEnvironmentVariableIsSet("MORVEK_SINK"),
                 "run through with-x.sh and with-pulse.sh");
        QVERIFY(registerRealControl(records_));
        Tone tone;
        // The tone must still be sounding when the close request comes, after the wait for its
        // first sound and 300 ms more.
        tone.seconds = 20;
        QString error;
        QVERIFY2(!makeMp3(folder_.path(), QStringLiteral("deftones - change.mp3"), {}, tone, &error)
                      .isEmpty(),
                 qPrintable(error));
    }

    void closingEndsTheProgram_data() {
        QTest::addColumn<QString>("server");
        QTest::newRow("server running") << QStringLiteral("running");
        QTest::newRow("server hung before start-up") << QStringLiteral("hung before");
        QTest::newRow("server hung while playing") << QStringLiteral("hung while playing");
    }

    void closingEndsTheProgram() {
        QFETCH(QString, server);
        const pid_t pulse = serverPid();
        QVERIFY(pulse > 0);
        morvek::sound::MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        const double launched = morvek::sound::secondsSince(epoch_);
        // Stopped ahead of the launch, so the player never meets a server that answers.
        if (server == QLatin1String("hung before"))
            QCOMPARE(::kill(pulse, SIGSTOP), 0);

        QProcess player;
        // No argument names the track; the player gets only the folder that holds it.
        player.setWorkingDirectory(folder_.path());
        player.setProcessChannelMode(QProcess::ForwardedChannels);
        player.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
        QVERIFY(player.waitForStarted());
        const QString window =
            firstVisibleWindow(QStringLiteral("--pid"), QString::number(player.processId()), 20);
        // QVERIFY2 returns from the test on failure, so the server is continued first.
        if (window.isEmpty())
            ::kill(pulse, SIGCONT);
        QVERIFY2(!window.isEmpty(), "the player's window shows");
        // A server stopped before the launch plays nothing, so only the other rows wait for sound;
        // one of them then stops it mid-stream.
        if (server != QLatin1String("hung before")) {
            QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(launched) > 0, 10000);
            if (server == QLatin1String("hung while playing"))
                QCOMPARE(::kill(pulse, SIGSTOP), 0);
        }
        QThread::msleep(300);

        QElapsedTimer closing;
        closing.start();
        QProcess::execute(QStringLiteral("wmctrl"),
                          {QStringLiteral("-i"), QStringLiteral("-c"), window});
        // The second starts once wmctrl has returned, while `ms` includes its run: 40 ms there and
        // 200 ms here report about 240. A stopped server stays stopped throughout this wait.
        const bool ended = player.waitForFinished(1000);
        const qint64 ms = closing.elapsed();
        ::kill(pulse, SIGCONT);
        // Kill and reap before the checks below can return, or the player would outlive its row.
        if (!ended) {
            player.kill();
            player.waitForFinished();
        }
        qInfo("ended %lld ms after the window was asked to close", ms);
        QVERIFY2(ended, "the program ended within a second of closing its window");
        // The exit code means something only after a normal exit, so a crash is ruled out first.
        QCOMPARE(player.exitStatus(), QProcess::NormalExit);
        QCOMPARE(player.exitCode(), 0);
    }
};

QTEST_GUILESS_MAIN(ClosingTest)
#include "ClosingTest.moc"
