// The scratch string store: a list of heap blocks freed together. Every block
// comes from the memory wrappers and is recorded before it is handed out, so
// nothing a store returns can outlive it or leak past it.
#include "KivraneCStore.h"

#include "KivraneList.h"
#include "KivraneMemory.h"
#include "KivraneToken.h"

#include <utf8.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds strings whose memory belongs to a store, so callers can combine, convert and format text
// without freeing each piece. New blocks pass through one path that allocates, records the block
// in the list and only then returns it; destroying the store releases the list through this
// callback. Replacement shares one template for both character widths, and UTF-16 formatting
// parses the pattern itself, leaving only numbers and pointers to snprintf. Returned blocks must
// not be freed by the caller, and replacement may hand back the caller's own text instead of a
// block.
void releaseBlock(void *block) {
    KIV_FREE(block);
}

const size_t kStackUnits = 16384; // short texts are formatted on the stack first

template <typename Char> size_t unitLength(const Char *text) {
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

// Does no bounds check of its own: the caller must make sure findLength units are left at this
// position.
template <typename Char> bool matchesAt(const Char *at, const Char *find, size_t findLength) {
    for (size_t i = 0; i < findLength; ++i)
        if (at[i] != find[i]) return false;
    return true;
}

// Counts non-overlapping occurrences from the start, then builds the result in one block.
template <typename Char>
const Char *replaceIn(const Char *text, const Char *find, const Char *replacement, uint64_t *count,
                      KivraneCStore *store) {
    // The count stays 0 until a result exists, so without a store, or when the allocation fails,
    // the caller gets the original text and a count of 0, whatever was found.
    if (count) *count = 0;
    size_t textLength = unitLength(text);
    size_t findLength = unitLength(find);
    size_t replacementLength = replacement ? unitLength(replacement) : 0;
    uint64_t found = 0;
    // The search text must not be empty, or this loop would match without moving on; both public
    // entry points check that. Matches do not overlap: "aa" in "aaa" is found once.
    for (size_t i = 0; i + findLength <= textLength;) {
        if (matchesAt(text + i, find, findLength)) {
            ++found;
            i += findLength;
        } else {
            ++i;
        }
    }
    if (found == 0 || !store) return text;
    // Exact length, given that the second pass finds the same matches as the first. Replacing "aa"
    // by "b" in "aaa" gives 3 - 2 + 1 = 2, for "ba". Change the matching in both loops or in
    // neither.
    size_t resultLength = textLength - found * findLength + found * replacementLength;
    auto *result = static_cast<Char *>(store->alloc((resultLength + 1) * sizeof(Char)));
    if (!result) return text;
    size_t out = 0;
    for (size_t i = 0; i < textLength;) {
        if (i + findLength <= textLength && matchesAt(text + i, find, findLength)) {
            for (size_t k = 0; k < replacementLength; ++k)
                result[out++] = replacement[k];
            i += findLength;
        } else {
            result[out++] = text[i++];
        }
    }
    result[out] = 0;
    if (count) *count = found;
    return result;
}

// ---- UTF-16 printf ----------------------------------------------------------

void appendAscii(std::u16string &out, const char *text) {
    while (*text)
        out.push_back(char16_t(static_cast<unsigned char>(*text++)));
}

// Pads with spaces up to width and never shortens: "ab" in width 5 gets three spaces, in width 1
// none.
void appendPadded(std::u16string &out, const std::u16string &text, int width, bool left) {
    size_t pad = width > 0 && size_t(width) > text.size() ? size_t(width) - text.size() : 0;
    if (!left) out.append(pad, u' ');
    out += text;
    if (left) out.append(pad, u' ');
}

// strnlen stops at maxBytes, so text with a precision need not be terminated. Invalid sequences
// are replaced before the conversion because utf8to16 throws on them; that includes a character
// cut in half by the limit.
std::u16string narrowToWide(const char *text, size_t maxBytes) {
    std::string bytes(text, strnlen(text, maxBytes));
    std::string valid;
    utf8::replace_invalid(bytes.begin(), bytes.end(), std::back_inserter(valid));
    std::u16string wide;
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(wide));
    return wide;
}

// va_list cannot be passed on by reference portably; a wrapper can.
struct Args {
    // Reading an argument through the reference moves the caller's list on too, which keeps the
    // parser and formatNumber in step.
    va_list list;
};

