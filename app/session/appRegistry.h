// The program's own values in the registry store: texts under its key (the
// one the session opened, or the default before the start). Values are
// plain settings; no secret is ever written here.
#pragma once

#include <QString>

// The program's key in the registry store.
const char *programRegistryKey();
// A text value under the program's key; empty when it is missing.
QString registryText(const char *name);
// Writes a text value under the program's key; true when written.
bool setRegistryText(const char *name, const QString &text);
