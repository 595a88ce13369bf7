// The option table: a container list made once, walked under its own lock.
// Registration checks and appends under the registration mutex so that a name
// or id can never be registered twice.
#include "KivraneOptions.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneUtils.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <strings.h>

namespace {

// Builds options as containers, keeps one shared table of them, and uses that table to fill other
// lists and extend command lines. makeOption produces the container for both kivOptionRegister,
// which puts it in the shared table, and kivOptionListAdd, which puts it in a list the caller
// supplies. Lookups go through findIn with a different matcher each time. kivOptionsInit has to
// come first: until it has made the table, registering returns 0 and lookups return null.
const KIV_CONTAINER_OID kObjects[] = {
    KIV_OPTION_NAME,    KIV_OPTION_HELP,      KIV_OPTION_ARGUMENT, KIV_OPTION_FLAGS, KIV_OPTION_ID,
    KIV_OPTION_UNUSED5, KIV_OPTION_ID_SYMBOL, KIV_OPTION_UNUSED7,  KIV_OPTION_GROUP, KIV_OPTION_KEY};

std::mutex gTableLock; // guards creating the table and registering into it
// Atomic because findIn reads it without gTableLock. That is what lets kivOptionRegister call
// kivOptionFind while it already holds the mutex.
std::atomic<KIV_LIST *> gTable{nullptr};

// The first option of the table for which `matches` holds.
KIV_OPTION *findIn(const std::function<bool(KIV_OPTION *)> &matches) {
    // `matches` runs with the list's lock held. A missing table and a failed lock both look like
    // "not found" to the caller.
    KIV_LIST *table = gTable;
    if (!table || !kivListLock(table)) return nullptr;
    KIV_NODE *cursor = nullptr;
    KIV_OPTION *found = nullptr;
    while (KIV_OPTION *option = static_cast<KIV_OPTION *>(kivListNext(table, &cursor))) {
        if (matches(option)) {
            found = option;
            // Leaves the loop rather than returning, so that the unlock below is still reached.
            break;
        }
    }
    kivListUnlock(table);
    return found;
}

// Ignores case; a null on either side is no match, so searching with a null name finds nothing by
// name.
bool sameName(KIV_OPTION *option, const char *name) {
    const char *own = KIV_CONTAINER_GET_STR(option, KIV_OPTION_NAME);
    return name && own && strcasecmp(own, name) == 0;
}

KIV_OPTION *makeOption(const char *name, const char *help, uint32_t flags, const char *argumentName,
                       uint32_t id, const char *idSymbol, uint32_t group, uint32_t key) {
    KIV_OPTION *option = kivOptionCreate();
    if (!option) return nullptr;
    // Null texts are skipped, leaving those objects declared but unset; the four numbers are
    // written even when 0.
    if (name) kivContainerSetString(option, KIV_OPTION_NAME, name);
    if (help) kivContainerSetString(option, KIV_OPTION_HELP, help);
    if (argumentName) kivContainerSetString(option, KIV_OPTION_ARGUMENT, argumentName);
    kivContainerSet(option, KIV_OPTION_FLAGS, flags);
    kivContainerSet(option, KIV_OPTION_ID, id);
    if (idSymbol) kivContainerSetString(option, KIV_OPTION_ID_SYMBOL, idSymbol);
    kivContainerSet(option, KIV_OPTION_GROUP, group);
    kivContainerSet(option, KIV_OPTION_KEY, key);
    return option;
}

} // namespace

void kivOptionsInit(const char *, const char *, KIV_OPTIONS_REGISTER_FN registration) {
    {
        std::lock_guard<std::mutex> guard(gTableLock);
        if (!gTable) gTable = kivContainerListCreate(__FILE__, __LINE__);
    }
    // Called after the guard's scope has ended: kivOptionRegister takes gTableLock itself, and a
    // std::mutex locked twice by one thread would deadlock.
    if (registration) registration();
}

KIV_OPTION *kivOptionCreate(void) {
    // The 10 matches the number of entries in kObjects; adding an object there means raising it
    // here too.
    KIV_OPTION *option = kivContainerCreate(10, __FILE__, __LINE__);
    if (!option) return nullptr;
    for (KIV_CONTAINER_OID oid : kObjects) {
        if (!kivContainerDeclare(option, oid)) {
            // An option is handed out with every object declared or not at all, so one failed
            // declaration discards the container.
            kivContainerFree(option, __FILE__, __LINE__);
            return nullptr;
        }
    }
    return option;
}

