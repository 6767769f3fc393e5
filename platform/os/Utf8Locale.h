#pragma once

#include <clocale>
#include <cstdlib>
#include <langinfo.h>
#include <string>
#include <strings.h>

namespace platform {

// Qt reads text in a UTF-8 character type only: in any other locale (the
// plain C locale of a cron job or a container) it switches LC_CTYPE to
// C.UTF-8 itself and says so on stderr at every start. The programs make
// that same switch first, silently and in the environment, so that Qt finds
// nothing to warn of and the programs they start agree. Every other category
// keeps what the user set. Call it first in main, before any thread starts.
// (Written here: the switch is Qt's own behaviour, which no library offers
// without its warning.)
inline void useUtf8CharacterType() {
    if (std::setlocale(LC_ALL, "")) {
        const char* codeset = nl_langinfo(CODESET);
        if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0)
            return;
        // LC_ALL would override LC_CTYPE: hand its value to the others.
        if (const char* all = std::getenv("LC_ALL"); all && *all) {
            const std::string value = all;
            for (const char* name :
                 {"LC_COLLATE", "LC_MESSAGES", "LC_MONETARY", "LC_NUMERIC", "LC_TIME", "LC_PAPER",
                  "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION"})
                setenv(name, value.c_str(), 1);
            unsetenv("LC_ALL");
        }
        setenv("LC_CTYPE", "C.UTF-8", 1);
    } else {
        // The environment names a locale that is not installed: every
        // category is C already, so C with UTF-8 changes only the character
        // type.
        setenv("LC_ALL", "C.UTF-8", 1);
    }
    std::setlocale(LC_ALL, "");
}

} // namespace platform
