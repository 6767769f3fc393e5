#include "Font.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QRawFont>
#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <fontconfig/fontconfig.h>

namespace platform {
namespace {

// Asked of fontconfig, which answers from its cache: Qt's own hasFamily()
// would first enumerate every installed font into its database.
bool familyInstalled(const char* family) {
    FcPattern* pattern = FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr);
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = pattern && objects ? FcFontList(nullptr, pattern, objects) : nullptr;
    const bool found = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    if (objects)
        FcObjectSetDestroy(objects);
    if (pattern)
        FcPatternDestroy(pattern);
    return found;
}

// usWinAscent: a big-endian 16-bit field at byte 74 of the OS/2 table, in
// font units.
int windowsAscentUnits(const QRawFont& raw) {
    const QByteArray os2 = raw.fontTable("OS/2");
    if (os2.size() < 76)
        return 0;
    return qFromBigEndian<quint16>(os2.constData() + 74);
}

} // namespace

int lineAscent(const QFont& font, qreal ratio) {
    // Measured once a font and ratio: a paint asks for it each time.
    static QHash<QString, int> known;
    const QString key = font.key() + QLatin1Char('@') + QString::number(ratio);
    if (const auto found = known.constFind(key); found != known.cend())
        return *found;

    const QRawFont raw = QRawFont::fromFont(font);
    const int units = raw.isValid() ? windowsAscentUnits(raw) : 0;
    int ascent = QFontMetrics(font).ascent() * ratio;
    if (units > 0 && raw.unitsPerEm() > 0)
        ascent = std::max(ascent, qRound(units * raw.pixelSize() * ratio / raw.unitsPerEm()));
    // A font's marks may rise above its Windows ascent (this Tahoma's grave
    // does), and scaled text is drawn unhinted, at the outline's own height:
    // the capitals of Latin-1 drawn as a label draws them say what they take.
    const QString capitals = QStringLiteral("ÀÁÂÃÄÅÈÉÊËÌÍÎÏÒÓÔÕÖÙÚÛÜÝ");
    const QFontMetrics metrics(font);
    const int deviceBaseline = int(std::ceil(2 * metrics.height() * ratio));
    QImage image(QSize(metrics.horizontalAdvance(capitals) + 4, 3 * metrics.height()) * ratio,
                 QImage::Format_Grayscale8);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(2, deviceBaseline / ratio), capitals);
    }
    for (int y = 0; y < deviceBaseline; ++y) {
        const uchar* row = image.constScanLine(y);
        if (std::any_of(row, row + image.width(), [](uchar grey) { return grey != 255; })) {
            ascent = std::max(ascent, deviceBaseline - y);
            break;
        }
    }
    known.insert(key, ascent);
    return ascent;
}

QFont installApplicationFont() {
    const QString family = QStringLiteral("Tahoma");
    // Once a process: fontconfig does not see the fonts Qt adds itself.
    static const bool checked = [&family] {
        if (!familyInstalled(family.toUtf8().constData())) {
            for (const char* file : {"/usr/share/wine/fonts/tahoma.ttf",
                                     "/usr/share/fonts/truetype/wine/tahoma.ttf"}) {
                if (QFile::exists(QString::fromLatin1(file)) &&
                    QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0)
                    break;
            }
        }
        return true;
    }();
    (void)checked;
    QFont font(family);
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(8.25);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    QApplication::setFont(font);
    return font;
}

} // namespace platform