int kivOptionRegister(const char *name, const char *help, uint32_t flags, const char *argumentName,
                      uint32_t id, const char *idSymbol) {
    if (!name) return 0;
    std::lock_guard<std::mutex> guard(gTableLock);
    if (!gTable) return 0;
    // Checked under the same guard as the append, so two threads can't both find a name free and
    // then both add it.
    if (kivOptionFind(name, id)) return 0;
    KIV_OPTION *option = makeOption(name, help, flags, argumentName, id, idSymbol, 0, 0);
    if (!option) return 0;
    if (!kivListAppend(gTable, option)) {
        // The list did not take the option, so it is still ours to free.
        kivContainerFree(option, __FILE__, __LINE__);
        return 0;
    }
    return 1;
}

// Either match is enough: with "port" registered as id 7, both ("PORT", 9) and ("host", 7) return
// that option, and registering either pair is refused.
KIV_OPTION *kivOptionFind(const char *name, uint32_t id) {
    return findIn([&](KIV_OPTION *option) {
        return KIV_CONTAINER_GET_UINT(option, KIV_OPTION_ID) == id || sameName(option, name);
    });
}

KIV_OPTION *kivOptionFindById(uint32_t id) {
    return findIn([&](KIV_OPTION *option) { return KIV_CONTAINER_GET_UINT(option, KIV_OPTION_ID) == id; });
}

const char *kivOptionNameById(uint32_t id) {
    KIV_OPTION *option = kivOptionFindById(id);
    return option ? KIV_CONTAINER_GET_STR(option, KIV_OPTION_NAME) : nullptr;
}

// Unlike kivOptionRegister, accepts a null name and doesn't look for duplicates.
int kivOptionListAdd(KIV_LIST *list, const char *name, const char *help, uint32_t flags,
                     const char *argumentName, uint32_t id, const char *idSymbol, uint32_t group,
                     uint32_t key) {
    if (!list) return 0;
    KIV_OPTION *option = makeOption(name, help, flags, argumentName, id, idSymbol, group, key);
    if (!option) return 0;
    if (!kivListAppend(list, option)) {
        kivContainerFree(option, __FILE__, __LINE__);
        return 0;
    }
    return 1;
}

int kivOptionListAddCopy(KIV_LIST *list, uint32_t id, uint32_t flags, uint32_t group, uint32_t key) {
    if (!list) return 0;
    KIV_OPTION *registered = kivOptionFindById(id);
    if (!registered) return 0;
    KIV_OPTION *copy = kivContainerDup(registered);
    if (!copy) return 0;
    // Set after duplicating so that the caller's flags, group and key replace the registered ones;
    // the id and texts come from the table's option.
    kivContainerSet(copy, KIV_OPTION_FLAGS, flags);
    kivContainerSet(copy, KIV_OPTION_GROUP, group);
    kivContainerSet(copy, KIV_OPTION_KEY, key);
    if (!kivListAppend(list, copy)) {
        kivContainerFree(copy, __FILE__, __LINE__);
        return 0;
    }
    return 1;
}

// Returns `commandLine` itself whenever nothing is added, whether by rule or by failure, so the
// result is null only if the input was.
const char *kivOptionCmdLineAppend(const char *commandLine, const char *name, const char *value,
                                   KivraneCStore *store) {
    if (!commandLine || !name || !*name || !store || !gTable) return commandLine;
    KIV_OPTION *option = findIn([&](KIV_OPTION *candidate) { return sameName(candidate, name); });
    if (!option) return commandLine;
    uint32_t flags = KIV_CONTAINER_GET_UINT(option, KIV_OPTION_FLAGS);
    if (!(flags & KIV_OPTION_COMMAND_LINE)) return commandLine;
    // Uses the registered spelling, not the caller's. The spaces on both sides keep " --port "
    // from matching inside " --portable ", so an option already followed by its value isn't added
    // twice.
    std::string piece = std::string(" --") + KIV_CONTAINER_GET_STR(option, KIV_OPTION_NAME) + " ";
    if (strstr(commandLine, piece.c_str())) return commandLine;
    if (flags & KIV_OPTION_TAKES_VALUE) {
        if (!value || !*value) return commandLine;
        const char *quoted = kivArgQuoteStore(value, store);
        if (!quoted) return commandLine;
        piece += quoted;
    } else if (value && kivTextToBool(value) != 1) {
        return commandLine;
    }
    char *extended = store->strCat(commandLine, piece.c_str());
    return extended ? extended : commandLine;
}
