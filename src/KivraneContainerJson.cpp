// The JSON form of typed records, the flag-bit name registry and the
// JSON-carrying record. Readers take outside text: they check nesting before
// parsing, parse without exceptions (or catch them), and read members only
// through accessors that answer 0 or empty for a member of the wrong kind.
// Numbers are written and read without the process locale, so a GUI that
// sets a locale with a decimal comma still writes "2.500000".
#include "KivraneContainerJson.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

#include "KivraneBase64.h"
#include "KivraneCStore.h"
#include "KivraneContainerInternal.h"
#include "KivraneJsonNesting.h"
#include "KivraneList.h"
#include "KivraneMemory.h"

namespace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Stands in for the bytes of a binary value when the writer has no callback, or when the callback
// returns no text.
const char kBinaryPlaceholder[] = "<binary-data>";
// Names the member that counts the others. The writer adds it last, and the reader refuses an
// object where it is missing, zero or not a number.
const char kNumItems[] = "__numitems__";

// ---- Flag-bit name registry ----------------------------------------------

struct FlagNameEntry {
    // The entry owns both texts, so they must not be changed once `view` has been filled:
    // reassigning a string can move its characters and leave the view's pointers dangling.
    std::string name;
    std::string description;
    KIV_CONTAINER_FLAG_NAME view; // points into the two texts above
};

struct FlagNameRegistry {
    std::mutex lock; // guards entries; entries are never removed, so handed-out views stay valid
    // The key is container name, object id, bit. Tuples sort in that order, so all the bits of one
    // object lie next to each other, which the search in kivContainerHasFlagNames depends on.
    std::map<std::tuple<std::string, uint32_t, uint32_t>, std::unique_ptr<FlagNameEntry>> entries;
};

FlagNameRegistry &flagNames() {
    // Held through a pointer that is not deleted, so no destructor runs at exit and code that
    // still runs then can look up names. The language makes the first call's initialization
    // thread-safe.
    static FlagNameRegistry *registry = new FlagNameRegistry; // lives to the end of the process
    return *registry;
}

// ---- Reading members the way a lenient JSON object does ------------------

// An integer member as a signed 64-bit value: floating values truncated (and
// held to the range), other kinds and a missing member 0.
int64_t intOf(const json &object, const char *name) {
    auto found = object.find(name);
    if (found == object.end()) return 0;
    const json &value = *found;
    // The parser stores integers without a minus sign as unsigned, so this branch takes the
    // negative ones, and 3000000000 goes to the next.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<int64_t>();
    if (value.is_number_unsigned()) return int64_t(value.get<uint64_t>()); // same bits; cut later
    if (value.is_number_float()) {
        double d = value.get<double>();
        // NaN fails both comparisons below, so without this test it would reach the cast, which is
        // undefined for a value that int64_t cannot hold.
        if (std::isnan(d)) return 0;
        // As a double this constant rounds up to 2^63, the first value that does not fit, so >= is
        // the exact bound. An integer too big for 64 bits is parsed as floating and also ends
        // here; -2.9 passes both bounds and becomes -2.
        if (d >= 9223372036854775807.0) return INT64_MAX;
        if (d <= -9223372036854775808.0) return INT64_MIN;
        return int64_t(d);
    }
    return 0;
}

// A string member's text; empty for any other kind or a missing member.
std::string stringOf(const json &object, const char *name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::string();
    return found->get<std::string>();
}

// Accepts the JSON literal true alone: 1 and "true" count as false, as does a missing member.
bool boolOf(const json &object, const char *name) {
    auto found = object.find(name);
    return found != object.end() && found->is_boolean() && found->get<bool>();
}

// The pointer leads into the parsed document and is good only while that document lives unchanged.
// Null covers both a missing member and one of another kind.
const json *objectOf(const json &object, const char *name) {
    auto found = object.find(name);
    return found != object.end() && found->is_object() ? &*found : nullptr;
}

