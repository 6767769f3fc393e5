#include "platform/com/ModuleTrust.h"

#include "platform/com/ControlAbi.h"
#include "platform/os/Fd.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// The running program's own ELF header, put there by the linker: what a
// module must match to be loadable at all.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace platform::com {
namespace {

// As many links as the kernel follows in one path.
constexpr int MaxLinks = 40;
// Far above any control module (a few megabytes, sanitized builds included);
// a bigger file is not looked into at all.
constexpr off_t MaxModuleSize = off_t(256) << 20;
// The most that is read of the dynamic symbols and of their names: a module
// exports a few hundred; this allows some hundred thousand.
constexpr GElf_Xword MaxSymbolTable = 4 << 20;

bool trustedOwner(uid_t owner) {
    return owner == 0 || owner == ::geteuid();
}

// Who besides the owner may write, or nullptr when no one may.
const char* otherWriters(mode_t mode) {
    if (mode & S_IWOTH)
        return "others";
    if (mode & S_IWGRP)
        return "its group";
    return nullptr;
}

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        std::string part = path.substr(start, slash - start);
        if (!part.empty() && part != ".")
            parts.push_back(std::move(part));
        start = slash + 1;
    }
    return parts;
}

std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

struct ElfCloser {
    void operator()(Elf* elf) const { elf_end(elf); }
};

bool exportsEntry(Elf* elf, const GElf_Shdr& table, Elf_Data* data) {
    const std::size_t count = table.sh_size / table.sh_entsize;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Sym symbol;
        if (!gelf_getsym(data, static_cast<int>(i), &symbol))
            return false;
        if (symbol.st_shndx == SHN_UNDEF || GELF_ST_TYPE(symbol.st_info) != STT_FUNC ||
            (GELF_ST_BIND(symbol.st_info) != STB_GLOBAL &&
             GELF_ST_BIND(symbol.st_info) != STB_WEAK) ||
            GELF_ST_VISIBILITY(symbol.st_other) != STV_DEFAULT)
            continue;
        const char* name = elf_strptr(elf, table.sh_link, symbol.st_name);
        if (name && std::strcmp(name, MV_MODULE_ENTRY_NAME) == 0)
            return true;
    }
    return false;
}

} // namespace

CheckedModule::CheckedModule(const std::string& path) {
    walk(path);
    if (fault_ == Fault::None)
        inspect(path);
}

CheckedModule::~CheckedModule() {
    if (fd_ >= 0)
        ::close(fd_);
}