// Formats one conversion whose narrow spec (flags, width, precision, length) is
// in `spec`; the argument is taken from `args` by the length modifier.
bool formatNumber(std::u16string &out, std::string spec, char length, char conversion, Args &wrapped) {
    va_list &args = wrapped.list;
    char piece[8192]; // width and precision are capped at 4096
    int n = -1;
    // The one-letter codes come from formatWide and are turned back into the spelling snprintf
    // expects: 'H' is "hh", 'L' is "ll" and 'D' is "L".
    switch (length) {
    case 'H':
        spec += "hh";
        break;
    case 'h':
        spec += "h";
        break;
    case 'l':
        spec += "l";
        break;
    case 'L':
        spec += "ll";
        break;
    case 'D':
        spec += "L";
        break;
    case 'z':
    case 't':
    case 'j':
        spec.push_back(length);
        break;
    default:
        break;
    }
    spec.push_back(conversion);
    switch (conversion) {
    case 'd':
    case 'i':
        // The type read must match the length put in the spec, or this argument and those after it
        // are misread. "h" and "hh" need no case of their own because such arguments are promoted
        // to int in a variadic call.
        if (length == 'L')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, long long));
        else if (length == 'l')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, long));
        else if (length == 'z' || length == 't')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, ptrdiff_t));
        else if (length == 'j')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, intmax_t));
        else
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, int));
        break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
        if (length == 'L')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, unsigned long long));
        else if (length == 'l')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, unsigned long));
        else if (length == 'z' || length == 't')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, size_t));
        else if (length == 'j')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, uintmax_t));
        else
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, unsigned));
        break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
        if (length == 'D')
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, long double));
        else
            n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, double));
        break;
    case 'p':
        n = snprintf(piece, sizeof piece, spec.c_str(), va_arg(args, void *));
        break;
    default:
        return false;
    }
    if (n < 0) return false;
    appendAscii(out, piece);
    return true;
}

// False when the pattern holds a conversion that cannot be formatted.
bool formatWide(std::u16string &out, const char16_t *pattern, Args &wrapped) {
    va_list &args = wrapped.list;
    for (const char16_t *at = pattern; *at;) {
        if (*at != u'%') {
            out.push_back(*at++);
            continue;
        }
        ++at;
        if (*at == u'%') {
            out.push_back(u'%');
            ++at;
            continue;
        }
        std::string spec = "%";
        bool left = false;
        // The test for zero must come first, since strchr also finds the terminator of its own
        // string and the loop would run past the pattern. The 0x80 test keeps wider units from
        // being cut to a matching char.
        while (*at && *at < 0x80 && strchr("-+ #0'", char(*at))) {
            if (*at == u'-') left = true;
            spec.push_back(char(*at++));
        }
        int width = 0;
        if (*at == u'*') {
            width = va_arg(args, int);
            // A negative width argument means left-aligned with the positive width, so -8 acts
            // like "%-8". Both the flag for text and the spec for numbers have to learn of it.
            if (width < 0) {
                left = true;
                width = -width;
                spec.push_back('-');
            }
            spec += std::to_string(width);
            ++at;
        } else {
            while (*at >= u'0' && *at <= u'9') {
                width = width * 10 + (*at - u'0');
                spec.push_back(char(*at++));
                if (width > 4096) return false;
            }
        }
        int precision = -1;
        if (*at == u'.') {
            ++at;
            // A point without digits means precision 0, so "%.s" prints nothing. A negative
            // precision argument counts as none given and is left out of the spec.
            precision = 0;
            if (*at == u'*') {
                precision = va_arg(args, int);
                ++at;
            } else {
                while (*at >= u'0' && *at <= u'9') {
                    precision = precision * 10 + (*at - u'0');
                    ++at;
                    if (precision > 4096) return false;
                }
            }
            if (precision >= 0) spec += "." + std::to_string(precision);
        }
        // Length: 'h' narrow text, 'l' long or UTF-16 text, 'L' 64-bit, 'D' long double.
        char length = 0;
        // Longer forms are tested before their prefixes; otherwise "ll" would be read as "l" and
        // its second letter taken for the conversion.
        if (at[0] == u'h' && at[1] == u'h')
            at += 2, length = 'H';
        else if (at[0] == u'h')
            ++at, length = 'h';
        else if (at[0] == u'l' && at[1] == u'l')
            at += 2, length = 'L';
        else if (at[0] == u'l')
            ++at, length = 'l';
        else if (at[0] == u'w')
            ++at, length = 'l';
        else if (at[0] == u'I' && at[1] == u'6' && at[2] == u'4')
            at += 3, length = 'L';
        else if (at[0] == u'I' && at[1] == u'3' && at[2] == u'2')
            at += 3, length = 0;
        else if (at[0] == u'z' || at[0] == u't' || at[0] == u'j')
            length = char(*at++);
        else if (at[0] == u'L')
            ++at, length = 'D';
        char16_t conversion = *at;
        // The pattern ended inside a conversion. Returning before the step below keeps the pointer
        // from moving past the terminator.
        if (!conversion) return false;
        ++at;
        if (conversion == u's' || conversion == u'S') {
            // Plain "%s" takes UTF-16 text and "%S" narrow text; "h" forces narrow and "l" forces
            // UTF-16 for either. A caller passing the other kind of pointer would have it read
            // with the wrong unit size. Of the flags only "-" affects text, so "0" does not pad it
            // with zeros.
            bool narrow = length == 'h' || (conversion == u'S' && length != 'l');
            std::u16string text;
            if (narrow) {
                const char *arg = va_arg(args, const char *);
                text = narrowToWide(arg ? arg : "(null)", precision >= 0 ? size_t(precision) : SIZE_MAX);
            } else {
                const char16_t *arg = va_arg(args, const char16_t *);
                text = arg ? std::u16string(arg) : std::u16string(u"(null)");
            }
            // For narrow text the precision first limited the bytes read; here it limits UTF-16
            // units for both kinds.
            if (precision >= 0 && text.size() > size_t(precision)) text.resize(size_t(precision));
            appendPadded(out, text, width, left);
        } else if (conversion == u'c' || conversion == u'C') {
            bool narrow = length == 'h' || (conversion == u'C' && length != 'l');
            int arg = va_arg(args, int);
            std::u16string text(1, narrow ? char16_t(static_cast<unsigned char>(arg)) : char16_t(arg));
            appendPadded(out, text, width, left);
        } else if (conversion == u'n') {
            (void)va_arg(args, void *); // never written through
        } else {
            // Checked before narrowing, because the unit 0x0164 cut to a char would become 0x64
            // and pass for "d".
            if (conversion >= 0x80 || !formatNumber(out, spec, length, char(conversion), wrapped))
                return false;
        }
    }
    return true;
}

} // namespace

