// The application types of jobs (TEMPLATE_ID), by name: the number a job
// carries in its TemplateId field and that plug-ins, sessions, option lists
// and application parts are keyed on. The numbers are the wire contract with
// the farm and its plug-ins and never change; the client library's type
// table (cloudApiAppTypes.h) gives each its display and short names.
#pragma once

#include <cstdint>

enum : uint32_t {
    KRV_TEMPLATE_GENERIC = 0,
    KRV_TEMPLATE_MAYA = 1,
    KRV_TEMPLATE_BLENDER = 2,
    KRV_TEMPLATE_3DSMAX = 3,
    KRV_TEMPLATE_MENTAL_RAY = 4,
    KRV_TEMPLATE_REALFLOW_MESH = 5,
    KRV_TEMPLATE_ELECARD = 6,
    KRV_TEMPLATE_HANDBRAKE = 7,
    KRV_TEMPLATE_AFTER_EFFECTS = 8,
    KRV_TEMPLATE_VERIFICATION = 9, // the farm's own test job
    KRV_TEMPLATE_RENDERMAN_FOR_MAYA = 10,
    KRV_TEMPLATE_LIGHTWAVE9 = 11,
    KRV_TEMPLATE_FPRIME = 12,
    KRV_TEMPLATE_RENDITION = 13,
    KRV_TEMPLATE_TERRAGEN = 14,
    KRV_TEMPLATE_FUSION = 15,
    KRV_TEMPLATE_MAXWELL = 16,
    KRV_TEMPLATE_CINEMA4D = 17,
    KRV_TEMPLATE_VRAY = 18,
    KRV_TEMPLATE_MESSIAH = 19,
    KRV_TEMPLATE_VUE = 20,
    KRV_TEMPLATE_SOFTIMAGE = 21,
    KRV_TEMPLATE_MODO = 22,
    KRV_TEMPLATE_NUKE = 23,
    KRV_TEMPLATE_REALFLOW_SIM = 24,
    KRV_TEMPLATE_AIR = 25,
    KRV_TEMPLATE_FFMPEG = 26,
    KRV_TEMPLATE_DJV = 27,
    KRV_TEMPLATE_LIGHTWAVE = 28,
    KRV_TEMPLATE_REDLINE = 29,
    KRV_TEMPLATE_ARNOLD = 30,
    KRV_TEMPLATE_SYNCHRO = 31,
    KRV_TEMPLATE_REDSHIFT = 32,
    KRV_TEMPLATE_HOUDINI = 33,
    KRV_TEMPLATE_KEYSHOT = 34,
    KRV_TEMPLATE_DAZ3D = 35,
    KRV_TEMPLATE_OCTANE = 36,
    KRV_TEMPLATE_OCTANE_BENCH = 37,
    KRV_TEMPLATE_CINE_BENCH = 38,
    KRV_TEMPLATE_UNREAL = 39,
    KRV_TEMPLATE_KATANA = 40,
    KRV_TEMPLATE_COUNT = 41, // the number of types, 0 to 40
};
