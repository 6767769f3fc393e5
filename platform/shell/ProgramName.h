#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// A program's own name, kept in its file as an ELF note, so that a file can be
// known for a copy of a program whatever it is called and wherever it lies:
// an installed launcher reached through a link in /usr/bin, or another
// build's. A program that names itself so is never started by itself
// (platform/shell/Shell.h).
namespace platform {

template <std::size_t N> struct ProgramNameNote {
    std::uint32_t nameSize;
    std::uint32_t descriptionSize;
    std::uint32_t type;
    char owner[8];
    char name[(N + 3) / 4 * 4];
};

inline constexpr const char* ProgramNoteOwner = "Morvek";
inline constexpr std::uint32_t ProgramNoteType = 1;

// The name a program file gives itself, or nullopt when it gives none (a
// script, another maker's program) or is no ELF file. `fd` may be an O_PATH
// descriptor.
std::optional<std::string> programNameOf(int fd);

// The name the running program gives itself.
const std::optional<std::string>& ownProgramName();

} // namespace platform

// Names the program this appears in; once per program, at namespace scope.
#define MORVEK_PROGRAM_NAME(text)                                                                  \
    [[gnu::used, gnu::section(".note.morvek.program"),                                             \
      gnu::aligned(4)]] static const ::platform::ProgramNameNote<sizeof(text)>                     \
        morvekProgramName {                                                                        \
        7, sizeof(text), ::platform::ProgramNoteType, "Morvek", text                               \
    }
