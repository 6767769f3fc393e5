#include "Mounts.h"

#include "Listing.h"
#include "platform/os/BoundedWait.h"
#include "platform/os/HandlerDeadline.h"
#include "platform/text/QtPath.h"

#include <QCollator>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <libmount.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::browse {
namespace {

// The added slash makes the match end at a component: "/run" covers "/run/lock" but not
// "/running".
bool startsWithFolder(const QByteArray& path, const QByteArray& folder) {
    return path == folder || path.startsWith(folder + '/');
}

} // namespace

std::vector<MountRecord> readMountTable(const QByteArray& file) {
    std::vector<MountRecord> mounts;
    libmnt_table* table = mnt_new_table();
    if (!table)
        return mounts;
    // A line that does not parse is skipped, not the whole table.
    mnt_table_set_parser_errcb(table, [](libmnt_table*, const char*, int) { return 1; });
    const int rc = file.isEmpty() ? mnt_table_parse_mtab(table, nullptr)
                                  : mnt_table_parse_file(table, file.constData());
    // A failed parse leaves the iterator null, so the loop is skipped and the result is empty,
    // while the frees below still run.
    libmnt_iter* it = rc == 0 ? mnt_new_iter(MNT_ITER_FORWARD) : nullptr;
    libmnt_fs* fs = nullptr;
    while (it && mnt_table_next_fs(table, it, &fs) == 0) {
        // The strings belong to the table, so they are copied before it is released; a field
        // libmount does not have becomes an empty array.
        auto bytes = [](const char* s) {
            return s ? QByteArray(s) : QByteArray();
        };
        MountRecord m;
        m.device = mnt_fs_get_devno(fs);
        m.root = bytes(mnt_fs_get_root(fs));
        m.mountPoint = bytes(mnt_fs_get_target(fs));
        m.fsType = bytes(mnt_fs_get_fstype(fs));
        m.source = bytes(mnt_fs_get_source(fs));
        m.pseudo = mnt_fs_is_pseudofs(fs) != 0 || mnt_fs_is_swaparea(fs) != 0;
        mounts.push_back(std::move(m));
    }
    mnt_free_iter(it);
    mnt_unref_table(table);
    return mounts;
}

bool holdsUserFiles(const MountRecord& mount) {
    if (mount.pseudo)
        return false;
    const QByteArray& at = mount.mountPoint;
    if (!at.startsWith('/'))
        return false;
    if (at == "/")
        return true;
    // Must come before the loop below, whose "/run" would otherwise reject removable drives such
    // as "/run/media/ann/USB".
    if (startsWithFolder(at, "/run/media"))
        return true;
    for (const char* system : {"/proc", "/sys", "/dev", "/run", "/snap"}) {
        if (startsWithFolder(at, system))
            return false;
    }
    // A bind mount of a single file (containers do this for /etc/hosts) is not a drive.
    if (mount.root != "/") {
        // A root other than "/" can also be a btrfs subvolume, such as "/@home" on /home; that is
        // a folder and passes. This call touches the file system and can block.
        struct stat st {};
        if (::lstat(at.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
    }
    return true;
}

std::vector<Volume> volumesFrom(const std::vector<MountRecord>& mounts,
                                const std::map<dev_t, QString>& labels) {
    // Later lines are mounted over earlier ones at the same place.
    std::map<QByteArray, const MountRecord*> top;
    // Assignment, not emplace, lets the later line win. The pointers lead into `mounts`, which
    // must outlive the map.
    for (const MountRecord& m : mounts)
        top[m.mountPoint] = &m;

    auto labelOf = [&labels](const MountRecord& m) -> QString {
        if (auto it = labels.find(m.device); it != labels.end())
            return it->second;
        // Some file systems (btrfs) show an anonymous device: go by the source.
        struct stat st {};
        if (m.source.startsWith("/dev/") && ::stat(m.source.constData(), &st) == 0 &&
            S_ISBLK(st.st_mode)) {
            // st_rdev is the device the node stands for; st_dev would be the file system that
            // holds the node.
            if (auto it = labels.find(st.st_rdev); it != labels.end())
                return it->second;
        }
        return {};
    };

    // Put in before the table is looked at, so the result has its "/" entry even when `mounts` is
    // empty.
    std::vector<Volume> volumes{{QStringLiteral("/"), {}}};
    if (auto it = top.find("/"); it != top.end())
        volumes.front().label = labelOf(*it->second);
    std::vector<Volume> others;
    for (const auto& [at, m] : top) {
        if (at == "/" || !holdsUserFiles(*m))
            continue;
        others.push_back({text::pathToText(at), labelOf(*m)});
    }
    // Sorted apart from "/", so that no collation rule can move it from the front.
    std::sort(others.begin(), others.end(), [collator = fileManagerCollator()](auto& a, auto& b) {
        return collator.compare(a.mountPoint, b.mountPoint) < 0;
    });
    volumes.insert(volumes.end(), others.begin(), others.end());
    return volumes;
}

// In "My\x20Disk" the backslash at index 2 yields byte 32; i += 3 and the loop's own step then
// continue at "D". An escape that is cut short or not hexadecimal is copied as it stands. The
// result is bytes, because one UTF-8 character may take several escapes.
QByteArray unescapeUdevName(const QByteArray& name) {
    QByteArray out;
    out.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            bool ok = false;
            const int value = name.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.push_back(name[i]);
    }
    return out;
}

std::map<dev_t, QString> labelsIn(const QByteArray& folder) {
    std::map<dev_t, QString> labels;
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return labels;
    // On success the stream owns the descriptor and closedir closes it; on failure it is still
    // ours to close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return labels;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st {};
        // Flags of 0 follow the link, so st describes the block device and not the link. With two
        // labels for one device, emplace keeps the first one read.
        if (::fstatat(::dirfd(dir), e->d_name, &st, 0) == 0 && S_ISBLK(st.st_mode))
            labels.emplace(st.st_rdev, text::pathToText(unescapeUdevName(e->d_name)));
    }
    ::closedir(dir);
    return labels;
}

std::vector<Volume> systemVolumes() {
    // A mount point whose file system hangs would hold the window in the
    // label lookups and in the check of a bind mount: the list is read on a
    // worker, and one that does not come within the bound leaves the last
    // one standing.
    static std::mutex mutex;
    static std::vector<Volume> last{{QStringLiteral("/"), {}}};
    // It looks at every mount point at once: its stuck readers count apart
    // from any one file system's.
    auto volumes =
        os::waitUntil<std::vector<Volume>>(os::StorageKey{}, os::HandlerDeadline::deadline(), [] {
            return volumesFrom(readMountTable(), labelsIn("/dev/disk/by-label"));
        });
    const std::lock_guard lock(mutex);
    if (volumes)
        last = *volumes;
    return last;
}

// For "/home/ann" with "/" and "/home" listed, "/" matches first with length 1, then "/home"
// replaces it with length 5. "/home2" stays with "/". Between equal mount points the first one
// wins.
int volumeHolding(const std::vector<Volume>& volumes, const QString& path) {
    int best = -1;
    qsizetype bestLength = -1;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const QString& at = volumes[i].mountPoint;
        const bool holds = at == QLatin1String("/")
                               ? path.startsWith(QLatin1Char('/'))
                               : (path == at || path.startsWith(at + QLatin1Char('/')));
        if (holds && at.size() > bestLength) {
            best = static_cast<int>(i);
            bestLength = at.size();
        }
    }
    return best;
}

} // namespace platform::browse