KivraneCStore::KivraneCStore() : blocks_(kivListCreate(releaseBlock)) {}

KivraneCStore::~KivraneCStore() {
    kivListFree(blocks_);
}

// Takes ownership in every case: the block is either recorded or freed, so a caller that gets null
// has nothing left to release.
void *KivraneCStore::keep(void *block) {
    if (!block) return nullptr;
    if (!blocks_) {
        KIV_FREE(block);
        return nullptr;
    }
    kivListPrepend(blocks_, block);
    if (!kivListFind(blocks_, block)) { // the node could not be allocated
        KIV_FREE(block);
        return nullptr;
    }
    return block;
}

void *KivraneCStore::alloc(uint64_t size) {
    if (size == 0) return nullptr;
    return keep(KIV_MALLOC(size));
}

void *KivraneCStore::dup(const void *bytes, uint64_t count) {
    if (!bytes || count == 0) return nullptr;
    void *copy = alloc(count);
    if (copy) memcpy(copy, bytes, count);
    return copy;
}

char *KivraneCStore::strDup(const char *text) {
    if (!text) return nullptr;
    // The terminator is counted, so an empty string still gets a block of one byte and does not
    // fall under dup's rule that zero bytes give null.
    return static_cast<char *>(dup(text, strlen(text) + 1));
}

char16_t *KivraneCStore::wcsDup(const char16_t *text) {
    if (!text) return nullptr;
    return static_cast<char16_t *>(dup(text, (unitLength(text) + 1) * sizeof(char16_t)));
}

char *KivraneCStore::strCat(const char *first, const char *second) {
    if (!second) return nullptr;
    size_t a = kivStrLength(first), b = strlen(second);
    auto *text = static_cast<char *>(alloc(a + b + 1));
    if (!text) return nullptr;
    if (a) memcpy(text, first, a);
    // Copies b + 1 bytes, so the terminator comes along with the second text.
    memcpy(text + a, second, b + 1);
    return text;
}

char16_t *KivraneCStore::wcsCat(const char16_t *first, const char16_t *second) {
    if (!second) return nullptr;
    size_t a = kivWcsLength(first), b = unitLength(second);
    auto *text = static_cast<char16_t *>(alloc((a + b + 1) * sizeof(char16_t)));
    if (!text) return nullptr;
    if (a) memcpy(text, first, a * sizeof(char16_t));
    memcpy(text + a, second, (b + 1) * sizeof(char16_t));
    return text;
}

