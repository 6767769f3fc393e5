// Files on storage that is slow or hangs, served by a FUSE file system of the
// test's own: the engine's calls come back within the storage bound with a
// failure, a slow network share still opens as any file does, and the engine
// plays a file from a good disk afterwards, heard on the sound server's sink.
// A file in trouble costs only itself: each case of the table is what a user
// meets, with the figure it must meet.

#include "mp3play/Mp3Play.h"
#include "tests/support/BytesRead.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/SlowFuse.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <functional>
#include <future>
#include <memory>
#include <thread>

using namespace control_tests;
using morvek::fuse::SlowFuse;
using Delay = SlowFuse::Delay;
using mp3play::Mp3Play;

namespace {

// What a call that never comes back is counted as.
constexpr double Never = 99999;

// The call's milliseconds, or Never when it did not come back within
// `mostMs`: it is then left running, and ends once the storage lets go.
double timedMs(std::function<void()> call, int mostMs = 3000) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    QElapsedTimer clock;
    clock.start();
    std::thread([call = std::move(call), done] {
        call();
        done->set_value();
    }).detach();
    if (ended.wait_for(std::chrono::milliseconds(mostMs)) != std::future_status::ready)
        return Never;
    return double(clock.nsecsElapsed()) / 1e6;
}

// Seconds from `after` until the sink first carried the tone of this pitch
// (zero crossings per 10 ms: 440 Hz about 9, 880 Hz about 18), or Never.
double firstPitchAfter(const morvek::sound::MonitorRecorder& recorder, double after,
                       int minCrossings, int maxCrossings) {
    for (const auto& window : recorder.windows())
        if (window.tone && window.arrival > after && window.crossings >= minCrossings &&
            window.crossings <= maxCrossings)
            return window.arrival - after;
    return Never;
}

// Whether the sound server still holds a client or a stream of this process.
bool serverHoldsThisProcess() {
    const QByteArray mine = "application.process.id = \"" + QByteArray::number(getpid()) + '"';
    for (const char* what : {"clients", "sink-inputs"}) {
        QProcess pactl;
        pactl.start(QStringLiteral("pactl"), {QStringLiteral("list"), QString::fromLatin1(what)});
        if (!pactl.waitForFinished(5000) || pactl.readAllStandardOutput().contains(mine))
            return true;
    }
    return false;
}

// The ids of this process's threads that bear `name`.
QStringList threadsNamed(const QByteArray& name) {
    QStringList found;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (readBytes(QStringLiteral("/proc/self/task/%1/comm").arg(task)).trimmed() == name)
            found << task;
    return found;
}

// A sanitizer's allocator keeps what was freed resident for a while, and
// shadow memory grows with what is touched: no measure of the engine's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool MemoryIsMeasured = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool MemoryIsMeasured = false;
#else
constexpr bool MemoryIsMeasured = true;
#endif
#else
constexpr bool MemoryIsMeasured = true;
#endif

// The process's private memory resident now (heaps, stacks), in bytes: what
// a copy of a file held in memory adds to.
qint64 anonymousResident() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("RssAnon:"))
            return line.mid(8).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A FUSE file system of one case's own: what it leaves hung is released
// before it goes, and no case's stuck workers count against another's.
struct Share {
    QTemporaryDir mountPoint;
    SlowFuse fs{mountPoint.path()};
    std::string path(const char* name) const { return bytes(mountPoint.path()) + name; }
    ~Share() { fs.release(); }
};

} // namespace

class SlowStorageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder_;
    QTemporaryDir mountPoint_;
    std::unique_ptr<SlowFuse> fs_;
    QString local_;
    QString high_;     // 3 s at 880 Hz, so it is told from the others on the sink
    QString long_;     // 20 s at 440 Hz
    QString twelve_;   // 12 s at 440 Hz
    QString noHeader_; // 20 s with no LAME/Info header: its length is counted
    morvek::sound::Clock::time_point epoch_ = morvek::sound::Clock::now();

    std::string onFuse(const char* name) const { return bytes(mountPoint_.path()) + name; }

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("MORVEK_SINK"), "run through with-pulse.sh");
        QString error;
        local_ = makeMp3(folder_.path(), QStringLiteral("local.mp3"),
                         {QStringLiteral("--tt"), QStringLiteral("Local")}, Tone{}, &error);
        QVERIFY2(!local_.isEmpty(), qPrintable(error));
        Tone high;
        high.hertz = 880;
        high_ = makeMp3(folder_.path(), QStringLiteral("high.mp3"), {}, high, &error);
        Tone minute;
        minute.seconds = 60;
        long_ = makeMp3(folder_.path(), QStringLiteral("long.mp3"), {}, minute, &error);
        Tone twenty;
        twenty.seconds = 20;
        noHeader_ = makeMp3(folder_.path(), QStringLiteral("no-header.mp3"), {QStringLiteral("-t")},
                            twenty, &error);
        Tone twelve;
        twelve.seconds = 12;
        twelve_ = makeMp3(folder_.path(), QStringLiteral("twelve.mp3"), {}, twelve, &error);
        QVERIFY2(!high_.isEmpty() && !long_.isEmpty() && !noHeader_.isEmpty() && !twelve_.isEmpty(),
                 qPrintable(error));
        const QByteArray content = readBytes(local_);
        fs_ = std::make_unique<SlowFuse>(mountPoint_.path());
        fs_->addFile("/hung.mp3", content, SlowFuse::Forever);
        fs_->addFile("/five-seconds.mp3", content, Delay(5000));
        fs_->addFile("/share.mp3", content, Delay(50));
        fs_->addFile("/slow-close.mp3", content, SlowFuse::Quick);
        // A second: longer than a close is waited for.
        fs_->setClosing("/slow-close.mp3", Delay(1000), Delay(1000));
        const QString mounted = fs_->mount();
        // The tests run as root, with /dev/fuse: without it this fails, it
        // does not skip.
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    }

    void cleanupTestCase() { fs_.reset(); }

    void openOnSlowStorage_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("title");
        QTest::addColumn<int>("mostMs");
        // The bound is 1 s; the rest is room for a loaded machine.
        QTest::newRow("reads hang")
            << QByteArray("/hung.mp3") << mp3play::status::ReadError << QString() << 1400;
        QTest::newRow("reads take 5 s")
            << QByteArray("/five-seconds.mp3") << mp3play::status::ReadError << QString() << 1400;
        QTest::newRow("share, 50 ms a read")
            << QByteArray("/share.mp3") << mp3play::status::Ok << QStringLiteral("Local") << 1400;
        QTest::newRow("its close takes 1 s") << QByteArray("/slow-close.mp3") << mp3play::status::Ok
                                             << QStringLiteral("Local") << 1400;
    }

    void openOnSlowStorage() {
        QFETCH(QByteArray, name);
        QFETCH(int, status);
        QFETCH(QString, title);
        QFETCH(int, mostMs);
        mp3play::Mp3Play engine;
        QElapsedTimer clock;
        clock.start();
        const int got = engine.openFile(onFuse(name.constData()));
        const qint64 openMs = clock.elapsed();
        qInfo("openFile took %lld ms", openMs);
        QCOMPARE(got, status);
        QVERIFY2(openMs < mostMs, "the open came back within the storage bound");
        QCOMPARE(QString::fromStdU16String(engine.titleText()), title);
        QCOMPARE(engine.state(), status == mp3play::status::Ok ? mp3play::Mp3Play::State::Open
                                                               : mp3play::Mp3Play::State::Idle);
        QVERIFY(fs_->readsOf(name.toStdString()) > 0);

        // Closing and ending the engine while a read still hangs, or a scan
        // of a slow share runs, waits for neither. The caller's close is the
        // last once the scan has counted and let go, a moment after.
        if (status == mp3play::status::Ok) {
            QTRY_VERIFY_WITH_TIMEOUT(engine.lengthIsFinal(), 10000);
            QThread::msleep(200);
        }
        clock.restart();
        engine.closeFile();
        qInfo("closeFile took %lld ms", clock.elapsed());
        QVERIFY2(clock.elapsed() < 300, "closeFile did not wait on the storage");
    }

    void endingWaitsOnNoHungRead() {
        QElapsedTimer clock;
        {
            mp3play::Mp3Play engine;
            QCOMPARE(engine.openFile(onFuse("/share.mp3")), mp3play::status::Ok);
            engine.play();
            QCOMPARE(engine.openFile(onFuse("/hung.mp3")), mp3play::status::ReadError);
            clock.start();
        }
        qInfo("the engine ended in %lld ms", clock.elapsed());
        QVERIFY2(clock.elapsed() < 1000, "the engine ended without waiting on the storage");
    }

    void laterReadsThatHangHoldNoCall() {
        // A mount of its own: the earlier cases leave workers stuck on the
        // shared one, and four of them refuse it.
        Share share;
        addHungMiddle(share.fs, "/hung-middle.mp3", readBytes(long_));
        const QString mounted = share.fs.mount();
        QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
        QElapsedTimer clock;
        {
            mp3play::Mp3Play engine;
            QCOMPARE(engine.openFile(share.path("/hung-middle.mp3")), mp3play::status::Ok);
            engine.play();
            // The length scan and the Play's reader are both in a read that
            // hangs.
            QVERIFY(waitUntilHung(share.fs, "/hung-middle.mp3"));
            QVERIFY(!engine.lengthIsFinal());
            clock.start();
            engine.stop();
            engine.closeFile();
            QCOMPARE(engine.openFile(bytes(local_)), mp3play::status::Ok);
            engine.play();
            (void)engine.state();
            qInfo("stop, close, open and play took %lld ms", clock.elapsed());
            QVERIFY2(clock.elapsed() < 300, "no call waited on the hung reads");
            clock.restart();
        }
        qInfo("the engine ended in %lld ms", clock.elapsed());
        QVERIFY2(clock.elapsed() < 1000, "the engine ended without waiting on the hung reads");
    }

    // Each case returns its figure: milliseconds or seconds as its row says.
    void aFileInTroubleCostsOnlyItself_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<double>("most");
        QTest::addColumn<double>("least");
        const double none = -1;
        QTest::newRow("a track hung in its middle, then a local one: heard within, s")
            << QStringLiteral("hungThenLocal") << 1.0 << none;
        QTest::newRow("40 hung opens on one mount, then a local file: heard within, s")
            << QStringLiteral("fortyHung") << 1.0 << none;
        QTest::newRow("4 hung opens through a link on the local disk, then a 5th and a file "
                      "beside the link: the longer, ms")
            << QStringLiteral("hungThroughLink") << 100.0 << none;
        QTest::newRow("a scan stuck on a share: another file's length final within, s")
            << QStringLiteral("stuckScan") << 1.0 << none;
        QTest::newRow("a close that hangs, during its scan: longest later OpenFile, ms")
            << QStringLiteral("hungCloseOpen") << 300.0 << none;
        QTest::newRow("a close that hangs, during its scan: the engine's end, ms")
            << QStringLiteral("hungCloseEnd") << 1000.0 << none;
        QTest::newRow("the engine ended during a hang: its stream and client gone within, ms")
            << QStringLiteral("streamGone") << 1000.0 << none;
        QTest::newRow("a share answering every 2 s: seconds heard of 12")
            << QStringLiteral("twoSecondShare") << none << 11.5;
        QTest::newRow("a file that grows while it plays: its new length within, s")
            << QStringLiteral("growing") << 3.0 << none;
        QTest::newRow("a download on a share, 4 steps, each length within 3 s: bytes read per byte")
            << QStringLiteral("downloadOnAShare") << 1.5 << none;
    }

    void aFileInTroubleCostsOnlyItself() {
        QFETCH(QString, scenario);
        QFETCH(double, most);
        QFETCH(double, least);
        double figure = Never;
        QVERIFY(QMetaObject::invokeMethod(this, qPrintable(scenario), Qt::DirectConnection,
                                          Q_RETURN_ARG(double, figure)));
        qInfo("%s: %.3f", qPrintable(scenario), figure);
        if (most >= 0)
            QVERIFY2(figure <= most, qPrintable(QStringLiteral("%1 > %2").arg(figure).arg(most)));
        if (least >= 0)
            QVERIFY2(figure >= least, qPrintable(QStringLiteral("%1 < %2").arg(figure).arg(least)));
    }

    // A track far bigger than what is read ahead, played and then paused:
    // its file is read no further than 4 MiB (and a read) past the decoder,
    // during the pause as before it, and the process holds no copy of it.
    // The length scan reads the file whole, once, on its own thread: that
    // thread's count is the one left out.
    void aPlayReadsItsFileOnlySoFarAhead() {
        // 10 s at 320 kbit/s (400 kB), joined to 32 MiB: 14 minutes. With no
        // header, a frame follows a frame across every joint.
        QString error;
        Tone ten;
        ten.seconds = 10;
        const QString piece = makeMp3(
            folder_.path(), QStringLiteral("piece.mp3"),
            {QStringLiteral("-t"), QStringLiteral("-b"), QStringLiteral("320")}, ten, &error);
        QVERIFY2(!piece.isEmpty(), qPrintable(error));
        const QByteArray part = readBytes(piece);
        const QString big = folder_.filePath(QStringLiteral("big.mp3"));
        {
            QFile file(big);
            QVERIFY(file.open(QIODevice::WriteOnly));
            while (file.size() < (32 << 20))
                QCOMPARE(file.write(part), part.size());
        }
        const qint64 size = QFileInfo(big).size();

        Mp3Play engine;
        QThread::msleep(300); // its connection to the server and its stream are made
        const qint64 memoryBefore = anonymousResident();
        const qint64 readBefore = bytesRead();
        QCOMPARE(engine.openFile(bytes(big)), mp3play::status::Ok);
        engine.play();
        QThread::msleep(2000);
        engine.pause();
        QCOMPARE(engine.state(), Mp3Play::State::Paused);
        QThread::msleep(3000);
        const QStringList scans = threadsNamed("mp3play-length");
        QCOMPARE(scans.size(), 1);
        const qint64 scanned = bytesRead(scans.first());
        const qint64 played = bytesRead() - readBefore - scanned;
        const qint64 grown = anonymousResident() - memoryBefore;
        constexpr double MiB = 1 << 20;
        qInfo("of %.1f MiB: the scan read %.1f MiB, the rest %.2f MiB; memory grew %.2f MiB",
              size / MiB, scanned / MiB, played / MiB, grown / MiB);
        // The decoder is some 2 s in (0.1 MiB) with what its output holds;
        // the tags are read from the file's head and end.
        QVERIFY2(played <= (4 << 20) + (256 << 10) + (512 << 10),
                 qPrintable(QStringLiteral("%1 MiB read to play").arg(played / MiB)));
        // What is ahead of the decoder and behind it, and what the decoder
        // and the output hold.
        if (MemoryIsMeasured)
            QVERIFY2(grown <= 8 << 20, qPrintable(QStringLiteral("%1 MiB more").arg(grown / MiB)));
    }

    void goodFilePlaysAfterAHungOne() {
        mp3play::Mp3Play engine;
        morvek::sound::MonitorRecorder recorder(epoch_);
        QVERIFY(recorder.start());
        QCOMPARE(engine.openFile(onFuse("/hung.mp3")), mp3play::status::ReadError);
        engine.play(); // nothing is open: nothing plays
        QCOMPARE(engine.state(), mp3play::Mp3Play::State::Idle);
        const double opened = morvek::sound::secondsSince(epoch_);
        QCOMPARE(engine.openFile(bytes(local_)), mp3play::status::Ok);
        QCOMPARE(QString::fromStdU16String(engine.titleText()), QStringLiteral("Local"));
        engine.play();
        QCOMPARE(engine.state(), mp3play::Mp3Play::State::Playing);
        QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(opened) > 0, 10000);
    }

