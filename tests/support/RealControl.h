#pragma once

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Registers the real playback control, as the launcher has it done, in a
// record folder of the test's own, so createObject finds the real module.
inline bool registerRealControl(const QTemporaryDir& records) {
    qputenv("XDG_DATA_HOME", records.path().toUtf8());
    QProcess regsvr32;
    regsvr32.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/regsvr32"),
                   {QStringLiteral("/s"),
                    qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/mp3play.ocx")});
    return regsvr32.waitForFinished(20000) && regsvr32.exitStatus() == QProcess::NormalExit &&
           regsvr32.exitCode() == 0;
}
