// The run-time translation table: one process-wide map from an English text
// of the user interface to its translation, loaded from the JSON text of the
// locale file, and the user-interface locale of the system.
// GUI thread only: nothing here takes a lock.
#pragma once

#include <string>

// Replaces the table and its locale with those of a translation JSON text
// ({"locale": ..., "utf8": [{"string": key, "i18n": translation}, ...]}).
// An empty or malformed text leaves both empty. A member of the wrong JSON
// type prints "JSON exception: ..." on standard output and keeps the entries
// read before it. True when the table then holds at least one entry.
bool loadTranslationTable(const std::string &json);

// True when the table holds at least one entry.
bool translationLoaded();

// The locale of the loaded text with ".UTF-8" removed and its first "-" made
// "_" (de-DE.UTF-8 gives de_DE); empty when none was loaded.
std::string translationLocale();

// True when the key (compared exactly) is in the table, also with an empty translation.
bool hasTranslation(const std::string &key);

// The key's translation; the key itself when it is missing or its translation is empty.
std::string translateText(const std::string &key);

// The system's user-interface language with every "-" made "_" (en_US);
// empty when the system names none. Read once per run while non-empty.
std::string uiCultureName();