// "%f" without the locale: six decimals, '.' as the decimal point.
std::string formatDouble(double value) {
    // With a sign, the point and six decimals the longest finite text is 317 characters, so 400
    // leaves room to spare.
    char text[400]; // the largest double has 309 integer digits
    auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
    if (result.ec != std::errc()) return "0.000000";
    // to_chars writes no terminating zero, so the end of the text must come from result.ptr.
    return std::string(text, result.ptr);
}

double parseDouble(const std::string &text) {
    const char *begin = text.c_str();
    const char *end = begin + text.size();
    // from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
    while (begin < end && (*begin == ' ' || *begin == '\t' || *begin == '\r' || *begin == '\n'))
        ++begin;
    if (begin < end && *begin == '+') ++begin;
    double value = 0.0;
    auto result = std::from_chars(begin, end, value);
    return result.ec == std::errc() ? value : 0.0;
}

uint64_t parseUint64(const std::string &text) {
    if (text.empty()) return 0;
    // Stops at the first character that is not a digit, and gives 0 when there is no number. A
    // value too large becomes UINT64_MAX.
    return uint64_t(strtoull(text.c_str(), nullptr, 10));
}

// Must name the same types as the writer's cases that test for flag names. A type found in only
// one of the two places would be written as an object of bits and read as a number, or the
// reverse.
bool isFlagWordType(uint32_t type) {
    return type == KIV_CONTAINER_TYPE_UINT || type == KIV_CONTAINER_TYPE_USHORT ||
           type == KIV_CONTAINER_TYPE_UBYTE;
}

void releaseContainer(KIV_CONTAINER *c) {
    kivContainerDestroy(c, __FILE__, __LINE__);
}

} // namespace

// ---- Writer ---------------------------------------------------------------

