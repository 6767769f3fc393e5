// The three lists on their own: what they show, the form of their paths,
// their errors, and the names and trees that break naive listings.

#include "Tree.h"
#include "platform/errors/Error.h"
#include "platform/toolkit/DirListBox.h"
#include "platform/toolkit/DriveListBox.h"
#include "platform/toolkit/FileListBox.h"
#include "platform/toolkit/browse/Listing.h"
#include "platform/toolkit/browse/Mounts.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QStyle>
#include <QTemporaryFile>
#include <QTest>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>

using platform::DirListBox;
using platform::DriveListBox;
using platform::FileListBox;
using platform::Volume;

namespace {

// Cuts each full path that list(i) returns down to the part after its last slash, keeping the
// order shown. Indexes from 0 up are the subdirectories; the open directory and its ancestors have
// negative indexes and so stay out.
QStringList subdirectories(const DirListBox& dir) {
    QStringList names;
    for (int i = 0; i < dir.listCount(); ++i)
        names << dir.list(i).section(QLatin1Char('/'), -1);
    return names;
}

QStringList files(const FileListBox& file) {
    QStringList names;
    for (int i = 0; i < file.listCount(); ++i)
        names << file.list(i);
    return names;
}

// Everything a list shows, row by row, and which row is current or selected.
QStringList shown(const QAbstractItemView& view) {
    QStringList rows;
    for (int i = 0; i < view.model()->rowCount(); ++i)
        rows << view.model()->index(i, 0).data().toString();
    // With no current row this reads "current=-1". Current and selected rows are recorded
    // separately because a list can have one without the other, so a comparison of two snapshots
    // also notices a marker that moved while the names stayed the same.
    rows << QStringLiteral("current=%1").arg(view.currentIndex().row());
    for (const QModelIndex& s : view.selectionModel()->selectedIndexes())
        rows << QStringLiteral("selected=%1").arg(s.row());
    return rows;
}

// Subdirectories fill the last rows, below the root, the ancestors and the open directory. With
// /tmp/x open and two subdirectories there are 5 rows, so the first subdirectory is at 5 - 2 = 3.
// A name that isn't listed gives -1, which is no valid row.
int rowOfSubdirectory(const DirListBox& dir, const QString& name) {
    const int firstSub = dir.model()->rowCount() - dir.listCount();
    const int i = static_cast<int>(subdirectories(dir).indexOf(name));
    return i < 0 ? -1 : firstSub + i;
}

// Sends a plain click before the double click, as a real mouse does. The events go to the viewport
// because visualRect() answers in its coordinates, and the row must be scrolled into view for its
// centre to lie inside it.
void doubleClickRow(QAbstractItemView& view, int row) {
    const QRect r = view.visualRect(view.model()->index(row, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, r.center());
}

// Counts exact pixel values and returns the most frequent one, so blended edges of text and frames
// split into many small counts and lose to a flat background. The image must have at least one
// pixel, since the result of max_element is dereferenced.
QColor dominantColour(const QImage& image) {
    std::map<QRgb, int> count;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ++count[image.pixel(x, y)];
    return QColor(std::max_element(count.begin(), count.end(), [](auto& a, auto& b) {
                      return a.second < b.second;
                  })->first);
}

// The mounts of a table written as the kernel writes /proc/self/mountinfo.
std::vector<platform::browse::MountRecord> mountTable(const QByteArray& text) {
    QTemporaryFile file;
    // The flush matters: the table is read back through the file's name, and bytes still in this
    // object's buffer would be missing there. If the file can't be written the result is an empty
    // table, which then fails the comparison in the calling test.
    if (!file.open() || file.write(text) != text.size() || !file.flush())
        return {};
    return platform::browse::readMountTable(QFile::encodeName(file.fileName()));
}

// Runs the write and turns a platform::Error into its number; 0 means that nothing was thrown.
// Exceptions of other types pass through to the test.
int errorOf(const std::function<void()>& write) {
    try {
        write();
    } catch (const platform::Error& e) {
        return e.number();
    }
    return 0;
}

// What the process writes to stderr while it lives: where a message box
// that no one can answer leaves its text.
class StderrCapture {
public:
    // Works on descriptor 2 itself, so output that bypasses the C stream is caught too. The old
    // descriptor is duplicated first to have something to go back to, and stderr is flushed before
    // the switch so that earlier text doesn't land in the capture.
    StderrCapture() : saved_(::dup(2)) {
        file_.open();
        ::fflush(stderr);
        ::dup2(file_.handle(), 2);
    }
    // Ends the capture: stderr is put back before the text is returned, so a failing comparison
    // reports to the real stderr. Later output is no longer collected.
    QString text() {
        ::fflush(stderr);
        ::dup2(saved_, 2);
        // Descriptor 2 shared its file offset with file_, so the offset stands at the end of what
        // was written and has to be moved back before reading.
        file_.seek(0);
        return QString::fromUtf8(file_.readAll());
    }
    // Restores stderr again for the case that text() was never called; after text() this changes
    // nothing. saved_ has to stay open until here because both places use it.
    ~StderrCapture() {
        ::dup2(saved_, 2);
        ::close(saved_);
    }

private:
    QTemporaryFile file_;
    int saved_;
};

} // namespace

// QTest runs the private slots one by one, and a slot ending in _data fills the table for the slot
// of the same name without the suffix. The class has no fields: each test builds its own tree and
// lists, so the tests don't depend on their order.
class ListsTest : public QObject {
    Q_OBJECT

private slots:
    void pathForm_data();
    void pathForm();
    void directoryShowsAncestorsAndSortedSubdirectories();
    void fileListMatchesPatternWithoutCase_data();
    void fileListMatchesPatternWithoutCase();
    void oddNamesNameTheVeryFile();
    void failedWritesLeaveListsAsTheyWere_data();
    void failedWritesLeaveListsAsTheyWere();
    void vanishedDirectory();
    void changeFiresOnEveryPathChangeAndNested();
    void userOpensByDoubleClickAndEnter();
    void symlinkLoops();
    void twentyThousandEntries();
    void deepFolderStaysReadable();
    void emptySelection();
    void colours();
    void folderIconsInEveryRow();
    void driveListChoosesAndRefreshes();
    void mountsThatAreDrives();
    void labelsByDevice();
};

// Each row opens "start" first and then writes "written" on top of it, so relative spellings have
// a base. For example "@//a/./b/../b//" goes to a, stays, goes to b, back to a and to b again,
// which leaves "@/a/b".
void ListsTest::pathForm_data() {
    QTest::addColumn<QString>("start"); // relative to the tree, "/" for the root
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("expected");
    QTest::newRow("root") << "a"
                          << "/"
                          << "/";
    QTest::newRow("root, spelled long") << "a"
                                        << "//./"
                                        << "/";
    QTest::newRow("above the root") << "/"
                                    << ".."
                                    << "/";
    QTest::newRow("trailing slash") << "/"
                                    << "@/a/b/"
                                    << "@/a/b";
    QTest::newRow("doubled slashes, dots") << "/"
                                           << "@//a/./b/../b//"
                                           << "@/a/b";
    QTest::newRow("relative to the open one") << "a"
                                              << "b"
                                              << "@/a/b";
    QTest::newRow("parent") << "a/b"
                            << ".."
                            << "@/a";
}

// "@" stands for the tree's root in the table.
void ListsTest::pathForm() {
    QFETCH(QString, start);
    QFETCH(QString, written);
    QFETCH(QString, expected);
    Tree t;
    t.dir("a");
    t.dir("a/b");
    // Takes its argument by value because replace() changes the string in place. Spellings without
    // "@", such as ".." or "/", come back unchanged.
    auto resolve = [&t](QString s) {
        return s.replace(QLatin1String("@"), t.root());
    };
    const QString from = start == QLatin1String("/") ? start : t.path(start);

    DirListBox dir;
    FileListBox file;
    // This first write sets the directory that a relative path starts from: with "a" open, writing
    // "b" has to end at "@/a/b".
    dir.setPath(from);
    file.setPath(from);
    dir.setPath(resolve(written));
    file.setPath(resolve(written));
    QCOMPARE(dir.path(), resolve(expected));
    QCOMPARE(file.path(), resolve(expected));
    QCOMPARE(dir.list(-1), dir.path());
    // Each subdirectory is the path, one "/" and a name.
    const QString prefix = dir.path() == QLatin1String("/") ? dir.path() : dir.path() + "/";
    // At the root the path already ends in a slash, so the prefix adds none there; otherwise it
    // would be "//" and match nothing. The size check rules out an empty name, and the last check
    // rules out anything deeper than one level.
    for (int i = 0; i < dir.listCount(); ++i) {
        const QString sub = dir.list(i);
        QVERIFY2(sub.startsWith(prefix) && sub.size() > prefix.size() &&
                     !sub.mid(prefix.size()).contains(QLatin1Char('/')),
                 qPrintable(sub));
    }
}

void ListsTest::directoryShowsAncestorsAndSortedSubdirectories() {
    Tree t;
    t.dir("music");
    // The names are chosen for the sort order: Track2 has to come between track1 and track10,
    // which needs both case ignored and digits compared as numbers, and Älter has to come before
    // the l, t and z names. The hidden directory must not appear at all.
    for (const char* d : {"track10", "Track2", "track1", "zeta", "Älter", ".hidden"})
        t.dir(QStringLiteral("music/") + QString::fromUtf8(d));
    t.file("music/not-a-directory");
    // Links are judged by what they lead to: the one to a directory is listed like a directory,
    // while the one to a file and the dangling one are left out. The first argument is the target,
    // relative to the folder the link is in.
    t.link("zeta", "music/link-to-dir");
    t.link("not-a-directory", "music/link-to-file");
    t.link("nowhere", "music/dangling");

    DirListBox dir;
    dir.setPath(t.path("music"));
    QCOMPARE(subdirectories(dir),
             QStringList({"Älter", "link-to-dir", "track1", "Track2", "track10", "zeta"}));
    QCOMPARE(dir.list(0), t.path("music/Älter"));

    // Above them: the root, each ancestor, then the open directory itself.
    const QStringList parts = t.path("music").split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QCOMPARE(dir.model()->rowCount(), 1 + int(parts.size()) + dir.listCount());
    QCOMPARE(dir.model()->index(0, 0).data().toString(), QStringLiteral("/"));
    for (int i = 0; i < parts.size(); ++i)
        QCOMPARE(dir.model()->index(1 + i, 0).data().toString(), parts[i]);
    // Negative indexes climb from the open directory at -1. For /tmp/T/music, with three parts, -2
    // is /tmp/T, -3 is /tmp, -4 is the root, and -5 is out of range and raises the error. At the
    // other end listCount() is the first index too many.
    QCOMPARE(dir.list(-2), t.root());
    QCOMPARE(dir.list(-1 - int(parts.size())), QStringLiteral("/"));
    QCOMPARE(errorOf([&] { dir.list(-2 - int(parts.size())); }),
             platform::err::InvalidPropertyValue);
    QCOMPARE(errorOf([&] { dir.list(dir.listCount()); }), platform::err::InvalidPropertyValue);
    // The open directory is the current row. The root takes row 0, so the last of n path parts is
    // at row n.
    QCOMPARE(dir.currentIndex().row(), int(parts.size()));
}

void ListsTest::fileListMatchesPatternWithoutCase_data() {
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("*.mp3") << "*.mp3" << QStringList{"A.MP3",    "b.mp3",      "c.Mp3",
                                                     "link.mp3", "track2.mp3", "track10.mp3"};
    QTest::newRow("upper-case pattern")
        << "*.MP3"
        << QStringList{"A.MP3", "b.mp3", "c.Mp3", "link.mp3", "track2.mp3", "track10.mp3"};
    // Case is ignored outside ASCII as well: the lower-case pattern has to find the upper-case
    // Äpfel.wav.
    QTest::newRow("beyond ASCII") << "ä*" << QStringList{"Äpfel.wav"};
    // Patterns are separated by semicolons, and the blank after one is not part of the next
    // pattern. d.mp3.txt is matched by "*.txt" here and is absent from the "*.mp3" rows, since a
    // pattern has to cover the whole name.
    QTest::newRow("several") << "*.wav; *.txt" << QStringList{"Äpfel.wav", "d.mp3.txt"};
    QTest::newRow("single character") << "?.mp3" << QStringList{"A.MP3", "b.mp3", "c.Mp3"};
}

void ListsTest::fileListMatchesPatternWithoutCase() {
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    Tree t;
    for (const char* f : {"A.MP3", "b.mp3", "c.Mp3", "d.mp3.txt", "Äpfel.wav", ".hidden.mp3",
                          "track10.mp3", "track2.mp3"})
        t.file(QString::fromUtf8(f));
    // These entries match "*.mp3" by name but must stay out, because they are not regular files: a
    // directory, a dangling link, a link to itself and a FIFO. Only link.mp3 stays, as it leads to
    // a regular file.
    t.dir("folder.mp3");
    t.link("b.mp3", "link.mp3");
    t.link("nowhere.mp3", "dangling.mp3");
    t.link("loop.mp3", "loop.mp3");
    QVERIFY(::mkfifo(t.bytes("fifo.mp3").constData(), 0644) == 0);

    FileListBox file;
    file.setPath(t.root());
    // Set after the path on purpose, so the pattern has to filter a directory that is already
    // open. twentyThousandEntries() sets the two in the opposite order.
    file.setPattern(pattern);
    QCOMPARE(file.pattern(), pattern);
    QCOMPARE(files(file), expected);
}

void ListsTest::oddNamesNameTheVeryFile() {
    const QList<QByteArray> names = {
        "with blank.mp3",       "quote's \"double\".mp3",
        "-leading-dash.mp3",    "日本語の曲.mp3",
        "Ελληνικά.mp3",         "tab\there.mp3",
        "new\nline.mp3",        "back\\slash.mp3",
        "latin1 \xe9t\xe9.mp3", "stray \xff\xfe bytes.mp3",
        "* star ?.mp3",
    };
    Tree t;
    t.dir("odd");
    // Each file's content is its index in names, in decimal. The list sorts the names its own way,
    // so the content is what tells which file a listed name really opened.
    for (int i = 0; i < names.size(); ++i)
        t.file(QStringLiteral("odd/") + nameFromBytes(names[i]), QByteArray::number(i));
    t.dir(QStringLiteral("odd/") + nameFromBytes("dir \xc0\xaf not utf-8"));

    DirListBox dir;
    FileListBox file;
    dir.setPath(t.path("odd"));
    file.setPath(dir.path());
    QCOMPARE(file.listCount(), int(names.size()));
    for (int i = 0; i < file.listCount(); ++i) {
        file.setListIndex(i);
        // Joins the path and name as text and only then turns them into bytes for the system. This
        // works only if names that are not UTF-8 survive the way into text and back unchanged.
        const QByteArray joined = platform::text::textToPath(dir.path() + "/" + file.fileName());
        const int fd = ::open(joined.constData(), O_RDONLY);
        QVERIFY2(fd >= 0, joined.constData());
        char buffer[8] = {};
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        // Each file holds its own index: the name led to the very file made for it.
        QCOMPARE(names[QByteArray(buffer, n).toInt()], platform::text::textToPath(file.fileName()));
    }

    // The directory whose name is not UTF-8 opens as itself.
    struct stat made {};
    // Remembers the identity of the directory as it was made, to be compared with the one the list
    // opens.
    QVERIFY(
        ::stat(
            t.bytes(QStringLiteral("odd/") + nameFromBytes("dir \xc0\xaf not utf-8")).constData(),
            &made) == 0);
    QCOMPARE(dir.listCount(), 1);
    dir.setPath(dir.list(0));
    struct stat opened {};
    QVERIFY(::stat(platform::text::textToPath(dir.path()).constData(), &opened) == 0);
    // Equal inode numbers show that the very same directory was opened. Comparing path texts would
    // not show that the unusual bytes reached the system intact.
    QCOMPARE(opened.st_ino, made.st_ino);
    // What it shows is readable text, not the escapes that keep the bytes.
    QVERIFY(
        dir.model()->index(dir.currentIndex().row(), 0).data().toString().contains(QChar(0xFFFD)));
}

void ListsTest::failedWritesLeaveListsAsTheyWere_data() {
    QTest::addColumn<QString>("target"); // relative to the tree
    QTest::addColumn<int>("error");
    QTest::newRow("missing") << "nope" << platform::err::PathNotFound;
    QTest::newRow("missing below a file") << "afile.txt/x" << platform::err::PathNotFound;
    QTest::newRow("a regular file") << "afile.txt" << platform::err::PathNotFound;
    QTest::newRow("symlink loop") << "loop1" << platform::err::PathNotFound;
    QTest::newRow("no read permission") << "locked" << platform::err::PathFileAccessError;
    QTest::newRow("no permission to enter") << "sealed/inner" << platform::err::PathFileAccessError;
    // Empty text and a name with a NUL inside are refused as paths not found. The NUL sits inside
    // "plain", a directory that exists, and "pl" alone does not, so neither cutting the name at
    // the NUL nor dropping it may lead to success.
    QTest::newRow("empty text") << "" << platform::err::PathNotFound;
    QTest::newRow("NUL in the name")
        << QStringLiteral("pl") + QChar(0) + QStringLiteral("ain") << platform::err::PathNotFound;
}

void ListsTest::failedWritesLeaveListsAsTheyWere() {
    QFETCH(QString, target);
    QFETCH(int, error);
    Tree t;
    t.dir("plain");
    t.dir("plain/one");
    t.dir("plain/two");
    t.file("plain/x.mp3");
    t.file("plain/y.mp3");
    t.file("afile.txt");
    // Mode 0311 lets others enter "locked" but not list it, and 0700 keeps others out of "sealed",
    // so that "inner" can't even be looked up. Permission bits don't stop root, which is why the
    // writes below run inside asNobody().
    t.dir("locked", 0311);
    t.dir("sealed", 0700);
    t.dir("sealed/inner");
    t.link("loop2", "loop1");
    t.link("loop1", "loop2");

    DirListBox dir;
    FileListBox file;
    dir.setPath(t.path("plain"));
    file.setPath(t.path("plain"));
    // Selects the second file, so that the snapshot holds a selection that a failed write could
    // lose.
    file.setListIndex(1);
    // Attached after the first successful setPath(), so only signals from the failing writes are
    // counted, and there must be none.
    QSignalSpy changes(&dir, &DirListBox::changed);
    const QStringList dirBefore = shown(dir);
    const QStringList fileBefore = shown(file);

    // An empty target has to reach the lists empty; passed through t.path() it would become a path
    // inside the tree.
    const QString path = target.isEmpty() ? target : t.path(target);
    asNobody([&] {
        QCOMPARE(errorOf([&] { dir.setPath(path); }), error);
        QCOMPARE(errorOf([&] { file.setPath(path); }), error);
    });
    QCOMPARE(dir.path(), t.path("plain"));
    QCOMPARE(file.path(), t.path("plain"));
    QCOMPARE(shown(dir), dirBefore);
    QCOMPARE(shown(file), fileBefore);
    QCOMPARE(file.fileName(), QStringLiteral("y.mp3"));
    QCOMPARE(changes.count(), 0);
}

void ListsTest::vanishedDirectory() {
    Tree t;
    t.dir("v");
    t.dir("v/gone");
    t.dir("v/stay");
    t.file("v/song.mp3");
    DirListBox dir;
    FileListBox file;
    dir.setPath(t.path("v"));
    file.setPath(t.path("v"));
    // The selection must outlast each failure below, down to the point where the directory no
    // longer exists.
    file.setListIndex(0);
    QStringList changes;
    QObject::connect(&dir, &DirListBox::changed, [&] { changes << dir.path(); });
    dir.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dir));

    // A subdirectory removed while shown: nothing is said, the path and both
    // lists stay as they were, the vanished row included.
    QVERIFY(::rmdir(t.bytes("v/gone").constData()) == 0);
    // Taken before the clicks, which move the current row and the selection to "gone". For the
    // later comparison to hold, the failed opening has to put both back.
    const QStringList dirShown = shown(dir);
    const QStringList fileShown = shown(file);
    {
        // The capture lives in its own block so that stderr is back in place before the checks
        // that follow.
        StderrCapture err;
        doubleClickRow(dir, rowOfSubdirectory(dir, "gone"));
        QCOMPARE(err.text(), QString());
    }
    QCOMPARE(dir.path(), t.path("v"));
    QCOMPARE(shown(dir), dirShown);
    QCOMPARE(shown(file), fileShown);
    QCOMPARE(subdirectories(dir), QStringList({"gone", "stay"}));
    QVERIFY(changes.isEmpty());

    // The open directory itself removed: every write to it fails, nothing moves.
    QVERIFY(::rmdir(t.bytes("v/stay").constData()) == 0);
    QVERIFY(::unlink(t.bytes("v/song.mp3").constData()) == 0);
    QVERIFY(::rmdir(t.bytes("v").constData()) == 0);
    const QStringList dirBefore = shown(dir);
    const QStringList fileBefore = shown(file);
    QCOMPARE(errorOf([&] { dir.setPath(t.path("v")); }), platform::err::PathNotFound);
    QCOMPARE(errorOf([&] { file.setPath(t.path("v")); }), platform::err::PathNotFound);
    {
        StderrCapture err;
        dir.setFocus();
        QTest::keyClick(&dir, Qt::Key_Return); // re-open the open row
        QCOMPARE(err.text(), QString());
    }
    QCOMPARE(shown(dir), dirBefore);
    QCOMPARE(shown(file), fileBefore);
    QCOMPARE(file.fileName(), QStringLiteral("song.mp3"));
    // The pattern still applies to what is shown, without a directory to read.
    file.setPattern("*.wav");
    QCOMPARE(file.listCount(), 0);
    QVERIFY(changes.isEmpty());

    // Going up from there works as ever.
    dir.setPath(t.root());
    QCOMPARE(changes, QStringList{t.root()});
}

