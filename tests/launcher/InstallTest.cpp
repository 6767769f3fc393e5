// The installed tree: one application folder, a command on PATH that leads
// to the launcher, the desktop entry, its icons and AppStream data.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <Version.h>

namespace {

// Only keys of the [Desktop Entry] group are kept: each line that starts with a bracket switches
// the group on or off, so a Name under an action group cannot replace the main one. A key given
// twice keeps its last value. A file that cannot be opened yields an empty map, which the caller's
// comparisons then report.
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

// A failed QVERIFY in here marks the test as failed but returns from this helper only; the calling
// test runs on.
void writeScript(const QString& path, const QByteArray& body) {
    // Removing first makes a new file, so a symbolic link at this path is replaced, not written
    // through.
    QFile::remove(path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write("#!/bin/sh\n" + body);
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                QFileDevice::ExeOwner));
}

} // namespace

// Qt Test runs the slots in the order declared, and a failing initTestCase keeps the others from
// running. commandOnPathRunsTheLauncher has to stay last: it puts scripts in place of regsvr32 and
// MorvekMP3, which programsShareOneFolder would take for installed programs.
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
    appDir_ = prefix_ + QStringLiteral("/" APP_INSTALL_DIR);
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    // The given prefix overrides the configured one, so the tree lands in the temporary folder and
    // goes with it.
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
    // The launcher is required above, while these count only if the build folder holds them:
    // without a built mp3play.ocx its check is skipped.
    for (const char* name : {"MorvekMP3", "regsvr32", "mp3play.ocx"}) {
        if (built.exists(QLatin1String(name)))
            QVERIFY2(QFileInfo::exists(appDir_ + QLatin1Char('/') + QLatin1String(name)), name);
    }
}

void InstallTest::desktopEntryAndIcons() {
    const QString data = prefix_ + QStringLiteral("/" INSTALL_DATADIR "/");
    const auto entry = desktopEntry(data + QStringLiteral("applications/" DESKTOP_ID ".desktop"));
    QCOMPARE(entry.value("Type"), QStringLiteral("Application"));
    QCOMPARE(entry.value("Name"), QStringLiteral("Morvek MP3 player"));
    QCOMPARE(entry.value("Icon"), QStringLiteral(DESKTOP_ID));
    QCOMPARE(entry.value("X-Morvek-Version"), QStringLiteral(MORVEK_VERSION));
    // The entry's command is the one installed on PATH.
    const QString command = entry.value("Exec").section(' ', 0, 0);
    QVERIFY2(QFileInfo(prefix_ + QStringLiteral("/" INSTALL_BINDIR "/") + command).isExecutable(),
             qPrintable(command));

    // Every size shows the same: a white i on a dark-blue disc, nothing in
    // the corners.
    for (int size : {16, 32, 48}) {
        const QString icon =
            data + QStringLiteral("icons/hicolor/%1x%1/apps/" DESKTOP_ID ".png").arg(size);
        // A missing or unreadable file gives a null image, and converting that stays null, so the
        // next check catches both.
        const QImage image = QImage(icon).convertToFormat(QImage::Format_ARGB32);
        QVERIFY2(!image.isNull(), qPrintable(icon));
        QCOMPARE(image.size(), QSize(size, size));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // The colours must match exactly and be opaque, as qRgb sets full alpha. At size 48 the
        // points are (12, 24) on the disc and (24, 12) on the i.
        QCOMPARE(image.pixel(size / 4, size / 2), qRgb(0, 0, 128));
        QCOMPARE(image.pixel(size / 2, size / 4), qRgb(255, 255, 255));
    }
    QFile svg(data + QStringLiteral("icons/hicolor/scalable/apps/" DESKTOP_ID ".svg"));
    QVERIFY2(svg.open(QIODevice::ReadOnly), qPrintable(svg.fileName()));
    QXmlStreamReader xml(&svg);
    QVERIFY(xml.readNextStartElement());
    QCOMPARE(xml.name(), QStringLiteral("svg"));

    // The AppStream data names the desktop entry it describes.
    QFile metainfo(data + QStringLiteral("metainfo/" DESKTOP_ID ".metainfo.xml"));
    QVERIFY2(metainfo.open(QIODevice::ReadOnly), qPrintable(metainfo.fileName()));
    QXmlStreamReader component(&metainfo);
    QString launchable;
    while (!component.atEnd()) {
        if (component.readNext() == QXmlStreamReader::StartElement &&
            component.name() == QStringLiteral("launchable"))
            launchable = component.readElementText();
    }
    // atEnd() also turns true on a parse error, so the loop can end early; this tells broken XML
    // from a wrong name.
    QVERIFY2(!component.hasError(), qPrintable(component.errorString()));
    QCOMPARE(launchable, QStringLiteral(DESKTOP_ID ".desktop"));
    QVERIFY(QFileInfo::exists(prefix_ + QStringLiteral("/" INSTALL_MANDIR "/man1/morvekmp3.1.gz")));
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
    // The application folder is not listed here, so the launcher has to find its programs itself.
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
    // Each line is name, arguments and working folder. The order counts: registration comes before
    // the player, which gets no arguments.
    const QStringList expected{"regsvr32|mp3play.ocx|" + cwd, "MorvekMP3||" + cwd};
    QStringList lines;
    // The launcher may end before the player's script has written its line, so the log is read
    // again for up to about 5 s (99 waits of 50 ms).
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
