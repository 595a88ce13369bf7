// LDAP client of the directory stand-in, over the OpenLDAP library. It must
// never send the bind before TLS is up and the peer verified.
#include "PlatformDirectory.h"

#include <ldap.h>

#include <cstring>

namespace platform {

// Owns one LDAP handle that has been bound inside TLS: directoryBind creates the struct only after
// every step succeeded, the search functions borrow the handle, and directoryClose unbinds it and
// deletes the struct.
struct DirectoryConnection {
    LDAP *ld = nullptr;
};

namespace {

const char kSystemCaFolder[] = "/etc/ssl/certs";

// The character set is what keeps the text to one host. ldap_initialize accepts a list of URLs
// separated by blanks or commas, so neither may pass, and "/" or "?" would begin the other parts
// of a URL. Colon and brackets are allowed for ports and IPv6 addresses.
bool hostCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == ':' || c == '[' || c == ']' || c == '_';
}

// One LDAP URL for the server text, and whether TLS must be started on it.
// Empty for anything that is not a single host (a list, a path, a blank).
std::string serverUrl(const std::string &server, bool *startTls) {
    std::string host = server;
    *startTls = true;
    if (host.rfind("ldaps://", 0) == 0) {
        host = host.substr(8);
        *startTls = false;
    } else if (host.rfind("ldap://", 0) == 0) {
        host = host.substr(7);
    }
    if (!host.empty() && host.back() == '/') host.pop_back();
    if (host.empty()) return "";
    for (char c : host)
        if (!hostCharacter(c)) return "";
    return (*startTls ? "ldap://" : "ldaps://") + host;
}

// Sets the TLS rules on this handle alone, not on the library's global defaults. Any refused
// option returns false, and directoryBind then gives up before it connects, so a connection cannot
// run with weaker checks than these.
bool setTlsOptions(LDAP *ld, const std::string &caFile) {
    int demand = LDAP_OPT_X_TLS_DEMAND; // certificate and host name must verify
    int minimum = LDAP_OPT_X_TLS_PROTOCOL_TLS1_2;
    int newContext = 0;
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand) != LDAP_OPT_SUCCESS) return false;
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_PROTOCOL_MIN, &minimum) != LDAP_OPT_SUCCESS) return false;
    // The system folder and the extra file are both loaded: the file adds to the store, it does not replace
    // it.
    if (ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTDIR, kSystemCaFolder) != LDAP_OPT_SUCCESS) return false;
    if (!caFile.empty() && ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, caFile.c_str()) != LDAP_OPT_SUCCESS)
        return false;
    // This has to come last: the library builds a new TLS context from the options set so far, and
    // settings made after it would not be part of that context. The value 0 asks for a client
    // context.
    return ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &newContext) == LDAP_OPT_SUCCESS;
}

} // namespace

// Builds the connection in a fixed order: URL, handle, options, StartTLS where needed, then the
// bind. Each step runs only if the ones before it succeeded, so the password is not sent after a
// failure. The caller owns the result and ends it with directoryClose.
DirectoryConnection *directoryBind(const std::string &server, const std::string &user,
                                   const std::string &password, const std::string &caFile,
                                   int timeoutSeconds) {
    // An empty password would make an unauthenticated bind, which servers accept without checking anything.
    if (user.empty() || password.empty()) return nullptr;
    bool startTls = true;
    std::string url = serverUrl(server, &startTls);
    if (url.empty()) return nullptr;

    LDAP *ld = nullptr;
    // This only prepares the handle and contacts no server, which leaves room to set the options
    // first. With an ldaps URL the TLS handshake happens when the bind opens the connection.
    if (ldap_initialize(&ld, url.c_str()) != LDAP_SUCCESS || !ld) return nullptr;
    int version = LDAP_VERSION3;
    timeval timeout{timeoutSeconds, 0};
    bool ok = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &timeout) == LDAP_OPT_SUCCESS &&
              ldap_set_option(ld, LDAP_OPT_TIMEOUT, &timeout) == LDAP_OPT_SUCCESS &&
              setTlsOptions(ld, caFile);
    if (ok && startTls) ok = ldap_start_tls_s(ld, nullptr, nullptr) == LDAP_SUCCESS;
    if (ok) {
        // Simple bind, but only ever inside the verified TLS session set up above.
        berval credentials;
        credentials.bv_val = const_cast<char *>(password.data());
        // The length is passed explicitly, so the password is sent with its exact byte count and
        // does not depend on a terminating NUL.
        credentials.bv_len = password.size();
        ok = ldap_sasl_bind_s(ld, user.c_str(), LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr) ==
             LDAP_SUCCESS;
    }
    if (!ok) {
        // Unbinding also frees the handle, so it is the right cleanup even when no bind took
        // place, and ld must not be used afterwards.
        ldap_unbind_ext_s(ld, nullptr, nullptr);
        return nullptr;
    }
    auto *connection = new DirectoryConnection;
    connection->ld = ld;
    return connection;
}

