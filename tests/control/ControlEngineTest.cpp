// The playback engine driven directly: opening and refusing files, tags,
// lengths, and playback without a sound server.

#include "mp3play/Mp3Play.h"
#include "mp3play/SampleCount.h"
#include "mp3play/Track.h"
#include "tests/hardening/Probes.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/TagBuilder.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <memory>
#include <mpg123.h>
#include <sys/stat.h>
#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <unistd.h>

using namespace control_tests;
using mp3play::Mp3Play;
namespace status = mp3play::status;

Q_DECLARE_METATYPE(Mp3Play::State)

namespace {

// No sound server and no ALSA device, whatever the machine has.
void withoutSoundOutput() {
    // The environment belongs to the whole process, so this has to run before the first player
    // looks for an output. The socket path does not exist, so a connection to the server fails.
    qputenv("PULSE_SERVER", "unix:/nonexistent/morvek-no-server");
    // Reading /dev/null gives ALSA an empty configuration, in which no device is defined.
    qputenv("ALSA_CONFIG_PATH", "/dev/null");
}

// Tag texts come from the player as std::u16string; as QString they compare directly with the rows
// and print readably on failure.
QString u(const std::u16string& text) {
    return QString::fromStdU16String(text);
}

// An ID3v2.2 tag, which TagLib reads but does not write: three-letter frame
// ids with three-byte sizes, texts in UTF-16 with a byte-order mark.
QByteArray id3v22Tag(const QString& title, const QString& artist, const QString& album,
                     const QString& year) {
    using namespace tag_bytes;
    // The leading 01 byte is the ID3v2 encoding mark for UTF-16 with a byte-order mark, and ff fe
    // announces little-endian units.
    auto frame = [](const char* id, const QString& text) {
        return v22Frame(id, '\x01' + utf16(text, "\xff\xfe", true));
    };
    return id3v2Tag(2, frame("TT2", title) + frame("TP1", artist) + frame("TAL", album) +
                           frame("TYE", year));
}

} // namespace

class ControlEngineTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QString plain_; // 3 s stereo, LAME header, no tags
    // Encoded with -t, so there is no header to give the length. It serves as a row of the length
    // test and as the building block of the big file in the scan test.
    QString noHeaderVbr_;

    QString path(const QString& name) const { return dir_.filePath(name); }

    // The samples libmpg123's scan of the whole of these bytes counts.
    off_t wholeScan(const QByteArray& content) const {
        const QString file = path(QStringLiteral("scanned.mp3"));
        if (!writeBytes(file, content))
            return -1;
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        mpg123_handle* decoder = mp3play::newDecoder();
        mp3play::PreadReader reader{fd, 0, content.size(), nullptr};
        off_t samples = -1;
        if (fd >= 0 && decoder && mp3play::openDecoder(decoder, &reader) &&
            mpg123_scan(decoder) == MPG123_OK)
            samples = mpg123_length(decoder);
        mpg123_close(decoder);
        mpg123_delete(decoder);
        if (fd >= 0)
            ::close(fd);
        return samples;
    }

    // Returns the path of the encoded file. A failure ends the run through qFatal, since QVERIFY
    // expands to a plain return and cannot be used in a function that returns a value.
    QString make(const QString& name, const QStringList& options, const Tone& tone = {}) {
        QString error;
        const QString made = makeMp3(dir_.path(), name, options, tone, &error);
        if (made.isEmpty())
            qFatal("%s", qPrintable(error));
        return made;
    }

