/*
 * Exercises the toolkit's small parts (a range-checked counter, a timer, the application font,
 * twip conversion) and then the way errors travel: raise() throws, onErrorGoToEnd() ends a body
 * quietly, and runHandler() hands whatever escapes to the uncaught-error policy. The policy and
 * the reporter are process-wide, so the tests swap in callbacks that write to local variables and
 * reset them afterwards. bindHandler() is checked last, joining the timer to that same error path.
 */
#include "platform/errors/Trap.h"
#include "platform/toolkit/Counter.h"
#include "platform/toolkit/Font.h"
#include "platform/toolkit/Handler.h"
#include "platform/toolkit/Timer.h"
#include "platform/toolkit/Twips.h"

#include <QFile>
#include <QFontInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <climits>
#include <stdexcept>

using platform::Error;

class ToolkitTest : public QObject {
    Q_OBJECT
private slots:
    void counterKeepsItsRange_data();
    void counterKeepsItsRange();
    void timerIntervalIsTheOnlySwitch();
    void fontIsTahomaEightPointTwentyFive();
    void twipsAreFifteenToAPixelAt96Dpi();
    void trapEndsTheBodyAtTheFirstError();
    void uncaughtErrorsAreReportedAndEndTheProgram();
    void theReporterTellsTheProgramsNameAndTheMessage();
    void boundHandlersRunThroughTheTrap();
};

namespace {

// A window's stand-in: one handler that fails.
class Failing : public QObject {
public:
    void Timer1_Timer() {
        // Counted before the raise, so failed runs count too and can be matched against the
        // reported errors.
        ++calls;
        platform::raise(380, "Invalid property value");
    }
    int calls = 0;
};

} // namespace

// The rows sit on both sides of each edge: 32767 is the last value accepted and 32768 the first
// refused, with 0 and -1 at the bottom.
void ToolkitTest::counterKeepsItsRange_data() {
    QTest::addColumn<int>("write");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero") << 0 << true;
    QTest::newRow("one") << 1 << true;
    QTest::newRow("top") << 32767 << true;
    QTest::newRow("past the top") << 32768 << false;
    QTest::newRow("minus one") << -1 << false;
    QTest::newRow("int min") << INT_MIN << false;
    QTest::newRow("int max") << INT_MAX << false;
}

void ToolkitTest::counterKeepsItsRange() {
    QFETCH(int, write);
    QFETCH(bool, accepted);
    platform::Counter counter;
    QCOMPARE(counter.value(), 0);
    // No row writes 7, so a refused write that still changed the counter would show.
    counter.setValue(7);
    // Stays 0 when nothing is thrown, which is how an accepted write is told from a refused one.
    int number = 0;
    try {
        counter.setValue(write);
    } catch (const Error& e) {
        number = e.number();
    }
    if (accepted) {
        QCOMPARE(number, 0);
        QCOMPARE(counter.value(), write);
    } else {
        // Writing 32768, for example, must raise 380 and leave the earlier 7 in place.
        QCOMPARE(number, 380);
        QCOMPARE(counter.value(), 7);
    }
}

void ToolkitTest::timerIntervalIsTheOnlySwitch() {
    QObject owner;
    // Interval 0 means off here, unlike a plain QTimer, which would fire on every pass of the
    // event loop. The wait below would catch such ticks.
    platform::Timer timer(&owner, 0);
    QSignalSpy ticks(&timer, &platform::Timer::timeout);
    QTest::qWait(120);
    QCOMPARE(ticks.count(), 0);

    timer.setInterval(20);
    QCOMPARE(timer.interval(), 20);
    // Three ticks show that the timer repeats rather than firing once.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 3, 2000);

    timer.setInterval(0);
    // No events are processed between the stop and this count, so any later tick makes the two
    // counts differ.
    const auto stopped = ticks.count();
    QTest::qWait(100);
    QCOMPARE(ticks.count(), stopped);

    QVERIFY_THROWS_EXCEPTION(Error, timer.setInterval(-1));
    // The refused -1 must leave the interval as it was, at 0.
    QCOMPARE(timer.interval(), 0);
}

void ToolkitTest::fontIsTahomaEightPointTwentyFive() {
    // The test machine has fontconfig's fonts and Wine's Tahoma
    // (scripts/setup-deps.sh), so the font a control draws with must be
    // that Tahoma, not a stand-in that fontconfig picks for the name.
    QVERIFY2(QFile::exists(QStringLiteral("/usr/share/wine/fonts/tahoma.ttf")),
             "fonts-wine is not installed");
    // The label sets no font of its own, so what it draws with is the application's default.
    platform::installApplicationFont();
    QLabel label(QStringLiteral("Play"));
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    // QFontInfo describes the font actually matched, while QFont would only repeat the one
    // requested.
    const QFontInfo drawn = label.fontInfo();
    QCOMPARE(drawn.family(), QStringLiteral("Tahoma"));
    QVERIFY(drawn.exactMatch());
    QCOMPARE(drawn.pointSizeF(), 8.25);
    QCOMPARE(drawn.weight(), QFont::Normal);
    QVERIFY(!drawn.italic() && !drawn.underline() && !drawn.strikeOut());
}

