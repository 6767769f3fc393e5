/*
 * Steps Form1's title animation by calling Timer1_Timer directly and compares the title, two
 * scroll-bar values and the title writes with a table of ticks. The table's texts are cut from A
 * and B, so a separate test first pins those constants character by character. A recording control
 * stands in for playback, and the form is built in an empty temporary folder.
 */
#include "player/Form1.h"
#include "tests/support/RecordingControl.h"

#include <QTemporaryDir>
#include <QTest>

using player::Form1;

namespace {
const QString A = QString::fromUtf8("«·±÷»Morvek MP3 player«÷±·»");
const QString B = QString::fromUtf8("«·±÷»ßý Rulak«÷±·»");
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

void MarqueeTest::textsAreTheExactCodePoints() {
    // Guards against the file's encoding: each frame mark by its code point.
    const char16_t opening[] = {0xAB, 0xB7, 0xB1, 0xF7, 0xBB};
    const char16_t closing[] = {0xAB, 0xF7, 0xB1, 0xB7, 0xBB};
    // The lengths are 5 + 17 + 5 and 5 + 8 + 5. A failed comparison leaves the function, so the
    // indexing below stays in range.
    QCOMPARE(A.size(), 27);
    QCOMPARE(B.size(), 18);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(A[i].unicode(), opening[i]);
        QCOMPARE(B[i].unicode(), opening[i]);
        // The closing frame starts five from the end: 27 - 5 = 22, and 18 - 5 = 13.
        QCOMPARE(A[22 + i].unicode(), closing[i]);
        QCOMPARE(B[13 + i].unicode(), closing[i]);
    }
    QCOMPARE(B[5].unicode(), u'\u00DF');
    QCOMPARE(B[6].unicode(), u'\u00FD');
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
