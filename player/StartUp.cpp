/*
 * Starts the first track when the window loads and fills the track labels from its tags.
 */
#include "Form1.h"
#include "platform/user32/SetWindowPos.h"

namespace player {

using namespace platform::user32;

void Form1::Form_Load() {
    // The two flags make the zero position and size ignored; only the stacking order changes.
    SetWindowPos(static_cast<HWND>(winId()), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE);
    Mp3Play1.OpenFile(QStringLiteral("deftones - change.mp3"), QString());
    Mp3Play1.Play();
    ShowTrackInfo();
    Timer2.setInterval(1000);
    // With this caption the button's next click stops.
    Command2.setCaption(QStringLiteral("Stop"));
}

void Form1::ShowTrackInfo() {
    const QString title = Mp3Play1.TitleText();
    const QString artist = Mp3Play1.ArtistText();
    Label2.setCaption(title + QStringLiteral(" by ") + artist);
    const QString album = Mp3Play1.AlbumText();
    const QString extra = Mp3Play1.ExtraTagText();
    Label3.setCaption(QStringLiteral("From album ") + album + QStringLiteral("; ") + extra);
}

} // namespace player