void ListsTest::changeFiresOnEveryPathChangeAndNested() {
    Tree t;
    t.dir("a");
    t.dir("a/b");
    t.file("a/b/in-b.mp3");
    DirListBox dir;
    FileListBox file;
    dir.setPath(t.root());
    QStringList log;
    // The signal is emitted inside setPath(), before it returns, and the log proves it: "change
    // a", "change a/b", "nested write returned", "write returned". By the time the outer handler
    // goes on after its own write, dir.path() is already a/b.
    QObject::connect(&dir, &DirListBox::changed, [&] {
        log << QStringLiteral("change ") + dir.path();
        file.setPath(dir.path());
        // A handler that writes the path runs the handler again, inside its write.
        if (dir.path() == t.path("a")) {
            // Relative to the directory just opened, so this goes from a to a/b. The condition
            // doesn't hold for a/b, which ends the nesting after one level.
            dir.setPath("b");
            log << QStringLiteral("nested write returned at ") + dir.path();
        }
    });

    dir.setPath(t.path("a"));
    log << QStringLiteral("write returned");
    QCOMPARE(log, QStringList({"change " + t.path("a"), "change " + t.path("a/b"),
                               "nested write returned at " + t.path("a/b"), "write returned"}));
    QCOMPARE(file.path(), t.path("a/b"));
    QCOMPARE(files(file), QStringList{"in-b.mp3"});

    // The same path again, in any spelling: read afresh, no event.
    log.clear();
    // A new subdirectory makes the second reading visible: it has to be listed although the path
    // is unchanged and the log stays empty.
    t.dir("a/b/new");
    dir.setPath(t.path("a/b/"));
    dir.setPath(t.path("a/./b"));
    QCOMPARE(subdirectories(dir), QStringList{"new"});
    QVERIFY(log.isEmpty());
}

