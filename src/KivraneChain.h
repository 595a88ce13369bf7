// The node chain under lists and hash buckets. Private to the base library.
// Nodes come from the runtime's zeroing allocator and go back with free(),
// except the links that the items of a kivListCreateLinked list carry.
#pragma once

#include "KivraneList.h" // KIV_NODE

struct KIV_CHAIN {
    KIV_NODE *first; // both null when empty
    KIV_NODE *last;
};

KIV_CHAIN *kivChainCreate();
void kivChainFree(KIV_CHAIN *chain);
void kivChainMakeEmpty(KIV_CHAIN *chain);
// Null when the chain is empty, the node is the first or not in the chain.
KIV_NODE *kivChainPredecessor(const KIV_CHAIN *chain, const KIV_NODE *node);
void kivChainPushFront(KIV_CHAIN *chain, KIV_NODE *node);
void kivChainPushBack(KIV_CHAIN *chain, KIV_NODE *node);
// A null predecessor means the node is the first.
void kivChainUnlink(KIV_CHAIN *chain, KIV_NODE *predecessor, KIV_NODE *node);
// Moves every node of `from` to the end of `to`, leaving `from` empty.
void kivChainSplice(KIV_CHAIN *to, KIV_CHAIN *from);

KIV_NODE *kivNodeCreate(void *item);
void kivNodeFree(KIV_NODE *node);
