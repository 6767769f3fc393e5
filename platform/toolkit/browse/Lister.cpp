#include "Lister.h"

#include "platform/os/BoundedWait.h"
#include "platform/os/FollowLinks.h"
#include "platform/os/HandlerDeadline.h"
#include "platform/text/QtPath.h"

#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace platform::browse {

// Where a worker hands late names to their list: the list closes it as it
// goes (under the mutex), so no worker posts to a list that is gone, and Qt
// drops what was posted to it and not yet run.
class Mailbox {
public:
    explicit Mailbox(QObject* owner) : owner_(owner) {}
    void close() {
        const std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }
    // [worker]
    void post(std::function<void()> delivery) {
        const std::lock_guard lock(mutex_);
        if (owner_)
            QMetaObject::invokeMethod(owner_, std::move(delivery), Qt::QueuedConnection);
    }

private:
    std::mutex mutex_;
    QObject* owner_;
};

namespace {

// One read of a folder from disk: its subfolders' and regular files' names,
// as bytes and unsorted, for every list that asks for the folder within one
// handler. Made by the first of their workers to come; the others wait.
struct FolderRead {
    explicit FolderRead(QByteArray path) : bytes(std::move(path)) {}
    const QByteArray bytes;
    std::mutex mutex;
    std::condition_variable changed;
    bool claimed = false;
    bool opened = false;
    bool finished = false;
    int error = 0;
    std::vector<QByteArray> folders;
    std::vector<QByteArray> files;
    std::atomic<int> wanted{0}; // lists still waiting for it
};

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

enum class EntryKind { Folder, File, Other };

using Touching = std::function<bool(os::StorageKey)>;

EntryKind kindOfMode(mode_t mode) {
    return S_ISDIR(mode) ? EntryKind::Folder : (S_ISREG(mode) ? EntryKind::File : EntryKind::Other);
}

// Where a folder's entries are: its path with no link left in it, and its
// file system.
struct InFolder {
    const os::MountTable& mounts;
    const os::FollowedPath& folder;
    const Touching& touching;
};

// *away is set when a link was followed out of the folder.
EntryKind kindOf(const InFolder& in, int dirFd, const dirent* e, bool* away) {
    if (e->d_type == DT_DIR)
        return EntryKind::Folder;
    if (e->d_type == DT_REG)
        return EntryKind::File;
    if (e->d_type != DT_LNK && e->d_type != DT_UNKNOWN)
        return EntryKind::Other;
    // A file system that gives no types needs this for every entry.
    struct stat st {};
    if (e->d_type == DT_UNKNOWN) {
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return EntryKind::Other;
        if (!S_ISLNK(st.st_mode))
            return kindOfMode(st.st_mode);
    }
    // A link is taken for what it points to; a dangling one, a loop or one
    // into a file system that refuses is neither. Followed by the worker,
    // so that one stuck where it leads counts against that file system.
    *away = true;
    const os::FollowedPath target =
        os::followLinks(in.mounts, in.folder.path + '/' + e->d_name, in.touching);
    if (target.error != 0 || ::stat(target.path.c_str(), &st) != 0)
        return EntryKind::Other;
    return kindOfMode(st.st_mode);
}

// [worker] 0 or the errno of the failure; ECANCELED once no list wants it,
// ETIMEDOUT where a file system the folder's path leads to refuses.
int readFolder(FolderRead& read, std::vector<QByteArray>& folders, std::vector<QByteArray>& files,
               const Touching& touching) {
    const os::MountTable mounts;
    const os::FollowedPath folder = os::followLinks(
        mounts, std::string_view(read.bytes.constData(), std::size_t(read.bytes.size())), touching);
    // O_NONBLOCK: a FIFO or device named by mistake must not block.
    const int fd = folder.error != 0 ? -1
                                     : ::open(folder.path.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    const int openError = folder.error != 0 ? folder.error : (fd < 0 ? errno : 0);
    {
        const std::lock_guard lock(read.mutex);
        read.opened = true;
        read.error = openError;
    }
    read.changed.notify_all();
    if (openError != 0)
        return openError;
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        const int e = errno;
        ::close(fd);
        return e;
    }
    const InFolder in{mounts, folder, touching};
    bool away = false;
    for (unsigned n = 1;; ++n) {
        if (n % 1024 == 0 && read.wanted.load() <= 0)
            return ECANCELED;
        if (away && !touching(folder.storage))
            return ETIMEDOUT;
        away = false;
        errno = 0;
        const dirent* e = ::readdir(dir.get());
        if (!e)
            return errno;
        if (e->d_name[0] == '.')
            continue;
        switch (kindOf(in, ::dirfd(dir.get()), e, &away)) {
        case EntryKind::Folder:
            folders.emplace_back(e->d_name);
            break;
        case EntryKind::File:
            files.emplace_back(e->d_name);
            break;
        case EntryKind::Other:
            break;
        }
    }
}

// [worker] Reads the folder, or waits for the worker that does.
void takePart(FolderRead& read, const Touching& touching) {
    std::unique_lock lock(read.mutex);
    if (read.claimed) {
        read.changed.wait(lock, [&] { return read.finished; });
        return;
    }
    read.claimed = true;
    lock.unlock();
    std::vector<QByteArray> folders;
    std::vector<QByteArray> files;
    const int error = readFolder(read, folders, files, touching);
    lock.lock();
    read.error = error;
    read.folders = std::move(folders);
    read.files = std::move(files);
    read.finished = true;
    lock.unlock();
    read.changed.notify_all();
}

// The reads of the handler running now, by folder: a folder asked for again
// in the same handler is not read again. Window thread only. True with a
// read another list started.
std::pair<std::shared_ptr<FolderRead>, bool> readFor(const QByteArray& bytes) {
    static std::uint64_t handler = 0;
    static std::map<QByteArray, std::shared_ptr<FolderRead>> reads;
    const std::uint64_t now = os::HandlerDeadline::id();
    if (now == 0)
        return {std::make_shared<FolderRead>(bytes), false};
    if (now != handler) {
        reads.clear();
        handler = now;
    }
    std::shared_ptr<FolderRead>& read = reads[bytes];
    if (read && read->wanted.load() > 0)
        return {read, true};
    read = std::make_shared<FolderRead>(bytes);
    return {read, false};
}

// Until when the window's thread waits for names: ListingPatience from the
// first wait of the handler running now, shared by all its waits.
os::StorageClock::time_point patienceEnd() {
    static std::uint64_t handler = 0;
    static os::StorageClock::time_point end{};
    const std::uint64_t now = os::HandlerDeadline::id();
    if (now == 0)
        return os::StorageClock::now() + ListingPatience;
    if (now != handler) {
        handler = now;
        end = os::StorageClock::now() + ListingPatience;
    }
    return end;
}

} // namespace

