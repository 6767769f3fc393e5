// Draws the program's artwork: the player's icon (48, 32 and 16 pixels, and
// as SVG for the desktop's scalable icon), the logo banner of its window and the picture of the
// launcher's window. The output is committed; nothing in the build runs this. To draw it again,
// from the top of the tree:
//
//   cmake -S player/artwork/generator -B build-artwork
//   cmake --build build-artwork
//   QT_QPA_PLATFORM=offscreen build-artwork/make-artwork player/artwork launcher/artwork
//
// The letters come from DejaVu Sans Bold (Debian's fonts-dejavu-core), loaded
// from its file so that the result does not depend on what fontconfig prefers.

#include <QColor>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

const char* const kFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

// The standard 16-colour palette, in its usual order.
const QRgb kPalette16[16] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255),
};
constexpr int kBlack = 0;
constexpr int kNavy = 4;
constexpr int kWhite = 15;
constexpr int kClear = 16; // the one entry past the palette: fully transparent

struct Box {
    int left, top, width, height;
};

// The letter i, pixel by pixel, for each icon size: a dot, a stem with a
// serif to the upper left, and a foot. Drawn by hand because at 16 colours
// there is no anti-aliasing to hide a scaled outline's steps.
struct Letter {
    int size;
    int rim; // width of the black rim in pixels
    std::vector<Box> boxes;
};

const Letter kLetters[] = {
    {48, 3, {{21, 9, 6, 6}, {18, 18, 9, 3}, {21, 21, 6, 15}, {17, 36, 14, 3}}},
    {32, 2, {{14, 6, 4, 4}, {12, 12, 6, 2}, {14, 14, 4, 10}, {11, 24, 10, 2}}},
    {16, 1, {{7, 3, 2, 2}, {6, 6, 3, 1}, {7, 7, 2, 5}, {5, 12, 6, 1}}},
};

QImage drawIcon(const Letter& letter) {
    const int n = letter.size;
    QImage image(n, n, QImage::Format_Indexed8);
    QList<QRgb> table(std::begin(kPalette16), std::end(kPalette16));
    table.append(qRgba(0, 0, 0, 0));
    image.setColorTable(table);
    image.fill(kClear);

    // A pixel belongs to the disc when its centre lies inside the circle; the
    // outermost ring of those pixels is the rim.
    const double centre = n / 2.0;
    const double radius = n / 2.0 - 0.1;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            const double d = std::hypot(x + 0.5 - centre, y + 0.5 - centre);
            if (d <= radius - letter.rim)
                image.setPixel(x, y, kNavy);
            else if (d <= radius)
                image.setPixel(x, y, kBlack);
        }
    }
    for (const Box& b : letter.boxes)
        for (int y = b.top; y < b.top + b.height; ++y)
            for (int x = b.left; x < b.left + b.width; ++x)
                image.setPixel(x, y, kWhite);
    return image;
}

// The same icon as SVG: the disc, its rim and the letter's boxes, drawn from
// the pixel design so that it shows what the PNGs show at any size.
QByteArray iconSvg(const Letter& letter) {
    const double centre = letter.size / 2.0;
    const double radius = letter.size / 2.0 - 0.1;
    QByteArray svg = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%1\" "
                                    "height=\"%1\" viewBox=\"0 0 %1 %1\">\n"
                                    "  <circle cx=\"%2\" cy=\"%2\" r=\"%3\" fill=\"#000000\"/>\n"
                                    "  <circle cx=\"%2\" cy=\"%2\" r=\"%4\" fill=\"#000080\"/>\n")
                         .arg(letter.size)
                         .arg(centre)
                         .arg(radius)
                         .arg(radius - letter.rim)
                         .toUtf8();
    for (const Box& b : letter.boxes)
        svg += QStringLiteral("  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" "
                              "fill=\"#ffffff\"/>\n")
                   .arg(b.left)
                   .arg(b.top)
                   .arg(b.width)
                   .arg(b.height)
                   .toUtf8();
    return svg + "</svg>\n";
}

