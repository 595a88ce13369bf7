// Directory lookup of one user: bind to the studio's directory server with
// the user's own name and password (over verified TLS only), find the
// directory's default naming context and read nine attributes of the one
// person entry whose attribute has the given value. Every failure, no match
// and more than one match give null; nothing is printed. Password attributes
// are never asked for.
#pragma once

#include <cstdint>

class KivraneCStore;
struct KIV_AD_SEARCH; // an open, bound directory connection and the naming context below which it searches

const int KIV_AD_TEXT = 260; // UTF-16 units per field, terminator included

// Zeroed at creation; a value of KIV_AD_TEXT units or more leaves its field empty.
struct KIV_AD_USER {
    char16_t sn[KIV_AD_TEXT];
    char16_t distinguishedName[KIV_AD_TEXT];
    char16_t mail[KIV_AD_TEXT];
    char16_t memberOf[KIV_AD_TEXT]; // the first group only
    char16_t givenName[KIV_AD_TEXT];
    char16_t displayName[KIV_AD_TEXT];
    char16_t sAMAccountName[KIV_AD_TEXT];
    char16_t department[KIV_AD_TEXT];
    char16_t company[KIV_AD_TEXT];
};

// The entry of the person whose `attributeName` equals `attributeValue`; the
// caller frees it with KIV_FREE. `server` is a host, "host:port" or an
// "ldaps://" / "ldap://" URL; plain LDAP always goes through StartTLS.
KIV_AD_USER *kivAdUserLookup(const char16_t *server, const char16_t *bindUser, const char16_t *bindPassword,
                             const char16_t *attributeName, const char16_t *attributeValue);
// The bind step and then the search; null when server, user or password is missing or empty.
KIV_AD_USER *kivAdUserBind(const char16_t *server, const char16_t *bindUser, const char16_t *bindPassword,
                           const char16_t *attributeName, const char16_t *attributeValue);
// The search step on an open connection; null when any argument is missing.
KIV_AD_USER *kivAdUserSearch(KIV_AD_SEARCH *search, const char16_t *attributeName,
                             const char16_t *attributeValue);

// The search filter "(&(objectClass=user)(objectCategory=person)(name=value))"
// in UTF-8, held by the store, with the value escaped as an LDAP filter
// value (RFC 4515: "*", "(", ")", "\" and NUL as "\2a", "\28", "\29", "\5c",
// "\00"). Null when the attribute name is not a plain attribute name (letters,
// digits and "-", starting with a letter, or a dotted numeric identifier) or a
// text is not valid UTF-16.
char *kivAdUserFilter(const char16_t *attributeName, const char16_t *attributeValue, KivraneCStore *store);
