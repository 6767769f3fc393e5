#pragma once

#include <optional>
#include <string>

namespace platform::com {

// What the registration of one class says: its class id in braced form, its
// program id, and the absolute path of the module that makes its objects.
struct ClassRecord {
    std::string clsid;
    std::string progId;
    std::string modulePath;
};

// Records live under $XDG_DATA_HOME (default ~/.local/share)/morvek/...
//
// Each class is kept per user, in two files: classes/<clsid> holds the
// program id and the module path, progids/<progId> names the class id. Each
// is replaced in one rename, so a reader sees the old record or the new one,
// never half of one. A record that is unreadable, cut short or disagrees with
// its partner reads as absent.
//
// Only the user's own records count: folders are made 0700 and records 0600
// whatever the umask, records are read without following a link, and a
// record or folder (morvek/ and the two below it) that is a link, is not the
// user's or may be written by its group or others reads as absent, as
// someone else may have put it there; nothing is written into such a folder.
//
// Class ids must have the braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"
// and are kept in upper case, as their case carries no meaning;
// program ids must not contain '/', '\\', "..", control characters or begin
// with '.', so neither can name a file outside its folder. The module path
// must be absolute.
bool writeClassRecord(const ClassRecord& record, std::string* error);

// Removes the class record and the program id's entry if it names this class.
// Removing what is not there succeeds.
bool removeClassRecord(const std::string& clsid, const std::string& progId, std::string* error);

std::optional<ClassRecord> findClassByProgId(const std::string& progId);

// Why the records' folders would be refused, as that is said elsewhere ("...
// is not the user's own private folder"), for a tool that tells why a
// registration failed; empty when they are fine or simply not made yet.
std::string recordsFolderFault();

// The folder of the program ids' entries. Each entry is the last part of a
// record to be written, so one that arrives here completes a registration:
// a reader that waits for a registration watches this folder.
std::optional<std::string> progIdFolder();

} // namespace platform::com
