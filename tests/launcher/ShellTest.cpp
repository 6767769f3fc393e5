// Starting a program by command line: the split, the search, the start.

#include "platform/shell/Shell.h"

#include "platform/errors/Error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

// The permissions are set outright, so the umask has no say: the file ends as 0600, or as 0700
// when `executable` is set. Group and others never get a bit here, which matters because a program
// that others may write to is refused.
void writeFile(const QString& path, const QByteArray& content, bool executable) {
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
    file.write(content);
    file.close();
    QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (executable)
        mode |= QFileDevice::ExeOwner;
    QVERIFY(file.setPermissions(mode));
}

// A file that cannot be opened reads as empty text, so output that was never written shows up as a
// failed comparison in the caller.
QString readAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// Sets an environment variable for one test and puts it back afterwards.
class ScopedEnv {
public:
    // The old state is taken in the initialisers, before the body overwrites it. `had_` is kept
    // beside `old_` because qgetenv gives an empty array both for an unset variable and for one
    // set to nothing.
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass string
    // literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Changes the current folder for one test and goes back afterwards.
class ScopedCwd {
public:
    // Declare it after the QTemporaryDir it enters: destruction runs in reverse, so the old folder
    // is current again before the temporary one is removed.
    explicit ScopedCwd(const QString& path) : old_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~ScopedCwd() { QDir::setCurrent(old_); }

private:
    QString old_;
};

} // namespace

// Qt Test runs `initTestCase` once and then the other slots, each with the rows of its `_data`
// partner if it has one. The search rows only read `folder_`; tests that start programs make
// temporary folders of their own.
class ShellTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void splitsAtBlanks_data();
    void splitsAtBlanks();

    void findsByNameIgnoringCaseAndExe_data();
    void findsByNameIgnoringCaseAndExe();

    void searchPathIsOwnFolderThenAbsolutePath();
    void neverFindsInCurrentFolder();

    void startsWithoutShellInheritingFolderAndEnvironment();
    void returnsWithoutWaiting();
    void processDescriptorTellsTheEnd();

    void failsWithFileNotFound_data();
    void failsWithFileNotFound();

private:
    QTemporaryDir root_;
    QString folder_; // programs for the search tests
};

// The names come in deliberate pairs: "Twin" and "twin" differ in case alone, "Both" and
// "both.exe" in case and ending. This needs a file system that tells case apart, or the twins
// would be one file.
void ShellTest::initTestCase() {
    QVERIFY(root_.isValid());
    folder_ = root_.filePath(QStringLiteral("programs"));
    QVERIFY(QDir().mkpath(folder_));
    const QByteArray script = "#!/bin/sh\nexit 0\n";
    for (const char* name :
         {"MorvekMP3", "regsvr32", "Tool.EXE", "Twin", "twin", "Both", "both.exe"})
        writeFile(folder_ + QLatin1Char('/') + QLatin1String(name), script, true);
    // Same content as the programs above, so only the missing execute bit can keep it from being
    // found.
    writeFile(folder_ + QStringLiteral("/plain"), script, false);
    // Folders normally carry execute bits too, so a search that looked at the bit alone would take
    // this one for a program.
    QVERIFY(QDir(folder_).mkdir(QStringLiteral("Folder")));
}

void ShellTest::splitsAtBlanks_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");

    QTest::newRow("program and file") << "regsvr32 mp3play.ocx"
                                      << "regsvr32" << QStringList{"mp3play.ocx"};
    QTest::newRow("program alone") << "morvekmp3.exe"
                                   << "morvekmp3.exe" << QStringList{};
    QTest::newRow("runs of blanks and tabs") << "  prog   one\ttwo  "
                                             << "prog" << QStringList{"one", "two"};
    // No shell reads the line: the semicolon ends nothing, and `$HOME` and `*` are not expanded,
    // so two arguments come out exactly as typed.
    QTest::newRow("shell syntax is plain text") << "prog $HOME;x *"
                                                << "prog" << QStringList{"$HOME;x", "*"};
    QTest::newRow("empty") << ""
                           << "" << QStringList{};
    // Blanks at either end yield no empty argument, and a line of nothing else has an empty
    // program.
    QTest::newRow("blanks only") << " \t "
                                 << "" << QStringList{};
}

void ShellTest::splitsAtBlanks() {
    QFETCH(QString, line);
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    const platform::CommandLine split = platform::splitCommandLine(line);
    QCOMPARE(split.program, program);
    QCOMPARE(split.arguments, arguments);
}