void ListsTest::userOpensByDoubleClickAndEnter() {
    Tree t;
    t.dir("top");
    t.dir("top/sub");
    t.dir("top/sub/deeper");
    DirListBox dir;
    dir.setPath(t.path("top"));
    QStringList changes;
    QObject::connect(&dir, &DirListBox::changed, [&] { changes << dir.path(); });
    // High enough for the rows that are clicked to lie inside the viewport.
    dir.resize(300, 600);
    dir.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dir));

    // One click only selects.
    const int sub = rowOfSubdirectory(dir, "sub");
    QTest::mouseClick(dir.viewport(), Qt::LeftButton, {},
                      dir.visualRect(dir.model()->index(sub, 0)).center());
    QVERIFY(changes.isEmpty());

    doubleClickRow(dir, sub);
    QCOMPARE(changes, QStringList{t.path("top/sub")});

    dir.setFocus();
    // Moving the current row opens nothing by itself; the Enter key below does.
    dir.setCurrentIndex(dir.model()->index(rowOfSubdirectory(dir, "deeper"), 0));
    QTest::keyClick(&dir, Qt::Key_Return);
    QCOMPARE(dir.path(), t.path("top/sub/deeper"));

    // An ancestor's row opens that ancestor.
    doubleClickRow(dir, dir.model()->rowCount() - dir.listCount() - 3);
    QCOMPARE(dir.path(), t.path("top"));
    QCOMPARE(changes, QStringList({t.path("top/sub"), t.path("top/sub/deeper"), t.path("top")}));
}

