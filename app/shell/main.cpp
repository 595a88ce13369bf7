/*
 * Passes the process arguments to vantorelMain and returns its result.
 */
#include "shell/appStart.h"

int main(int argc, char **argv) {
    return vantorelMain(argc, argv);
}
