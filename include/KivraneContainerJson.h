// The JSON form of a typed record: one flat JSON object per record, with one
// member per named object of the record's schema (names taken from the
// schema's template, never from the record), in slot order, closed by
// "__numitems__", the number of members before it. Also the registry of
// flag-bit names, through which a uint flag word is written as an object of
// named booleans, and KIV_CONTAINER_JSON, a one-field record that carries a
// JSON text through the places that only move records.
//
// JSON texts read here come from outside: a malformed, hostile or absurdly
// nested text gives null (or the part of a list read before the fault),
// never a crash, and never an exception out of these calls.
#pragma once

#include <cstdint>

#include "KivraneContainer.h"

class KivraneCStore;
struct KIV_LIST;

// Flag bit 0 of kivContainerJsonEncode: indented output over several lines (LF line ends).
enum { KIV_CONTAINER_JSON_INDENT = 0x1 };

// Text for a binary object: held by the store, or null for "<binary-data>".
typedef const char *(*KIV_CONTAINER_JSON_BINARY_FN)(KIV_CONTAINER *container, KIV_CONTAINER_OID oid,
                                                    KivraneCStore *store);

// The record's JSON text, held by the store; null when the record fails its
// live check or the factory or store is missing. Member names come from the
// factory's template, so a nameless record (one read from a stream) is
// written with its schema's names. Binary objects: the callback's text or
// "<binary-data>"; without a callback "<binary-data>" when set and no member
// when not. Doubles as "%f" text and uint64 values as decimal text (both JSON
// strings); raw pointers and arrays are left out.
const char *kivContainerJsonEncode(KIV_CONTAINER *container, KIV_CONTAINER_FACTORY factory, uint32_t flags,
                                   KIV_CONTAINER_JSON_BINARY_FN binary, KivraneCStore *store);
// A new record made by the factory and filled from the text; null when the text
// is not a JSON object with members and a non-zero "__numitems__", or the
// factory's record has no name table. Members the schema does not name are
// ignored; a member of the wrong JSON kind reads as 0 or empty. Binary members
// are read as standard Base64.
KIV_CONTAINER *kivContainerJsonDecode(const char *json, KIV_CONTAINER_FACTORY factory);
// A new container list with one record per object element of the JSON array
// that decodes; null when the text is not a non-empty array. A JSON error is
// printed as one "JSON exception: what: ... Id: ..." line on stdout and gives
// what was built so far (null when nothing).
KIV_LIST *kivContainerJsonListDecode(const char *json, KIV_CONTAINER_FACTORY factory);

// KIV_CONTAINER_JSON: named "KIV_CONTAINER_JSON", one string object 0x70000 "JsonString".
constexpr KIV_CONTAINER_OID KIV_CONTAINER_JSON_STRING = 0x70000;
KIV_CONTAINER *kivContainerJsonCreate(const char *json);
// The text, owned by the record; null when unset.
const char *kivContainerJsonStringGet(KIV_CONTAINER *container);
int kivContainerJsonStringSet(KIV_CONTAINER *container, const char *json);

// ---- Flag-bit names --------------------------------------------------------
// Process-wide, keyed by record name, object id and bit value. Entries are
// never removed, so a returned entry stays valid for the life of the process.

struct KIV_CONTAINER_FLAG_NAME {
    const char *name;
    const char *description;
    uint32_t bit;
};

// 0 for a null or unnamed record, a null name or description, or a name already
// declared for that record name, object id and bit.
int kivContainerDeclareFlagName(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bit,
                                const char *name, const char *description);
int kivContainerHasFlagNames(KIV_CONTAINER *container, KIV_CONTAINER_OID oid);
const KIV_CONTAINER_FLAG_NAME *kivContainerFlagNameGet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid,
                                                       uint32_t bit);
