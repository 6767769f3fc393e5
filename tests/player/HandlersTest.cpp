#include "platform/errors/Trap.h"
#include "player/Form1.h"
#include "tests/support/RecordingControl.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <limits>

using platform::com::Variant;
using player::Form1;
// Lets a Variant travel through QTest's data tables, which addColumn and QFETCH in elapsedLine
// need.
Q_DECLARE_METATYPE(platform::com::Variant)

namespace {

using namespace mp3play::members;
constexpr DispId Length = LengthSeconds, Artist = ArtistText, Title = TitleText,
                 Extra = ExtraTagText, Album = AlbumText;

// The tag reads in the order the window makes them. It is appended to expected call lists, so a
// changed reading order fails those tests.
const QStringList reads = {"TitleText", "ArtistText", "AlbumText", "ExtraTagText"};

// The window in one of the four play states, with the calls that led there cleared.
struct Player {
    // Declared before form because members are initialised in this order and the factory needs the
    // log. The test keeps its share of the log to script answers before a handler runs and to read
    // the calls afterwards.
    std::shared_ptr<RecordingControl::Log> log = std::make_shared<RecordingControl::Log>();
    Form1 form{recordingFactory(log)};
    Player() { form.Timer1.setInterval(0); }
    // Empties the log as it returns it, so a check covers just the calls made since the previous
    // takeCalls().
    QStringList takeCalls() { return std::exchange(log->calls, {}); }
};

} // namespace

class HandlersTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void startUpPlaysTheDefaultTrack();
    void startUpShowsTheTagsAsTheyCome_data();
    void startUpShowsTheTagsAsTheyCome();
    void startUpErrorEndsTheProgram();
    void showTrackInfoRenewsTheTitleLineFirst();
    void elapsedLine_data();
    void elapsedLine();
    void elapsedLineAfterFiveTicks();
    void elapsedCountHoldsAtItsTop();
    void startStopAndPause();
    void pauseWhileStoppedCountsFromOne();
    void stopWhilePaused();
    void trackPathJoin_data();
    void trackPathJoin();
    void statusOutOfRangeEndsTheStartBeforePlay();
    void errorFromStopLeavesTheTrackTexts();
    void otherCaptionDoesNothing();
    void pauseErrorIsUncaught();

private:
    // Shared by the tests and removed with the test object. Tests that pick list entry 0 depend on
    // which files already lie in the folder they use.
    QTemporaryDir dir_;
};