const char *kivContainerJsonEncode(KIV_CONTAINER *container, KIV_CONTAINER_FACTORY factory, uint32_t flags,
                                   KIV_CONTAINER_JSON_BINARY_FN binary, KivraneCStore *store) {
    if (!kivContainerLiveCheck(container, "kivContainerJsonEncode", __FILE__, __LINE__)) return nullptr;
    if (!factory || !store) return nullptr;
    // Member names and flag names come from the factory's template, not from the record, so a
    // record without a name table of its own can still be written.
    KIV_CONTAINER *schema = kivContainerTemplate(factory);
    if (!schema) return nullptr;
    try {
        ordered_json object = ordered_json::object();
        uint32_t count = kivContainerNumObjects(container);
        for (uint32_t position = 0; position < count; ++position) {
            KIV_CONTAINER_OID oid = kivContainerOid(container, position);
            uint32_t type = kivContainerOidType(oid);
            const char *name = kivContainerOidName(schema, oid);
            // Objects without a name, and types from ARRAY upward, are left out of the text and of
            // the count.
            if (!name || type >= KIV_CONTAINER_TYPE_ARRAY) continue;
            switch (type) {
            case KIV_CONTAINER_TYPE_UINT:
            case KIV_CONTAINER_TYPE_USHORT:
            case KIV_CONTAINER_TYPE_UBYTE:
                // A word with named bits becomes an object of booleans. If bits 1 and 2 are named
                // A and B, the value 5 gives {"A":true,"B":false}; bit 4 has no name and is not
                // written. A word without named bits falls through and is written as a number.
                if (kivContainerHasFlagNames(schema, oid)) {
                    ordered_json bits = ordered_json::object();
                    for (uint32_t shift = 0; shift < 32; ++shift) {
                        uint32_t bit = 1u << shift;
                        if (const KIV_CONTAINER_FLAG_NAME *entry = kivContainerFlagNameGet(schema, oid, bit))
                            bits[entry->name] = kivContainerIsFlagSet2(container, oid, bit) != 0;
                    }
                    object[name] = std::move(bits);
                    break;
                }
                [[fallthrough]];
            case KIV_CONTAINER_TYPE_INT:
            case KIV_CONTAINER_TYPE_SHORT:
            case KIV_CONTAINER_TYPE_BYTE:
                // A uint above 2^31 - 1 is written as a negative number; the reader cuts it back to the same
                // bits.
                object[name] = int32_t(uint32_t(kivContainerGet(container, oid, __FILE__, __LINE__)));
                break;
            case KIV_CONTAINER_TYPE_BINARY:
                // With a callback the member is written even when there are no bytes to show;
                // without one, an unset value leaves no member at all.
                if (binary) {
                    const char *text = binary(container, oid, store);
                    object[name] = text ? text : kBinaryPlaceholder;
                } else if (kivContainerIsSet(container, oid)) {
                    object[name] = kBinaryPlaceholder;
                }
                break;
            case KIV_CONTAINER_TYPE_STRING: {
                const char *text = KIV_CONTAINER_GET_STR(container, oid);
                // A null string and an empty one give the same text, and the reader sets neither,
                // so the difference does not survive a round trip.
                object[name] = text ? text : "";
                break;
            }
            case KIV_CONTAINER_TYPE_DOUBLE:
                // Doubles travel as strings, and the reader takes only a string here: a bare JSON
                // number would be read as 0. Digits past the sixth decimal are lost, so 0.0000001
                // comes back as 0.
                object[name] = formatDouble(kivContainerGetDouble(container, oid));
                break;
            case KIV_CONTAINER_TYPE_UINT64:
                // A decimal string keeps all 64 bits, even for JSON readers that hold numbers as
                // doubles, which are exact only up to 2^53.
                object[name] = std::to_string(KIV_CONTAINER_GET_UINT64(container, oid));
                break;
            default: // raw pointers never leave the process
                break;
            }
        }
        // The right side is evaluated first, so the count does not include this member: two values
        // give 2. A record with nothing to write gets 0, which kivContainerJsonDecode refuses.
        object[kNumItems] = object.size();
        // Texts that are not UTF-8 are written with U+FFFD in place of the bad bytes rather than failing the
        // record.
        std::string text = (flags & KIV_CONTAINER_JSON_INDENT)
                               ? object.dump(2, ' ', false, ordered_json::error_handler_t::replace)
                               : object.dump(-1, ' ', false, ordered_json::error_handler_t::replace);
        // The local string dies on return, so the caller gets a copy made by the store.
        return store->strDup(text.c_str());
    } catch (const std::exception &) {
        return nullptr; // out of memory while building the text
    }
}

// ---- Readers --------------------------------------------------------------

