// Tokenizer and null-tolerant C-string helpers. Nothing here allocates except
// the tokenizer's record and its three copies, and nothing reports.
#include "KivraneToken.h"

#include "KivraneMemory.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

// Cuts text into tokens in place and wraps common C-string calls so that null pointers are
// tolerated. A token record is created, rewound with kivTokenFirst, stepped with kivTokenNext and
// released with kivTokenFree or kivTokenPtrFree. Both stepping functions go through kivTokenSplit,
// which writes terminators into the working copy and keeps its place in `resume`. The tokens
// returned point into that copy, so they last until the next rewind or the release.
struct KIV_TOKEN {
    char *work;       // working copy, cut in place
    char *pristine;   // untouched copy, restores the working copy
    char *delimiters; // every character is a delimiter
    char *resume;     // resume point inside `work`; null before the first token
};

KIV_TOKEN *kivTokenCreate(const char *text, const char *delimiters) {
    if (!text || !delimiters) return nullptr;
    auto *token = static_cast<KIV_TOKEN *>(kivMemoryPartitionAlloc(sizeof(KIV_TOKEN)));
    if (!token) return nullptr;
    token->work = KIV_STRDUP(text);
    token->pristine = KIV_STRDUP(text);
    token->delimiters = KIV_STRDUP(delimiters);
    token->resume = nullptr;
    // The three pointers and `resume` are set before this test, so kivTokenFree can release
    // whichever copies were made.
    if (!token->work || !token->pristine || !token->delimiters) {
        kivTokenFree(token);
        return nullptr;
    }
    return token;
}

char *kivTokenFirst(KIV_TOKEN *token) {
    if (!token) return nullptr;
    // Same length as the pristine copy, so the copy fits the working block.
    strcpy(token->work, token->pristine);
    token->resume = nullptr;
    return kivTokenSplit(token->work, token->delimiters, &token->resume);
}

char *kivTokenNext(KIV_TOKEN *token) {
    // Without a prior kivTokenFirst there is no resume point and the result is null. After the
    // last token `resume` rests on the terminator, so further calls keep returning null.
    if (!token || !token->resume) return nullptr;
    return kivTokenSplit(nullptr, token->delimiters, &token->resume);
}

void kivTokenFree(KIV_TOKEN *token) {
    if (!token) return;
    if (token->work) KIV_FREE(token->work);
    if (token->pristine) KIV_FREE(token->pristine);
    if (token->delimiters) KIV_FREE(token->delimiters);
    kivMemoryPartitionFree(token);
}

void kivTokenPtrFree(KIV_TOKEN **holder) {
    if (!holder) return;
    kivTokenFree(*holder);
    *holder = nullptr;
}

// Works like strtok_r: a null start continues from `*resume`, and the text must be writable. For
// "a,,b" with "," the calls return "a", then "b", then null.
char *kivTokenSplit(char *start, const char *delimiters, char **resume) {
    if (!delimiters || !resume) return nullptr;
    char *at = start ? start : *resume;
    if (!at) return nullptr;
    // Skipping leading delimiters means a run of them never yields an empty token.
    at += strspn(at, delimiters);
    if (*at == '\0') {
        *resume = at;
        return nullptr;
    }
    char *end = at + strcspn(at, delimiters);
    // Steps past the cut only if a delimiter was found; at the end of the text, one more step
    // would leave `resume` beyond the terminator.
    if (*end != '\0') *end++ = '\0';
    *resume = end;
    return at;
}

size_t kivStrLength(const char *text) {
    return text ? strlen(text) : 0;
}

size_t kivWcsLength(const char16_t *text) {
    if (!text) return 0;
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

char *kivStrCopy(char *destination, const char *source) {
    if (!destination || !source) return nullptr;
    return strcpy(destination, source);
}

// As with strncpy, a source of `count` or more characters leaves the destination unterminated, and
// a shorter one is padded with zeros.
char *kivStrCopyN(char *destination, const char *source, size_t count) {
    if (!destination || !source) return nullptr;
    return strncpy(destination, source, count);
}

char *kivStrAppend(char *destination, const char *source) {
    if (!destination || !source) return nullptr;
    return strcat(destination, source);
}

void kivStrMove(char *destination, const char *source) {
    if (!destination || !source) return;
    // memmove allows the two texts to overlap, and the extra byte carries the terminator along.
    memmove(destination, source, strlen(source) + 1);
}

int kivStrCompare(const char *a, const char *b) {
    int order = strcmp(a ? a : "", b ? b : "");
    // strcmp promises just a sign, so the result is reduced to -1, 0 or 1. kivStrCaseCompare
    // passes its value on unreduced.
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int kivStrCaseCompare(const char *a, const char *b) {
    return strcasecmp(a ? a : "", b ? b : "");
}

int kivWcsCompare(const char16_t *a, const char16_t *b) {
    static const char16_t empty[1] = {0};
    const char16_t *x = a ? a : empty;
    const char16_t *y = b ? b : empty;
    while (*x && *x == *y) {
        ++x;
        ++y;
    }
    // Compares 16-bit units, not code points. If one text ends first its terminator is the smaller
    // unit, so a prefix sorts before the longer text.
    return *x < *y ? -1 : *x > *y ? 1 : 0;
}

char *kivStrFind(const char *text, const char *part) {
    // An empty part finds nothing here, whereas strstr would return the start of the text.
    if (!text || !part || !*part) return nullptr;
    return const_cast<char *>(strstr(text, part));
}

char *kivStrTrim(char *text) {
    if (!text || !*text) return text;
    size_t lead = 0;
    // The front follows isspace, which in the C locale also takes vertical tab and form feed; the
    // back drops just blank, tab, newline and carriage return.
    while (text[lead] && isspace(static_cast<unsigned char>(text[lead])))
        ++lead;
    if (lead) memmove(text, text + lead, strlen(text + lead) + 1);
    size_t length = strlen(text);
    // The first character is never cleared from this side.
    for (size_t i = length; i > 1; --i) {
        char c = text[i - 1];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        text[i - 1] = '\0';
    }
    return text;
}

double kivStrToDouble(const char *text) {
    return text ? strtod(text, nullptr) : 0;
}

long kivStrToLong(const char *text) {
    // Parsing stops at the first character that does not fit, so "12kb" gives 12 and a text
    // without a leading number gives 0, the same as null.
    return text ? strtol(text, nullptr, 10) : 0;
}

uint64_t kivStrToUint64(const char *text) {
    return text ? strtoull(text, nullptr, 10) : 0;
}
