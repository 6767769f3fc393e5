/*
 * Converts between twips and pixels with the primary screen's logical dpi, read afresh at each
 * call, or 96 without a screen.
 */
#include "Twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>

namespace platform {
namespace {

double dpiX() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchX() : 96.0;
}

double dpiY() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

} // namespace

int twipsToPixelsX(double twips) {
    // Rounds to the nearest pixel: at 96 dpi, 100 twips are 6.67 pixels and give 7.
    return static_cast<int>(std::lround(twips * dpiX() / 1440.0));
}
int twipsToPixelsY(double twips) {
    return static_cast<int>(std::lround(twips * dpiY() / 1440.0));
}
double pixelsToTwipsY(int pixels) {
    return pixels * 1440.0 / dpiY();
}

} // namespace platform
