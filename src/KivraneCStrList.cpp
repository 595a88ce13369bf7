// String lists and sets. The C-style list splits with the tokenizer on a
// private copy and trims copies, so the caller's text is never written to.
#include "KivraneCStrList.h"
#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneText.h"
#include "KivraneToken.h"

#include <cstring>

// ---- KivraneCStrList -------------------------------------------------------

KivraneCStrList::KivraneCStrList() : list_(kivListCreate(nullptr)) {}

// The items are separate KIV_STRDUP allocations, so clear() must free them while the list can
// still be walked.
KivraneCStrList::~KivraneCStrList() {
    clear();
    kivListFree(list_);
}

void KivraneCStrList::setSeparator(const char *separator) {
    // A null or empty separator leaves the current one in place, as does a failed copy below.
    if (!separator || !*separator) return;
    if (char *copy = store_.strDup(separator)) separator_ = copy;
}

// Appends a trimmed private copy of the piece. Unless ALLOW_DUPLICATES is set, testBeforeTrim
// picks which form contains() compares: the raw piece or the trimmed copy. With false, " a "
// becomes "a" and is refused if "A" is already stored, since the comparison ignores case.
void KivraneCStrList::addPiece(const char *piece, bool testBeforeTrim) {
    const bool refuse = !(flags_ & ALLOW_DUPLICATES);
    if (refuse && testBeforeTrim && contains(piece)) return;
    char *copy = KIV_STRDUP(piece);
    if (!copy) return;
    kivStrTrim(copy);
    if (refuse && !testBeforeTrim && contains(copy)) {
        KIV_FREE(copy);
        return;
    }
    // From here the list holds the copy, and clear() frees it.
    kivListAppend(list_, copy);
}

void KivraneCStrList::addSplit(const char *text, bool testBeforeTrim) {
    char *work = KIV_STRDUP(text);
    if (!work) return;
    char *resume = nullptr;
    // The first call passes the text; later calls pass null and continue from resume.
    for (char *piece = kivTokenSplit(work, separator_, &resume); piece;
         piece = kivTokenSplit(nullptr, separator_, &resume))
        addPiece(piece, testBeforeTrim);
    KIV_FREE(work);
}

void KivraneCStrList::add(const char *text) {
    if (!text || !*text) return;
    if (flags_ & WHOLE_TEXT)
        addPiece(text, true);
    else
        addSplit(text, false);
}

// Splits even under WHOLE_TEXT, unlike add(); here that flag only moves the duplicate test ahead
// of the trim.
void KivraneCStrList::addTokens(const char *text) {
    if (!text || !*text) return;
    addSplit(text, (flags_ & WHOLE_TEXT) != 0);
}

int KivraneCStrList::contains(const char *text) {
    if (!text || !kivListLock(list_)) return 0;
    int found = 0;
    KIV_NODE *cursor = nullptr;
    while (const char *item = static_cast<const char *>(kivListNext(list_, &cursor))) {
        if (kivStrCaseCompare(item, text) == 0) {
            found = 1;
            // Leaves the loop instead of returning, so the unlock below still runs.
            break;
        }
    }
    kivListUnlock(list_);
    return found;
}

char *KivraneCStrList::join(KivraneCStore *store) {
    if (!store) store = &store_;
    if (!kivListLock(list_)) return nullptr;
    const size_t sepLength = strlen(separator_);
    // Starts at 1 for the terminator. Items "ab" and "c" with separator ";" reserve 1 + 5 + 4 = 10
    // bytes; the loop writes "ab;c;" (5), and the final step cuts it to "ab;c" plus the
    // terminator. An empty list gives "".
    uint64_t room = 1;
    KIV_NODE *cursor = nullptr;
    while (const char *item = static_cast<const char *>(kivListNext(list_, &cursor)))
        room += strlen(item) + sepLength + 2;
    char *out = static_cast<char *>(store->alloc(room));
    if (out) {
        size_t used = 0;
        cursor = nullptr;
        while (const char *item = static_cast<const char *>(kivListNext(list_, &cursor))) {
            size_t n = strlen(item);
            memcpy(out + used, item, n);
            used += n;
            memcpy(out + used, separator_, sepLength);
            used += sepLength;
        }
        if (used) --used; // the last separator character
        out[used] = '\0';
    }
    kivListUnlock(list_);
    return out;
}

void KivraneCStrList::clear() {
    if (!kivListLock(list_)) return;
    KIV_NODE *cursor = nullptr;
    // The removal takes the cursor by address, so the walk goes on from it after the node is gone.
    while (kivListNext(list_, &cursor))
        KIV_FREE(kivListRemoveAtCursor(list_, &cursor));
    kivListUnlock(list_);
}

uint32_t KivraneCStrList::count() {
    return kivListCount(list_);
}

const char *KivraneCStrList::item(uint32_t index) {
    if (!kivListLock(list_)) return nullptr;
    KIV_NODE *cursor = nullptr;
    const char *found = nullptr;
    // Index 0 needs one step, hence <=; index 2 takes three. Running off the end yields null.
    for (uint32_t i = 0; i <= index; ++i) {
        found = static_cast<const char *>(kivListNext(list_, &cursor));
        if (!found) break;
    }
    kivListUnlock(list_);
    // This is the list's own pointer, not a copy, so it dangles once clear() has run.
    return found;
}

// ---- kivStringSet ----------------------------------------------------------

kivStringSet::~kivStringSet() {
    std::lock_guard<std::mutex> guard(lock_);
    entries_.clear();
    lookup_.clear();
}

std::vector<std::string> kivStringSet::split(const std::string &text) const {
    return kivTextSplitter(text, separator_).split();
}

bool kivStringSet::add(const std::string &text) {
    if (text.empty()) return false;
    std::lock_guard<std::mutex> guard(lock_);
    bool added = false;
    for (const std::string &piece : split(text)) {
        std::string trimmed = kivTrim(piece);
        // The set must take its copy before the move below empties trimmed. lookup_ answers
        // membership, while entries_ keeps first-added order.
        if (lookup_.insert(trimmed).second) {
            entries_.push_back(std::move(trimmed));
            added = true;
        }
    }
    return added;
}

// Takes no lock itself, because add() locks the non-recursive mutex for each piece.
size_t kivStringSet::addAll(const std::string &text) {
    size_t added = 0;
    for (const std::string &piece : split(text))
        if (add(piece)) ++added;
    return added;
}

std::string kivStringSet::join() {
    std::lock_guard<std::mutex> guard(lock_);
    std::string out;
    for (const std::string &entry : entries_)
        out += entry + separator_;
    // The check matters because pop_back() on an empty string is undefined.
    if (!out.empty()) out.pop_back();
    return out;
}

std::vector<std::string> kivStringSet::entries() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

size_t kivStringSet::size() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

bool kivStringSet::contains(const std::string &text) {
    std::lock_guard<std::mutex> guard(lock_);
    // The text is looked up untrimmed, whereas add() stores trimmed pieces.
    return lookup_.count(text) != 0;
}
