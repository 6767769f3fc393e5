#pragma once

// The fuzzer's bytes as a file that lives in memory (memfd): the parsers
// take a descriptor and read it with pread, as they read a track, without a
// disk write per input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace morvek::fuzz {

class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("morvek-fuzz", MFD_CLOEXEC)) {
        if (fd_ < 0)
            std::abort();
    }
    ~MemoryFile() { ::close(fd_); }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    // Holds exactly these bytes from now on.
    void hold(const std::uint8_t* data, std::size_t size) {
        if (::ftruncate(fd_, 0) != 0)
            std::abort();
        for (std::size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0)
                std::abort();
            done += static_cast<std::size_t>(n);
        }
    }

    int fd() const { return fd_; }
    // A name that opens the same file afresh.
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_;
};

// One for the whole run.
inline MemoryFile& memoryFile() {
    static MemoryFile file;
    return file;
}

// The longest text any tag may give: a frame or an item of at most 64 KiB,
// its values joined with " / " (three characters for each separating NUL).
inline constexpr std::size_t MostTextUnits = 3 * 64 * 1024;

} // namespace morvek::fuzz