void ListsTest::symlinkLoops() {
    Tree t;
    t.dir("l");
    // "self" leads back to its own folder and is a real directory, so it is listed. a and b point
    // at each other and resolve to nothing, and c.mp3 runs into them by way of self, so the file
    // list stays empty.
    t.link(".", "l/self");
    t.link("b", "l/a");
    t.link("a", "l/b");
    t.link("self/self/a", "l/c.mp3");
    DirListBox dir;
    FileListBox file;
    dir.setPath(t.path("l"));
    file.setPath(t.path("l"));
    QCOMPARE(subdirectories(dir), QStringList{"self"});
    QCOMPARE(file.listCount(), 0);

    // Going down the loop works until the system stops following links; the
    // list then stays at the deepest path that opened.
    int opened = 0;
    QString last;
    // Each round opens the only subdirectory and so adds one "/self" to the path. Linux follows
    // only a limited number of links in one lookup, so a write fails at some point; 100 just keeps
    // the loop finite. last is taken before the write and so holds the deepest path that opened.
    for (; opened < 100; ++opened) {
        last = dir.path();
        if (errorOf([&] { dir.setPath(dir.list(0)); }) != 0)
            break;
    }
    QVERIFY2(opened > 10 && opened < 100, qPrintable(QString::number(opened)));
    QCOMPARE(dir.path(), last);
    QCOMPARE(subdirectories(dir), QStringList{"self"});
}

