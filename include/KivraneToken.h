// The tokenizer that splits texts at a set of delimiter characters, and the
// null-tolerant wrappers of the C runtime's text functions that the C-style
// layers call instead of the runtime. None of these report anything; a null
// pointer is answered with the neutral result each function names.
#pragma once

#include <cstddef>
#include <cstdint>

// A tokenizer: tokens are cut in place out of a working copy that kivTokenFirst
// restores from a pristine copy, so a text may be walked more than once. A
// returned token lives until the next kivTokenFirst or kivTokenFree.
struct KIV_TOKEN;

// Null when either argument is null.
KIV_TOKEN *kivTokenCreate(const char *text, const char *delimiters);
// Restores the working copy and returns its first token; null when there is none.
char *kivTokenFirst(KIV_TOKEN *token);
// The next token; null at the end and before kivTokenFirst.
char *kivTokenNext(KIV_TOKEN *token);
void kivTokenFree(KIV_TOKEN *token);
// Frees the tokenizer a holder points to, if any, and empties the holder.
void kivTokenPtrFree(KIV_TOKEN **holder);
// The reentrant split step: a null start continues at *resume. Runs of
// delimiters are skipped, so a token is never empty; null at the end.
char *kivTokenSplit(char *start, const char *delimiters, char **resume);

// ---- C-string helpers ----------------------------------------------------

size_t kivStrLength(const char *text);
size_t kivWcsLength(const char16_t *text);
char *kivStrCopy(char *destination, const char *source);
char *kivStrCopyN(char *destination, const char *source, size_t count);
char *kivStrAppend(char *destination, const char *source);
// Copies with the terminator as a memory move; the destination may overlap the source when it lies before it.
void kivStrMove(char *destination, const char *source);
// -1, 0 or 1 over unsigned bytes; null counts as the empty text.
int kivStrCompare(const char *a, const char *b);
int kivStrCaseCompare(const char *a, const char *b);
int kivWcsCompare(const char16_t *a, const char16_t *b);
// First occurrence of `part`; null when either is null or empty.
char *kivStrFind(const char *text, const char *part);
// Trims white space at both ends in place and returns the same pointer.
char *kivStrTrim(char *text);
double kivStrToDouble(const char *text);
long kivStrToLong(const char *text);
uint64_t kivStrToUint64(const char *text);
