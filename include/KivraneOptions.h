// The process-wide table of the render jobs' command-line options. Each
// option is a KIV_OPTION record; the client library registers its options
// once at start, per-application lists hold copies with their own settings,
// and the job intake appends the options meant for the render command line
// as "--name value". The table is made once and lives as long as the process;
// registered options are never changed afterwards.
#pragma once

#include <cstdint>

struct KIV_CONTAINER;
struct KIV_LIST;
class KivraneCStore;

typedef KIV_CONTAINER KIV_OPTION;

enum : uint32_t {
    KIV_OPTION_NAME = 0x70000, // as written after "--"
    KIV_OPTION_HELP = 0x70001,
    KIV_OPTION_ARGUMENT = 0x70002, // the value's name shown to the user; not set for switches
    KIV_OPTION_FLAGS = 0x10003,
    KIV_OPTION_ID = 0x10004,
    KIV_OPTION_UNUSED5 = 0x70005,
    KIV_OPTION_ID_SYMBOL = 0x70006, // the id's constant name
    KIV_OPTION_UNUSED7 = 0x70007,
    KIV_OPTION_GROUP = 0x10008, // per-application lists: 0 job record, 1 application record
    KIV_OPTION_KEY = 0x10009,   // per-application lists: object id of the receiving field
};

enum : uint32_t {
    KIV_OPTION_TAKES_VALUE = 0x1,
    KIV_OPTION_REQUIRED = 0x4,
    KIV_OPTION_COMMAND_LINE = 0x8, // passed on the render command line
};

typedef void (*KIV_OPTIONS_REGISTER_FN)(void);

// Makes the table when it does not exist, then calls `registration` (when
// given). The two texts are not used.
void kivOptionsInit(const char *unused1, const char *unused2, KIV_OPTIONS_REGISTER_FN registration);
// A new empty option with its ten objects declared; null when it cannot be made.
KIV_OPTION *kivOptionCreate(void);
// 1 after adding the option to the table; 0 without a table or name, for an
// id or a name (letter case ignored) already registered, or when the record
// cannot be made.
int kivOptionRegister(const char *name, const char *help, uint32_t flags, const char *argumentName,
                      uint32_t id, const char *idSymbol);
// The first registered option with that id or that name (letter case ignored); null when none.
KIV_OPTION *kivOptionFind(const char *name, uint32_t id);
KIV_OPTION *kivOptionFindById(uint32_t id);
// The option's name, owned by the option; null when there is no such option.
const char *kivOptionNameById(uint32_t id);
// Appends a new option with all these values to `list` (not to the table).
int kivOptionListAdd(KIV_LIST *list, const char *name, const char *help, uint32_t flags,
                     const char *argumentName, uint32_t id, const char *idSymbol, uint32_t group,
                     uint32_t key);
// Appends a copy of the registered option `id` with the given flags, group and
// key; 0 when no such option is registered.
int kivOptionListAddCopy(KIV_LIST *list, uint32_t id, uint32_t flags, uint32_t group, uint32_t key);
// The command line with " --name value" (value options; the value quoted by
// the command-line rule) or " --name " (switches) appended, in the store;
// unchanged when the option is unknown, not for the command line, already
// present, a value option without a value, or a switch whose value is not a yes.
const char *kivOptionCmdLineAppend(const char *commandLine, const char *name, const char *value,
                                   KivraneCStore *store);
