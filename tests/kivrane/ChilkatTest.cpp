#include "KivraneCStore.h"
#include "KivraneChilkat.h"
#include "KivraneTlsPolicy.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kivtest::exists;
using kivtest::folderNames;
using kivtest::readFile;
using kivtest::TempDir;
using kivtest::writeFile;

extern char **environ;

namespace {

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char &c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

using Entry = kivtest::TarEntry;

void buildArchive(const std::string &path, int filter, const std::vector<Entry> &entries) {
    kivtest::writeTarArchive(path, filter, entries);
}

// A project folder with text, binary, an empty folder and an inner link.
void makeProject(const std::string &root) {
    mkdir(root.c_str(), 0755);
    mkdir((root + "/sub").c_str(), 0755);
    mkdir((root + "/empty").c_str(), 0755);
    writeFile(root + "/a.txt", "first file\n");
    writeFile(root + "/sub/b.bin", randomBytes(300000, 1));
    writeFile(root + "/sub/zero", "");
    ASSERT_EQ(symlink("sub/b.bin", (root + "/link").c_str()), 0);
}

void expectProject(const std::string &root) {
    EXPECT_EQ(readFile(root + "/a.txt"), "first file\n");
    EXPECT_EQ(readFile(root + "/sub/b.bin"), randomBytes(300000, 1));
    EXPECT_TRUE(exists(root + "/sub/zero"));
    struct stat info;
    EXPECT_EQ(stat((root + "/empty").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    char target[64] = {};
    EXPECT_GT(readlink((root + "/link").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "sub/b.bin");
}

} // namespace

TEST(Tar, RoundTripPlainAndGzip) {
    TempDir dir;
    makeProject(dir.file("proj"));
    for (int gzip : {0, 1}) {
        std::string archivePath = dir.file(gzip ? "proj.tar.gz" : "proj.tar");
        ASSERT_EQ(kivTarCreate(dir.file("proj/").c_str(), archivePath.c_str(), gzip), 1);
        std::string magic = readFile(archivePath).substr(0, 2);
        EXPECT_EQ(magic == "\x1f\x8b", gzip == 1);
        // The target and its missing parents are made.
        std::string target = dir.file(gzip ? "out/gz/deep" : "out/plain");
        ASSERT_EQ(kivTarExtract(archivePath.c_str(), target.c_str()), 1);
        expectProject(target + "/proj");
    }
    KivraneCStore store;
    const char *made = kivTarGzCreate(dir.file("proj").c_str(), dir.path().c_str(), "named", &store);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(made), dir.file("named.tar.gz"));
    ASSERT_EQ(kivArchiveExtract(made, dir.file("named").c_str()), 1);
    expectProject(dir.file("named/proj"));
    // An archive written into the folder it packs does not hold itself.
    made = kivTarGzCreate(dir.file("proj").c_str(), dir.file("proj").c_str(), "self", &store);
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(kivTarExtract(made, dir.file("self").c_str()), 1);
    expectProject(dir.file("self/proj"));
    std::vector<std::string> inside = folderNames(dir.file("self/proj")),
                             expected = folderNames(dir.file("named/proj"));
    EXPECT_EQ(inside, expected);
    remove(made);
    // No temporary file stays beside the archives.
    for (const std::string &name : folderNames(dir.path()))
        EXPECT_EQ(name.find(".kivtmp"), std::string::npos) << name;
    // The longest file name takes an archive too.
    const std::string longName = dir.file(std::string(255, 'a'));
    ASSERT_EQ(kivTarCreate(dir.file("proj").c_str(), longName.c_str(), 0), 1);
    ASSERT_EQ(kivTarExtract(longName.c_str(), dir.file("long").c_str()), 1);
    expectProject(dir.file("long/proj"));
}

TEST(Tar, KindChosenByName) {
    TempDir dir;
    const std::vector<Entry> entries = {{Entry::Folder, "p", ""}, {Entry::File, "p/f.txt", "payload"}};
    struct Case {
        const char *name;
        int filter;
        int result;
    } cases[] = {
        {"a.tar.gz", ARCHIVE_FILTER_GZIP, 1},
        {"a.tgz", ARCHIVE_FILTER_GZIP, 1},
        {"a.tar.bz2", ARCHIVE_FILTER_BZIP2, 1},
        {"a.tar.Z", ARCHIVE_FILTER_COMPRESS, 1},
        {"a.tar", ARCHIVE_FILTER_NONE, 1},
        {"a.data", ARCHIVE_FILTER_NONE, 1},
        // The suffix test keeps letter case: capitals mean plain tar.
        {"b.TAR.GZ", ARCHIVE_FILTER_NONE, 1},
        {"c.TAR.GZ", ARCHIVE_FILTER_GZIP, 0},
        {"d.tar.bz2", ARCHIVE_FILTER_GZIP, 0},
        {"e.tar", ARCHIVE_FILTER_GZIP, 0},
    };
    for (const Case &c : cases) {
        std::string path = dir.file(c.name);
        buildArchive(path, c.filter, entries);
        std::string target = dir.file(std::string("x-") + c.name);
        EXPECT_EQ(kivTarExtract(path.c_str(), target.c_str()), c.result) << c.name;
        if (c.result) {
            EXPECT_EQ(readFile(target + "/p/f.txt"), "payload") << c.name;
        }
    }
}

TEST(Tar, FailuresAndEmptyArchives) {
    TempDir dir;
    buildArchive(dir.file("empty.tar"), ARCHIVE_FILTER_NONE, {});
    EXPECT_EQ(kivTarExtract(dir.file("empty.tar").c_str(), dir.file("t1").c_str()), 0);
    buildArchive(dir.file("empty.tar.gz"), ARCHIVE_FILTER_GZIP, {});
    EXPECT_EQ(kivTarExtract(dir.file("empty.tar.gz").c_str(), dir.file("t2").c_str()), 1);
    EXPECT_EQ(kivTarExtract(dir.file("missing.tar").c_str(), dir.file("t3").c_str()), 0);
    EXPECT_FALSE(exists(dir.file("t3")));
    EXPECT_EQ(kivTarExtract(nullptr, dir.path().c_str()), 0);

    EXPECT_EQ(kivTarCreate(dir.file("nofolder").c_str(), dir.file("o.tar").c_str(), 0), 0);
    EXPECT_EQ(kivTarCreate(dir.path().c_str(), nullptr, 0), 0);
    EXPECT_EQ(kivTarCreate(dir.path().c_str(), dir.file("no/such/folder/o.tar").c_str(), 0), 0);
    EXPECT_FALSE(exists(dir.file("o.tar")));
    KivraneCStore store;
    EXPECT_EQ(kivTarGzCreate(dir.path().c_str(), dir.file("nofolder").c_str(), "n", &store), nullptr);
    EXPECT_EQ(kivTarGzCreate(dir.path().c_str(), dir.path().c_str(), "", &store), nullptr);
}

// Archives that try to write outside the target: each is refused and the
// folder beside the target stays as it was.
TEST(Tar, HostileArchivesRefused) {
    struct Case {
        const char *label;
        std::vector<Entry> entries;
    };
    const std::string outside = "../outside";
    std::vector<Case> cases = {
        {"dot-dot entry", {{Entry::File, "../outside/evil.txt", "x"}}},
        {"dot-dot inside a path", {{Entry::Folder, "a", ""}, {Entry::File, "a/../../outside/evil.txt", "x"}}},
        {"relative symlink then file",
         {{Entry::Symlink, "link", outside}, {Entry::File, "link/evil.txt", "x"}}},
        {"absolute symlink then file",
         {{Entry::Symlink, "link", "@OUTSIDE@"}, {Entry::File, "link/evil.txt", "x"}}},
        {"hard link out", {{Entry::Hardlink, "h", "../outside/keep.txt"}}},
    };
    for (Case &c : cases) {
        TempDir dir;
        std::string outsideDir = dir.file("outside");
        mkdir(outsideDir.c_str(), 0755);
        writeFile(outsideDir + "/keep.txt", "original");
        for (Entry &e : c.entries)
            if (e.data.rfind("@OUTSIDE@", 0) == 0) e.data = outsideDir + e.data.substr(9);
        std::string archivePath = dir.file("hostile.tar");
        buildArchive(archivePath, ARCHIVE_FILTER_NONE, c.entries);
        mkdir(dir.file("target").c_str(), 0755);
        EXPECT_EQ(kivTarExtract(archivePath.c_str(), dir.file("target").c_str()), 0) << c.label;
        EXPECT_FALSE(exists(outsideDir + "/evil.txt")) << c.label;
        EXPECT_EQ(readFile(outsideDir + "/keep.txt"), "original") << c.label;
        EXPECT_EQ(folderNames(outsideDir).size(), 1u) << c.label;
    }
}

// Only regular files, folders and links are made, also when run as root: a
// device, FIFO or socket entry is skipped, the rest extracted, and the call
// fails so the caller knows the archive was not taken whole.
TEST(Tar, OnlyFilesFoldersAndLinksAreMade) {
    TempDir dir;
    const std::vector<Entry> entries = {
        {Entry::File, "before.txt", "1"},        {Entry::Fifo, "pipe", ""},
        {Entry::CharDevice, "null", ""},         {Entry::BlockDevice, "disk", ""},
        {Entry::Socket, "socket", ""},           {Entry::Folder, "sub", ""},
        {Entry::Fifo, "sub/pipe", ""},           {Entry::Symlink, "sub/link", "../before.txt"},
        {Entry::Hardlink, "hard", "before.txt"}, {Entry::File, "after.txt", "2"},
    };
    for (const char *name : {"mixed.tar", "mixed.tar.gz"}) {
        SCOPED_TRACE(name);
        buildArchive(dir.file(name),
                     std::string(name).find(".gz") != std::string::npos ? ARCHIVE_FILTER_GZIP
                                                                        : ARCHIVE_FILTER_NONE,
                     entries);
        const std::string target = dir.file(std::string("out-") + name);
        EXPECT_EQ(kivTarExtract(dir.file(name).c_str(), target.c_str()), 0);
        EXPECT_EQ(folderNames(target), (std::vector<std::string>{"after.txt", "before.txt", "hard", "sub"}));
        EXPECT_EQ(folderNames(target + "/sub"), std::vector<std::string>{"link"});
        EXPECT_EQ(readFile(target + "/after.txt"), "2");
        EXPECT_EQ(readFile(target + "/hard"), "1");
        EXPECT_EQ(readFile(target + "/sub/link"), "1");
    }
}

// A symbolic link whose target, resolved from its own folder, leaves the
// target folder is not left there (a program saving into the folder would
// write through it) and the call fails; a link that stays inside is made.
TEST(Tar, LinksOutOfTheTargetAreNotLeft) {
    const struct {
        const char *label;
        std::vector<Entry> entries;
        const char *link;
    } cases[] = {
        {"absolute", {{Entry::Symlink, "l", "/etc/passwd"}}, "l"},
        {"climbing", {{Entry::Symlink, "l", "../../outside/victim.txt"}}, "l"},
        {"climbing from a sub folder",
         {{Entry::Folder, "sub", ""}, {Entry::Symlink, "sub/l", "../../v"}},
         "sub/l"},
        {"through a link to the root", {{Entry::Symlink, "x", "."}, {Entry::Symlink, "l", "x/../v"}}, "l"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        buildArchive(dir.file("a.tar"), ARCHIVE_FILTER_NONE, c.entries);
        EXPECT_EQ(kivTarExtract(dir.file("a.tar").c_str(), dir.file("target").c_str()), 0);
        struct stat info;
        EXPECT_NE(lstat(dir.file(std::string("target/") + c.link).c_str(), &info), 0);
    }
    TempDir dir;
    buildArchive(dir.file("a.tar"), ARCHIVE_FILTER_NONE,
                 {{Entry::Folder, "sub", ""}, {Entry::Symlink, "sub/l", "../sub/./../a.txt"}});
    EXPECT_EQ(kivTarExtract(dir.file("a.tar").c_str(), dir.file("target").c_str()), 1);
}

// A damaged compressed stream (a wrong gzip CRC, a byte flipped where deflate
// stores the data as it is) and an archive that unpacks to more than its cap
// write nothing at all.
TEST(Tar, DamagedOrOversizedStreamWritesNothing) {
    const std::string data = randomBytes(100000, 11); // does not compress: deflate stores it
    const struct {
        const char *label;
        std::string contents;
        long flipFromEnd; // 0: no byte flipped
    } cases[] = {
        {"CRC trailer", data, 8},
        {"stored block", data, 50000},
        {"unpacks past its cap", std::string(64u << 20, '\0'), 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string archive = dir.file("a.tar.gz");
        buildArchive(archive, ARCHIVE_FILTER_GZIP, {{Entry::File, "f", c.contents}});
        if (c.flipFromEnd) {
            std::string bytes = readFile(archive);
            bytes[bytes.size() - size_t(c.flipFromEnd)] ^= 0x5A;
            writeFile(archive, bytes);
        }
        EXPECT_EQ(kivTarExtract(archive.c_str(), dir.file("target").c_str()), 0);
        EXPECT_TRUE(folderNames(dir.file("target")).empty());
    }
}

// A file entry over a symbolic link it just made replaces the link; the file
// the link pointed at is not written through.
TEST(Tar, FileReplacesLinkInsteadOfWritingThroughIt) {
    TempDir dir;
    buildArchive(dir.file("a.tar"), ARCHIVE_FILTER_NONE,
                 {{Entry::File, "keep.txt", "original"},
                  {Entry::Symlink, "keep", "keep.txt"},
                  {Entry::File, "keep", "new"}});
    ASSERT_EQ(kivTarExtract(dir.file("a.tar").c_str(), dir.file("target").c_str()), 1);
    EXPECT_EQ(readFile(dir.file("target/keep.txt")), "original");
    struct stat info;
    ASSERT_EQ(lstat(dir.file("target/keep").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(readFile(dir.file("target/keep")), "new");
}

// An absolute entry loses its leading "/" and lands inside the target.
TEST(Tar, AbsoluteEntryStaysInsideTarget) {
    TempDir dir;
    std::string absolute = dir.file("abs-outside.txt");
    buildArchive(dir.file("abs.tar"), ARCHIVE_FILTER_NONE, {{Entry::File, absolute, "inside"}});
    ASSERT_EQ(kivTarExtract(dir.file("abs.tar").c_str(), dir.file("target").c_str()), 1);
    EXPECT_FALSE(exists(absolute));
    EXPECT_EQ(readFile(dir.file("target") + absolute), "inside");
}

// ---- HTTP download against a small server on loopback ----------------------

namespace {

// Serves one request per connection: "/file" (HEAD and GET), "/nohead" (the
// HEAD request gets no answer), anything else 404.
class HttpServer {
  public:
    explicit HttpServer(std::string body) : body_(std::move(body)) {
        server_.start([this](int client) { answer(client); });
    }
    std::string url(const std::string &path) const {
        return "http://127.0.0.1:" + std::to_string(server_.port()) + path;
    }

  private:
    void answer(int client) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            pollfd c{client, POLLIN, 0};
            if (poll(&c, 1, 5000) != 1) return;
            ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0) return;
            request.append(buffer, static_cast<size_t>(got));
        }
        bool head = request.rfind("HEAD ", 0) == 0;
        std::string path = request.substr(request.find(' ') + 1);
        path = path.substr(0, path.find(' '));
        if (path != "/file" && path != "/nohead") {
            sendAll(client,
                    "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
            return;
        }
        if (head && path == "/nohead") return; // hang up without an answer
        sendAll(client, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                            "\r\nConnection: close\r\n\r\n");
        if (head) return;
        for (size_t done = 0; done < body_.size(); done += 16384)
            if (!sendAll(client, body_.substr(done, 16384))) return; // the client stopped reading
    }

    static bool sendAll(int client, const std::string &data) {
        size_t done = 0;
        while (done < data.size()) {
            ssize_t put = send(client, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (put <= 0) return false;
            done += static_cast<size_t>(put);
        }
        return true;
    }

    std::string body_;
    kivtest::LoopbackServer server_; // last: stops before body_ goes
};

struct Report {
    int percent;
    uint64_t done, total;
};

struct Recorder {
    std::vector<Report> reports;
    std::string url;
    int stopAt = 101; // percent at which the function asks to stop
};

int record(const char *url, int percent, uint64_t done, uint64_t total, void *data) {
    auto *recorder = static_cast<Recorder *>(data);
    recorder->url = url;
    recorder->reports.push_back({percent, done, total});
    return percent >= recorder->stopAt ? 1 : 0;
}

const size_t kBodySize = 4 * 1024 * 1024 + 123;

} // namespace

TEST(HttpDownload, CompletesWithProgress) {
    const std::string body = randomBytes(kBodySize, 7);
    HttpServer server(body);
    TempDir dir;
    Recorder recorder;
    std::string url = server.url("/file");
    ASSERT_EQ(kivHttpDownload(url.c_str(), dir.file("got.bin").c_str(), record, &recorder), 1);
    EXPECT_EQ(readFile(dir.file("got.bin")), body);
    EXPECT_EQ(recorder.url, url);
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_EQ(recorder.reports.back().percent, 100);
    int previous = -1;
    for (const Report &r : recorder.reports) {
        EXPECT_GT(r.percent, previous);
        previous = r.percent;
        EXPECT_EQ(r.total, kBodySize);
        EXPECT_EQ(r.done, static_cast<uint64_t>(r.percent / 100.0 * kBodySize));
    }
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"got.bin"});
    // Without a progress function the download runs the same.
    ASSERT_EQ(kivHttpDownload(url.c_str(), dir.file("quiet.bin").c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(readFile(dir.file("quiet.bin")), body);
    // The longest file name takes a download too.
    const std::string longName = dir.file(std::string(255, 'd'));
    ASSERT_EQ(kivHttpDownload(url.c_str(), longName.c_str(), nullptr, nullptr), 1);
    EXPECT_EQ(readFile(longName), body);
}

TEST(HttpDownload, FailedHeadStillDownloads) {
    const std::string body = randomBytes(200000, 3);
    HttpServer server(body);
    TempDir dir;
    Recorder recorder;
    ASSERT_EQ(kivHttpDownload(server.url("/nohead").c_str(), dir.file("got.bin").c_str(), record, &recorder),
              1);
    EXPECT_EQ(readFile(dir.file("got.bin")), body);
    ASSERT_FALSE(recorder.reports.empty());
    for (const Report &r : recorder.reports) {
        EXPECT_EQ(r.total, 0u);
        EXPECT_EQ(r.done, 0u);
    }
}

// Stopped at 50 %: the call fails and the file that was there is kept whole.
TEST(HttpDownload, StopAtHalf) {
    HttpServer server(randomBytes(kBodySize, 9));
    TempDir dir;
    writeFile(dir.file("got.bin"), "previous version");
    Recorder recorder;
    recorder.stopAt = 50;
    EXPECT_EQ(kivHttpDownload(server.url("/file").c_str(), dir.file("got.bin").c_str(), record, &recorder),
              0);
    ASSERT_FALSE(recorder.reports.empty());
    EXPECT_GE(recorder.reports.back().percent, 50);
    EXPECT_LT(recorder.reports.back().percent, 100);
    EXPECT_EQ(readFile(dir.file("got.bin")), "previous version");
    EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"got.bin"});
}

// A server that reads a request and then says nothing, at the size request
// or at the download itself: the stop question ends the call within about a
// second, long before the transfer's own 30 s limit, and leaves no file.
TEST(HttpDownload, StopEndsADownloadTheServerHolds) {
    for (const bool silentHead : {true, false}) {
        SCOPED_TRACE(silentHead ? "size request held" : "download held");
        std::atomic<int> requests{0};
        std::atomic<bool> stop{false};
        kivtest::LoopbackServer server;
        server.start([&](int client) {
            char buffer[4096];
            std::string request;
            pollfd c{client, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && poll(&c, 1, 5000) == 1) {
                ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0) return;
                request.append(buffer, size_t(got));
            }
            ++requests;
            const bool head = request.rfind("HEAD ", 0) == 0;
            if (head && !silentHead) {
                const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n";
                send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
                return;
            }
            while (poll(&c, 1, 10000) == 1 && read(client, buffer, sizeof buffer) > 0) {
            } // held until the client goes
        });
        TempDir dir;
        std::thread stopper([&] {
            kivtest::eventually([&] { return requests.load() == (silentHead ? 1 : 2); });
            stop = true;
        });
        auto asked = [](void *data) { return static_cast<std::atomic<bool> *>(data)->load() ? 1 : 0; };
        const auto started = std::chrono::steady_clock::now();
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/file";
        EXPECT_EQ(kivHttpDownloadStoppable(url.c_str(), dir.file("got.bin").c_str(), nullptr, asked, &stop),
                  0);
        stopper.join();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(requests.load(), silentHead ? 1 : 2);
        EXPECT_TRUE(folderNames(dir.path()).empty());
    }
}

// The answer must announce its length and deliver exactly that: a body ended
// by the connection's close (whole or cut) or shorter than announced fails
// and leaves no file; an announced empty body is a whole empty file.
TEST(HttpDownload, BodyMustMatchTheAnnouncedLength) {
    const std::string body = randomBytes(100000, 5);
    const struct {
        const char *label;
        std::string answer;
        bool ok;
    } cases[] = {
        {"no length, cut by the close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body.substr(0, 10),
         false},
        {"no length, whole", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body, false},
        {"no length, empty", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", false},
        {"shorter than announced",
         "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n" + body.substr(0, 10),
         false},
        {"announced empty", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        kivtest::LoopbackServer server;
        server.start([&](int client) {
            char buffer[4096];
            std::string request;
            pollfd p{client, POLLIN, 0};
            while (request.find("\r\n\r\n") == std::string::npos && poll(&p, 1, 5000) == 1) {
                ssize_t got = read(client, buffer, sizeof buffer);
                if (got <= 0) return;
                request.append(buffer, size_t(got));
            }
            send(client, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
        });
        TempDir dir;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/file";
        EXPECT_EQ(kivHttpDownload(url.c_str(), dir.file("got.bin").c_str(), nullptr, nullptr), c.ok ? 1 : 0);
        EXPECT_EQ(folderNames(dir.path()),
                  c.ok ? std::vector<std::string>{"got.bin"} : std::vector<std::string>{});
    }
}

TEST(HttpDownload, Failures) {
    HttpServer server("body");
    TempDir dir;
    struct Case {
        std::string url;
        const char *label;
    } cases[] = {
        {server.url("/missing"), "HTTP error status"},
        {"file:///etc/hostname", "not a web protocol"},
        {"http://127.0.0.1:1/file", "nothing listening"},
        {"", "empty URL"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kivHttpDownload(c.url.c_str(), dir.file("got.bin").c_str(), nullptr, nullptr), 0)
            << c.label;
        EXPECT_TRUE(folderNames(dir.path()).empty()) << c.label;
    }
    EXPECT_EQ(kivHttpDownload(nullptr, dir.file("got.bin").c_str(), nullptr, nullptr), 0);
    EXPECT_EQ(kivHttpDownload(server.url("/file").c_str(), nullptr, nullptr, nullptr), 0);
}

// ---- HTTPS: the server's certificate is always checked ----------------------

namespace {

// A one-thread HTTPS server on loopback with a self-signed certificate for
// `subject` (an IP address SAN); every request gets `body`.
class HttpsServer {
  public:
    HttpsServer(const TempDir &dir, const std::string &subject, std::string body) : body_(std::move(body)) {
        cert_ = dir.file("server-cert.pem");
        std::string key = dir.file("server-key.pem");
        if (kivtest::runProgram({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key, "-out", cert_,
                                 "-days", "1", "-subj", "/CN=" + subject, "-addext",
                                 "subjectAltName=IP:" + subject}) != 0)
            return;
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (!ctx_ || SSL_CTX_use_certificate_file(ctx_, cert_.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        server_.start([this](int client) { answer(client); });
        started_ = server_.listening();
    }
    ~HttpsServer() {
        server_.stop(); // before the context it serves with goes
        SSL_CTX_free(ctx_);
    }
    bool ready() const { return started_; }
    const std::string &certificate() const { return cert_; }
    std::string url(const std::string &host) const {
        return "https://" + host + ":" + std::to_string(server_.port()) + "/file";
    }

  private:
    // The client hangs up on a certificate it refuses; the server keeps SIGPIPE from its thread.
    // The client loads its whole CA store between connecting and its first
    // message, which takes seconds on a loaded machine: the read limit only
    // keeps a silent client from holding the thread for ever.
    void answer(int client) {
        timeval limit{60, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        SSL *ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) { // a client that refuses the certificate ends here
            char buffer[4096];
            std::string request;
            int got;
            while (request.find("\r\n\r\n") == std::string::npos &&
                   (got = SSL_read(ssl, buffer, sizeof buffer)) > 0)
                request.append(buffer, static_cast<size_t>(got));
            std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                "\r\nConnection: close\r\n\r\n" +
                                (request.rfind("HEAD ", 0) == 0 ? "" : body_);
            SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }

    std::string body_, cert_;
    SSL_CTX *ctx_ = nullptr;
    bool started_ = false;
    kivtest::LoopbackServer server_;
};

} // namespace

// The certificate must chain to the system store or the extra CA file, and
// name the host: an unknown or misnamed server gets no request and no file.
TEST(HttpDownload, HttpsVerifiesServer) {
    TempDir dir;
    HttpsServer server(dir, "127.0.0.1", "over tls");
    ASSERT_TRUE(server.ready());
    const std::string previous = kivTlsCaFile();
    struct Case {
        const char *label;
        bool trustExtra;
        const char *host;
        int result;
    } cases[] = {
        {"self-signed, not trusted", false, "127.0.0.1", 0},
        {"trusted through the extra CA file", true, "127.0.0.1", 1},
        {"trusted, but another host name", true, "localhost", 0},
    };
    for (const Case &c : cases) {
        kivTlsSetCaFile(c.trustExtra ? server.certificate().c_str() : "");
        std::string target = dir.file("got.txt");
        remove(target.c_str());
        EXPECT_EQ(kivHttpDownload(server.url(c.host).c_str(), target.c_str(), nullptr, nullptr), c.result)
            << c.label;
        EXPECT_EQ(readFile(target), c.result ? "over tls" : "") << c.label;
    }
    kivTlsSetCaFile(previous.c_str());
}

// The check reads the whole archive and writes nothing: only folders and
// regular files with relative names that never climb pass; a cut archive
// fails although its first entries read well.
TEST(Tar, CheckPlainAcceptsOnlyFilesAndFoldersInside) {
    const std::string big = randomBytes(200000, 2);
    const struct {
        const char *label;
        std::vector<Entry> entries;
        int expected;
    } cases[] = {
        {"files and folders",
         {{Entry::Folder, "a", ""}, {Entry::File, "a/b.txt", "x"}, {Entry::File, "c", big}},
         1},
        {"dot-dot entry", {{Entry::File, "../evil.txt", "x"}}, 0},
        {"dot-dot inside", {{Entry::Folder, "a", ""}, {Entry::File, "a/../../evil", "x"}}, 0},
        {"absolute name", {{Entry::File, "/tmp/evil.txt", "x"}}, 0},
        {"symbolic link", {{Entry::File, "a", "x"}, {Entry::Symlink, "l", "a"}}, 0},
        {"hard link", {{Entry::File, "a", "x"}, {Entry::Hardlink, "h", "a"}}, 0},
        {"fifo", {{Entry::Fifo, "p", ""}}, 0},
        {"character device", {{Entry::CharDevice, "null", ""}}, 0},
        {"no entry", {}, 0},
        {"dots in names", {{Entry::File, "a..b", "x"}, {Entry::File, "..c", "y"}}, 1},
    };
    TempDir dir;
    for (const auto &c : cases) {
        const std::string path = dir.file("case.tar.gz");
        buildArchive(path, ARCHIVE_FILTER_GZIP, c.entries);
        EXPECT_EQ(kivTarCheckPlain(path.c_str()), c.expected) << c.label;
        EXPECT_EQ(folderNames(dir.path()), std::vector<std::string>{"case.tar.gz"}) << c.label;
    }
    const std::string whole = dir.file("case.tar.gz");
    buildArchive(whole, ARCHIVE_FILTER_GZIP, {{Entry::File, "a", "x"}, {Entry::File, "big", big}});
    const std::string bytes = readFile(whole);
    writeFile(dir.file("cut.tar.gz"), bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(kivTarCheckPlain(dir.file("cut.tar.gz").c_str()), 0);
    EXPECT_EQ(kivTarCheckPlain(dir.file("missing.tar.gz").c_str()), 0);
    EXPECT_EQ(kivTarCheckPlain(nullptr), 0);
}
