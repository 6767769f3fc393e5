#include "platform/com/Registry.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace platform::com {
namespace {

constexpr const char* ClassMagic = "morvek-class 1";
constexpr const char* ProgIdMagic = "morvek-progid 1";
// Records are a few lines; anything much larger is not one of ours.
constexpr std::uintmax_t MaxRecordSize = 64 * 1024;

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

std::optional<fs::path> registryDir(const char* kind) {
    auto base = dataHome();
    if (!base)
        return std::nullopt;
    return *base / "morvek" / kind;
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

// Reads a whole small file; nullopt when it is missing, unreadable or too big.
std::optional<std::string> readSmallFile(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    if (ec || size > MaxRecordSize || !fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return data.str();
}

// Splits "magic\nkey=value\n...end\n" into its fields, in order. Anything
// else, a missing end line most of all, means the file is not a whole record.
std::optional<std::vector<std::pair<std::string, std::string>>> parseRecord(const std::string& text,
                                                                            const char* magic) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        if (nl == std::string::npos)
            return std::nullopt;
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    if (lines.size() < 2 || lines.front() != magic || lines.back() != "end")
        return std::nullopt;
    std::vector<std::pair<std::string, std::string>> fields;
    for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
        const auto eq = lines[i].find('=');
        if (eq == std::string::npos)
            return std::nullopt;
        fields.emplace_back(lines[i].substr(0, eq), lines[i].substr(eq + 1));
    }
    return fields;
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

// Replaces the file in one rename, so a reader meets either the old content
// or the new, never a half-written file.
bool writeAtomically(const fs::path& target, const std::string& data, std::string* error) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        setError(error, "cannot create " + target.parent_path().string() + ": " + ec.message());
        return false;
    }
    // Program ids never begin with '.', so a temporary file cannot be
    // mistaken for a record.
    std::string tmpl = (target.parent_path() / ".tmp-XXXXXX").string();
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        setError(error, "cannot create a file in " + target.parent_path().string() + ": " +
                            std::strerror(errno));
        return false;
    }
    bool ok = writeAll(fd, data) && ::fsync(fd) == 0;
    const int savedErrno = errno;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), target.c_str()) == 0)
        return true;
    const int cause = ok ? errno : savedErrno;
    ::unlink(tmpl.c_str());
    setError(error, "cannot write " + target.string() + ": " + std::strerror(cause));
    return false;
}

bool removeFile(const fs::path& path, std::string* error) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) {
        setError(error, "cannot remove " + path.string() + ": " + ec.message());
        return false;
    }
    return true;
}

std::optional<std::string> progIdTarget(const fs::path& file) {
    const auto text = readSmallFile(file);
    if (!text)
        return std::nullopt;
    const auto fields = parseRecord(*text, ProgIdMagic);
    if (!fields || fields->size() != 1 || (*fields)[0].first != "clsid")
        return std::nullopt;
    return canonicalClsid((*fields)[0].second);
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
    const auto classes = registryDir("classes");
    const auto progIds = registryDir("progids");
    if (!classes || !progIds) {
        setError(error, "no home directory for the class records");
        return false;
    }
    // The class first, then the name that leads to it: a reader that finds
    // the name always finds a class behind it that agrees.
    const std::string classText = std::string(ClassMagic) + "\nclsid=" + *clsid +
                                  "\nprogid=" + record.progId + "\nmodule=" + record.modulePath +
                                  "\nend\n";
    if (!writeAtomically(*classes / *clsid, classText, error))
        return false;
    const std::string progIdText = std::string(ProgIdMagic) + "\nclsid=" + *clsid + "\nend\n";
    return writeAtomically(*progIds / record.progId, progIdText, error);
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
    const auto classes = registryDir("classes");
    const auto progIds = registryDir("progids");
    if (!classes || !progIds) {
        setError(error, "no home directory for the class records");
        return false;
    }
    // The name goes first, and only if it still leads to this class: another
    // class may have taken the name over since.
    const fs::path nameFile = *progIds / progId;
    std::error_code ec;
    if (fs::exists(fs::symlink_status(nameFile, ec))) {
        const auto target = progIdTarget(nameFile);
        if (!target || *target == *id) {
            if (!removeFile(nameFile, error))
                return false;
        }
    }
    return removeFile(*classes / *id, error);
}

std::optional<ClassRecord> findClassByProgId(const std::string& progId) {
    if (!validProgId(progId))
        return std::nullopt;
    const auto classes = registryDir("classes");
    const auto progIds = registryDir("progids");
    if (!classes || !progIds)
        return std::nullopt;
    const auto clsid = progIdTarget(*progIds / progId);
    if (!clsid)
        return std::nullopt;
    const auto text = readSmallFile(*classes / *clsid);
    if (!text)
        return std::nullopt;
    const auto fields = parseRecord(*text, ClassMagic);
    if (!fields || fields->size() != 3 || (*fields)[0].first != "clsid" ||
        (*fields)[1].first != "progid" || (*fields)[2].first != "module")
        return std::nullopt;
    ClassRecord record{(*fields)[0].second, (*fields)[1].second, (*fields)[2].second};
    // A class that was registered again under another name no longer answers
    // to this one.
    if (record.clsid != *clsid || record.progId != progId || record.modulePath.empty() ||
        record.modulePath.front() != '/')
        return std::nullopt;
    return record;
}

std::optional<std::string> progIdFolder() {
    const auto folder = registryDir("progids");
    return folder ? std::optional<std::string>(folder->string()) : std::nullopt;
}

} // namespace platform::com
