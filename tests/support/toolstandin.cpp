// toolstandin: stands in for the outside tools in tests. Placed (by copy) as
// "<install>/aspera_cli/bin/ascp", "<install>/curl", "<install>/Java/bin/java"
// or "<Maya folder>/bin/mayapy", it acts by its own name as that command line
// does: progress lines in the tool's layout, files written, an exit code. As
// mayapy it takes (analyzer script, scene, work folder): it prints one line
// and writes the analyzer's three files into "<work folder>/renderfarm", the
// first naming the script's first line.
//
// It appends what it was given to the file named by STANDIN_LOG: "run <name>",
// one "arg <argument>" per argument, "env ASPERA_SCP_PASS=<value>" when that
// variable is set, "stdin <line>" per line of its standard input (curl with
// "-K -"), and "child <pid>" for the helper it starts in the slow mode.
//   STANDIN_FAIL_RUNS=N  the first N transfer runs (counted in the log) fail with exit 1
//   STANDIN_SLOW=1       prints one progress line, starts a sleeping child and
//                        waits (at most 60 s) to be killed; as an ascp receive it
//                        first writes "scene.bin" and "frames/f001.exr" into its target
//   STANDIN_FTP_DIR      where an uploaded file ("-T") is copied under the URL's last part (decoded)
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string envOr(const char *name, const char *fallback) {
    const char *value = getenv(name);
    return value ? value : fallback;
}

std::string baseName(const std::string &path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A URL part with its percent escapes decoded, as an FTP server receives the name.
std::string urlDecoded(const std::string &part) {
    std::string out;
    for (size_t i = 0; i < part.size(); ++i) {
        if (part[i] == '%' && i + 2 < part.size() && isxdigit((unsigned char)part[i + 1]) &&
            isxdigit((unsigned char)part[i + 2])) {
            out += char(std::stoi(part.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += part[i];
        }
    }
    return out;
}

// Transfer runs in the log (an ascp capacity test, "-w", does not count).
int runsSoFar(const std::string &log) {
    std::ifstream in(log);
    std::string line;
    int runs = 0;
    bool first = false;
    while (std::getline(in, line)) {
        if (line.rfind("run ", 0) == 0) {
            ++runs;
            first = true;
        } else if (first && line.rfind("arg ", 0) == 0) {
            runs -= line == "arg -w";
            first = false;
        }
    }
    return runs;
}

void writeFile(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// An ascp progress line: the name in 45 columns, blanks to column 51, the amount in 7.
void asperaLine(const std::string &name, const char *amount, int percent) {
    printf("%-45.45s     %-7s %3d%%\n", name.c_str(), amount, percent);
}

void slowRun(std::ofstream &log, const std::string &name, const std::vector<std::string> &args) {
    // An ascp receive has begun to write into its target: a file and a folder of its own.
    if (name == "ascp" && args.size() > 1 && args[1] == "recv") {
        writeFile(args.back() + "/scene.bin", "part of the");
        mkdir((args.back() + "/frames").c_str(), 0755);
        writeFile(args.back() + "/frames/f001.exr", "part");
    }
    pid_t child = fork();
    if (child == 0) {
        execlp("sleep", "sleep", "60", static_cast<char *>(nullptr));
        _exit(127);
    }
    log << "child " << child << "\n";
    log.flush();
    printf("file.bin                                          1MB      10%%\n 10  10M   10 1M  0 0 1M 0 "
           "0:00:10 0:00:01 0:00:09 1M\n10.0%%\n");
    fflush(stdout);
    for (int i = 0; i < 600; ++i)
        usleep(100000);
    kill(child, SIGKILL);
}

} // namespace

int main(int argc, char **argv) {
    std::string name = baseName(argv[0]);
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string logPath = envOr("STANDIN_LOG", "/dev/null");
    int run = runsSoFar(logPath) + 1;
    std::ofstream log(logPath, std::ios::app);
    log << "run " << name << "\n";
    for (const std::string &arg : args)
        log << "arg " << arg << "\n";
    if (const char *password = getenv("ASPERA_SCP_PASS")) log << "env ASPERA_SCP_PASS=" << password << "\n";
    bool config = false;
    for (size_t i = 0; i + 1 < args.size(); ++i)
        config |= args[i] == "-K" && args[i + 1] == "-";
    if (config) {
        std::string line;
        while (std::getline(std::cin, line))
            log << "stdin " << line << "\n";
    }
    log.flush();

    if (name == "ascp" && args.size() >= 2 && args[0] == "-w") {
        printf("Measuring %s\n%s %s Mbps\n", args[1].c_str(),
               "Measured bottleneck capacity:", args[1] == "f" ? "95" : "80");
        return 0;
    }
    if (envOr("STANDIN_SLOW", "0") == "1") {
        slowRun(log, name, args);
        return 1;
    }
    if (run <= atoi(envOr("STANDIN_FAIL_RUNS", "0").c_str())) {
        printf("Session Stop (error 17)\ncurl: (7) Failed to connect\n");
        return 1;
    }

    if (name == "mayapy") {
        if (args.size() != 3) return 2;
        std::ifstream script(args[0]);
        std::string first;
        std::getline(script, first);
        if (first.empty()) {
            printf("Cannot read the analyzer %s\n", args[0].c_str());
            return 1;
        }
        const std::string out = args[2] + "/renderfarm";
        if (mkdir(out.c_str(), 0700) != 0) return 1;
        writeFile(out + "/create_log.txt", "analyzed by " + first + "\n");
        writeFile(out + "/maya_file_list.txt", args[1] + "\n");
        writeFile(out + "/web_ui_data.json", "{\"frames\": 24}\n");
        printf("Analyzing %s\n", args[1].c_str());
        return 0;
    }
    if (name == "ascp") {
        bool receive = args.size() > 1 && args[1] == "recv";
        if (receive) writeFile(args.back() + "/scene.bin", "aspera bytes");
        asperaLine("scene.bin", "1KB", 10);
        asperaLine("SCENE.BIN", "2MB", 100); // the later line of the same file wins
        asperaLine("textures.zip", "512", 100);
        return 0;
    }
    if (name == "curl") {
        std::string output, upload, url;
        for (size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "-o" && i + 1 < args.size()) output = args[i + 1];
            if (args[i] == "-T" && i + 1 < args.size()) upload = args[i + 1];
            if (args[i].rfind("ftp://", 0) == 0) url = args[i];
        }
        fprintf(stderr, "  %% Total    %% Received %% Xferd  Average Speed   Time\n"
                        " 50  100    50   50    0     0    100      0 0:00:01 0:00:01 --:--:--   100\r"
                        "100  100   100  100    0     0    100      0 0:00:01 0:00:01 --:--:--   100\n");
        if (!output.empty()) writeFile(output, "curl bytes");
        if (!upload.empty()) {
            std::ifstream in(upload, std::ios::binary);
            std::stringstream content;
            content << in.rdbuf();
            writeFile(envOr("STANDIN_FTP_DIR", "/tmp") + "/" + urlDecoded(baseName(url)), content.str());
        }
        return 0;
    }
    printf("Transferring 12.5%% done\nTransferring 99.5%% done\n");
    return 0;
}
