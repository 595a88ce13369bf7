// Render command lines: the line the farm's render nodes run for a job
// ("krv --submit" and one argument group per job setting), built from the
// job record and its application part by one table of rows per application
// type. The line is written for the nodes and is never run on this machine;
// the placeholders the farm fills in on each node ("$KRV(...)", "$APP(...)",
// "$(REG_...)") are left as they stand, but "$(REG_MASK)" is dropped from
// lines that are not tile requests.
//
// Values go onto the line by the nodes' argument rules: a value holding a
// blank is wrapped in double quotes, and a double quote inside a value gets a
// backslash in front of it, with only the backslashes just before it doubled,
// so that no value ends its argument early or adds options to the line.
//
// The tables are constant data; a build keeps nothing and takes no lock but
// the job record's own for each read. Lines are made in the caller's store.
#pragma once

#include <cstdint>

#include "KivraneContainer.h"
#include "api/cloudApiAppTypes.h"

class KivraneCStore;

// What a row reads.
enum : int32_t {
    KRV_RENDER_ROW_JOB = 0,   // a field of the job record
    KRV_RENDER_ROW_PART = 1,  // a field of the application part
    KRV_RENDER_ROW_FIXED = 2, // the template alone
    KRV_RENDER_ROW_FLAG = 3,  // the template alone, when a bit of the mask is set in the job's field
};

// One row of a render command table: its piece of the line is the template
// with "$(VALUE)" (and "$(VALUE_LOWERCASE)") replaced by the field's value.
struct KRV_RENDER_TEMPLATE_ROW {
    int32_t kind;
    KIV_CONTAINER_OID field; // 0 for KRV_RENDER_ROW_FIXED
    uint32_t mask;           // KRV_RENDER_ROW_FLAG only
    const char *templateText;
};

// The line for the job's TemplateId, held by the store; null for a type
// without a table (0 and every id above 39 included), a job without an
// application part, or without job or store. The caller copies it into the
// job's RenderCommand.
char *krvCloudRenderCommandCreate(KIV_CONTAINER *job, KivraneCStore *store);

// The line from one table, held by the store; null without job, table or
// store, or when the job carries no application part (TemplateOptions).
char *krvCloudRenderCommandBuild(KIV_CONTAINER *job, const KRV_RENDER_TEMPLATE_ROW *table, uint32_t rowCount,
                                 KivraneCStore *store);

// One builder per type with a table: krvCloudRenderCommandBuild with that table.
char *krvCloudMayaRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);         // 1
char *krvCloudBlenderRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);      // 2
char *krvCloud3DSMAXRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);       // 3
char *krvCloudAERenderCommand(KIV_CONTAINER *job, KivraneCStore *store);           // 8
char *krvCloudKorvaVerRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);     // 9
char *krvCloudTerragenRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);     // 14
char *krvCloudMaxwellRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);      // 16
char *krvCloudC4DRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);          // 17
char *krvCloudVRayRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);         // 18
char *krvCloudVueRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);          // 20
char *krvCloudXSIRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);          // 21
char *krvCloudModoRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);         // 22
char *krvCloudNukeRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);         // 23
char *krvCloudLightwaveRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);    // 28
char *krvCloudArnoldRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);       // 30
char *krvCloudSynchroRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);      // 31
char *krvCloudRedshiftRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);     // 32
char *krvCloudHoudiniRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);      // 33
char *krvCloudKeyShotRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);      // 34
char *krvCloudDaz3DRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);        // 35
char *krvCloudOctaneRenderCommand(KIV_CONTAINER *job, KivraneCStore *store);       // 36
char *krvCloudUnrealEngineRenderCommand(KIV_CONTAINER *job, KivraneCStore *store); // 39
