// What the desktop's media controls read from the window and what their
// commands do to it, against the window with a recording stand-in for the
// control; and the announcements on a private session bus, which must come
// after the handler that changed something, not inside it.

#include "platform/errors/Trap.h"
#include "platform/text/QtPath.h"
#include "player/Form1.h"
#include "player/mpris/FileUri.h"
#include "player/mpris/PlayerView.h"
#include "player/mpris/Publisher.h"
#include "tests/support/RecordingControl.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using platform::com::Variant;
using player::Form1;
using player::mpris::PlayerView;
using Status = PlayerView::Status;
Q_DECLARE_METATYPE(Status)
Q_DECLARE_METATYPE(Variant)

namespace {

using namespace mp3play::members;
namespace play_state = mp3play::members::play_state;

const QStringList reads = {"TitleText", "ArtistText", "AlbumText", "ExtraTagText"};

struct Player {
    std::shared_ptr<RecordingControl::Log> log = std::make_shared<RecordingControl::Log>();
    Form1 form{recordingFactory(log)};
    PlayerView view{form, nullptr};
    Player() { form.Timer1.setInterval(0); }
    QStringList takeCalls() { return std::exchange(log->calls, {}); }
    // What the handlers asked, without the view's own questions.
    QStringList takeHandlerCalls() {
        QStringList calls = takeCalls();
        calls.removeAll(QStringLiteral("PlayState"));
        return calls;
    }
};

// Brings a started window into one of the play states by the user's clicks.
// "Ended": the track played to its end, and the window still counts.
void enter(Player& p, const QString& state) {
    p.form.load();
    if (state == "Paused" || state == "Stopped" || state == "Stopped, counting")
        QTest::mouseClick(state == "Paused" ? &p.form.Command1 : &p.form.Command2, Qt::LeftButton);
    if (state == "Stopped, counting")
        QTest::mouseClick(&p.form.Command1, Qt::LeftButton);
    if (state == "Ended")
        p.log->state = play_state::NotPlaying;
    p.takeCalls();
}

} // namespace

// The player's change announcements as another program on the bus sees them.
class Announcements : public QObject {
    Q_OBJECT
public:
    QList<QVariantMap> changes;
public slots:
    void add(const QDBusMessage& m) { changes << qdbus_cast<QVariantMap>(m.arguments().at(1)); }
};

class MprisViewTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void statusIsWhatIsHeard_data();
    void statusIsWhatIsHeard();
    void commandsClickTheButtons_data();
    void commandsClickTheButtons();
    void aCommandsErrorTakesTheClicksCourse();
    void metadataIsWhatTheReadsGave();
    void lengthTheControlCannotGiveIsLeftOut();
    void aPathNotOpenedIsNoTrack();
    void positionStopsAtTheLength();
    void fileUri_data();
    void fileUri();
    void announcementsFollowTheHandler();
    void cleanupTestCase();

private:
    QTemporaryDir dir_;
    qint64 busPid_ = 0;
};

