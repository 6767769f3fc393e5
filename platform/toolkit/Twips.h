#pragma once

namespace platform {

// Places and sizes are given in twips, 1/1440 inch: 15 to a pixel at 96 dpi.
// The screen's logical dpi scales them, so the layout keeps its proportions
// on a desktop with larger fonts.
int twipsToPixelsX(double twips);
int twipsToPixelsY(double twips);
double pixelsToTwipsY(int pixels);

struct Place {
    int left;
    int top;
    int width;
    int height;
};

} // namespace platform