// One list's request: which of the read's names it takes, and what came.
struct Request {
    std::shared_ptr<FolderRead> read;
    Kind kind = Kind::Files;
    NamePattern pattern;
    QString prefix;
    std::atomic<bool> superseded{false};
    std::atomic<bool> started{false};

    std::mutex mutex;
    std::condition_variable arranged;
    bool waiterGone = false; // the names go to the mailbox
    bool dropped = false;    // or nowhere
    std::optional<Lister::Late> result;
    std::shared_ptr<Mailbox> mailbox;
    std::function<void(std::shared_ptr<Lister::Late>)> deliver; // on the owner's thread
};

namespace {

// [worker] Picks and sorts the request's names from its read.
Lister::Late arrange(Request& request) {
    Lister::Late out;
    FolderRead& read = *request.read;
    // Finished: no one writes these any more.
    if (read.error != 0) {
        out.error = read.error;
        return out;
    }
    const std::vector<QByteArray>& names =
        request.kind == Kind::Directories ? read.folders : read.files;
    out.names.reserve(names.size());
    for (const QByteArray& bytes : names) {
        if (request.superseded.load()) {
            out.error = ECANCELED;
            out.names.clear();
            return out;
        }
        QString name = text::pathToText(bytes);
        QString shown = visibleText(name);
        if (!request.pattern.matches(shown))
            continue;
        // Without a prefix the name is not copied: a million files' names
        // are a good part of the memory.
        out.names.push_back(
            {request.prefix.isEmpty() ? std::move(name) : request.prefix + name, std::move(shown)});
    }
    sortNames(out.names);
    return out;
}

// [worker]
void work(const std::shared_ptr<Request>& request, const Touching& touching) {
    request->started = true;
    takePart(*request->read, touching);
    Lister::Late listed = arrange(*request);
    std::unique_lock lock(request->mutex);
    if (!request->waiterGone) {
        request->result = std::move(listed);
        request->arranged.notify_all();
        return;
    }
    if (request->dropped || request->superseded.load())
        return; // its names are freed here, off the window's thread
    auto late = std::make_shared<Lister::Late>(std::move(listed));
    lock.unlock();
    request->mailbox->post([deliver = request->deliver, late] { deliver(late); });
}

[[noreturn]] void raiseForRequest(Request& request, int error) {
    request.superseded = true;
    request.read->wanted.fetch_sub(1);
    raiseFor(error);
}

} // namespace

