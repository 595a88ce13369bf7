// A build check, nothing runs: the record layer's headers and every header of
// the client library in one file. A message type or field id declared again in
// the client library clashes with its one definition in the record layer and
// fails this build.
#include "KorvalinContainers.h"
#include "KorvalinFrame.h"
#include "korvalin.h"
#include "korvalinStatus.h"

#include "CloudApiHeaders.h" // generated: includes every header under cloudApi/
