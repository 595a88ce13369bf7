// The one render command builder: it walks a table of rows over a job and its
// application part and joins the pieces. Every character of the line keeps a
// mark of where it came from (a template, a value, or a quote wrapped around
// a value), so the final joining of two adjacent double quotes happens only
// where a wrapped value meets a template's own quote, never inside a value.
#include "api/cloudApiRenderCommand.h"

#include "KivraneCStore.h"
#include "KivraneContainer.h"
#include "KorvalinContainers.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <strings.h>

namespace {

// Where a character of the line came from.
enum : char {
    FROM_TEMPLATE = 0,
    FROM_VALUE = 1,
    FROM_WRAP = 2, // a double quote put around a value holding a blank
};

// A text with one origin mark per byte.
struct Marked {
    std::string text;
    std::string marks;

    void add(const std::string &more, char mark) {
        text += more;
        marks.append(more.size(), mark);
    }
    void add(const Marked &more) {
        text += more.text;
        marks += more.marks;
    }
};

// Every non-overlapping occurrence of `find` (left to right) replaced by `with`.
Marked replaced(const Marked &in, const std::string &find, const Marked &with) {
    Marked out;
    size_t start = 0;
    for (size_t at; (at = in.text.find(find, start)) != std::string::npos; start = at + find.size()) {
        out.text.append(in.text, start, at - start);
        out.marks.append(in.marks, start, at - start);
        out.add(with);
    }
    out.text.append(in.text, start, std::string::npos);
    out.marks.append(in.marks, start, std::string::npos);
    return out;
}

bool declared(KIV_CONTAINER *record, KIV_CONTAINER_OID oid) {
    uint32_t index = oid & 0xFFFF;
    return record && index < kivContainerNumObjects(record) && kivContainerOid(record, index) == oid;
}

const char *removalWord(uint32_t method) {
    static const char *const words[] = {"remove", "leave", "after", "restart"};
    return method < 4 ? words[method] : nullptr;
}

// The field's value in its text form; false for no value.
bool fieldValue(KIV_CONTAINER *record, KIV_CONTAINER_OID oid, bool fromJob, std::string &value) {
    if (!declared(record, oid)) return false;
    char number[64];
    switch (kivContainerOidType(oid)) {
    case KIV_CONTAINER_TYPE_STRING: {
        const char *text = KIV_CONTAINER_GET_STR(record, oid);
        if (fromJob && oid == KRV_CLOUD_JOB_SCENE_FILE) {
            // A present scene file, empty included, is a path below the project folder.
            if (!text) return false;
            value = text[0] == '/' ? text : std::string("/") + text;
            return true;
        }
        if (!text || !*text) return false;
        value = text;
        return true;
    }
    case KIV_CONTAINER_TYPE_UINT: {
        uint32_t word = KIV_CONTAINER_GET_UINT(record, oid);
        if (fromJob && oid == KRV_CLOUD_JOB_TEMPLATE_ID) {
            value = krvCloudTemplateName(int32_t(word));
            return true;
        }
        const char *removal = fromJob && oid == KRV_CLOUD_JOB_REMOVAL_METHOD ? removalWord(word) : nullptr;
        snprintf(number, sizeof number, "%" PRIu32, word);
        value = removal ? removal : number;
        return true;
    }
    case KIV_CONTAINER_TYPE_INT:
        snprintf(number, sizeof number, "%" PRId32, int32_t(KIV_CONTAINER_GET(record, oid)));
        value = number;
        return true;
    case KIV_CONTAINER_TYPE_DOUBLE: {
        double real = kivContainerGetDouble(record, oid);
        if (real == 0) return false;
        snprintf(number, sizeof number, "%f", real);
        value = number;
        return true;
    }
    default:
        return false;
    }
}

// The extra options as the nodes' tool reads them: backslashes doubled, then quotes escaped.
std::string extraOptionsEscaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        if (c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A double quote inside a value by the nodes' argument rules: the backslashes
// just before it doubled and one more in front of it; other backslashes stay.
std::string quotesEscaped(const std::string &text) {
    std::string out;
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '"') out.append(backslashes + 1, '\\');
        backslashes = c == '\\' ? backslashes + 1 : 0;
        out += c;
    }
    return out;
}

