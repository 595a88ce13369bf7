// Separator-delimited text collections. KivraneCStrList is the C-style form:
// owned C texts on a KIV_LIST, filled from comma-separated texts (extension
// lists, environment entries, column names), optionally refusing case-blind
// duplicates, joined back into one text in a store. kivStringSet is the
// standard-library form: unique texts in insertion order under one mutex,
// with a hash set for the lookups of long file lists. Neither ever changes a
// text it is given.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "KivraneCStore.h"

struct KIV_LIST;

class KivraneCStrList {
  public:
    enum : uint32_t {
        ALLOW_DUPLICATES = 1, // keep pieces that are already present
        WHOLE_TEXT = 2,       // add() takes the text as one item instead of splitting it
    };

    KivraneCStrList();
    ~KivraneCStrList();
    KivraneCStrList(const KivraneCStrList &) = delete;
    KivraneCStrList &operator=(const KivraneCStrList &) = delete;

    // Splits at every separator character (runs give no empty pieces), trims
    // each piece and adds a copy, unless duplicates are refused and it is
    // present. In WHOLE_TEXT mode adds the trimmed text as one item (the
    // duplicate test uses the text as given). Nothing for null or "".
    void add(const char *text);
    // As add, but always splits; in WHOLE_TEXT mode the duplicate test comes before trimming.
    void addTokens(const char *text);
    // 1 when an item equals the text ignoring letter case; 0 otherwise or for null.
    int contains(const char *text);
    // Items in order, separated by the separator, in `store` (the list's own
    // store when null); null when the list is empty.
    char *join(KivraneCStore *store = nullptr);
    // Frees every item; the list stays usable.
    void clear();

    uint32_t count();
    // The item at a position, or null; valid until it is cleared.
    const char *item(uint32_t index);
    // Iterate with kivListLock / kivListNext / kivListUnlock.
    KIV_LIST *list() { return list_; }

    uint32_t flags() const { return flags_; }
    void setFlags(uint32_t flags) { flags_ = flags; }
    const char *separator() const { return separator_; }
    // A copy kept in the list's store; null or "" keeps the current one.
    void setSeparator(const char *separator);

  private:
    void addPiece(const char *piece, bool testBeforeTrim);
    void addSplit(const char *text, bool testBeforeTrim);

    KIV_LIST *list_;      // items are KIV_STRDUP copies owned here; no free callback
    KivraneCStore store_; // joined texts and the separator copy
    uint32_t flags_ = 0;
    const char *separator_ = ",";
};

class kivStringSet {
  public:
    explicit kivStringSet(std::string separator = ",") : separator_(std::move(separator)) {}
    ~kivStringSet();
    kivStringSet(const kivStringSet &) = delete;
    kivStringSet &operator=(const kivStringSet &) = delete;

    // Splits at the separator, trims each piece of blanks, tabs, CR and LF and
    // appends those not yet present; true when at least one was added.
    bool add(const std::string &text);
    bool add(const char *text) { return text ? add(std::string(text)) : false; }
    // add() under the name the transfer layers use.
    bool addString(const std::string &text) { return add(text); }
    // Splits the same way and adds each piece; the number of pieces added.
    size_t addAll(const std::string &text);
    // Entries in insertion order, each followed by the separator but the last.
    std::string join();

    std::vector<std::string> entries();
    size_t size();
    bool contains(const std::string &text);
    const std::string &separator() const { return separator_; }

  private:
    std::vector<std::string> split(const std::string &text) const;

    const std::string separator_;
    std::mutex lock_; // guards entries_ and lookup_, held for every whole operation
    std::vector<std::string> entries_;
    std::unordered_set<std::string> lookup_;
};
