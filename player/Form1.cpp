/*
 * Builds the player's window: creates the controls, places and colours them, sets the tab order
 * and the spoken names, and binds events to handlers. The order in the constructor matters: the
 * artwork is registered before any picture is loaded from it, and the handlers are bound after the
 * rest of the set-up. Loading is a separate step that the caller starts through load(). The
 * playback control comes from a factory, so the window does not depend on how it is made.
 */
#include "Form1.h"

#include "mp3play/Members.h"
#include "platform/com/Dispatch.h"
#include "platform/errors/Trap.h"
#include "platform/toolkit/Handler.h"

#include <QIcon>

// The artwork is compiled into the player's library; a static library's
// resources are only there once asked for by name.
static void initArtwork() {
    // The macro declares a function at the place it is used and so does not work inside a
    // namespace; that is why this helper stands outside.
    Q_INIT_RESOURCE(artwork);
}

namespace player {
namespace {

using platform::LabelStyle;
using platform::Place;

// Blue is in the highest of the three colour bytes and red in the lowest, the reverse of the usual
// web order: 0x00FFFF00 is blue plus green, hence cyan.
constexpr std::uint32_t Blue = 0x00FF0000;
constexpr std::uint32_t Cyan = 0x00FFFF00;
constexpr std::uint32_t White = 0x00FFFFFF;

// There are 1440 twips to an inch, so at 96 dots per inch a width of 1935 comes to 129 pixels.
void place(QWidget& control, const Place& twips) {
    control.setGeometry(platform::twipsToPixelsX(twips.left), platform::twipsToPixelsY(twips.top),
                        platform::twipsToPixelsX(twips.width),
                        platform::twipsToPixelsY(twips.height));
}

QIcon playerIcon() {
    QIcon icon;
    icon.addFile(QStringLiteral(":/artwork/icon-16.png"), QSize(16, 16));
    icon.addFile(QStringLiteral(":/artwork/icon-32.png"), QSize(32, 32));
    return icon;
}

} // namespace

// Nothing is created here: the object is made when the returned function is called, which the
// constructor does once.
ControlFactory controlFromRegistration() {
    return [] {
        return platform::com::createObject(QLatin1String(mp3play::members::ProgId));
    };
}

// Members are built in the order the class declares them, before the body runs. Image1 therefore
// starts with an empty picture, as the artwork is not registered yet, and makeControl is called
// when the visible controls already exist.
Form1::Form1(const ControlFactory& makeControl)
    : platform::ToolWindow({3570, 2100, 5415, 4575}, Blue),
      Label1(this, LabelStyle{Blue, Cyan, false, false}, QStringLiteral("Morvek MP3 player")),
      Command1(this, QStringLiteral("||")), Command2(this, QStringLiteral(">")),
      Command3(this, QStringLiteral("/\\")),
      Label4(this, LabelStyle{0x00FFB857, White, true, true}, QStringLiteral("0/0 seconds")),
      Label2(this, LabelStyle{0x00F08F0D, White, true, true}, QStringLiteral("No file")),
      Label3(this, LabelStyle{0x00FB5F00, White, true, true}, QString()), Dir1(this), File1(this),
      Drive1(this), Image1(this, QPixmap(), true), Mp3Play1(this, makeControl()), Timer1(this, 100),
      Timer2(this, 0) {
    // Must come before the icon and the logo, whose ":/artwork" paths lead nowhere until this has
    // run.
    initArtwork();
    setWindowIcon(playerIcon());
    Image1.setPicture(QPixmap(QStringLiteral(":/artwork/logo.png")));

    // The numbers are left, top, width and height in twips. Neighbours overlap by 15 on purpose of
    // layout: Command1 ends at 1920 + 495 = 2415, while Command2 starts at 2400.
    place(Label1, {0, 0, 1935, 255});
    place(Command1, {1920, 0, 495, 255});
    place(Command2, {2400, 0, 495, 255});
    place(Command3, {5040, 0, 375, 255});
    place(Label4, {120, 360, 5175, 255});
    place(Label2, {120, 600, 5175, 255});
    place(Label3, {120, 840, 5175, 255});
    place(Dir1, {120, 1080, 1935, 1380});
    place(File1, {2040, 1080, 3255, 1815});
    place(Drive1, {120, 2520, 1935, 315});
    place(Image1, {480, 3000, 4425, 1485});
    place(Mp3Play1, {1440, 5520, 735, 255});
    Mp3Play1.hide(); // it has nothing to show

    Dir1.setColours(Blue, Cyan);
    File1.setColours(Blue, Cyan);
    File1.setPattern(QStringLiteral("*.mp3"));
    Drive1.setColours(0x00FF2F39, Cyan);

    // Each call puts the second control right after the first, so the pairs form a chain and must
    // stay in this order. It runs from drive to folder to file, the way a choice narrows down.
    setTabOrder(&Drive1, &Dir1);
    setTabOrder(&Dir1, &File1);
    setTabOrder(&File1, &Command1);
    setTabOrder(&Command1, &Command2);
    setTabOrder(&Command2, &Command3);
    setTabOrder(&Command3, &Mp3Play1);
    Drive1.setFocus();

    // What a screen reader says: words where the captions are signs, a name
    // for each list, and what each information line is about. The window's
    // name stays put while the marquee writes its title.
    setAccessibleName(QStringLiteral("Morvek MP3 player"));
    // Each pair is a caption and the words spoken for it. A caption changed in the initialisers or
    // by a handler needs its pair changed here too.
    Command1.setSpokenCaptions({{QStringLiteral("||"), QStringLiteral("Pause")}});
    Command2.setSpokenCaptions({{QStringLiteral(">"), QStringLiteral("Play")},
                                {QStringLiteral("Stop"), QStringLiteral("Stop")}});
    Command3.setSpokenCaptions({{QStringLiteral("/\\"), QStringLiteral("Roll up")},
                                {QStringLiteral("\\/"), QStringLiteral("Unroll")}});
    Dir1.setAccessibleName(QStringLiteral("Folders"));
    File1.setAccessibleName(QStringLiteral("Files"));
    Drive1.setAccessibleName(QStringLiteral("Drive"));
    Image1.setAccessibleName(QStringLiteral("Morvek MP3 player logo"));
    Label4.setAccessibleDescription(QStringLiteral("Elapsed time"));
    Label2.setAccessibleDescription(QStringLiteral("Title and artist"));
    Label3.setAccessibleDescription(QStringLiteral("Album and year"));

    using platform::bindHandler;
    // Bound last, so a signal sent by the set-up above does not reach a handler of a half-prepared
    // window.
    bindHandler(&Command1, &QPushButton::clicked, this, &Form1::Command1_Click);
    bindHandler(&Command2, &QPushButton::clicked, this, &Form1::Command2_Click);
    bindHandler(&Command3, &QPushButton::clicked, this, &Form1::Command3_Click);
    // A new drive sets the path of Dir1, and a change in Dir1 sets the path of File1; these two
    // bindings carry a choice down the lists.
    bindHandler(&Drive1, &platform::DriveListBox::changed, this, &Form1::Drive1_Change);
    bindHandler(&Dir1, &platform::DirListBox::changed, this, &Form1::Dir1_Change);
    bindHandler(&Timer1, &platform::Timer::timeout, this, &Form1::Timer1_Timer);
    bindHandler(&Timer2, &platform::Timer::timeout, this, &Form1::Timer2_Timer);
}

// The constructor does not run Form_Load, so it has to be started here, once the controls and
// bindings are in place.
void Form1::load() {
    platform::runHandler([this] { Form_Load(); });
}

} // namespace player
