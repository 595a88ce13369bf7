// File packing helpers: the pack-entry record describing one file to pack,
// the process-wide list of extensions stored without compression, and the
// "PACK" module of a log for pack messages.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;
struct KIV_LOG;
class KivraneCStrList;

enum : uint32_t {
    KIV_PACK_ENTRY_PATH = 0x70000, // string: path of the file
    KIV_PACK_ENTRY_SIZE = 0xA0001, // unsigned 64: size in bytes
    KIV_PACK_ENTRY_NAME = 0x70002, // string: name under which the file is packed
};

// A new unnamed record with the three objects declared; null when it cannot be made.
KIV_CONTAINER *kivPackEntryCreate(void);

// Replaces the no-compress list with the comma-separated items of the text,
// without their points (duplicates, ignoring letter case, and items that are
// only points dropped). A null text, or one that yields no item, keeps the list.
void kivPackSetNoCompressList(const char *text);
// The process-wide no-compress list (extensions without points, case as given).
KivraneCStrList *kivPackNoCompressList(void);

// Adds (or finds) module "PACK" in the log with all six levels, switched off:
// only its ERROR, WARN and FATAL lines are written until it is enabled.
void kivPackLogRegister(KIV_LOG *log);
// 1 after switching the "PACK" module on or off; 0 before a log was registered.
int kivPackLogEnable(int enabled);
