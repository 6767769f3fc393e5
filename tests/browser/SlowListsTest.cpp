// The lists on storage that is slow or hangs (a FUSE file system of the
// test's own). A folder whose listing or lookup hangs, a big share, a share
// that gives no entry types: the write of the path comes back within the
// storage bound, the path is the new folder's at once, the list shows that
// it is reading and fills when the names come (a hung one once the share
// lets go, with nothing). A share with many listings stuck refuses new ones
// at once, while a local folder still lists at once.

#include "Tree.h"
#include "platform/errors/Error.h"
#include "platform/toolkit/DirListBox.h"
#include "platform/toolkit/DriveListBox.h"
#include "platform/toolkit/FileListBox.h"
#include "tests/support/SlowFuse.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using morvek::fuse::SlowFuse;
using platform::DirListBox;
using platform::DriveListBox;
using platform::FileListBox;
using Delay = SlowFuse::Delay;

namespace {

QStringList subfolders(const DirListBox& dir) {
    QStringList names;
    for (int i = 0; i < dir.listCount(); ++i)
        names << dir.list(i).section(QLatin1Char('/'), -1);
    return names;
}

// The time a write of the path held the caller, and the error it raised.
template <class List> std::pair<qint64, int> timedSetPath(List& list, const QString& path) {
    QElapsedTimer clock;
    clock.start();
    int error = 0;
    try {
        list.setPath(path);
    } catch (const platform::Error& e) {
        error = e.number();
    }
    return {clock.elapsed(), error};
}

void mount(SlowFuse& fs) {
    const QString mounted = fs.mount();
    // The tests run as root, with /dev/fuse: without it this fails, it does
    // not skip.
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
}

} // namespace

