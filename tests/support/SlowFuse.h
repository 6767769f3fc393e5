#pragma once

// A FUSE file system (libfuse3) whose files and folders answer at the pace
// each was given: at once, after a delay (a network share), or never until
// release() (a server that is gone); lookups of single entries likewise;
// listings with or without entry types, and folders of many files made up as
// they are listed; files that grow while open, as a download does. Served by
// libfuse's multi-threaded loop
// in a child process, so one hung request leaves the others answering, and
// the test that a hung read holds can still be killed. The end releases
// every hung request first and then unmounts, lazily only when a plain
// unmount is refused, so no test leaves a mount behind.
// Header-only; link PkgConfig::FUSE3. Mounting needs root and /dev/fuse.

#define FUSE_USE_VERSION 31
#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace morvek::fuse {

class SlowFuse {
public:
    // How a file's reads or a folder's listing answer. A delay of Forever
    // hangs until release().
    using Delay = std::chrono::milliseconds;
    static constexpr Delay Quick{0};
    static constexpr Delay Forever{-1};

    explicit SlowFuse(const QString& mountPoint) : mountPoint_(mountPoint.toStdString()) {
        folders_["/"] = Quick;
    }
    ~SlowFuse() { unmount(); }
    SlowFuse(const SlowFuse&) = delete;
    SlowFuse& operator=(const SlowFuse&) = delete;

    // Before mount(). Paths start with "/"; a file's folder must be added.
    void addFolder(const std::string& path, Delay listing) { folders_[path] = listing; }
    // Only reads that start in [slowFrom, slowTo) take the delay, when given:
    // a file whose head and tail answer and whose middle hangs opens, and
    // hangs only a later read of all of it.
    void addFile(const std::string& path, QByteArray content, Delay reads, off_t slowFrom = 0,
                 off_t slowTo = -1) {
        if (files_.size() >= MostFiles)
            return;
        files_[path] = {std::move(content), reads, slowFrom, slowTo};
    }
    // A file that shows only its first `shown` bytes until grow() shows more,
    // as a download does. A file system with one never lets the kernel keep
    // a size: each stat asks it, as a share that never caches attributes.
    void addGrowingFile(const std::string& path, QByteArray content, off_t shown) {
        addFile(path, std::move(content), Quick);
        if (files_.count(path))
            growing_[path] = shown;
    }
    // After mount(): the growing file now shows its first `shown` bytes.
    void grow(const std::string& path, off_t shown) {
        if (const int index = fileIndex(path); index >= 0)
            shared_->shown[index] = shown;
    }

    // How a file's closing answers: its flush (every close(2) waits for it)
    // and its release (after the last close). A share that flushes on close
    // (NFS, many FUSE file systems) keeps the closer waiting there.
    void setClosing(const std::string& path, Delay flush, Delay release) {
        closing_[path] = {flush, release};
    }

    // Lookups of one entry (a folder's or a file's; what a path's every
    // component costs before anything is opened) take the delay, when given.
    void setLookups(const std::string& path, Delay lookups) { lookups_[path] = lookups; }
    // Opens of one folder take the delay, when given: a server that is gone
    // answers nothing, a folder's open included.
    void setFolderOpens(const std::string& path, Delay opens) { folderOpens_[path] = opens; }
    // A folder whose listing gives no entry types (DT_UNKNOWN), as some
    // network file systems do: a lister must look up every entry.
    void withholdEntryTypes(const std::string& folder) { untyped_.insert(folder); }
    // `count` empty files in an added folder, named "track0000000.mp3" up,
    // made up as they are asked for: a big share's folder without a name
    // kept for each. Their lookups take `lookups`.
    void addManyFiles(const std::string& folder, int count, Delay lookups = Quick) {
        many_[folder] = {count, lookups};
    }
    static std::string manyFileName(int index) {
        char name[32];
        std::snprintf(name, sizeof name, "track%07d.mp3", index);
        return name;
    }
    // Before mount(). An entry whose every look-up (a stat, an open, a link
    // followed to it) hangs until release(), like a file on a server that
    // is gone; it is then a regular file that cannot be looked at (EIO).
    void addStalledEntry(const std::string& path) { stalled_.insert(path); }

