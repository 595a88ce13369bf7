/*
 * Reads and writes the program's texts in the registry store, asking for the key path at each
 * call, so a key opened later is used from then on.
 */
#include "session/appRegistry.h"

#include "KivraneCStore.h"
#include "KivraneRegistry.h"
#include "session/appSession.h"

const char *programRegistryKey() {
    return programRegistry ? programRegistry->keyPath : "SOFTWARE\\Tessmark\\Vantorel";
}

QString registryText(const char *name) {
    KivraneCStore store;
    const char *value = kivRegistryGetString(programRegistryKey(), name, &store);
    // A missing value and a stored empty text look the same to the caller.
    return QString::fromUtf8(value ? value : "");
}

bool setRegistryText(const char *name, const QString &text) {
    return kivRegistrySetString(programRegistryKey(), name, text.toUtf8().constData()) == 1;
}
