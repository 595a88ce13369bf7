/*
 * Holds the settings record in one global that each load replaces whole, reads the locale from the
 * translations, and checks a folder's free space against a fixed minimum. A pointer to the record
 * must not be kept across a load, which frees the old one. The free-space figure comes from a
 * replaceable reader, or from the disk when none is set.
 */
#include "settingsRecord.h"

#include <QMessageBox>

#include "KivraneSystem.h"
#include "appSession.h"
#include "uiTranslation.h"

KIV_CONTAINER *settingsContainer = nullptr;

namespace {

// A function-local static is built at first use, so a reader can be set at any point of the
// program's start.
std::function<uint64_t(const QString &)> &freeBytesReader() {
    static std::function<uint64_t(const QString &)> reader;
    return reader;
}

} // namespace

void loadSettingsFile() {
    const QByteArray path = (settingsFolder + QStringLiteral("/settings.dat")).toUtf8();
    KIV_CONTAINER *record = kivContainerFileLoad(path.constData());
    if (!record) {
        record = kivContainerCreate(0, __FILE__, __LINE__);
        // Declared in index order, as a growing record needs.
        for (KIV_CONTAINER_OID field : {kSettingsOutputFolder, kSettingsFlags, kSettingsTempFolder})
            kivContainerDeclare(record, field);
    }
    // Readers only ever run on the GUI thread, so the old record can go now.
    if (settingsContainer) kivContainerFree(settingsContainer, __FILE__, __LINE__);
    settingsContainer = record;
}

QString currentLocaleName() {
    const std::string locale = translationLocale();
    return locale.empty() ? QStringLiteral("en_US") : QString::fromStdString(locale);
}

bool checkScratchFreeSpace(const QString &folder, QWidget *parent) {
    // Widened before the shift: 50 << 30 is 53,687,091,200, which does not fit in 32 bits. Exactly
    // that much free space passes.
    const uint64_t minimum = uint64_t(kScratchMinimumGb) << 30;
    const uint64_t freeBytes =
        freeBytesReader() ? freeBytesReader()(folder) : kivDiskFreeBytes(folder.toUtf8().constData());
    if (freeBytes >= minimum) return true;
    QMessageBox::information(parent, QStringLiteral("Vantorel"),
                             QStringLiteral("Scratch folder:\n\n '%1'\n\n has less free diskspace than the "
                                            "required minimum size of %2 GBs !!")
                                 .arg(folder)
                                 .arg(kScratchMinimumGb));
    return false;
}

void setScratchFreeBytesReader(std::function<uint64_t(const QString &folder)> reader) {
    freeBytesReader() = std::move(reader);
}
