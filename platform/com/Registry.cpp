#include "platform/com/Registry.h"

#include "platform/os/Fd.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <pwd.h>
#include <random>
#include <span>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace platform::com {
namespace {

// The layout of a record, in one place: its first line names the kind and
// version, one "key=value" line follows per key in this order, and "end"
// closes it, so a file cut short never reads as whole.
struct Layout {
    const char* magic;
    std::span<const char* const> keys;
};
constexpr std::array<const char*, 3> ClassKeys = {"clsid", "progid", "module"};
constexpr std::array<const char*, 1> ProgIdKeys = {"clsid"};
constexpr Layout ClassLayout{"morvek-class 1", ClassKeys};
constexpr Layout ProgIdLayout{"morvek-progid 1", ProgIdKeys};
// Records are a few lines; anything much larger is not one of ours.
constexpr std::size_t MaxRecordSize = 64 * 1024;

void setError(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
}

std::optional<fs::path> dataHome() {
    // A relative XDG_DATA_HOME is invalid by the base-directory rules and is
    // ignored, so a record never lands relative to whatever the current
    // directory happens to be.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/')
        return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (!home || *home != '/') {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    if (!home || *home != '/')
        return std::nullopt;
    return fs::path(home) / ".local" / "share";
}

// Only the user's own, that no one else may write, is a records folder or a
// record: anything else may have been put there to be believed.
bool isOwnAndPrivate(const struct stat& st) {
    return st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Creates the folders of `path` that are missing, each 0700 whatever the
// umask (mkdir's mode passes through it).
void createFolders(const fs::path& path) {
    fs::path prefix;
    for (const fs::path& part : path) {
        prefix /= part;
        if (::mkdir(prefix.c_str(), 0700) == 0)
            ::chmod(prefix.c_str(), 0700);
    }
}

// Opens one folder below `parent` without following a link, creating it
// when asked; a folder that is not the user's own and private is refused.
Fd openFolder(int parent, const char* name, bool create, const std::string& shown,
              std::string* error, bool* absent) {
    if (create && ::mkdirat(parent, name, 0700) == 0) {
        Fd made(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (made)
            ::fchmod(made.get(), 0700);
    }
    Fd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!folder || ::fstat(folder.get(), &st) != 0) {
        if (absent)
            *absent = errno == ENOENT;
        setError(error, errno == ENOTDIR || errno == ELOOP
                            ? shown + " is not a folder"
                            : "cannot open " + shown + ": " + std::strerror(errno));
        return Fd();
    }
    if (!isOwnAndPrivate(st)) {
        setError(error, shown + " is not the user's own private folder");
        return Fd();
    }
    return folder;
}

// The folder of one kind of record: <data home>/morvek/<kind>.
// `absent` tells a folder that is not there from one that is refused.
Fd openRecords(const char* kind, bool create, std::string* error, bool* absent = nullptr) {
    const auto base = dataHome();
    if (!base) {
        setError(error, "no home directory for the class records");
        return Fd();
    }
    if (create)
        createFolders(*base);
    Fd home(::open(base->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!home) {
        if (absent)
            *absent = errno == ENOENT;
        setError(error, "cannot open " + base->string() + ": " + std::strerror(errno));
        return Fd();
    }
    const fs::path store = *base / "morvek";
    Fd top = openFolder(home.get(), "morvek", create, store.string(), error, absent);
    if (!top)
        return Fd();
    return openFolder(top.get(), kind, create, (store / kind).string(), error, absent);
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::optional<std::string> canonicalClsid(const std::string& clsid) {
    static constexpr const char* Shape = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
    if (clsid.size() != std::strlen(Shape))
        return std::nullopt;
    std::string out = clsid;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (Shape[i] == 'X') {
            if (!isHex(out[i]))
                return std::nullopt;
            if (out[i] >= 'a' && out[i] <= 'f')
                out[i] = static_cast<char>(out[i] - 'a' + 'A');
        } else if (out[i] != Shape[i]) {
            return std::nullopt;
        }
    }
    return out;
}

bool validProgId(const std::string& progId) {
    if (progId.empty() || progId.size() > 200 || progId.front() == '.')
        return false;
    if (progId.find("..") != std::string::npos)
        return false;
    for (unsigned char c : progId) {
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\')
            return false;
    }
    return true;
}

// A whole record; nullopt when it is missing, a link, not the user's own and
// private, not a regular file (a FIFO does not block: it is opened without
// waiting and then refused) or too big.
std::optional<std::string> readRecord(int folder, const std::string& name) {
    Fd file(
        ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || !isOwnAndPrivate(st) ||
        st.st_size > static_cast<off_t>(MaxRecordSize))
        return std::nullopt;
    std::string data(MaxRecordSize + 1, '\0');
    std::size_t have = 0;
    while (have < data.size()) {
        const ssize_t n = ::read(file.get(), data.data() + have, data.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        have += static_cast<std::size_t>(n);
    }
    if (have > MaxRecordSize)
        return std::nullopt;
    data.resize(have);
    return data;
}

std::string formatRecord(const Layout& layout, const std::vector<std::string>& values) {
    std::string text = std::string(layout.magic) + "\n";
    for (std::size_t i = 0; i < layout.keys.size(); ++i)
        text += std::string(layout.keys[i]) + "=" + values[i] + "\n";
    return text + "end\n";
}

// The values of a whole record of this layout, in the layout's order.
std::optional<std::vector<std::string>> parseRecord(const std::string& text, const Layout& layout) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        if (nl == std::string::npos)
            return std::nullopt;
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (lines.size() != layout.keys.size() + 2 || lines.front() != layout.magic ||
        lines.back() != "end")
        return std::nullopt;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
        const std::string& line = lines[i + 1];
        const std::string key = std::string(layout.keys[i]) + "=";
        if (line.compare(0, key.size(), key) != 0)
            return std::nullopt;
        values.push_back(line.substr(key.size()));
    }
    return values;
}

bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces the record in one rename, so a reader meets either the old content
// or the new, never a half-written file. The file is 0600 whatever the umask.
bool writeAtomically(int folder, const std::string& name, const std::string& data,
                     const std::string& shown, std::string* error) {
    // Program ids never begin with '.', so a temporary file cannot be
    // mistaken for a record.
    static constexpr char Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::random_device random;
    std::string temporary;
    Fd fd;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temporary = ".tmp-";
        for (int i = 0; i < 12; ++i)
            temporary += Digits[random() % (sizeof Digits - 1)];
        fd = Fd(::openat(folder, temporary.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd && errno != EEXIST)
            break;
    }
    if (!fd) {
        setError(error, "cannot create a file beside " + shown + ": " + std::strerror(errno));
        return false;
    }
    bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), data) && ::fsync(fd.get()) == 0;
    const int savedErrno = errno;
    ok = ::close(fd.release()) == 0 && ok;
    if (ok && ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0)
        return true;
    const int cause = ok ? errno : savedErrno;
    ::unlinkat(folder, temporary.c_str(), 0);
    setError(error, "cannot write " + shown + ": " + std::strerror(cause));
    return false;
}

bool removeRecord(int folder, const std::string& name, const std::string& shown,
                  std::string* error) {
    if (::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    setError(error, "cannot remove " + shown + ": " + std::strerror(errno));
    return false;
}

std::optional<std::string> progIdTarget(int folder, const std::string& progId) {
    const auto text = readRecord(folder, progId);
    if (!text)
        return std::nullopt;
    const auto values = parseRecord(*text, ProgIdLayout);
    if (!values)
        return std::nullopt;
    return canonicalClsid((*values)[0]);
}

} // namespace

bool writeClassRecord(const ClassRecord& record, std::string* error) {
    const auto clsid = canonicalClsid(record.clsid);
    if (!clsid) {
        setError(error, "not a class id: \"" + record.clsid + "\"");
        return false;
    }
    if (!validProgId(record.progId)) {
        setError(error, "not a program id: \"" + record.progId + "\"");
        return false;
    }
    if (record.modulePath.empty() || record.modulePath.front() != '/' ||
        record.modulePath.find_first_of(std::string("\n\0", 2)) != std::string::npos) {
        setError(error, "not an absolute module path: \"" + record.modulePath + "\"");
        return false;
    }
    const Fd classes = openRecords("classes", true, error);
    if (!classes)
        return false;
    const Fd progIds = openRecords("progids", true, error);
    if (!progIds)
        return false;
    // The class first, then the name that leads to it: a reader that finds
    // the name always finds a class behind it that agrees.
    if (!writeAtomically(classes.get(), *clsid,
                         formatRecord(ClassLayout, {*clsid, record.progId, record.modulePath}),
                         "the class record " + *clsid, error))
        return false;
    return writeAtomically(progIds.get(), record.progId, formatRecord(ProgIdLayout, {*clsid}),
                           "the program id " + record.progId, error);
}

bool removeClassRecord(const std::string& clsid, const std::string& progId, std::string* error) {
    const auto id = canonicalClsid(clsid);
    if (!id) {
        setError(error, "not a class id: \"" + clsid + "\"");
        return false;
    }
    if (!validProgId(progId)) {
        setError(error, "not a program id: \"" + progId + "\"");
        return false;
    }
    // Where there are no records, there is nothing to remove.
    bool absent = false;
    const Fd classes = openRecords("classes", false, error, &absent);
    if (!classes)
        return absent;
    const Fd progIds = openRecords("progids", false, error, &absent);
    if (!progIds)
        return absent;
    // The name goes first, and only if it still leads to this class: another
    // class may have taken the name over since. A name that reads as absent
    // (damaged, a link, another's) leads nowhere and goes too.
    const auto target = progIdTarget(progIds.get(), progId);
    if (!target || *target == *id) {
        if (!removeRecord(progIds.get(), progId, "the program id " + progId, error))
            return false;
    }
    return removeRecord(classes.get(), *id, "the class record " + *id, error);
}

std::optional<ClassRecord> findClassByProgId(const std::string& progId) {
    if (!validProgId(progId))
        return std::nullopt;
    const Fd classes = openRecords("classes", false, nullptr);
    const Fd progIds = openRecords("progids", false, nullptr);
    if (!classes || !progIds)
        return std::nullopt;
    const auto clsid = progIdTarget(progIds.get(), progId);
    if (!clsid)
        return std::nullopt;
    const auto text = readRecord(classes.get(), *clsid);
    if (!text)
        return std::nullopt;
    const auto values = parseRecord(*text, ClassLayout);
    if (!values)
        return std::nullopt;
    ClassRecord record{(*values)[0], (*values)[1], (*values)[2]};
    // A class that was registered again under another name no longer answers
    // to this one.
    if (record.clsid != *clsid || record.progId != progId || record.modulePath.empty() ||
        record.modulePath.front() != '/')
        return std::nullopt;
    return record;
}

std::string recordsFolderFault() {
    for (const char* kind : {"classes", "progids"}) {
        std::string error;
        bool absent = false;
        if (!openRecords(kind, false, &error, &absent) && !absent)
            return error;
    }
    return {};
}

std::optional<std::string> progIdFolder() {
    const auto base = dataHome();
    return base ? std::optional<std::string>((*base / "morvek" / "progids").string())
                : std::nullopt;
}

} // namespace platform::com
