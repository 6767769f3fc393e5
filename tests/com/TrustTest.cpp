// What a control module must be before it is loaded, by the player's host
// and by the registration tool alike. Each case plants a test module whose
// constructor writes a marker file: a module that is refused must never have
// run, so its marker must never appear; a module that is taken must have run.

#include "platform/com/Dispatch.h"
#include "platform/com/Registry.h"
#include "platform/errors/Error.h"
#include "platform/os/Fd.h"
#include "platform/trust/TrustedFile.h"
#include "tests/com/OneFileFuse.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <fcntl.h>
#include <future>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// These repeat the ids compiled into the echo module in TestControl.cpp. createInstance there
// compares the class id with strcmp, so a difference would end in MV_E_NOCLASS and look like a
// refusal.
const char* EchoClsid = "{6D6F7276-656B-4563-686F-000000000001}";
const char* EchoProgId = "MorvekTest.Echo";
enum { Echo = 1 };

// Long enough for a loaded machine, short of the test's own time limit: a
// check that blocks (on a FIFO, say) is caught here rather than hanging.
constexpr int kBoundMs = 20000;

// finished stays false when the time ran out; created means that the object was made and also
// answered a call; error holds the number and text of a platform::Error.
struct Outcome {
    bool finished = false;
    bool created = false;
    QString error;
};

// createObject on a thread of its own, so that a check that blocks shows as
// a failure within the bound instead of a test that never ends.
Outcome createWithin(int ms) {
    // The promise is shared because the detached thread may still be blocked after this function
    // has given up and returned; the thread's copy keeps the promise alive. A future from
    // std::async would not do, since its destructor would wait for the thread.
    auto promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> result = promise->get_future();
    std::thread([promise] {
        Outcome outcome{true, false, {}};
        try {
            // The object lives inside the try block, so it is released before set_value wakes the
            // caller. Sending 7 and getting 7 back shows that the module's code answers, not
            // merely that a pointer was returned.
            auto object = platform::com::createObject(EchoProgId);
            outcome.created =
                object->invoke(Echo, {std::int32_t(7)}) == platform::com::Variant(std::int32_t(7));
        } catch (const platform::Error& e) {
            outcome.error = QStringLiteral("%1 %2").arg(e.number()).arg(e.description());
        }
        promise->set_value(outcome);
    }).detach();
    if (result.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready)
        return {};
    return result.get();
}

// The module's bytes with the size of its dynamic symbol table (ELF64,
// little-endian, as built here) claimed to be a terabyte.
QByteArray withHugeSymbolTable(QByteArray elf) {
    // Reads a little-endian number starting from its last byte: the bytes 02 01 give 0x01 first,
    // then (0x01 << 8) | 0x02 = 0x0102.
    auto read = [&](qsizetype at, int bytes) {
        quint64 value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | static_cast<quint8>(elf.at(at + i));
        return value;
    };
    // In the ELF64 header, offset 0x28 holds the file offset of the section header table, 0x3A the
    // size of one entry and 0x3C the number of entries.
    const auto tableAt = static_cast<qsizetype>(read(0x28, 8));
    const auto entrySize = static_cast<qsizetype>(read(0x3A, 2));
    const auto entries = static_cast<qsizetype>(read(0x3C, 2));
    for (qsizetype i = 0; i < entries; ++i) {
        const qsizetype header = tableAt + i * entrySize;
        // Within a section header the type lies at 4 and the size at 0x20. The size is 8 bytes
        // long, so header + 0x28 is the first byte past it, and the bound keeps the read of the
        // type and the write of the size inside the file.
        if (header + 0x28 <= elf.size() && read(header + 4, 4) == 11 /* SHT_DYNSYM */) {
            // 2^40 has a single bit set; cut into bytes from the low end, byte 5 becomes 1 and the
            // other seven 0. The rest of the file stays as built, so the claimed size is the one
            // thing to object to.
            const quint64 huge = quint64(1) << 40;
            for (int b = 0; b < 8; ++b)
                elf[header + 0x20 + b] = static_cast<char>((huge >> (8 * b)) & 0xff);
            return elf;
        }
    }
    // No dynamic symbol table was found; plant turns the empty array into an empty path, and the
    // test fails instead of going on with an unpatched module.
    return {};
}