Lister::Lister(QObject* owner) : mailbox_(std::make_shared<Mailbox>(owner)) {}

Lister::~Lister() {
    mailbox_->close();
    supersede();
}

void Lister::supersede() {
    if (!pending_)
        return;
    pending_->superseded = true;
    pending_->read->wanted.fetch_sub(1);
    pending_.reset();
}

std::optional<std::vector<Name>> Lister::list(const QString& path, Kind kind,
                                              const NamePattern& pattern, const QString& prefix,
                                              std::function<void(Late)> late) {
    const QByteArray bytes = text::textToPath(path);
    if (bytes.contains('\0'))
        raiseFor(ENOENT);
    auto [folder, shared] = readFor(bytes);
    const os::StorageKey key = os::storageKeyOf(bytes.toStdString());
    // A file system with workers stuck already gets no more: it fails at
    // once, as it would after the wait. A folder another list is reading
    // in this handler is not refused: the lists agree, or neither moves.
    if (!shared && os::storageRefuses(key))
        raiseFor(ETIMEDOUT);

    auto request = std::make_shared<Request>();
    request->read = std::move(folder);
    request->read->wanted.fetch_add(1);
    request->kind = kind;
    request->pattern = pattern;
    request->prefix = prefix;
    request->mailbox = mailbox_;
    std::weak_ptr<Request> mine = request;
    request->deliver = [this, mine, late = std::move(late)](std::shared_ptr<Late> names) {
        // On the owner's thread, which alone sets pending_.
        const auto still = mine.lock();
        if (!still || still != pending_)
            return;
        pending_.reset();
        late(std::move(*names));
    };

    const auto deadline = os::HandlerDeadline::deadline();
    const auto patient = std::min(deadline, patienceEnd());
    bool done = false;
    if (!shared) {
        done = os::waitUntil<bool>(key, patient, [request](const os::StorageSteps& touching) {
                   work(request, touching);
                   return true;
               }).has_value();
    } else {
        // Its worker waits for the read another worker makes: it is held by
        // no file system, and counts against none.
        try {
            std::thread([request] { work(request, [](os::StorageKey) { return true; }); }).detach();
        } catch (const std::system_error&) {
            raiseForRequest(*request, EAGAIN);
        }
        std::unique_lock lock(request->mutex);
        done = request->arranged.wait_until(lock, patient,
                                            [&] { return request->result.has_value(); });
    }
    if (!done) {
        // Past the patience: the names may still come late, but the folder
        // must at least have opened by the deadline to fail where written.
        FolderRead& read = *request->read;
        std::unique_lock lock(read.mutex);
        read.changed.wait_until(lock, deadline, [&] { return read.opened || read.finished; });
        lock.unlock();
        // Refused after all: the file system got its last stuck worker
        // from elsewhere between the check above and the wait.
        if (!shared && !request->started && os::storageRefuses(key))
            raiseForRequest(*request, ETIMEDOUT);
    }
    int openError = 0; // or a read that failed in time
    {
        const std::lock_guard lock(request->read->mutex);
        if (request->read->opened)
            openError = request->read->error;
    }
    std::unique_lock lock(request->mutex);
    request->waiterGone = true;
    if (request->result) {
        Late got = std::move(*request->result);
        lock.unlock();
        if (got.error != 0)
            raiseForRequest(*request, got.error);
        supersede();
        return std::move(got.names);
    }
    if (openError != 0) {
        request->dropped = true;
        lock.unlock();
        raiseForRequest(*request, openError);
    }
    lock.unlock();
    supersede();
    pending_ = std::move(request);
    return std::nullopt;
}

} // namespace platform::browse
