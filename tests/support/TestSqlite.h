// Looks at a database from outside: runs the sqlite3 command (argument vector,
// no shell) on a file and returns what it printed.
#pragma once

#include "TestSupport.h"

#include <string>
#include <vector>

namespace kivtest {

// Runs `sqlite3 [options] <db> <sql>` and returns its standard output (errors
// included, so a test sees them); the exit status in `status` when given.
inline std::string sqlite3Run(const std::string &db, const std::string &sql, int *status = nullptr,
                              const std::vector<std::string> &options = {}) {
    std::vector<std::string> args{"sqlite3"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(db);
    args.push_back(sql);
    std::string out;
    int code = runProgram(args, &out, true);
    if (status) *status = code;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace kivtest
