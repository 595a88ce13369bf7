// Script runner: writes the command into a shell script, runs /bin/sh on it
// from an argument vector with its output on a pipe, and copies the output
// into a log file beside the script until the shell has ended. Nothing from
// outside the caller's command is spliced into the script.
#include "KivraneScript.h"

#include "KivranePaths.h"
#include "KivraneText.h"
#include "KivraneTime.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

const uint64_t kPollMs = 100;

std::string errorText(const std::string &message, int code) {
    return message + " (" + std::to_string(code) + ")";
}

// The text as one shell word: inside single quotes nothing is expanded.
std::string shellWord(const std::string &text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// A descriptor closed at every exit.
struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) close(fd);
        fd = -1;
    }
};

bool writeAll(int fd, const char *data, size_t size) {
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return true;
}

enum class Pipe { Data, Empty, End };

// Copies one read of the pipe into the log (flushed at once).
Pipe copyOnce(int pipeFd, int logFd, std::vector<char> &buffer) {
    ssize_t got = read(pipeFd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) return Pipe::Data;
    if (got < 0 && errno == EAGAIN) return Pipe::Empty;
    if (got <= 0) return Pipe::End;
    writeAll(logFd, buffer.data(), static_cast<size_t>(got));
    fdatasync(logFd);
    return Pipe::Data;
}

} // namespace

std::string kivQuoteArgument(const std::string &text) {
    if (text.empty()) return text;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text;
    if (text.find(' ') == std::string::npos) return text;
    return "\"" + text + "\"";
}

std::string kivRunBatchScript(const char *folder, const char *command) {
    struct stat info;
    if (!folder || !command || stat(folder, &info) != 0 || !S_ISDIR(info.st_mode)) return "";
    std::string scriptPath = std::string(folder) + "/" + kivRandomName(10) + ".sh";
    std::string logPath = std::string(folder) + "/" + kivRandomName(10) + ".log";

    Fd log;
    log.fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log.fd < 0) return "";

    Fd outRead, outWrite, inRead, inWrite;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        int code = errno;
        unlink(logPath.c_str());
        return errorText("Failed to create stdout pipe for child process.", code);
    }
    outRead.fd = fds[0];
    outWrite.fd = fds[1];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        int code = errno;
        unlink(logPath.c_str());
        return errorText("Failed to create stdin pipe for child process.", code);
    }
    inRead.fd = fds[0];
    inWrite.fd = fds[1];

    // The caller's command is the script; a bare existing path is made one shell word.
    std::string line = kivWinPathExists(command) ? shellWord(command) : std::string(command);
    FILE *script = fopen(scriptPath.c_str(), "w");
    if (script) {
        fputs(line.c_str(), script);
        fputs("\n", script);
        fclose(script);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.fd, 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 1);
    posix_spawn_file_actions_adddup2(&actions, outWrite.fd, 2);
    std::string shell = "/bin/sh";
    std::vector<char *> argv = {&shell[0], &scriptPath[0], nullptr};
    pid_t child = -1;
    int rc = posix_spawn(&child, shell.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        unlink(scriptPath.c_str());
        unlink(logPath.c_str());
        return errorText("Failed to create process " + shell + " " + kivQuoteArgument(scriptPath) + ".", rc);
    }
    // The child's input ends at once (nobody writes to it), so a command that
    // reads its input does not wait forever; our copy of the output's write
    // end goes so that the pipe ends with the child.
    inRead.reset();
    inWrite.reset();
    outWrite.reset();

    std::vector<char> buffer(4096);
    bool open = true;
    for (;;) {
        if (open) {
            pollfd p{outRead.fd, POLLIN, 0};
            auto slice =
                std::chrono::duration_cast<std::chrono::milliseconds>(kivClockRealSlice(kPollMs)).count();
            if (poll(&p, 1, slice < 1 ? 1 : static_cast<int>(slice)) > 0)
                open = copyOnce(outRead.fd, log.fd, buffer) != Pipe::End;
        } else {
            kivSleepMs(kPollMs); // the output has ended but the shell has not
        }
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) break;
    }
    // One more pass after the end: what the shell wrote last is in the pipe
    // already; a program it left running in the background is not waited for.
    fcntl(outRead.fd, F_SETFL, fcntl(outRead.fd, F_GETFL) | O_NONBLOCK);
    while (open && copyOnce(outRead.fd, log.fd, buffer) == Pipe::Data) {
    }
    log.reset();
    std::string output = kivFileReadText(logPath);
    unlink(scriptPath.c_str());
    unlink(logPath.c_str());
    return output;
}
