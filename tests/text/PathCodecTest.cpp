#include "platform/text/PathCodec.h"

#include <QTest>

using platform::text::decodePath;
using platform::text::encodePath;

Q_DECLARE_METATYPE(std::u16string)

// A file name's bytes must come back from the text unchanged, whatever they
// are, and a name that is good UTF-8 must read as its characters.
class PathCodecTest : public QObject {
    Q_OBJECT
private slots:
    void namesSurviveTheTrip_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<std::u16string>("text");
        const auto row = [](const char* name, QByteArray bytes, std::u16string text) {
            QTest::newRow(name) << bytes << text;
        };
        row("ASCII", "a b.mp3", u"a b.mp3");
        row("two-byte UTF-8", "\xc3\xa9", u"\u00e9");
        row("three-byte UTF-8", "\xe2\x98\x83", u"\u2603");
        row("four-byte UTF-8 as a surrogate pair", "\xf0\x9f\x8e\xb5", u"\U0001F3B5");
        row("Latin-1 byte", "\xe9t\xe9", u"\xdce9t\xdce9");
        row("bytes that begin nothing", "\xff\xfe", u"\xdcff\xdcfe");
        row("lone continuation byte", "\x80x", u"\xdc80x");
        row("overlong slash", "\xc0\xaf", u"\xdcc0\xdcaf");
        row("sequence cut at the end", "a\xe2\x98", u"a\xdce2\xdc98");
        row("surrogate written as UTF-8", "\xed\xa0\x80", u"\xdced\xdca0\xdc80");
        row("past U+10FFFF", "\xf4\x90\x80\x80", u"\xdcf4\xdc90\xdc80\xdc80");
        row("the escapes' own range written as UTF-8", "\xed\xb2\x80", u"\xdced\xdcb2\xdc80");
        row("NUL inside", QByteArray("a\0b", 3), std::u16string(u"a\0b", 3));
    }

    void namesSurviveTheTrip() {
        QFETCH(QByteArray, bytes);
        QFETCH(std::u16string, text);
        const std::string_view raw(bytes.constData(), std::size_t(bytes.size()));
        QVERIFY(decodePath(raw) == text);
        QCOMPARE(QByteArray::fromStdString(encodePath(text)), bytes);
    }

    // Texts that no name produced (typed by hand, say) still give bytes:
    // a surrogate outside the escapes becomes U+FFFD, never a lost byte.
    void strayTextSurrogatesBecomeReplacementCharacters() {
        QCOMPARE(QByteArray::fromStdString(encodePath(u"a\xd800"
                                                      "b")),
                 QByteArray("a\xef\xbf\xbd"
                            "b"));
        QCOMPARE(QByteArray::fromStdString(encodePath(u"\xdc00")), QByteArray("\xef\xbf\xbd"));
    }
};

QTEST_APPLESS_MAIN(PathCodecTest)
#include "PathCodecTest.moc"
