// The installed tree: one application folder, a command on PATH that leads
// to the launcher, the desktop entry and its icons.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

QMap<QString, QString> desktopEntry(const QString& path) {
    QMap<QString, QString> keys;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return keys;
    bool inEntry = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        if (line.startsWith('['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.contains('=') && !line.startsWith('#'))
            keys.insert(line.section('=', 0, 0).trimmed(), line.section('=', 1).trimmed());
    }
    return keys;
}

void writeScript(const QString& path, const QByteArray& body) {
    QFile::remove(path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("#!/bin/sh\n" + body);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner));
}

} // namespace

class InstallTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void programsShareOneFolder();
    void desktopEntryAndIcons();
    void commandOnPathRunsTheLauncher();

private:
    QTemporaryDir root_;
    QString prefix_, appDir_;
};

void InstallTest::initTestCase() {
    QVERIFY(root_.isValid());
    prefix_ = root_.filePath("prefix");
    appDir_ = prefix_ + QStringLiteral("/" INSTALL_LIBDIR "/morvekmp3");
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(CMAKE_COMMAND),
                  {"--install", QStringLiteral(BUILD_DIR), "--prefix", prefix_});
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
             install.readAll().constData());
}

void InstallTest::programsShareOneFolder() {
    QVERIFY(QFileInfo(appDir_ + QStringLiteral("/start")).isExecutable());
    // Whatever of the system has been built is installed beside the launcher.
    const QDir built(qEnvironmentVariable("MORVEK_APP_DIR"));
    for (const char* name : {"MorvekMP3", "regsvr32", "mp3play.ocx"}) {
        if (built.exists(QLatin1String(name)))
            QVERIFY2(QFileInfo::exists(appDir_ + QLatin1Char('/') + QLatin1String(name)), name);
    }
}

void InstallTest::desktopEntryAndIcons() {
    const auto entry = desktopEntry(
        prefix_ + QStringLiteral("/" INSTALL_DATADIR "/applications/morvekmp3.desktop"));
    QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
    QCOMPARE(entry.value("Name"), QStringLiteral("Morvek MP3 player"));
    QCOMPARE(entry.value("Icon"), QStringLiteral("morvekmp3"));
    QCOMPARE(entry.value("X-Morvek-Version"), QStringLiteral("1.00"));
    // The entry's command is the one installed on PATH.
    const QString command = entry.value("Exec").section(' ', 0, 0);
    QVERIFY2(QFileInfo(prefix_ + QStringLiteral("/" INSTALL_BINDIR "/") + command).isExecutable(),
             qPrintable(command));

    for (int size : {16, 32}) {
        const QString icon =
            prefix_ +
            QStringLiteral("/" INSTALL_DATADIR "/icons/hicolor/%1x%1/apps/morvekmp3.png").arg(size);
        const QImage image(icon);
        QVERIFY2(!image.isNull(), qPrintable(icon));
        QCOMPARE(image.size(), QSize(size, size));
    }
}

void InstallTest::commandOnPathRunsTheLauncher() {
    // Stand-ins take the place of the installed programs, so the run shows
    // where the command looked for them.
    const QString log = root_.filePath("log");
    for (const char* name : {"regsvr32", "MorvekMP3"})
        writeScript(appDir_ + QLatin1Char('/') + QLatin1String(name),
                    QByteArray("echo \"") + name + "|$*|$(pwd -P)\" >> \"$INSTALL_TEST_LOG\"\n");
    const QString elsewhere = root_.filePath("elsewhere");
    QVERIFY(QDir().mkpath(elsewhere));

    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", prefix_ + QStringLiteral("/" INSTALL_BINDIR ":/usr/bin:/bin"));
    env.insert("INSTALL_TEST_LOG", log);
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    run.setProcessEnvironment(env);
    run.setWorkingDirectory(elsewhere);
    run.start(QStringLiteral("/bin/sh"), {"-c", "morvekmp3"});
    QVERIFY(run.waitForFinished(30000));
    QVERIFY2(run.exitCode() == 0, run.readAllStandardError().constData());

    const QString cwd = QDir(elsewhere).canonicalPath();
    const QStringList expected{"regsvr32|mp3play.ocx|" + cwd, "MorvekMP3||" + cwd};
    QStringList lines;
    for (int i = 0; i < 100 && lines.size() < expected.size(); ++i) {
        QTest::qWait(i ? 50 : 0);
        QFile file(log);
        if (file.open(QIODevice::ReadOnly))
            lines = QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QCOMPARE(lines, expected);
}

QTEST_GUILESS_MAIN(InstallTest)
#include "InstallTest.moc"
