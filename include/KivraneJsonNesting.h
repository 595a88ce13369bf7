// A cheap nesting test run on outside JSON before it is parsed: the JSON
// library parses without recursion, but copying or writing a value recurses
// once per level, so a text nested thousands of levels deep could exhaust
// the stack, and an indented dump of n levels takes about 4n² bytes. Every
// reader of JSON from outside (records, farm requests) runs it first.
#pragma once

#include <cstddef>

// Levels of arrays and objects any JSON read by the record readers may have.
constexpr size_t kKivJsonMaxNesting = 512;

// True when no bracket outside a string lies deeper than `limit` levels. Says
// nothing about validity otherwise; the parser judges that.
inline bool kivJsonNestingWithin(const char *text, size_t length, size_t limit = kKivJsonMaxNesting) {
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < length; ++i) {
        char ch = text[i];
        if (inString) {
            if (ch == '\\')
                ++i; // the escaped character cannot end the string
            else if (ch == '"')
                inString = false;
        } else if (ch == '"') {
            inString = true;
        } else if (ch == '[' || ch == '{') {
            if (++depth > limit) return false;
        } else if ((ch == ']' || ch == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}
