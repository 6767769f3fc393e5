// The real player as a screen reader and a keyboard user meet it: the real
// program with the real control, on a real X server with a window manager
// (tests/harness/with-x.sh), a sound server (with-pulse.sh), and the
// accessibility bus that at-spi2-core's launcher serves on a private session
// bus of this test's own.

#include "tests/support/AccessibilityBus.h"
#include "tests/support/MonitorRecorder.h"
#include "tests/support/Mp3Fixtures.h"
#include "tests/support/RealControl.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <thread>

using morvek::a11y::AccessibilityBus;
using morvek::a11y::Python;
using morvek::a11y::Run;
using morvek::a11y::run;
using morvek::a11y::stop;

namespace {

// 440 Hz gives about 9 zero crossings in 10 ms, 1000 Hz about 20.
constexpr int LowMin = 7, LowMax = 11, HighMin = 17, HighMax = 23;

// One object of the player as AT-SPI gives it.
struct Node {
    int depth;
    QString role, name, description;
};

QString rowText(const Node& n) {
    return QStringLiteral("%1 | %2 | %3").arg(n.role, n.name, n.description);
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void screenReaderReadsNamesRolesAndFewEvents();
    void keyboardAlonePicksAndPlaysAFile();
    void aPressedButtonTellsItsNewName();

private:
    bool startPlayer(const QString& folder, bool accessible);
    QString windowId();
    QList<Node> tree();
    QStringList shownRows(); // the window and its controls, one line each
    Run probe(const QStringList& args) {
        return run(Python, QStringList{probe_} + args, bus_.environment());
    }
    double now() const { return morvek::sound::secondsSince(epoch_); }

    AccessibilityBus bus_;
    QTemporaryDir records_, playing_, keys_;
    QProcess player_;
    const QString probe_ = QStringLiteral(ATSPI_PROBE);
    morvek::sound::Clock::time_point epoch_ = morvek::sound::Clock::now();
};

void AccessibilityTest::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("MORVEK_SINK") && qEnvironmentVariableIsSet("DISPLAY"),
             "runs on the X and sound server harnesses");
    QString why;
    QVERIFY2(bus_.start(&why), qPrintable(why));
    QVERIFY(registerRealControl(records_));

    using morvek::fixtures::Tone;
    const Tone low{2.5, 44100, 2, 440.0, 0.5}, high{2.5, 44100, 2, 1000.0, 0.5};
    const Tone longer{15.0, 44100, 1, 440.0, 0.3};
    QString error;
    auto make = [&error](const QTemporaryDir& dir, const char* name, const QStringList& tags,
                         const Tone& tone) {
        return !morvek::fixtures::makeMp3(dir.path(), name, tags, tone, &error).isEmpty();
    };
    QVERIFY2(make(playing_, "deftones - change.mp3",
                  {"--add-id3v2", "--tt", "Tone", "--ta", "Test", "--tl", "Album", "--ty", "2001"},
                  longer),
             qPrintable(error));
    // The second file is the only high one: a wrong pick is heard.
    QVERIFY2(make(keys_, "a low.mp3", {}, low), qPrintable(error));
    QVERIFY2(make(keys_, "b high.mp3", {}, high), qPrintable(error));
    QVERIFY2(make(keys_, "c low.mp3", {}, low), qPrintable(error));
}

void AccessibilityTest::cleanup() {
    stop(player_);
}

