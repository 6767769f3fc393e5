/*
 * Checks the form's look and its behaviour under keyboard and mouse, from the controls' places and
 * colours to label drawing, focus order, list keys and rolling up. Each test builds its own Form1
 * around a recording control, so no sound is needed. The creation test reads its expectations from
 * one table, and control() maps a table name to the form's widget. The drawing test compares ink
 * rows in a label with the same text drawn without limits. Places are whole pixels at 96 dpi, and
 * at another density the whole run is skipped.
 */
#include "platform/toolkit/Colour.h"
#include "platform/toolkit/Font.h"
#include "player/Form1.h"
#include "tests/support/RecordingControl.h"

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using player::Form1;

namespace {

// One row of expectations. Not every field is checked for each control: back and fore both zero
// skip the colours, opaque counts for coloured labels alone, and border is ignored for scroll
// areas and for widgets that are not frames.
struct Expected {
    const char* name;
    int left, top, width, height; // twips
    bool visible;
    bool opaque;
    std::uint32_t back;
    std::uint32_t fore;
    bool border;
    const char* caption; // null where the control has none
};

// Each control of the window as it is at creation.
const Expected controls[] = {
    {"Label1", 0, 0, 1935, 255, true, false, 0x00FF0000, 0x00FFFF00, false, "Morvek MP3 player"},
    {"Command1", 1920, 0, 495, 255, true, true, 0, 0, false, "||"},
    {"Command2", 2400, 0, 495, 255, true, true, 0, 0, false, ">"},
    {"Command3", 5040, 0, 375, 255, true, true, 0, 0, false, "/\\"},
    {"Label4", 120, 360, 5175, 255, true, true, 0x00FFB857, 0x00FFFFFF, true, "0/0 seconds"},
    {"Label2", 120, 600, 5175, 255, true, true, 0x00F08F0D, 0x00FFFFFF, true, "No file"},
    {"Label3", 120, 840, 5175, 255, true, true, 0x00FB5F00, 0x00FFFFFF, true, ""},
    {"Dir1", 120, 1080, 1935, 1380, true, true, 0x00FF0000, 0x00FFFF00, false, nullptr},
    {"File1", 2040, 1080, 3255, 1815, true, true, 0x00FF0000, 0x00FFFF00, false, nullptr},
    {"Drive1", 120, 2520, 1935, 315, true, true, 0x00FF2F39, 0x00FFFF00, false, nullptr},
    {"Image1", 480, 3000, 4425, 1485, true, true, 0, 0, true, nullptr},
    {"Mp3Play1", 1440, 5520, 735, 255, false, true, 0, 0, false, nullptr},
};

// The widgets must stand in the same order as the rows of controls, because one index serves both.
// An added control needs the same position in each. An unknown name gives null.
QWidget* control(Form1& f, const QString& name) {
    QWidget* all[] = {&f.Label1, &f.Command1, &f.Command2, &f.Command3, &f.Label4, &f.Label2,
                      &f.Label3, &f.Dir1,     &f.File1,    &f.Drive1,   &f.Image1, &f.Mp3Play1};
    for (int i = 0; i < int(std::size(all)); ++i)
        if (name == QLatin1String(controls[i].name))
            return all[i];
    return nullptr;
}

// The rows of an image that hold ink: pixels unlike the same place of the
// blank image, within the given rows.
struct Rows {
    int top = -1, bottom = -1; // none when -1
    // Both ends are included, and blank rows between them count too: top 3 and bottom 12 make 10.
    int count() const { return top < 0 ? 0 : bottom - top + 1; }
};

// Both images must have the same size. Comparing with the blank one cancels the background and
// border. The range includes from and excludes to.
Rows inkRows(const QImage& image, const QImage& blank, int from, int to) {
    Rows ink;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != blank.pixel(x, y)) {
                if (ink.top < 0)
                    ink.top = y;
                ink.bottom = y;
                // One differing pixel is enough to mark the row.
                break;
            }
    return ink;
}

// The widget painted as a screen of that pixel ratio paints it.
QImage paintedAt(QWidget& w, qreal ratio) {
    // The pixmap is sized in device pixels while the widget still paints in logical ones. A 345 by
    // 17 label at ratio 1.5 gets 518 by 26 after rounding.
    QPixmap pixmap(w.size() * ratio);
    pixmap.setDevicePixelRatio(ratio);
    w.render(&pixmap);
    return pixmap.toImage();
}

