#include "Form1.h"

namespace player {
namespace {

// The closing frame is not the opening one mirrored: only its inner marks
// are reversed.
const QString TextA =
    QStringLiteral("\u00AB\u00B7\u00B1\u00F7\u00BBMorvek MP3 player\u00AB\u00F7\u00B1\u00B7\u00BB");
const QString TextB = QStringLiteral(
    "\u00AB\u00B7\u00B1\u00F7\u00BB\u00DF\u00FD Rulak\u00AB\u00F7\u00B1\u00B7\u00BB");
constexpr int Hold = 10;

} // namespace

// Four separate tests, not a chain: a phase set by one step is acted on by
// the next step within the same tick.
void Form1::Timer1_Timer() {
    if (HScroll1.value() == 0) {
        VScroll1.setValue(VScroll1.value() + 1);
        setTitle(TextA.left(VScroll1.value()));
        if (VScroll1.value() == TextA.size() + Hold)
            HScroll1.setValue(HScroll1.value() + 1);
    }
    if (HScroll1.value() == 1) {
        setTitle(QString());
        VScroll1.setValue(VScroll1.value() - 1);
        setTitle(TextA.right(VScroll1.value()));
        if (VScroll1.value() == 0)
            HScroll1.setValue(HScroll1.value() + 1);
    }
    if (HScroll1.value() == 2) {
        VScroll1.setValue(VScroll1.value() + 1);
        setTitle(TextB.left(VScroll1.value()));
        if (VScroll1.value() == TextB.size() + Hold)
            HScroll1.setValue(HScroll1.value() + 1);
    }
    if (HScroll1.value() == 3) {
        setTitle(QString());
        VScroll1.setValue(VScroll1.value() - 1);
        setTitle(TextB.right(VScroll1.value()));
        if (VScroll1.value() == 0) {
            HScroll1.setValue(0);
            VScroll1.setValue(0);
        }
    }
}

} // namespace player