void ListsTest::twentyThousandEntries() {
    Tree t;
    t.dir("big");
    // 17000 files that don't match, 2000 that do and 1000 folders make the twenty thousand. Odd
    // songs end in "MP3" and even ones in "mp3", so an order that put case before numbers would
    // show up below.
    for (int i = 0; i < 17000; ++i)
        t.file(QStringLiteral("big/other%1.dat").arg(i, 5, 10, QLatin1Char('0')));
    for (int i = 0; i < 2000; ++i)
        t.file(QStringLiteral("big/song%1.%2").arg(i).arg(QLatin1String(i % 2 ? "MP3" : "mp3")));
    for (int i = 0; i < 1000; ++i)
        t.dir(QStringLiteral("big/d%1").arg(i));

    DirListBox dir;
    FileListBox file;
    file.setPattern("*.mp3");
    dir.setPath(t.path("big"));
    file.setPath(t.path("big"));
    // On a loaded machine the names may come a moment after the write.
    QTRY_VERIFY(!dir.reading() && !file.reading());
    QCOMPARE(dir.listCount(), 1000);
    QCOMPARE(file.listCount(), 2000);
    // Numbers in names go by their value.
    for (int i : {0, 1, 2, 9, 10, 99, 100, 999})
        QCOMPARE(dir.list(i), t.path(QStringLiteral("big/d%1").arg(i)));
    // Song i has to be at index i. Sorted as plain text, song10 would come before song2 and index
    // 2 would already be wrong.
    for (int i : {0, 1, 2, 10, 1999})
        QCOMPARE(file.list(i),
                 QStringLiteral("song%1.%2").arg(i).arg(QLatin1String(i % 2 ? "MP3" : "mp3")));

    // Shown and scrolled to the end, the lists still paint and answer.
    dir.show();
    file.show();
    QVERIFY(QTest::qWaitForWindowExposed(&file));
    file.setListIndex(1999);
    dir.scrollToBottom();
    QVERIFY(!file.grab().isNull());
    QVERIFY(!dir.grab().isNull());
    QCOMPARE(file.fileName(), QStringLiteral("song1999.MP3"));
}

