/*
 * Writes, looks up and removes class records in a temporary data folder, and checks both the
 * results and the files on disk. A record is two files: one under progids, named by the program id
 * and holding a class id, and one under classes, named by that class id and holding the module's
 * path. The lookup needs both to be sound, so tests alter one by hand and expect to find nothing.
 * init gives each run a new folder and resets the environment, which keeps records from leaking
 * between tests.
 */
#include "platform/com/Registry.h"

#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::com::ClassRecord;
using platform::com::findClassByProgId;
using platform::com::removeClassRecord;
using platform::com::writeClassRecord;

namespace {

// In upper case, the spelling used for the file name and given back by the lookup.
const std::string Clsid = "{6D6F7276-656B-4563-686F-00000000000A}";
const std::string ProgId = "MorvekTest.Thing";

// Sorted, because directory order is unspecified, and without folders, so a tree of empty folders
// counts as empty. It throws if the root does not exist, so callers that cannot be sure check
// first.
std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (!e.is_directory())
            out.push_back(fs::relative(e.path(), root));
    std::sort(out.begin(), out.end());
    return out;
}

// Rewrites the file in place, keeping its owner and mode, so the content alone can make the record
// unreadable.
void overwrite(const fs::path& file, const std::string& content) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
}

// lstat looks at a link itself, not its target. The mask drops the file type, and a failure gives
// 0, which matches none of the modes expected here.
mode_t modeOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t otherUser() {
    const passwd* nobody = getpwnam("nobody");
    return nobody ? nobody->pw_uid : 65534;
}

// The lookup on a thread of its own: one that blocks (on a FIFO, say) shows
// as a failure instead of a test that never ends.
std::optional<std::optional<ClassRecord>> findWithin(const std::string& progId, int ms) {
    // Shared with the thread, which may outlive this function when the lookup blocks; a promise on
    // the stack would be gone by then.
    auto promise = std::make_shared<std::promise<std::optional<ClassRecord>>>();
    auto result = promise->get_future();
    // Detached so that a blocked lookup is abandoned. A future taken from a promise, unlike one
    // from std::async, does not wait in its destructor.
    std::thread([promise, progId] { promise->set_value(findClassByProgId(progId)); }).detach();
    // The outer optional is empty on a timeout; the inner one is empty when the lookup ended
    // without finding a class.
    if (result.wait_for(std::chrono::milliseconds(ms)) != std::future_status::ready)
        return std::nullopt;
    return result.get();
}

} // namespace

class RegistryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    fs::path root() const { return fs::path(dir->path().toStdString()); }
    fs::path store() const { return root() / "data" / "morvek"; }

