// The records of the table model's tests and benchmark: one small schema with
// a field of every kind the model formats, the five columns that show them,
// and the list scenario the merge is measured on. Header-only, so the
// benchmark (built without the tests) shares it.
#pragma once

#include <QString>

#include <cstdint>
#include <cstdio>

#include "CTableViewModel.h"
#include "KivraneContainer.h"
#include "KivraneList.h"

namespace kivtest {

// Fields of the test record, declared in this order.
const uint32_t kRowName = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_STRING, 0);
const uint32_t kRowInt = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_INT, 1);
const uint32_t kRowUint = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_UINT, 2);
const uint32_t kRowU64 = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_UINT64, 3);
const uint32_t kRowDouble = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_DOUBLE, 4);
const uint32_t kRowVersion = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_UINT64, 5);
const uint32_t kRowNote = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_STRING, 6);
const uint32_t kRowBinary = KIV_CONTAINER_OID_MAKE(KIV_CONTAINER_TYPE_BINARY, 7);

struct RowValues {
    const char *name = nullptr; // null leaves the text unset
    int32_t i = 0;
    uint32_t u = 0;
    uint64_t u64 = 0;
    double d = 0;
    uint64_t version = 0;
    const char *note = nullptr;
};

inline KIV_CONTAINER *makeRow(const RowValues &values) {
    KIV_CONTAINER *row = kivContainerCreate(0, __FILE__, __LINE__);
    for (uint32_t oid : {kRowName, kRowInt, kRowUint, kRowU64, kRowDouble, kRowVersion, kRowNote, kRowBinary})
        kivContainerDeclare(row, oid);
    if (values.name) kivContainerSetString(row, kRowName, values.name);
    kivContainerSet(row, kRowInt, uint64_t(uint32_t(values.i)));
    kivContainerSet(row, kRowUint, values.u);
    kivContainerSetUint64(row, kRowU64, values.u64);
    kivContainerSetDouble(row, kRowDouble, values.d);
    kivContainerSetUint64(row, kRowVersion, values.version);
    if (values.note) kivContainerSetString(row, kRowNote, values.note);
    return row;
}

inline KIV_CONTAINER *makeRow(const char *name, uint32_t u = 0) {
    RowValues values;
    values.name = name;
    values.u = u;
    return makeRow(values);
}

// Columns: name (text, left aligned), int, uint, u64, double (right aligned).
inline void addRowColumns(CTableViewModel &model) {
    model.addColumn(kRowName, "Name", "The row's name", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_ALIGN_LEFT);
    model.addColumn(kRowInt, "Int", "", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowUint, "Uint", "", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowU64, "U64", "", TABLE_COLUMN_VISIBLE);
    model.addColumn(kRowDouble, "Double", "", TABLE_COLUMN_VISIBLE | TABLE_COLUMN_ALIGN_RIGHT);
}

// The merge scenario: `count` jobs "job 000000" ... of generation 0 in the
// model; the fresh list of generation 1 leaves out every hundredth job (1 %),
// brings count / 100 new ones after the last (1 %) and changes every value.
inline KIV_CONTAINER *scenarioJob(int id, int generation) {
    char name[32];
    snprintf(name, sizeof name, "job %06d", id);
    RowValues values;
    values.name = name;
    values.i = id * (generation ? -1 : 1);
    values.u = uint32_t(id * 1000 + generation);
    values.u64 = uint64_t(id) << 20 | uint64_t(generation);
    values.d = id / 7.0 + generation;
    values.version = uint64_t(generation);
    return makeRow(values);
}

inline KIV_LIST *scenarioModelRows(int count) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (int id = 0; id < count; ++id)
        kivListAppend(list, scenarioJob(id, 0));
    return list;
}

inline KIV_LIST *scenarioFreshList(int count) {
    KIV_LIST *list = kivContainerListCreate(__FILE__, __LINE__);
    for (int id = 0; id < count + count / 100; ++id)
        if (id % 100 != 50 || id >= count) kivListAppend(list, scenarioJob(id, 1));
    return list;
}

} // namespace kivtest
