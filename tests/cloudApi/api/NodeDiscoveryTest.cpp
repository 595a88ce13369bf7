// Render-node discovery with a real UDP sender on loopback. The discovery
// thread and its seen table live for the whole process, so every test starts
// it the same way (a second start does nothing) and announces names of its own.
#include "api/cloudApiNodeDiscovery.h"

#include "cloudApiPorts.h"

#include "KivraneContainer.h"
#include "KivraneEncrypt.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::mutex foundLock;
std::vector<std::pair<int32_t, std::string>> found; // guarded by foundLock
std::atomic<int> otherCalls{0};

void onFound(int32_t number, const char *name, void *user) {
    std::lock_guard<std::mutex> hold(foundLock);
    if (user == &found) found.emplace_back(number, name);
}

void onOther(int32_t, const char *, void *) {
    ++otherCalls;
}

// Binds a UDP socket on every address at the port (0: a free one) and
// closes it again; the port it had, or 0 when the port is taken.
int probeUdpPort(uint16_t port) {
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    socklen_t size = sizeof where;
    int bound = bind(sock, reinterpret_cast<sockaddr *>(&where), sizeof where) == 0 &&
                getsockname(sock, reinterpret_cast<sockaddr *>(&where), &size) == 0;
    close(sock);
    return bound ? ntohs(where.sin_port) : 0;
}

// The process's one discovery thread, on a port of its own.
uint16_t discoveryPort() {
    static uint16_t port = [] {
        uint16_t chosen = uint16_t(probeUdpPort(0));
        krvCloudPortSet(KRV_CLOUD_PORT_NODE_DISCOVERY, chosen);
        krvCloudLocalNodesDetectStart(onFound, &found);
        // Announcements sent before the thread binds would be lost.
        EXPECT_TRUE(kivtest::eventually([&] { return probeUdpPort(chosen) == 0; }));
        return chosen;
    }();
    return port;
}

std::vector<uint8_t> announcement(int32_t number, const std::string &name) {
    return kivtest::nodeAnnouncement(number, name);
}

void send(const std::vector<uint8_t> &datagram) {
    ASSERT_TRUE(kivtest::sendLoopbackDatagram(discoveryPort(), datagram));
}

// A name no other test (or repetition) announces.
std::string uniqueName(const char *base) {
    KivraneCStore store;
    return std::string(base) + "-" + kivEncryptRandomHex(4, &store);
}

std::vector<std::pair<int32_t, std::string>> foundWith(const std::string &prefix) {
    std::lock_guard<std::mutex> hold(foundLock);
    std::vector<std::pair<int32_t, std::string>> mine;
    for (auto &entry : found)
        if (entry.second.compare(0, prefix.size(), prefix) == 0) mine.push_back(entry);
    return mine;
}

// Sends the datagrams, then a closing marker, and gives back what was reported
// with the prefix once the marker came through (the thread takes them in order).
std::vector<std::pair<int32_t, std::string>> announce(const std::string &prefix,
                                                      const std::vector<std::vector<uint8_t>> &datagrams) {
    std::string marker = prefix + "-end";
    kivtest::FastClock fast(50); // the thread's one-second pause after each datagram
    for (auto &datagram : datagrams)
        send(datagram);
    send(announcement(7, marker));
    if (!kivtest::eventually([&] { return !foundWith(marker).empty(); })) {
        ADD_FAILURE() << "the end marker never came through";
        return {};
    }
    auto mine = foundWith(prefix);
    mine.pop_back(); // the marker, the last one taken
    return mine;
}

using Found = std::vector<std::pair<int32_t, std::string>>;

TEST(NodeDiscovery, TheSameAnnouncementTwiceCallsBackOnce) {
    std::string name = uniqueName("node");
    EXPECT_EQ(Found({{2, name}}), announce(name, {announcement(2, name), announcement(2, name)}));
}

TEST(NodeDiscovery, OneNameWithTwoNumbersCallsBackTwice) {
    std::string name = uniqueName("node");
    EXPECT_EQ(Found({{2, name}, {3, name}}),
              announce(name, {announcement(2, name), announcement(3, name), announcement(3, name)}));
}

TEST(NodeDiscovery, NamesDifferingInCaseAreDifferentNodes) {
    std::string name = uniqueName("Node");
    std::string lower = "n" + name.substr(1);
    Found got = announce(name, {announcement(2, name), announcement(2, lower)});
    EXPECT_EQ(Found({{2, name}}), got);
    EXPECT_EQ(Found({{2, lower}}), foundWith(lower));
}

TEST(NodeDiscovery, MalformedAndOversizedDatagramsAreIgnored) {
    std::string name = uniqueName("node");
    std::vector<uint8_t> truncated = announcement(2, name + "-cut");
    truncated.resize(truncated.size() - 3);
    std::vector<uint8_t> oversized = announcement(2, name + "-big");
    oversized.resize(1500, 0);
    std::vector<uint8_t> longName = announcement(2, name + std::string(300, 'x'));
    ASSERT_LE(longName.size(), 1024u);
    EXPECT_EQ(Found({{2, name}}),
              announce(name, {{}, {0x05, 0x00}, truncated, oversized, longName, announcement(2, name)}))
        << "an empty datagram must not end the listener";
}

TEST(NodeDiscovery, ASecondStartDoesNothing) {
    discoveryPort();
    krvCloudLocalNodesDetectStart(onOther, nullptr);
    std::string name = uniqueName("node");
    EXPECT_EQ(Found({{2, name}}), announce(name, {announcement(2, name)}));
    EXPECT_EQ(0, otherCalls.load());
}

} // namespace