void MprisViewTest::initTestCase() {
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void MprisViewTest::statusIsWhatIsHeard_data() {
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("interval");
    QTest::addColumn<Variant>("state"); // what PlayState answers; Empty: it fails
    QTest::addColumn<Status>("status");
    QTest::newRow("playing") << "Stop" << 1000 << Variant(play_state::Playing) << Status::Playing;
    QTest::newRow("paused") << "Stop" << 0 << Variant(play_state::Paused) << Status::Paused;
    QTest::newRow("stopped") << ">" << 0 << Variant(play_state::NoFile) << Status::Stopped;
    QTest::newRow("stopped, counting")
        << ">" << 1000 << Variant(play_state::NoFile) << Status::Stopped;
    // The window shows "Stop" and counts on: nothing is heard.
    QTest::newRow("track played to its end")
        << "Stop" << 1000 << Variant(play_state::NotPlaying) << Status::Stopped;
    QTest::newRow("open failed") << "Stop" << 1000 << Variant(play_state::NoFile)
                                 << Status::Stopped;
    // A control that cannot tell: the window's reading.
    QTest::newRow("no answer, counting") << "Stop" << 1000 << Variant() << Status::Playing;
    QTest::newRow("no answer, halted") << "Stop" << 0 << Variant() << Status::Paused;
    QTest::newRow("an answer out of range") << "Stop" << 0 << Variant(7) << Status::Paused;
    QTest::newRow("no answer, stopped counting") << ">" << 1000 << Variant() << Status::Stopped;
}

void MprisViewTest::statusIsWhatIsHeard() {
    QFETCH(QString, caption);
    QFETCH(int, interval);
    QFETCH(Variant, state);
    QFETCH(Status, status);
    Player p;
    p.form.Command2.setCaption(caption);
    p.form.Timer2.setInterval(interval);
    if (state.isEmpty())
        p.log->failures.emplace(PlayState, platform::Error(438, "Object doesn't support"));
    else
        p.log->results[PlayState] = state;
    QCOMPARE(p.view.status(), status);
}

void MprisViewTest::commandsClickTheButtons_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("calls"); // what the handlers asked of the control
    QTest::addColumn<Status>("after");
    QTest::addColumn<int>("clicks");
    const QStringList start = QStringList{"OpenFile(" + dir_.path() + "/,)", "Play"} + reads;
    const QStringList pause{"Pause"}, stop{"Stop", "CloseFile"}, none;
    QTest::newRow("play-pause, playing") << "Playing"
                                         << "PlayPause" << pause << Status::Paused << 1;
    QTest::newRow("play-pause, paused") << "Paused"
                                        << "PlayPause" << pause << Status::Playing << 1;
    QTest::newRow("play-pause, stopped") << "Stopped"
                                         << "PlayPause" << start << Status::Playing << 1;
    QTest::newRow("play-pause, stopped counting") << "Stopped, counting"
                                                  << "PlayPause" << start << Status::Playing << 1;
    QTest::newRow("play, playing") << "Playing"
                                   << "Play" << none << Status::Playing << 0;
    QTest::newRow("play, paused") << "Paused"
                                  << "Play" << pause << Status::Playing << 1;
    QTest::newRow("play, stopped") << "Stopped"
                                   << "Play" << start << Status::Playing << 1;
    QTest::newRow("pause, playing") << "Playing"
                                    << "Pause" << pause << Status::Paused << 1;
    QTest::newRow("pause, paused") << "Paused"
                                   << "Pause" << none << Status::Paused << 0;
    QTest::newRow("pause, stopped") << "Stopped"
                                    << "Pause" << none << Status::Stopped << 0;
    QTest::newRow("stop, playing") << "Playing"
                                   << "Stop" << stop << Status::Stopped << 1;
    QTest::newRow("stop, paused") << "Paused"
                                  << "Stop" << stop << Status::Stopped << 1;
    QTest::newRow("stop, stopped") << "Stopped"
                                   << "Stop" << none << Status::Stopped << 0;
    QTest::newRow("stop, stopped counting") << "Stopped, counting"
                                            << "Stop" << none << Status::Stopped << 0;
    // The track played to its end: the window shows "Stop" still. Play
    // stops it and starts afresh, as a user would.
    const QStringList restart = stop + start;
    QTest::newRow("play, ended") << "Ended"
                                 << "Play" << restart << Status::Playing << 2;
    QTest::newRow("play-pause, ended") << "Ended"
                                       << "PlayPause" << restart << Status::Playing << 2;
    QTest::newRow("pause, ended") << "Ended"
                                  << "Pause" << none << Status::Stopped << 0;
    QTest::newRow("stop, ended") << "Ended"
                                 << "Stop" << stop << Status::Stopped << 1;
}