// Runs once before the first test, so relative paths resolve in the temporary folder and not where
// the test was launched.
void HandlersTest::initTestCase() {
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void HandlersTest::startUpPlaysTheDefaultTrack() {
    Player p;
    p.form.load();
    QCOMPARE(p.takeCalls(), QStringList({"OpenFile(deftones - change.mp3,)", "Play"}) + reads);
    // windowHandle() is null until the native window exists, so this line relies on load() having
    // created it.
    QVERIFY(p.form.windowHandle()->flags() & Qt::WindowStaysOnTopHint);
    // No tags are scripted here, so the read texts are empty and just the fixed parts of the lines
    // remain.
    QCOMPARE(p.form.Label2.caption(), QStringLiteral(" by "));
    QCOMPARE(p.form.Label3.caption(), QStringLiteral("From album ; "));
    QCOMPARE(p.form.Timer2.interval(), 1000);
    QCOMPARE(p.form.Command2.caption(), QStringLiteral("Stop"));
    QCOMPARE(p.form.HScroll3.value(), 0);
    QCOMPARE(p.form.Label4.caption(), QStringLiteral("0/0 seconds"));
}

void HandlersTest::startUpShowsTheTagsAsTheyCome_data() {
    QTest::addColumn<QStringList>("tags"); // title, artist, album, extra
    QTest::addColumn<QString>("line2");
    QTest::addColumn<QString>("line3");
    QTest::newRow("plain") << QStringList{"Change", "Deftones", "White Pony", "2000"}
                           << "Change by Deftones"
                           << "From album White Pony; 2000";
    // Blanks are neither trimmed nor collapsed: " a " + " by " + "" gives two blanks after the a,
    // and an album of two blanks leaves three before the semicolon.
    QTest::newRow("blanks kept") << QStringList{" a ", "", "  ", " "} << " a  by "
                                 << "From album   ;  ";
    QTest::newRow("unicode") << QStringList{"Ünïcödé ♪", "Дэфтоунс", "白", ""}
                             << "Ünïcödé ♪ by Дэфтоунс"
                             << "From album 白; ";
}

void HandlersTest::startUpShowsTheTagsAsTheyCome() {
    QFETCH(QStringList, tags);
    QFETCH(QString, line2);
    QFETCH(QString, line3);
    Player p;
    p.log->results[Title] = tags[0];
    p.log->results[Artist] = tags[1];
    p.log->results[Album] = tags[2];
    p.log->results[Extra] = tags[3];
    p.form.load();
    QCOMPARE(p.form.Label2.caption(), line2);
    QCOMPARE(p.form.Label3.caption(), line3);
}

void HandlersTest::startUpErrorEndsTheProgram() {
    // No trap at start-up: the error is reported and the program ends there.
    Player p;
    p.log->failures.emplace(Play, platform::Error(440, "Automation error"));
    QList<int> reported;
    int ended = 0;
    // Replaces the ending of the program by a note of its status, so the test process survives to
    // check the outcome.
    platform::setUncaughtErrorPolicy({[&](const platform::Error& e) { reported << e.number(); },
                                      [&](int status) {
                                          ended = status;
                                      }});
    p.form.load();
    // Reset before the checks: a failing QCOMPARE returns at once and would leave a policy whose
    // lambdas refer to locals that are gone.
    platform::resetUncaughtErrorPolicy();
    QCOMPARE(reported, QList<int>{440});
    // ended starts at 0, so this shows both that the ending was asked for and that its status
    // reports failure.
    QVERIFY(ended != 0);
    // The failing Play is still in the log, while the tag reads that would follow it are not.
    QCOMPARE(p.takeCalls(), QStringList({"OpenFile(deftones - change.mp3,)", "Play"}));
    QCOMPARE(p.form.Command2.caption(), QStringLiteral(">"));
    QCOMPARE(p.form.Timer2.interval(), 0);
}

void HandlersTest::showTrackInfoRenewsTheTitleLineFirst() {
    Player p;
    p.log->results[Title] = QStringLiteral("T");
    p.log->results[Artist] = QStringLiteral("A");
    p.log->results[Album] = Variant(); // gives no text
    // Called directly and not as an event, so the error reaches the test as an exception. The
    // title line is written before the album is read and therefore survives the failure. The extra
    // tag is never asked for.
    QVERIFY_THROWS_EXCEPTION(platform::Error, p.form.ShowTrackInfo());
    QCOMPARE(p.form.Label2.caption(), QStringLiteral("T by A"));
    QCOMPARE(p.form.Label3.caption(), QString());
    QCOMPARE(p.takeCalls(), QStringList({"TitleText", "ArtistText", "AlbumText"}));
}

// counter is the value before the tick, which adds one before it writes the line: 0 shows as 1. A
// number that is not negative carries a leading blank where a minus sign would stand, hence two
// blanks in "of  215" but one in "of -4".
void HandlersTest::elapsedLine_data() {
    QTest::addColumn<int>("counter");
    QTest::addColumn<Variant>("length");
    QTest::addColumn<QString>("line");
    QTest::newRow("first tick after a reset") << 0 << Variant(0.0) << " 1 out of  0 seconds";
    QTest::newRow("whole part, not rounded") << 0 << Variant(215.9) << " 1 out of  215 seconds";
    // Near 3, neighbouring single-precision values lie about 0.0000002 apart, so 2.99999999
    // becomes exactly 3 before the fraction is dropped.
    QTest::newRow("just under a whole second")
        << 9 << Variant(2.99999999) << " 10 out of  3 seconds"; // single precision rounds first
    // The whole part is taken downwards, not towards zero: -3.5 gives -4.
    QTest::newRow("negative length") << 0 << Variant(-3.5) << " 1 out of -4 seconds";
    QTest::newRow("not a number") << 0 << Variant(std::numeric_limits<double>::quiet_NaN())
                                  << " 1 out of  0 seconds";
    QTest::newRow("infinite") << 0 << Variant(std::numeric_limits<double>::infinity())
                              << " 1 out of  0 seconds";
    // 1e300 is finite as a double but far above the single-precision limit of about 3.4e38. Like
    // the lengths that are no number, it shows as 0 and does not stop the count.
    QTest::newRow("too large for single") << 0 << Variant(1e300) << " 1 out of  0 seconds";
    QTest::newRow("length as a number text")
        << 0 << Variant(QStringLiteral("12.5")) << " 1 out of  12 seconds";
    QTest::newRow("length as other text")
        << 0 << Variant(QStringLiteral("long")) << " 1 out of  0 seconds";
    QTest::newRow("held at the top") << 32767 << Variant(60.0) << " 32767 out of  60 seconds";
}

void HandlersTest::elapsedLine() {
    QFETCH(int, counter);
    QFETCH(Variant, length);
    QFETCH(QString, line);
    Player p;
    p.form.HScroll3.setValue(counter);
    p.log->results[Length] = length;
    bool ended = false;
    platform::setUncaughtErrorPolicy({[&](const platform::Error&) { ended = true; },
                                      [](int) {
                                      }});
    // Run as an event would be, so an error leaving the handler would reach the policy above and
    // set ended. A bad length must not get that far.
    platform::runHandler([&] { p.form.Timer2_Timer(); });
    platform::resetUncaughtErrorPolicy();
    QVERIFY(!ended);
    QCOMPARE(p.form.Label4.caption(), line);
    // The count moves on even when the length was unusable. From 32767 the sum would be 32768, and
    // qMin expects it held at 32767.
    QCOMPARE(p.form.HScroll3.value(), qMin(counter + 1, 32767));
    QCOMPARE(p.takeCalls(), QStringList{"LengthSeconds"});
}

void HandlersTest::elapsedLineAfterFiveTicks() {
    Player p;
    p.log->results[Length] = 215.0;
    for (int i = 0; i < 5; ++i)
        p.form.Timer2_Timer();
    QCOMPARE(p.form.Label4.caption(), QStringLiteral(" 5 out of  215 seconds"));
    // 2 characters for " 5", 8 for " out of ", 4 for " 215" and 8 for " seconds" make 22, so a
    // lost or doubled blank shows up here.
    QCOMPARE(p.form.Label4.caption().size(), 22);
}

void HandlersTest::elapsedCountHoldsAtItsTop() {
    Player p;
    // The first tick reaches 32767 and the next two must leave it there without an error.
    p.form.HScroll3.setValue(32766);
    for (int i = 0; i < 3; ++i)
        p.form.Timer2_Timer();
    QCOMPARE(p.form.HScroll3.value(), 32767);
    QCOMPARE(p.form.Label4.caption(), QStringLiteral(" 32767 out of  0 seconds"));
}

void HandlersTest::startStopAndPause() {
    Player p;
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. It is the one file directly in dir_, so list entry 0 below is b.mp3.
    QFile(dir_.filePath("b.mp3")).open(QIODevice::WriteOnly);
    p.form.Dir1.setPath(dir_.path());
    p.form.File1.setPath(dir_.path());
    p.form.File1.setListIndex(0);
    auto& f = p.form;

    // Stopped to Playing.
    f.HScroll3.setValue(9);
    f.Command2_Click();
    QCOMPARE(p.takeCalls(), QStringList({"OpenFile(" + dir_.path() + "/b.mp3,)", "Play"}) + reads);
    QCOMPARE(f.Command2.caption(), QStringLiteral("Stop"));
    QCOMPARE(f.Timer2.interval(), 1000);
    // The start overwrites the 9 set above with 0.
    QCOMPARE(f.HScroll3.value(), 0);
    QCOMPARE(f.Label4.caption(), QStringLiteral("0/0 seconds")); // left for the first tick

    // Playing to Paused and back, the count kept.
    f.Timer2_Timer();
    f.Timer2_Timer();
    p.takeCalls();
    // The same handler pauses and resumes: both clicks send Pause, and Timer2 flips between 1000
    // and 0. HScroll3 is not touched, so two ticks before the pause and one after it give 3.
    f.Command1_Click();
    QCOMPARE(p.takeCalls(), QStringList{"Pause"});
    QCOMPARE(f.Timer2.interval(), 0);
    f.Command1_Click();
    QCOMPARE(f.Timer2.interval(), 1000);
    f.Timer2_Timer();
    QCOMPARE(f.HScroll3.value(), 3);

    // Playing to Stopped.
    p.takeCalls();
    f.Command2_Click();
    QCOMPARE(p.takeCalls(), QStringList({"Stop", "CloseFile"}));
    QCOMPARE(f.Timer2.interval(), 0);
    QCOMPARE(f.Label4.caption(), QStringLiteral("0 seconds"));
    QCOMPARE(f.HScroll3.value(), 0);
    QCOMPARE(f.Command2.caption(), QStringLiteral(">"));
    QCOMPARE(f.Label2.caption(), QStringLiteral("No file"));
    QCOMPARE(f.Label3.caption(), QString());

    // And again: every start opens what is selected then.
    f.Command2_Click();
    QCOMPARE(p.takeCalls().first(), "OpenFile(" + dir_.path() + "/b.mp3,)");
}

void HandlersTest::pauseWhileStoppedCountsFromOne() {
    Player p;
    p.log->results[Length] = 7.5;
    auto& f = p.form;
    // Pause does not look at the caption: it starts Timer2 although nothing is open, while
    // Command2 goes on offering a start.
    f.Command1_Click(); // Stopped, counting
    QCOMPARE(f.Timer2.interval(), 1000);
    QCOMPARE(f.Command2.caption(), QStringLiteral(">"));
    f.Timer2_Timer();
    QCOMPARE(f.Label4.caption(), QStringLiteral(" 1 out of  7 seconds"));
    f.Timer2_Timer();
    f.Command1_Click(); // Stopped
    QCOMPARE(f.Timer2.interval(), 0);
    QCOMPARE(f.HScroll3.value(), 2);
    f.Command1_Click();
    f.Command2_Click(); // a start from Stopped, counting resets the count
    QCOMPARE(f.HScroll3.value(), 0);
    QCOMPARE(f.Timer2.interval(), 1000);
    // The log was not emptied during this test, so the count covers the three clicks on Command1:
    // counting, halted, counting again.
    QCOMPARE(p.takeCalls().count("Pause"), 3);
}

// While paused the caption is still "Stop", so the click runs the stop steps and does not start a
// track. Timer2 is already at 0 and must stay there.
void HandlersTest::stopWhilePaused() {
    Player p;
    auto& f = p.form;
    f.Command2_Click();
    f.Command1_Click();
    p.takeCalls();
    f.Command2_Click();
    QCOMPARE(p.takeCalls(), QStringList({"Stop", "CloseFile"}));
    QCOMPARE(f.Timer2.interval(), 0);
    QCOMPARE(f.Command2.caption(), QStringLiteral(">"));
}

void HandlersTest::trackPathJoin_data() {
    // What the path given to OpenFile names on disk: the selected file itself,
    // or with nothing selected the folder (which the control refuses to open
    // as a track).
    QTest::addColumn<QString>("dir"); // below the test's folder; "/" for the root
    QTest::addColumn<QString>("file");
    QTest::newRow("root, no selection") << "/"
                                        << "";
    QTest::newRow("folder, no selection") << "ab"
                                          << "";
    QTest::newRow("file in a folder with a short name") << "ab"
                                                        << "x.mp3";
    QTest::newRow("file in a nested folder") << "music/long folder name"
                                             << "y.mp3";
}

void HandlersTest::trackPathJoin() {
    QFETCH(QString, dir);
    QFETCH(QString, file);
    const QString full = dir == "/" ? dir : dir_.filePath(dir);
    // Makes missing parent folders too and succeeds if the folder exists, which matters because
    // two rows use "ab".
    QDir().mkpath(full);
    if (!file.isEmpty())
        QFile(full + "/" + file).open(QIODevice::WriteOnly);
    Player p;
    p.form.Dir1.setPath(full);
    p.form.File1.setPath(full);
    if (!file.isEmpty())
        p.form.File1.setListIndex(0);
    QCOMPARE(p.form.File1.fileName(), file);
    p.form.Command2_Click();
    const QString call = p.takeCalls().first();
    QVERIFY2(call.startsWith("OpenFile(") && call.endsWith(",)"), qPrintable(call));
    // Cuts the path out of the logged call: "OpenFile(" is 9 characters and ",)" is 2. For
    // "OpenFile(/ab/x.mp3,)", 20 characters long, mid(9, 9) gives "/ab/x.mp3".
    const QString opened = call.mid(9, call.size() - 11);
    const QFileInfo target(file.isEmpty() ? full : full + "/" + file);
    // Checked first because canonicalFilePath() is empty for a path that does not exist.
    QVERIFY2(QFileInfo(opened).exists(), qPrintable(opened));
    // Canonical paths are compared so that a trailing or doubled slash, or a link in the temporary
    // folder's path, makes no difference. What counts is the file or folder reached.
    QCOMPARE(QFileInfo(opened).canonicalFilePath(), target.canonicalFilePath());
    QCOMPARE(QFileInfo(opened).isFile(), !file.isEmpty());
}

void HandlersTest::statusOutOfRangeEndsTheStartBeforePlay() {
    Player p;
    // 40000 lies above 32767, the top of a signed 16-bit number. The start breaks off quietly at
    // this status, with the caption already "Stop" and the count already reset from 5, but before
    // Play and before Timer2 is started.
    p.log->results[OpenFile] = std::int32_t{40000};
    p.form.HScroll3.setValue(5);
    p.form.Command2_Click();
    QCOMPARE(p.takeCalls().size(), 1); // OpenFile alone
    QCOMPARE(p.form.Command2.caption(), QStringLiteral("Stop"));
    QCOMPARE(p.form.HScroll3.value(), 0);
    QCOMPARE(p.form.Timer2.interval(), 0);
    QCOMPARE(p.form.Label2.caption(), QStringLiteral("No file"));
    // The next click runs the stop steps.
    p.log->results.erase(OpenFile);
    p.form.Command2_Click();
    QCOMPARE(p.takeCalls(), QStringList({"Stop", "CloseFile"}));
    QCOMPARE(p.form.Command2.caption(), QStringLiteral(">"));
}

// Shows the order of the stop steps: timer, elapsed line and caption are changed before the
// control is asked to stop. The error then skips CloseFile and the clearing of the track texts, so
// "T by " remains, yet the window is ready for a new start.
void HandlersTest::errorFromStopLeavesTheTrackTexts() {
    Player p;
    p.log->results[Title] = QStringLiteral("T");
    p.form.Command2_Click();
    p.log->failures.emplace(Stop, platform::Error(440, "Automation error"));
    p.takeCalls();
    p.form.Command2_Click();
    QCOMPARE(p.takeCalls(), QStringList{"Stop"});
    QCOMPARE(p.form.Timer2.interval(), 0);
    QCOMPARE(p.form.Label4.caption(), QStringLiteral("0 seconds"));
    QCOMPARE(p.form.Command2.caption(), QStringLiteral(">"));
    QCOMPARE(p.form.Label2.caption(), QStringLiteral("T by "));
    // The next start opens without a CloseFile before it.
    p.log->failures.clear();
    p.form.Command2_Click();
    QVERIFY(p.takeCalls().first().startsWith("OpenFile("));
}

void HandlersTest::otherCaptionDoesNothing() {
    Player p;
    // The caption is compared with case, so "stop" matches neither "Stop" nor ">" and the click
    // has no effect.
    p.form.Command2.setCaption(QStringLiteral("stop"));
    p.form.Command2_Click();
    QCOMPARE(p.takeCalls(), QStringList());
    QCOMPARE(p.form.Command2.caption(), QStringLiteral("stop"));
}

void HandlersTest::pauseErrorIsUncaught() {
    Player p;
    p.log->failures.emplace(Pause, platform::Error(440, "Automation error"));
    QList<int> reported;
    platform::setUncaughtErrorPolicy({[&](const platform::Error& e) { reported << e.number(); },
                                      [](int) {
                                      }});
    // A real click, so the error takes the course of an event and ends in the policy, not in the
    // test as an exception.
    QTest::mouseClick(&p.form.Command1, Qt::LeftButton);
    platform::resetUncaughtErrorPolicy();
    QCOMPARE(reported, QList<int>{440});
    // Pause is asked before Timer2 is switched. In the other order this first click would have
    // left the interval at 1000.
    QCOMPARE(p.form.Timer2.interval(), 0);
}

QTEST_MAIN(HandlersTest)
#include "HandlersTest.moc"
