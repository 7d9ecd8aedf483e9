// SHA-1 (FIPS 180-4) of a whole buffer, as text.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vesk
{

// Writes the digest as 40 lower-case hexadecimal characters and a terminating zero into out.
// Uses the CPU's SHA instructions where it has them.
void Sha1(const uint8_t* data, size_t length, char out[41]);

// The same digest without the CPU's SHA instructions.
void Sha1Portable(const uint8_t* data, size_t length, char out[41]);

} // namespace vesk