const char *KivraneCStore::strReplace(const char *text, const char *find, const char *replacement) {
    return kivStrReplaceCount(text, find, replacement, nullptr, this);
}

const char16_t *KivraneCStore::wcsReplace(const char16_t *text, const char16_t *find,
                                          const char16_t *replacement) {
    return kivWcsReplaceCount(text, find, replacement, nullptr, this);
}

char16_t *KivraneCStore::utf8ToWide(const char *text) {
    if (!text) return nullptr;
    size_t length = strlen(text);
    // Checked up front because utf8to16 throws on invalid input. Here bad text gives null, unlike
    // "%hs" in wformat, which replaces the bad bytes.
    if (!utf8::is_valid(text, text + length)) return nullptr;
    std::u16string wide;
    utf8::utf8to16(text, text + length, std::back_inserter(wide));
    return wcsDup(wide.c_str());
}

char *KivraneCStore::wideToUtf8(const char16_t *text, uint64_t *length) {
    if (!text) return nullptr;
    std::string narrow;
    try {
        utf8::utf16to8(text, text + unitLength(text), std::back_inserter(narrow));
    } catch (const utf8::exception &) {
        return nullptr; // an unpaired surrogate has no UTF-8 form
    }
    char *copy = strDup(narrow.c_str());
    // The length includes the terminator and is written only on success: a text of one two-byte
    // character reports 3.
    if (copy && length) *length = narrow.size() + 1;
    return copy;
}

char *KivraneCStore::format(const char *pattern, ...) {
    va_list args;
    va_start(args, pattern);
    char *text = vformat(pattern, args);
    va_end(args);
    return text;
}

char *KivraneCStore::vformat(const char *pattern, va_list args) {
    if (!pattern) return nullptr;
    va_list measure;
    // vsnprintf uses up the list it is given, so the measuring pass and the writing pass each work
    // on their own copy.
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, pattern, measure);
    va_end(measure);
    // A formatting error yields an empty string, while null means a null pattern or a failed
    // allocation. wformat keeps the same distinction.
    if (length < 0) return strDup("");
    // The measured length leaves out the terminator, so the strict comparison keeps room for it:
    // 16383 characters still use the buffer, 16384 go straight to a block.
    if (size_t(length) < kStackUnits) {
        char buffer[kStackUnits] = {0};
        va_list again;
        va_copy(again, args);
        vsnprintf(buffer, sizeof buffer, pattern, again);
        va_end(again);
        return strDup(buffer);
    }
    auto *text = static_cast<char *>(alloc(uint64_t(length) + 2));
    if (!text) return nullptr;
    va_list again;
    va_copy(again, args);
    vsnprintf(text, size_t(length) + 2, pattern, again);
    va_end(again);
    return text;
}

char16_t *KivraneCStore::wformat(const char16_t *pattern, ...) {
    if (!pattern) return nullptr;
    std::u16string out;
    Args args;
    va_start(args.list, pattern);
    bool ok = formatWide(out, pattern, args);
    va_end(args.list);
    // Whatever was formatted before the bad conversion is thrown away, so the caller gets an empty
    // string and no partial text.
    if (!ok) return wcsDup(u"");
    if (out.size() < kStackUnits) return wcsDup(out.c_str());
    auto *text = static_cast<char16_t *>(alloc((out.size() + 2) * sizeof(char16_t)));
    if (text) memcpy(text, out.c_str(), (out.size() + 1) * sizeof(char16_t));
    return text;
}

const char *kivStrReplaceCount(const char *text, const char *find, const char *replacement, uint64_t *count,
                               KivraneCStore *store) {
    if (count) *count = 0;
    // A null replacement is let through and acts as an empty one, which deletes the matches. A
    // null or empty search text returns the input as it is.
    if (!text || !find || !*find) return text;
    return replaceIn(text, find, replacement, count, store);
}

const char16_t *kivWcsReplaceCount(const char16_t *text, const char16_t *find, const char16_t *replacement,
                                   uint64_t *count, KivraneCStore *store) {
    if (count) *count = 0;
    // Stricter than the narrow version: a null search text or replacement gives null here, not the
    // input text. To delete matches, pass an empty replacement.
    if (!text || !find || !replacement) return nullptr;
    if (!*find) return text;
    return replaceIn(text, find, replacement, count, store);
}