// 200 folders deep: the subfolder's name is still drawn inside the list.
void ListsTest::deepFolderStaysReadable() {
    Tree t;
    QString deep;
    for (int i = 0; i < 200; ++i) {
        // The slash goes only between names, giving "d0/d1/d2" and so on; each level is made
        // before the one inside it.
        deep += (i ? "/" : "") + QStringLiteral("d%1").arg(i);
        t.dir(deep);
    }
    t.dir(deep + "/leaf");
    DirListBox dir;
    dir.setPath(t.path(deep));
    QCOMPARE(subdirectories(dir), QStringList{"leaf"});
    dir.setColours(0x00FF0000, 0x00FFFF00);
    dir.resize(300, 92);
    dir.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dir));
    const QModelIndex leaf = dir.model()->index(dir.model()->rowCount() - 1, 0);
    dir.scrollToBottom();
    QApplication::processEvents();
    const QImage image = dir.grab().toImage();
    // Cut to the visible part of the row. If the indent grew with the depth until the name lay
    // beyond the right edge, no text pixel would be found here.
    const QRect row = dir.visualRect(leaf).intersected(dir.viewport()->rect());
    int cyan = 0;
    for (int x = row.left(); x < row.right(); ++x) {
        for (int y = row.top(); y < row.bottom(); ++y) {
            // grab() shows the whole widget with its frame, while the row is given in viewport
            // coordinates, so the viewport's position is added.
            const QColor c = image.pixelColor(dir.viewport()->pos() + QPoint(x, y));
            // The limits leave room for glyph edges that blend with the ground. Cyan is 0, 255,
            // 255 and passes; the plain blue ground has green 0 and does not.
            cyan += c.red() < 40 && c.green() > 150 && c.blue() > 200 ? 1 : 0;
        }
    }
    QVERIFY2(cyan > 10, qPrintable(QStringLiteral("%1 text pixels in the row").arg(cyan)));
}

void ListsTest::emptySelection() {
    Tree t;
    t.dir("none");
    t.file("none/readme.txt");
    t.dir("some");
    t.file("some/one.mp3");
    t.file("some/two.mp3");
    FileListBox file;
    // With the pattern set first, readme.txt is filtered out and the folder counts as empty: no
    // name, and -1 as the index.
    file.setPattern("*.mp3");
    file.setPath(t.path("none"));
    QCOMPARE(file.listCount(), 0);
    QCOMPARE(file.fileName(), QString());
    QCOMPARE(file.listIndex(), -1);

    file.setPath(t.path("some"));
    file.resize(200, 200);
    file.show();
    QVERIFY(QTest::qWaitForWindowExposed(&file));
    // The focus alone makes a row current, not selected.
    file.setFocus();
    QCOMPARE(file.fileName(), QString());
    QTest::mouseClick(file.viewport(), Qt::LeftButton, {},
                      file.visualRect(file.model()->index(1, 0)).center());
    QCOMPARE(file.fileName(), QStringLiteral("two.mp3"));
    // A new listing, even of the same directory, starts with nothing selected.
    file.setPath(t.path("some"));
    QCOMPARE(file.fileName(), QString());
    file.setListIndex(0);
    QCOMPARE(file.fileName(), QStringLiteral("one.mp3"));
    // -1 is a valid value and clears the selection. With two files the range is -1 to 1, so the
    // write of 2 below raises the error.
    file.setListIndex(-1);
    QCOMPARE(file.fileName(), QString());
    QCOMPARE(errorOf([&] { file.setListIndex(2); }), platform::err::InvalidPropertyValue);
}

