/*
 * Runs the regsvr32 tool as a child process and checks its exit status, what it wrote to stderr
 * and which module ends up recorded for the test control's program id. Before each test and each
 * data row, init makes a fresh temporary folder and points this process's XDG_DATA_HOME at its
 * data folder; environment gives the child the same value. That shared folder is how
 * registeredModule sees here what the tool wrote there. A typical test takes environment, changes
 * it if needed, calls run, then compares the record.
 */
#include "platform/com/Registry.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

// Must equal the ProgId in TestControl.cpp. The deliberately broken modes other than the impostor
// use the same id, so a wrongly accepted one would show up under it too.
const char* EchoProgId = "MorvekTest.Echo";

// A status of 0 or more is the tool's exit code, -1 means it did not start or did not finish in
// time, and -2 that it crashed. No test expects a negative one, so those cases fail the status
// comparison.
struct Run {
    int status = -1;
    QString err;
};

QString toolPath() {
    return qEnvironmentVariable("MORVEK_APP_DIR") + "/regsvr32";
}

} // namespace

class Regsvr32Test : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;

    QProcessEnvironment environment() const {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_DATA_HOME", dir->filePath("data"));
        // As in a user's session; without it Qt warns on stderr.
        env.insert("XDG_RUNTIME_DIR", dir->path());
        // Lets the tool show its box with no screen. withoutADisplay takes this out again.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // A value inherited from the caller's shell would make the test control refuse each
        // registration. The rows that want this failure put it back.
        env.remove("MORVEK_TEST_REGISTER_FAIL");
        return env;
    }

    // With no cwd given, the tool starts in the test's folder, which is what lets a row name
    // notes.ocx as a file in the current folder.
    Run run(const QStringList& args, const QProcessEnvironment& env, const QString& cwd = {},
            const QString& program = toolPath()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(cwd.isEmpty() ? dir->path() : cwd);
        p.start(program, args);
        if (!p.waitForFinished(60000)) {
            p.kill();
            // Waits for the killed process to be gone before the QProcess is destroyed.
            p.waitForFinished();
            return {};
        }
        if (p.exitStatus() != QProcess::NormalExit)
            return {-2, QString::fromLocal8Bit(p.readAllStandardError())};
        return {p.exitCode(), QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // Returns text even when there is no record, so that a failed comparison prints both sides.
    std::string registeredModule() const {
        const auto record = platform::com::findClassByProgId(EchoProgId);
        return record ? record->modulePath : std::string("(none)");
    }

private slots:
    void init() {
        // Replacing the pointer deletes the folder of the previous test or row with its records,
        // so no registration carries over.
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("XDG_DATA_HOME", dir->filePath("data").toLocal8Bit());
    }

    void registersAndUnregisters() {
        Run r = run({ECHO_MODULE}, environment());
        QCOMPARE(r.status, 0);
        QVERIFY2(
            r.err.contains(QStringLiteral("DllRegisterServer in %1 succeeded.").arg(ECHO_MODULE)),
            qPrintable(r.err));
        // The control records its own path after realpath has resolved it, and the comparison is
        // exact, so ECHO_MODULE has to be an absolute path without links in it.
        QCOMPARE(registeredModule(), std::string(ECHO_MODULE));

        r = run({"/u", ECHO_MODULE}, environment());
        QCOMPARE(r.status, 0);
        QVERIFY2(
            r.err.contains(QStringLiteral("DllUnregisterServer in %1 succeeded.").arg(ECHO_MODULE)),
            qPrintable(r.err));
        QCOMPARE(registeredModule(), std::string("(none)"));
    }

    void silentRegistrationSaysNothing() {
        Run r = run({"/s", ECHO_MODULE}, environment());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(registeredModule(), std::string(ECHO_MODULE));
        // Flags are accepted with a dash or a slash and in either case. The registration above
        // gives this call a record to remove.
        r = run({"-U", "/S", ECHO_MODULE}, environment());
        QCOMPARE(r.status, 0);
        QCOMPARE(r.err, QString());
        QCOMPARE(registeredModule(), std::string("(none)"));
    }

    // The statuses fall into groups: 1 for a bad command line, 3 for a module that does not load,
    // 4 for one without a usable entry and 5 for a registration call that returned an error.
    void failures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("registrationFails");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        QTest::newRow("no file") << QStringList{} << false << 1
                                 << "To register a module, you must provide a binary name.";
        QTest::newRow("two files") << QStringList{ECHO_MODULE, ECHO_MODULE} << false << 1
                                   << "Only one binary name may be given.";
        QTest::newRow("unknown flag")
            << QStringList{"/i", ECHO_MODULE} << false << 1 << "Unrecognized flag: /i";
        QTest::newRow("missing file") << QStringList{"/no/such/dir/x.ocx"} << false << 3
                                      << "The module \"/no/such/dir/x.ocx\" failed to load.";
        QTest::newRow("bare name found nowhere") << QStringList{"nowhere.ocx"} << false << 3
                                                 << "The module \"nowhere.ocx\" failed to load.";
        QTest::newRow("not a module")
            << QStringList{"@/notes.ocx"} << false << 3 << "notes.ocx is not an ELF file";
        // The file does exist in the current folder, yet a bare name is not looked for there, so
        // the message differs from the row above, where the same file is named by its path.
        QTest::newRow("bare name in the current folder")
            << QStringList{"notes.ocx"} << false << 3 << "The specified module could not be found.";
        QTest::newRow("no entry")
            << QStringList{NOENTRY_MODULE} << false << 4
            << QStringLiteral("The module \"%1\" was loaded but the entry-point DllRegisterServer "
                              "was not found.")
                   .arg(NOENTRY_MODULE);
        QTest::newRow("no entry to unregister")
            << QStringList{"/u", NOENTRY_MODULE} << false << 4
            << "the entry-point DllUnregisterServer was not found.";
        // This row and the next expect a module that disagrees about the interface version to be
        // reported like one that has no entry point.
        QTest::newRow("refuses the version")
            << QStringList{REFUSING_MODULE} << false << 4 << "entry-point DllRegisterServer";
        QTest::newRow("other version")
            << QStringList{WRONGVERSION_MODULE} << false << 4 << "entry-point DllRegisterServer";
        // With the variable set, the control's registerServer returns MV_E_REGISTRY before it
        // writes anything, and the box must show that code.
        QTest::newRow("registration fails")
            << QStringList{ECHO_MODULE} << true << 5
            << QStringLiteral("The module \"%1\" was loaded but the call to DllRegisterServer "
                              "failed with error code 0x80040150.")
                   .arg(ECHO_MODULE);
    }
    void failures() {
        QFETCH(QStringList, args);
        QFETCH(bool, registrationFails);
        QFETCH(int, status);
        QFETCH(QString, message);
        QFile notes(dir->filePath("notes.ocx"));
        QVERIFY(notes.open(QIODevice::WriteOnly));
        // 40 characters 30 times make 1200 bytes, far more than an ELF header, so the file is
        // turned down for its content and not for being too short.
        notes.write(QByteArray("Plain text named like a control module.\n").repeated(30));
        notes.close();
        // "@" stands for this test's folder, which the data does not know yet.
        args.replaceInStrings(QRegularExpression("^@"), dir->path());
        auto env = environment();
        if (registrationFails)
            env.insert("MORVEK_TEST_REGISTER_FAIL", "1");

        Run r = run(args, env);
        QCOMPARE(r.status, status);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        // Checks the start of the output as well, so a warning printed ahead of the box's text
        // fails the row.
        QVERIFY2(r.err.startsWith("RegSvr32: "), qPrintable(r.err));

        // The same arguments behind /s must give the same status without a word. The record is
        // checked after both runs, so neither may have left one.
        r = run(QStringList{"/s"} + args, env);
        QCOMPARE(r.status, status);
        QCOMPARE(r.err, QString());
        QCOMPARE(registeredModule(), std::string("(none)"));
    }

    // A records folder that is refused fails the registration with the
    // code, and the box says which folder and why.
    void aRefusedRecordsFolderIsNamed_data() {
        QTest::addColumn<QString>("folder"); // below data/, made as the row says
        QTest::addColumn<QString>("made");   // "mode OCTAL" or "link"
        QTest::addColumn<QString>("why");
        QTest::newRow("writable by its group") << "morvek"
                                               << "mode 770"
                                               << "is not the user's own private folder";
        QTest::newRow("a link") << "morvek"
                                << "link"
                                << "is not a folder";
        QTest::newRow("class records writable by others") << "morvek/classes"
                                                          << "mode 777"
                                                          << "is not the user's own private folder";
    }
    void aRefusedRecordsFolderIsNamed() {
        QFETCH(QString, folder);
        QFETCH(QString, made);
        QFETCH(QString, why);
        const QString data = dir->filePath("data");
        const QString path = data + '/' + folder;
        QVERIFY(QDir().mkpath(data + "/morvek"));
        // Set outright, since the mode mkpath gives depends on the umask. A private parent leaves
        // the thing each row changes as the one reason for refusal: in the classes row, morvek
        // itself stays at 700.
        QVERIFY(QFile::setPermissions(data + "/morvek", QFileDevice::ReadOwner |
                                                            QFileDevice::WriteOwner |
                                                            QFileDevice::ExeOwner));
        if (made == "link") {
            // The link leads to the same private folder under another name, so being a link is all
            // that is wrong with it.
            QVERIFY(QDir().rename(path, dir->filePath("elsewhere")));
            QVERIFY(QFile::link(dir->filePath("elsewhere"), path));
        } else {
            QVERIFY(QDir().mkpath(path));
            // "mode 770" is cut at the space and "770" read as octal, giving 0770. chmod then
            // applies it exactly, whatever the umask.
            const mode_t mode = static_cast<mode_t>(made.section(' ', 1).toUInt(nullptr, 8));
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode) == 0);
        }
        const Run r = run({ECHO_MODULE}, environment());
        QCOMPARE(r.status, 5);
        QVERIFY2(r.err.contains(QStringLiteral("The module \"%1\" was loaded but the call to "
                                               "DllRegisterServer failed with error code "
                                               "0x80040150.")
                                    .arg(ECHO_MODULE)),
                 qPrintable(r.err));
        // Both the full path and the reason must appear. In the classes row this proves that the
        // inner folder is blamed and not its parent.
        QVERIFY2(r.err.contains(QStringLiteral("The registration records cannot be written: %1 %2.")
                                    .arg(path, why)),
                 qPrintable(r.err));
    }

    // The steps build on each other: the later ones rely on the copies made earlier and on the
    // record the previous run left.
    void findsABareNameOnlyBesideItself() {
        // regsvr32 and a control side by side, started from another folder.
        QVERIFY(QDir(dir->path()).mkpath("tool") && QDir(dir->path()).mkpath("work"));
        const QString tool = dir->filePath("tool/regsvr32");
        const QString beside = dir->filePath("tool/echo.ocx");
        const QString here = dir->filePath("work/echo.ocx");
        // The tool is copied so that its own folder is one this test controls. QFile::copy keeps
        // the permissions, so the copy can be run.
        QVERIFY(QFile::copy(toolPath(), tool));
        QVERIFY(QFile::copy(ECHO_MODULE, beside));
        const QString work = dir->filePath("work");

        Run r = run({"echo.ocx"}, environment(), work, tool);
        QCOMPARE(r.status, 0);
        QVERIFY2(r.err.contains("DllRegisterServer in echo.ocx succeeded."), qPrintable(r.err));
        // The box repeats the name as it was typed, while the record holds the full path of the
        // file found.
        QCOMPARE(registeredModule(), beside.toStdString());

        // The name is matched without regard to case, as it is written by
        // whoever starts the tool.
        r = run({"/s", "ECHO.OCX"}, environment(), work, tool);
        QCOMPARE(r.status, 0);
        QCOMPARE(registeredModule(), beside.toStdString());

        // One in the current folder is passed over.
        QVERIFY(QFile::copy(ECHO_MODULE, here));
        // Both folders now hold an echo.ocx. If the current folder were searched, the record would
        // change to the one in work.
        r = run({"/s", "echo.ocx"}, environment(), work, tool);
        QCOMPARE(r.status, 0);
        QCOMPARE(registeredModule(), beside.toStdString());

        // A relative path is taken from the current folder, and recorded whole.
        r = run({"/s", "./echo.ocx"}, environment(), work, tool);
        QCOMPARE(r.status, 0);
        QCOMPARE(registeredModule(), here.toStdString());
        // The record named work/echo.ocx until here, so this run must replace it, and the path
        // must be stored without its "..".
        r = run({"/s", "../tool/echo.ocx"}, environment(), work, tool);
        QCOMPARE(r.status, 0);
        QCOMPARE(registeredModule(), beside.toStdString());
    }

    // A cron job's or a container's locale: the box says only its text, and
    // a folder name in UTF-8 is the folder that was named.
    void aLocaleWithoutUtf8ChangesNothingSaid_data() {
        QTest::addColumn<QStringList>("locale");
        // LC_ALL overrides LANG, so the UTF-8 in LANG must not be needed. The last row splits the
        // two: characters are C while messages are UTF-8.
        QTest::newRow("LC_ALL=C") << QStringList{"LC_ALL=C", "LANG=en_US.UTF-8"};
        QTest::newRow("LANG=C") << QStringList{"LANG=C"};
        QTest::newRow("none set") << QStringList{};
        QTest::newRow("not installed") << QStringList{"LANG=xx_YY.UTF-8"};
        QTest::newRow("C characters only") << QStringList{"LC_CTYPE=C", "LC_MESSAGES=C.UTF-8"};
    }
    void aLocaleWithoutUtf8ChangesNothingSaid() {
        QFETCH(QStringList, locale);
        const QString folder = dir->filePath(QStringLiteral("Música"));
        QVERIFY(QDir().mkpath(folder));
        const QString module = folder + QStringLiteral("/echo.ocx");
        QVERIFY(QFile::copy(ECHO_MODULE, module));
        auto env = environment();
        // Clears what the test itself was started with, so that a row's settings are the ones in
        // force and "none set" really has none of these.
        for (const char* name : {"LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE", "LC_MESSAGES"})
            env.remove(name);
        // Splits at the first equals sign: "LC_ALL=C" becomes the name LC_ALL and the value C.
        for (const QString& setting : locale)
            env.insert(setting.section('=', 0, 0), setting.section('=', 1));
        const Run r = run({module}, env);
        QCOMPARE(r.status, 0);
        // Compares the whole output, not a part of it, so a single extra line about the locale
        // fails the row, and so does a garbled "ú".
        QCOMPARE(r.err,
                 QStringLiteral("RegSvr32: DllRegisterServer in %1 succeeded.\n").arg(module));
        QCOMPARE(registeredModule(), module.toStdString());
    }

    // Silent, it needs no display; with a box to show and no display to
    // show it on, it says so in one line and registers nothing.
    void withoutADisplay_data() {
        QTest::addColumn<QString>("display");
        QTest::addColumn<bool>("silent");
        QTest::addColumn<QString>("said");
        const QString unreachable = QStringLiteral(
            "regsvr32: no display: DISPLAY \":4711\" cannot be reached and WAYLAND_DISPLAY is not "
            "set; nothing was registered (/s registers without a box)\n");
        QTest::newRow("none") << QString() << false
                              << QStringLiteral("regsvr32: no display: DISPLAY is not set and "
                                                "WAYLAND_DISPLAY is not set; nothing was "
                                                "registered (/s registers without a box)\n");
        QTest::newRow("none, silent") << QString() << true << QString();
        QTest::newRow("unreachable") << ":4711" << false << unreachable;
        QTest::newRow("unreachable, silent") << ":4711" << true << QString();
    }
    void withoutADisplay() {
        QFETCH(QString, display);
        QFETCH(bool, silent);
        QFETCH(QString, said);
        // A local X server for display 4711 would listen on this socket. If there is one, the
        // unreachable rows would test nothing, so the test stops here.
        QVERIFY2(!QFile::exists("/tmp/.X11-unix/X4711"), "display :4711 exists here");
        auto env = environment();
        // With the offscreen platform still chosen, Qt would need no display and the refusal could
        // not occur.
        env.remove("QT_QPA_PLATFORM");
        env.remove("WAYLAND_DISPLAY");
        env.remove("DISPLAY");
        // An empty display leaves DISPLAY unset, which the tool words differently from one that is
        // set but cannot be reached.
        if (!display.isEmpty())
            env.insert("DISPLAY", display);
        QStringList args{ECHO_MODULE};
        if (silent)
            args.prepend("/s");
        const Run r = run(args, env);
        QCOMPARE(r.err, said);
        // Silent runs must succeed and register in both situations. The others must end with 1 and
        // leave no record.
        QCOMPARE(r.status, silent ? 0 : 1);
        QCOMPARE(registeredModule(), silent ? std::string(ECHO_MODULE) : std::string("(none)"));
    }
};

// The test starts programs and shows nothing itself, so a core application is enough and it runs
// without a display.
QTEST_GUILESS_MAIN(Regsvr32Test)
#include "Regsvr32Test.moc"
