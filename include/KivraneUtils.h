// Small free-standing helpers of every layer.
#pragma once

#include <cstddef>
#include <cstdint>

// Two upper-case hex digits per byte; null (buffer untouched) unless size > 2 x count.
char *kivHexEncode(const void *bytes, size_t count, char *buffer, size_t size);