QString captionOf(QWidget* w) {
    if (auto* l = qobject_cast<QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->text();
    return {};
}

} // namespace

class WindowTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void controlsAtCreation_data();
    void controlsAtCreation();
    void windowAtCreation();
    void labelsDrawAccentedCapitalsWhole_data();
    void labelsDrawAccentedCapitalsWhole();
    void focusOrderFollowsTab();
    void listsMoveByArrowsHomeAndEnd();
    void rollUpToggles();
    void rollUpIgnoresOtherCaptions();

private:
    QTemporaryDir dir_;
    std::shared_ptr<RecordingControl::Log> log_ = std::make_shared<RecordingControl::Log>();
};

void WindowTest::initTestCase() {
    // A twip is 1/1440 inch, so 15 twips make a pixel at 96 dpi and the divisions by 15 hold there
    // alone.
    if (QGuiApplication::primaryScreen()->logicalDotsPerInchY() != 96)
        QSKIP("places are checked at 96 dpi");
    // Installed before a form is built, as the tests expect the controls to have this font.
    platform::installApplicationFont();
    QVERIFY(QDir::setCurrent(dir_.path()));
}

void WindowTest::controlsAtCreation_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(controls)); ++i)
        QTest::newRow(controls[i].name) << i;
}

void WindowTest::controlsAtCreation() {
    QFETCH(int, index);
    const Expected& e = controls[index];
    Form1 form(recordingFactory(log_));
    // A child reports itself visible only once its window is shown, so this must come before the
    // visibility check.
    form.show();
    QWidget* w = control(form, QString::fromLatin1(e.name));
    QVERIFY(w);

    // The table's values all divide evenly by 15: Label1's 1935 by 255 twips become 129 by 17
    // pixels.
    QCOMPARE(w->geometry(), QRect(e.left / 15, e.top / 15, e.width / 15, e.height / 15));
    QCOMPARE(w->isVisible(), e.visible);
    // An empty caption is still compared, as for Label3; a null pointer alone skips the check.
    if (e.caption)
        QCOMPARE(captionOf(w), QString::fromUtf8(e.caption));
    if (e.back || e.fore) {
        QCOMPARE(w->palette().color(w->backgroundRole()), platform::bgr(e.back));
        QCOMPARE(w->palette().color(w->foregroundRole()), platform::bgr(e.fore));
        if (qobject_cast<QLabel*>(w))
            QCOMPARE(w->autoFillBackground(), e.opaque);
    }
    // List views are frames too, but the table's border field does not describe theirs, so they
    // are left out.
    if (auto* frame = qobject_cast<QFrame*>(w); frame && !qobject_cast<QAbstractScrollArea*>(w))
        QCOMPARE(frame->frameShape() != QFrame::NoFrame, e.border);
    if (auto* label = qobject_cast<QLabel*>(w))
        QVERIFY(label->alignment() & Qt::AlignHCenter);
    QCOMPARE(w->font().family(), QStringLiteral("Tahoma"));
    QCOMPARE(w->font().pointSizeF(), 8.25);
}

