// Records from JSON objects of a schema fixed by the first object read, and
// back. Parsing never throws on bad syntax; conversions of members that raise
// the JSON library's type errors are caught and reported on stdout. Numbers
// are converted without undefined behaviour: floating values are truncated
// and held to the target's range before they are cut to their field's width.
#include "KivraneContainerMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include <nlohmann/json.hpp>

#include "KivraneFolders.h"
#include "KivraneJsonNesting.h"
#include "KivraneList.h"
#include "KivranePaths.h"

namespace {

using json = nlohmann::json;

const char kSchemaName[] = "JSON_CONTAINER";

void reportJsonError(const json::exception &e) {
    printf("JSON exception: what: %s Id: %u\n", e.what(), unsigned(e.id));
}

// A parsed text, or a discarded value (neither object nor array) for anything that is not JSON.
json parseQuietly(const std::string &text) {
    try {
        return json::parse(text, nullptr, false);
    } catch (const std::exception &) {
        return json(json::value_t::discarded);
    }
}

// " Job Name" for "jobName": a blank before the first character and before every upper-case one.
std::string labelOf(const std::string &name) {
    std::string label;
    for (size_t i = 0; i < name.size(); ++i) {
        char ch = name[i];
        bool upper = ch >= 'A' && ch <= 'Z';
        if (i == 0 || upper) {
            label += ' ';
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
        }
        label += ch;
    }
    return label;
}

int64_t truncateToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return int64_t(d);
}

// Any number (a floating one truncated) or a boolean as 64 bits; every other
// kind raises the library's type error, as reading it as a number would.
uint64_t integerBits(const json &value) {
    if (value.is_number_unsigned()) return value.get<uint64_t>();
    if (value.is_number_integer()) return uint64_t(value.get<int64_t>());
    if (value.is_number_float()) return uint64_t(truncateToInt64(value.get<double>()));
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    return uint64_t(value.get<int64_t>()); // throws type_error 302
}

} // namespace

KivraneContainerMap::KivraneContainerMap() = default;

KivraneContainerMap::~KivraneContainerMap() {
    if (schema_) kivContainerFree(schema_, __FILE__, __LINE__);
}

bool KivraneContainerMap::defineSchema(const json &object) {
    std::vector<kivContainerMapField *> fields;
    for (auto member = object.begin(); member != object.end(); ++member) { // ascending name order
        const json &value = member.value();
        int32_t kind;
        int32_t type;
        if (value.is_number_float()) {
            kind = KIV_CONTAINER_MAP_DOUBLE, type = KIV_CONTAINER_TYPE_DOUBLE;
        } else if (value.is_number_unsigned()) {
            bool wide = value.get<uint64_t>() > 0xFFFFFFFFull;
            kind = wide ? KIV_CONTAINER_MAP_UINT64 : KIV_CONTAINER_MAP_UINT;
            type = wide ? KIV_CONTAINER_TYPE_UINT64 : KIV_CONTAINER_TYPE_UINT;
        } else if (value.is_number_integer()) {
            kind = KIV_CONTAINER_MAP_INT, type = KIV_CONTAINER_TYPE_INT;
        } else if (value.is_string()) {
            kind = KIV_CONTAINER_MAP_STRING, type = KIV_CONTAINER_TYPE_STRING;
        } else if (value.is_boolean()) {
            kind = KIV_CONTAINER_MAP_BOOL, type = KIV_CONTAINER_TYPE_UINT;
        } else {
            continue; // null, object, array: no field
        }
        if (byName_.count(member.key())) continue;
        auto field = std::make_unique<kivContainerMapField>();
        field->name = member.key();
        field->label = labelOf(field->name);
        field->kind = kind;
        field->type = type;
        field->position = int32_t(fields.size());
        field->oid = int32_t(KIV_CONTAINER_OID_MAKE(type, field->position));
        fields.push_back(field.get());
        byName_.emplace(field->name, std::move(field));
    }
    // A record has at most KIV_CONTAINER_MAX_CAPACITY objects, and positions past
    // 0xFFFF would give ids that collide: such an object defines no schema.
    KIV_CONTAINER *schema = nullptr;
    if (!fields.empty() && fields.size() <= KIV_CONTAINER_MAX_CAPACITY)
        schema = kivContainerCreateNamed(kSchemaName, uint32_t(fields.size()), __FILE__, __LINE__);
    bool declared = schema != nullptr;
    for (size_t i = 0; declared && i < fields.size(); ++i)
        declared = kivContainerDeclareName(schema, fields[i]->name.c_str(), 0, uint32_t(fields[i]->oid)) == 1;
    if (!declared) {
        if (schema) kivContainerDestroy(schema, __FILE__, __LINE__);
        byName_.clear();
        return false;
    }
    for (kivContainerMapField *field : fields)
        byPosition_.emplace(field->position, field);
    schema_ = schema;
    return true;
}

KIV_CONTAINER *KivraneContainerMap::fromJson(const std::string &text) {
    json object = parseQuietly(text);
    if (!object.is_object()) return nullptr;
    if (!schema_ && !defineSchema(object)) return nullptr;

    KIV_CONTAINER *record = _kivContainerDup(schema_, __FILE__, __LINE__);
    if (!record) return nullptr;
    try {
        for (size_t position = 0; position < byPosition_.size(); ++position) {
            const kivContainerMapField *field = byPosition_.at(int32_t(position));
            auto member = object.find(field->name);
            if (member == object.end()) continue; // stays unset
            const json &value = *member;
            uint32_t oid = uint32_t(field->oid);
            switch (field->kind) {
            case KIV_CONTAINER_MAP_INT:
            case KIV_CONTAINER_MAP_UINT:
                kivContainerSet(record, oid, integerBits(value) & 0xFFFFFFFFull);
                break;
            case KIV_CONTAINER_MAP_DOUBLE:
                kivContainerSetDouble(record, oid, value.get<double>());
                break;
            case KIV_CONTAINER_MAP_STRING:
                kivContainerSetString(record, oid, value.get<std::string>().c_str());
                break;
            case KIV_CONTAINER_MAP_UINT64:
                kivContainerSetUint64(record, oid, integerBits(value));
                break;
            case KIV_CONTAINER_MAP_BOOL:
                kivContainerSet(record, oid, value.get<bool>() ? 1 : 0);
                break;
            }
        }
    } catch (const json::exception &e) {
        reportJsonError(e);
    }
    return record;
}

