// On a real display the outcome is a box that waits for the user.

#include "platform/com/Registry.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Follows one registration on a real display: the box appears, the tool keeps running behind it,
// and Return lets it end with status 0.
class Regsvr32BoxTest : public QObject {
    Q_OBJECT

    static QString xdotool(const QStringList& args) {
        QProcess p;
        // timeout ends xdotool after 20 seconds, inside the 30 seconds allowed below, so a window
        // that does not come gives an empty string instead of a hang.
        p.start("timeout", QStringList{"20", "xdotool"} + args);
        p.waitForFinished(30000);
        return QString::fromLocal8Bit(p.readAllStandardOutput()).trimmed();
    }

private slots:
    void showsTheOutcomeUntilTheUserAnswers() {
        QVERIFY2(!qEnvironmentVariableIsEmpty("DISPLAY"), "needs the X harness");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Set before the environment is copied, so the tool and the lookup in this process get the
        // same data folder.
        qputenv("XDG_DATA_HOME", dir.filePath("data").toLocal8Bit());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", dir.path());

        QProcess tool;
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable("MORVEK_APP_DIR") + "/regsvr32", {ECHO_MODULE});
        QVERIFY(tool.waitForStarted());
        // --sync waits for a match; the first line is kept in case several windows match.
        const QString window =
            xdotool({"search", "--sync", "--onlyvisible", "--name", "^RegSvr32$"})
                .section('\n', 0, 0);
        QVERIFY2(!window.isEmpty(), "no box appeared");
        // The box holds the tool until it is answered.
        QVERIFY(!tool.waitForFinished(300));
        QCOMPARE(tool.state(), QProcess::Running);
        // The record is already there while the box still waits.
        QVERIFY(platform::com::findClassByProgId("MorvekTest.Echo"));

        xdotool({"key", "--window", window, "Return"});
        QVERIFY(tool.waitForFinished(20000));
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        QVERIFY(
            QString::fromLocal8Bit(tool.readAllStandardError())
                .contains(QStringLiteral("DllRegisterServer in %1 succeeded.").arg(ECHO_MODULE)));
    }
};

QTEST_GUILESS_MAIN(Regsvr32BoxTest)
#include "Regsvr32BoxTest.moc"
