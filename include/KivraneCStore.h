// KivraneCStore: the scratch store of the C-style layers. Every text or block
// it returns is owned by the store and freed with it: callers never free them
// and never use them after the store is gone. Functions build texts in a store
// and pass them around without freeing any; destroying the store releases
// everything at once. Adding from several threads is safe; destroying is not
// while the store is in use.
//
// 8-bit texts are UTF-8 (or plain bytes); 16-bit texts are UTF-16 in char16_t.
// Every operation answers null when memory runs out (the replace operations
// answer with their input text).
#pragma once

#include <cstdarg>
#include <cstdint>

struct KIV_LIST;

class KivraneCStore {
  public:
    KivraneCStore();
    ~KivraneCStore();
    KivraneCStore(const KivraneCStore &) = delete;
    KivraneCStore &operator=(const KivraneCStore &) = delete;

    // Zero-filled block; null for size 0.
    void *alloc(uint64_t size);
    // Copy of `count` bytes; null for null bytes or count 0.
    void *dup(const void *bytes, uint64_t count);
    char *strDup(const char *text);
    char16_t *wcsDup(const char16_t *text);
    // first + second; a null first counts as empty, a null second gives null.
    char *strCat(const char *first, const char *second);
    char16_t *wcsCat(const char16_t *first, const char16_t *second);
    // Every non-overlapping occurrence of `find` replaced (a null replacement
    // removes it). The input text itself when nothing was replaced.
    const char *strReplace(const char *text, const char *find, const char *replacement);
    const char16_t *wcsReplace(const char16_t *text, const char16_t *find, const char16_t *replacement);
    // Null for null or invalid input.
    char16_t *utf8ToWide(const char *text);
    // `length` receives the byte count including the terminator.
    char *wideToUtf8(const char16_t *text, uint64_t *length = nullptr);
    // printf into the store; a format the runtime cannot measure gives the empty text.
    char *format(const char *pattern, ...) __attribute__((format(printf, 2, 3)));
    char *vformat(const char *pattern, va_list args);
    // printf with a UTF-16 pattern: %s and %c take UTF-16 (char16_t) arguments,
    // %hs/%S and %hc/%C take 8-bit ones, %ls/%ws/%lc UTF-16 again; numbers as printf.
    char16_t *wformat(const char16_t *pattern, ...);

  private:
    void *keep(void *block); // records a block of the memory wrappers; frees it when it cannot be recorded

    KIV_LIST *blocks_; // every block handed out, newest first; frees each with the store
};

// As KivraneCStore::strReplace; `count` (optional) receives the number of replacements.
const char *kivStrReplaceCount(const char *text, const char *find, const char *replacement, uint64_t *count,
                               KivraneCStore *store);
// UTF-16 replacement: null when text, find or replacement is null; the input
// text when find is empty, nothing matches or memory runs out.
const char16_t *kivWcsReplaceCount(const char16_t *text, const char16_t *find, const char16_t *replacement,
                                   uint64_t *count, KivraneCStore *store);
