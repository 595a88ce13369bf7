// KivraneContainerMap: typed records made from JSON objects whose members are
// not known in advance. The first object a map reads fixes its schema for the
// life of the map: one field per member of a supported kind, positions given
// in ascending byte order of the names, each with an object id
// (type << 16) | position and a display label derived from its name. Every
// later object fills a copy of that schema; its other members are ignored.
//
// JSON texts come from files and templates the user does not control: a text
// that is not JSON, or a member of a kind its field cannot take, never throws
// out of the map; the second is reported as one "JSON exception: ..." line
// on stdout and leaves the record filled up to that member.
//
// A map takes no lock: it belongs to the one dialog that owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json_fwd.hpp>

#include "KivraneContainer.h"

struct KIV_LIST;

// What a field holds, taken from the member's JSON kind in the first object.
enum {
    KIV_CONTAINER_MAP_INT = 0,    // negative integer: container type 0
    KIV_CONTAINER_MAP_UINT = 1,   // integer from 0 to 2^32 - 1: type 1
    KIV_CONTAINER_MAP_DOUBLE = 2, // floating-point number: type 8
    KIV_CONTAINER_MAP_STRING = 3, // string: type 7
    KIV_CONTAINER_MAP_UINT64 = 4, // integer of 2^32 or more: type 10
    KIV_CONTAINER_MAP_BOOL = 5,   // boolean: type 1 holding 0 or 1
};

struct kivContainerMapField {
    std::string name;
    std::string label;
    int32_t oid = 0;
    int32_t kind = 0;
    int32_t type = 0; // container type of the object
    int32_t position = 0;
};

class KivraneContainerMap {
  public:
    KivraneContainerMap();
    ~KivraneContainerMap();
    KivraneContainerMap(const KivraneContainerMap &) = delete;
    KivraneContainerMap &operator=(const KivraneContainerMap &) = delete;

    // A new record (unnamed, with the schema's ids) owned by the caller; null
    // when the text is not a JSON object, or there is no schema yet and this
    // object has no member to define one (the next object gets the chance).
    KIV_CONTAINER *fromJson(const std::string &text);
    // The record as a JSON object, members in ascending name order (indented by
    // 4 blanks when pretty), non-ASCII text as it is. The text "null" for a
    // null record, the schema record itself, or a record not of this schema.
    // A string field left unset has no member; an unset number is written as 0.
    std::string toJson(KIV_CONTAINER *container, bool pretty) const;
    // A new container list with a record per element that reads; null when
    // the text is not a non-empty JSON array.
    KIV_LIST *listFromJsonArray(const std::string &text);
    // A new container list with a record per file of the folder (not its
    // subfolders, in name order) that reads as a JSON object; null when none does.
    KIV_LIST *listFromFolder(const std::string &folder);

    // 0 for an unknown name.
    KIV_CONTAINER_OID fieldId(const std::string &name) const;
    // Empty for an unknown position or name.
    std::string fieldName(int32_t position) const;
    std::string fieldLabel(const std::string &name) const;
    // 1 after replacing the label; 0 for an unknown name.
    int setFieldLabel(const std::string &name, const std::string &label);
    // The field of that name, or null; valid while the map lives.
    const kivContainerMapField *field(const std::string &name) const;
    size_t fieldCount() const { return byPosition_.size(); }

  private:
    bool defineSchema(const nlohmann::json &object);

    std::unordered_map<std::string, std::unique_ptr<kivContainerMapField>> byName_; // owns the fields
    std::unordered_map<int32_t, kivContainerMapField *> byPosition_;
    KIV_CONTAINER *schema_ = nullptr; // "JSON_CONTAINER", made from the first object that defines fields
};

// A JSON array (indented by 4 blanks) of every file of the folder, in name
// order, whose text parses to a JSON object; empty when no file does.
std::string kivJsonFolderToArray(const std::string &folder);
