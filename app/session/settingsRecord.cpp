#include "session/settingsRecord.h"

#include <QMessageBox>
#include <QWidget>

#include "KivraneSystem.h"
#include "session/appSession.h"
#include "uiTranslation.h"

KIV_CONTAINER *settingsContainer = nullptr;

namespace {

std::function<uint64_t(const QString &)> &freeBytesReader() {
    static std::function<uint64_t(const QString &)> reader;
    return reader;
}

QByteArray settingsFilePath() {
    return (settingsFolder + QStringLiteral("/settings.dat")).toUtf8();
}

} // namespace

KIV_CONTAINER *createSettingsContainer() {
    KIV_CONTAINER *record = kivContainerCreate(3, __FILE__, __LINE__);
    // Declared in index order, as the file format has them.
    for (KIV_CONTAINER_OID field : {kSettingsOutputFolder, kSettingsFlags, kSettingsTempFolder})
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

bool checkScratchFreeSpace(const QString &folder, QWidget *parent) {
    const uint64_t freeBytes =
        freeBytesReader() ? freeBytesReader()(folder) : kivDiskFreeBytes(folder.toUtf8().constData());
    if ((freeBytes >> 30) >= kScratchMinimumGb) return true;
    QMessageBox::information(parent, parent ? parent->windowTitle() : QString(),
                             QStringLiteral("Scratch folder:\n\n '%1'\n\n has less free diskspace than the "
                                            "required minimum size of %2 GBs !!\n\nPlease change scratch "
                                            "path in settings\n")
                                 .arg(folder)
                                 .arg(kScratchMinimumGb));
    return false;
}

void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader) {
    freeBytesReader() = std::move(reader);
}

void applyStayOnTopSetting(QWidget *window, uint32_t bit) {
    const bool onTop = settingsContainer && (KIV_CONTAINER_GET_UINT(settingsContainer, kSettingsFlags) & bit);
    if (!window || window->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == onTop) return;
    const bool shown = window->isVisible();
    window->setWindowFlag(Qt::WindowStaysOnTopHint, onTop);
    if (shown) window->show(); // a flag change hides a window
}
