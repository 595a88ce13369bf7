// Process-wide state of the application: its folders, its settings store and
// what it knows of the logged-in farm session (farm, studio, user, lease,
// switches, limits, credits). Written on the GUI thread only; every text
// starts empty, every number 0, every flag false.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>

#include "KivraneOpenSSL.h"
#include "KivraneRegistry.h"
#include "api/cloudApiAppTypes.h"

class QSettings;

// ---- Folders and files of the run, set at start ---------------------------

extern KIV_REGISTRY *programRegistry; // the program's registry key Tessmark\Vantorel; null before the start
extern QString installFolder;         // the registry value InstallPath
extern QString tempFolder;            // the "tmp" folder of the per-user data folder, or the settings' choice
extern QString defaultTempFolder;     // the "tmp" folder of the per-user data folder
extern QString tempCliFolder;         // the "tmpcli" folder of the per-user data folder
extern QString settingsFolder;        // the "settings" folder of the per-user data folder
extern QString pluginsFolder;         // the "plugins" folder of the per-user data folder
extern QString localeName;            // the user-interface locale, "en_US" when none is chosen
extern QString logoPathFull;          // the brand logo 183 pixels wide, in the settings folder
extern QString logoPathHalf;          // 90 pixels wide
extern QString logoPathQuarter;       // 45 pixels wide
extern bool versionChanged;           // the version file held another client version at start

// The per-user settings store (organisation "Tessmark", application
// "Vantorel") holding the window geometries; made on the first call, after
// the application object exists.
QSettings &programSettings();

// The farm connection of the logged-in session; null while logged out.
// Every "logged in" test is a test of this pointer.
extern KIV_SSL *farmConnection;

// ---- The farm session ----------------------------------------------------

// The farm server field is fixed to the edition's host and hidden
// (KORVALIN_BRAND_URL_DISABLE was absent when the main window was built).
extern bool farmServerFixed;
// Every application type that opened a plug-in session since start, with its
// display name; entries are never removed. GUI thread only.
extern QMap<TEMPLATE_ID, QString> openPluginApps;
// Whether Unreal Engine (type 39) is the only application that opened a
// plug-in session: the windows then take their darker look.
bool onlyUnrealEngineSessions();
// Project folders with an After Effects job form open. GUI thread only.
extern QStringList openAeProjectFolders;

// Each value is named after the key under which the plug-in requests answer it.
struct SessionValues {
    // From the login reply.
    QString renderFarmUrl;
    QString nodeHostName;
    QString studioName;
    QString studioAccountNames;
    QString renderFarmName;
    QString renderFarmId;
    QString renderFarmWebsite;
    QString renderFarmSupportPage;
    QString renderFarmPurchasePage;
    QString renderFarmForumPage;
    QString renderFarmCalculatorPage;
    uint32_t jobIdFormat = 0;
    QString jobIdPrefix;
    uint32_t transferProtocol = 0;
    QStringList rootProjects; // the reply's text split at ","
    QString cid;              // upper case
    QString zrp;              // upper case
    QString username;
    QString userPrefix;
    QString studioPrefix;
    QString userRenderPathPrefix;
    QString trayReplyText;
    QString trayReplyText2;
    QString cpuSpecificPools; // comma list
    QString gpuSpecificPools; // comma list
    uint32_t wolMaxNodes = 0;
    uint32_t renderQueuePriorityMask = 0;
    uint32_t numLeaseRenderNodes = 0;
    QString settingsChoiceList; // ";"-separated
    QString installerUrl;
    QString installerTimestamp;
    uint64_t loginTime = 0; // local time in seconds when the reply was applied

    // Bits of the login reply's flags word.
    bool isAdminUser = false;
    bool isCommercialRenderFarm = false;
    bool modifyOtherJobs = false;
    bool hasRootProjectDit = false;
    bool isInternalAccount = false;
    bool dedicatedRenderPools = false;
    bool brandingEnabled = false;
    bool pluginAutoUpdate = false;
    bool jobEmailReportEnabled = false;
    bool renderReadyEnabled = false;
    bool settingsControlsEnabled = false;
    bool trayReplyFlag4 = false;
    bool trayReplyFlag8 = false;

    // The chosen lease.
    QString lid;
    QString leaseName;
    uint32_t leaseType = 0; // 0 on demand, 1 reserved
    bool demoMode = false;

    // This computer renders the farm's jobs; on from the main window's start.
    bool localRender = true;

    // The session connection's server while logged in (empty and 0 after a
    // logout), so that other threads never touch the connection itself.
    QString farmHost;
    uint16_t farmPort = 0;
    // The login reply's render pools as a list stream, their names joined
    // with ",", and the table of 25 queue names of 32 bytes.
    QByteArray renderPoolStream;
    QString renderPoolNames;
    QByteArray priorityNameTable;

    // From the status reply.
    uint32_t serverTime = 0;
    uint32_t currencyType = 0;
    uint32_t projectCacheDays = 0;
    uint32_t archiveDays = 0;
    QString deliveryMethods; // comma list
    uint32_t maxFramesPerJob = 0;
    uint32_t maxUploadSizeGB = 0;
    uint32_t framesAhead = 0;
    QString downloadClientNode;
    QString downloadClientPath;
    uint32_t curSyncStorageGb = 0;
    uint32_t maxSyncStorageTb = 0;
    uint64_t trafficCounters[6] = {}; // four use counters, then the ingress and egress limits
    QString appProfiles;              // comma list of name:type entries
    double currentRenderCredits = 0;
    double totalRenderCredits = 0;
    double availableRenderCredits = 0;
    bool showGpuResources = false;
    bool showCpuResources = false;
    bool isLeaseValid = false;
    uint32_t numQueuedJobRendering = 0; // never written

    // Bits of the status reply's flags word.
    bool showRenderStats = false;
    bool ftpEmailNotifyEnabled = false;
    bool defaultLowPriority = false;
    bool allowJobRetention = false;
    bool gpuRenderingSupport = false;
    bool showCreditsAvailable = false;
    bool disableArchiveDownload = false;
    bool masterRenderEnable = false;
    bool overrideFramesPerSlice = false;
    bool hideFramesPerSlice = false;
    bool disablePasswordReset = false;
    bool singleNodeRenderFarm = false;
    bool showRenderLogs = false;
};

// One application's plug-in session as the sessions file keeps it.
struct PluginSession {
    QString sessionId;
    TEMPLATE_ID templateId = 0;
    QString pluginVersion; // the installed plug-in's version text
};
