#pragma once

#include "platform/toolkit/browse/Listing.h"

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace platform::browse {

// How long the window's thread waits for a folder's names, counted from the
// start of the handler, once the folder has opened: a folder of a few
// thousand names is in by then, so the handlers see it listed; a bigger one,
// or a share's, fills the list later. The folder's open is waited for
// longer, up to the handler's deadline (os::HandlerDeadline), so a folder
// that is not there still fails where it is written.
inline constexpr std::chrono::milliseconds ListingPatience{40};

struct Request;
class Mailbox;

// One list's reads of folders, on workers (os::waitUntil, limited per file
// system). Within one handler a folder is read from disk once, however many
// lists ask for it (the folder list, then the file list its change handler
// writes); each list's names are picked and sorted on a worker of its own.
// A newer list() supersedes what is still being read for this list, and
// its names are never handed over; so does the end of the owner.
class Lister {
public:
    struct Late {
        int error = 0; // the errno of a read that failed after all
        std::vector<Name> names;
    };

    // `owner` is the list: late names are handed to it on its thread.
    explicit Lister(QObject* owner);
    ~Lister();
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;

    // The visible (not dot-named) subfolders or regular files of `path`
    // (links followed) whose shown text `pattern` accepts, sorted, each
    // name after `prefix`. Raises the folder's error if it cannot be opened
    // or read in time, and DeviceUnavailable at once when its file system
    // has too many workers stuck already; either way what was being read
    // before goes on. Empty when the names did not come in time: `late`
    // then gets them on the owner's thread when they do, unless superseded.
    std::optional<std::vector<Name>> list(const QString& path, Kind kind,
                                          const NamePattern& pattern, const QString& prefix,
                                          std::function<void(Late)> late);

    // Whether names are still to come for this list.
    bool reading() const { return pending_ != nullptr; }

private:
    void supersede();

    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Request> pending_;
};

} // namespace platform::browse
