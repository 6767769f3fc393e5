#include "platform/toolkit/Font.h"
#include "player/Form1.h"
#include "tests/support/RecordingControl.h"
#include "tests/support/X11Observer.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <functional>

using player::Form1;

namespace {

// Relative luminance and contrast ratio as the accessibility guidelines
// (WCAG 2) define them.
double luminance(QColor c) {
    auto linear = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

double contrast(QColor a, QColor b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// What a focus brings to the screen: the pixels of an area that change with
// it and stand out from what they cover there without the focus (at least
// 3:1, the guidelines' figure for what a user must see of a control).
struct Mark {
    QRect box;     // around those pixels
    int count = 0; // how many
    // The share of each side of the box that they cover: a solid line 1, a
    // dotted one about a half, a side that is not there 0.
    double top = 0, bottom = 0, left = 0, right = 0;
    // The colours they have, each beside what it covers without the focus.
    std::vector<std::pair<QColor, QColor>> pixels;

    QString describe() const {
        return QStringLiteral("%1 pixels in %2,%3 %4x%5; sides %6 %7 %8 %9")
            .arg(count)
            .arg(box.x())
            .arg(box.y())
            .arg(box.width())
            .arg(box.height())
            .arg(top, 0, 'f', 2)
            .arg(bottom, 0, 'f', 2)
            .arg(left, 0, 'f', 2)
            .arg(right, 0, 'f', 2);
    }
};

Mark markBetween(const QImage& focused, const QImage& unfocused, const QRect& area) {
    Mark m;
    std::vector<QPoint> at;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor on(focused.pixel(x, y)), off(unfocused.pixel(x, y));
            const double c = contrast(on, off);
            if (on == off || c < 3)
                continue;
            at.push_back({x, y});
            m.box |= QRect(x, y, 1, 1);
            m.pixels.emplace_back(on, off);
        }
    }
    m.count = static_cast<int>(at.size());
    if (at.empty())
        return m;
    auto share = [&](auto onSide, int length) {
        return double(std::count_if(at.begin(), at.end(), onSide)) / length;
    };
    const QRect b = m.box;
    m.top = share([&](QPoint p) { return p.y() == b.top(); }, b.width());
    m.bottom = share([&](QPoint p) { return p.y() == b.bottom(); }, b.width());
    m.left = share([&](QPoint p) { return p.x() == b.left(); }, b.height());
    m.right = share([&](QPoint p) { return p.x() == b.right(); }, b.height());
    return m;
}

// A widget's rectangle in the screen's device pixels.
QRect onScreen(const QWidget& w, const QRect& local, qreal ratio) {
    const QPoint at = w.mapToGlobal(local.topLeft());
    return QRect(QPoint(qRound(at.x() * ratio), qRound(at.y() * ratio)),
                 QSize(qRound(local.width() * ratio), qRound(local.height() * ratio)));
}

QRect currentItem(const QListView& list) {
    const QRect item = list.visualRect(list.currentIndex());
    return QRect(list.viewport()->mapTo(&list, item.topLeft()), item.size());
}

// Where the first item of an empty list would be: a line of text at its top.
QRect firstItemSlot(const QListView& list) {
    return QRect(list.viewport()->mapTo(&list, QPoint(0, 0)),
                 QSize(list.viewport()->width(), list.fontMetrics().height() + 2));
}

} // namespace

class FocusMarksTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void tabShowsTheFocusOnEachControlInTurn_data();
    void tabShowsTheFocusOnEachControlInTurn();

private:
    QTemporaryDir dir_;
    X11Observer x_;
    std::shared_ptr<RecordingControl::Log> log_ = std::make_shared<RecordingControl::Log>();
};

void FocusMarksTest::initTestCase() {
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(x_.ok());
    platform::installApplicationFont();
    // Folders and files to list, so each list has items: the marks go around one.
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("Albums")));
    QVERIFY(QDir(dir_.path()).mkpath(QStringLiteral("Singles")));
    for (const char* name : {"alpha.mp3", "beta.mp3", "gamma.mp3"}) {
        QFile f(dir_.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir::setCurrent(dir_.path()));
    // The pointer off the window: a button under it would change with it.
    QCOMPARE(QProcess::execute("xdotool", {"mousemove", "0", "0"}), 0);
}

void FocusMarksTest::tabShowsTheFocusOnEachControlInTurn_data() {
    QTest::addColumn<QString>("fileFolder");
    QTest::newRow("files listed") << QString();
    QTest::newRow("no file listed") << QStringLiteral("Albums");
}

