/*
 * Finds the file that a bare name stands for in an ordered list of folders. moduleFolders and
 * programFolders build the list from the running program's folder and PATH; findInFolders then
 * asks findIn about each folder until one yields a path. findIn tries exact names before names
 * that differ in case, and leaves to the caller's accept whether a file may be taken. When nothing
 * is taken, the first reason given travels back in Match::refused.
 */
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
    // The form with both ends makes names of different length unequal instead of reading past the
    // shorter one.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return foldAscii(x) == foldAscii(y); });
}

std::string defaultPath() {
    // The size confstr returns counts the closing null, which the resize below drops again.
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0)
        return "/bin:/usr/bin";
    std::string path(size, '\0');
    confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return path;
}

// Keeps the first occurrence, so a folder listed twice holds its earlier place in the search
// order.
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
        // For the last entry colon is npos, and substr cuts the oversized count at the end of the
        // list.
        const fs::path entry(list.substr(start, colon - start));
        // With "/usr/bin/::bin:/bin" the empty entry and "bin" are skipped, leaving /usr/bin and
        // /bin. A PATH that is set but empty adds no folder.
        if (entry.is_absolute()) {
            fs::path folder = entry.lexically_normal();
            // lexically_normal keeps a trailing slash, so "/usr/bin/" is cut to "/usr/bin" for
            // addOnce to see both as one folder. The root has no shorter form and stays.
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

Match findIn(const fs::path& folder, const std::vector<std::string>& spellings,
             const Accept& accept) {
    Match match;
    if (spellings.empty())
        return match;
    for (const std::string& spelling : spellings) {
        // One spelling that is not a bare name rejects the whole lookup, since joining it to the
        // folder could lead outside it.
        if (spelling.empty() || spelling.find('/') != std::string::npos || spelling == "." ||
            spelling == "..")
            return match;
    }
    auto take = [&](const fs::path& file) {
        std::string why;
        if (accept(file, why))
            return true;
        if (match.refused.empty())
            match.refused = std::move(why);
        return false;
    };

    // Exact names first, each tried by name: a folder we may search but not
    // list still yields them.
    std::error_code ec;
    for (const std::string& spelling : spellings) {
        // The link itself is looked at, not its target, so a dangling link still reaches accept.
        // So does an entry whose status can't be read, as that is not reported as not_found.
        if (fs::symlink_status(folder / spelling, ec).type() != fs::file_type::not_found &&
            take(folder / spelling)) {
            match.path = folder / spelling;
            return match;
        }
    }

    fs::directory_iterator entries(folder, ec);
    if (ec)
        return match;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries) {
        std::string name = entry.path().filename().string();
        if (std::any_of(spellings.begin(), spellings.end(), [&](const std::string& s) {
                return name != s && equalsIgnoringCase(name, s);
            }))
            names.push_back(std::move(name));
    }
    // Sorted so that the reason kept and the two names in the message below don't depend on the
    // listing order.
    std::sort(names.begin(), names.end());
    for (const std::string& spelling : spellings) {
        std::vector<std::string> taken;
        for (const std::string& name : names) {
            if (name != spelling && equalsIgnoringCase(name, spelling) && take(folder / name))
                taken.push_back(name);
        }
        // Only files that accept took are counted: for "tool", a refused "TOOL" beside an accepted
        // "Tool" still leaves one match.
        if (taken.size() == 1) {
            match.path = folder / taken.front();
            match.refused.clear();
            return match;
        }
        // Two accepted files end the lookup in this folder without trying later spellings, and
        // this reason replaces an earlier one.
        if (taken.size() > 1) {
            match.refused = (folder / taken[0]).string() + " and " + (folder / taken[1]).string() +
                            " differ in case alone, and neither is named exactly \"" +
                            spellings.front() + "\"";
            return match;
        }
    }
    return match;
}

Match findInFolders(const std::vector<fs::path>& folders, const std::vector<std::string>& spellings,
                    const Accept& accept) {
    Match first;
    for (const fs::path& folder : folders) {
        Match match = findIn(folder, spellings, accept);
        if (match.path)
            return match;
        // Being refused in one folder doesn't stop the search; the reason is used if no later
        // folder has a match.
        if (first.refused.empty())
            first.refused = std::move(match.refused);
    }
    return first;
}

} // namespace platform::lookup