void MprisViewTest::commandsClickTheButtons() {
    QFETCH(QString, state);
    QFETCH(QString, command);
    QFETCH(QStringList, calls);
    QFETCH(Status, after);
    QFETCH(int, clicks);
    Player p;
    enter(p, state);
    const int counting = p.form.Timer2.interval();
    QSignalSpy clicks1(&p.form.Command1, &QPushButton::clicked);
    QSignalSpy clicks2(&p.form.Command2, &QPushButton::clicked);
    if (command == "PlayPause")
        p.view.playPause();
    else if (command == "Play")
        p.view.play();
    else if (command == "Pause")
        p.view.pause();
    else
        p.view.stop();
    QCOMPARE(p.takeHandlerCalls(), calls);
    QCOMPARE(p.view.status(), after);
    // Through the buttons, as clicks, none when nothing is to be done.
    QCOMPARE(clicks1.size() + clicks2.size(), clicks);
    if (calls.isEmpty())
        QCOMPARE(p.form.Timer2.interval(), counting);
}

void MprisViewTest::aCommandsErrorTakesTheClicksCourse() {
    // The pause button arms no trap: its error ends the program, as a click's does.
    Player p;
    enter(p, "Playing");
    p.log->failures.emplace(Pause, platform::Error(440, "Automation error"));
    QList<int> reported, ended;
    platform::setUncaughtErrorPolicy({[&](const platform::Error& e) { reported << e.number(); },
                                      [&](int status) {
                                          ended << status;
                                      }});
    p.view.pause();
    platform::resetUncaughtErrorPolicy();
    QCOMPARE(reported, QList<int>{440});
    QCOMPARE(ended, QList<int>{1});

    // The play button's trap ends a failed start silently, half done.
    p.log->failures.clear();
    QTest::mouseClick(&p.form.Command2, Qt::LeftButton); // stop
    p.log->failures.emplace(Play, platform::Error(440, "Automation error"));
    p.view.play();
    QCOMPARE(p.form.Command2.caption(), QStringLiteral("Stop"));
    QCOMPARE(p.form.Timer2.interval(), 0);
    QCOMPARE(p.view.status(), Status::Stopped); // opened, never played
}

void MprisViewTest::metadataIsWhatTheReadsGave() {
    Player p;
    p.log->results[TitleText] = QStringLiteral("Ünïcödé ♪");
    p.log->results[ArtistText] = QStringLiteral("Дэфтоунс");
    p.log->results[AlbumText] = QString(); // empty: left out
    p.log->results[LengthSeconds] = 215.25;
    p.form.load();
    QVariantMap m = p.view.metadata();
    QCOMPARE(m.value("xesam:title").toString(), QStringLiteral("Ünïcödé ♪"));
    QCOMPARE(m.value("xesam:artist").toStringList(), QStringList{QStringLiteral("Дэфтоунс")});
    QVERIFY(!m.contains("xesam:album"));
    QCOMPARE(m.value("mpris:length").toLongLong(), 215250000LL);
    QCOMPARE(m.value("xesam:url").toString(),
             "file://" + QString::fromUtf8(QUrl::toPercentEncoding(dir_.path(), "/")) +
                 "/deftones%20-%20change.mp3");
    const QString firstId = m.value("mpris:trackid").value<QDBusObjectPath>().path();
    QVERIFY(!firstId.isEmpty());
    // Reading the metadata asks the control whether the file is open and
    // its length, and the position is the count the window shows.
    QCOMPARE(p.takeCalls(), (QStringList{"OpenFile(deftones - change.mp3,)", "Play"} + reads +
                             QStringList{"PlayState", "LengthSeconds"}));
    p.form.Timer2_Timer();
    p.form.Timer2_Timer();
    QCOMPARE(p.view.position(), 2000000LL);

    QTest::mouseClick(&p.form.Command2, Qt::LeftButton); // stop: "No file"
    m = p.view.metadata();
    QCOMPARE(m.keys(), QStringList{"mpris:trackid"});
    QCOMPARE(m.value("mpris:trackid").value<QDBusObjectPath>().path(),
             QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));

    // The same file again is a new track.
    p.log->results[TitleText] = QStringLiteral("Second");
    QTest::mouseClick(&p.form.Command2, Qt::LeftButton);
    m = p.view.metadata();
    QCOMPARE(m.value("xesam:title").toString(), QStringLiteral("Second"));
    const QString secondId = m.value("mpris:trackid").value<QDBusObjectPath>().path();
    QVERIFY(!secondId.isEmpty() && secondId != firstId);
}