    // Empty, or why it could not mount. The file system is served by a
    // child process: a test that a hung read of it holds in the kernel can
    // still be killed, since its server then ends (the parent's death tells
    // it) and the kernel fails the read.
    QString mount() {
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            return QStringLiteral("/dev/fuse cannot be opened: %1").arg(std::strerror(errno));
        void* shared = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE,
                              MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            return QStringLiteral("mmap failed");
        shared_ = new (shared) Shared;
        for (const auto& [path, shown] : growing_)
            shared_->shown[fileIndex(path)] = shown;
        int control[2];
        if (::pipe2(control, O_CLOEXEC) != 0)
            return QStringLiteral("pipe failed");
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ < 0)
            return QStringLiteral("fork failed");
        if (pid_ == 0) {
            // Nothing of the parent's but the control pipe: a second file
            // system's server would keep the first's pipe open.
            if (control[0] > 3)
                ::close_range(3, static_cast<unsigned>(control[0]) - 1, 0);
            ::close_range(static_cast<unsigned>(control[0]) + 1, ~0U, 0);
            ::prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (::getppid() != parent)
                ::_exit(0);
            serve(control[0]);
        }
        ::close(control[0]);
        control_ = control[1];
        for (int i = 0; i < 500 && shared_->state.load() == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (shared_->state.load() != 1) {
            unmount();
            return QStringLiteral("fuse_mount on %1 failed")
                .arg(QString::fromStdString(mountPoint_));
        }
        return {};
    }

    // Every request that hangs now, or would later, answers EIO.
    void release() {
        if (control_ >= 0)
            (void)!::write(control_, "r", 1);
    }

    // How many reads of a file reached the file system.
    int readsOf(const std::string& path) const {
        auto it = files_.find(path);
        if (!shared_ || it == files_.end())
            return 0;
        return shared_->reads[std::distance(files_.begin(), it)].load();
    }
    // How many bytes the reads of a file were answered with.
    long long bytesReadOf(const std::string& path) const {
        const int index = fileIndex(path);
        return index < 0 ? 0 : shared_->bytesRead[index].load();
    }

    // How many times a folder was opened to be listed.
    int listingsOf(const std::string& path) const {
        auto it = folders_.find(path);
        const auto index = std::distance(folders_.begin(), it);
        if (!shared_ || it == folders_.end() || index >= MostFiles)
            return 0;
        return shared_->listings[index].load();
    }
    // How many look-ups of a stalled entry reached the file system.
    int stalledLookups() const { return shared_ ? shared_->stalledLookups.load() : 0; }