void ShellTest::findsByNameIgnoringCaseAndExe_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("found"); // file name in the folder, or empty

    QTest::newRow("lower case with .exe") << "morvekmp3.exe"
                                          << "MorvekMP3";
    QTest::newRow("upper case") << "MORVEKMP3"
                                << "MorvekMP3";
    QTest::newRow("exact") << "regsvr32"
                           << "regsvr32";
    QTest::newRow("with .exe, other case") << "REGSVR32.EXE"
                                           << "regsvr32";
    QTest::newRow("file has .exe") << "tool"
                                   << "Tool.EXE";
    QTest::newRow("both have .exe") << "tool.exe"
                                    << "Tool.EXE";
    QTest::newRow("exact beats other case") << "twin"
                                            << "twin";
    // Neither is the one meant, whichever sorts first.
    QTest::newRow("two in other case, none exact") << "TWIN"
                                                   << "";
    // "both.exe" differs from the name in case only, while "Both" would also need the ending
    // dropped, so the nearer match wins.
    QTest::newRow("case alone beats .exe") << "BOTH.EXE"
                                           << "both.exe";
    QTest::newRow("not executable") << "plain"
                                    << "";
    QTest::newRow("a folder") << "folder"
                              << "";
    QTest::newRow("missing") << "missing"
                             << "";
    // Without its ending this name is empty, and an empty name must match nothing.
    QTest::newRow(".exe alone") << ".exe"
                                << "";
    QTest::newRow("not a bare name") << "programs/regsvr32"
                                     << "";
}

void ShellTest::findsByNameIgnoringCaseAndExe() {
    QFETCH(QString, name);
    QFETCH(QString, found);
    // An empty `found` has to stay an empty string here; joined to the folder it would become a
    // path ending in a slash.
    const QString expected = found.isEmpty() ? QString() : folder_ + QLatin1Char('/') + found;
    QCOMPARE(platform::findProgramIn(folder_, name), expected);
}

void ShellTest::searchPathIsOwnFolderThenAbsolutePath() {
    const QString own = QCoreApplication::applicationDirPath();
    {
        // Of these entries the empty one, "." and "relative/bin" are dropped, "/bin/" loses its
        // slash and the second "/usr/bin" is left out as a repeat. The program's own folder comes
        // first.
        ScopedEnv path("PATH", "/usr/bin::.:relative/bin:/bin/:/usr/bin");
        QCOMPARE(platform::programSearchPath(), (QStringList{own, "/usr/bin", "/bin"}));
    }
    {
        // Without PATH the system's default applies, as it does for execvp.
        const QByteArray saved = qgetenv("PATH");
        qunsetenv("PATH");
        const QStringList folders = platform::programSearchPath();
        // PATH goes back before the checks, because a failing check returns from the function at
        // once.
        qputenv("PATH", saved);
        QCOMPARE(folders.value(0), own);
        // The default differs between systems, so either folder will do.
        QVERIFY2(folders.contains("/bin") || folders.contains("/usr/bin"),
                 qPrintable(folders.join(':')));
    }
}

void ShellTest::neverFindsInCurrentFolder() {
    QTemporaryDir here;
    QVERIFY(here.isValid());
    writeFile(here.filePath("stray-program"), "#!/bin/sh\nexit 0\n", true);
    ScopedCwd cwd(here.path());

    // PATH entries that mean the current folder are passed over.
    {
        ScopedEnv path("PATH", ".::stray:/bin");
        QCOMPARE(platform::findProgram("stray-program"), QString());
        QVERIFY_THROWS_EXCEPTION(platform::Error, platform::shell("stray-program", 1));
    }
    // The same file is found where a folder names it outright.
    {
        ScopedEnv path("PATH", here.path().toLocal8Bit() + ":/bin");
        QCOMPARE(platform::findProgram("STRAY-PROGRAM.exe"), here.filePath("stray-program"));
    }
    // A name with a slash skips the search and is taken from the current folder; the result is
    // still an absolute path without the "./".
    QCOMPARE(platform::findProgram("./stray-program"), here.filePath("stray-program"));
}

void ShellTest::startsWithoutShellInheritingFolderAndEnvironment() {
    QTemporaryDir bin, cwd;
    QVERIFY(bin.isValid() && cwd.isValid());
    const QString out = cwd.filePath("out");
    // One argument per line, so the arguments' own text shows untouched.
    writeFile(bin.filePath("Recorder"),
              "#!/bin/sh\n"
              "{ echo \"pid=$$\"; echo \"cwd=$(pwd -P)\"; echo \"env=$SHELL_TEST_MARK\";\n"
              "  for a in \"$@\"; do echo \"arg=$a\"; done; } > \"$SHELL_TEST_OUT.tmp\"\n"
              "mv \"$SHELL_TEST_OUT.tmp\" \"$SHELL_TEST_OUT\"\n",
              true);
    ScopedEnv path("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");
    ScopedEnv mark("SHELL_TEST_MARK", "inherited \xc3\xa4");
    ScopedEnv target("SHELL_TEST_OUT", out.toLocal8Bit());
    ScopedCwd here(cwd.path());

    // The double blank and the tab only separate, so three arguments arrive: `$HOME;echo`, `*` and
    // `ä`. The script's own `$$` must equal the returned id, which shows that no process stands
    // between.
    const std::int64_t pid = platform::shell("recorder.exe  $HOME;echo\t*  \xc3\xa4", 1);
    QVERIFY(pid > 0);
    QVERIFY(platform::waitForEnd(pid, 10000));
    // `pwd -P` resolves links, so the expected folder must be the canonical one.
    const QStringList expected{
        QStringLiteral("pid=%1").arg(pid),
        QStringLiteral("cwd=") + QDir(cwd.path()).canonicalPath(),
        QStringLiteral("env=inherited ä"),
        QStringLiteral("arg=$HOME;echo"),
        QStringLiteral("arg=*"),
        QStringLiteral("arg=ä"),
    };
    QCOMPARE(readAll(out).split('\n', Qt::SkipEmptyParts), expected);
}

