// Work on storage is limited per file system: a share whose reads hang
// holds only its own work back, and is tried again once one of its stuck
// readers comes back, while a local folder answers at once throughout.

#include "platform/os/BoundedWait.h"
#include "platform/os/FollowLinks.h"
#include "tests/support/SlowFuse.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

using morvek::fuse::SlowFuse;
namespace os = platform::os;

namespace {

// Reads one byte of the file, the way a listing or an open reaches its
// file system: 1 when it came, -1 when it failed.
int readOneByte(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char c = 0;
    const ssize_t n = ::read(fd, &c, 1);
    ::close(fd);
    return n == 1 ? 1 : -1;
}

std::optional<int> readWithin(const std::string& path, std::chrono::milliseconds bound) {
    return os::waitUntil<int>(os::storageKeyOf(path), os::StorageClock::now() + bound,
                              [path] { return readOneByte(path); });
}

} // namespace

class StorageLimitsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir local_;
    QTemporaryDir mountPoint_;
    std::unique_ptr<SlowFuse> fs_;
    std::string hung_;
    std::string localFile_;

private slots:
    void initTestCase() {
        fs_ = std::make_unique<SlowFuse>(mountPoint_.path());
        fs_->addFile("/hung.mp3", "x", SlowFuse::Forever);
        const QString mounted = fs_->mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        hung_ = mountPoint_.path().toStdString() + "/hung.mp3";
        localFile_ = local_.path().toStdString() + "/local.mp3";
        QFile f(QString::fromStdString(localFile_));
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("y") == 1);
    }

    void cleanupTestCase() { fs_.reset(); }

    void keysNameTheFileSystemFromTheTableAlone() {
        const os::StorageKey share = os::storageKeyOf(hung_);
        QVERIFY(share.mount != 0);
        QCOMPARE(os::storageKeyOf(mountPoint_.path().toStdString() + "/a/../b/./c"), share);
        QCOMPARE(os::storageKeyOf(mountPoint_.path().toStdString()), share);
        QVERIFY(os::storageKeyOf(localFile_) != share);
        // A name beside the mount point that only starts like it is not on it.
        QVERIFY(os::storageKeyOf(mountPoint_.path().toStdString() + "x/y") != share);
    }

    // Links followed by their text land where the kernel's walk lands, on
    // the file system that holds the end; the same errors where it fails.
    void linksAreFollowedAsTheKernelDoes_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("error");
        QTest::newRow("absolute link") << QByteArray("abs") << 0;
        QTest::newRow("relative link, against its folder") << QByteArray("dir/up") << 0;
        QTest::newRow("link to a link") << QByteArray("chain") << 0;
        QTest::newRow("\"..\" after a linked folder") << QByteArray("linked/../file") << 0;
        QTest::newRow("link into the share") << QByteArray("share") << 0;
        QTest::newRow("a loop") << QByteArray("loop") << ELOOP;
        QTest::newRow("dangling") << QByteArray("dangling") << ENOENT;
        // l39 to l1, then abs: 40 links.
        QTest::newRow("41 links in a row") << QByteArray("l40") << ELOOP;
        QTest::newRow("40 links in a row") << QByteArray("l39") << 0;
    }

    void linksAreFollowedAsTheKernelDoes() {
        QFETCH(QByteArray, path);
        QFETCH(int, error);
        const QByteArray root = QFile::encodeName(local_.path()) + "/links";
        if (::access(root.constData(), F_OK) != 0) {
            const auto at = [&](const char* name) {
                return (root + '/' + name).toStdString();
            };
            QVERIFY(::mkdir(root.constData(), 0755) == 0 && ::mkdir(at("dir").c_str(), 0755) == 0 &&
                    ::mkdir(at("dir/sub").c_str(), 0755) == 0);
            QVERIFY(QFile(QString::fromStdString(at("dir/file"))).open(QIODevice::WriteOnly));
            QVERIFY(::symlink(at("dir/file").c_str(), at("abs").c_str()) == 0);
            QVERIFY(::symlink("../dir/file", at("dir/up").c_str()) == 0);
            QVERIFY(::symlink("dir/up", at("chain").c_str()) == 0);
            QVERIFY(::symlink("dir/sub", at("linked").c_str()) == 0);
            QVERIFY(::symlink(hung_.c_str(), at("share").c_str()) == 0);
            QVERIFY(::symlink("loop", at("loop").c_str()) == 0);
            QVERIFY(::symlink("nothing", at("dangling").c_str()) == 0);
            QVERIFY(::symlink("abs", at("l1").c_str()) == 0);
            for (int i = 2; i <= 40; ++i)
                QVERIFY(::symlink(("l" + std::to_string(i - 1)).c_str(),
                                  at(("l" + std::to_string(i)).c_str()).c_str()) == 0);
        }
        std::vector<os::StorageKey> told;
        const os::FollowedPath got =
            os::followLinks((root + '/' + path).toStdString(), [&](os::StorageKey key) {
                told.push_back(key);
                return true;
            });
        QCOMPARE(got.error, error);
        if (error != 0)
            return;
        char kernel[PATH_MAX];
        QVERIFY(::realpath((root + '/' + path).constData(), kernel));
        QCOMPARE(QByteArray::fromStdString(got.path), QByteArray(kernel));
        QCOMPARE(got.storage, os::storageKeyOf(kernel));
        QVERIFY(!told.empty());
        QCOMPARE(told.back(), got.storage);
    }

    // A worker names the file system each of its steps is on: given up on,
    // it counts where it went on to, not where its caller's path began; one
    // that reaches a file system that refuses gives up there at once.
    void aWorkerCountsWhereItsStepsGo() {
        const os::StorageKey caller{~0ull - 1};
        const os::StorageKey share{~0ull - 2};
        auto letGo = std::make_shared<std::atomic<bool>>(false);
        const auto work = [letGo, share](const os::StorageSteps& touching) {
            // Given up on here, while still on the caller's file system.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!touching(share))
                return 0;
            while (!letGo->load())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return 1;
        };
        for (int i = 0; i < os::detail::MostLeftBehindPerMount; ++i)
            QVERIFY(!os::waitUntil<int>(
                caller, os::StorageClock::now() + std::chrono::milliseconds(5), work));
        QTRY_VERIFY_WITH_TIMEOUT(os::storageRefuses(share), 2000);
        QVERIFY(!os::storageRefuses(caller));
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(
            os::waitUntil<int>(caller, os::StorageClock::now() + std::chrono::seconds(2), work),
            std::optional<int>(0));
        QVERIFY2(clock.elapsed() < 500, qPrintable(QString::number(clock.elapsed())));
        letGo->store(true);
        QTRY_VERIFY_WITH_TIMEOUT(!os::storageRefuses(share), 2000);
    }

    // A thread let go while it still runs (a stopped Play's reader) that
    // comes back within moments is not stuck: a user who starts and stops
    // quickly on a good disk is never refused. One still at it after the
    // bound is.
    void onlyWhatStaysPastTheBoundIsStuck() {
        const os::StorageKey disk = os::storageKeyOf(local_.path().toStdString());
        std::vector<os::LeftBehindTicket> letGo;
        for (int i = 0; i < 10; ++i)
            letGo.push_back(os::countLeftBehind(disk));
        QVERIFY(!os::storageRefuses(disk));
        QTRY_VERIFY_WITH_TIMEOUT(os::storageRefuses(disk), 3000);
        for (os::LeftBehindTicket ticket : letGo)
            os::uncountLeftBehind(ticket);
        QVERIFY(!os::storageRefuses(disk));
    }

    void aHungShareHoldsBackOnlyItsOwnWork() {
        // Forty reads that hang, each given up on at its bound.
        for (int i = 0; i < 40; ++i) {
            QElapsedTimer clock;
            clock.start();
            QVERIFY(!readWithin(hung_, std::chrono::milliseconds(50)));
            QVERIFY2(clock.elapsed() < 500, "a refused read waited");
        }
        // The share's later work is refused at once, not after its bound.
        QVERIFY(os::storageRefuses(os::storageKeyOf(hung_)));
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!readWithin(hung_, std::chrono::milliseconds(1000)));
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));
        // A local file answers at once, as does anything else.
        QVERIFY(!os::storageRefuses(os::storageKeyOf(localFile_)));
        clock.restart();
        QCOMPARE(readWithin(localFile_, std::chrono::milliseconds(1000)), std::optional<int>(1));
        QVERIFY2(clock.elapsed() < 100, qPrintable(QString::number(clock.elapsed())));

        // Once the share answers again its stuck readers come back, and it
        // is tried again.
        fs_->release();
        QTRY_VERIFY_WITH_TIMEOUT(!os::storageRefuses(os::storageKeyOf(hung_)), 5000);
        QCOMPARE(readWithin(hung_, std::chrono::milliseconds(1000)), std::optional<int>(-1));
    }
};

QTEST_GUILESS_MAIN(StorageLimitsTest)
#include "StorageLimitsTest.moc"
