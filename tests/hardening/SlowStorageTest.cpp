// Files on storage that is slow or hangs, served by a FUSE file system of the
// test's own: the engine's calls come back within the storage bound with a
// failure, a slow network share still opens as any file does, and the engine
// plays a file from a good disk afterwards, heard on the sound server's sink.

#include "mp3play/Mp3Play.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/SlowFuse.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <memory>

using namespace control_tests;
using morvek::fuse::SlowFuse;
using Delay = SlowFuse::Delay;

class SlowStorageTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder_;
    QTemporaryDir mountPoint_;
    std::unique_ptr<SlowFuse> fs_;
    QString local_;
    morvek::sound::Clock::time_point epoch_ = morvek::sound::Clock::now();

    std::string onFuse(const char* name) const { return bytes(mountPoint_.path()) + name; }

private slots:
    void initTestCase() {
        QVERIFY2(qEnvironmentVariableIsSet("MORVEK_SINK"), "run through with-pulse.sh");
        QString error;
        local_ = makeMp3(folder_.path(), QStringLiteral("local.mp3"),
                         {QStringLiteral("--tt"), QStringLiteral("Local")}, Tone{}, &error);
        QVERIFY2(!local_.isEmpty(), qPrintable(error));
        const QByteArray content = readBytes(local_);
        fs_ = std::make_unique<SlowFuse>(mountPoint_.path());
        fs_->addFile("/hung.mp3", content, SlowFuse::Forever);
        fs_->addFile("/five-seconds.mp3", content, Delay(5000));
        fs_->addFile("/share.mp3", content, Delay(50));
        // Opens (its head and its tags at the end answer), and hangs the
        // reads of its middle: the length scan's and a Play's.
        fs_->addFile("/hung-middle.mp3", content, SlowFuse::Forever, content.size() / 4,
                     content.size() - 8192);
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
        // of a slow share runs, waits for neither.
        clock.restart();
        engine.closeFile();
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
        QElapsedTimer clock;
        {
            mp3play::Mp3Play engine;
            QCOMPARE(engine.openFile(onFuse("/hung-middle.mp3")), mp3play::status::Ok);
            engine.play();
            // The scanner and the audio thread are both in a read that hangs.
            QTRY_VERIFY_WITH_TIMEOUT(fs_->readsOf("/hung-middle.mp3") > 3, 5000);
            QThread::msleep(200);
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
};

QTEST_GUILESS_MAIN(SlowStorageTest)
#include "SlowStorageTest.moc"