uid_t otherUser() {
    const passwd* nobody = getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

// Another user's FUSE file system of one file, mounted on `folder` and
// unmounted again and again by a thread of its own while this lives.
class Flipping {
public:
    Flipping(const QString& folder, const QString& name, const QByteArray& bytes)
        : thread_([this, folder, name, bytes] {
              while (!stop_) {
                  {
                      const morvek::fuse::OneFileFuse mount(folder, otherUser(), name, bytes);
                      if (mount.mounted())
                          ++mounts_;
                      std::this_thread::sleep_for(std::chrono::milliseconds(2));
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
          }) {}
    ~Flipping() {
        stop_ = true;
        thread_.join();
    }
    Flipping(const Flipping&) = delete;
    Flipping& operator=(const Flipping&) = delete;

    int mounts() const { return mounts_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<int> mounts_{0};
    std::thread thread_;
};

// A group that is not the user's private group: its write bit lets in more
// than the user. Root may give a file any group; another user only its own.
bool giveSharedGroup(const QString& path) {
    // The owner -1 leaves the owner alone, so just the group changes. False, when there is no such
    // group or chown is not permitted, makes plant return an empty path.
    const group* shared = getgrnam("nogroup");
    return shared && ::chown(QFile::encodeName(path).constData(), -1, shared->gr_gid) == 0;
}

} // namespace

class TrustTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> root_;
    QString marker_;

    QString at(const QString& relative) const { return root_->filePath(relative); }

    // mkpath is subject to the umask and chmod is not, so the folder gets exactly the mode given
    // here. Giving it to another user needs root, so rows whose case asks for that set needsRoot.
    void folder(const QString& relative, mode_t mode, bool theirs = false) {
        QVERIFY(QDir().mkpath(at(relative)));
        QVERIFY(::chmod(QFile::encodeName(at(relative)).constData(), mode) == 0);
        if (theirs)
            QVERIFY(::chown(QFile::encodeName(at(relative)).constData(), otherUser(), -1) == 0);
    }
    void copy(const QString& from, const QString& relative, mode_t mode = 0755,
              bool theirs = false) {
        QVERIFY(QFile::copy(from, at(relative)));
        QVERIFY(::chmod(QFile::encodeName(at(relative)).constData(), mode) == 0);
        if (theirs)
            QVERIFY(::chown(QFile::encodeName(at(relative)).constData(), otherUser(), -1) == 0);
    }
    // A relative target is resolved from the link's own folder, not from the working folder.
    // lchown changes the owner of the link itself; chown would follow it and give away the target.
    void link(const QString& target, const QString& relative, bool theirs = false) {
        const QByteArray path = QFile::encodeName(at(relative));
        QVERIFY(::symlink(QFile::encodeName(target).constData(), path.constData()) == 0);
        if (theirs)
            QVERIFY(::lchown(path.constData(), otherUser(), -1) == 0);
    }

    // Lays out the case and gives the path a record or a command line names.
    QString plant(const QString& kind) {
        // Mode 0700 shuts out other users, so a case placed in this folder can differ in just the
        // one thing it tests.
        folder("own", 0700);
        if (kind == "own folder under /tmp") {
            copy(ECHO_MODULE, "own/echo.ocx");
            return at("own/echo.ocx");
        }
        if (kind == "own entry in a sticky shared folder") {
            // As in /tmp, anyone may add entries here, but the sticky bit keeps other users from
            // renaming or removing ours.
            folder("shared", 01777);
            copy(ECHO_MODULE, "shared/echo.ocx");
            return at("shared/echo.ocx");
        }
        if (kind == "links that stay in checked folders") {
            // alias leads to own by an absolute path and link.ocx to echo.ocx by a relative one,
            // so alias/./link.ocx ends at own/echo.ocx. That is the path the tool's record must
            // hold.
            copy(ECHO_MODULE, "own/echo.ocx");
            link("echo.ocx", "own/link.ocx");
            link(at("own"), "alias");
            return at("alias/./link.ocx");
        }
        if (kind == "shared object without the entry point") {
            copy(NOENTRY_MODULE, "own/other.so");
            return at("own/other.so");
        }
        if (kind == "text named like a module") {
            QFile text(at("own/notes.ocx"));
            if (!text.open(QIODevice::WriteOnly))
                return {};
            text.write(QByteArray("Not a module, only text named like one.\n").repeated(20));
            return at("own/notes.ocx");
        }
        if (kind == "sparse file far bigger than a module") {
            copy(ECHO_MODULE, "own/big.ocx");
            // Growing the copy to 1 << 30 bytes, 1 GiB, adds a hole that takes next to no disk
            // space and keeps the valid ELF content in front, so the size is what must lead to the
            // refusal.
            if (::truncate(QFile::encodeName(at("own/big.ocx")).constData(), off_t(1) << 30) != 0)
                return {};
            return at("own/big.ocx");
        }
        if (kind == "symbol table claiming a terabyte") {
            QFile in(ECHO_MODULE), out(at("own/claims.ocx"));
            if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
                return {};
            const QByteArray patched = withHugeSymbolTable(in.readAll());
            if (patched.isEmpty() || out.write(patched) != patched.size())
                return {};
            return at("own/claims.ocx");
        }
        if (kind == "FIFO") {
            // Opening a FIFO for reading normally waits for a writer, and none comes here; a check
            // that waited like that would run into kBoundMs.
            if (::mkfifo(QFile::encodeName(at("own/fifo.ocx")).constData(), 0600) != 0)
                return {};
            return at("own/fifo.ocx");
        }
        if (kind == "folder anyone may write, not sticky") {
            // The module itself is ours and closed to other writers, but without a sticky bit
            // anyone could put another file in its place.
            folder("open", 0777);
            copy(ECHO_MODULE, "open/echo.ocx");
            return at("open/echo.ocx");
        }
        if (kind == "folder its group may write, not sticky") {
            folder("group", 0770);
            copy(ECHO_MODULE, "group/echo.ocx");
            return giveSharedGroup(at("group")) ? at("group/echo.ocx") : QString();
        }
        if (kind == "another user's module in a sticky folder") {
            folder("shared", 01777);
            copy(ECHO_MODULE, "shared/echo.ocx", 0755, true);
            return at("shared/echo.ocx");
        }
        if (kind == "another user's folder") {
            folder("theirs", 0755, true);
            copy(ECHO_MODULE, "theirs/echo.ocx");
            return at("theirs/echo.ocx");
        }
        if (kind == "module anyone may write") {
            // 0757 lets others write but not the group, and 0775 in the next case does the
            // reverse, so neither case can meet the other's message.
            copy(ECHO_MODULE, "own/echo.ocx", 0757);
            return at("own/echo.ocx");
        }
        if (kind == "module its group may write") {
            copy(ECHO_MODULE, "own/echo.ocx", 0775);
            return giveSharedGroup(at("own/echo.ocx")) ? at("own/echo.ocx") : QString();
        }
        if (kind == "another user's link in a sticky folder") {
            folder("shared", 01777);
            // The module at the end is a good one in a good folder, so what must be refused is the
            // link, whose owner could point it elsewhere.
            copy(ECHO_MODULE, "own/echo.ocx");
            link("../own/echo.ocx", "shared/link.ocx", true);
            return at("shared/link.ocx");
        }
        if (kind == "own link into a folder anyone may write") {
            folder("open", 0777);
            copy(ECHO_MODULE, "open/echo.ocx");
            link("../open/echo.ocx", "own/link.ocx");
            return at("own/link.ocx");
        }
        return {};
    }

    bool marked() const { return QFile::exists(marker_); }

private slots:
    void init() {
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        marker_ = at("marker");
        qputenv("MORVEK_TEST_MARKER", QFile::encodeName(marker_));
        qputenv("XDG_DATA_HOME", QFile::encodeName(at("data")));
    }
    void cleanup() {
        qunsetenv("MORVEK_TEST_MARKER");
        root_.reset();
    }

    // reason is put behind the path of root_, so a refusal must name the very file or folder at
    // fault. toolStatus is the tool's exit code: 0 for a module that is taken, 3 for one that must
    // not be loaded, 4 for one without the entry.
    void onlyTrustedModulesLoad_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: the module is taken
        QTest::addColumn<int>("toolStatus");
        QTest::addColumn<bool>("needsRoot"); // gives a file to another user or group
        QTest::newRow("own folder under /tmp") << "own folder under /tmp"
                                               << "" << 0 << false;
        QTest::newRow("sticky shared folder") << "own entry in a sticky shared folder"
                                              << "" << 0 << false;
        QTest::newRow("links inside") << "links that stay in checked folders"
                                      << "" << 0 << false;
        // The build without the entry has the marking constructor too. As its marker must not
        // appear, the missing entry has to be noticed before the module is loaded.
        QTest::newRow("no entry point")
            << "shared object without the entry point"
            << "/own/other.so has no entry mv_module_entry" << 4 << false;
        QTest::newRow("not ELF") << "text named like a module"
                                 << "/own/notes.ocx is not an ELF file" << 3 << false;
        QTest::newRow("too big") << "sparse file far bigger than a module"
                                 << "/own/big.ocx is too big to be a control module" << 3 << false;
        QTest::newRow("huge symbol table")
            << "symbol table claiming a terabyte"
            << "/own/claims.ocx has too many symbols for a control module" << 3 << false;
        QTest::newRow("FIFO") << "FIFO"
                              << "/own/fifo.ocx is not a regular file" << 3 << false;
        QTest::newRow("world-writable folder")
            << "folder anyone may write, not sticky"
            << "/open is writable by others and has no sticky bit" << 3 << false;
        QTest::newRow("group-writable folder")
            << "folder its group may write, not sticky"
            << "/group is writable by its group and has no sticky bit" << 3 << true;
        QTest::newRow("another user's module in /tmp-like folder")
            << "another user's module in a sticky folder"
            << "/shared/echo.ocx belongs to another user" << 3 << true;
        QTest::newRow("another user's folder") << "another user's folder"
                                               << "/theirs belongs to another user" << 3 << true;
        QTest::newRow("world-writable module")
            << "module anyone may write"
            << "/own/echo.ocx is writable by others" << 3 << false;
        QTest::newRow("group-writable module")
            << "module its group may write"
            << "/own/echo.ocx is writable by its group" << 3 << true;
        QTest::newRow("another user's link")
            << "another user's link in a sticky folder"
            << "/shared/link.ocx belongs to another user" << 3 << true;
        QTest::newRow("link out of the trusted folders")
            << "own link into a folder anyone may write"
            << "/open is writable by others and has no sticky bit" << 3 << false;
    }
    void onlyTrustedModulesLoad() {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(int, toolStatus);
        QFETCH(bool, needsRoot);
        if (needsRoot && ::geteuid() != 0)
            QSKIP("giving a file to another user or group needs root");
        const QString path = plant(kind);
        QVERIFY2(!path.isEmpty(), qPrintable(kind));
        QVERIFY(!marked());
        const bool taken = reason.isEmpty();

        // The player's side: a record names the module.
        std::string error;
        // Written directly instead of by registering, which would load the module and set the
        // marker before the check under test.
        QVERIFY2(
            platform::com::writeClassRecord({EchoClsid, EchoProgId, path.toStdString()}, &error),
            error.c_str());
        const Outcome made = createWithin(kBoundMs);
        QVERIFY2(made.finished, "creating the object did not end");
        if (taken) {
            QVERIFY2(made.created, qPrintable(made.error));
            QVERIFY2(marked(), "the module did not run");
        } else {
            QVERIFY(!made.created);
            QVERIFY2(made.error.startsWith("429 ActiveX component can't create object: "),
                     qPrintable(made.error));
            QVERIFY2(made.error.contains(root_->path() + reason), qPrintable(made.error));
            QVERIFY2(!marked(), "a refused module ran");
        }
        // The tool's half must start without a record or a marker, or its checks would see what
        // the player's half left behind.
        QVERIFY(platform::com::removeClassRecord(EchoClsid, EchoProgId, &error));
        QFile::remove(marker_);

        // The registration tool's side, told the same path, silent or not.
        for (const bool silent : {true, false}) {
            QProcess tool;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.insert("XDG_RUNTIME_DIR", root_->path());
            tool.setProcessEnvironment(env);
            tool.setWorkingDirectory(root_->path());
            tool.start(qEnvironmentVariable("MORVEK_APP_DIR") + "/regsvr32",
                       silent ? QStringList{"/s", path} : QStringList{path});
            QVERIFY2(tool.waitForFinished(kBoundMs), "the registration tool did not end");
            QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
            QCOMPARE(tool.exitCode(), toolStatus);
            const QString said = QString::fromLocal8Bit(tool.readAllStandardError());
            const auto record = platform::com::findClassByProgId(EchoProgId);
            if (taken) {
                QVERIFY2(marked(), "the module did not run");
                // Loaded through the descriptor of the checked file, the
                // module still records where it really lies.
                QVERIFY(record);
                QCOMPARE(QString::fromStdString(record->modulePath),
                         QFileInfo(path).canonicalFilePath());
            } else {
                QVERIFY2(!marked(), "a refused module ran");
                QVERIFY(!record);
                // For status 4 the tool words its message differently from reason, so the text is
                // compared for status 3 alone.
                if (!silent && toolStatus == 3)
                    QVERIFY2(said.contains(root_->path() + reason), qPrintable(said));
            }
            if (silent)
                QCOMPARE(said, QString());
            // Runs after a refusal too, where there is no record: removing nothing must count as
            // success. After a module that was taken, it keeps the second pass from seeing the
            // first one's record.
            QVERIFY(platform::com::removeClassRecord(EchoClsid, EchoProgId, &error));
            QFile::remove(marker_);
        }
    }

    // A FUSE file system says itself who owns its files. One that another
    // user mounted may claim the module is ours and serve any bytes: it is
    // not trusted, whatever it claims, also where its mount point has a name
    // that the mount table escapes. One that root mounted is, also as a lower
    // layer of root's overlayfs.
    void moduleOnAnotherUsersFileSystem_data() {
        QTest::addColumn<bool>("byAnotherUser");
        QTest::addColumn<QString>("layout");
        QTest::addColumn<QString>("refused"); // the component the refusal names
        QTest::newRow("mounted by another user") << true << "plain"
                                                 << "fuse";
        QTest::newRow("mounted by root") << false << "plain"
                                         << "";
        QTest::newRow("another user's, on an escaped name") << true << "escaped"
                                                            << "fuse \\ dir\tone";
        QTest::newRow("root's, under root's overlay") << false << "overlay"
                                                      << "";
    }
    void moduleOnAnotherUsersFileSystem() {
        QFETCH(bool, byAnotherUser);
        QFETCH(QString, layout);
        QFETCH(QString, refused);
        if (::geteuid() != 0 || !QFileInfo::exists("/dev/fuse"))
            QSKIP("mounting a FUSE file system of the test's own needs root and /dev/fuse");
        const QString mountPoint = layout == "escaped" ? "fuse \\ dir\tone" : "fuse";
        folder(mountPoint, 0755);
        QFile module(ECHO_MODULE);
        QVERIFY(module.open(QIODevice::ReadOnly));
        const morvek::fuse::OneFileFuse mount(at(mountPoint), byAnotherUser ? otherUser() : 0,
                                              "echo.ocx", module.readAll());
        QVERIFY2(mount.mounted(), strerror(errno));
        QString path = at(mountPoint + "/echo.ocx");
        struct Overlay {
            QString at;
            ~Overlay() {
                if (!at.isEmpty())
                    ::umount2(QFile::encodeName(at).constData(), MNT_DETACH);
            }
        } overlay;
        if (layout == "overlay") {
            folder("upper", 0755);
            folder("work", 0755);
            folder("merged", 0755);
            const QByteArray options = "lowerdir=" + QFile::encodeName(at("fuse")) +
                                       ",upperdir=" + QFile::encodeName(at("upper")) +
                                       ",workdir=" + QFile::encodeName(at("work"));
            QVERIFY2(::mount("overlay", QFile::encodeName(at("merged")).constData(), "overlay", 0,
                             options.constData()) == 0,
                     strerror(errno));
            overlay.at = at("merged");
            path = at("merged/echo.ocx");
        }
        QCOMPARE(QFileInfo(path).ownerId(), ::geteuid());

        std::string error;
        QVERIFY2(
            platform::com::writeClassRecord({EchoClsid, EchoProgId, path.toStdString()}, &error),
            error.c_str());
        const Outcome made = createWithin(kBoundMs);
        QVERIFY2(made.finished, "creating the object did not end");
        QCOMPARE(made.created, !byAnotherUser);
        QCOMPARE(marked(), !byAnotherUser);
        if (byAnotherUser)
            QVERIFY2(made.error.contains(at(refused) + " is on a file system that another user "
                                                       "mounted"),
                     qPrintable(made.error));
        QVERIFY(platform::com::removeClassRecord(EchoClsid, EchoProgId, &error));
        QFile::remove(marker_);

        QProcess tool;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", root_->path());
        tool.setProcessEnvironment(env);
        tool.start(qEnvironmentVariable("MORVEK_APP_DIR") + "/regsvr32", {path});
        QVERIFY2(tool.waitForFinished(kBoundMs), "the registration tool did not end");
        QCOMPARE(tool.exitCode(), byAnotherUser ? 3 : 0);
        QCOMPARE(marked(), !byAnotherUser);
        QCOMPARE(bool(platform::com::findClassByProgId(EchoProgId)), !byAnotherUser);
        platform::com::removeClassRecord(EchoClsid, EchoProgId, &error);
    }

    // Another user's FUSE file system comes and goes on a folder of the path,
    // again and again, while a file there is looked up: in process, by the
    // registration tool for the module, by `start` for the registration
    // tool. Below the mount the folder lacks that file, so whatever is found
    // there was served by that file system: nothing found may be trusted or
    // run, however the race falls.
    void mountComingAndGoing() {
        if (::geteuid() != 0 || !QFileInfo::exists("/dev/fuse"))
            QSKIP("mounting a FUSE file system of the test's own needs root and /dev/fuse");
        folder("flip", 0755);
        QFile module(IMPOSTOR_MODULE);
        QVERIFY(module.open(QIODevice::ReadOnly));
        auto env = QProcessEnvironment::systemEnvironment();
        // No display, and a platform that needs none: the tool goes on to its
        // check and tells its outcome on stderr.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
            env.remove(QString::fromLatin1(name));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", root_->path());
        auto refusedOnTheMount = [](const QString& said) {
            return said.contains("is on a file system that another user mounted") ||
                   said.contains("is on a file system that is no longer mounted");
        };

        const std::string path = at("flip/echo.ocx").toStdString();
        int walks = 0, trusted = 0, refusedAsForeign = 0;
        int registrations = 0, registrationsRefused = 0, mounts = 0;
        {
            const Flipping flipping(at("flip"), "echo.ocx", module.readAll());
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 3000) {
                const platform::trust::TrustedFile file(path);
                ++walks;
                if (file.trusted())
                    ++trusted;
                else if (refusedOnTheMount(QString::fromStdString(file.reason())))
                    ++refusedAsForeign;
            }
            clock.restart();
            while (clock.elapsed() < 3000 && !marked()) {
                QProcess tool;
                tool.setProcessEnvironment(env);
                tool.start(qEnvironmentVariable("MORVEK_APP_DIR") + "/regsvr32",
                           {QString::fromStdString(path)});
                QVERIFY2(tool.waitForFinished(kBoundMs), "the registration tool did not end");
                ++registrations;
                if (refusedOnTheMount(QString::fromLocal8Bit(tool.readAllStandardError())))
                    ++registrationsRefused;
            }
            mounts = flipping.mounts();
        }
        qInfo("%d walks, %d trusted, %d refused on the mount; %d registrations, %d refused on it; "
              "%d mounts",
              walks, trusted, refusedAsForeign, registrations, registrationsRefused, mounts);
        QVERIFY(mounts > 0 && refusedAsForeign > 0 && registrationsRefused > 0);
        QCOMPARE(trusted, 0);
        QVERIFY2(!marked(), "a module from the mount ran");
        QVERIFY(!platform::com::findClassByProgId("MPEGPLAYLib.Mp3Play"));

        // `start` beside our registration tool, where the mount serves one
        // that appends to the marker.
        folder("app", 0755);
        for (const char* name : {"start", "regsvr32", "mp3play.ocx", "start-messages.so"})
            copy(qEnvironmentVariable("MORVEK_APP_DIR") + '/' + name, QString("app/") + name);
        const platform::Fd below(::open(QFile::encodeName(at("app")).constData(), O_PATH));
        QVERIFY(below.get() >= 0);
        int starts = 0, startsRefused = 0;
        {
            const Flipping flipping(at("app"), "regsvr32",
                                    "#!/bin/sh\necho ran >> " + QFile::encodeName(marker_) + "\n");
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 4000 && !marked()) {
                QProcess launcher;
                launcher.setProcessEnvironment(env);
                launcher.setWorkingDirectory(root_->path());
                // Started through the folder below the mount, which the
                // mount hides: a child of the test, which holds the FUSE
                // device until its exec, must never wait on that file system.
                launcher.start(QStringLiteral("/proc/self/fd/%1/start").arg(below.get()), {});
                QVERIFY2(launcher.waitForFinished(kBoundMs), "start did not end");
                ++starts;
                if (refusedOnTheMount(QString::fromLocal8Bit(launcher.readAllStandardError())))
                    ++startsRefused;
            }
            mounts = flipping.mounts();
        }
        qInfo("%d starts, %d refused on the mount; %d mounts", starts, startsRefused, mounts);
        QVERIFY(startsRefused > 0);
        QTest::qWait(300); // what was started may still be on its way
        QVERIFY2(!marked(), "a program from the mount ran");
    }

    // A bare name is found beside the tool, in any case, and never in the
    // folder the tool is started from, however the name is written.
    void bareNameOnlyBesideTheTool_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("planted");
        QTest::newRow("same case") << "echo.ocx"
                                   << "echo.ocx";
        QTest::newRow("upper case given") << "ECHO.OCX"
                                          << "ECHO.OCX";
        QTest::newRow("mixed case given") << "Echo.Ocx"
                                          << "echo.ocx";
        QTest::newRow("planted in upper case") << "echo.ocx"
                                               << "ECHO.OCX";
    }
    void bareNameOnlyBesideTheTool() {
        QFETCH(QString, given);
        QFETCH(QString, planted);
        folder("tool", 0755);
        folder("work", 0755);
        copy(qEnvironmentVariable("MORVEK_APP_DIR") + "/regsvr32", "tool/regsvr32");
        copy(ECHO_MODULE, "work/" + planted);
        // given is captured by reference, so the change to a "./" path further down reaches the
        // next call. The tool lies in tool but is started from work, which keeps the two folders
        // distinguishable.
        auto run = [&] {
            QProcess tool;
            auto env = QProcessEnvironment::systemEnvironment();
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.insert("XDG_RUNTIME_DIR", root_->path());
            tool.setProcessEnvironment(env);
            tool.setWorkingDirectory(at("work"));
            tool.start(at("tool/regsvr32"), {given});
            if (!tool.waitForFinished(kBoundMs))
                return std::make_pair(-1, QString());
            return std::make_pair(tool.exitCode(),
                                  QString::fromLocal8Bit(tool.readAllStandardError()));
        };

        // Only in the current folder: not found, not run.
        auto [status, said] = run();
        QCOMPARE(status, 3);
        QVERIFY2(said.contains("The specified module could not be found."), qPrintable(said));
        QVERIFY(!marked());
        QVERIFY(!platform::com::findClassByProgId(EchoProgId));

        // Beside the tool as well, in the other case: that one is taken.
        copy(ECHO_MODULE, "tool/eCHO.ocx");
        std::tie(status, said) = run();
        QCOMPARE(status, 0);
        const auto record = platform::com::findClassByProgId(EchoProgId);
        QVERIFY(record);
        // The record must hold the spelling found on disk, eCHO.ocx, whichever spelling was given.
        QCOMPARE(QString::fromStdString(record->modulePath), at("tool/eCHO.ocx"));

        // A relative path with a '/' is taken as given, from the current folder.
        QFile::remove(marker_);
        // The marker of the run before is gone, so marked() below speaks for this run. The path is
        // built from planted, so its spelling matches the file on disk and the step tests the
        // folder, not the case.
        given = "./" + planted;
        std::tie(status, said) = run();
        QCOMPARE(status, 0);
        QVERIFY(marked());
        QCOMPARE(QString::fromStdString(platform::com::findClassByProgId(EchoProgId)->modulePath),
                 at("work/" + planted));
    }
};

QTEST_GUILESS_MAIN(TrustTest)
#include "TrustTest.moc"