private slots:
    // Qt Test runs this once before the other slots. The sound variables are set here so that they
    // are in place before a player exists.
    void initTestCase() {
        QVERIFY(dir_.isValid());
        withoutSoundOutput();
        plain_ = make(QStringLiteral("plain.mp3"), {});
        noHeaderVbr_ =
            make(QStringLiteral("vbr-t.mp3"), {QStringLiteral("-V5"), QStringLiteral("-t")});
    }

    // Builds one file for each tag format, mostly with the same texts, so the rows differ in how
    // the text is stored. The files are written here, before the test body opens them.
    void tagsAreReadFromEachKindOfTag_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("artist");
        QTest::addColumn<QString>("album");
        QTest::addColumn<QString>("year");

        // The last character lies outside the 16-bit range: it takes a surrogate pair in UTF-16
        // and four bytes in UTF-8, so a reader that handles one unit at a time would break it.
        const QString title = QStringLiteral("Ünïcödé 日本 ☃ 𝄞");
        const QString artist = QStringLiteral("Björk Guðmundsdóttir");
        const QString album = QStringLiteral("Альбом");

        QTest::newRow("ID3v2.3 by lame, UTF-16")
            << make(QStringLiteral("id3v23.mp3"),
                    {QStringLiteral("--add-id3v2"), QStringLiteral("--tt"), title,
                     QStringLiteral("--ta"), artist, QStringLiteral("--tl"), album,
                     QStringLiteral("--ty"), QStringLiteral("1999")})
            << title << artist << album << QStringLiteral("1999");

        // ID3v1 texts are single bytes here, so this row uses words that Latin-1 can hold instead
        // of the shared title, artist and album.
        QTest::newRow("ID3v1 only, Latin-1")
            << make(QStringLiteral("id3v1.mp3"),
                    {QStringLiteral("--id3v1-only"), QStringLiteral("--tt"), QStringLiteral("Café"),
                     QStringLiteral("--ta"), QStringLiteral("Mötley"), QStringLiteral("--tl"),
                     QStringLiteral("Crüe"), QStringLiteral("--ty"), QStringLiteral("1987")})
            << QStringLiteral("Café") << QStringLiteral("Mötley") << QStringLiteral("Crüe")
            << QStringLiteral("1987");

        const QString v22 = path(QStringLiteral("id3v22.mp3"));
        // An ID3v2 tag leads the file, so the handmade tag goes in front of the untagged audio.
        QVERIFY(writeBytes(v22, id3v22Tag(title, artist, album, QStringLiteral("2002")) +
                                    readBytes(plain_)));
        QTest::newRow("ID3v2.2") << v22 << title << artist << album << QStringLiteral("2002");

        const QString v24 = path(QStringLiteral("id3v24.mp3"));
        const QString ape = path(QStringLiteral("ape.mp3"));
        // TagLib changes files in place. Working on copies keeps plain_ without tags for the last
        // row and for the other tests.
        QVERIFY(QFile::copy(plain_, v24) && QFile::copy(plain_, ape));
        {
            TagLib::MPEG::File file(QFile::encodeName(v24).constData());
            // Passing true creates the tag, which the copy does not have yet; without it the
            // pointer could be null.
            auto* tag = file.ID3v2Tag(true);
            tag->setTitle(TagLib::String(title.toUtf8().constData(), TagLib::String::UTF8));
            tag->setArtist(TagLib::String(artist.toUtf8().constData(), TagLib::String::UTF8));
            tag->setAlbum(TagLib::String(album.toUtf8().constData(), TagLib::String::UTF8));
            tag->setYear(2024);
            // StripOthers leaves ID3v2 as the sole kind of tag in the file, so the texts cannot
            // come from another one.
            QVERIFY(
                file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4));
        }
        {
            TagLib::MPEG::File file(QFile::encodeName(ape).constData());
            // As with the ID3v2 copy, the tag has to be created. No year is set, and its row
            // therefore expects an empty text.
            auto* tag = file.APETag(true);
            tag->setTitle(TagLib::String(title.toUtf8().constData(), TagLib::String::UTF8));
            tag->setArtist(TagLib::String(artist.toUtf8().constData(), TagLib::String::UTF8));
            tag->setAlbum(TagLib::String(album.toUtf8().constData(), TagLib::String::UTF8));
            QVERIFY(file.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
        }
        QTest::newRow("ID3v2.4 by TagLib, UTF-8")
            << v24 << title << artist << album << QStringLiteral("2024");
        QTest::newRow("APE, no year") << ape << title << artist << album << QString();
        QTest::newRow("no tags at all")
            << plain_ << QString() << QString() << QString() << QString();
    }

    // The year is read through extraTagText(). Closing has to clear the texts, which is checked on
    // the first and the last of them.
    void tagsAreReadFromEachKindOfTag() {
        QFETCH(QString, file);
        QFETCH(QString, title);
        QFETCH(QString, artist);
        QFETCH(QString, album);
        QFETCH(QString, year);
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(file)), status::Ok);
        QCOMPARE(u(player.titleText()), title);
        QCOMPARE(u(player.artistText()), artist);
        QCOMPARE(u(player.albumText()), album);
        QCOMPARE(u(player.extraTagText()), year);
        player.closeFile();
        QVERIFY(player.titleText().empty() && player.extraTagText().empty());
    }

    // exactAtOnce marks rows whose header gives the right length as soon as the file is open. The
    // others start from an estimate and become exact later.
    void lengthIsTheDecodedLength_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("exactAtOnce");

        Tone mono;
        mono.channels = 1;
        mono.seconds = 2.5;
        Tone at48k;
        at48k.rate = 48000;
        at48k.seconds = 4.2;

        QTest::newRow("CBR stereo, LAME header") << plain_ << 2 << 44100 << true;
        QTest::newRow("CBR mono, LAME header")
            << make(QStringLiteral("mono.mp3"), {QStringLiteral("-m"), QStringLiteral("m")}, mono)
            << 1 << 44100 << true;
        QTest::newRow("VBR 48 kHz, LAME header")
            << make(QStringLiteral("vbr48.mp3"), {QStringLiteral("-V5")}, at48k) << 2 << 48000
            << true;
        QTest::newRow("VBR stereo, no header") << noHeaderVbr_ << 2 << 44100 << false;
        QTest::newRow("CBR mono, no header")
            << make(QStringLiteral("mono-t.mp3"),
                    {QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-t")}, mono)
            << 1 << 44100 << false;

        // A cut-off download keeps the header that speaks for the whole file.
        const QString truncated = path(QStringLiteral("truncated.mp3"));
        // The first 20000 bytes keep the header, which still states the length of the complete
        // file. The first answer may thus be too long, and just the final one is held to the
        // decoded length.
        QVERIFY(writeBytes(truncated, readBytes(plain_).left(20000)));
        QTest::newRow("truncated, header of the whole") << truncated << 2 << 44100 << false;
    }

    void lengthIsTheDecodedLength() {
        QFETCH(QString, file);
        QFETCH(int, channels);
        QFETCH(int, rate);
        QFETCH(bool, exactAtOnce);
        // The reference is the number of sample frames that decoding really yields, so seconds are
        // multiplied by the rate before comparing.
        const qint64 truth = decodedFrames(file, channels);
        QVERIFY(truth > 0);

        Mp3Play player;
        QCOMPARE(player.openFile(bytes(file)), status::Ok);
        const double first = player.lengthSeconds();
        if (exactAtOnce) {
            // The tolerance of 1152 samples is one MPEG-1 Layer III frame, about 26 ms at 44100 Hz
            // and 24 ms at 48000 Hz.
            QVERIFY2(std::abs(first * rate - truth) <= 1152,
                     qPrintable(QStringLiteral("%1 s against %2 frames").arg(first).arg(truth)));
        } else {
            QVERIFY2(first > 0, "an estimate must be there at once");
        }
        // The length can become final after openFile has returned, so this polls for up to 10
        // seconds. Reading lengthSeconds() earlier could still give the estimate.
        QTRY_VERIFY_WITH_TIMEOUT(player.lengthIsFinal(), 10000);
        const double exact = player.lengthSeconds();
        QVERIFY2(std::abs(exact * rate - truth) <= 1152,
                 qPrintable(QStringLiteral("%1 s against %2 frames").arg(exact).arg(truth)));
    }

    // Counted a look at a time as the file grows, the length is what a
    // whole scan of the bytes there gives (mpg123_scan, then mpg123_length,
    // with the engine's decoder), to the sample: after each step, in the
    // end, and once the file is cut shorter again.
    void aGrowingFilesCountIsTheWholeScans_data() {
        QTest::addColumn<QString>("file");
        Tone low;
        low.channels = 1;
        low.rate = 8000;
        low.seconds = 2.7;
        Tone mono22k;
        mono22k.channels = 1;
        mono22k.rate = 22050;
        QTest::newRow("CBR, LAME header") << plain_;
        QTest::newRow("VBR, LAME header")
            << make(QStringLiteral("vbr-count.mp3"), {QStringLiteral("-V2")});
        QTest::newRow("VBR, no header") << noHeaderVbr_;
        QTest::newRow("mono 8 kHz, 8 kbit/s") << make(
            QStringLiteral("low.mp3"),
            {QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-b"), QStringLiteral("8")},
            low);
        QTest::newRow("mono 22 kHz, LAME header") << make(
            QStringLiteral("mono22k.mp3"),
            {QStringLiteral("-m"), QStringLiteral("m"), QStringLiteral("-b"), QStringLiteral("64")},
            mono22k);
        QTest::newRow("ID3v2 tag first")
            << make(QStringLiteral("id3v2-count.mp3"),
                    {QStringLiteral("--id3v2-only"), QStringLiteral("--tt"),
                     QStringLiteral("Title"), QStringLiteral("--ta"), QStringLiteral("Artist")});
        QTest::newRow("ID3v1 tag last") << make(
            QStringLiteral("id3v1-count.mp3"),
            {QStringLiteral("--id3v1-only"), QStringLiteral("--tt"), QStringLiteral("Title")});
        // A Xing frame count without LAME's delay and padding, as other
        // encoders write it: lame's header with its LAME tag blanked.
        QByteArray xing = readBytes(plain_);
        xing[xing.indexOf("LAME")] = '\0';
        const QString xingOnly = path(QStringLiteral("xing-only.mp3"));
        QVERIFY(writeBytes(xingOnly, xing));
        QTest::newRow("frame count, no LAME tag") << xingOnly;
        // A padding shorter than the decoder's delay, which lame never
        // writes: the decoder's delay is trimmed in its place.
        QByteArray padded = readBytes(plain_);
        const qsizetype delays = padded.indexOf("LAME") + 21; // 12 bits each
        padded[delays + 1] = char((padded[delays + 1] & 0xf0) | (300 >> 8));
        padded[delays + 2] = char(300 & 0xff);
        const QString shortPadding = path(QStringLiteral("short-padding.mp3"));
        QVERIFY(writeBytes(shortPadding, padded));
        QTest::newRow("padding under the decoder's delay") << shortPadding;
    }

    void aGrowingFilesCountIsTheWholeScans() {
        QFETCH(QString, file);
        mpg123_init();
        const QByteArray content = readBytes(file);
        const int fd = ::open(QFile::encodeName(file).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        const std::atomic<bool> cancel{false};
        const off_t truth = wholeScan(content);
        QVERIFY(truth > 0);

        mp3play::SampleCount atOnce;
        atOnce.countTo(fd, content.size(), &cancel);
        QCOMPARE(atOnce.samples(), truth);

        // Steps that end inside a frame and one shorter than a frame.
        mp3play::SampleCount growing;
        for (const qsizetype size :
             {content.size() / 5 + 7, content.size() / 5 + 90, content.size() / 2 + 1001,
              content.size() - 3, content.size()}) {
            growing.countTo(fd, size, &cancel);
            QCOMPARE(growing.samples(), wholeScan(content.left(size)));
        }
        const qsizetype cut = content.size() / 3;
        growing.countTo(fd, cut, &cancel);
        QCOMPARE(growing.samples(), wholeScan(content.left(cut)));
        ::close(fd);
    }

    void refusedFilesLeaveNothingOpen_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("expected");

        // The folder has an .mp3 name, so the refusal has to come from what it is and not from its
        // extension.
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("folder.mp3")));
        const QString fifo = path(QStringLiteral("fifo.mp3"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(writeBytes(path(QStringLiteral("empty.mp3")), {}));
        // Noise is a harder case than plain text: an MPEG frame opens with eleven set bits, which
        // random data shows at about one byte position in 2048, so some 32 times in 65536 bytes. A
        // single match must not be enough to accept a file.
        QVERIFY(writeBytes(path(QStringLiteral("noise.mp3")), noise(64 * 1024, 17)));
        QVERIFY(writeBytes(path(QStringLiteral("text.mp3")),
                           QByteArray("not music at all\n").repeated(400)));

        QTest::newRow("missing") << path(QStringLiteral("missing.mp3")) << status::NotFound;
        QTest::newRow("missing folder")
            << path(QStringLiteral("nowhere/x.mp3")) << status::NotFound;
        QTest::newRow("directory") << path(QStringLiteral("folder.mp3")) << status::NotRegularFile;
        QTest::newRow("FIFO") << fifo << status::NotRegularFile;
        // Reads from /dev/zero never reach an end, so it has to be refused by its kind and not by
        // its content.
        QTest::newRow("character device") << QStringLiteral("/dev/zero") << status::NotRegularFile;
        QTest::newRow("empty") << path(QStringLiteral("empty.mp3")) << status::NotMpegAudio;
        QTest::newRow("random bytes") << path(QStringLiteral("noise.mp3")) << status::NotMpegAudio;
        QTest::newRow("text") << path(QStringLiteral("text.mp3")) << status::NotMpegAudio;
    }

    void refusedFilesLeaveNothingOpen() {
        QFETCH(QString, file);
        QFETCH(int, expected);
        Mp3Play player;
        // The engine's own descriptors are made as it starts: counted once
        // it has settled.
        QTest::qWait(100);
        const int before = hardening::openFileCount();
        QCOMPARE(player.openFile(bytes(plain_)), status::Ok);
        QCOMPARE(hardening::openFileCount(), before + 1);

        // A FIFO with no writer would block an open without O_NONBLOCK for
        // ever: open on another thread, so a hang fails instead of sticking.
        auto opened = std::async(std::launch::async, [&] { return player.openFile(bytes(file)); });
        if (opened.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            const int writer = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_NONBLOCK);
            opened.wait();
            if (writer >= 0)
                ::close(writer);
            QFAIL("OpenFile blocked");
        }
        QCOMPARE(opened.get(), expected);

        // The file that was open before is closed, and nothing is left.
        QCOMPARE(player.state(), Mp3Play::State::Idle);
        QCOMPARE(player.lengthSeconds(), 0.0);
        QVERIFY(player.titleText().empty() && player.artistText().empty() &&
                player.albumText().empty() && player.extraTagText().empty());
        player.play();
        QCOMPARE(player.state(), Mp3Play::State::Idle);
        // Neither the refused file nor the one before stays open; the one
        // before is closed by a worker, soon after.
        QTRY_COMPARE_WITH_TIMEOUT(hardening::openFileCount(), before, 2000);
    }

    void damagedFilesPlayToTheirEnd_data() {
        QTest::addColumn<QString>("file");

        QByteArray middle = readBytes(plain_);
        // Swaps 4096 bytes for as many bytes of noise, so the file keeps its size and good frames
        // remain on both sides.
        middle.replace(middle.size() / 2, 4096, noise(4096, 5));
        QVERIFY(writeBytes(path(QStringLiteral("damaged.mp3")), middle));
        QByteArray tail = readBytes(plain_);
        tail.append(noise(30000, 9));
        QVERIFY(writeBytes(path(QStringLiteral("noisy-tail.mp3")), tail));
        // The header survives the cut and promises far more audio than the 7001 bytes hold, so
        // playback has to end where the data does.
        QVERIFY(writeBytes(path(QStringLiteral("cut.mp3")), readBytes(plain_).left(7001)));

        QTest::newRow("noise in the middle") << path(QStringLiteral("damaged.mp3"));
        QTest::newRow("noise after the end") << path(QStringLiteral("noisy-tail.mp3"));
        QTest::newRow("cut inside a frame") << path(QStringLiteral("cut.mp3"));
    }

    void damagedFilesPlayToTheirEnd() {
        QFETCH(QString, file);
        // The builtin "test" output takes audio as fast as it comes, so the
        // whole file is decoded at once.
        Mp3Play player(Mp3Play::Options{"test"});
        QCOMPARE(player.openFile(bytes(file)), status::Ok);
        player.play();
        // A track that reaches its end goes back to Open, not Idle: the file stays loaded and a
        // second play() starts it again.
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 10000);
        // Still usable afterwards.
        player.play();
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 10000);
        QVERIFY(player.lengthSeconds() > 0);
    }

    // The calls are made both before and after a closeFile() that has nothing to close. With no
    // file the length is 0 and does not count as final.
    void everyCallIsHarmlessWithNoFile() {
        Mp3Play player;
        player.pause();
        player.play();
        player.stop();
        player.closeFile();
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Idle);
        QCOMPARE(player.lengthSeconds(), 0.0);
        QVERIFY(!player.lengthIsFinal());
        QVERIFY(player.titleText().empty() && player.extraTagText().empty());
    }

    void pauseTogglesOnlyWhatPlays() {
        // The builtin "test" output plays a track in about its own time,
        // and ends it then, unless a Pause holds it.
        Tone second;
        second.seconds = 1.0;
        const QString file = make(QStringLiteral("one-second.mp3"), {}, second);
        Mp3Play player(Mp3Play::Options{"test"});
        QCOMPARE(player.openFile(bytes(file)), status::Ok);
        // Waits 2.5 seconds for a track of 1 second. Had it gone on playing, it would have ended
        // by then and the state would be Open instead of Paused.
        const auto heldBack = [&player] {
            QTest::qWait(2500);
            return player.state() == Mp3Play::State::Paused;
        };

        // A fresh open has not started: Pause does nothing to it, and the
        // Play after it plays the track through.
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Open);
        player.play();
        // Compared without waiting, so play() itself has to set the state before it returns.
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 10000);

        // While it plays, Pause holds it where it is, and the next one lets
        // it play on to its end.
        player.play();
        player.pause();
        QVERIFY2(heldBack(), "the track went on while paused");
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 10000);

        // Stopped, or played to its end, Pause does nothing again.
        player.play();
        player.pause();
        // Stopping a paused track has to drop the pause as well: the next pause() must not resume
        // anything, and the next play() must run through to the end.
        player.stop();
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Open);
        player.play();
        QCOMPARE(player.state(), Mp3Play::State::Playing);
        QTRY_COMPARE_WITH_TIMEOUT(player.state(), Mp3Play::State::Open, 10000);
        player.pause();
        QCOMPARE(player.state(), Mp3Play::State::Open);
    }

    void aClosedFilesScanDoesNotReachTheNextFile() {
        // A long file without a length header keeps the scanner busy; the
        // next file's length must be its own, and closing must not wait
        // for the scan.
        // Big enough that its scan takes far longer than any closing does.
        const QByteArray one = readBytes(noHeaderVbr_).repeated(64);
        const QString bigFile = path(QStringLiteral("big-t.mp3"));
        {
            QFile out(bigFile);
            QVERIFY(out.open(QIODevice::WriteOnly));
            // Stops at the first block that reaches 160 MiB, or 167772160 bytes, so the file may
            // overshoot by less than one block.
            while (out.size() < 160 * 1024 * 1024)
                QCOMPARE(out.write(one), one.size());
        }

        // How long the whole scan takes here, now.
        QElapsedTimer clock;
        // Time of a complete scan on this machine. The limit for closing is taken from it, as a
        // fixed number of milliseconds would depend on the speed of the disk and processor.
        double wholeScanMs = 0;
        {
            Mp3Play player;
            clock.start();
            QCOMPARE(player.openFile(bytes(bigFile)), status::Ok);
            QTRY_VERIFY_WITH_TIMEOUT(player.lengthIsFinal(), 30000);
            wholeScanMs = clock.nsecsElapsed() / 1e6;
        }

        const qint64 truth = decodedFrames(noHeaderVbr_, 2);
        // Where the scan stands when the next call arrives varies from run to run, so the sequence
        // is repeated three times.
        for (int round = 0; round < 3; ++round) {
            // Held by pointer so that reset() can destroy the player at a chosen moment and be
            // timed.
            auto player = std::make_unique<Mp3Play>();
            QCOMPARE(player->openFile(bytes(bigFile)), status::Ok);
            // Even at 320 kbit/s, the highest Layer III rate, 160 MiB last about 4194 seconds. An
            // estimate above 600 shows that the length belongs to the big file.
            QVERIFY(player->lengthSeconds() > 600);
            // Replaces the big file while its scan may still be running. A late result from that
            // scan would give a length of thousands of seconds and fail the check below.
            QCOMPARE(player->openFile(bytes(noHeaderVbr_)), status::Ok);
            QTRY_VERIFY_WITH_TIMEOUT(player->lengthIsFinal(), 10000);
            QVERIFY(std::abs(player->lengthSeconds() * 44100 - truth) <= 1152);
            QCOMPARE(player->openFile(bytes(bigFile)), status::Ok);
            // Destroyed in the middle of the big file's scan: the scan ends
            // at its next read, long before it would have reached the end.
            clock.start();
            player.reset();
            const double closingMs = clock.nsecsElapsed() / 1e6;
            qInfo("closed in %.1f ms; the whole scan takes %.0f ms", closingMs, wholeScanMs);
            // With a whole scan of 800 ms, for example, closing has to take less than 200 ms. A
            // destructor that waited for the scan to finish would go well past that.
            QVERIFY2(closingMs < wholeScanMs / 4,
                     qPrintable(QStringLiteral("closing took %1 ms of a %2 ms scan")
                                    .arg(closingMs)
                                    .arg(wholeScanMs)));
        }
        // Frees the space now instead of when dir_ is destroyed, which still cleans up if a check
        // above returned early.
        QFile::remove(bigFile);
    }
};

// The application object made here has no GUI, so no display is needed, while qWait and the QTRY
// macros can still process events.
QTEST_GUILESS_MAIN(ControlEngineTest)
#include "ControlEngineTest.moc"
