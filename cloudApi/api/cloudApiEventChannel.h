// The server-sent event channel: after a login the farm keeps one connection
// per session key open on which it asks the client for things. The channel
// registers with message 539, answers 540 with an empty 540, and answers each
// 586 (a JSON request carried out here) and 587 (a container, handed to the
// caller's callback) with a message of the same type, in the order they came.
//
// Requests: "echo"; "analysisTransferScene" and "analysisTransferAssets"
// (direct and content-addressed uploads of the files the farm names; the
// peer is the session's verified farm); "jobUpdated" (one check of the
// session's job-queue poller on a thread of its own); "analyseScene" (the
// Maya scene analyzer run locally). The analysis never runs a program the
// farm names: the interpreter is taken only from a Maya installation folder
// this user has listed, and it is started by argument vector, never through
// a shell.
#pragma once

#include <cstdint>

#include "api/cloudApiSession.h" // KRV_SSE_CALLBACK

struct KIV_CONTAINER;

// The per-user setting listing the Maya installation folders known on this
// computer, one folder per line: value KRV_MAYA_FOLDERS_VALUE of key
// KRV_MAYA_FOLDERS_KEY of the settings store.
constexpr const char *KRV_MAYA_FOLDERS_KEY = "SOFTWARE\\Tessmark\\Vantorel";
constexpr const char *KRV_MAYA_FOLDERS_VALUE = "MayaInstallFolders";
// 1 when the folder (in "/" normal form) is one of the listed Maya folders.
int krvCloudMayaFolderKnown(const char *folder);

// Runs one channel to its end: takes the named lock of the session key
// without waiting (another channel of that key running: returns at once,
// nothing sent), registers (539 with the key and `channelType`), then answers
// what the farm pushes until a read fails, closes and releases the lock.
// `onContainer` gets the container of every 587, `onJson` the answered
// container of every 586; both are optional.
void krvCloudSseListenerThread(int channelType, const char *sessionKey, const char *host, int port,
                               KRV_SSE_CALLBACK onContainer, KRV_SSE_CALLBACK onJson, void *userData);

// Carries out the JSON request in the container's "JsonString" and writes the
// answer (indent 4) back into it; a text that is no JSON object with a
// "request" text, or a request it does not know, leaves the container as it is.
void krvCloudSseMessageHandle(const char *host, int port, KIV_CONTAINER *container);
