// Runs one command line through a temporary shell script in a given folder
// and returns everything it printed. The script's line is the caller's own
// command (running it is the point); this layer adds nothing to it from
// elsewhere, and a command that is a bare path is quoted for the shell. The
// call blocks until the command ends; nothing is thrown or printed.
#pragma once

#include <string>

// The command's standard output and standard error together (CR LF read as
// LF), or an error text of the mechanism ("Failed to create process ..."),
// or "" when the folder or command is null, the folder does not exist or the
// output file cannot be made. The script "%s/%s.sh" and its output file
// "%s/%s.log" (random names) are removed before returning. The exit code is
// not reported.
std::string kivRunBatchScript(const char *folder, const char *command);

// The text unchanged when empty, already in double quotes, or without a
// blank; otherwise the text in double quotes.
std::string kivQuoteArgument(const std::string &text);