// A value whose closing quote follows it: its trailing backslashes doubled,
// so that by the nodes' argument rules they stay backslashes and the quote
// still closes the value.
std::string closingBackslashesDoubled(const std::string &text) {
    const size_t last = text.find_last_not_of('\\');
    const size_t trailing = text.size() - (last == std::string::npos ? 0 : last + 1);
    return text + std::string(trailing, '\\');
}

std::string lowerCase(std::string text) {
    for (char &c : text)
        c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// The row's piece of the line; false when the row adds nothing.
bool rowPiece(const KRV_RENDER_TEMPLATE_ROW &row, KIV_CONTAINER *job, KIV_CONTAINER *part, Marked &piece) {
    const std::string templateText = row.templateText ? row.templateText : "";
    if (row.kind == KRV_RENDER_ROW_FIXED || row.kind == KRV_RENDER_ROW_FLAG) {
        if (row.kind == KRV_RENDER_ROW_FLAG && !(KIV_CONTAINER_GET_UINT(job, row.field) & row.mask))
            return false;
        if (templateText.empty() || strcasecmp(templateText.c_str(), "<default>") == 0) return false;
        piece.add(templateText, FROM_TEMPLATE);
        return true;
    }
    const bool fromJob = row.kind != KRV_RENDER_ROW_PART;
    std::string value;
    if (!fieldValue(fromJob ? job : part, row.field, fromJob, value)) return false;
    if (value.empty() || strcasecmp(value.c_str(), "<default>") == 0) return false;
    const bool extraOptions = fromJob && row.field == KRV_CLOUD_JOB_EXTRA_OPTIONS;
    value = extraOptions ? extraOptionsEscaped(value) : quotesEscaped(value);
    Marked marked;
    const bool wrap =
        !(fromJob && row.field == KRV_CLOUD_JOB_SCENE_FILE) && value.find(' ') != std::string::npos;
    // Wrapped here or in the template's own quotes (the extra options are
    // escaped whole already).
    const bool quoted = wrap || templateText.find("$(VALUE)\"") != std::string::npos ||
                        templateText.find("$(VALUE_LOWERCASE)\"") != std::string::npos;
    if (quoted && !extraOptions) value = closingBackslashesDoubled(value);
    if (wrap) marked.add("\"", FROM_WRAP);
    marked.add(value, FROM_VALUE);
    if (wrap) marked.add("\"", FROM_WRAP);

    Marked text;
    text.add(templateText, FROM_TEMPLATE);
    piece = replaced(text, "$(VALUE)", marked);
    if (piece.text.find("$(VALUE_LOWERCASE)") != std::string::npos) {
        Marked lower = marked;
        lower.text = lowerCase(lower.text);
        piece = replaced(piece, "$(VALUE_LOWERCASE)", lower);
    }
    return true;
}

// Two adjacent double quotes become one where a wrapped value meets a template's quote.
std::string quotesJoined(const Marked &line) {
    std::string out;
    for (size_t i = 0; i < line.text.size(); ++i) {
        out += line.text[i];
        if (line.text[i] != '"' || i + 1 >= line.text.size() || line.text[i + 1] != '"') continue;
        char first = line.marks[i], second = line.marks[i + 1];
        if ((first == FROM_TEMPLATE && second == FROM_WRAP) ||
            (first == FROM_WRAP && second == FROM_TEMPLATE))
            ++i;
    }
    return out;
}

} // namespace

char *krvCloudRenderCommandBuild(KIV_CONTAINER *job, const KRV_RENDER_TEMPLATE_ROW *table, uint32_t rowCount,
                                 KivraneCStore *store) {
    if (!job || !table || !store) return nullptr;
    KIV_CONTAINER *part = kivContainerBinaryGetCon(job, KRV_CLOUD_JOB_TEMPLATE_OPTIONS);
    if (!part) return nullptr;
    Marked line;
    for (uint32_t i = 0; i < rowCount; ++i) {
        Marked piece;
        if (!rowPiece(table[i], job, part, piece)) continue;
        line.add(" ", FROM_TEMPLATE);
        line.add(piece);
    }
    kivContainerFree(part, __FILE__, __LINE__);
    if (line.text.find("--tileRequest") == std::string::npos) line = replaced(line, "$(REG_MASK)", Marked());
    Marked command;
    command.add("krv --submit", FROM_TEMPLATE);
    command.add(line);
    return store->strDup(quotesJoined(command).c_str());
}