void ListsTest::colours() {
    Tree t;
    DirListBox dir;
    FileListBox file;
    DriveListBox drive;
    dir.setPath(t.root());
    file.setPath(t.root()); // empty: all background
    // Colours are written with blue in the highest of the three bytes and red in the lowest:
    // 0x00FF0000 is blue and 0x00FFFF00 cyan. Likewise 0x00FF2F39 is red 0x39 = 57, green 0x2F =
    // 47 and blue 255, as the drive list's check expects.
    dir.setColours(0x00FF0000, 0x00FFFF00);
    file.setColours(0x00FF0000, 0x00FFFF00);
    drive.setColours(0x00FF2F39, 0x00FFFF00);
    dir.resize(130, 200);
    file.resize(130, 90);
    drive.resize(130, 21);

    // Most of each list is its background, whatever the style draws around it.
    QCOMPARE(dominantColour(file.grab().toImage()), QColor(0, 0, 255));
    QCOMPARE(dominantColour(dir.grab().toImage()), QColor(0, 0, 255));
    QCOMPARE(dominantColour(drive.grab().toImage()), QColor(57, 47, 255));
    // The root's row, not selected, has its text in the text colour (edges
    // of glyphs blend it with the blue).
    const QImage dirImage = dir.grab().toImage();
    const QRect first = dir.visualRect(dir.model()->index(0, 0));
    bool cyan = false;
    for (int x = first.left(); x < first.right() && !cyan; ++x) {
        for (int y = first.top(); y < first.bottom() && !cyan; ++y) {
            const QColor c = dirImage.pixelColor(dir.viewport()->pos() + QPoint(x, y));
            cyan = c.red() < 40 && c.green() > 150 && c.blue() > 200;
        }
    }
    QVERIFY(cyan);
}

// As shown: every row draws its folder icon, in a row high enough for it.
void ListsTest::folderIconsInEveryRow() {
    Tree t;
    t.dir("sub");
    DirListBox dir;
    dir.setPath(t.root());
    dir.setColours(0x00FF0000, 0x00FFFF00);
    dir.resize(200, 300);
    // The row height before the list is shown, taken as a lower limit: rows may grow to fit the
    // icon but must not shrink below this.
    const int textOnly = dir.visualRect(dir.model()->index(0, 0)).height();
    dir.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dir));
    const int iconSide = dir.style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, &dir);
    const QImage image = dir.grab().toImage();
    for (int row = 0; row < dir.model()->rowCount(); ++row) {
        const QModelIndex index = dir.model()->index(row, 0);
        QVERIFY(!index.data(Qt::DecorationRole).value<QIcon>().isNull());
        const QRect rect = dir.visualRect(index);
        QVERIFY2(rect.height() >= std::max(textOnly, iconSide),
                 qPrintable(QStringLiteral("row %1 is %2 high").arg(row).arg(rect.height())));
        // Left of the text, pixels with red in them: neither the blue ground,
        // the cyan text nor the selection's blue, so the folder.
        bool drawn = false;
        // Looks only at the first three row heights of width, where the icon is expected, and
        // stops at the first matching pixel.
        for (int x = rect.left(); x < rect.left() + rect.height() * 3 && !drawn; ++x) {
            for (int y = rect.top(); y <= rect.bottom() && !drawn; ++y) {
                const QColor c = image.pixelColor(dir.viewport()->pos() + QPoint(x, y));
                drawn = c.red() > 150;
            }
        }
        QVERIFY2(drawn, qPrintable(QStringLiteral("row %1 shows no folder").arg(row)));
    }
}

void ListsTest::driveListChoosesAndRefreshes() {
    Tree t;
    t.dir("mnt2");
    t.dir("mnt2/sub");
    t.dir("mnt3");
    std::vector<Volume> volumes{{"/", {}}, {t.path("mnt2"), "USB STICK"}};
    // Captures volumes by reference and returns a copy on each call, so a later assignment to
    // volumes changes what the list reads next.
    auto source = [&volumes] {
        return volumes;
    };

    // The current directory has to be set before the list is made, because the list picks its
    // first drive from it. mnt2/sub lies under both "/" and mnt2, and the closer mount point wins.
    InDirectory in(t.bytes("mnt2/sub"));
    DriveListBox drive(source);
    QSignalSpy changes(&drive, &DriveListBox::changed);
    // The start: the volume that holds the current directory.
    QCOMPARE(drive.drive(), t.path("mnt2"));
    QCOMPARE(drive.currentText(), t.path("mnt2") + " [USB STICK]");
    QCOMPARE(drive.listCount(), 2);

    drive.show();
    QVERIFY(QTest::qWaitForWindowExposed(&drive));
    drive.setFocus();
    QTest::keyClick(&drive, Qt::Key_Up);
    QCOMPARE(drive.drive(), QStringLiteral("/"));
    QCOMPARE(changes.count(), 1);
    QTest::keyClick(&drive, Qt::Key_Up); // already the first
    QCOMPARE(changes.count(), 1);

    // A program's write chooses the volume holding the path it names.
    drive.setDrive(t.path("mnt2/sub/not/even/there"));
    QCOMPARE(drive.drive(), t.path("mnt2"));
    QCOMPARE(changes.count(), 2);
    // The text as shown, label included, is accepted as well. It names the drive already chosen,
    // so no signal follows.
    drive.setDrive(t.path("mnt2") + " [USB STICK]");
    QCOMPARE(changes.count(), 2);
    QCOMPARE(errorOf([&] { drive.setDrive("relative"); }), platform::err::DeviceUnavailable);
    QCOMPARE(errorOf([&] { drive.setDrive(""); }), platform::err::DeviceUnavailable);
    QCOMPARE(drive.drive(), t.path("mnt2"));

    // Opening the drop-down reads the volumes again; the chosen one stays
    // chosen though it is gone, and nothing fires.
    volumes = {{"/", {}}, {t.path("mnt3"), {}}};
    drive.showPopup();
    drive.hidePopup();
    QCOMPARE(drive.listCount(), 3);
    QCOMPARE(drive.list(1), t.path("mnt3"));
    QCOMPARE(drive.drive(), t.path("mnt2"));
    QCOMPARE(drive.currentText(), t.path("mnt2") + " [USB STICK]");
    QCOMPARE(changes.count(), 2);

    // This system's own drives: the root first, the start on the one holding us.
    DriveListBox system;
    QCOMPARE(system.list(0), QStringLiteral("/"));
    const QString cwd = platform::browse::currentDirectory();
    // The slash is appended so that a drive /home would not claim a directory /home2. The root is
    // tested on its own because adding a slash to it gives "//", which no normal path starts with.
    QVERIFY(system.drive() == "/" || cwd == system.drive() || cwd.startsWith(system.drive() + "/"));
}

