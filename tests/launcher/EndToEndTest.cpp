// The whole system as a user starts it: `start` run from a folder that holds
// the default track, on a real X server and a real sound server. The real
// registration tool registers the real control, the player opens its window
// and plays the track, and the melody arrives at the null sink.

#include "tests/harness/Desktop.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cmath>
#include <signal.h>

namespace {

constexpr int kRate = 44100;

using morvek::desktop::firstVisibleWindow;
using morvek::desktop::output;

double rms(const qint16* samples, qsizetype count) {
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / count) : 0;
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void launcherStartsPlayerThatPlaysTheDefaultTrack();
    void anUncaughtErrorIsToldInABox_data();
    void anUncaughtErrorIsToldInABox();
};

void EndToEndTest::launcherStartsPlayerThatPlaysTheDefaultTrack() {
    QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY") && !qEnvironmentVariableIsEmpty("MORVEK_SINK"),
             "runs on the X and sound server harness");
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString demo = root.filePath("demo");
    const QString script =
        qEnvironmentVariable("MORVEK_SOURCE_DIR") + QStringLiteral("/scripts/make-demo-track.sh");
    QProcess make;
    make.start(script, {demo});
    QVERIFY(make.waitForFinished(30000));
    QVERIFY2(make.exitCode() == 0, make.readAllStandardError().constData());
    QVERIFY(QFileInfo::exists(demo + QStringLiteral("/deftones - change.mp3")));

    const QString recording = root.filePath("sink.raw");
    QProcess parec;
    parec.setStandardOutputFile(recording);
    parec.start("parec", {"-d", qEnvironmentVariable("MORVEK_SINK") + ".monitor", "--format=s16le",
                          "--rate=44100", "--channels=1", "--latency-msec=10", "--raw"});
    QVERIFY(parec.waitForStarted());

    QProcess launcher;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The registration lands here, not in the user's own records.
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    launcher.setProcessEnvironment(env);
    launcher.setWorkingDirectory(demo);
    launcher.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/start"), {});
    QVERIFY(launcher.waitForStarted());

    // The registration tool tells its outcome in a box; a user answers it.
    const QString box = firstVisibleWindow("--name", "^RegSvr32$", 10);
    if (!box.isEmpty())
        output("xdotool", {"windowactivate", "--sync", box, "key", "Return"});
    QVERIFY(launcher.waitForFinished(20000));
    QCOMPARE(launcher.exitStatus(), QProcess::NormalExit);
    QVERIFY2(launcher.exitCode() == 0, launcher.readAllStandardError().constData());

    const QString window = firstVisibleWindow("--classname", "^MorvekMP3$", 15);
    QVERIFY2(!window.isEmpty(), "the player's window did not appear");
    const int playerPid = output("xdotool", {"getwindowpid", window}).toInt();
    QVERIFY(playerPid > 0);
    // The player runs in the folder the launcher was started from.
    QCOMPARE(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(playerPid)).canonicalFilePath(),
             QDir(demo).canonicalPath());

    QTest::qWait(5000); // the track is 3.75 s long
    ::kill(playerPid, SIGTERM);
    parec.terminate();
    QVERIFY(parec.waitForFinished(5000));

    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData());
    const qsizetype count = bytes.size() / 2;

    // Sound in 10 ms blocks: how long it lasted, and where it began.
    const qsizetype block = kRate / 100;
    const double threshold = 32768 * std::pow(10.0, -40 / 20.0);
    qsizetype loudBlocks = 0, firstLoud = -1;
    for (qsizetype at = 0; at + block <= count; at += block) {
        if (rms(samples + at, block) > threshold) {
            ++loudBlocks;
            if (firstLoud < 0)
                firstLoud = at;
        }
    }
    QVERIFY2(loudBlocks >= 250, qPrintable(QStringLiteral("%1 ms of sound").arg(loudBlocks * 10)));

    // The melody opens on A (440 Hz): count its rising zero crossings over
    // 0.2 s of the first note.
    QVERIFY(firstLoud >= 0 && firstLoud + kRate / 5 <= count);
    int crossings = 0;
    for (qsizetype i = firstLoud + 1; i < firstLoud + kRate / 5; ++i)
        if (samples[i - 1] < 0 && samples[i] >= 0)
            ++crossings;
    qInfo("%lld ms of sound, first note at %d Hz", static_cast<long long>(loudBlocks * 10),
          crossings * 5);
    QVERIFY2(crossings >= 80 && crossings <= 96,
             qPrintable(QStringLiteral("%1 Hz").arg(crossings * 5)));
}

void EndToEndTest::anUncaughtErrorIsToldInABox_data() {
    QTest::addColumn<QString>("program");
    QTest::addColumn<QByteArray>("said");
    // Beside a registration tool, but no player.
    QTest::newRow("launcher") << "start" << QByteArray("File not found: morvekmp3.exe");
    // With no control registered.
    QTest::newRow("player") << "MorvekMP3" << QByteArray("Run-time error '429'");
}

// The error's box waits for the user; once answered, the program ends with 1.
void EndToEndTest::anUncaughtErrorIsToldInABox() {
    QFETCH(QString, program);
    QFETCH(QByteArray, said);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString app = qEnvironmentVariable("MORVEK_APP_DIR");
    for (const QString& file : {program, QStringLiteral("start-messages.so")})
        QVERIFY(QFile::copy(app + '/' + file, root.filePath(file)));
    QFile tool(root.filePath("regsvr32"));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\nexit 0\n");
    tool.close();
    QVERIFY(tool.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner));

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("XDG_DATA_HOME", root.filePath("data"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(root.path());
    process.start(root.filePath(program), {});
    QVERIFY(process.waitForStarted());
    const QString box = firstVisibleWindow("--name", '^' + program + '$', 10);
    QVERIFY2(!box.isEmpty(), "no box appeared");
    QVERIFY(!process.waitForFinished(300)); // it waits for the answer
    output("xdotool", {"windowactivate", "--sync", box, "key", "Return"});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardError().contains(said));
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
