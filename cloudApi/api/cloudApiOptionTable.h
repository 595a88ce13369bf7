// The client's job and command options: the rows registered into the base
// library's option table (KivraneOptions.h) and the choice tables through
// which an application offers fixed values for some of them. Registration
// happens once at start; afterwards the table is only read.
#pragma once

#include <cstdint>

// Registers the client's 234 options (ids 0 to 258) with their names, help
// texts, kinds, argument names and id names, in id order. Handed to
// kivOptionsInit once at start; a row the table refuses (a name or id
// already registered) is left out and the rest go on.
void krvCloudOptionTableRegister(void);

// One option as registered: name, help text, kind bits (KIV_OPTION_*),
// argument name (null for none) and the id's constant name.
struct KRV_OPTION_ROW {
    uint32_t id;
    const char *name;
    uint32_t kind;
    const char *argument;
    const char *idName;
    const char *help;
};

// Which fixed list of values a choice row supplies.
enum : int32_t {
    KRV_OPTION_CHOICES_IMAGE_FORMATS = 0,
    KRV_OPTION_CHOICES_RENDER_ENGINES = 1,
    KRV_OPTION_CHOICES_IMAGE_SIZES = 2,
    KRV_OPTION_CHOICES_FILENAME_FORMATS = 6,
    KRV_OPTION_CHOICES_GPU_RENDERERS = 7,
    KRV_OPTION_CHOICES_CPU_RENDERERS = 8,
    KRV_OPTION_CHOICES_LISTS = 9, // indexes run from 0 to 8
};

// One row of an application's choice table: the allowed values of one option.
struct KRV_OPTION_CHOICES_ROW {
    int32_t optionId;   // the registered option whose values these are
    int32_t index;      // KRV_OPTION_CHOICES_*
    const char *values; // comma-separated, in display order
};

// The first of `count` rows with that index; null when there is none.
const KRV_OPTION_CHOICES_ROW *krvCloudOptionChoicesFind(const KRV_OPTION_CHOICES_ROW *rows, uint32_t count,
                                                        int32_t index);
