/*
 * Reads the name a program carries in an ELF note of its own file. programNameOf reopens the
 * caller's descriptor for reading, walks the section headers and hands each note section of
 * acceptable size to nameIn, which returns the first match. ownProgramName runs the same path on
 * the running executable and keeps the answer.
 */
#include "platform/shell/ProgramName.h"

#include "platform/os/Fd.h"

#include <cstring>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <memory>
#include <sys/stat.h>

namespace platform {
namespace {

// Far above any program of ours; a bigger file is not looked into.
constexpr off_t MaxProgramSize = off_t(512) << 20;
// A note section of ours holds a few bytes.
constexpr std::size_t MaxNoteSection = 64 << 10;

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};

std::optional<std::string> nameIn(Elf_Data* data) {
    std::size_t offset = 0;
    GElf_Nhdr header;
    std::size_t nameAt = 0, descriptionAt = 0;
    while ((offset = gelf_getnote(data, offset, &header, &nameAt, &descriptionAt)) > 0) {
        const char* bytes = static_cast<const char*>(data->d_buf);
        // The size test comes first so that memcmp stays within both names; n_namesz counts the
        // terminator, so "Morvek" needs 7.
        if (header.n_type == ProgramNoteType &&
            header.n_namesz == std::strlen(ProgramNoteOwner) + 1 &&
            std::memcmp(bytes + nameAt, ProgramNoteOwner, header.n_namesz) == 0 &&
            header.n_descsz > 0) {
            const char* name = bytes + descriptionAt;
            // The descriptor size bounds the scan, so a name without a terminator ends there;
            // "abc" stored with size 4 gives three characters.
            return std::string(name, strnlen(name, header.n_descsz));
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> programNameOf(int fd) {
    // Opened for reading through the descriptor: a regular file, so opening
    // it has no effect of its own.
    const Fd file(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > MaxProgramSize)
        return std::nullopt;
    // libelf requires this version handshake before elf_begin.
    if (elf_version(EV_CURRENT) == EV_NONE)
        return std::nullopt;
    // Declared after file, so elf_end runs before the descriptor closes.
    const std::unique_ptr<Elf, ElfCloser> elf(elf_begin(file.get(), ELF_C_READ, nullptr));
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF)
        return std::nullopt;
    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf.get(), section)) != nullptr) {
        GElf_Shdr header;
        if (!gelf_getshdr(section, &header) || header.sh_type != SHT_NOTE ||
            header.sh_size > MaxNoteSection)
            continue;
        if (Elf_Data* data = elf_getdata(section, nullptr)) {
            if (auto name = nameIn(data))
                return name;
        }
    }
    return std::nullopt;
}

const std::optional<std::string>& ownProgramName() {
    // Worked out once, on the first call; a nullopt from a failed open is kept too.
    static const std::optional<std::string> name = [] {
        const Fd self(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
        return self.get() < 0 ? std::nullopt : programNameOf(self.get());
    }();
    return name;
}

} // namespace platform
