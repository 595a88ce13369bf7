#include "session/settingsRecord.h"

#include <QWidget>

#include "KivraneSystem.h"
#include "session/appSession.h"
#include "uiTranslation.h"

KIV_CONTAINER *settingsContainer = nullptr;

namespace {

QByteArray settingsFilePath() {
    return (settingsFolder + QStringLiteral("/settings.dat")).toUtf8();
}

} // namespace

KIV_CONTAINER *createSettingsContainer() {
    KIV_CONTAINER *record = kivContainerCreate(3, __FILE__, __LINE__);
    // Declared in index order, as the file format has them.
    for (KIV_CONTAINER_OID field : {KRV_SETTINGS_OUTPUT_FOLDER, KRV_SETTINGS_FLAGS, KRV_SETTINGS_TEMP_FOLDER})
        kivContainerDeclare(record, field);
    return record;
}

void loadSettingsFile() {
    KIV_CONTAINER *record =
        kivContainerFileLoadUpdate(settingsFilePath().constData(), createSettingsContainer);
    if (!record) record = createSettingsContainer();
    // Readers only ever run on the GUI thread, so the old record can go now.
    if (settingsContainer) kivContainerFree(settingsContainer, __FILE__, __LINE__);
    settingsContainer = record;
}

void saveSettingsFile() {
    if (settingsContainer) kivContainerFileSave(settingsContainer, settingsFilePath().constData());
}

QString currentLocaleName() {
    const std::string culture = uiCultureName();
    return culture.empty() ? QStringLiteral("en_US") : QString::fromStdString(culture);
}

void applyStayOnTopSetting(QWidget *window, uint32_t bit) {
    const bool onTop =
        settingsContainer && (KIV_CONTAINER_GET_UINT(settingsContainer, KRV_SETTINGS_FLAGS) & bit);
    if (!window || window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) window->show(); // a flag change hides a window
}
