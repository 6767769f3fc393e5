/*
 * Builds the list of programs to measure, each with the argument vector that starts it. subjects
 * finds desktop entries with findDesktopEntry and hands them to execForFile, which reads the keys
 * through entryKeys and splits the Exec value into arguments. Backslashes are undone in two passes
 * that must keep this order: the string escapes in entryKeys, then the quoting in execForFile. The
 * finished list can be narrowed by keepOnlyAskedFor and printed by printHowStarted.
 */
#include "Subjects.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace morvek::bench {

namespace {

std::vector<std::string> splitColons(const std::string& s) {
    std::vector<std::string> parts;
    std::stringstream in(s);
    std::string part;
    while (std::getline(in, part, ':'))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// A variable set to nothing counts as unset, so the default applies to both.
std::string env(const char* name, const std::string& otherwise) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : otherwise;
}

// The [Desktop Entry] group's untranslated keys, their values unescaped
// (\s \n \t \r \\) as for any string value.
std::vector<std::pair<std::string, std::string>> entryKeys(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::pair<std::string, std::string>> keys;
    std::string line;
    bool inGroup = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        if (line[0] == '[') {
            // Other groups, such as an entry's extra actions, can have an Exec of their own;
            // leaving the group here keeps those out of the result.
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!inGroup || eq == std::string::npos)
            continue;
        // A translated key keeps its suffix, as in Name[de], so a lookup of "Name" does not find
        // it.
        std::string key = line.substr(0, eq);
        while (!key.empty() && key.back() == ' ')
            key.pop_back();
        std::size_t from = eq + 1;
        while (from < line.size() && line[from] == ' ')
            ++from;
        // Other backslashes belong to the Exec line's own quoting, which
        // sees them next.
        static const std::map<char, char> escapes{
            {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
        std::string value;
        for (std::size_t i = from; i < line.size(); ++i) {
            // A known escape becomes one character; otherwise the backslash is kept and the next
            // character is read normally. So \\$ in the file becomes \$ here, and execForFile
            // turns that into $ when it stands in quotes.
            if (line[i] == '\\' && i + 1 < line.size())
                if (const auto e = escapes.find(line[i + 1]); e != escapes.end()) {
                    value += e->second;
                    ++i;
                    continue;
                }
            value += line[i];
        }
        keys.emplace_back(key, value);
    }
    return keys;
}

std::string keyValue(const std::vector<std::pair<std::string, std::string>>& keys,
                     const std::string& key) {
    // The first of several equal keys wins; a missing key gives an empty string, the same as a key
    // with no value.
    for (const auto& [k, v] : keys)
        if (k == key)
            return v;
    return {};
}

std::string fileUri(const std::string& path) {
    static const char hex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    // Unsigned, so that bytes above 127 give valid indexes into hex: the UTF-8 bytes C3 A9 become
    // %C3%A9.
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr("/-._~", c))
            uri += char(c);
        else {
            uri += '%';
            uri += hex[c >> 4];
            uri += hex[c & 15];
        }
    }
    return uri;
}

} // namespace

std::optional<std::string> findDesktopEntry(const std::string& id) {
    // The user's own directory comes first, so an entry there hides a system one with the same id.
    std::vector<std::string> dirs{env("XDG_DATA_HOME", env("HOME", "") + "/.local/share")};
    for (const auto& d : splitColons(env("XDG_DATA_DIRS", "/usr/local/share:/usr/share")))
        dirs.push_back(d);
    for (const auto& d : dirs) {
        const std::string path = d + "/applications/" + id + ".desktop";
        if (std::filesystem::is_regular_file(path))
            return path;
    }
    return std::nullopt;
}