bool saveText(const QByteArray& text, const QDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()) {
        std::fprintf(stderr, "make-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Text as an outline scaled to fill `target` (keeping its proportions) and
// centred in it, so the layout does not hang on the font's line metrics.
QPainterPath fittedText(const QString& text, const QFont& font, const QRectF& target) {
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    const double scale =
        std::min(target.width() / bounds.width(), target.height() / bounds.height());
    QTransform t;
    t.translate(target.center().x(), target.center().y());
    t.scale(scale, scale);
    t.translate(-bounds.center().x(), -bounds.center().y());
    return t.map(path);
}

void paintLetters(QPainter& p, const QPainterPath& path, QColor light, QColor dark, QColor edge) {
    const QRectF r = path.boundingRect();
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0.0, light);
    fill.setColorAt(1.0, dark);
    p.fillPath(path, fill);
    p.strokePath(path, QPen(edge, 0.8));
}

const QColor kBlueLight(0x5a, 0x7c, 0xff), kBlueDark(0x00, 0x10, 0xc8), kBlueEdge(0x9c, 0xb4, 0xff);
const QColor kTealLight(0x2a, 0xe0, 0xd0), kTealDark(0x00, 0x80, 0x80), kTealEdge(0x8a, 0xf0, 0xe8);

// The title in two lines: the name large and blue, the rest smaller and teal.
void paintTitle(QPainter& p, const QFont& font, const QRectF& nameBox, const QRectF& restBox) {
    paintLetters(p, fittedText(QStringLiteral("Morvek"), font, nameBox), kBlueLight, kBlueDark,
                 kBlueEdge);
    paintLetters(p, fittedText(QStringLiteral("MP3 player"), font, restBox), kTealLight, kTealDark,
                 kTealEdge);
}

// The window's logo banner: 291 x 95, 24-bit, black ground.
QImage drawLogo(const QFont& font) {
    QImage image(291, 95, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    paintTitle(p, font, QRectF(8, 5, 275, 52), QRectF(30, 63, 231, 27));
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

// The launcher's picture: 308 x 125, 24-bit. A large version of the icon's
// disc beside the title.
QImage drawLauncherPicture(const QFont& font) {
    QImage image(308, 125, QImage::Format_RGB32);
    image.fill(Qt::black);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    const QRectF disc(12, 20, 85, 85);
    QRadialGradient shade(disc.center() - QPointF(14, 14), disc.width() * 0.75);
    shade.setColorAt(0.0, QColor(0, 0, 160));
    shade.setColorAt(1.0, QColor(0, 0, 96));
    p.setPen(QPen(QColor(0x57, 0xb8, 0xff), 2));
    p.setBrush(shade);
    p.drawEllipse(disc);
    p.fillPath(fittedText(QStringLiteral("i"), font, disc.adjusted(26, 16, -26, -16)), Qt::white);

    paintTitle(p, font, QRectF(110, 22, 186, 46), QRectF(118, 74, 170, 28));
    p.end();
    return image.convertToFormat(QImage::Format_RGB888);
}

bool save(const QImage& image, const QDir& dir, const char* name) {
    const QString path = dir.filePath(QString::fromLatin1(name));
    if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "make-artwork: cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: make-artwork PLAYER_ARTWORK_DIR LAUNCHER_ARTWORK_DIR\n");
        return 2;
    }
    const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kFontFile));
    if (id < 0) {
        std::fprintf(stderr, "make-artwork: cannot load %s (fonts-dejavu-core)\n", kFontFile);
        return 1;
    }
    QFont font(QFontDatabase::applicationFontFamilies(id).value(0));
    font.setBold(true);
    font.setPixelSize(200);

    const QDir playerDir(QString::fromLocal8Bit(argv[1]));
    const QDir launcherDir(QString::fromLocal8Bit(argv[2]));
    bool ok = true;
    ok &= save(drawIcon(kLetters[0]), playerDir, "icon-48.png");
    ok &= save(drawIcon(kLetters[1]), playerDir, "icon-32.png");
    ok &= save(drawIcon(kLetters[2]), playerDir, "icon-16.png");
    ok &= saveText(iconSvg(kLetters[1]), playerDir, "icon.svg");
    ok &= save(drawLogo(font), playerDir, "logo.png");
    ok &= save(drawLauncherPicture(font), launcherDir, "picture.png");
    return ok ? 0 : 1;
}
