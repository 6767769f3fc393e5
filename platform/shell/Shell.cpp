#include "Shell.h"

#include "platform/errors/Error.h"
#include "platform/lookup/NameLookup.h"
#include "platform/shell/ProgramName.h"
#include "platform/text/QtPath.h"
#include "platform/trust/TrustedFile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

const QString kExe = QStringLiteral(".exe");

bool isSelf(const platform::trust::TrustedFile& file) {
    struct stat self {};
    return ::stat("/proc/self/exe", &self) == 0 && self.st_dev == file.device() &&
           self.st_ino == file.inode();
}

// A program that may be started: an executable regular file that passes the
// trust walk, and neither the running program's own file, by whatever name,
// nor another copy of it. A program that started itself by a bare name would
// start itself again: the launcher, found as its own link in a PATH folder
// when the player is missing, did so without end.
// The walk comes first, and everything after looks through its descriptor:
// an entry is not followed, opened or even stat'ed through before the walk
// has cleared it, as another user's link could lead into a file system that
// never answers, and the lookup would hang there for good.
bool isProgram(const std::filesystem::path& file, std::string& why) {
    const platform::trust::TrustedFile checked(file.string());
    if (!checked.trusted()) {
        // Another user's entry of that name is worth telling about; a
        // folder or a name that is not there is no candidate at all.
        struct stat entry {};
        if (::fstatat(AT_FDCWD, file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(entry.st_mode))
            why = checked.reason();
        return false;
    }
    if (::access(checked.procPath().c_str(), X_OK) != 0)
        return false;
    if (isSelf(checked)) {
        why = file.string() + " is this program itself";
        return false;
    }
    if (const auto& own = ownProgramName(); own && programNameOf(checked.fd()) == own) {
        why = file.string() + " is another copy of this program";
        return false;
    }
    return true;
}

// File names are bytes, kept as they are through the texts: a folder named
// in Latin-1 is still that folder after the trip.
std::filesystem::path toPath(const QString& name) {
    return std::filesystem::path(text::textToPath(name).toStdString());
}

QString fromPath(const std::filesystem::path& path) {
    return text::pathToText(QByteArray::fromStdString(path.native()));
}

[[noreturn]] void fileNotFound(const QString& what, const QString& why = {}) {
    QString text = QStringLiteral("%1: %2").arg(describe(err::FileNotFound), what);
    if (!why.isEmpty())
        text += QStringLiteral(" (%1)").arg(why);
    raise(err::FileNotFound, text);
}

} // namespace

CommandLine splitCommandLine(const QString& commandLine) {
    static const QRegularExpression blanks(QStringLiteral("[ \\t]+"));
    QStringList words = commandLine.split(blanks, Qt::SkipEmptyParts);
    CommandLine line;
    if (!words.isEmpty())
        line.program = words.takeFirst();
    line.arguments = std::move(words);
    return line;
}

QString findProgramIn(const QString& folder, const QString& name, QString* refused) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    // The name as written beats one that needed ".exe" added or taken away.
    const QString base = name.endsWith(kExe, Qt::CaseInsensitive) ? name.chopped(4) : name;
    if (base.isEmpty())
        return {};
    std::vector<std::string> spellings;
    for (const QString& spelling : {name, base, base + kExe})
        spellings.push_back(text::textToPath(spelling).toStdString());
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(toPath(folder), error);
    if (error)
        return {};
    const lookup::Match found = lookup::findIn(absolute.lexically_normal(), spellings, isProgram);
    if (refused)
        *refused = QString::fromLocal8Bit(found.refused);
    return found.path ? fromPath(*found.path) : QString();
}

QStringList programSearchPath() {
    std::optional<std::string> path;
    if (const char* value = std::getenv("PATH"))
        path = value;
    QStringList folders;
    for (const std::filesystem::path& folder : lookup::programFolders(path))
        folders << fromPath(folder);
    return folders;
}

QString findProgram(const QString& name, QString* refused) {
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo given(name);
        return findProgramIn(given.path(), given.fileName(), refused);
    }
    QString first;
    for (const QString& folder : programSearchPath()) {
        QString why;
        const QString found = findProgramIn(folder, name, &why);
        if (!found.isEmpty())
            return found;
        if (first.isEmpty())
            first = why;
    }
    if (refused)
        *refused = first;
    return {};
}

std::int64_t shell(const QString& commandLine, [[maybe_unused]] int windowStyle) {
    const CommandLine line = splitCommandLine(commandLine);
    if (line.program.isEmpty())
        fileNotFound(QStringLiteral("the command line names no program"));
    QString refused;
    const QString path = findProgram(line.program, &refused);
    if (path.isEmpty())
        fileNotFound(line.program, refused);

    std::vector<QByteArray> words;
    words.push_back(text::textToPath(path));
    for (const QString& argument : line.arguments)
        words.push_back(text::textToPath(argument));
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    // posix_spawn reports a failed exec here rather than in a child that
    // would have to tell us some other way.
    pid_t pid = 0;
    const int result = posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ);
    if (result != 0)
        fileNotFound(QStringLiteral("%1 (%2)").arg(line.program,
                                                   QString::fromLocal8Bit(std::strerror(result))));
    return pid;
}

bool waitForEnd(std::int64_t processId, int timeoutMs) {
    if (processId <= 0)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t result = waitpid(static_cast<pid_t>(processId), &status, WNOHANG);
        if (result == processId)
            return true;
        if (result < 0 && errno == EINTR)
            continue;
        // No such child: it was reaped already, or by the system itself where
        // the parent ignores SIGCHLD. Either way it has ended.
        if (result < 0)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int openProcessDescriptor(std::int64_t processId) {
    if (processId <= 0)
        return -1;
    // glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage, so
    // C++ cannot link against it; the system call is the same.
    return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0));
}

} // namespace platform
