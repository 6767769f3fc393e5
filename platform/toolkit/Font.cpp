#include "Font.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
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

} // namespace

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