void CheckedModule::refuse(Fault fault, std::string reason) {
    fault_ = fault;
    reason_ = std::move(reason);
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void CheckedModule::walk(const std::string& path) {
    if (path.empty() || path.front() != '/')
        return refuse(Fault::Untrusted, "\"" + path + "\" is not an absolute path");

    struct Folder {
        Fd fd;
        std::string shown;
    };
    std::vector<Folder> folders;
    {
        Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (root.get() < 0 || ::fstat(root.get(), &st) != 0)
            return refuse(Fault::Untrusted, systemError("/"));
        if (!trustedOwner(st.st_uid))
            return refuse(Fault::Untrusted, "/ belongs to another user");
        if (const char* who = otherWriters(st.st_mode); who && !(st.st_mode & S_ISVTX))
            return refuse(Fault::Untrusted, std::string("/ is writable by ") + who);
        folders.push_back({std::move(root), ""});
    }

    std::deque<std::string> todo = components(path);
    int links = 0;
    while (!todo.empty()) {
        const std::string name = std::move(todo.front());
        todo.pop_front();
        if (name == "..") {
            // The folder above was checked on the way down, or is the root.
            if (folders.size() > 1)
                folders.pop_back();
            continue;
        }
        const std::string shown = folders.back().shown + "/" + name;
        Fd entry(::openat(folders.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (entry.get() < 0 || ::fstat(entry.get(), &st) != 0)
            return refuse(Fault::Untrusted, systemError(shown));
        // In a folder that others may write, the sticky bit keeps them from
        // replacing what is not theirs, but not from creating their own: so
        // every entry, there as anywhere, must be root's or the user's.
        if (!trustedOwner(st.st_uid))
            return refuse(Fault::Untrusted, shown + " belongs to another user");

        if (S_ISLNK(st.st_mode)) {
            if (++links > MaxLinks)
                return refuse(Fault::Untrusted, shown + ": too many symbolic links");
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(entry.get(), "", target, sizeof target);
            if (n <= 0 || n == static_cast<ssize_t>(sizeof target))
                return refuse(Fault::Untrusted, shown + ": an unreadable symbolic link");
            const std::string text(target, static_cast<std::size_t>(n));
            std::deque<std::string> more = components(text);
            todo.insert(todo.begin(), more.begin(), more.end());
            if (text.front() == '/')
                folders.resize(1);
            continue;
        }

        if (todo.empty()) {
            if (!S_ISREG(st.st_mode))
                return refuse(Fault::Untrusted, shown + " is not a regular file");
            if (const char* who = otherWriters(st.st_mode))
                return refuse(Fault::Untrusted, shown + " is writable by " + who);
            fd_ = entry.release();
            device_ = st.st_dev;
            inode_ = st.st_ino;
            return;
        }

        if (!S_ISDIR(st.st_mode))
            return refuse(Fault::Untrusted, shown + " is not a folder");
        if (const char* who = otherWriters(st.st_mode); who && !(st.st_mode & S_ISVTX))
            return refuse(Fault::Untrusted,
                          shown + " is writable by " + who + " and has no sticky bit");
        folders.push_back({std::move(entry), shown});
    }
    refuse(Fault::Untrusted, path + " is not a regular file");
}

void CheckedModule::inspect(const std::string& path) {
    // Opened again, for reading, through the checked inode: it is a regular
    // file, so opening it has no effect of its own.
    Fd file(::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(),
                   O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return refuse(Fault::Untrusted, systemError(path));
    if (st.st_dev != device_ || st.st_ino != inode_)
        return refuse(Fault::Untrusted, path + " changed while it was checked");
    if (st.st_size > MaxModuleSize)
        return refuse(Fault::NotAModule, path + " is too big to be a control module");

    if (elf_version(EV_CURRENT) == EV_NONE)
        return refuse(Fault::NotAModule, std::string("libelf: ") + elf_errmsg(-1));
    // ELF_C_READ reads what is asked for, when it is asked for: the headers
    // and the dynamic symbols, each checked by libelf against the file's size.
    const std::unique_ptr<Elf, ElfCloser> elf(elf_begin(file.get(), ELF_C_READ, nullptr));
    GElf_Ehdr header;
    if (!elf || elf_kind(elf.get()) != ELF_K_ELF || !gelf_getehdr(elf.get(), &header))
        return refuse(Fault::NotAModule, path + " is not an ELF file");
    if (header.e_type != ET_DYN)
        return refuse(Fault::NotAModule, path + " is not a shared object");
    if (&__ehdr_start && (header.e_ident[EI_CLASS] != __ehdr_start.e_ident[EI_CLASS] ||
                          header.e_ident[EI_DATA] != __ehdr_start.e_ident[EI_DATA] ||
                          header.e_machine != __ehdr_start.e_machine))
        return refuse(Fault::NotAModule, path + " is built for another machine");

    Elf_Scn* section = nullptr;
    while ((section = elf_nextscn(elf.get(), section)) != nullptr) {
        GElf_Shdr table;
        if (!gelf_getshdr(section, &table))
            break;
        if (table.sh_type != SHT_DYNSYM)
            continue;
        GElf_Shdr names;
        Elf_Scn* namesSection = elf_getscn(elf.get(), table.sh_link);
        if (table.sh_entsize == 0 || !namesSection || !gelf_getshdr(namesSection, &names) ||
            names.sh_type != SHT_STRTAB)
            return refuse(Fault::NotAModule, path + " has a damaged symbol table");
        if (table.sh_size > MaxSymbolTable || names.sh_size > MaxSymbolTable)
            return refuse(Fault::NotAModule, path + " has too many symbols for a control module");
        Elf_Data* data = elf_getdata(section, nullptr);
        if (!data)
            return refuse(Fault::NotAModule, path + " has a damaged symbol table");
        if (exportsEntry(elf.get(), table, data))
            return;
    }
    refuse(Fault::NoEntry, path + " has no entry " + MV_MODULE_ENTRY_NAME);
}

void* CheckedModule::load(int flags, std::string* error) const {
    if (fault_ != Fault::None || fd_ < 0) {
        if (error)
            *error = reason_;
        return nullptr;
    }
    void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd_)).c_str(), flags);
    if (!handle && error) {
        const char* text = ::dlerror();
        *error = text ? text : "the module could not be loaded";
    }
    return handle;
}

} // namespace platform::com
