#pragma once

#include "platform/toolkit/CommandButton.h"
#include "platform/toolkit/Counter.h"
#include "platform/toolkit/DirListBox.h"
#include "platform/toolkit/DriveListBox.h"
#include "platform/toolkit/FileListBox.h"
#include "platform/toolkit/Image.h"
#include "platform/toolkit/Label.h"
#include "platform/toolkit/Timer.h"
#include "platform/toolkit/ToolWindow.h"
#include "player/Mp3PlaySite.h"

#include <functional>
#include <memory>

namespace platform::com {
class Dispatch;
}

namespace player {

// Makes the playback control that the window hosts. The program's own
// creates it from its registration record; tests hand in a stand-in.
using ControlFactory = std::function<std::unique_ptr<platform::com::Dispatch>()>;
ControlFactory controlFromRegistration();

// The player's one window. All of the player's state lives in these
// controls; the handlers below share nothing else.
class Form1 : public platform::ToolWindow {
public:
    explicit Form1(const ControlFactory& makeControl = controlFromRegistration());

    // Runs the load handler; the caller shows the window after it.
    void load();

    platform::Label Label1;
    platform::CommandButton Command1;
    platform::CommandButton Command2;
    platform::CommandButton Command3;
    platform::Label Label4;
    platform::Label Label2;
    platform::Label Label3;
    platform::DirListBox Dir1;
    platform::FileListBox File1;
    platform::DriveListBox Drive1;
    platform::Image Image1;
    platform::Counter HScroll3;
    platform::Counter HScroll1;
    platform::Counter VScroll1;
    Mp3PlaySite Mp3Play1;
    platform::Timer Timer1;
    platform::Timer Timer2;

    // Handlers, each named for its control and event.
    void Form_Load();
    void ShowTrackInfo();
    void Command1_Click();
    void Command2_Click();
    void Command3_Click();
    void Drive1_Change();
    void Dir1_Change();
    void Timer1_Timer();
    void Timer2_Timer();
};

} // namespace player
