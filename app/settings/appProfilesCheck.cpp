#include "settings/appProfilesCheck.h"

int checkApplicationProfiles(QStringList *attention) {
    return attention ? int(attention->size()) : 0;
}

void AppProfilesCheckThread::run() {
    QStringList attention;
    if (checkApplicationProfiles(&attention) > 0) emit UpdateAppProfilesSignal(attention);
}