void MprisViewTest::lengthTheControlCannotGiveIsLeftOut() {
    Player p;
    p.form.load();
    for (const Variant& length : {Variant(std::numeric_limits<double>::quiet_NaN()), Variant(-1.0),
                                  Variant(QStringLiteral("long"))}) {
        p.log->results[LengthSeconds] = length;
        QVERIFY(!p.view.metadata().contains("mpris:length"));
    }
    p.log->failures.emplace(LengthSeconds, platform::Error(440, "Automation error"));
    QVERIFY(!p.view.metadata().contains("mpris:length"));
    QVERIFY(p.view.metadata().contains("xesam:url"));
}

void MprisViewTest::aPathNotOpenedIsNoTrack() {
    // No file selected: the folder goes to the control, which cannot open it.
    Player p;
    p.log->results[OpenFile] = std::int32_t{-3};
    p.log->results[TitleText] = QStringLiteral("Stale");
    p.form.load();
    QCOMPARE(p.form.Command2.caption(), QStringLiteral("Stop")); // the window as it always was
    p.form.Timer2_Timer();
    p.form.Timer2_Timer();
    QCOMPARE(p.view.status(), Status::Stopped);
    QCOMPARE(p.view.metadata().keys(), QStringList{"mpris:trackid"});
    QCOMPARE(p.view.metadata().value("mpris:trackid").value<QDBusObjectPath>().path(),
             QStringLiteral("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    QCOMPARE(p.view.position(), 0LL);
}

void MprisViewTest::positionStopsAtTheLength() {
    Player p;
    p.log->results[LengthSeconds] = 2.5;
    p.form.load();
    p.form.Timer2_Timer();
    QCOMPARE(p.view.position(), 1000000LL);
    for (int tick = 0; tick < 4; ++tick)
        p.form.Timer2_Timer();
    QCOMPARE(p.form.HScroll3.value(), 5); // the window counts on
    QCOMPARE(p.view.position(), 2500000LL);
    // Without a length there is nothing to hold it to.
    p.log->results[LengthSeconds] = 0.0;
    QCOMPARE(p.view.position(), 5000000LL);
}

void MprisViewTest::fileUri_data() {
    QTest::addColumn<QString>("path"); // as the player's texts carry it
    QTest::addColumn<QByteArray>("cwd");
    QTest::addColumn<QString>("uri");
    QTest::newRow("absolute, a blank")
        << "/music/a b.mp3" << QByteArray("/x") << "file:///music/a%20b.mp3";
    QTest::newRow("relative") << "deftones - change.mp3" << QByteArray("/home/u")
                              << "file:///home/u/deftones%20-%20change.mp3";
    QTest::newRow("relative at the root") << "t.mp3" << QByteArray("/") << "file:///t.mp3";
    QTest::newRow("UTF-8 name") << "/m/é♪.mp3" << QByteArray("/")
                                << "file:///m/%C3%A9%E2%99%AA.mp3";
    QTest::newRow("a byte that is not UTF-8") << platform::text::pathToText("/m/caf\xE9.mp3")
                                              << QByteArray("/") << "file:///m/caf%E9.mp3";
    QTest::newRow("cwd not UTF-8")
        << "t.mp3" << QByteArray("/m\xFF\xFE") << "file:///m%FF%FE/t.mp3";
    QTest::newRow("what a URI reserves")
        << "/m/#1?%;[x].mp3" << QByteArray("/") << "file:///m/%231%3F%25%3B%5Bx%5D.mp3";
    QTest::newRow("unreserved stay") << "/A-z_0.9~/" << QByteArray("/") << "file:///A-z_0.9~/";
}

void MprisViewTest::fileUri() {
    QFETCH(QString, path);
    QFETCH(QByteArray, cwd);
    QFETCH(QString, uri);
    QCOMPARE(player::mpris::fileUri(path, cwd), uri);
}

void MprisViewTest::announcementsFollowTheHandler() {
    QProcess daemon;
    daemon.start("dbus-daemon", {"--session", "--fork", "--print-address=1", "--print-pid=1"});
    QVERIFY(daemon.waitForFinished(10000) && daemon.exitCode() == 0);
    const QStringList lines = QString::fromUtf8(daemon.readAllStandardOutput()).split('\n');
    QVERIFY(lines.size() >= 2);
    busPid_ = lines[1].toLongLong();
    qputenv("DBUS_SESSION_BUS_ADDRESS", lines[0].toUtf8());

    QDBusConnection watcher = QDBusConnection::connectToBus(lines[0], "watcher");
    QVERIFY(watcher.isConnected());
    Announcements seen;
    QVERIFY(watcher.connect(QString(), "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", &seen, SLOT(add(QDBusMessage))));

    Player p;
    p.log->results[LengthSeconds] = 3.0;
    p.form.load();
    player::mpris::Publisher publisher(p.form);
    QTRY_COMPARE_WITH_TIMEOUT(seen.changes.size(), 1, 5000); // start-up, once the name is had
    QCOMPARE(seen.changes[0].value("PlaybackStatus").toString(), QStringLiteral("Playing"));
    p.takeCalls();

    // The handler's own calls and nothing between them: the announcement
    // reads the length once the handler has ended.
    QTest::mouseClick(&p.form.Command2, Qt::LeftButton);
    QCOMPARE(p.takeCalls(), (QStringList{"Stop", "CloseFile"}));
    QTRY_COMPARE_WITH_TIMEOUT(seen.changes.size(), 2, 5000);
    QCOMPARE(seen.changes[1].value("PlaybackStatus").toString(), QStringLiteral("Stopped"));
    QVERIFY(seen.changes[1].contains("Metadata"));
    QCOMPARE(p.takeCalls(), QStringList{"PlayState"});

    // Pause while stopped counts, but nothing the desktop sees changes.
    QTest::mouseClick(&p.form.Command1, Qt::LeftButton);
    QTest::qWait(300);
    QCOMPARE(seen.changes.size(), 2);
    QCOMPARE(p.takeCalls(), (QStringList{"Pause", "PlayState"}));

    QTest::mouseClick(&p.form.Command2, Qt::LeftButton); // start: both change
    QCOMPARE(p.takeCalls(), (QStringList{"OpenFile(" + dir_.path() + "/,)", "Play"} + reads));
    QTRY_COMPARE_WITH_TIMEOUT(seen.changes.size(), 3, 5000);
    QCOMPARE(seen.changes[2].value("PlaybackStatus").toString(), QStringLiteral("Playing"));
    QVERIFY(seen.changes[2].contains("Metadata"));
    QCOMPARE(p.takeCalls(), (QStringList{"PlayState", "PlayState", "LengthSeconds"}));

    // The track ends by itself: nothing in the window changes, and the
    // next tick of the count tells the desktop.
    p.log->state = play_state::NotPlaying;
    emit p.form.Timer2.timeout();
    QTRY_COMPARE_WITH_TIMEOUT(seen.changes.size(), 4, 5000);
    QCOMPARE(seen.changes[3].value("PlaybackStatus").toString(), QStringLiteral("Stopped"));
    QVERIFY(!seen.changes[3].contains("Metadata")); // the same track, still open
    QCOMPARE(p.form.Command2.caption(), QStringLiteral("Stop"));
    QDBusConnection::disconnectFromBus("watcher");
}

void MprisViewTest::cleanupTestCase() {
    if (busPid_ > 0)
        ::kill(static_cast<pid_t>(busPid_), SIGTERM);
}

QTEST_MAIN(MprisViewTest)
#include "MprisViewTest.moc"