KIV_CONTAINER *kivContainerJsonDecode(const char *text, KIV_CONTAINER_FACTORY factory) {
    if (!text || !factory) return nullptr;
    size_t length = strlen(text);
    if (!kivJsonNestingWithin(text, length)) return nullptr;
    json object;
    try {
        // With exceptions turned off, bad syntax yields a discarded value, which is not an object
        // and so fails the test below. The catch is for running out of memory.
        object = json::parse(text, text + length, nullptr, false, false);
    } catch (const std::exception &) {
        return nullptr;
    }
    // The count is only tested for being nonzero; it is not compared with the members present, so
    // text from elsewhere may carry any nonzero number.
    if (!object.is_object() || object.empty() || intOf(object, kNumItems) == 0) return nullptr;

    KIV_CONTAINER *c = factory();
    if (!c) return nullptr;
    // Members are matched by object name, so a record whose factory declares no names cannot be
    // filled.
    if (!c->names) {
        releaseContainer(c);
        return nullptr;
    }
    KIV_CONTAINER *schema = kivContainerTemplate(factory);
    try {
        uint32_t count = kivContainerNumObjects(c);
        // The loop follows the record's objects, not the text, so unknown members are ignored. A
        // missing number, double or uint64 is set to 0, while a missing string, binary or flag
        // object leaves what the factory put there.
        for (uint32_t position = 0; position < count; ++position) {
            KIV_CONTAINER_OID oid = kivContainerOid(c, position);
            const char *name = kivContainerOidName(c, oid);
            uint32_t type = kivContainerOidType(oid);
            if (!name || type >= KIV_CONTAINER_TYPE_ARRAY) continue;
            if (isFlagWordType(type) && kivContainerHasFlagNames(schema, oid)) {
                const json *bits = objectOf(object, name);
                if (!bits) continue;
                // Once the object of bits is present, each named bit is assigned, so a name
                // missing from it clears its bit. Bits without a name keep the factory's value.
                for (uint32_t shift = 0; shift < 32; ++shift) {
                    uint32_t bit = 1u << shift;
                    if (const KIV_CONTAINER_FLAG_NAME *entry = kivContainerFlagNameGet(schema, oid, bit))
                        kivContainerFlagAssign2(c, oid, bit, boolOf(*bits, entry->name) ? 1 : 0);
                }
                continue;
            }
            switch (type) {
            case KIV_CONTAINER_TYPE_INT:
            case KIV_CONTAINER_TYPE_UINT:
            case KIV_CONTAINER_TYPE_SHORT:
            case KIV_CONTAINER_TYPE_USHORT:
            case KIV_CONTAINER_TYPE_BYTE:
            case KIV_CONTAINER_TYPE_UBYTE:
                kivContainerSet(c, oid, uint64_t(intOf(object, name))); // cut to the type's width
                break;
            case KIV_CONTAINER_TYPE_BINARY: {
                std::string encoded = stringOf(object, name);
                if (encoded.empty()) break;
                uint64_t decodedLength = 0;
                unsigned char *bytes = kivBase64DecodeStr(encoded.c_str(), &decodedLength);
                // The setter takes a 32-bit length, so a longer result is dropped rather than cut
                // short. The decoded buffer is freed below whether or not it was stored.
                if (bytes && decodedLength > 0 && decodedLength <= UINT32_MAX)
                    kivContainerBinarySet(c, oid, bytes, uint32_t(decodedLength));
                if (bytes) KIV_FREE(bytes);
                break;
            }
            case KIV_CONTAINER_TYPE_STRING: {
                std::string value = stringOf(object, name);
                if (!value.empty()) kivContainerSetString(c, oid, value.c_str());
                break;
            }
            case KIV_CONTAINER_TYPE_DOUBLE:
                kivContainerSetDouble(c, oid, parseDouble(stringOf(object, name)));
                break;
            case KIV_CONTAINER_TYPE_UINT64:
                kivContainerSetUint64(c, oid, parseUint64(stringOf(object, name)));
                break;
            default:
                break;
            }
        }
    } catch (const std::exception &) {
        // Only memory can run out here; the record holds what was read.
    }
    return c;
}

KIV_LIST *kivContainerJsonListDecode(const char *text, KIV_CONTAINER_FACTORY factory) {
    if (!text || !factory) return nullptr;
    KIV_LIST *list = nullptr;
    try {
        size_t length = strlen(text);
        if (!kivJsonNestingWithin(text, length)) {
            printf("JSON exception: what: nesting deeper than %zu levels Id: 0\n", kKivJsonMaxNesting);
            return nullptr;
        }
        // Exceptions are on here, unlike in the single-record reader, so that the handler below
        // can print the parser's message and id.
        json array = json::parse(text, text + length, nullptr, true, false);
        // An empty array gives null, but an array with no usable element gives an empty list, so
        // callers must expect both.
        if (!array.is_array() || array.empty()) return nullptr;
        list = kivContainerListCreate(__FILE__, __LINE__);
        if (!list) return nullptr;
        for (const json &element : array) {
            if (!element.is_object()) continue;
            // Each element is turned back into text and read by kivContainerJsonDecode, so it
            // meets the same checks as a single record. Elements that fail are skipped: an array
            // of one good record, 5 and {} gives a list of one, and list positions need not match
            // array positions.
            std::string member = element.dump();
            if (KIV_CONTAINER *c = kivContainerJsonDecode(member.c_str(), factory)) kivListAppend(list, c);
        }
    } catch (const json::exception &e) {
        printf("JSON exception: what: %s Id: %u\n", e.what(), unsigned(e.id));
    } catch (const std::exception &e) {
        printf("JSON exception: what: %s Id: 0\n", e.what());
    }
    // Still null if parsing failed. If memory runs out later, the list holds the records read up
    // to then.
    return list;
}