std::string KivraneContainerMap::toJson(KIV_CONTAINER *container, bool pretty) const {
    const std::string none = "null";
    if (!container || !schema_ || container == schema_) return none;
    uint32_t count = kivContainerNumObjects(container);
    if (count != byPosition_.size()) return none;
    // A record of another schema with as many objects would be read through the wrong ids.
    for (uint32_t position = 0; position < count; ++position) {
        if (kivContainerOid(container, position) != uint32_t(byPosition_.at(int32_t(position))->oid))
            return none;
    }
    json object = json::object();
    try {
        for (uint32_t position = 0; position < count; ++position) {
            const kivContainerMapField *field = byPosition_.at(int32_t(position));
            uint32_t oid = uint32_t(field->oid);
            switch (field->kind) {
            case KIV_CONTAINER_MAP_INT:
                object[field->name] = int32_t(uint32_t(KIV_CONTAINER_GET(container, oid)));
                break;
            case KIV_CONTAINER_MAP_UINT:
                object[field->name] = uint32_t(KIV_CONTAINER_GET(container, oid));
                break;
            case KIV_CONTAINER_MAP_DOUBLE:
                object[field->name] = kivContainerGetDouble(container, oid);
                break;
            case KIV_CONTAINER_MAP_STRING:
                if (kivContainerIsSet(container, oid)) {
                    const char *text = KIV_CONTAINER_GET_STR(container, oid);
                    object[field->name] = text ? text : "";
                }
                break;
            case KIV_CONTAINER_MAP_UINT64:
                object[field->name] = KIV_CONTAINER_GET_UINT64(container, oid);
                break;
            case KIV_CONTAINER_MAP_BOOL:
                object[field->name] = uint32_t(KIV_CONTAINER_GET(container, oid)) != 0;
                break;
            }
        }
    } catch (const json::exception &e) {
        reportJsonError(e);
    }
    // Text that is not UTF-8 is written with U+FFFD in place of the bad bytes rather than losing the record.
    return object.dump(pretty ? 4 : -1, ' ', false, json::error_handler_t::replace);
}

KIV_LIST *KivraneContainerMap::listFromJsonArray(const std::string &text) {
    // Elements are written out again one by one, which recurses once per level of nesting.
    if (!kivJsonNestingWithin(text.data(), text.size())) {
        printf("JSON exception: what: nesting deeper than %zu levels Id: 0\n", kKivJsonMaxNesting);
        return nullptr;
    }
    json array = parseQuietly(text);
    if (!array.is_array() || array.empty()) return nullptr;
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    if (!list) return nullptr;
    try {
        for (const json &element : array) {
            if (KIV_CONTAINER *record = fromJson(element.dump())) kivListAppend(list, record);
        }
    } catch (const json::exception &e) {
        reportJsonError(e);
    }
    return list;
}

KIV_LIST *KivraneContainerMap::listFromFolder(const std::string &folder) {
    std::vector<std::string> names;
    if (kivFolderListFiles(folder, names, false) == 0) return nullptr;
    std::sort(names.begin(), names.end());
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    if (!list) return nullptr;
    for (const std::string &name : names) {
        if (KIV_CONTAINER *record = fromJson(kivFileReadText(folder + "/" + name)))
            kivListAppend(list, record);
    }
    if (kivListCount(list) == 0) {
        kivContainerListDestroy(list, __FILE__, __LINE__);
        return nullptr;
    }
    return list;
}

KIV_CONTAINER_OID KivraneContainerMap::fieldId(const std::string &name) const {
    const kivContainerMapField *found = field(name);
    return found ? uint32_t(found->oid) : 0;
}

std::string KivraneContainerMap::fieldName(int32_t position) const {
    auto found = byPosition_.find(position);
    return found == byPosition_.end() ? std::string() : found->second->name;
}

std::string KivraneContainerMap::fieldLabel(const std::string &name) const {
    const kivContainerMapField *found = field(name);
    return found ? found->label : std::string();
}

int KivraneContainerMap::setFieldLabel(const std::string &name, const std::string &label) {
    auto found = byName_.find(name);
    if (found == byName_.end()) return 0;
    found->second->label = label;
    return 1;
}

const kivContainerMapField *KivraneContainerMap::field(const std::string &name) const {
    auto found = byName_.find(name);
    return found == byName_.end() ? nullptr : found->second.get();
}

std::string kivJsonFolderToArray(const std::string &folder) {
    std::vector<std::string> names;
    kivFolderListFiles(folder, names, false);
    std::sort(names.begin(), names.end());
    json array = json::array();
    try {
        for (const std::string &name : names) {
            std::string text = kivFileReadText(folder + "/" + name);
            // The array is written out whole, which recurses once per level of nesting.
            if (text.empty() || !kivJsonNestingWithin(text.data(), text.size())) continue;
            json object = parseQuietly(text);
            if (object.is_object()) array.push_back(std::move(object));
        }
        if (array.empty()) return std::string();
        return array.dump(4, ' ', false, json::error_handler_t::replace);
    } catch (const json::exception &e) {
        reportJsonError(e);
        return std::string();
    }
}
