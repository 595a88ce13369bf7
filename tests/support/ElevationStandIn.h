// A stand-in for the elevation program (pkexec) while in scope: a small
// script in a temp folder that writes each command it is given as one line
// to its log and runs it as the test runs, or, once told to decline, exits
// 126 as pkexec does when the user dismisses its prompt. Header-only: it
// calls the base library, which the support libraries stand on.
#pragma once

#include <unistd.h>

#include <string>

#include "KivraneUtils.h"
#include "TestSupport.h"

namespace kivtest {

class ElevationStandIn {
  public:
    ElevationStandIn() {
        const std::string program = dir_.file("pkexec");
        writeScript(program, "printf '%s\\n' \"$*\" >> '" + dir_.file("log") + "'\n[ -e '" +
                                 dir_.file("decline") + "' ] && exit 126\nexec \"$@\"\n");
        kivElevationProgramSet(program.c_str());
    }
    ~ElevationStandIn() { kivElevationProgramSet(nullptr); }
    ElevationStandIn(const ElevationStandIn &) = delete;
    ElevationStandIn &operator=(const ElevationStandIn &) = delete;

    // The commands run so far, one per line ("" for none).
    std::string log() const { return readFile(dir_.file("log")); }
    void clearLog() const { writeFile(dir_.file("log"), ""); }
    // From now on the prompt is declined (or, with false, allowed again).
    void decline(bool declined) const {
        if (declined)
            writeFile(dir_.file("decline"), "");
        else
            unlink(dir_.file("decline").c_str());
    }

  private:
    TempDir dir_;
};

} // namespace kivtest
