#include "platform/com/ModuleTrust.h"

#include "platform/com/ControlAbi.h"
#include "platform/os/Fd.h"

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <link.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

// The running program's own ELF header, put there by the linker: what a
// module must match to be loadable at all.
extern "C" const ElfW(Ehdr) __ehdr_start __attribute__((weak, visibility("hidden")));

namespace platform::com {
namespace {

// Far above any control module (a few megabytes, sanitized builds included);
// a bigger file is not looked into at all.
constexpr off_t MaxModuleSize = off_t(256) << 20;
// The most that is read of the dynamic symbols and of their names: a module
// exports a few hundred; this allows some hundred thousand.
constexpr GElf_Xword MaxSymbolTable = 4 << 20;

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

CheckedModule::CheckedModule(const std::string& path) : file_(path) {
    if (!file_.trusted())
        fault_ = Fault::Untrusted;
    else
        inspect(path);
}

void CheckedModule::refuse(Fault fault, std::string reason) {
    fault_ = fault;
    file_.refuse(std::move(reason));
}

void CheckedModule::inspect(const std::string& path) {
    // Opened again, for reading, through the checked inode: it is a regular
    // file, so opening it has no effect of its own.
    Fd file(::open(file_.procPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat st {};
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0)
        return refuse(Fault::Untrusted, path + ": " + std::strerror(errno));
    if (st.st_dev != file_.device() || st.st_ino != file_.inode())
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
    if (fault_ != Fault::None || !file_.trusted()) {
        if (error)
            *error = file_.reason();
        return nullptr;
    }
    void* handle = ::dlopen(file_.procPath().c_str(), flags);
    if (!handle && error) {
        const char* text = ::dlerror();
        *error = text ? text : "the module could not be loaded";
    }
    return handle;
}

} // namespace platform::com
