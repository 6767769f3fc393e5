// The lists on storage that is slow or hangs (a FUSE file system of the
// test's own): a folder whose listing hangs, or a drive whose root does,
// fails within the storage bound and leaves the list as it was; a network
// share that answers in 50 ms lists as any folder does.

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

namespace {

QStringList rows(const QAbstractItemView& view) {
    QStringList shown;
    for (int i = 0; i < view.model()->rowCount(); ++i)
        shown << view.model()->index(i, 0).data().toString();
    return shown;
}

} // namespace

class SlowListsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folderMount_;
    QTemporaryDir driveMount_;
    std::unique_ptr<SlowFuse> folders_;
    std::unique_ptr<SlowFuse> drive_; // its root's listing hangs

private slots:
    void initTestCase() {
        folders_ = std::make_unique<SlowFuse>(folderMount_.path());
        folders_->addFolder("/hung", SlowFuse::Forever);
        folders_->addFolder("/hung/inside", SlowFuse::Quick);
        folders_->addFile("/hung/inside.mp3", "x", SlowFuse::Quick);
        folders_->addFolder("/share", SlowFuse::Delay(50));
        folders_->addFolder("/share/albums", SlowFuse::Delay(50));
        folders_->addFile("/share/song.mp3", "x", SlowFuse::Delay(50));
        drive_ = std::make_unique<SlowFuse>(driveMount_.path());
        drive_->addFolder("/", SlowFuse::Forever);
        drive_->addFolder("/music", SlowFuse::Quick);
        for (SlowFuse* fs : {folders_.get(), drive_.get()}) {
            const QString mounted = fs->mount();
            // The tests run as root, with /dev/fuse: without it this fails,
            // it does not skip.
            QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        }
    }

    void cleanupTestCase() {
        folders_.reset();
        drive_.reset();
    }

    void listsOnSlowStorage_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("files");
        const QString at = folderMount_.path();
        QTest::newRow("folder whose listing hangs")
            << at + "/hung" << false << QStringList() << QStringList();
        QTest::newRow("drive whose root hangs")
            << driveMount_.path() << false << QStringList() << QStringList();
        QTest::newRow("share, 50 ms a listing")
            << at + "/share" << true << QStringList{"albums"} << QStringList{"song.mp3"};
    }

    void listsOnSlowStorage() {
        QFETCH(QString, path);
        QFETCH(bool, readable);
        QFETCH(QStringList, folders);
        QFETCH(QStringList, files);
        DirListBox dir;
        FileListBox file;
        dir.setPath(folderMount_.path());
        file.setPath(folderMount_.path());
        const QStringList dirBefore = rows(dir);
        const QStringList fileBefore = rows(file);

        auto timedSetPath = [&](auto& list) {
            QElapsedTimer clock;
            clock.start();
            bool raised = false;
            try {
                list.setPath(path);
            } catch (const platform::Error& e) {
                raised = true;
                QCOMPARE(e.number(), platform::err::DeviceUnavailable);
            }
            qInfo("setPath took %lld ms", clock.elapsed());
            // The bound is 1 s; the rest is room for a loaded machine.
            QVERIFY2(clock.elapsed() < 1400, "setPath came back within the storage bound");
            QCOMPARE(raised, !readable);
        };
        timedSetPath(dir);
        timedSetPath(file);
        if (!readable) {
            QCOMPARE(rows(dir), dirBefore);
            QCOMPARE(rows(file), fileBefore);
            QCOMPARE(dir.path(), folderMount_.path());
        } else {
            QStringList dirNames;
            for (int i = 0; i < dir.listCount(); ++i)
                dirNames << dir.list(i).section(QLatin1Char('/'), -1);
            QCOMPARE(dirNames, folders);
            QCOMPARE(rows(file), files);
        }
    }

    void driveWhoseRootHangsIsListed() {
        // The list comes from the mount table: the hung root is not asked.
        QElapsedTimer clock;
        clock.start();
        DriveListBox drives;
        drives.refresh();
        QVERIFY2(clock.elapsed() < 1400, "the drive list came within the storage bound");
        QStringList points;
        for (int i = 0; i < drives.count(); ++i)
            points << drives.list(i);
        QVERIFY2(points.contains(driveMount_.path()),
                 qPrintable(points.join(' ') + " " + QString::number(clock.elapsed())));
    }
};

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SlowListsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SlowListsTest.moc"