void ListsTest::mountsThatAreDrives() {
    using namespace platform::browse;
    // Only places a user would browse may come out, sorted by mount point. Kernel file systems,
    // tmpfs, the squashfs and gvfs mounts and the malformed line drop out, and "\040" becomes a
    // blank. /home appears twice: the later mount, 8:3, covers 8:2, so its label must be HOME and
    // not OLD HOME.
    const QByteArray mountinfo =
        "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
        "23 28 0:22 / /sys rw shared:2 - sysfs sysfs rw\n"
        "28 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
        "27 24 0:25 / /dev/pts rw - devpts devpts rw,mode=600\n"
        "40 28 0:40 / /run/user/1000 rw - tmpfs tmpfs rw\n"
        "41 24 0:41 / /dev/shm rw - tmpfs tmpfs rw\n"
        "42 28 8:17 / /media/me/USB\\040STICK rw shared:5 - vfat /dev/sdb1 rw\n"
        "43 28 8:33 / /run/media/me/DISK rw - ext4 /dev/sdc1 rw\n"
        "44 28 8:2 / /home rw - ext4 /dev/sda2 rw\n"
        "45 28 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
        "46 28 0:51 / /mnt/sandbox ro - tmpfs tmpfs ro\n"
        "47 23 0:29 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
        "49 44 8:3 / /home rw - ext4 /dev/sda3 rw\n"
        "50 28 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
        "51 22 0:53 / /proc/sys/fs/binfmt_misc rw - binfmt_misc x rw\n"
        "52 28 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
        "53 28 0:54 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd rw\n"
        "garbage line\n";
    // Labels are looked up by device number. A volume whose device has no entry, like the share at
    // 0:50, is still listed, with an empty label.
    const std::map<dev_t, QString> labels{{makedev(254, 0), "ROOT"},
                                          {makedev(8, 17), "USB STICK"},
                                          {makedev(8, 2), "OLD HOME"},
                                          {makedev(8, 3), "HOME"}};
    QStringList got;
    for (const Volume& v : volumesFrom(mountTable(mountinfo), labels))
        got << v.mountPoint + "|" + v.label;
    QCOMPARE(got,
             QStringList({"/|ROOT", "/home|HOME", "/media/cd|", "/media/me/USB STICK|USB STICK",
                          "/mnt/share|", "/run/media/me/DISK|"}));

    // Bind mounts: a directory is a place to browse, a single file is not.
    Tree t;
    t.dir("bound");
    t.file("bound-file");
    // The fourth field is /srv/x or /srv/y instead of "/", which marks a mount of only a part of
    // the device. The mount points are real entries of the tree, since whether one is a directory
    // can only be learned from the file system.
    const QByteArray binds = "28 1 254:0 / / rw - ext4 /dev/vda rw\n"
                             "60 28 254:0 /srv/x " +
                             t.bytes("bound") +
                             " rw - ext4 /dev/vda rw\n"
                             "61 28 254:0 /srv/y " +
                             t.bytes("bound-file") + " rw - ext4 /dev/vda rw\n";
    got.clear();
    for (const Volume& v : volumesFrom(mountTable(binds), {}))
        got << v.mountPoint;
    QCOMPARE(got, QStringList({"/", t.path("bound")}));
}

void ListsTest::labelsByDevice() {
    using namespace platform::browse;
    Tree t;
    t.dir("by-label");
    dev_t device = makedev(8, 17);
    // Making a device node needs privileges. Without them the test borrows an existing loop device
    // through a link, and skips if there is none. device then takes st_rdev, the device the node
    // stands for, not st_dev, the file system the node is stored on.
    if (::mknod(t.bytes("disk").constData(), S_IFBLK | 0600, device) != 0) {
        struct stat st {};
        if (::stat("/dev/loop0", &st) != 0 || !S_ISBLK(st.st_mode))
            QSKIP("no block device to point a label at");
        device = st.st_rdev;
        t.link("/dev/loop0", "disk");
    }
    // The label is the link's name with its escapes decoded: "\x20" is a blank and "\x2f" a slash,
    // which a file name could not hold directly. The device comes from what the link leads to,
    // possibly through the second link "disk".
    t.link(t.bytes("disk"), "by-label/My\\x20Disk\\x2fTwo");
    t.file("plain");
    // A link to a regular file has no device to be filed under, so it must add no label and the
    // size stays 1.
    t.link(t.bytes("plain"), "by-label/not\\x20a\\x20device");
    const std::map<dev_t, QString> labels = labelsIn(t.bytes("by-label"));
    QCOMPARE(labels.size(), std::size_t(1));
    QCOMPARE(labels.at(device), QStringLiteral("My Disk/Two"));
}

// The application object has to exist before any widget is made. qExec() returns the number of
// failed tests, so the exit status is 0 only if none failed.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ListsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ListsTest.moc"
