// The length scanner counts the frames of a file that starts well and then
// holds gigabytes of anything else: it stops after a bounded stretch with
// no frame instead of reading it all, and gives the length of the audio.

#include "mp3play/Mp3Play.h"
#include "tests/support/BytesRead.h"
#include "tests/support/ControlFixtures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace control_tests;
using mp3play::Mp3Play;

class ScanBoundsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString plain_; // 3 s without a length header: only a scan gives its length

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        plain_ =
            makeMp3(dir_.path(), QStringLiteral("plain.mp3"), {QStringLiteral("-t")}, {}, &error);
        QVERIFY2(!plain_.isEmpty(), qPrintable(error));
    }

    void junkAfterTheAudioIsNotReadToItsEnd_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<double>("longest"); // s; random bytes can pass for a frame or two
        QTest::newRow("no junk") << plain_ << 3.1;

        // Sparse: it costs no disk.
        const QString zeros = dir_.filePath(QStringLiteral("zeros.mp3"));
        QVERIFY(QFile::copy(plain_, zeros));
        QFile grown(zeros);
        QVERIFY(grown.resize(grown.size() + (qint64(4) << 30)));
        QTest::newRow("4 GiB of zeros") << zeros << 3.1;

        const QString random = dir_.filePath(QStringLiteral("random.mp3"));
        QVERIFY(writeBytes(random, readBytes(plain_) + noise(32 << 20, 3)));
        QTest::newRow("32 MiB of random bytes") << random << 3.5;
    }

    void junkAfterTheAudioIsNotReadToItsEnd() {
        QFETCH(QString, file);
        QFETCH(double, longest);
        Mp3Play player(Mp3Play::Options{"dummy"});
        const qint64 before = bytesRead();
        QCOMPARE(player.openFile(bytes(file)), mp3play::status::Ok);
        QTRY_VERIFY_WITH_TIMEOUT(player.lengthIsFinal(), 10000);
        const qint64 read = bytesRead() - before;
        qInfo("length %.3f s after reading %.1f MB", player.lengthSeconds(), read / 1e6);
        QVERIFY2(read < (8 << 20), qPrintable(QStringLiteral("read %1 bytes").arg(read)));
        QVERIFY(player.lengthSeconds() >= 3.0 && player.lengthSeconds() <= longest);
    }
};

QTEST_GUILESS_MAIN(ScanBoundsTest)
#include "ScanBoundsTest.moc"
