#include "platform/lookup/NameLookup.h"

#include <algorithm>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace platform::lookup {
namespace {

// ASCII only: the names in the command lines are ASCII, and folding bytes of
// another encoding one by one would make two different names equal.
char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return foldAscii(x) == foldAscii(y); });
}

std::string defaultPath() {
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0)
        return "/bin:/usr/bin";
    std::string path(size, '\0');
    confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

void addOnce(std::vector<fs::path>& folders, const fs::path& folder) {
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
        folders.push_back(folder);
}

} // namespace

std::optional<fs::path> ownFolder() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec || !self.is_absolute())
        return std::nullopt;
    return self.parent_path();
}

std::vector<fs::path> moduleFolders() {
    std::vector<fs::path> folders;
    if (auto own = ownFolder())
        folders.push_back(std::move(*own));
    return folders;
}

std::vector<fs::path> programFolders(const std::optional<std::string>& path) {
    std::vector<fs::path> folders = moduleFolders();
    const std::string list = path ? *path : defaultPath();
    std::size_t start = 0;
    for (;;) {
        const std::size_t colon = list.find(':', start);
        const fs::path entry(list.substr(start, colon - start));
        if (entry.is_absolute()) {
            fs::path folder = entry.lexically_normal();
            if (folder.has_parent_path() && !folder.has_filename() && folder != "/")
                folder = folder.parent_path();
            addOnce(folders, folder);
        }
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    return folders;
}

std::optional<fs::path> findIn(const fs::path& folder, const std::vector<std::string>& spellings,
                               const Accept& accept) {
    if (spellings.empty())
        return std::nullopt;
    for (const std::string& spelling : spellings) {
        if (spelling.empty() || spelling.find('/') != std::string::npos || spelling == "." ||
            spelling == "..")
            return std::nullopt;
    }
    if (accept(folder / spellings.front()))
        return folder / spellings.front();

    std::error_code ec;
    fs::directory_iterator entries(folder, ec);
    if (ec)
        return std::nullopt;
    std::optional<fs::path> best;
    std::string bestName;
    std::size_t bestRank = spellings.size();
    for (const fs::directory_entry& entry : entries) {
        const std::string name = entry.path().filename().string();
        const auto match = std::find_if(spellings.begin(), spellings.end(),
                                        [&](const auto& s) { return equalsIgnoringCase(name, s); });
        const auto rank = static_cast<std::size_t>(match - spellings.begin());
        if (rank > bestRank || (rank == bestRank && (!best || name >= bestName)))
            continue;
        if (rank < spellings.size() && accept(entry.path())) {
            best = entry.path();
            bestName = name;
            bestRank = rank;
        }
    }
    return best;
}

std::optional<fs::path> findInFolders(const std::vector<fs::path>& folders,
                                      const std::vector<std::string>& spellings,
                                      const Accept& accept) {
    for (const fs::path& folder : folders) {
        if (auto found = findIn(folder, spellings, accept))
            return found;
    }
    return std::nullopt;
}

} // namespace platform::lookup
