#pragma once

// The launcher starts the registration tool and then the player. The tool's
// box may come up before or after the player's window and take the keyboard
// from it; so the player is told which process that box belongs to, under
// this name in its environment, as the process id in decimal.
namespace platform {

inline constexpr char StartedWithVariable[] = "MORVEK_STARTED_WITH";

} // namespace platform
