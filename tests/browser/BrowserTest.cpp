// The browser's two handlers in the player's own window: a new drive moves
// the directory list, a new directory moves the file list, and a failure
// anywhere ends the handler silently with the lists below as they were.

#include "Tree.h"
#include "platform/errors/Trap.h"
#include "platform/os/HandlerDeadline.h"
#include "player/Form1.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/SlowFuse.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTest>

using platform::Volume;
using player::Form1;

namespace {

QStringList files(const platform::FileListBox& file) {
    QStringList names;
    for (int i = 0; i < file.listCount(); ++i)
        names << file.list(i);
    return names;
}

// What browsing must never touch: playback, the information lines, the
// play state, the timers and the elapsed count.
QStringList untouched(Form1& f, const RecordingControl::Log& log) {
    return {f.Label2.caption(),
            f.Label3.caption(),
            f.Label4.caption(),
            f.Command2.caption(),
            QString::number(f.Timer1.interval()),
            QString::number(f.Timer2.interval()),
            QString::number(f.HScroll3.value()),
            log.calls.join(QLatin1Char(','))};
}

} // namespace

class BrowserTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void drivesChainThroughDirectoryToFiles();
    void directoryOpenedByUserMovesFiles();
    void fileListFailureKeepsItsListingAndSelection();
    void startUpListsTheStartFolderOnce();
    void listsAgreeAfterEveryTimedOutEnter_data();
    void listsAgreeAfterEveryTimedOutEnter();

private:
    QStringList uncaught_;
};

void BrowserTest::init() {
    uncaught_.clear();
    platform::setUncaughtErrorPolicy(
        {[this](const platform::Error& e) { uncaught_ << QString::fromUtf8(e.what()); },
         [](int) {
         }});
}

void BrowserTest::cleanup() {
    platform::resetUncaughtErrorPolicy();
    QVERIFY2(uncaught_.isEmpty(), qPrintable(uncaught_.join('\n')));
}

void BrowserTest::drivesChainThroughDirectoryToFiles() {
    Tree t;
    t.dir("drive1");
    t.dir("drive1/music");
    t.dir("drive1/music/sub");
    for (const char* f : {"a.mp3", "B.MP3", "notes.txt"})
        t.file(QStringLiteral("drive1/music/") + f);
    t.dir("drive2");
    t.dir("drive2/folder");
    t.file("drive2/c.mp3");
    t.file("drive2/x.wav");

    auto log = std::make_shared<RecordingControl::Log>();
    InDirectory in(t.bytes("drive1/music"));
    Form1 f(recordingFactory(log));
    // At start every list shows the current directory; the pattern is the player's.
    QCOMPARE(f.Dir1.path(), t.path("drive1/music"));
    QCOMPARE(f.File1.path(), t.path("drive1/music"));
    QCOMPARE(files(f.File1), QStringList({"a.mp3", "B.MP3"}));

    const std::vector<Volume> volumes{{"/", {}},
                                      {t.path("drive1"), "ONE"},
                                      {t.path("drive2"), "TWO"},
                                      {t.path("not-ready"), "EMPTY"}};
    f.Drive1.setVolumeSource([&volumes] { return volumes; });
    QCOMPARE(f.Drive1.drive(), t.path("drive1"));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QStringList before = untouched(f, *log);

    f.Drive1.setFocus();
    QTest::keyClick(&f.Drive1, Qt::Key_Down);
    QCOMPARE(f.Drive1.drive(), t.path("drive2"));
    QCOMPARE(f.Dir1.path(), t.path("drive2"));
    QCOMPARE(f.File1.path(), t.path("drive2"));
    QCOMPARE(files(f.File1), QStringList{"c.mp3"});
    QCOMPARE(f.Dir1.list(0), t.path("drive2/folder"));
    f.File1.setListIndex(0);

    // A drive that cannot be opened: it shows as chosen, the lists below
    // keep the previous directory and selection, and nothing is said.
    QTest::keyClick(&f.Drive1, Qt::Key_Down);
    QCOMPARE(f.Drive1.drive(), t.path("not-ready"));
    QCOMPARE(f.Dir1.path(), t.path("drive2"));
    QCOMPARE(f.File1.path(), t.path("drive2"));
    QCOMPARE(f.File1.fileName(), QStringLiteral("c.mp3"));

    // The root: the one path that ends in "/".
    QTest::keyClick(&f.Drive1, Qt::Key_Home);
    QCOMPARE(f.Drive1.drive(), QStringLiteral("/"));
    QCOMPARE(f.Dir1.path(), QStringLiteral("/"));
    QCOMPARE(f.File1.path(), QStringLiteral("/"));
    QCOMPARE(f.File1.fileName(), QString());

    QCOMPARE(untouched(f, *log), before);
}

