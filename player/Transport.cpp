/*
 * Runs the start/stop button and the pause button. Command2's caption holds whether a track is
 * started, Timer2's interval whether the seconds are counted.
 */
#include "Form1.h"
#include "platform/errors/Trap.h"

namespace player {

void Form1::Command2_Click() {
    // An error skips the steps that are left but undoes none: if OpenFile raises, the caption
    // already reads "Stop".
    platform::onErrorGoToEnd([this] {
        if (Command2.caption() == QStringLiteral(">")) {
            HScroll3.setValue(0);
            Command2.setCaption(QStringLiteral("Stop"));
            // Only the root "/" already ends in the separator.
            const QString separator =
                Dir1.path().endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/");
            const QString path = Dir1.path() + separator + File1.fileName();
            Mp3Play1.OpenFile(path, QString());
            Mp3Play1.Play();
            ShowTrackInfo();
            Timer2.setInterval(1000);
        } else if (Command2.caption() == QStringLiteral("Stop")) {
            Timer2.setInterval(0);
            Label4.setCaption(QStringLiteral("0 seconds"));
            HScroll3.setValue(0);
            Command2.setCaption(QStringLiteral(">"));
            Mp3Play1.Stop();
            Label2.setCaption(QStringLiteral("No file"));
            Label3.setCaption(QString());
            Mp3Play1.CloseFile();
        }
    });
}

void Form1::Command1_Click() {
    Mp3Play1.Pause();
    // The interval alone picks the direction, so a click while stopped also turns 0 into 1000.
    if (Timer2.interval() == 0)
        Timer2.setInterval(1000);
    else if (Timer2.interval() == 1000)
        Timer2.setInterval(0);
}

} // namespace player