// ---- The JSON-carrying record --------------------------------------------

KIV_CONTAINER *kivContainerJsonCreate(const char *text) {
    KIV_CONTAINER *c = kivContainerCreateNamed("KIV_CONTAINER_JSON", 1, __FILE__, __LINE__);
    if (!c) return nullptr;
    // A null text is allowed and leaves the string declared but unset. If either step fails, the
    // half-made record is destroyed, so the caller gets a complete one or null.
    if (!kivContainerDeclareName(c, "JsonString", 0, KIV_CONTAINER_JSON_STRING) ||
        (text && !kivContainerSetString(c, KIV_CONTAINER_JSON_STRING, text))) {
        releaseContainer(c);
        return nullptr;
    }
    return c;
}

const char *kivContainerJsonStringGet(KIV_CONTAINER *container) {
    return KIV_CONTAINER_GET_STR(container, KIV_CONTAINER_JSON_STRING);
}

int kivContainerJsonStringSet(KIV_CONTAINER *container, const char *text) {
    return kivContainerSetString(container, KIV_CONTAINER_JSON_STRING, text);
}

// ---- Flag-bit names -------------------------------------------------------

int kivContainerDeclareFlagName(KIV_CONTAINER *container, KIV_CONTAINER_OID oid, uint32_t bit,
                                const char *name, const char *description) {
    // Names are filed under the container's name, not its address, so a declaration made through
    // one container holds for others with the same name.
    const char *kind = kivContainerGetName(container);
    if (!kind || !name || !description) return 0;
    FlagNameRegistry &registry = flagNames();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto key = std::make_tuple(std::string(kind), uint32_t(oid), bit);
    // The first declaration wins: a repeat returns 0 and leaves the texts alone, because views of
    // them may already be in use.
    if (registry.entries.count(key)) return 0;
    auto entry = std::make_unique<FlagNameEntry>();
    entry->name = name;
    entry->description = description;
    // The pointers are taken after both texts are in place. The entry stays at its heap address
    // when its unique_ptr moves into the map, so even short texts stored inside the string objects
    // do not move.
    entry->view = {entry->name.c_str(), entry->description.c_str(), bit};
    registry.entries.emplace(std::move(key), std::move(entry));
    return 1;
}

int kivContainerHasFlagNames(KIV_CONTAINER *container, KIV_CONTAINER_OID oid) {
    const char *kind = kivContainerGetName(container);
    if (!kind) return 0;
    FlagNameRegistry &registry = flagNames();
    std::lock_guard<std::mutex> guard(registry.lock);
    // Bit 0 sorts before the real bits, so the search lands on the object's first entry if it has
    // one. With entries for ids 5 and 7, a search for 5 finds its own, while one for 6 lands on 7
    // and the id test below answers 0.
    auto found = registry.entries.lower_bound(std::make_tuple(std::string(kind), uint32_t(oid), 0u));
    return found != registry.entries.end() && std::get<0>(found->first) == kind &&
                   std::get<1>(found->first) == uint32_t(oid)
               ? 1
               : 0;
}

// `bit` is the mask, not its position: the fourth bit is asked for as 8. The match must be exact,
// so a mask of several bits is found only if it was declared as such.
const KIV_CONTAINER_FLAG_NAME *kivContainerFlagNameGet(KIV_CONTAINER *container, KIV_CONTAINER_OID oid,
                                                       uint32_t bit) {
    const char *kind = kivContainerGetName(container);
    if (!kind) return nullptr;
    FlagNameRegistry &registry = flagNames();
    std::lock_guard<std::mutex> guard(registry.lock);
    auto found = registry.entries.find(std::make_tuple(std::string(kind), uint32_t(oid), bit));
    return found == registry.entries.end() ? nullptr : &found->second->view;
}
