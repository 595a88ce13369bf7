// Questions about the machine and its processes: logical processors, the
// program's path, user and computer names, fixed drives, network paths behind
// mapped drives, disk space, process statistics, and the ending of process
// trees. A process is only ever signalled while it is still the one that was
// found: its start time is read again right before the signal, so an id that
// an unrelated process took over is left alone.
#pragma once

#include <cstdint>

class KivraneCStore;

struct KIV_PROCESS_STATS {
    uint32_t processId;
    uint32_t sampleTime; // whole seconds now
    char *imageName;     // the executable's path; null when it cannot be read
    uint64_t readOperations;
    uint64_t writeOperations;
    uint64_t otherOperations;
    uint64_t readBytes;
    uint64_t writeBytes;
    uint64_t otherBytes;
    uint64_t pageFaultCount;
    uint64_t workingSetSize; // resident bytes
    uint64_t kernelTime;     // 100-nanosecond units
    uint64_t userTime;       // 100-nanosecond units
    uint64_t cycleCount;     // 0: not counted here
};

// ---- Processors -------------------------------------------------------------
uint32_t kivCpuCount(void);
// The sum of the digit-only lines of the processor report; 0 when there is none.
uint32_t kivCpuCountWmic(void);
// The sum of the numbers on the lines of a report that hold only digits
// (blanks, tabs, CR and LF trimmed); header and empty lines add nothing.
uint32_t kivCpuCountFromReport(const char *report);
// A 32-bit program on a 64-bit system: never the case here, 0.
int kivIsWow64Process(void);

// ---- Names and ids ----------------------------------------------------------
// The full path of the running program (at most 1023 characters), in the store.
char *kivModulePath(KivraneCStore *store);
// The user's name in one process-wide buffer shared by all callers: copy it to keep it.
const char *kivUserName(void);
// The computer name (at most 15 characters), read once; "UNKNOWN" when it cannot be read.
const char *kivComputerName(void);
uint32_t kivProcessId(void);
uint32_t kivThreadId(void);

// ---- Drives and disks -------------------------------------------------------
// The mount points of local disks joined with ","; null when there is none.
// (Linux paths keep their case: the list is not upper-cased.)
char *kivFixedDriveList(KivraneCStore *store);
// Mapped network drives do not exist here: null ("not a network path") for every root.
char *kivDriveUncPath(const char *root, KivraneCStore *store);
// Null for every path: no drive is mapped to a network share.
char *kivPathUncForm(const char *path, KivraneCStore *store);
// Free bytes of the volume of folder (all free blocks); 0 when unknown.
uint64_t kivDiskFreeBytes(const char *folder);
// 1 with total and free bytes (and the used percentage) of the volume; 0 when
// a byte pointer is missing (nothing written) or the volume cannot be asked (both 0).
int kivDiskSpace(const char *folder, uint64_t *totalBytes, uint64_t *freeBytes, uint32_t *usedPercent);
// ((totalMiB - freeMiB) / totalMiB) x 100, truncated; 0 for a volume under 1 MiB.
uint32_t kivDiskUsedPercent(uint64_t totalBytes, uint64_t freeBytes);

// ---- Processes --------------------------------------------------------------
// The start time of a process in milliseconds since 1970; 0 when there is none.
// Store it beside a process id that is to be ended later.
uint64_t kivProcessStartTime(uint32_t processId);
// Ends every child of parentId with its tree; the number of children found.
// parentStartTime (from kivProcessStartTime, 0 when unknown): when a process
// parentId runs that started at another time, the id was reused and nothing
// is touched (0). A child that started before the parent is not its child.
// parentId itself is never touched.
uint32_t kivProcessTreeKill(uint32_t parentId, uint64_t parentStartTime);
// Ends a process and everything below it (its descendants and its process
// group when it leads one). 1 always; nothing for 0, this process or an id that does not run.
int kivProcessKillWithTree(uint32_t processId);
// The same for a process id kept from earlier: only while a process of that
// id runs that started at `startTime` (kivProcessStartTime), since the id may
// now name another program. 1 when ended; 0 for a start time of 0, this
// process, or no such process.
int kivProcessKillStarted(uint32_t processId, uint64_t startTime);
// A statistics sample of a process, or null (prints "OpenProcess(): Error %X\n"
// when the process cannot be asked). Free with kivProcessStatsFree.
KIV_PROCESS_STATS *kivProcessStatsGet(uint32_t processId);
void kivProcessStatsFree(KIV_PROCESS_STATS *stats);
