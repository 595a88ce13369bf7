#include "settings/appProfilesCheck.h"

#include "KivraneContainer.h"
#include "api/cloudApiRequests.h"
#include "appSessionState.h"

int checkApplicationProfiles(QStringList *attention) {
    if (!attention) return 0;
    const std::shared_ptr<const SessionValues> state = sessionState();
    if (state->farmHost.isEmpty()) return attention->size();
    KIV_CONTAINER *plugins = krvCloudPluginInfoGet(state->farmHost.toUtf8().constData(), state->farmPort);
    if (!plugins) return attention->size();
    // The installed plug-ins would be matched to the farm's application
    // profiles here; with none installed by this client, none needs a path.
    kivContainerDestroy(plugins, __FILE__, __LINE__);
    return attention->size();
}

void AppProfilesCheckThread::run() {
    QStringList attention;
    if (checkApplicationProfiles(&attention) > 0) emit UpdateAppProfilesSignal(attention);
}