void directoryClose(DirectoryConnection *connection) {
    if (!connection) return;
    ldap_unbind_ext_s(connection->ld, nullptr, nullptr);
    delete connection;
}

std::string directoryDefaultNamingContext(DirectoryConnection *connection) {
    if (!connection) return "";
    char attribute[] = "defaultNamingContext";
    char *attributes[] = {attribute, nullptr};
    LDAPMessage *result = nullptr;
    std::string context;
    // An empty base with base scope reads the server's root entry, which describes the server
    // itself; the size limit of 1 is enough for it.
    int rc = ldap_search_ext_s(connection->ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", attributes, 0, nullptr,
                               nullptr, nullptr, 1, &result);
    if (rc == LDAP_SUCCESS) {
        LDAPMessage *entry = ldap_first_entry(connection->ld, result);
        berval **values = entry ? ldap_get_values_len(connection->ld, entry, attribute) : nullptr;
        if (values && values[0]) context.assign(values[0]->bv_val, values[0]->bv_len);
        ldap_value_free_len(values);
    }
    // Freed outside the success branch because a failed search can also leave a result message
    // behind.
    ldap_msgfree(result);
    return context;
}

// Repeats the same search, passing the server's cookie back each time, until no cookie is
// returned. Entries are appended, so what the vector held before stays, and after a failure on a
// later page the entries of earlier pages are still in it.
bool directorySearch(DirectoryConnection *connection, const std::string &base, const std::string &filter,
                     const std::vector<std::string> &attributes, int pageSize, int timeLimitSeconds,
                     std::vector<DirectoryEntry> *entries) {
    if (!connection || !entries) return false;
    LDAP *ld = connection->ld;
    // The array borrows the character data of the strings in attributes, which must stay unchanged
    // during the search; the library expects a null pointer at its end.
    std::vector<char *> names;
    for (const std::string &name : attributes)
        names.push_back(const_cast<char *>(name.c_str()));
    names.push_back(nullptr);

    berval cookie{0, nullptr};
    bool ok = true;
    for (;;) {
        LDAPControl *page = nullptr;
        // An empty cookie asks for the first page. The 0 marks the control as not critical, so a
        // server without paging may ignore it and answer in one piece.
        if (ldap_create_page_control(ld, pageSize, &cookie, 0, &page) != LDAP_SUCCESS) {
            ok = false;
            break;
        }
        LDAPControl *controls[] = {page, nullptr};
        timeval limit{timeLimitSeconds, 0};
        LDAPMessage *result = nullptr;
        int rc = ldap_search_ext_s(ld, base.c_str(), LDAP_SCOPE_SUBTREE, filter.c_str(), names.data(), 0,
                                   controls, nullptr, &limit, LDAP_NO_LIMIT, &result);
        ldap_control_free(page);
        if (rc != LDAP_SUCCESS) {
            ldap_msgfree(result);
            ok = false;
            break;
        }
        for (LDAPMessage *entry = ldap_first_entry(ld, result); entry; entry = ldap_next_entry(ld, entry)) {
            DirectoryEntry found;
            for (const std::string &name : attributes) {
                berval **values = ldap_get_values_len(ld, entry, name.c_str());
                // An attribute that the entry lacks is skipped, so look values up by name and not
                // by position in attributes.
                if (values && values[0])
                    found.emplace_back(name, std::string(values[0]->bv_val, values[0]->bv_len));
                ldap_value_free_len(values);
            }
            entries->push_back(std::move(found));
        }
        // The next page, when the server handed back a cookie for one.
        LDAPControl **serverControls = nullptr;
        int err = LDAP_SUCCESS;
        // The final 0 leaves the result message allocated, and it is freed separately on the next
        // line.
        ldap_parse_result(ld, result, &err, nullptr, nullptr, nullptr, &serverControls, 0);
        ldap_msgfree(result);
        // The cookie just sent is released before the response control fills in a new one, which
        // the library allocates.
        ber_memfree(cookie.bv_val);
        cookie = {0, nullptr};
        LDAPControl *response =
            serverControls ? ldap_control_find(LDAP_CONTROL_PAGEDRESULTS, serverControls, nullptr) : nullptr;
        ber_int_t estimate = 0;
        bool more = response &&
                    ldap_parse_pageresponse_control(ld, response, &estimate, &cookie) == LDAP_SUCCESS &&
                    cookie.bv_len > 0;
        ldap_controls_free(serverControls);
        if (!more) break;
    }
    // Covers the exits from the loop that still hold a cookie, such as a search that failed on a
    // later page.
    ber_memfree(cookie.bv_val);
    return ok;
}

} // namespace platform