void ToolkitTest::twipsAreFifteenToAPixelAt96Dpi() {
    // An inch has 1440 twips, so only at 96 dpi is a pixel 15 of them: 5415 / 15 = 361, 4575 / 15
    // = 305 and 38 * 15 = 570.
    if (QGuiApplication::primaryScreen()->logicalDotsPerInchY() != 96)
        QSKIP("the screen is not at 96 dpi");
    QCOMPARE(platform::twipsToPixelsX(5415), 361);
    QCOMPARE(platform::twipsToPixelsY(4575), 305);
    QCOMPARE(platform::twipsToPixelsY(15), 1);
    QCOMPARE(platform::pixelsToTwipsY(38), 570.0);
}

void ToolkitTest::trapEndsTheBodyAtTheFirstError() {
    QStringList steps;
    // The error leaves the body at raise(), so "two" is never added, and the trap swallows it, so
    // the test goes on to its check.
    platform::onErrorGoToEnd([&] {
        steps << "one";
        platform::raise(76, "Path not found");
        steps << "two";
    });
    QCOMPARE(steps, QStringList{"one"});
}

void ToolkitTest::uncaughtErrorsAreReportedAndEndTheProgram() {
    struct Case {
        std::function<void()> handler;
        int number;
    };
    // A raised error keeps its own number. Of the foreign exceptions, bad_alloc becomes 7, while
    // the runtime_error and even a thrown int become 51.
    const Case cases[] = {
        {[] { platform::raise(429, "ActiveX component can't create object"); }, 429},
        {[] { throw std::runtime_error("broken"); }, 51},
        {[] { throw std::bad_alloc(); }, 7},
        {[] { throw 42; }, 51},
    };
    for (const Case& c : cases) {
        QList<int> reported;
        QList<int> statuses;
        QStringList descriptions;
        platform::setUncaughtErrorPolicy({[&](const Error& e) {
                                              reported << e.number();
                                              descriptions << e.description();
                                          },
                                          [&](int status) {
                                              // Only notes the exit status, so runHandler()
                                              // returns here and the remaining cases can run.
                                              statuses << status;
                                          }});
        platform::runHandler(c.handler);
        // Reset before the checks: a failing QCOMPARE returns at once and would leave the policy
        // holding references to dead locals.
        platform::resetUncaughtErrorPolicy();
        QCOMPARE(reported, QList<int>{c.number});
        QVERIFY(!descriptions.front().isEmpty());
        // Exactly one request to end the program, with a status that signals failure.
        QCOMPARE(statuses.size(), 1);
        QVERIFY(statuses.front() != 0);
    }

    // A handler that ends normally reports nothing.
    bool ended = false;
    platform::setUncaughtErrorPolicy({[&](const Error&) { ended = true; },
                                      [&](int) {
                                          ended = true;
                                      }});
    platform::runHandler([] {});
    platform::resetUncaughtErrorPolicy();
    QVERIFY(!ended);
}

void ToolkitTest::theReporterTellsTheProgramsNameAndTheMessage() {
    QStringList told;
    int status = 0;
    // With the first callback left empty, the error goes to the reporter set below.
    platform::setUncaughtErrorPolicy({{}, [&](int s) {
                                          status = s;
                                      }});
    platform::setErrorReporter(
        [&](const QString& title, const QString& text) { told << title << text; });
    platform::runHandler([] { platform::raise(429, "ActiveX component can't create object"); });
    platform::setErrorReporter({});
    platform::resetUncaughtErrorPolicy();
    // The title comes first, then the text: the number in quotes, a blank line and the
    // description.
    QCOMPARE(told, QStringList({QCoreApplication::applicationName(),
                                "Run-time error '429':\n\nActiveX component can't create object"}));
    QVERIFY(status != 0);
}

void ToolkitTest::boundHandlersRunThroughTheTrap() {
    QList<int> reported;
    // The second callback does nothing, so the program outlives each error and the timer can tick
    // again.
    platform::setUncaughtErrorPolicy({[&](const Error& e) { reported << e.number(); },
                                      [](int) {
                                      }});
    Failing window;
    // Declared after the window, so it is destroyed first and cannot tick into a dead handler.
    platform::Timer timer(&window, 0);
    platform::bindHandler(&timer, &platform::Timer::timeout, &window, &Failing::Timer1_Timer);
    timer.setInterval(10);
    // A second call proves that the first error did not cut the connection.
    QTRY_VERIFY_WITH_TIMEOUT(window.calls >= 2, 2000);
    // Stopped before the comparison so that neither count can still move.
    timer.setInterval(0);
    platform::resetUncaughtErrorPolicy();
    // Each tick ran the handler to its error, and each error was reported.
    QCOMPARE(reported.size(), window.calls);
    QCOMPARE(reported.front(), 380);
}

// Supplies the application object and event loop that the label, the screen query and the timers
// need.
QTEST_MAIN(ToolkitTest)
#include "ToolkitTest.moc"
