// Pack entries, the no-compress extension list and the pack log module.
#include "KivranePack.h"

#include "KivraneCStrList.h"
#include "KivraneContainer.h"
#include "KivraneList.h"
#include "KivraneLog.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Creates pack entry containers, holds the list of extensions not to compress, and connects
// packing to a log module. The list and the log state are separate globals, each with its own
// mutex. kivPackLogRegister has to run before kivPackLogEnable can have an effect.
KivraneCStrList gNoCompress; // lives from program start to end
std::mutex gNoCompressLock;  // serialises replacing the list's contents

std::mutex gPackLogLock; // guards gPackLog and gPackModule
KIV_LOG *gPackLog = nullptr;
int gPackModule = -1;

} // namespace

KIV_CONTAINER *kivPackEntryCreate(void) {
    KIV_CONTAINER *entry = kivContainerCreate(3, __FILE__, __LINE__);
    if (!entry) return nullptr;
    // Stops at the first failed declaration; an entry with only some of its objects is freed, not
    // returned.
    if (!kivContainerDeclare(entry, KIV_PACK_ENTRY_PATH) ||
        !kivContainerDeclare(entry, KIV_PACK_ENTRY_SIZE) ||
        !kivContainerDeclare(entry, KIV_PACK_ENTRY_NAME)) {
        kivContainerFree(entry, __FILE__, __LINE__);
        return nullptr;
    }
    return entry;
}

// Null or token-free text keeps the current list. The new items are prepared before the lock is
// taken.
void kivPackSetNoCompressList(const char *text) {
    if (!text) return;
    KivraneCStrList items;
    items.addTokens(text);
    if (items.count() == 0) return;
    std::vector<std::string> extensions;
    for (uint32_t i = 0; i < items.count(); ++i) {
        std::string item = items.item(i);
        std::string bare;
        for (char c : item)
            if (c != '.') bare += c;
        extensions.push_back(bare);
    }
    std::lock_guard<std::mutex> guard(gNoCompressLock);
    gNoCompress.clear();
    for (const std::string &extension : extensions)
        if (!extension.empty()) gNoCompress.add(extension.c_str());
}

KivraneCStrList *kivPackNoCompressList(void) {
    // The shared list itself, not a copy: later replacements show through this pointer, and
    // callers must not free it.
    return &gNoCompress;
}

void kivPackLogRegister(KIV_LOG *log) {
    if (!log) return;
    int module = kivLogModuleAdd(log, "PACK");
    kivLogModuleSetMask(log, module, 63);
    // The module starts switched off until kivPackLogEnable turns it on.
    kivLogModuleEnable(log, module, 0);
    std::lock_guard<std::mutex> guard(gPackLogLock);
    gPackLog = log;
    gPackModule = module;
}

int kivPackLogEnable(int enabled) {
    std::lock_guard<std::mutex> guard(gPackLogLock);
    if (!gPackLog) return 0;
    return kivLogModuleEnable(gPackLog, gPackModule, enabled);
}