bool AccessibilityTest::startPlayer(const QString& folder, bool accessible) {
    QProcessEnvironment env = bus_.environment();
    env.insert("XDG_DATA_HOME", records_.path());
    if (accessible)
        env.insert("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    player_.setProcessEnvironment(env);
    player_.setWorkingDirectory(folder);
    player_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    player_.start(qEnvironmentVariable("MORVEK_APP_DIR") + QStringLiteral("/MorvekMP3"), {});
    return player_.waitForStarted();
}

QString AccessibilityTest::windowId() {
    const Run r =
        run(QStringLiteral("xdotool"),
            {"search", "--sync", "--onlyvisible", "--pid", QString::number(player_.processId())},
            bus_.environment(), 20000);
    return r.out.section(QLatin1Char('\n'), 0, 0).trimmed();
}

QList<Node> AccessibilityTest::tree() {
    const Run r = probe({"tree", "MorvekMP3"});
    if (r.status != 0)
        qWarning("probe: %s", qPrintable(r.err));
    QList<Node> nodes;
    for (const QString& line : r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList f = line.split(QLatin1Char('\t'));
        if (f.size() == 4)
            nodes.append({f[0].toInt(), f[1], f[2], f[3]});
    }
    return nodes;
}

QStringList AccessibilityTest::shownRows() {
    QStringList rows;
    for (const Node& n : tree()) {
        if (n.depth > 1)
            continue;
        Node shown = n;
        // The elapsed line's text moves on every second; its form is what counts.
        static const QRegularExpression elapsed(
            QStringLiteral("^(0/0 seconds|0 seconds| \\d+ out of  \\d+ seconds)$"));
        if (n.description == QLatin1String("Elapsed time") && elapsed.match(n.name).hasMatch())
            shown.name = QStringLiteral("<elapsed>");
        rows << rowText(shown);
    }
    return rows;
}

void AccessibilityTest::screenReaderReadsNamesRolesAndFewEvents() {
    QVERIFY(startPlayer(playing_.path(), true));
    QVERIFY2(!windowId().isEmpty(), "no window showed");

    QStringList expected = {
        "frame | Morvek MP3 player | ",
        "label | Morvek MP3 player | ",
        "push_button | Pause | ",
        "push_button | Stop | ",
        "push_button | Roll up | ",
        "label | <elapsed> | Elapsed time",
        "label | Tone by Test | Title and artist",
        "label | From album Album; 2001 | Album and year",
        "list | Folders | ",
        "list | Files | ",
        "combo_box | Drive | ",
        "image | Morvek MP3 player logo | ",
    };
    QCOMPARE(shownRows(), expected);
    // The hidden counters are no controls a reader could land on, at any depth.
    for (const Node& n : tree())
        QVERIFY2(n.role != QLatin1String("scroll_bar"), qPrintable(rowText(n)));

    // Playing, with the marquee typing the title: the reader hears of the
    // elapsed line once a second, and of nothing else.
    const QString window = windowId();
    const QString titleBefore =
        run("xdotool", {"getwindowname", window}, bus_.environment()).out.trimmed();
    const Run events = probe({"events", "MorvekMP3", "3"});
    const QString titleAfter =
        run("xdotool", {"getwindowname", window}, bus_.environment()).out.trimmed();
    QVERIFY2(titleBefore != titleAfter, "the marquee was not running");
    QCOMPARE(events.status, 0);
    const int count = events.out.section(QLatin1Char('\n'), 0, 0).toInt();
    qInfo("events in 3 s while playing: %d (%s)", count,
          qPrintable(events.out.section(QLatin1Char('\n'), 1).simplified()));
    // The elapsed line at least once, so the listener hears the player; at
    // most three a second.
    QVERIFY2(count >= 1 && count <= 9, qPrintable(events.out));

    // The names follow the captions: after a stop, and a roll-up and back.
    QCOMPARE(probe({"press", "MorvekMP3", "Stop"}).status, 0);
    expected[3] = "push_button | Play | ";
    expected[6] = "label | No file | Title and artist";
    expected[7] = "label |  | Album and year";
    QTRY_COMPARE_WITH_TIMEOUT(shownRows(), expected, 5000);
    QCOMPARE(probe({"press", "MorvekMP3", "Roll up"}).status, 0);
    expected[4] = "push_button | Unroll | ";
    QTRY_COMPARE_WITH_TIMEOUT(shownRows(), expected, 5000);
    QCOMPARE(probe({"press", "MorvekMP3", "Unroll"}).status, 0);
    expected[4] = "push_button | Roll up | ";
    QTRY_COMPARE_WITH_TIMEOUT(shownRows(), expected, 5000);
}

void AccessibilityTest::keyboardAlonePicksAndPlaysAFile() {
    // No default track here: start-up plays nothing and leaves the play
    // button at "Stop", so its first press stops and the second plays.
    morvek::sound::MonitorRecorder recorder(epoch_);
    QVERIFY(recorder.start());
    QVERIFY(startPlayer(keys_.path(), true));
    const QString window = windowId();
    QVERIFY2(!window.isEmpty(), "no window showed");
    // Nothing clicks or activates the window: it has the keys from the
    // moment it shows, on the drive list.
    QTRY_COMPARE_WITH_TIMEOUT(probe({"focused", "MorvekMP3"}).out.trimmed(),
                              QStringLiteral("combo_box\tDrive"), 5000);
    QCOMPARE(run("xdotool", {"getwindowfocus"}, bus_.environment()).out.trimmed(), window);

    // From the drive list: the folders, the files; the last file, one up;
    // the pause button, the play button.
    const double started = now();
    const Run keys =
        run("xdotool",
            {"key", "--delay", "150", "Tab", "Tab", "End", "Up", "Tab", "Tab", "space", "space"},
            bus_.environment());
    QCOMPARE(keys.status, 0);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.firstToneAfter(started) > 0, 5000);
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    QVERIFY2(recorder.toneWindowsAfter(started, HighMin, HighMax) > 40,
             qPrintable(QString::number(recorder.toneWindowsAfter(started, HighMin, HighMax))));
    // Only where the tone begins or ends may a 10 ms window hold so few crossings.
    QVERIFY(recorder.toneWindowsAfter(started, LowMin, LowMax) <= 2);
}

// A screen reader says a button's new name only from the notice of it: the
// name, as text, from the button that has the keys. Pressed from the keyboard
// alone, Stop becomes Play, Play becomes Stop, and the roll-up button says
// what it does next.
void AccessibilityTest::aPressedButtonTellsItsNewName() {
    QVERIFY(startPlayer(playing_.path(), true));
    QVERIFY2(!windowId().isEmpty(), "no window showed");
    QTRY_COMPARE_WITH_TIMEOUT(probe({"focused", "MorvekMP3"}).out.trimmed(),
                              QStringLiteral("combo_box\tDrive"), 5000);
    QProcess names;
    names.setProcessEnvironment(bus_.environment());
    names.start(Python, {probe_, "names", "MorvekMP3", "6"});
    QVERIFY(names.waitForReadyRead(20000));
    QCOMPARE(names.readLine().trimmed(), QByteArray("listening"));

    // From the drive list to the play button; then to the roll-up button.
    const QStringList keys{"Tab", "Tab", "Tab", "Tab", "space", "space", "Tab", "space", "space"};
    QCOMPARE(run("xdotool", QStringList{"key", "--delay", "300"} + keys, bus_.environment()).status,
             0);
    QVERIFY(names.waitForFinished(20000));
    QStringList buttons;
    for (const QString& line :
         QString::fromUtf8(names.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)) {
        // Every notice of a new name carries the name, the labels' too.
        QVERIFY2(line.section('\t', 2, 2) == QLatin1String("text") &&
                     line.section('\t', 3) == line.section('\t', 1, 1),
                 qPrintable(line));
        if (line.startsWith(QLatin1String("push_button\t")))
            buttons << line.section('\t', 1, 1);
    }
    QCOMPARE(buttons, (QStringList{"Play", "Stop", "Unroll", "Roll up"}));
}

QTEST_GUILESS_MAIN(AccessibilityTest)
#include "A11yTest.moc"
