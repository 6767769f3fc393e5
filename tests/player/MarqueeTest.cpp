#include "player/Form1.h"
#include "tests/support/RecordingControl.h"

#include <QTemporaryDir>
#include <QTest>

using player::Form1;

namespace {

// The two texts by their code points, so that no file's encoding can make
// a wrong character look right.
const QString A = QString::fromUtf16(u"\u00AB\u00B7\u00B1\u00F7\u00BB"
                                     u"Morvek MP3 player"
                                     u"\u00AB\u00F7\u00B1\u00B7\u00BB");
const QString B = QString::fromUtf16(u"\u00AB\u00B7\u00B1\u00F7\u00BB"
                                     u"\u00DF\u00FD Rulak"
                                     u"\u00AB\u00F7\u00B1\u00B7\u00BB");

QByteArray codePoints(const QString& text) {
    QByteArray out;
    for (const QChar c : text)
        out += "U+" + QByteArray::number(c.unicode(), 16).toUpper().rightJustified(4, '0') + ' ';
    return out;
}

} // namespace

class MarqueeTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { QVERIFY(QDir::setCurrent(dir_.path())); }
    void textsAreTheExactCodePoints();
    void cycleFollowsTheTickTable();

private:
    QTemporaryDir dir_;
};

// The window's own timer drives the handler, and the titles it writes are
// read back: each text must appear whole, character for character.
void MarqueeTest::textsAreTheExactCodePoints() {
    auto log = std::make_shared<RecordingControl::Log>();
    Form1 form(recordingFactory(log));
    // The longest title written in the phases of each text (0 and 1: the
    // first, 2 and 3: the second) is that text.
    QString longest[2];
    bool wiped = false; // the second text's wipe has begun
    connect(&form, &platform::ToolWindow::titleWritten, this, [&](const QString& t) {
        const int phase = form.HScroll1.value();
        QString& text = longest[phase / 2];
        if (t.size() > text.size())
            text = t;
        wiped = wiped || phase == 3;
    });
    form.Timer1.setInterval(1); // a cycle in a fraction of a second
    QTRY_VERIFY_WITH_TIMEOUT(wiped, 10000);
    form.Timer1.setInterval(0);
    QVERIFY2(longest[0] == A, codePoints(longest[0]));
    QVERIFY2(longest[1] == B, codePoints(longest[1]));
}

void MarqueeTest::cycleFollowsTheTickTable() {
    auto log = std::make_shared<RecordingControl::Log>();
    Form1 form(recordingFactory(log));
    form.Timer1.setInterval(0); // the test drives the ticks itself
    QStringList writes;
    connect(&form, &platform::ToolWindow::titleWritten, this,
            [&](const QString& t) { writes << t; });

    // Rows must stand in rising tick order, because the loop only steps forward.
    struct Row {
        int tick;
        int phase;
        int count;
        QString title;
        QStringList writes; // empty: one write, of the title
    };
    const QString E;
    // Phases 0 and 1 take 36 ticks each, 2 and 3 take 27 each, and one tick resets the count, so
    // the cycle is 127 ticks and tick 128 equals tick 1.
    const Row rows[] = {
        {1, 0, 1, "«", {}},
        {5, 0, 5, "«·±÷»", {}},
        {26, 0, 26, A.left(26), {}},
        {27, 0, 27, A, {}},
        {36, 0, 36, A, {}},
        {37, 1, 36, A, {A, E, A}},
        {46, 1, 27, A, {E, A}},
        {47, 1, 26, QString::fromUtf8("·±÷»Morvek MP3 player«÷±·»"), {E, A.right(26)}},
        {72, 1, 1, "»", {E, "»"}},
        {73, 2, 1, "«", {E, E, "«"}},
        {89, 2, 17, QString::fromUtf8("«·±÷»ßý Rulak«÷±·"), {}},
        {90, 2, 18, B, {}},
        {99, 2, 27, B, {}},
        {100, 3, 27, B, {B, E, B}},
        {109, 3, 18, B, {E, B}},
        {110, 3, 17, QString::fromUtf8("·±÷»ßý Rulak«÷±·»"), {E, B.right(17)}},
        {126, 3, 1, "»", {E, "»"}},
        {127, 0, 0, E, {E, E}},
        {128, 0, 1, "«", {}},
        {128 + 127, 0, 1, "«", {}},
    };

    QCOMPARE(form.title(), QString());
    QCOMPARE(form.HScroll1.value(), 0);
    QCOMPARE(form.VScroll1.value(), 0);
    int tick = 0;
    for (const Row& row : rows) {
        while (tick < row.tick) {
            // Cleared before each tick, so a row sees the writes of its own tick alone.
            writes.clear();
            form.Timer1_Timer();
            ++tick;
        }
        const QByteArray where = QByteArray("tick ") + QByteArray::number(tick);
        QVERIFY2(form.HScroll1.value() == row.phase, where);
        QVERIFY2(form.VScroll1.value() == row.count, where);
        QVERIFY2(form.title() == row.title, where);
        const QStringList expected = row.writes.isEmpty() ? QStringList{row.title} : row.writes;
        QVERIFY2(writes == expected, where + ": " + writes.join('|').toUtf8());
    }
}

QTEST_MAIN(MarqueeTest)
#include "MarqueeTest.moc"
