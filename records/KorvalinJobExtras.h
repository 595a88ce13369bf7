// CLOUD_JOB fields and flag bits the verification test job sets, and
// KRV_TRAY_REQUEST, the record of the tray servers. Ids only: the CLOUD_JOB
// schema itself is in KorvalinContainers.
#pragma once

#include "KorvalinContainers.h"

// Fields the verification test job sets.
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_SHOT_NAME = 0x70004;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_PRIORITY = 0x10008;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FRAMES = 0x70009;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FRAMES_PER_SLICE = 0x1000D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_JOB_DESCRIPTION = 0x70016;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_START_FRAME = 0x0001E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_END_FRAME = 0x0001F;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_STEP_FRAME = 0x10020;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_DELIVERY_METHOD = 0x10021;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_POOL = 0x7002D;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_STUDIO_NAME = 0x7002E;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_APPLICATION_PROFILE = 0x7002F;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FRAME_LIST = 0x70030;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_IMPERSONATED_CID = 0x70069;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_IMPERSONATED_ZRP = 0x7006A;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_PREFLIGHT_FRAMES = 0x700CD;
constexpr KIV_CONTAINER_OID KRV_CLOUD_JOB_FLAGS4 = 0x100D5;
// Bits of KRV_CLOUD_JOB_FLAGS, KRV_CLOUD_JOB_FLAGS3 and KRV_CLOUD_JOB_FLAGS4.
constexpr uint32_t KRV_JOB_FLAG_PREFLIGHT = 0x4;          // PreFlightFrames are rendered first
constexpr uint32_t KRV_JOB_FLAG_CLIENT_TYPE_1 = 0x100000; // submitted by client type 1
constexpr uint32_t KRV_JOB_FLAG3_CLIENT_TYPE_0_OR_3 = 0x10000000;
constexpr uint32_t KRV_JOB_FLAG3_TEST_JOB_0X10 = 0x10;         // set on every verification test job
constexpr uint32_t KRV_JOB_FLAG3_TEST_JOB_0X400000 = 0x400000; // set on every verification test job
// Bits of KRV_CLOUD_JOB_FLAGS4.
constexpr uint32_t KRV_JOB_FLAG4_NO_ARCHIVE = 0x400;

// KRV_TRAY_REQUEST, the record a local tray client sends to the tray server
// (message 313) and gets back with its status and results.
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_KIND = 0x10000;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_ACCOUNT = 0x70001; // kind 10: a name; kind 11: the CID
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_LEASE = 0x70002;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_ZRP = 0x70003;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_USER = 0x70004;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_STATUS = 0x1000D;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_JOB = 0x6000E;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_OPTIONS = 0x10010; // kind 10: the check's option bit
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_HOST = 0x70014;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_PORT = 0x10015;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_TEST_CASES = 0x10018; // kind 11: bit n allows case n (0 to 24)
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_FOLDER = 0x70020;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_STUDIO = 0x70025;
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_FILTER = 0x10026;    // kind 8: the number to filter by
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_LIST = 0x60027;      // kind 8 reply: the matching records
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_REPORT = 0x7002C;    // kind 10 reply; kind 11: JSON overrides
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_SYNC_LIST = 0x7002F; // kind 9: the list file; its result lines
constexpr KIV_CONTAINER_OID KRV_TRAY_REQUEST_TOTAL = 0xA002E;     // kind 9 reply: the check's byte total
// Bit of KRV_TRAY_REQUEST_OPTIONS: kind 10 asks for the "path,statuses" report form.
constexpr uint32_t KRV_TRAY_OPTION_CHECK_FORM = 0x2;
