// regsvr32 [/u] [/s] FILE
//
// Loads the control module FILE and calls its register entry (or, with /u,
// its unregister entry); the module writes or removes its own class records.
// Without /s the outcome is told in a message box; with /s nothing is shown
// and only the exit status tells:
//   0 success, 1 bad arguments or no display for the box, 3 the module did
//   not load, 4 no entry point, 5 the entry point failed.
// Without a display and without /s it registers nothing and says so.
// A bare FILE is looked for beside regsvr32 only (platform/lookup/NameLookup.h
// says why); a FILE with a '/' is taken as given. The module is loaded only
// once it passes the checks of platform/com/ModuleTrust.h; one that fails
// them is one that did not load, with the reason.

#include "platform/com/ControlAbi.h"
#include "platform/com/ModuleTrust.h"
#include "platform/com/Registry.h"
#include "platform/display/DisplayCheck.h"
#include "platform/lookup/NameLookup.h"
#include "platform/os/Utf8Locale.h"
#include "platform/toolkit/MessageBox.h"
#include "platform/toolkit/QtSystemPaths.h"
#include "platform/toolkit/SessionBuses.h"
#include "platform/trust/TrustedFile.h"

#include <QApplication>
#include <QString>
#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

enum Status { Ok = 0, BadArguments = 1, LoadFailed = 3, NoEntryPoint = 4, CallFailed = 5 };

const QString Title = QStringLiteral("RegSvr32");

// The box needs a GUI application, but only when there is a box to show:
// registering silently must work with no display at all, and the module is
// registered before the application connects to the display, so the record
// is there for whoever waits for it.
class Messages {
public:
    Messages(int& argc, char** argv) : argc_(argc), argv_(argv) {}

    bool silent = false;

    void tell(const QString& text, bool isError) {
        if (silent)
            return;
        prepare();
        platform::showMessageBox(Title, text, isError);
    }

private:
    // Makes the GUI application, unless no display could be reached: then
    // showMessageBox falls back to stderr alone.
    void prepare() {
        if (app_)
            return;
        QByteArray platforms = qgetenv("QT_QPA_PLATFORM");
        if (platforms.isEmpty()) {
            if (qEnvironmentVariableIsEmpty("DISPLAY") &&
                qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
                return;
            platforms = qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ? "xcb" : "wayland;xcb";
        }
        // A display that does not answer would otherwise abort the program
        // before it could say anything; offscreen makes the box a stderr line.
        if (!platforms.split(';').contains("offscreen"))
            platforms += ";offscreen";
        qputenv("QT_QPA_PLATFORM", platforms);
        // Before the bus greeting, whose thread may outlive it: the
        // environment is changed here for a moment.
        platform::keepQtToSystemPaths();
        platform::leaveOutSilentBuses();
        app_ = std::make_unique<QApplication>(argc_, argv_);
    }

    int& argc_;
    char** argv_;
    std::unique_ptr<QApplication> app_;
};

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](unsigned char x, unsigned char y) {
        return std::tolower(x) == std::tolower(y);
    });
}

// A module whose file fails the trust walk is no candidate, so that one in
// another case that someone else planted beside the tool cannot make the
// name mean two files; the walk runs again, with the module checks, before
// the one taken is loaded. Nothing is followed before the walk has cleared
// it: another user's link could lead into a file system that never answers.
bool isTrustedFile(const fs::path& file, std::string& why) {
    const platform::trust::TrustedFile checked(file.string());
    if (checked.trusted())
        return true;
    struct stat entry {};
    if (::fstatat(AT_FDCWD, file.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(entry.st_mode))
        why = checked.reason();
    return false;
}

// The module's path, absolute: the module records the path it was loaded
// from, and that record must hold wherever the player starts. Failing that,
// why a file of that name was passed over, if one was.
platform::lookup::Match locate(const std::string& file) {
    std::error_code ec;
    if (file.find('/') != std::string::npos) {
        fs::path given = fs::absolute(file, ec);
        if (ec)
            return {};
        return {given.lexically_normal(), {}};
    }
    return platform::lookup::findInFolders(platform::lookup::moduleFolders(), {file},
                                           isTrustedFile);
}

bool isFlag(const std::string& arg) {
    if (arg.size() >= 2 && arg[0] == '-')
        return true;
    // "/u" is a flag, "/tmp/x.ocx" a file: flags are one letter, maybe
    // followed by ":value".
    return arg.size() >= 2 && arg[0] == '/' && std::isalpha(static_cast<unsigned char>(arg[1])) &&
           (arg.size() == 2 || arg[2] == ':');
}

QString usage() {
    return QStringLiteral("Usage: regsvr32 [/u] [/s] FILE\n\n"
                          "/u - Unregister server\n"
                          "/s - Silent; display no message boxes");
}

} // namespace

