#include "Font.h"

#include <QApplication>
#include <QFile>
#include <QFontDatabase>

namespace platform {

QFont installApplicationFont() {
    const QString family = QStringLiteral("Tahoma");
    if (!QFontDatabase::hasFamily(family)) {
        for (const char* file :
             {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/fonts/truetype/wine/tahoma.ttf"}) {
            if (QFile::exists(QString::fromLatin1(file)) &&
                QFontDatabase::addApplicationFont(QString::fromLatin1(file)) >= 0)
                break;
        }
    }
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