std::vector<std::string> execForFile(const std::string& entryPath, const std::string& file,
                                     std::string* error) {
    const auto keys = entryKeys(entryPath);
    const std::string exec = keyValue(keys, "Exec");
    if (exec.empty()) {
        *error = entryPath + " has no Exec line";
        return {};
    }
    const std::string absolute = std::filesystem::absolute(file).string();
    std::vector<std::string> argv;
    std::string arg;
    // inArg is kept apart from arg so that an empty quoted argument, "", still counts as one.
    bool inArg = false, quoted = false;
    auto endArg = [&] {
        if (inArg)
            argv.push_back(arg);
        arg.clear();
        inArg = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        // Inside quotes, spaces and percent signs are plain text, and a backslash gives the
        // character after it.
        if (quoted) {
            if (c == '"')
                quoted = false;
            else if (c == '\\' && i + 1 < exec.size())
                arg += exec[++i];
            else
                arg += c;
            continue;
        }
        if (c == ' ' || c == '\t') {
            endArg();
        } else if (c == '"') {
            quoted = inArg = true;
        } else if (c == '%' && i + 1 < exec.size()) {
            const char code = exec[++i];
            // Set before the code is known. Codes that expand to nothing set it back to whether
            // text was already gathered, so a lone %m adds no empty argument while x%m still gives
            // x.
            inArg = true;
            switch (code) {
            case '%':
                arg += '%';
                break;
            case 'f':
            case 'F':
                // Appended to the current argument, so --file=%f stays one argument, and spaces in
                // the path do not split it.
                arg += absolute;
                break;
            case 'u':
            case 'U':
                arg += fileUri(absolute);
                break;
            case 'c':
                arg += keyValue(keys, "Name");
                break;
            case 'k':
                arg += entryPath;
                break;
            case 'i':
                // "--icon ICON" as two arguments, or nothing without an icon.
                if (const std::string icon = keyValue(keys, "Icon"); !icon.empty()) {
                    // Only the option is pushed here; the icon's name becomes the current argument
                    // and is pushed when that ends.
                    argv.push_back("--icon");
                    arg += icon;
                } else {
                    inArg = !arg.empty();
                }
                break;
            default:
                // The deprecated codes (%d %D %n %N %v %m) expand to nothing.
                inArg = !arg.empty();
                break;
            }
        } else {
            arg += c;
            inArg = true;
        }
    }
    // Ends the last argument, which has no space after it. This has to come before the check for
    // an empty argv.
    endArg();
    if (quoted || argv.empty()) {
        *error = entryPath + ": cannot split its Exec line: " + exec;
        return {};
    }
    return argv;
}

// Gives either the full list or an empty one with error set. A missing mpg123 entry falls back to
// the bare command, but a missing Audacious entry ends the whole list.
std::vector<Subject> subjects(const std::string& start, const std::string& bareWindow,
                              const std::string& track, std::string* error) {
    std::vector<Subject> list;
    // mpg123 ships no desktop entry; a user types it at a shell.
    if (const auto entry = findDesktopEntry("mpg123")) {
        list.push_back({"mpg123", execForFile(*entry, track, error), "", true, *entry});
    } else {
        list.push_back({"mpg123", {"mpg123", track}, "", true, "typed at a shell"});
    }
    const auto audacious = findDesktopEntry("audacious");
    if (!audacious) {
        *error = "no audacious.desktop (bench/startup/setup.sh installs Audacious)";
        return {};
    }
    list.push_back(
        {"Audacious", execForFile(*audacious, track, error), "audacious", true, *audacious});
    // Linux keeps only 15 characters of a process's comm, so a longer file name must be cut to
    // match: "bench_bare_window" becomes "bench_bare_wind".
    const std::string bareComm =
        std::filesystem::path(bareWindow).filename().string().substr(0, 15);
    list.push_back({"bare Qt window", {bareWindow}, bareComm, false, "its path"});
    list.push_back({"this player", {start}, "MorvekMP3", true, "`start` in the track's folder"});
    // An empty argv means execForFile failed and has already filled in error.
    for (const Subject& s : list)
        if (s.argv.empty())
            return {};
    return list;
}

void printHowStarted(const std::vector<Subject>& subjects) {
    for (const Subject& s : subjects) {
        std::printf("%-16s started by %s:", s.name.c_str(), s.how.c_str());
        for (const auto& a : s.argv)
            std::printf(" '%s'", a.c_str());
        std::printf("\n");
    }
    std::fflush(stdout);
}

void keepOnlyAskedFor(std::vector<Subject>& subjects) {
    const char* only = std::getenv("BENCH_ONLY");
    // The name must match exactly; a value that names no subject leaves the list empty.
    if (only && *only)
        std::erase_if(subjects, [&](const Subject& s) { return s.name != only; });
}

} // namespace morvek::bench