public:
    // Until the reads of `name` stop coming for a while: whoever reads it
    // is stuck in its hung middle.
    static bool waitUntilHung(const SlowFuse& fs, const std::string& name) {
        int reads = -1;
        QElapsedTimer still, clock;
        still.start();
        clock.start();
        while (clock.elapsed() < 20000) {
            const int now = fs.readsOf(name);
            if (now != reads) {
                reads = now;
                still.restart();
            } else if (reads > 0 && still.elapsed() > 1500) {
                return true;
            }
            QThread::msleep(20);
        }
        return false;
    }

    // A share file whose middle hangs: its head and tail answer, so it
    // opens, and then its Play's reads and its scan hang there.
    static void addHungMiddle(SlowFuse& fs, const char* name, const QByteArray& content) {
        fs.addFile(name, content, SlowFuse::Forever, 96 * 1024, content.size() - 8192);
    }

    Q_INVOKABLE double hungThenLocal() {
        Share share;
        addHungMiddle(share.fs, "/hung-middle.mp3", readBytes(long_));
        if (!share.fs.mount().isEmpty())
            return Never;
        morvek::sound::MonitorRecorder recorder(epoch_);
        if (!recorder.start())
            return Never;
        auto engine = std::make_shared<Mp3Play>();
        if (engine->openFile(share.path("/hung-middle.mp3")) != mp3play::status::Ok)
            return Never;
        engine->play();
        if (!waitUntilHung(share.fs, "/hung-middle.mp3"))
            return Never;
        const double played = morvek::sound::secondsSince(epoch_);
        if (timedMs([engine, path = bytes(high_)] {
                engine->stop();
                engine->closeFile();
                if (engine->openFile(path) == mp3play::status::Ok)
                    engine->play();
            }) == Never)
            return Never;
        QThread::msleep(3000);
        return firstPitchAfter(recorder, played, 14, 24);
    }

    Q_INVOKABLE double fortyHung() {
        Share share;
        share.fs.addFile("/hung.mp3", readBytes(local_), SlowFuse::Forever);
        if (!share.fs.mount().isEmpty())
            return Never;
        morvek::sound::MonitorRecorder recorder(epoch_);
        if (!recorder.start())
            return Never;
        auto engine = std::make_shared<Mp3Play>();
        for (int i = 0; i < 40; ++i)
            if (engine->openFile(share.path("/hung.mp3")) != mp3play::status::ReadError)
                return Never;
        const double opened = morvek::sound::secondsSince(epoch_);
        if (engine->openFile(bytes(high_)) != mp3play::status::Ok)
            return Never;
        engine->play();
        QThread::msleep(2000);
        return firstPitchAfter(recorder, opened, 14, 24);
    }

    // A local folder's link to a file on a share whose reads hang: what is
    // stuck there is the share's, so the fifth open through the link is
    // refused at once, and a file beside the link opens as ever.
    Q_INVOKABLE double hungThroughLink() {
        Share share;
        share.fs.addFile("/hung.mp3", readBytes(local_), SlowFuse::Forever);
        if (!share.fs.mount().isEmpty())
            return Never;
        QTemporaryDir local;
        const QString link = local.filePath(QStringLiteral("on-share.mp3"));
        const QString beside = local.filePath(QStringLiteral("beside.mp3"));
        if (!QFile::link(share.mountPoint.filePath(QStringLiteral("hung.mp3")), link) ||
            !QFile::copy(local_, beside))
            return Never;
        mp3play::Mp3Play engine;
        for (int i = 0; i < 4; ++i)
            if (engine.openFile(bytes(link)) != mp3play::status::ReadError)
                return Never;
        QElapsedTimer clock;
        clock.start();
        if (engine.openFile(bytes(link)) != mp3play::status::ReadError)
            return Never;
        const double refused = double(clock.nsecsElapsed()) / 1e6;
        clock.restart();
        if (engine.openFile(bytes(beside)) != mp3play::status::Ok)
            return Never;
        return std::max(refused, double(clock.nsecsElapsed()) / 1e6);
    }

    Q_INVOKABLE double stuckScan() {
        Share share;
        addHungMiddle(share.fs, "/hung-middle.mp3", readBytes(noHeader_));
        if (!share.fs.mount().isEmpty())
            return Never;
        auto engine = std::make_shared<Mp3Play>();
        if (engine->openFile(share.path("/hung-middle.mp3")) != mp3play::status::Ok)
            return Never;
        if (!waitUntilHung(share.fs, "/hung-middle.mp3"))
            return Never;
        QElapsedTimer clock;
        clock.start();
        if (engine->openFile(bytes(noHeader_)) != mp3play::status::Ok)
            return Never;
        while (!engine->lengthIsFinal() && clock.elapsed() < 5000)
            QThread::msleep(10);
        return engine->lengthIsFinal() && std::abs(engine->lengthSeconds() - 20) < 0.1
                   ? clock.elapsed() / 1000.0
                   : Never;
    }

    // A file whose middle answers after half a second and whose close
    // hangs: the scan's read comes back after the file was let go, and the
    // scan's end is the last close.
    Share* closeHangsDuringScan(std::shared_ptr<Mp3Play>* engine) {
        auto* share = new Share;
        const QByteArray content = readBytes(long_);
        share->fs.addFile("/close-hangs.mp3", content, Delay(500), 96 * 1024,
                          content.size() - 8192);
        share->fs.setClosing("/close-hangs.mp3", SlowFuse::Forever, SlowFuse::Forever);
        *engine = std::make_shared<Mp3Play>();
        if (!share->fs.mount().isEmpty() ||
            (*engine)->openFile(share->path("/close-hangs.mp3")) != mp3play::status::Ok)
            return share;
        QThread::msleep(300); // the scan is in the slow middle
        return share;
    }

    Q_INVOKABLE double hungCloseOpen() {
        std::shared_ptr<Mp3Play> engine;
        std::unique_ptr<Share> share(closeHangsDuringScan(&engine));
        double longest = 0;
        for (int i = 0; i < 3; ++i) {
            longest = std::max(longest, timedMs([engine, path = bytes(local_)] {
                                   if (engine->openFile(path) != mp3play::status::Ok)
                                       std::this_thread::sleep_for(std::chrono::hours(1));
                               }));
            if (longest == Never)
                break;
            QThread::msleep(700);
        }
        return longest;
    }

    Q_INVOKABLE double hungCloseEnd() {
        std::shared_ptr<Mp3Play> engine;
        std::unique_ptr<Share> share(closeHangsDuringScan(&engine));
        QThread::msleep(700); // the scan's read came back, and the close hangs
        return timedMs([engine = std::move(engine)]() mutable { engine.reset(); });
    }

    Q_INVOKABLE double streamGone() {
        Share share;
        addHungMiddle(share.fs, "/hung-middle.mp3", readBytes(long_));
        if (!share.fs.mount().isEmpty())
            return Never;
        auto engine = std::make_shared<Mp3Play>();
        if (engine->openFile(share.path("/hung-middle.mp3")) != mp3play::status::Ok)
            return Never;
        engine->play();
        if (!waitUntilHung(share.fs, "/hung-middle.mp3") || !serverHoldsThisProcess())
            return Never;
        QElapsedTimer clock;
        clock.start();
        if (timedMs([engine = std::move(engine)]() mutable { engine.reset(); }) == Never)
            return Never;
        while (serverHoldsThisProcess() && clock.elapsed() < 3000)
            QThread::msleep(20);
        return serverHoldsThisProcess() ? Never : double(clock.elapsed());
    }

    Q_INVOKABLE double twoSecondShare() {
        Share share;
        const QByteArray content = readBytes(twelve_);
        share.fs.addFile("/two-seconds.mp3", content, Delay(2000), 16 * 1024,
                         content.size() - 8192);
        if (!share.fs.mount().isEmpty())
            return Never;
        morvek::sound::MonitorRecorder recorder(epoch_);
        if (!recorder.start())
            return Never;
        const double before = recorder.toneSeconds();
        Mp3Play engine;
        if (engine.openFile(share.path("/two-seconds.mp3")) != mp3play::status::Ok)
            return Never;
        engine.play();
        QThread::msleep(12000);
        for (int i = 0; i < 1000 && engine.state() == Mp3Play::State::Playing; ++i)
            QThread::msleep(10);
        return recorder.toneSeconds() - before;
    }

    Q_INVOKABLE double growing() {
        const QByteArray whole = readBytes(noHeader_);
        const QString path = folder_.filePath(QStringLiteral("growing.mp3"));
        if (!writeBytes(path, whole.left(whole.size() * 3 / 10)))
            return Never;
        Mp3Play engine;
        if (engine.openFile(bytes(path)) != mp3play::status::Ok)
            return Never;
        engine.play();
        for (int i = 0; i < 500 && !engine.lengthIsFinal(); ++i)
            QThread::msleep(10);
        const double first = engine.lengthSeconds();
        QFile file(path);
        if (!engine.lengthIsFinal() || first > 7 || !file.open(QIODevice::Append) ||
            file.write(whole.mid(file.size())) != whole.size() - whole.size() * 3 / 10)
            return Never;
        file.close();
        QElapsedTimer clock;
        clock.start();
        while (engine.lengthSeconds() < 19.9 && clock.elapsed() < 6000)
            QThread::msleep(20);
        return engine.lengthSeconds() >= 19.9 ? clock.elapsed() / 1000.0 : Never;
    }

    // A minute's file downloaded onto a share in four steps while it is
    // open: its length follows each within 3 s and ends as the complete
    // file's, and the file is read about once in all, not once a step. What
    // the open reads besides (its probes and tags) is what the complete
    // file's open and count read beyond its size.
    Q_INVOKABLE double downloadOnAShare() {
        const QByteArray whole = readBytes(long_);
        constexpr int Steps = 5;
        Share share;
        share.fs.addFile("/complete.mp3", whole, SlowFuse::Quick);
        share.fs.addGrowingFile("/download.mp3", whole, whole.size() / Steps);
        if (!share.fs.mount().isEmpty())
            return Never;
        auto lengthWithin = [](const Mp3Play& engine, auto reached, int ms) {
            QElapsedTimer clock;
            clock.start();
            while (!(engine.lengthIsFinal() && reached(engine.lengthSeconds())) &&
                   clock.elapsed() < ms)
                QThread::msleep(20);
            return engine.lengthIsFinal() && reached(engine.lengthSeconds());
        };
        double complete = 0;
        {
            Mp3Play engine;
            if (engine.openFile(share.path("/complete.mp3")) != mp3play::status::Ok ||
                !lengthWithin(
                    engine, [](double) { return true; }, 10000))
                return Never;
            complete = engine.lengthSeconds();
        }
        const long long besides = share.fs.bytesReadOf("/complete.mp3") - whole.size();

        Mp3Play engine;
        if (engine.openFile(share.path("/download.mp3")) != mp3play::status::Ok ||
            !lengthWithin(
                engine, [&](double s) { return s < complete / Steps + 1; }, 5000))
            return Never;
        for (int step = 2; step <= Steps; ++step) {
            QElapsedTimer clock;
            clock.start();
            share.fs.grow("/download.mp3",
                          step < Steps ? whole.size() * step / Steps : whole.size());
            const double least = step < Steps ? complete * step / Steps - 1 : complete;
            if (!lengthWithin(
                    engine, [&](double s) { return s >= least; }, 3000)) {
                qInfo("step %d: %.3f s after 3 s, short of %.3f", step, engine.lengthSeconds(),
                      least);
                return Never;
            }
            qInfo("step %d: %.3f s after %lld ms", step, engine.lengthSeconds(), clock.elapsed());
            QThread::msleep(
                static_cast<unsigned long>(std::max<qint64>(0, 1200 - clock.elapsed())));
        }
        if (engine.lengthSeconds() != complete)
            return Never;
        const long long read = share.fs.bytesReadOf("/download.mp3");
        qInfo("read %lld bytes of a %lld-byte file (%lld besides it on an open)", read,
              static_cast<long long>(whole.size()), besides);
        return double(read - besides) / double(whole.size());
    }
};

QTEST_GUILESS_MAIN(SlowStorageTest)
#include "SlowStorageTest.moc"
