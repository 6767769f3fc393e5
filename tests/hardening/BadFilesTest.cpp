// Damaged and hostile files through the real engine, playing into the
// private sound server: none may crash, hold the caller's thread, or leave
// a thread behind.

#include "mp3play/Mp3Play.h"
#include "tests/hardening/Probes.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/TagBuilder.h"

#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace control_tests;
using mp3play::Mp3Play;
namespace status = mp3play::status;

Q_DECLARE_METATYPE(Mp3Play::State)

namespace {

constexpr int AnyStatus = 1; // not one of mp3play::status

// An ID3v2.3 tag with a Latin-1 title, a private frame of `privateBytes`
// and a header that claims `claimed` bytes (0: what it holds).
QByteArray id3v23Tag(const QByteArray& title, qsizetype privateBytes, quint32 claimed = 0) {
    using namespace tag_bytes;
    const QByteArray frames =
        v23Frame("TIT2", latin1(title)) +
        v23Frame("PRIV", QByteArray("morvek") + '\0' + QByteArray(privateBytes, '\x5a'));
    return id3v2Header(3, claimed ? claimed : static_cast<quint32>(frames.size())) + frames;
}

// Cut inside a frame: 200 bytes after the first frame start past `from`.
QByteArray cutMidFrame(const QByteArray& mp3, qsizetype from) {
    for (qsizetype i = from; i + 1 < mp3.size(); ++i)
        if (static_cast<uchar>(mp3[i]) == 0xff && (static_cast<uchar>(mp3[i + 1]) & 0xe0) == 0xe0)
            return mp3.left(i + 200);
    return {};
}

} // namespace

class BadFilesTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QByteArray plain_; // 3 s, CBR, no tag

    QString path(const QString& name) const { return dir_.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QVERIFY2(qEnvironmentVariableIsSet("PULSE_SERVER"), "run through with-pulse.sh");
        QString error;
        const QString plain = makeMp3(dir_.path(), QStringLiteral("plain.mp3"), {}, {}, &error);
        QVERIFY2(!plain.isEmpty(), qPrintable(error));
        plain_ = readBytes(plain);
        QVERIFY(plain_.size() > 40000);
    }

    void survivesBadFiles_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("expected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<double>("seconds"); // of audio it holds; 0: none to check
        QTest::addColumn<double>("openLimitMs");

        const QByteArray cut = cutMidFrame(plain_, plain_.size() / 2);
        QVERIFY(!cut.isEmpty());
        QTest::newRow("truncated mid-frame")
            << cut << status::Ok << QString() << 1.5 << hardening::PromptMs;
        QTest::newRow("all zero bytes") << QByteArray(2 * 1024 * 1024, '\0') << status::NotMpegAudio
                                        << QString() << 0.0 << hardening::PromptMs;
        // Noise can hold false frame syncs; it may be taken or refused, but
        // either way quietly.
        QTest::newRow("random bytes")
            << noise(2 * 1024 * 1024, 4711) << AnyStatus << QString() << 0.0 << hardening::PromptMs;
        QTest::newRow("ID3v2 size past the end")
            << id3v23Tag("Past the end", 16, 100 * 1024 * 1024) + plain_ << AnyStatus << QString()
            << 0.0 << hardening::PromptMs;
        // Only the frames shown are read, however big the tag around them.
        QTest::newRow("50 MB tag") << id3v23Tag("Big tag", 50 * 1024 * 1024) + plain_ << status::Ok
                                   << QStringLiteral("Big tag") << 3.0 << hardening::PromptMs;
    }

    void survivesBadFiles() {
        QFETCH(QByteArray, content);
        QFETCH(int, expected);
        QFETCH(QString, title);
        QFETCH(double, seconds);
        QFETCH(double, openLimitMs);
        const QString file = path(QStringLiteral("bad.mp3"));
        QVERIFY(writeBytes(file, content));

        const int before = hardening::threadCount();
        {
            Mp3Play player;
            const int idle = hardening::threadCount();
            int result = 0;
            HARDENING_WITHIN(openLimitMs, result = player.openFile(bytes(file)));
            if (expected != AnyStatus)
                QCOMPARE(result, expected);
            HARDENING_PROMPT(player.play());
            std::u16string texts[4];
            HARDENING_PROMPT(texts[0] = player.titleText());
            HARDENING_PROMPT(texts[1] = player.artistText());
            HARDENING_PROMPT(texts[2] = player.albumText());
            HARDENING_PROMPT(texts[3] = player.extraTagText());
            if (!title.isNull())
                QCOMPARE(QString::fromStdU16String(texts[0]), title);
            double length = 0;
            HARDENING_PROMPT(length = player.lengthSeconds());
            QVERIFY2(std::isfinite(length) && length >= 0, qPrintable(QString::number(length)));
            if (result != status::Ok) {
                QCOMPARE(player.state(), Mp3Play::State::Idle);
            } else if (seconds > 0) {
                QTRY_VERIFY_WITH_TIMEOUT(player.lengthIsFinal(), 10000);
                QVERIFY2(std::abs(player.lengthSeconds() - seconds) < 0.1,
                         qPrintable(QString::number(player.lengthSeconds())));
                QCOMPARE(player.state(), Mp3Play::State::Playing);
                // It plays what it holds and then ends by itself.
                QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open,
                                          static_cast<int>(seconds * 1000) + 3000);
            } else {
                // Whatever it made of the bytes ends within the noise's
                // length at most.
                QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 15000);
            }
            HARDENING_PROMPT(player.stop());
            HARDENING_PROMPT(player.closeFile());
            QCOMPARE(player.state(), Mp3Play::State::Idle);
            QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), idle, 2000);
        }
        // A thread that has ended leaves the process's list a moment later.
        QTRY_COMPARE_WITH_TIMEOUT(hardening::threadCount(), before, 2000);
    }
};

QTEST_GUILESS_MAIN(BadFilesTest)
#include "BadFilesTest.moc"