void BrowserTest::directoryOpenedByUserMovesFiles() {
    Tree t;
    t.dir("up");
    t.dir("up/down");
    t.file("up/top.mp3");
    t.file("up/down/deep.mp3");
    t.file("up/down/deep.ogg");
    auto log = std::make_shared<RecordingControl::Log>();
    InDirectory in(t.bytes("up"));
    Form1 f(recordingFactory(log));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QStringList before = untouched(f, *log);

    auto doubleClick = [&f](int row) {
        const QPoint at = f.Dir1.visualRect(f.Dir1.model()->index(row, 0)).center();
        QTest::mouseClick(f.Dir1.viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(f.Dir1.viewport(), Qt::LeftButton, {}, at);
    };
    const int firstSubdirectory = f.Dir1.model()->rowCount() - f.Dir1.listCount();
    f.Dir1.scrollTo(f.Dir1.model()->index(firstSubdirectory, 0));
    doubleClick(firstSubdirectory);
    QCOMPARE(f.Dir1.path(), t.path("up/down"));
    QCOMPARE(f.File1.path(), t.path("up/down"));
    QCOMPARE(files(f.File1), QStringList{"deep.mp3"});

    // The parent's row sits just above the open directory's.
    const int parent = f.Dir1.model()->rowCount() - f.Dir1.listCount() - 2;
    f.Dir1.scrollTo(f.Dir1.model()->index(parent, 0));
    doubleClick(parent);
    QCOMPARE(f.Dir1.path(), t.path("up"));
    QCOMPARE(files(f.File1), QStringList{"top.mp3"});
    QCOMPARE(untouched(f, *log), before);
}

void BrowserTest::fileListFailureKeepsItsListingAndSelection() {
    Tree t;
    t.dir("old");
    t.file("old/kept.mp3");
    t.dir("new");
    t.file("new/fresh.mp3");
    auto log = std::make_shared<RecordingControl::Log>();
    InDirectory in(t.bytes("old"));
    Form1 f(recordingFactory(log));
    f.File1.setListIndex(0);

    // The directory list has moved on; by the time its handler runs, the
    // directory can no longer be read for the file list.
    QObject::disconnect(&f.Dir1, &platform::DirListBox::changed, nullptr, nullptr);
    f.Dir1.setPath(t.path("new"));
    QVERIFY(::unlink(t.bytes("new/fresh.mp3").constData()) == 0);
    QVERIFY(::rmdir(t.bytes("new").constData()) == 0);
    f.Dir1_Change();
    QCOMPARE(f.Dir1.path(), t.path("new"));
    QCOMPARE(f.File1.path(), t.path("old"));
    QCOMPARE(f.File1.fileName(), QStringLiteral("kept.mp3"));

    // The same trap holds in the drive handler.
    f.Drive1.setVolumeSource([&t] { return std::vector<Volume>{{"/", {}}, {t.path("gone"), {}}}; });
    f.Drive1.setDrive(t.path("gone"));
    f.Drive1_Change();
    QCOMPARE(f.Dir1.path(), t.path("new"));
    QCOMPARE(f.File1.fileName(), QStringLiteral("kept.mp3"));
}

// The window made and loaded as the program does, in one bound, in a folder
// of a share: its two lists and the file list's pattern read it once, and
// the files are the "*.mp3" ones.
void BrowserTest::startUpListsTheStartFolderOnce() {
    using morvek::fuse::SlowFuse;
    QTemporaryDir mountPoint;
    SlowFuse fs(mountPoint.path());
    fs.addFolder("/start", SlowFuse::Delay(100));
    fs.addFolder("/start/sub", SlowFuse::Quick);
    fs.addFile("/start/a.mp3", "x", SlowFuse::Quick);
    fs.addFile("/start/b.txt", "x", SlowFuse::Quick);
    const QString mounted = fs.mount();
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    auto log = std::make_shared<RecordingControl::Log>();
    InDirectory in(QFile::encodeName(mountPoint.path() + "/start"));
    std::unique_ptr<Form1> f;
    {
        const platform::os::HandlerDeadline startUp;
        f = std::make_unique<Form1>(recordingFactory(log));
        f->load();
    }
    QTRY_VERIFY(!f->Dir1.reading() && !f->File1.reading());
    QCOMPARE(f->Dir1.listCount(), 1);
    QCOMPARE(files(f->File1), QStringList{"a.mp3"});
    QCOMPARE(fs.listingsOf("/start"), 1);
}

// Enter in the folder list, one folder after another on a share (a FUSE file
// system of the test's own), as a user goes: each Enter holds the window at
// most the bound in all, and after each the file list shows the folder
// list's folder, or neither moved; every file it lists is in that folder.
void BrowserTest::listsAgreeAfterEveryTimedOutEnter_data() {
    QTest::addColumn<QStringList>("enters"); // the rows to open, in turn
    QTest::addColumn<QList<int>>("mostMs");  // what each Enter may hold the window
    QTest::addColumn<QStringList>("paths");  // Dir1's path after each, "-" for unmoved
    // Where the folder must be waited for the whole bound (its lookup
    // hangs), 1 s and room for a loaded machine; elsewhere far less.
    // Each hung folder holds one worker on the share; with four stuck, the
    // share is refused, and the hung lookup is the Enter that makes it so.
    // (A lookup that hangs also holds a later listing of its folder, in the
    // kernel: it comes last.)
    QTest::newRow("quick, slow, hung listings, hung lookup, then refused")
        << QStringList{"quick",         "..", "slow",          "..", "hung-listing", "..",
                       "hung-listing2", "..", "hung-listing3", "..", "hung-lookup",  ".."}
        << QList<int>{400, 400, 400, 400, 400, 400, 400, 400, 400, 400, 1400, 400}
        << QStringList{"quick",         "", "slow",          "", "hung-listing", "",
                       "hung-listing2", "", "hung-listing3", "", "hung-lookup",  "-"};
}

void BrowserTest::listsAgreeAfterEveryTimedOutEnter() {
    QFETCH(QStringList, enters);
    QFETCH(QList<int>, mostMs);
    QFETCH(QStringList, paths);
    using morvek::fuse::SlowFuse;
    QTemporaryDir mountPoint;
    SlowFuse fs(mountPoint.path());
    fs.addFolder("/lists", SlowFuse::Quick);
    fs.addFile("/lists/top.mp3", "x", SlowFuse::Quick);
    fs.addFolder("/lists/quick", SlowFuse::Quick);
    fs.addFile("/lists/quick/q.mp3", "x", SlowFuse::Quick);
    fs.addFolder("/lists/slow", SlowFuse::Delay(1500));
    fs.addFile("/lists/slow/s.mp3", "x", SlowFuse::Quick);
    fs.addFolder("/lists/hung-listing", SlowFuse::Forever);
    fs.addFile("/lists/hung-listing/h.mp3", "x", SlowFuse::Quick);
    fs.addFolder("/lists/hung-listing2", SlowFuse::Forever);
    fs.addFolder("/lists/hung-listing3", SlowFuse::Forever);
    fs.addFolder("/lists/hung-lookup", SlowFuse::Quick);
    fs.setLookups("/lists/hung-lookup", SlowFuse::Forever);
    const QString mounted = fs.mount();
    QVERIFY2(mounted.isEmpty(), qPrintable(mounted));
    const QString lists = mountPoint.path() + "/lists";

    Tree t;
    auto log = std::make_shared<RecordingControl::Log>();
    InDirectory in(t.bytes(""));
    Form1 f(recordingFactory(log));
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.Dir1.setPath(lists);
    QTRY_VERIFY(!f.Dir1.reading() && !f.File1.reading());
    f.Dir1.setFocus();

    auto agree = [&] {
        QCOMPARE(f.File1.path(), f.Dir1.path());
        for (int i = 0; i < f.File1.listCount(); ++i)
            QVERIFY2(QFileInfo::exists(f.Dir1.path() + "/" + f.File1.list(i)),
                     qPrintable(f.File1.list(i)));
    };
    for (int step = 0; step < enters.size(); ++step) {
        const QString before = f.Dir1.path();
        const int firstSub = f.Dir1.model()->rowCount() - f.Dir1.listCount();
        int row = f.Dir1.model()->rowCount() - f.Dir1.listCount() - 2; // the parent
        if (enters[step] != "..") {
            for (int i = 0; i < f.Dir1.listCount(); ++i) {
                if (f.Dir1.list(i) == lists + "/" + enters[step])
                    row = firstSub + i;
            }
        }
        f.Dir1.setCurrentIndex(f.Dir1.model()->index(row, 0));
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(&f.Dir1, Qt::Key_Return);
        const qint64 ms = clock.elapsed();
        qInfo("Enter on %s held the window %lld ms", qPrintable(enters[step]), ms);
        QVERIFY2(ms < mostMs[step], qPrintable(enters[step]));
        const QString expected = paths[step] == "-"      ? before
                                 : paths[step].isEmpty() ? lists
                                                         : lists + "/" + paths[step];
        QCOMPARE(f.Dir1.path(), expected);
        agree();
        // And again once what can come has come.
        QTRY_VERIFY_WITH_TIMEOUT(!f.File1.reading() || f.Dir1.path().contains("/hung"), 5000);
        agree();
    }
    fs.release();
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    BrowserTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "BrowserTest.moc"