void ShellTest::returnsWithoutWaiting() {
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    // `exec` puts sleep in the place of the shell under the same id, so the kill below ends the
    // sleeper itself.
    writeFile(bin.filePath("sleeper"), "#!/bin/sh\nexec sleep 30\n", true);
    ScopedEnv path("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");

    const std::int64_t pid = platform::shell("sleeper", 1);
    QVERIFY(pid > 0);
    // A wait of 0 only asks. The answer is checked after the kill, so a failed check leaves no
    // sleeper running.
    const bool endedAtOnce = platform::waitForEnd(pid, 0);
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    QVERIFY(!endedAtOnce);
    QVERIFY(platform::waitForEnd(pid, 10000));
}

// poll() on the descriptor waits for the program's end and for nothing else.
void ShellTest::processDescriptorTellsTheEnd() {
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    writeFile(bin.filePath("brief"), "#!/bin/sh\nsleep 0.5\n", true);
    // The path is passed as a command line, so it must hold no blanks.
    const std::int64_t pid = platform::shell(bin.filePath("brief"), 1);
    const int fd = platform::openProcessDescriptor(pid);
    QVERIFY(fd >= 0);
    pollfd running{fd, POLLIN, 0};
    // With no timeout, 0 means nothing is ready: the script is still in its half second of sleep.
    QCOMPARE(::poll(&running, 1, 0), 0);
    pollfd ended{fd, POLLIN, 0};
    QCOMPARE(::poll(&ended, 1, 10000), 1);
    ::close(fd);
    // poll() reports the end but does not reap, so the ended process is still there to be
    // collected without waiting.
    QVERIFY(platform::waitForEnd(pid, 0));
    // Reaped: there is nothing left to describe.
    QCOMPARE(platform::openProcessDescriptor(pid), -1);
}

void ShellTest::failsWithFileNotFound_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("named"); // what the description must name

    // Every text contains the empty string, so this row checks just the error number and the
    // opening words.
    QTest::newRow("empty line") << ""
                                << "";
    QTest::newRow("missing program") << "no-such-program-here mp3play.ocx"
                                     << "no-such-program-here";
    QTest::newRow("not executable") << "plain"
                                    << "plain";
    // The file is executable and is found; it is the start itself that fails, and that too must
    // reach the caller as this error.
    QTest::newRow("not a program") << "garbage"
                                   << "garbage";
    // The file is called "orphan", but the error must give the name as it was typed.
    QTest::newRow("interpreter missing") << "orphan.exe"
                                         << "orphan.exe";
    // Anyone could have changed it: it is not run, and the error says so.
    QTest::newRow("writable by others") << "open"
                                        << "open (%1/open is writable by others)";
}

void ShellTest::failsWithFileNotFound() {
    QFETCH(QString, line);
    QFETCH(QString, named);
    QTemporaryDir bin;
    QVERIFY(bin.isValid());
    writeFile(bin.filePath("plain"), "#!/bin/sh\nexit 0\n", false);
    writeFile(bin.filePath("garbage"), QByteArray("\x01\x02 not a program\n"), true);
    writeFile(bin.filePath("orphan"), "#!/no/such/interpreter\n", true);
    writeFile(bin.filePath("open"), "#!/bin/sh\nexit 0\n", true);
    // These are Qt's hexadecimal flags, not an octal mode: each 7 is read, write and execute for
    // one class, which gives 0777 on disk.
    QVERIFY(QFile::setPermissions(bin.filePath("open"), QFileDevice::Permissions(0x7777)));
    ScopedEnv path("PATH", bin.path().toLocal8Bit() + ":/usr/bin:/bin");

    try {
        platform::shell(line, 1);
        QFAIL("started");
    } catch (const platform::Error& error) {
        QCOMPARE(error.number(), platform::err::FileNotFound);
        QVERIFY2(error.description().startsWith("File not found"), qPrintable(error.description()));
        // The folder is new for each row, so its path can be filled in only here.
        if (named.contains("%1"))
            named = named.arg(bin.path());
        QVERIFY2(error.description().contains(named), qPrintable(error.description()));
    }
}

// This main creates a QCoreApplication, which `applicationDirPath` relies on, and needs no
// display.
QTEST_GUILESS_MAIN(ShellTest)
#include "ShellTest.moc"
