// Number texts shared by the GUI kit's tables and the application's windows.
#pragma once

#include <QString>

#include <cstdint>

// The decimal digits with a "," before every group of three counted from the
// right: 0 gives "0", 999 "999", 1234567 "1,234,567".
QString formatThousands(uint64_t value);
