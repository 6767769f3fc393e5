/*
 * Toggles the window between outer heights 570 and 4900, with the button's caption as the only
 * state.
 */
#include "Form1.h"

namespace player {

void Form1::Command3_Click() {
    if (Command3.caption() == QStringLiteral("/\\")) {
        setOuterHeight(570);
        Command3.setCaption(QStringLiteral("\\/"));
    } else if (Command3.caption() == QStringLiteral("\\/")) {
        setOuterHeight(4900);
        Command3.setCaption(QStringLiteral("/\\"));
    }
}

} // namespace player