    // Releases what hangs, then unmounts and waits for the server to end.
    void unmount() {
        if (control_ >= 0)
            ::close(control_); // the server's cue
        control_ = -1;
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

private:
    struct File {
        QByteArray content;
        Delay reads;
        off_t slowFrom;
        off_t slowTo; // -1: to the end
    };

    struct Many {
        int count = 0;
        Delay lookups = Quick;
    };

    struct Closing {
        Delay flush;
        Delay release;
    };

    static constexpr int MostFiles = 64;
    // Shared with the serving child.
    struct Shared {
        std::atomic<int> state{0}; // 1 mounted, -1 failed
        std::atomic<int> reads[MostFiles] = {};
        std::atomic<long long> bytesRead[MostFiles] = {};
        std::atomic<long long> shown[MostFiles] = {}; // of a growing file; else -1
        std::atomic<int> listings[MostFiles] = {};    // by folder
        std::atomic<int> stalledLookups{0};
        Shared() {
            for (auto& bytes : shown)
                bytes = -1;
        }
    };

    // [child] Serves until the parent closes the control pipe, or dies.
    [[noreturn]] void serve(int control) {
        sigset_t term;
        sigemptyset(&term);
        sigaddset(&term, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &term, nullptr);
        const int died = ::signalfd(-1, &term, SFD_CLOEXEC);
        static const fuse_operations ops = operations();
        // Typed as a user's FUSE mount is (fuse.sshfs and the like): a bare
        // "fuse" counts among the kernel's own file systems.
        char name[] = "morvek-slowfuse";
        char option[] = "-o";
        char subtype[] = "fsname=morvek-slowfuse,subtype=morvek-slowfuse";
        char* argv[] = {name, option, subtype};
        fuse_args args = FUSE_ARGS_INIT(3, argv);
        ::fuse* fs = fuse_new(&args, &ops, sizeof ops, this);
        fuse_opt_free_args(&args);
        if (!fs || fuse_mount(fs, mountPoint_.c_str()) != 0) {
            shared_->state = -1;
            ::_exit(1);
        }
        std::thread loop([fs] { fuse_loop_mt(fs, 0); });
        shared_->state = 1;
        for (;;) {
            pollfd fds[2] = {{control, POLLIN, 0}, {died, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno == EINTR)
                continue;
            char byte = 0;
            if (fds[1].revents || ::read(control, &byte, 1) <= 0)
                break;
            releaseHere();
        }
        releaseHere();
        // The released requests fail, and their callers close what they
        // had open: let those closes in before the end, or libfuse keeps
        // the handles' records for good.
        for (int i = 0; i < 200 && handles_.load() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fuse_exit(fs);
        // A request still inside the kernel keeps a plain unmount busy for a
        // moment; the lazy one leaves nothing in the mount table either.
        if (::umount2(mountPoint_.c_str(), 0) != 0)
            ::umount2(mountPoint_.c_str(), MNT_DETACH);
        fuse_unmount(fs);
        loop.join();
        fuse_destroy(fs);
        ::_exit(0);
    }

    // [child]
    void releaseHere() {
        const std::lock_guard lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

    // The file's place in the shared counters, or -1.
    int fileIndex(const std::string& path) const {
        auto it = files_.find(path);
        return shared_ && it != files_.end() ? static_cast<int>(std::distance(files_.begin(), it))
                                             : -1;
    }

    // [child] How much of the file shows now.
    qint64 shownSize(const std::string& path, const File& file) const {
        const long long shown = shared_->shown[fileIndex(path)].load();
        return shown < 0 ? file.content.size() : std::min<qint64>(shown, file.content.size());
    }

    static SlowFuse& self() { return *static_cast<SlowFuse*>(fuse_get_context()->private_data); }

    // False when the request is to fail: it was hung and has been released.
    bool pace(Delay delay) {
        if (delay == Quick)
            return true;
        std::unique_lock lock(mutex_);
        if (delay == Forever) {
            wake_.wait(lock, [this] { return released_; });
            return false;
        }
        wake_.wait_for(lock, delay, [this] { return released_; });
        return true;
    }

    static fuse_operations operations() {
        fuse_operations ops{};
        ops.init = [](fuse_conn_info*, fuse_config* config) -> void* {
            SlowFuse& fs = self();
            if (!fs.growing_.empty())
                config->attr_timeout = 0;
            return &fs;
        };
        ops.getattr = [](const char* path, struct stat* st, fuse_file_info*) -> int {
            SlowFuse& fs = self();
            std::memset(st, 0, sizeof *st);
            if (fs.stalled_.count(path)) {
                ++fs.shared_->stalledLookups;
                fs.pace(Forever);
                return -EIO;
            }
            if (auto it = fs.lookups_.find(path); it != fs.lookups_.end() && !fs.pace(it->second))
                return -EIO;
            if (const Many* many = fs.manyHolding(path)) {
                if (!fs.pace(many->lookups))
                    return -EIO;
                st->st_mode = S_IFREG | 0644;
                st->st_nlink = 1;
                return 0;
            }
            if (fs.folders_.count(path)) {
                st->st_mode = S_IFDIR | 0755;
                st->st_nlink = 2;
            } else if (auto it = fs.files_.find(path); it != fs.files_.end()) {
                st->st_mode = S_IFREG | 0644;
                st->st_nlink = 1;
                st->st_size = fs.shownSize(path, it->second);
            } else {
                return -ENOENT;
            }
            return 0;
        };
        ops.opendir = [](const char* path, fuse_file_info*) -> int {
            SlowFuse& fs = self();
            auto folder = fs.folders_.find(path);
            if (folder == fs.folders_.end())
                return -ENOENT;
            if (auto it = fs.folderOpens_.find(path);
                it != fs.folderOpens_.end() && !fs.pace(it->second))
                return -EIO;
            if (const auto index = std::distance(fs.folders_.begin(), folder); index < MostFiles)
                ++fs.shared_->listings[index];
            ++fs.handles_;
            return 0;
        };
        ops.releasedir = [](const char*, fuse_file_info*) -> int {
            --self().handles_;
            return 0;
        };
        ops.flush = [](const char* path, fuse_file_info*) -> int {
            SlowFuse& fs = self();
            auto it = fs.closing_.find(path);
            return it == fs.closing_.end() || fs.pace(it->second.flush) ? 0 : -EIO;
        };
        ops.release = [](const char* path, fuse_file_info*) -> int {
            SlowFuse& fs = self();
            if (auto it = fs.closing_.find(path); it != fs.closing_.end())
                (void)fs.pace(it->second.release);
            --fs.handles_;
            return 0;
        };
        ops.open = [](const char* path, fuse_file_info* info) -> int {
            SlowFuse& fs = self();
            if (!fs.files_.count(path))
                return -ENOENT;
            ++fs.handles_;
            // The kernel's page cache would answer a second read at once.
            info->direct_io = 1;
            info->keep_cache = 0;
            return 0;
        };
        ops.read = [](const char* path, char* out, size_t size, off_t at, fuse_file_info*) -> int {
            SlowFuse& fs = self();
            auto it = fs.files_.find(path);
            if (it == fs.files_.end())
                return -ENOENT;
            ++fs.shared_->reads[std::distance(fs.files_.begin(), it)];
            const File& file = it->second;
            const bool slow = at >= file.slowFrom && (file.slowTo < 0 || at < file.slowTo);
            if (slow && !fs.pace(file.reads))
                return -EIO;
            const QByteArray& content = it->second.content;
            const qint64 shown = fs.shownSize(path, file);
            if (at >= shown)
                return 0;
            const size_t n = std::min<size_t>(size, static_cast<size_t>(shown - at));
            std::memcpy(out, content.constData() + at, n);
            fs.shared_->bytesRead[std::distance(fs.files_.begin(), it)] +=
                static_cast<long long>(n);
            return static_cast<int>(n);
        };
        // Served a request at a time, each taking the folder's delay: the
        // kernel asks for a few hundred entries at once, from the offset
        // where the last request ended.
        ops.readdir = [](const char* path, void* out, fuse_fill_dir_t fill, off_t offset,
                         fuse_file_info*, fuse_readdir_flags) -> int {
            SlowFuse& fs = self();
            auto folder = fs.folders_.find(path);
            if (folder == fs.folders_.end())
                return -ENOENT;
            if (auto it = fs.folderOpens_.find(path);
                it != fs.folderOpens_.end() && !fs.pace(it->second))
                return -EIO;
            if (!fs.pace(folder->second))
                return -EIO;
            const bool typed = !fs.untyped_.count(path);
            const std::string prefix = std::string(path) == "/" ? "/" : std::string(path) + "/";
            std::vector<std::pair<std::string, mode_t>> named{{".", S_IFDIR}, {"..", S_IFDIR}};
            auto children = [&](const auto& entries, mode_t mode) {
                for (const auto& [entry, _] : entries) {
                    if (entry.size() <= prefix.size() ||
                        entry.compare(0, prefix.size(), prefix) != 0 ||
                        entry.find('/', prefix.size()) != std::string::npos)
                        continue;
                    named.emplace_back(entry.substr(prefix.size()), mode);
                }
            };
            children(fs.folders_, S_IFDIR);
            children(fs.files_, S_IFREG);
            const auto many = fs.many_.find(path);
            const off_t total = static_cast<off_t>(named.size()) +
                                (many == fs.many_.end() ? 0 : many->second.count);
            for (off_t i = offset; i < total; ++i) {
                const bool listed = i < static_cast<off_t>(named.size());
                const std::string name =
                    listed ? named[static_cast<std::size_t>(i)].first
                           : manyFileName(static_cast<int>(i - static_cast<off_t>(named.size())));
                struct stat st {};
                st.st_mode =
                    typed ? (listed ? named[static_cast<std::size_t>(i)].second : S_IFREG) : 0;
                if (fill(out, name.c_str(), &st, i + 1, fuse_fill_dir_flags{}) != 0)
                    break; // the request is full
            }
            return 0;
        };
        return ops;
    }

    // [child] The generated folder that holds path, if it names one of its files.
    const Many* manyHolding(const char* path) const {
        const char* slash = std::strrchr(path, '/');
        if (!slash)
            return nullptr;
        const std::string folder = slash == path ? "/" : std::string(path, slash);
        auto it = many_.find(folder);
        int index = 0;
        char rest = 0;
        if (it == many_.end() || std::sscanf(slash + 1, "track%7d.mp%c", &index, &rest) != 2 ||
            rest != '3' || std::strlen(slash + 1) != 16 || index < 0 || index >= it->second.count)
            return nullptr;
        return &it->second;
    }

    const std::string mountPoint_;
    std::map<std::string, Delay> folders_;
    std::map<std::string, Delay> lookups_;
    std::map<std::string, Delay> folderOpens_;
    std::set<std::string> untyped_;
    std::map<std::string, Many> many_;
    std::map<std::string, File> files_;
    std::map<std::string, Closing> closing_;
    std::map<std::string, off_t> growing_; // what each shows at first
    std::set<std::string> stalled_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
    std::atomic<int> handles_{0}; // opened and not yet released
    Shared* shared_ = nullptr;    // never unmapped: a late child may still write it
    pid_t pid_ = -1;
    int control_ = -1;
};

} // namespace morvek::fuse