void FocusMarksTest::tabShowsTheFocusOnEachControlInTurn() {
    QFETCH(QString, fileFolder);
    Form1 form(recordingFactory(log_));
    form.load();
    if (!fileFolder.isEmpty())
        form.File1.setPath(fileFolder);
    const bool noFiles = form.File1.listCount() == 0;
    QCOMPARE(noFiles, !fileFolder.isEmpty());
    form.Timer1.setInterval(0); // nothing but the focus changes between shots
    form.Timer2.setInterval(0);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const auto w = static_cast<xcb_window_t>(form.windowHandle()->winId());
    QTRY_VERIFY(x_.hasProperty(w, "_NET_FRAME_EXTENTS"));
    QTRY_VERIFY(form.isActiveWindow());

    // The screen is read in device pixels; the test runs at 96 dpi and at
    // 144, where every pixel of the window is one and a half.
    const qreal ratio = form.devicePixelRatioF();
    QCOMPARE(ratio, qEnvironmentVariable("MORVEK_DPI", "96").toDouble() / 96);

    // Each control in the focus order, with the rectangle its mark must lie
    // in, and whether the mark is on a caption (a button's) or around an
    // item (a list's: the drive shown, the current folder or file, or where
    // the first file would be).
    struct Row {
        const char* name;
        QWidget* control;
        std::function<QRect()> markArea;
        bool onCaption;
    };
    const std::vector<Row> rows = {
        {"Drive1", &form.Drive1, [&] { return form.Drive1.rect(); }, false},
        {"Dir1", &form.Dir1, [&] { return currentItem(form.Dir1); }, false},
        {"File1", &form.File1,
         [&] { return noFiles ? firstItemSlot(form.File1) : currentItem(form.File1); }, false},
        {"Command1", &form.Command1, [&] { return form.Command1.rect(); }, true},
        {"Command2", &form.Command2, [&] { return form.Command2.rect(); }, true},
        {"Command3", &form.Command3, [&] { return form.Command3.rect(); }, true},
    };

    // One shot per control as Tab brings the focus to it, and one more
    // once it has gone round to the first again: every control is seen
    // with the focus and without it.
    std::vector<QImage> shots;
    std::vector<QRect> areas;
    for (std::size_t i = 0; i <= rows.size(); ++i) {
        const Row& row = rows[i % rows.size()];
        QTRY_VERIFY2(QApplication::focusWidget() == row.control, row.name);
        QTest::qWait(200); // drawn and on the screen
        if (i < rows.size()) {
            QVERIFY2(row.markArea().isValid(), row.name);
            areas.push_back(onScreen(*row.control, row.markArea(), ratio));
        }
        shots.push_back(X11Observer::screenshot(dir_.filePath(QStringLiteral("%1.png").arg(i))));
        QVERIFY(!shots.back().isNull());
        if (i == 2) // the file list's current item, with nothing selected
            QCOMPARE(form.File1.listIndex(), -1);
        if (i < rows.size()) // as the user presses it, through the X server
            QCOMPARE(QProcess::execute("xdotool", {"key", "Tab"}), 0);
    }

    const QColor windowBlue(0, 0, 255);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const Row& row = rows[i];
        const QRect whole = onScreen(*row.control, row.control->rect(), ratio);
        const QRect area = areas[i];
        // Compared within the whole control: a mark, and nothing else that
        // stands out, lies in its area.
        const Mark m = markBetween(shots[i], shots[i + 1], whole);
        const QString says = QStringLiteral("%1: %2").arg(row.name, m.describe());
        QVERIFY2(m.count > 0, qPrintable(says));
        QVERIFY2(area.adjusted(-1, -1, 1, 1).contains(m.box), qPrintable(says));
        // A rectangle around something, not a dot or a line.
        QVERIFY2(m.box.width() >= 8 * ratio && m.box.height() >= 6 * ratio, qPrintable(says));
        // Dotted on every side: pixels on and off, as desktop focus marks are.
        for (double side : {m.top, m.bottom, m.left, m.right})
            QVERIFY2(side >= 0.25 && side <= 0.75, qPrintable(says));
        if (row.onCaption) {
            // Inside the button, around the caption at its middle.
            QVERIFY2(whole.adjusted(1, 1, -1, -1).contains(m.box), qPrintable(says));
            QVERIFY2(m.box.contains(whole.center()), qPrintable(says));
        }
    }
    // The file list's current item, with nothing selected (or the place of
    // its first), lies on the window's blue: its mark stands out from that
    // blue itself.
    const Mark file =
        markBetween(shots[2], shots[3], onScreen(form.File1, form.File1.rect(), ratio));
    // (A few of its pixels may fall on the edge of the item's text.)
    int onBlue = 0;
    for (const auto& [on, ground] : file.pixels) {
        if (ground != windowBlue)
            continue;
        ++onBlue;
        QVERIFY2(
            contrast(on, windowBlue) >= 4.5,
            qPrintable(
                QStringLiteral("%1 on the blue: %2").arg(on.name()).arg(contrast(on, windowBlue))));
    }
    QVERIFY2(onBlue >= file.count * 9 / 10, qPrintable(file.describe()));
}

QTEST_MAIN(FocusMarksTest)
#include "FocusMarksTest.moc"