void WindowTest::windowAtCreation() {
    Form1 form(recordingFactory(log_));
    QCOMPARE(form.geometry(), QRect(238, 140, 361, 305));
    // Equal limits mean that the user cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QCOMPARE(form.palette().color(QPalette::Window), QColor(0, 0, 255));
    QCOMPARE(form.title(), QString());
    QVERIFY(form.windowFlags() & Qt::Tool);
    QVERIFY(!(form.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(form.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(form.Timer1.interval(), 100);
    QCOMPARE(form.Timer2.interval(), 0);
    QCOMPARE(form.HScroll1.value() + form.VScroll1.value() + form.HScroll3.value(), 0);
    QCOMPARE(form.File1.pattern(), QStringLiteral("*.mp3"));
    const QList<QSize> sizes = form.windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(16, 16)) && sizes.contains(QSize(32, 32)));
    // Image1 is 295 by 99 pixels, which leaves two pixels on each side around the picture.
    QCOMPARE(form.Image1.picture().size(), QSize(291, 95));
    // 24-bit colour: no alpha in the picture as supplied.
    QVERIFY(!QImage(QStringLiteral(":/artwork/logo.png")).hasAlphaChannel());
    QVERIFY(!form.Command1.isDefault() && !form.Command2.isDefault() && !form.Command3.isDefault());
    QVERIFY(!form.Command1.autoDefault() && !form.Command2.autoDefault() &&
            !form.Command3.autoDefault());
}

void WindowTest::labelsDrawAccentedCapitalsWhole_data() {
    QTest::addColumn<QString>("label");
    QTest::addColumn<qreal>("ratio");
    // Four labels at three ratios give twelve rows. Zero is not a real ratio but marks the grab
    // from the label's own screen.
    for (const QString label : {"Label1", "Label4", "Label2", "Label3"})
        for (const qreal ratio : {0.0, 1.5, 2.0})
            QTest::newRow(qPrintable(ratio == 0 ? label + QStringLiteral(" on its screen")
                                                : QStringLiteral("%1 at %2").arg(label).arg(ratio)))
                << label << ratio;
}

void WindowTest::labelsDrawAccentedCapitalsWhole() {
    QFETCH(QString, label);
    QFETCH(qreal, ratio);
    const bool onScreen = ratio == 0; // grabbed as its own screen shows it
    const QString accented = QString::fromUtf8("ÄÖÜ ÉÈÊ Ångström");
    const QString plain = QStringLiteral("AOU EEE Angstrom");
    Form1 form(recordingFactory(log_));
    form.show();
    auto* l = static_cast<platform::Label*>(control(form, label));
    // Each call replaces the caption and returns a separate image, so earlier images stay valid.
    auto draw = [&](const QString& caption) {
        l->setCaption(caption);
        return onScreen ? l->grab().toImage() : paintedAt(*l, ratio);
    };
    // The marker zero gives way to the screen's real ratio, which the row limits and the free
    // drawing below need.
    if (onScreen)
        ratio = l->devicePixelRatioF();
    const QImage blank = draw(QString());
    const QImage withMarks = draw(accented);
    const QImage withoutMarks = draw(plain);
    // The device rows wholly inside the border: ink drawn over it or past it
    // is cut.
    const int top = int(std::ceil(l->contentsRect().top() * ratio));
    // bottom() is the last row inside, hence the + 1. Rounding inward drops partly covered rows:
    // contents from 1 to 15 at ratio 1.5 give device rows 2 up to, not including, 24.
    const int bottom = int(std::floor((l->contentsRect().bottom() + 1) * ratio));
    const Rows marked = inkRows(withMarks, blank, top, bottom);
    const Rows capitals = inkRows(withoutMarks, blank, top, bottom);

    // The same texts drawn free, with room all round: what whole marks are.
    auto free = [&](const QString& text) {
        // The baseline at 40 of 60 leaves room above and below. Text and background colours may
        // differ from the label's, so only row positions are compared.
        QImage image(QSize(l->width(), 60) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::white);
        if (!text.isEmpty()) {
            QPainter p(&image);
            p.setFont(l->font());
            p.setPen(Qt::black);
            p.drawText(QPointF(2, 40), text);
        }
        return image;
    };
    const QImage freeBlank = free(QString());
    const Rows freeMarked = inkRows(free(accented), freeBlank, 0, freeBlank.height());
    const Rows freeCapitals = inkRows(free(plain), freeBlank, 0, freeBlank.height());
    // Without this gap between marks and capitals, the comparison below could pass with nothing to
    // prove.
    QVERIFY(freeCapitals.top - freeMarked.top >= 2); // the font has marks to show

    // Two texts without ink would both have top -1 and give a difference of zero, so ink is
    // required first.
    QVERIFY2(capitals.count() > 0 && marked.count() > 0, "the texts show");
    // Every row of the marks above the capitals, and every row from the marks
    // down to the descenders, as drawn free.
    QCOMPARE(capitals.top - marked.top, freeCapitals.top - freeMarked.top);
    QCOMPARE(marked.count(), freeMarked.count());
    QCOMPARE(capitals.count(), freeCapitals.count());
}

void WindowTest::focusOrderFollowsTab() {
    Form1 form(recordingFactory(log_));
    form.show();
    form.activateWindow();
    // Keyboard focus needs an active window, so the test waits for activation before reading the
    // focus widget.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QCOMPARE(QApplication::focusWidget(), &form.Drive1);
    const QWidget* order[] = {&form.Dir1,     &form.File1,    &form.Command1,
                              &form.Command2, &form.Command3, &form.Drive1};
    // Starting from Drive1, six presses visit the other five controls and come back, which shows
    // that the order is a closed ring.
    for (const QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void WindowTest::listsMoveByArrowsHomeAndEnd() {
    QTemporaryDir here;
    for (const char* d : {"a", "b", "c"})
        QVERIFY(QDir(here.path()).mkpath(d));
    for (const char* f : {"x.mp3", "y.mp3", "z.mp3"}) {
        QFile file(QDir(here.path()).filePath(f));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The form's lists take their starting folder from the current directory when it is built, so
    // the directory is changed before that. It is set back afterwards because this folder is
    // removed when the test ends.
    QVERIFY(QDir::setCurrent(here.path()));
    Form1 form(recordingFactory(log_));
    QVERIFY(QDir::setCurrent(dir_.path()));
    // The lambda holds here by reference; here is declared before the form and so outlives it.
    form.Drive1.setVolumeSource([&here] {
        return std::vector<platform::Volume>{
            {"/", {}}, {here.filePath("a"), {}}, {here.filePath("b"), {}}};
    });
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // The file and folder lists are item views and the drive list is a combo box, so the row is
    // read in two ways.
    auto current = [](QWidget* list) {
        if (auto* view = qobject_cast<QAbstractItemView*>(list))
            return view->currentIndex().row();
        return static_cast<QComboBox*>(list)->currentIndex();
    };
    auto rows = [](QWidget* list) {
        if (auto* view = qobject_cast<QAbstractItemView*>(list))
            return view->model()->rowCount();
        return static_cast<QComboBox*>(list)->count();
    };
    // The drive list last: choosing a drive moves the other two.
    for (QWidget* list : {static_cast<QWidget*>(&form.File1), static_cast<QWidget*>(&form.Dir1),
                          static_cast<QWidget*>(&form.Drive1)}) {
        const QByteArray name = list->metaObject()->className();
        // With fewer than three rows, the last row and row 1 could be the same and End would not
        // be told apart from Down.
        QVERIFY2(rows(list) >= 3, name);
        list->setFocus();
        // The order matters: End leaves the first row so that Home has to move, and Down then
        // starts from row 0.
        QTest::keyClick(list, Qt::Key_End);
        QVERIFY2(current(list) == rows(list) - 1, name);
        QTest::keyClick(list, Qt::Key_Home);
        QVERIFY2(current(list) == 0, name);
        QTest::keyClick(list, Qt::Key_Down);
        QVERIFY2(current(list) == 1, name);
        QTest::keyClick(list, Qt::Key_Up);
        QVERIFY2(current(list) == 0, name);
    }
}

void WindowTest::rollUpToggles() {
    Form1 form(recordingFactory(log_));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QPoint corner = form.pos();
    const int width = form.width();

    // Repeating the pair shows that height, width and position do not drift from one toggle to the
    // next.
    for (int pair = 0; pair < 3; ++pair) {
        QTest::mouseClick(&form.Command3, Qt::LeftButton);
        QCOMPARE(form.Command3.caption(), QStringLiteral("\\/"));
        // The strip of the label and the buttons, whole; the outer height
        // as the designed frame gives it, to the design's grid.
        QCOMPARE(form.height(), form.Label1.height());
        QVERIFY(qAbs(form.outerHeight() - 570.0) <= 15.0);
        QTest::mouseClick(&form.Command3, Qt::LeftButton);
        QCOMPARE(form.Command3.caption(), QStringLiteral("/\\"));
        QCOMPARE(form.height(), 305);
        // 4900 twips are not a whole number of pixels: 326 give 4890 and 327 give 4905, both
        // within the one-pixel tolerance.
        QVERIFY(qAbs(form.outerHeight() - 4900.0) <= 15.0); // whole pixels
        QCOMPARE(form.pos(), corner);
        QCOMPARE(form.width(), width);
    }
    QVERIFY(form.Label1.isVisible()); // the top strip stays
    // Unrolling must not reveal the control that was hidden at creation.
    QVERIFY(!form.Mp3Play1.isVisible());
}

void WindowTest::rollUpIgnoresOtherCaptions() {
    Form1 form(recordingFactory(log_));
    form.show();
    const QSize before = form.size();
    // The button's caption is also the toggle's state. With a space between the strokes it matches
    // neither state, and the click must then change neither caption nor size.
    form.Command3.setCaption(QStringLiteral("/ \\"));
    form.Command3_Click();
    QCOMPARE(form.Command3.caption(), QStringLiteral("/ \\"));
    QCOMPARE(form.size(), before);
}

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
