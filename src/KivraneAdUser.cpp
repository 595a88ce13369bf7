// Directory user lookup over the directory stand-in of the platform layer.
// The typed user name reaches the directory only as an escaped filter value,
// never as filter syntax.
#include "KivraneAdUser.h"

#include "KivraneCStore.h"
#include "KivraneMemory.h"
#include "KivraneText.h"
#include "KivraneTlsPolicy.h"
#include "PlatformDirectory.h"

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

// Finds one person in a directory by a single attribute and returns a heap record of text fields.
// A lookup binds to the server, asks for its default naming context, turns the attribute name and
// value into a filter, searches, and copies the entry's values into fixed-size fields. The bind
// step opens and closes the connection; the search only borrows it through this struct. Null
// stands for every failure, so a caller cannot tell a refused bind from a person not found.
struct KIV_AD_SEARCH {
    platform::DirectoryConnection *connection;
    std::string base;
};

namespace {

const int kPageSize = 25000;
// Handed to directoryBind as well as to directorySearch, so a change here moves both limits.
const int kPageTimeLimitSeconds = 60;

// Asked for in this order. The two password attributes of the original list
// are left out on purpose: a lookup has no business reading them.
const char *const kRequested[] = {
    "name",        "distinguishedName", "mail",           "sn",    "memberOf",   "givenName",
    "displayName", "userPrincipalName", "sAMAccountName", "title", "department", "company"};

size_t wideLength(const char16_t *text) {
    size_t length = 0;
    while (text[length])
        ++length;
    return length;
}

// Turns an exception from the conversion into false, so callers can chain several conversions in
// one condition. On failure *out keeps its old content.
bool toUtf8(const char16_t *text, std::string *out) {
    try {
        *out = kivWideToUtf8(std::u16string(text, wideLength(text)));
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

bool plainAttributeName(const std::string &name) {
    if (name.empty()) return false;
    bool numeric = name[0] >= '0' && name[0] <= '9';
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        bool digit = c >= '0' && c <= '9';
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (numeric ? !(digit || (c == '.' && i > 0 && name[i - 1] != '.' && i + 1 < name.size()))
                    : !(letter || digit || (c == '-' && i > 0)))
            return false;
    }
    return true;
}

// Works in one pass, so the backslashes it writes are not escaped again: "a*(b)" becomes
// "a\2a\28b\29". Other bytes, including those of multi-byte UTF-8 characters, go through
// unchanged.
std::string escapeFilterValue(const std::string &value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '*':
            out += "\\2a";
            break;
        case '(':
            out += "\\28";
            break;
        case ')':
            out += "\\29";
            break;
        case '\\':
            out += "\\5c";
            break;
        case '\0':
            out += "\\00";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool buildFilter(const char16_t *attributeName, const char16_t *attributeValue, std::string *filter) {
    std::string name, value;
    if (!toUtf8(attributeName, &name) || !toUtf8(attributeValue, &value) || !plainAttributeName(name))
        return false;
    *filter = "(&(objectClass=user)(objectCategory=person)(" + name + "=" + escapeFilterValue(value) + "))";
    return true;
}

// Copies a UTF-8 value into a field when it fits; too long or not UTF-8 leaves it empty.
void setField(char16_t *field, const std::string &value) {
    std::u16string wide;
    try {
        wide = kivUtf8ToWide(value);
    } catch (const std::exception &) {
        return;
    }
    // The limit counts the terminator, so a value of exactly KIV_AD_TEXT units is already too
    // long.
    if (wide.size() >= static_cast<size_t>(KIV_AD_TEXT)) return;
    memcpy(field, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
}

// Matches the name exactly, case included. The table holds pointers into this one record, so it is
// built anew on each call. Names without a row, such as "title", give null and their values are
// dropped.
char16_t *fieldFor(KIV_AD_USER *user, const std::string &name) {
    struct Field {
        const char *name;
        char16_t *text;
    } fields[] = {{"sn", user->sn},
                  {"distinguishedName", user->distinguishedName},
                  {"mail", user->mail},
                  {"memberOf", user->memberOf},
                  {"givenName", user->givenName},
                  {"displayName", user->displayName},
                  {"sAMAccountName", user->sAMAccountName},
                  {"department", user->department},
                  {"company", user->company}};
    for (const Field &field : fields)
        if (name == field.name) return field.text;
    return nullptr;
}

} // namespace

char *kivAdUserFilter(const char16_t *attributeName, const char16_t *attributeValue, KivraneCStore *store) {
    std::string filter;
    if (!attributeName || !attributeValue || !store || !buildFilter(attributeName, attributeValue, &filter))
        return nullptr;
    return store->strDup(filter.c_str());
}

KIV_AD_USER *kivAdUserSearch(KIV_AD_SEARCH *search, const char16_t *attributeName,
                             const char16_t *attributeValue) {
    if (!search || !attributeName || !attributeValue) return nullptr;
    std::string filter;
    if (!buildFilter(attributeName, attributeValue, &filter)) return nullptr;
    std::vector<std::string> attributes(std::begin(kRequested), std::end(kRequested));
    std::vector<platform::DirectoryEntry> entries;
    if (!platform::directorySearch(search->connection, search->base, filter, attributes, kPageSize,
                                   kPageTimeLimitSeconds, &entries))
        return nullptr;
    // Exactly one person, or nobody: a name shared by two entries identifies no one.
    if (entries.size() != 1) return nullptr;
    auto *user = static_cast<KIV_AD_USER *>(KIV_MALLOC(sizeof(KIV_AD_USER)));
    if (!user) return nullptr;
    // Fields are filled only for attributes that arrive and fit, so zeroing first is what makes
    // the others read as empty strings.
    memset(user, 0, sizeof *user);
    for (const auto &attribute : entries[0])
        if (char16_t *field = fieldFor(user, attribute.first)) setField(field, attribute.second);
    return user;
}

KIV_AD_USER *kivAdUserBind(const char16_t *server, const char16_t *bindUser, const char16_t *bindPassword,
                           const char16_t *attributeName, const char16_t *attributeValue) {
    if (!server || !bindUser || !bindPassword) return nullptr;
    std::string host, user, password;
    if (!toUtf8(server, &host) || !toUtf8(bindUser, &user) || !toUtf8(bindPassword, &password))
        return nullptr;
    platform::DirectoryConnection *connection =
        platform::directoryBind(host, user, password, kivTlsCaFile(), kPageTimeLimitSeconds);
    std::fill(password.begin(), password.end(), '\0');
    if (!connection) return nullptr;
    KIV_AD_SEARCH search{connection, platform::directoryDefaultNamingContext(connection)};
    // Without a base no search is made. Null attribute arguments are turned away inside
    // kivAdUserSearch, after the bind, and still reach the close below.
    KIV_AD_USER *found =
        search.base.empty() ? nullptr : kivAdUserSearch(&search, attributeName, attributeValue);
    // Must follow the search, which uses the connection. The found record holds copies, so it
    // stays valid afterwards.
    platform::directoryClose(connection);
    return found;
}

KIV_AD_USER *kivAdUserLookup(const char16_t *server, const char16_t *bindUser, const char16_t *bindPassword,
                             const char16_t *attributeName, const char16_t *attributeValue) {
    return kivAdUserBind(server, bindUser, bindPassword, attributeName, attributeValue);
}
