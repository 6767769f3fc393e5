// Work on storage is limited per file system: a share whose reads hang
// holds only its own work back, and is tried again once one of its stuck
// readers comes back, while a local folder answers at once throughout.

#include "platform/os/BoundedWait.h"
#include "tests/support/SlowFuse.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <memory>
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
