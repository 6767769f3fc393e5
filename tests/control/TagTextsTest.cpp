// The two information lines as a user reads them, for tags as taggers in
// the wild write them: each fixture is made from bytes here, with the lines
// it must give beside it.

#include "mp3play/Mp3Play.h"
#include "tests/support/ControlFixtures.h"
#include "tests/support/TagBuilder.h"

#include <QTemporaryDir>
#include <QTest>

using namespace control_tests;
using namespace tag_bytes;
using mp3play::Mp3Play;

class TagTextsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QByteArray audio_; // 3 s, no tags

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        QString error;
        const QString plain = makeMp3(dir_.path(), QStringLiteral("plain.mp3"), {}, {}, &error);
        QVERIFY2(!plain.isEmpty(), qPrintable(error));
        audio_ = readBytes(plain);
        QVERIFY(!audio_.isEmpty());
    }

    void informationLines_data() {
        QTest::addColumn<QByteArray>("head"); // before the audio
        QTest::addColumn<QByteArray>("tail"); // after it
        QTest::addColumn<QString>("titleLine");
        QTest::addColumn<QString>("albumLine");

        const QByteArray v1 = id3v1("V1 title", "V1 artist", "V1 album", "1337");
        const QString snow = QStringLiteral("Café ☃");

        // Read right by TagLib alone: still read the same.
        QTest::newRow("2.3, Latin-1, TYER")
            << id3v2Tag(3, v23Frame("TIT2", latin1("Song")) + v23Frame("TPE1", latin1("Band")) +
                               v23Frame("TALB", latin1("Record")) +
                               v23Frame("TYER", latin1("1999")))
            << v1 << QStringLiteral("Song by Band") << QStringLiteral("From album Record; 1999");

        // What taggers in the wild write, and TagLib 1.13 read wrong.
        QTest::newRow("TYER in a 2.4 tag")
            << id3v2Tag(4, v24Frame("TIT2", latin1("Song")) + v24Frame("TPE1", latin1("Band")) +
                               v24Frame("TALB", latin1("Record")) +
                               v24Frame("TYER", latin1("2004")))
            << v1 << QStringLiteral("Song by Band") << QStringLiteral("From album Record; 2004");
        QTest::newRow("UTF-16 without a byte-order mark")
            << id3v2Tag(3,
                        v23Frame("TIT2", '\x01' + utf16(snow, {}, true)) +
                            v23Frame("TPE1", '\x01' + utf16(QStringLiteral("Ünïcode"), {}, true)) +
                            v23Frame("TALB", '\x01' + utf16(QStringLiteral("Альбом"), {}, true)))
            << QByteArray() << snow + QStringLiteral(" by Ünïcode")
            << QStringLiteral("From album Альбом; ");
        QTest::newRow("frame running past the tag's end")
            << id3v2Tag(3, v23Frame("TPE1", latin1("Band")) +
                               v23Frame("TIT2", latin1(QByteArray("Cut short\0junk", 14)), 5000))
            << v1 << QStringLiteral("Cut short by Band")
            << QStringLiteral("From album V1 album; 1337");
        QTest::newRow("several values, 2.4 UTF-8")
            << id3v2Tag(4, v24Frame("TIT2",
                                    utf8(QStringLiteral("One")) + '\0' + "Two" + '\0' + "Three") +
                               v24Frame("TPE1", utf8(QStringLiteral("Band"))))
            << QByteArray() << QStringLiteral("One / Two / Three by Band")
            << QStringLiteral("From album ; ");
        QTest::newRow("several values, 2.3 UTF-16")
            << id3v2Tag(3,
                        v23Frame("TPE1", '\x01' + utf16(QStringLiteral("Ann"), "\xff\xfe", true) +
                                             QByteArray(2, '\0') +
                                             utf16(QStringLiteral("Bob"), "\xff\xfe", true) +
                                             QByteArray(2, '\0')))
            << QByteArray() << QStringLiteral(" by Ann / Bob") << QStringLiteral("From album ; ");

        // TagLib 1.13 lost every frame behind an extended header.
        QTest::newRow("2.3 with an extended header")
            << id3v2Tag(3, bigEndian(6, 4) + QByteArray(6, '\0') + v23Frame("TIT2", latin1("Song")),
                        '\x40')
            << QByteArray() << QStringLiteral("Song by ") << QStringLiteral("From album ; ");
        QTest::newRow("2.4 with an extended header")
            << id3v2Tag(4, syncsafe(6) + '\x01' + '\0' + v24Frame("TIT2", latin1("Song")), '\x40')
            << QByteArray() << QStringLiteral("Song by ") << QStringLiteral("From album ; ");
        QTest::newRow("2.4 extended header with a CRC")
            << id3v2Tag(4,
                        syncsafe(12) + '\x01' + '\x20' + '\x05' + QByteArray(5, '\x7f') +
                            v24Frame("TIT2", latin1("Song")),
                        '\x40')
            << QByteArray() << QStringLiteral("Song by ") << QStringLiteral("From album ; ");
        // The flag with no extended header behind it, as one popular tagger
        // wrote 2.4 tags for years: the first frame's id stands where the
        // header's size would.
        QTest::newRow("2.4 flagged extended header that is not there")
            << id3v2Tag(4,
                        v24Frame("TIT2", latin1("Song")) + v24Frame("TPE1", latin1("Band")) +
                            v24Frame("TDRC", latin1("2007")),
                        '\x40')
            << v1 << QStringLiteral("Song by Band") << QStringLiteral("From album V1 album; 2007");
        // Shapes TagLib knew, which the reader here must know as well.
        QTest::newRow("UTF-16 with a big-endian mark, and UTF-16BE")
            << id3v2Tag(4, v24Frame("TIT2", '\x01' + utf16(snow, "\xfe\xff", false)) +
                               v24Frame("TPE1", '\x02' + utf16(QStringLiteral("Björk"), {}, false)))
            << QByteArray() << snow + QStringLiteral(" by Björk")
            << QStringLiteral("From album ; ");
        QTest::newRow("2.3 unsynchronised as a whole")
            << id3v2Tag(3,
                        unsynchronise(v23Frame("TIT2", latin1("\xff\xe0\xff")) +
                                      v23Frame("TPE1", latin1("Band"))),
                        '\x80')
            << QByteArray() << QStringLiteral("ÿàÿ by Band") << QStringLiteral("From album ; ");
        QTest::newRow("2.4 frame unsynchronised, with its data length")
            << id3v2Tag(4, v24Frame("TIT2", bigEndian(4, 4) + unsynchronise(latin1("\xff\xe0\xff")),
                                    '\x03') +
                               v24Frame("TDRC", latin1("2010-05-06")))
            << QByteArray() << QStringLiteral("ÿàÿ by ") << QStringLiteral("From album ; 2010");
        QTest::newRow("compressed frame, 2.3")
            << id3v2Tag(3, QByteArray("TIT2") +
                               bigEndian(quint32(qCompress(latin1("Packed")).size()), 4) + '\x00' +
                               '\x80' + qCompress(latin1("Packed")))
            << QByteArray() << QStringLiteral("Packed by ") << QStringLiteral("From album ; ");
        QTest::newRow("compressed frame, 2.4, with its data length")
            << id3v2Tag(4,
                        v24Frame("TIT2", syncsafe(7) + qCompress(latin1("Packed")).mid(4), '\x09'))
            << QByteArray() << QStringLiteral("Packed by ") << QStringLiteral("From album ; ");
        QTest::newRow("2.4 sizes written as plain numbers")
            << id3v2Tag(4, QByteArray("TIT2") + bigEndian(201, 4) + QByteArray(2, '\0') +
                               latin1(QByteArray(200, 'x')) + v24Frame("TPE1", latin1("Band")))
            << QByteArray() << QString(200, QLatin1Char('x')) + QStringLiteral(" by Band")
            << QStringLiteral("From album ; ");
        QTest::newRow("tag behind a little junk")
            << QByteArray(100, '\0') + id3v2Tag(3, v23Frame("TIT2", latin1("Song"))) << QByteArray()
            << QStringLiteral("Song by ") << QStringLiteral("From album ; ");
        QTest::newRow("a frame of no bytes")
            << id3v2Tag(3, v23Frame("TIT2", QByteArray()) + v23Frame("TPE1", latin1("Band"))) << v1
            << QStringLiteral("V1 title by Band") << QStringLiteral("From album V1 album; 1337");
        // Field by field: ID3v2, then APE, then ID3v1; an empty text counts
        // as none.
        QTest::newRow("each field from the first tag that has it")
            << id3v2Tag(3, v23Frame("TIT2", latin1("")) + v23Frame("TPE1", latin1("V2 artist")))
            << apeTag({{"Title", "Ape title"}, {"Album", "Ape album"}}) + v1
            << QStringLiteral("Ape title by V2 artist")
            << QStringLiteral("From album Ape album; 1337");

        // APEv2 alone, as TagLib reads it: keys in any case, UTF-8, values
        // joined by a blank, the year's leading number, the last of two
        // items with one key.
        QTest::newRow("APE texts")
            << QByteArray()
            << apeTag({{"TITLE", "First"},
                       {"title", QByteArray("One\0Two", 7)},
                       {"Artist", QStringLiteral("Björk").toUtf8()},
                       {"album", QStringLiteral("Альбом").toUtf8()},
                       {"Year", "1999-05-01"}})
            << QStringLiteral("One Two by Björk") << QStringLiteral("From album Альбом; 1999");
        // A value of 64 KiB is a text, a longer one none, as for an ID3v2
        // frame.
        QTest::newRow("APE value over 64 KiB")
            << QByteArray()
            << apeTag({{"Title", QByteArray(64 * 1024 + 1, 'x')},
                       {"Artist", "Band"},
                       {"Album", QByteArray(64 * 1024, 'y')}}) +
                   v1
            << QStringLiteral("V1 title by Band")
            << QStringLiteral("From album ") + QString(64 * 1024, QLatin1Char('y')) +
                   QStringLiteral("; 1337");
        {
            // A value that runs into the footer ends the items: it and
            // whatever follows count for nothing, as TagLib has it.
            QByteArray cut = apeTag({{"Artist", "Band"}, {"Title", "Cut"}});
            const qsizetype at = cut.indexOf("Title") - 8;
            cut[at] = '\xe8';
            cut[at + 1] = '\x03'; // claims 1000 bytes
            QTest::newRow("APE value cut off by the footer")
                << QByteArray() << cut + v1 << QStringLiteral("V1 title by Band")
                << QStringLiteral("From album V1 album; 1337");
        }
        {
            // More items than any tag holds: those after the first few
            // thousand are not looked at.
            QList<QPair<QByteArray, QByteArray>> items{{"Artist", "Band"}};
            for (int i = 0; i < 5000; ++i)
                items.append({"K" + QByteArray::number(i), QByteArray()});
            items.append({"Title", QByteArray("Too late")});
            QTest::newRow("APE of 5,002 items")
                << QByteArray() << apeTag(items) + v1 << QStringLiteral("V1 title by Band")
                << QStringLiteral("From album V1 album; 1337");
        }
    }

    void informationLines() {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, tail);
        QFETCH(QString, titleLine);
        QFETCH(QString, albumLine);
        const QString file = dir_.filePath(QStringLiteral("tagged.mp3"));
        QVERIFY(writeBytes(file, head + audio_ + tail));
        Mp3Play player;
        QCOMPARE(player.openFile(bytes(file)), mp3play::status::Ok);
        // The lines as the start-up handler builds them.
        QCOMPARE(QString::fromStdU16String(player.titleText()) + QStringLiteral(" by ") +
                     QString::fromStdU16String(player.artistText()),
                 titleLine);
        QCOMPARE(QStringLiteral("From album ") + QString::fromStdU16String(player.albumText()) +
                     QStringLiteral("; ") + QString::fromStdU16String(player.extraTagText()),
                 albumLine);
    }
};

QTEST_GUILESS_MAIN(TagTextsTest)
#include "TagTextsTest.moc"