class SlowListsTest : public QObject {
    Q_OBJECT

private slots:
    void listsFillWhenTheNamesCome_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<int>("mostWaitMs"); // how long the write may hold the caller
        QTest::addColumn<bool>("hangs");     // the names come only once the share lets go
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<int>("files");
        // Writes that need not wait for the open answer within the patience
        // (40 ms); those that must wait take the bound (1 s). The rest is
        // room for a loaded machine.
        QTest::newRow("listing hangs") << "/hung" << 400 << true << QStringList() << 0;
        QTest::newRow("lookup hangs") << "/lookup" << 1400 << true << QStringList() << 0;
        QTest::newRow("share root hangs") << "/" << 400 << true << QStringList() << 0;
        QTest::newRow("share, 50 ms a request")
            << "/share" << 400 << false << QStringList{"albums"} << 1;
        QTest::newRow("300,000 files, 1 ms a request")
            << "/big" << 400 << false << QStringList() << 300000;
        QTest::newRow("no entry types, 1 ms a lookup")
            << "/untyped" << 400 << false << QStringList{"albums"} << 3001;
    }

    void listsFillWhenTheNamesCome() {
        QFETCH(QString, folder);
        QFETCH(int, mostWaitMs);
        QFETCH(bool, hangs);
        QFETCH(QStringList, folders);
        QFETCH(int, files);
        QTemporaryDir mountPoint;
        SlowFuse fs(mountPoint.path());
        if (folder == "/")
            fs.addFolder("/", SlowFuse::Forever);
        fs.addFolder("/hung", SlowFuse::Forever);
        fs.addFile("/hung/inside.mp3", "x", SlowFuse::Quick);
        fs.addFolder("/lookup", SlowFuse::Quick);
        fs.setLookups("/lookup", SlowFuse::Forever);
        fs.addFolder("/share", Delay(50));
        fs.addFolder("/share/albums", Delay(50));
        fs.addFile("/share/song.mp3", "x", Delay(50));
        fs.addFolder("/big", Delay(1));
        fs.addManyFiles("/big", 300000);
        fs.addFolder("/untyped", SlowFuse::Quick);
        fs.withholdEntryTypes("/untyped");
        fs.addFolder("/untyped/albums", SlowFuse::Quick);
        fs.addFile("/untyped/song.mp3", "x", SlowFuse::Quick);
        fs.addManyFiles("/untyped", 3000, Delay(1));
        mount(fs);
        Tree local;
        local.dir("here");
        local.file("here/local.mp3");
        DirListBox dir;
        FileListBox file;
        dir.setPath(local.path("here"));
        file.setPath(local.path("here"));

        const QString path = mountPoint.path() + (folder == "/" ? QString() : folder);
        const auto [dirMs, dirError] = timedSetPath(dir, path);
        const auto [fileMs, fileError] = timedSetPath(file, path);
        qInfo("setPath held the caller %lld ms and %lld ms", dirMs, fileMs);
        QCOMPARE(dirError, 0);
        QCOMPARE(fileError, 0);
        QVERIFY2(dirMs < mostWaitMs && fileMs < mostWaitMs, "within its wait");
        QCOMPARE(dir.path(), path);
        QCOMPARE(file.path(), path);
        QVERIFY(dir.reading());
        QVERIFY(file.reading());
        QCOMPARE(dir.listCount(), 0);
        QCOMPARE(file.listCount(), 0);
        QCOMPARE(file.fileName(), QString());

        if (hangs) {
            // Still reading a while later, the list of an old folder nowhere.
            QTest::qWait(300);
            QVERIFY(dir.reading() && file.reading());
            QCOMPARE(file.listCount(), 0);
            fs.release();
        }
        QTRY_VERIFY_WITH_TIMEOUT(!dir.reading() && !file.reading(), 60000);
        QCOMPARE(dir.path(), path);
        QCOMPARE(file.path(), path);
        QCOMPARE(subfolders(dir), folders);
        QCOMPARE(file.listCount(), files);
        if (files == 300000) {
            QCOMPARE(file.list(0), QString::fromStdString(SlowFuse::manyFileName(0)));
            QCOMPARE(file.list(299999), QString::fromStdString(SlowFuse::manyFileName(299999)));
        }
    }

    // Every listing of a share that hangs holds a worker there, also one
    // that reached it through a link on the local disk. Past a few, the
    // share is refused at once; the local folders and the root are not.
    void hungListingsCostOnlyTheirShare_data() {
        QTest::addColumn<bool>("throughLinks");
        QTest::newRow("on the share") << false;
        QTest::newRow("through links in a local folder") << true;
    }

    void hungListingsCostOnlyTheirShare() {
        QFETCH(bool, throughLinks);
        QTemporaryDir mountPoint;
        SlowFuse fs(mountPoint.path());
        for (int i = 0; i < 40; ++i)
            fs.addFolder("/hung" + std::to_string(i), SlowFuse::Forever);
        mount(fs);
        Tree local;
        local.dir("here");
        local.dir("here/sub");
        local.file("here/local.mp3");
        local.dir("links");
        for (int i = 0; i < 40; ++i)
            local.link(QFile::encodeName(mountPoint.path()) + "/hung" + QByteArray::number(i),
                       "links/hung" + QString::number(i));
        const QString hung = throughLinks ? local.path("links") : mountPoint.path();

        DirListBox dir;
        FileListBox file;
        qint64 longest = 0;
        int refused = 0;
        for (int i = 0; i < 40; ++i) {
            const QString path = hung + "/hung" + QString::number(i);
            for (auto [ms, error] : {timedSetPath(dir, path), timedSetPath(file, path)}) {
                longest = std::max(longest, ms);
                refused += error == platform::err::DeviceUnavailable ? 1 : 0;
            }
        }
        qInfo("the longest of 80 writes on the hung share: %lld ms, %d refused", longest, refused);
        QVERIFY2(longest < 400, "none waited on the share");
        QVERIFY2(refused > 70, "the share was refused at once once it had workers stuck");

        QElapsedTimer clock;
        clock.start();
        dir.setPath(local.path("here"));
        file.setPath(local.path("here"));
        const qint64 localMs = clock.elapsed();
        qInfo("then a local folder: %lld ms", localMs);
        QVERIFY(!dir.reading() && !file.reading());
        QCOMPARE(subfolders(dir), QStringList{"sub"});
        QCOMPARE(file.list(0), QStringLiteral("local.mp3"));
        QVERIFY2(localMs < 100, "listed at once");
        dir.setPath("/");
        QVERIFY(!dir.reading());
        QVERIFY(dir.listCount() > 0);
        fs.release();
    }

    // Local folders of links into a share whose entries hang (music folders
    // that point into a network share): a listing held by a link holds a
    // worker on the share, not on the local disk. Past a few, such links
    // are left out at once, and the folders' own files and every other
    // local folder list at once.
    void hungLinksInLocalFoldersCostOnlyTheirShare() {
        QTemporaryDir mountPoint;
        SlowFuse fs(mountPoint.path());
        Tree local;
        local.dir("here");
        local.file("here/local.mp3");
        for (int i = 0; i < 8; ++i) {
            const QString n = QString::number(i);
            fs.addStalledEntry("/song" + n.toStdString() + ".mp3");
            local.dir("music" + n);
            local.file("music" + n + "/own.mp3");
            local.link(QFile::encodeName(mountPoint.path()) + "/song" + n.toUtf8() + ".mp3",
                       "music" + n + "/song.mp3");
        }
        mount(fs);
        FileListBox file;
        qint64 longest = 0;
        for (int i = 0; i < 8; ++i) {
            const auto [ms, error] = timedSetPath(file, local.path("music" + QString::number(i)));
            QCOMPARE(error, 0);
            longest = std::max(longest, ms);
        }
        qInfo("the longest of 8 local folders with a hung link: %lld ms", longest);
        QVERIFY2(longest < 400, "none waited on the share");
        QVERIFY(!file.reading());
        QCOMPARE(file.listCount(), 1);
        QCOMPARE(file.list(0), QStringLiteral("own.mp3"));

        QElapsedTimer clock;
        clock.start();
        file.setPath(local.path("here"));
        const qint64 localMs = clock.elapsed();
        qInfo("then a local folder: %lld ms", localMs);
        QVERIFY(!file.reading());
        QCOMPARE(file.listCount(), 1);
        QVERIFY2(localMs < 100, "listed at once");
        fs.release();
    }

    void driveWhoseRootHangsIsListed() {
        QTemporaryDir mountPoint;
        SlowFuse fs(mountPoint.path());
        fs.addFolder("/", SlowFuse::Forever);
        fs.addFolder("/music", SlowFuse::Quick);
        mount(fs);
        // The list comes from the mount table: the hung root is not asked.
        QElapsedTimer clock;
        clock.start();
        DriveListBox drives;
        drives.refresh();
        QVERIFY2(clock.elapsed() < 1400, "the drive list came within the storage bound");
        QStringList points;
        for (int i = 0; i < drives.count(); ++i)
            points << drives.list(i);
        QVERIFY2(points.contains(mountPoint.path()),
                 qPrintable(points.join(' ') + " " + QString::number(clock.elapsed())));
        fs.release();
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SlowListsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SlowListsTest.moc"