int main(int argc, char** argv) {
    platform::useUtf8CharacterType();
    // Its box is also said on stderr, often the launcher's pipe, which may
    // be gone by then: the write must fail, not end the tool before its box.
    std::signal(SIGPIPE, SIG_IGN);
    Messages messages(argc, argv);
    bool unregister = false;
    std::vector<std::string> files;
    std::optional<std::string> badFlag;
    bool flagsDone = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!flagsDone && arg == "--") {
            flagsDone = true;
        } else if (!flagsDone && isFlag(arg)) {
            const std::string flag = arg.substr(1);
            if (equalsIgnoringCase(flag, "u"))
                unregister = true;
            else if (equalsIgnoringCase(flag, "s"))
                messages.silent = true;
            else if (!badFlag)
                badFlag = arg;
        } else {
            files.push_back(arg);
        }
    }

    if (!messages.silent &&
        platform::display::saidMissing(platform::display::Kinds::X11OrWayland,
                                       "nothing was registered (/s registers without a box)"))
        return BadArguments; // a box asked for that cannot be shown
    if (badFlag) {
        messages.tell(QStringLiteral("Unrecognized flag: %1\n\n%2")
                          .arg(QString::fromLocal8Bit(*badFlag), usage()),
                      true);
        return BadArguments;
    }
    if (files.size() != 1) {
        messages.tell((files.empty()
                           ? QStringLiteral("To register a module, you must provide a binary name.")
                           : QStringLiteral("Only one binary name may be given.")) +
                          QStringLiteral("\n\n") + usage(),
                      true);
        return BadArguments;
    }

    const std::string& file = files.front();
    const QString shownName = QString::fromLocal8Bit(file);
    const QString entryName =
        QLatin1String(unregister ? "DllUnregisterServer" : "DllRegisterServer");
    auto loadFailed = [&](const QString& cause) {
        messages.tell(QStringLiteral("The module \"%1\" failed to load.\n\n"
                                     "Make sure the binary is stored at the specified path or "
                                     "debug it to check for problems with the binary or "
                                     "dependent shared libraries.\n\n%2")
                          .arg(shownName, cause),
                      true);
        return LoadFailed;
    };

    auto noEntryPoint = [&] {
        messages.tell(QStringLiteral("The module \"%1\" was loaded but the entry-point %2 was not "
                                     "found.\n\nMake sure that \"%1\" is a valid control module "
                                     "and then try again.")
                          .arg(shownName, entryName),
                      true);
        return NoEntryPoint;
    };

    const platform::lookup::Match found = locate(file);
    if (!found.path) {
        QString cause = QStringLiteral("The specified module could not be found.");
        if (!found.refused.empty())
            cause += QStringLiteral("\n\n") + QString::fromLocal8Bit(found.refused);
        return loadFailed(cause);
    }
    // Kept to the end: the module finds its own path through it.
    const platform::com::CheckedModule checked(found.path->string());
    using Fault = platform::com::CheckedModule::Fault;
    if (checked.fault() == Fault::NoEntry)
        return noEntryPoint();
    if (checked.fault() != Fault::None)
        return loadFailed(QString::fromLocal8Bit(checked.reason()));
    std::string error;
    void* handle = checked.load(RTLD_NOW | RTLD_LOCAL, &error);
    if (!handle)
        return loadFailed(QString::fromLocal8Bit(error));

    // A module that does not speak this interface version offers no entry
    // this tool could call.
    const auto entry = reinterpret_cast<MvModuleEntry>(dlsym(handle, MV_MODULE_ENTRY_NAME));
    const MvModule* module = entry ? entry(MV_ABI_VERSION) : nullptr;
    const auto call = module && module->abi_version == MV_ABI_VERSION
                          ? (unregister ? module->unregister_server : module->register_server)
                          : nullptr;
    if (!call)
        return noEntryPoint();

    const std::int32_t rc = call();
    if (rc != MV_S_OK) {
        QString text = QStringLiteral("The module \"%1\" was loaded but the call to %2 failed with "
                                      "error code 0x%3.")
                           .arg(shownName, entryName,
                                QString::number(static_cast<std::uint32_t>(rc), 16)
                                    .rightJustified(8, QLatin1Char('0'))
                                    .toUpper());
        // The code alone does not say what the user could put right; where
        // it is the records' folder that was refused, the box says why.
        if (rc == MV_E_REGISTRY) {
            if (const std::string fault = platform::com::recordsFolderFault(); !fault.empty())
                text += QStringLiteral("\n\nThe registration records cannot be written: %1.")
                            .arg(QString::fromLocal8Bit(fault));
        }
        messages.tell(text, true);
        return CallFailed;
    }
    messages.tell(QStringLiteral("%1 in %2 succeeded.").arg(entryName, shownName), false);
    // Not unloaded: the process ends here, and exit handlers the module set
    // up may still point into its code.
    return Ok;
}