private slots:
    // Qt runs this before each test function and each data row. Both variables are set again every
    // time, since defaultsToHomeWhenDataHomeIsUnsetOrRelative changes one of them for the whole
    // process.
    void init() {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        qputenv("XDG_DATA_HOME", QByteArray::fromStdString((root() / "data").string()));
        qputenv("HOME", QByteArray::fromStdString((root() / "home").string()));
    }

    void writesOneFilePerNameUnderDataHome() {
        std::string error;
        // Class ids differ only in case: the lower-case spelling is the same class.
        ClassRecord record{"{6d6f7276-656b-4563-686f-00000000000a}", ProgId,
                           "/opt/m\xE9lange/thing.ocx"};
        // The module path holds the single byte E9, which is not valid UTF-8 there, and must come
        // back byte for byte.
        QVERIFY2(writeClassRecord(record, &error), error.c_str());
        const auto found = findClassByProgId(ProgId);
        QVERIFY(found);
        QCOMPARE(found->clsid, Clsid);
        QCOMPARE(found->progId, ProgId);
        QCOMPARE(found->modulePath, record.modulePath);
        // Nothing else is left behind: no temporary files.
        const std::vector<fs::path> expected{fs::path("classes") / Clsid,
                                             fs::path("progids") / ProgId};
        QCOMPARE(filesUnder(store()), expected);
        // HOME is the fallback, so nothing may appear there while XDG_DATA_HOME is usable.
        QVERIFY(!fs::exists(root() / "home"));
    }

    void defaultsToHomeWhenDataHomeIsUnsetOrRelative_data() {
        QTest::addColumn<QByteArray>("dataHome");
        // A null array stands for unset; the test tells it apart with isNull().
        QTest::newRow("unset") << QByteArray();
        QTest::newRow("relative") << QByteArray("relative/data");
    }
    void defaultsToHomeWhenDataHomeIsUnsetOrRelative() {
        QFETCH(QByteArray, dataHome);
        if (dataHome.isNull())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", dataHome);
        // If the relative path were used, it would now land under the temporary root, where the
        // check for "relative" would see it.
        QVERIFY(QDir::setCurrent(dir->path()));
        QVERIFY(writeClassRecord({Clsid, ProgId, "/x.ocx"}, nullptr));
        QVERIFY(fs::exists(root() / "home/.local/share/morvek/progids" / ProgId));
        QVERIFY(!fs::exists(root() / "relative"));
        QVERIFY(findClassByProgId(ProgId));
    }

    void registeringAgainReplaces() {
        QVERIFY(writeClassRecord({Clsid, ProgId, "/a/one.ocx"}, nullptr));
        QVERIFY(writeClassRecord({Clsid, ProgId, "/b/two.ocx"}, nullptr));
        QCOMPARE(findClassByProgId(ProgId)->modulePath, std::string("/b/two.ocx"));
        // The class takes a new name: the old one no longer leads to it.
        QVERIFY(writeClassRecord({Clsid, "MorvekTest.Renamed", "/b/two.ocx"}, nullptr));
        // The class file now carries the new name, so the old program id must not find it, whether
        // or not a file of that name remains.
        QVERIFY(!findClassByProgId(ProgId));
        QCOMPARE(findClassByProgId("MorvekTest.Renamed")->clsid, Clsid);
    }

    // idsAreBad tells which part is wrong. Removal takes the ids alone, so it must fail for the
    // bad ids but succeed where only the module path was refused.
    void refusesIdsThatAreNotNames_data() {
        QTest::addColumn<QString>("clsid");
        QTest::addColumn<QString>("progId");
        QTest::addColumn<QString>("module");
        QTest::addColumn<bool>("idsAreBad");
        const QString c = QString::fromStdString(Clsid);
        const QString p = QString::fromStdString(ProgId);
        // Seen from the progids folder, this would land at data/evil, which the check for files
        // under data would find.
        QTest::newRow("progid climbs") << c << "../../evil"
                                       << "/m.ocx" << true;
        QTest::newRow("progid is ..") << c << ".."
                                      << "/m.ocx" << true;
        QTest::newRow("progid with slash") << c << "a/b"
                                           << "/m.ocx" << true;
        QTest::newRow("progid with backslash") << c << "a\\b"
                                               << "/m.ocx" << true;
        QTest::newRow("progid hidden") << c << ".hidden"
                                       << "/m.ocx" << true;
        QTest::newRow("progid with newline") << c << "a\nb"
                                             << "/m.ocx" << true;
        QTest::newRow("progid empty") << c << ""
                                      << "/m.ocx" << true;
        // Three steps up from the classes folder is the temporary root, so this would write to
        // etc/passwd inside it; the test looks for that folder.
        QTest::newRow("clsid climbs") << "../../../etc/passwd" << p << "/m.ocx" << true;
        // Right length and dashes, but dots and slashes where the digits go.
        QTest::newRow("clsid shaped like one")
            << QStringLiteral("{%1-%2-%3-%4-%5}")
                   .arg("../../..", "/../", "..//", "/../", "../../../../")
            << p << "/m.ocx" << true;
        QTest::newRow("clsid without braces")
            << "6D6F7276-656B-4563-686F-00000000000A" << p << "/m.ocx" << true;
        QTest::newRow("clsid not hex")
            << "{6D6F7276-656B-4563-686F-00000000000G}" << p << "/m.ocx" << true;
        QTest::newRow("module relative") << c << p << "lib/m.ocx" << false;
        QTest::newRow("module empty") << c << p << "" << false;
        // Records are lines of key=value, so the newline would smuggle in a second module line.
        QTest::newRow("module with newline") << c << p << "/m.ocx\nmodule=/evil.ocx" << false;
    }
    void refusesIdsThatAreNotNames() {
        QFETCH(QString, clsid);
        QFETCH(QString, progId);
        QFETCH(QString, module);
        QFETCH(bool, idsAreBad);
        std::string error;
        QVERIFY(!writeClassRecord({clsid.toStdString(), progId.toStdString(), module.toStdString()},
                                  &error));
        QVERIFY(!error.empty());
        // Folders may have been made before the refusal, but no file may be in them.
        QVERIFY(!fs::exists(root() / "data") || filesUnder(root() / "data").empty());
        QVERIFY(!fs::exists(root() / "etc") && !fs::exists(root() / "evil"));
        QCOMPARE(removeClassRecord(clsid.toStdString(), progId.toStdString(), &error), !idsAreBad);
        QVERIFY(!findClassByProgId(progId.toStdString()));
    }

    // The file column picks which of the two files is overwritten. The other stays valid, so the
    // damaged one must be what stops the lookup.
    void damagedRecordsReadAsAbsent_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        // "/m.o" is itself an absolute path, so only the missing "end" line shows that the record
        // was cut.
        QTest::newRow("class cut short")
            << "class"
            << QByteArray("morvek-class 1\nclsid=" + QByteArray::fromStdString(Clsid) +
                          "\nprogid=MorvekTest.Thing\nmodule=/m.o");
        QTest::newRow("class empty") << "class" << QByteArray();
        QTest::newRow("class without module")
            << "class"
            << QByteArray("morvek-class 1\nclsid=" + QByteArray::fromStdString(Clsid) +
                          "\nprogid=MorvekTest.Thing\nend\n");
        // The name file still leads to this class, but the class file claims another program id,
        // and the two must agree.
        QTest::newRow("class under another name")
            << "class"
            << QByteArray("morvek-class 1\nclsid=" + QByteArray::fromStdString(Clsid) +
                          "\nprogid=MorvekTest.Other\nmodule=/m.ocx\nend\n");
        QTest::newRow("class with relative module")
            << "class"
            << QByteArray("morvek-class 1\nclsid=" + QByteArray::fromStdString(Clsid) +
                          "\nprogid=MorvekTest.Thing\nmodule=m.ocx\nend\n");
        QTest::newRow("class of another format")
            << "class"
            << QByteArray("morvek-class 2\nclsid=" + QByteArray::fromStdString(Clsid) +
                          "\nprogid=MorvekTest.Thing\nmodule=/m.ocx\nend\n");
        QTest::newRow("name cut short") << "progid" << QByteArray("morvek-progid 1\nclsid={6D6F");
        // The text is well formed, but its class id ends in B while the stored class ends in A.
        QTest::newRow("name of a missing class")
            << "progid"
            << QByteArray("morvek-progid 1\nclsid={6D6F7276-656B-4563-686F-"
                          "00000000000B}\nend\n");
        QTest::newRow("name that climbs")
            << "progid" << QByteArray("morvek-progid 1\nclsid=../classes/x\nend\n");
        // The literal is split because "\x7fE" would read the E as another hex digit. The length 7
        // covers the whole array.
        QTest::newRow("name is garbage") << "progid"
                                         << QByteArray("\x7f"
                                                       "ELF\x02\x01\x01",
                                                       7);
    }
    void damagedRecordsReadAsAbsent() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QVERIFY(writeClassRecord({Clsid, ProgId, "/m.ocx"}, nullptr));
        // Shows the record was readable before, so its absence afterwards comes from the
        // overwrite.
        QVERIFY(findClassByProgId(ProgId));
        overwrite(file == "class" ? store() / "classes" / Clsid : store() / "progids" / ProgId,
                  content.toStdString());
        QVERIFY(!findClassByProgId(ProgId));
    }

    void privateWhateverTheUmask_data() {
        QTest::addColumn<int>("mask");
        QTest::newRow("umask 0") << 0;
        QTest::newRow("umask 022") << 022;
        // Takes away the owner's write bit as well: 0700 would become 0500 and 0600 would become
        // 0400. The expected modes therefore cannot come from the creation mode alone.
        QTest::newRow("umask 0277") << 0277;
    }
    void privateWhateverTheUmask() {
        QFETCH(int, mask);
        // The mask belongs to the whole process, so it is put back before a check can return from
        // the test.
        const mode_t saved = ::umask(static_cast<mode_t>(mask));
        const bool written = writeClassRecord({Clsid, ProgId, "/m.ocx"}, nullptr);
        ::umask(saved);
        QVERIFY(written);
        // The data folder did not exist before the write, so its mode is checked along with those
        // inside it.
        for (const fs::path& folder :
             {root() / "data", store(), store() / "classes", store() / "progids"})
            QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(store() / "classes" / Clsid), mode_t(0600));
        QCOMPARE(modeOf(store() / "progids" / ProgId), mode_t(0600));
        QVERIFY(findClassByProgId(ProgId));
    }

    // What another user could have put there reads as absent, and nothing is
    // written into a folder that is not the user's own and private.
    void untrustedRecordsReadAsAbsent_data() {
        // Holds a verb, a target and, for chmod, an octal mode, parted by spaces. "chmod class
        // 0606" changes the class file to mode 0606.
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("folderRefused");
        QTest::newRow("class record is a link") << "link class" << false;
        QTest::newRow("program id is a link") << "link progid" << false;
        QTest::newRow("class record writable by others") << "chmod class 0606" << false;
        QTest::newRow("program id writable by its group") << "chmod progid 0620" << false;
        QTest::newRow("class record of another user") << "chown class" << false;
        QTest::newRow("class record is a FIFO") << "fifo class" << false;
        QTest::newRow("records folder is a link") << "link folder" << true;
        // The sticky bit stops others from deleting files but not from adding them, so the folder
        // is still refused.
        QTest::newRow("records folder writable by others") << "chmod folder 01777" << true;
        QTest::newRow("records folder of another user") << "chown folder" << true;
    }
    void untrustedRecordsReadAsAbsent() {
        QFETCH(QString, change);
        QFETCH(bool, folderRefused);
        // Qt has no row-level requirement for root, so the rows that change the owner are skipped
        // here.
        if (change.startsWith("chown") && ::geteuid() != 0)
            QSKIP("making a file of another user needs root");
        QVERIFY(writeClassRecord({Clsid, ProgId, "/m.ocx"}, nullptr));
        QVERIFY(findClassByProgId(ProgId));
        const QStringList words = change.split(' ');
        // Any other word, here "folder", means the progids folder, not the store above it.
        const fs::path target = words[1] == "class"    ? store() / "classes" / Clsid
                                : words[1] == "progid" ? store() / "progids" / ProgId
                                                       : store() / "progids";
        if (words[0] == "link") {
            // The very same bytes, only reached through a link.
            const fs::path moved = root() / "elsewhere";
            fs::rename(target, moved);
            fs::create_symlink(moved, target);
        } else if (words[0] == "chmod") {
            QVERIFY(::chmod(target.c_str(), static_cast<mode_t>(words[2].toInt(nullptr, 8))) == 0);
        } else if (words[0] == "chown") {
            // The group -1 leaves the group as it is, so the owner alone differs.
            QVERIFY(::chown(target.c_str(), otherUser(), -1) == 0);
        } else if (words[0] == "fifo") {
            // mkfifo fails on an existing name, so the record goes first. Mode 0600 is that of a
            // proper record, which leaves the file's kind as the difference.
            fs::remove(target);
            QVERIFY(::mkfifo(target.c_str(), 0600) == 0);
        }
        const auto found = findWithin(ProgId, 20000);
        // The first check is for a lookup that ended, the next for one that found nothing; a
        // timeout must not pass as an absent record.
        QVERIFY2(found, "the lookup did not end");
        QVERIFY(!*found);
        std::string error;
        if (folderRefused) {
            QVERIFY(!writeClassRecord({Clsid, ProgId, "/m.ocx"}, &error));
            // The error has to name the refused folder, so that the user can tell which one to
            // look at.
            QVERIFY2(error.find(target.string() + " is not") != std::string::npos, error.c_str());
        } else {
            // Registering again puts a record of the user's own in its place.
            QVERIFY2(writeClassRecord({Clsid, ProgId, "/m.ocx"}, &error), error.c_str());
            QVERIFY(findClassByProgId(ProgId));
        }
    }

    void removesWhatItWrote() {
        std::string error;
        QVERIFY(writeClassRecord({Clsid, ProgId, "/m.ocx"}, nullptr));
        QVERIFY2(removeClassRecord(Clsid, ProgId, &error), error.c_str());
        QVERIFY(!findClassByProgId(ProgId));
        // Empty folders may remain, as filesUnder does not count them.
        QVERIFY(filesUnder(store()).empty());
        // Unregistering what is not registered is not a failure.
        QVERIFY2(removeClassRecord(Clsid, ProgId, &error), error.c_str());
    }

    void removingLeavesANameTakenOverByAnotherClass() {
        const std::string other = "{6D6F7276-656B-4563-686F-00000000000B}";
        QVERIFY(writeClassRecord({Clsid, ProgId, "/old.ocx"}, nullptr));
        // The name now leads to the second class, while the first class's file still exists.
        QVERIFY(writeClassRecord({other, ProgId, "/new.ocx"}, nullptr));
        // Has to delete the first class's file but leave the name file, since that now holds the
        // other class id.
        QVERIFY(removeClassRecord(Clsid, ProgId, nullptr));
        const auto found = findClassByProgId(ProgId);
        QVERIFY(found);
        QCOMPARE(found->clsid, other);
        QCOMPARE(found->modulePath, std::string("/new.ocx"));
        QVERIFY(!fs::exists(store() / "classes" / Clsid));
    }

    void readersNeverSeeAHalfWrittenRecord() {
        // Long paths make a torn write likely to be seen if writes were not
        // atomic.
        const std::string a = "/a/" + std::string(3000, 'a') + ".ocx";
        const std::string b = "/b/" + std::string(5000, 'b') + ".ocx";
        QVERIFY(writeClassRecord({Clsid, ProgId, a}, nullptr));
        std::atomic<bool> done{false};
        std::atomic<int> writeFailures{0};
        // The writer counts its failures instead of checking them, because a QVERIFY here would
        // return from the lambda and leave done unset, and the reader would loop forever.
        std::thread writer([&] {
            // Even rounds write b and odd ones a. The record starts as a, so each successful write
            // changes the path.
            for (int i = 0; i < 400; ++i)
                if (!writeClassRecord({Clsid, ProgId, i % 2 ? a : b}, nullptr))
                    ++writeFailures;
            done = true;
        });
        int absent = 0, torn = 0, reads = 0;
        while (!done) {
            const auto found = findClassByProgId(ProgId);
            ++reads;
            // An absent record would mean the old file was removed before the new one was in
            // place.
            if (!found)
                ++absent;
            else if (found->modulePath != a && found->modulePath != b)
                ++torn;
        }
        // Joined before the checks, since returning with a running, joinable thread would end the
        // program.
        writer.join();
        QCOMPARE(writeFailures.load(), 0);
        // Guards against a writer that finished before the first lookup, when zero absent and zero
        // torn would prove nothing.
        QVERIFY(reads > 0);
        QCOMPARE(absent, 0);
        QCOMPARE(torn, 0);
        // One class file and one name file, so 401 writes left no temporary files.
        QCOMPARE(filesUnder(store()).size(), std::size_t(2));
    }
};

QTEST_GUILESS_MAIN(RegistryTest)
#include "RegistryTest.moc"
