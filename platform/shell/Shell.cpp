#include "Shell.h"

#include "platform/errors/Error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace platform {
namespace {

const QString kExe = QStringLiteral(".exe");

bool sameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool isProgram(const QFileInfo& file) {
    return file.isFile() && file.isExecutable();
}

QString ownFolder() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    return QFile::decodeName(self.parent_path().c_str());
}

// What execvp falls back to when PATH is not set at all.
QString defaultPath() {
    const std::size_t size = confstr(_CS_PATH, nullptr, 0);
    if (size == 0)
        return QStringLiteral("/bin:/usr/bin");
    std::string path(size, '\0');
    confstr(_CS_PATH, path.data(), size);
    path.resize(size - 1);
    return QString::fromStdString(path);
}

[[noreturn]] void fileNotFound(const QString& what) {
    raise(err::FileNotFound, QStringLiteral("%1: %2").arg(describe(err::FileNotFound), what));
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

QString findProgramIn(const QString& folder, const QString& name) {
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return {};
    const QDir dir(folder);
    const QFileInfo exact(dir.filePath(name));
    if (isProgram(exact))
        return exact.absoluteFilePath();

    const QString base = name.endsWith(kExe, Qt::CaseInsensitive) ? name.chopped(4) : name;
    if (base.isEmpty())
        return {};
    // A name that matches but for case beats one that needed ".exe" added or
    // taken away; among equals the listing's order decides, so the choice
    // does not depend on the file system's order.
    QString best;
    int bestRank = 2;
    const QStringList entries =
        dir.entryList(QDir::Files | QDir::Executable | QDir::Hidden, QDir::Name);
    for (const QString& entry : entries) {
        const int rank = sameName(entry, name)                                   ? 0
                         : sameName(entry, base) || sameName(entry, base + kExe) ? 1
                                                                                 : 2;
        if (rank < bestRank && isProgram(QFileInfo(dir.filePath(entry)))) {
            best = dir.absoluteFilePath(entry);
            bestRank = rank;
        }
    }
    return best;
}

QStringList programSearchPath() {
    QStringList folders;
    const QString own = ownFolder();
    if (!own.isEmpty())
        folders << own;
    const QString path =
        qEnvironmentVariableIsSet("PATH") ? qEnvironmentVariable("PATH") : defaultPath();
    for (const QString& entry : path.split(QLatin1Char(':'))) {
        // An empty or relative entry means a place under the current folder,
        // from where a stray file could pass for one of ours.
        if (!QDir::isAbsolutePath(entry))
            continue;
        const QString folder = QDir::cleanPath(entry);
        if (!folders.contains(folder))
            folders << folder;
    }
    return folders;
}

QString findProgram(const QString& name) {
    if (name.contains(QLatin1Char('/'))) {
        const QFileInfo given(name);
        return findProgramIn(given.path(), given.fileName());
    }
    for (const QString& folder : programSearchPath()) {
        const QString found = findProgramIn(folder, name);
        if (!found.isEmpty())
            return found;
    }
    return {};
}

std::int64_t shell(const QString& commandLine, [[maybe_unused]] int windowStyle) {
    const CommandLine line = splitCommandLine(commandLine);
    if (line.program.isEmpty())
        fileNotFound(QStringLiteral("the command line names no program"));
    const QString path = findProgram(line.program);
    if (path.isEmpty())
        fileNotFound(line.program);

    std::vector<QByteArray> words;
    words.push_back(QFile::encodeName(path));
    for (const QString& argument : line.arguments)
        words.push_back(QFile::encodeName(argument));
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
