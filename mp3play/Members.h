#pragma once

// What the Mp3Play control answers to, in one place for the control, its
// host and the tests: its class id, its program id, and each member's
// dispatch id with its name. The host and the control are built apart and
// meet only through these numbers.

#include <cstdint>
#include <string_view>

namespace mp3play::members {

inline constexpr const char* ClassId = "{3B00B10D-6EF0-11D1-A6AA-0020AFE4DE54}";
inline constexpr const char* ProgId = "MPEGPLAYLib.Mp3Play";

enum DispId : std::int32_t {
    OpenFile = 17,
    Play = 18,
    Pause = 19,
    Stop = 21,
    CloseFile = 22,
    PlayState = 24,
    LengthSeconds = 37,
    ArtistText = 41,
    TitleText = 44,
    ExtraTagText = 46,
    AlbumText = 48,
};

// What PlayState answers. The window's handlers never ask it (they take
// no notice of a track's end); what the desktop is told of the player does.
namespace play_state {
inline constexpr std::int32_t NoFile = 0;
// Open, not playing: not started, stopped, or played to its end.
inline constexpr std::int32_t NotPlaying = 1;
inline constexpr std::int32_t Playing = 2;
inline constexpr std::int32_t Paused = 3;
} // namespace play_state

struct Member {
    DispId id;
    std::string_view name;
};

inline constexpr Member All[] = {
    {OpenFile, "OpenFile"},
    {Play, "Play"},
    {Pause, "Pause"},
    {Stop, "Stop"},
    {CloseFile, "CloseFile"},
    {PlayState, "PlayState"},
    {LengthSeconds, "LengthSeconds"},
    {ArtistText, "ArtistText"},
    {TitleText, "TitleText"},
    {ExtraTagText, "ExtraTagText"},
    {AlbumText, "AlbumText"},
};

// The member's name, or an empty view for an id the control does not have.
constexpr std::string_view nameOf(std::int32_t id) {
    for (const Member& m : All)
        if (m.id == id)
            return m.name;
    return {};
}

} // namespace mp3play::members
