// RGBA cells to packed RGB bytes, with the widest instruction set the processor offers.
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes past the packed pixels that PackRgb may overwrite with junk; out must have room for them.
// No path reads a byte past the last cell.
constexpr size_t kPackSlack = 8;

// Copies the R, G and B bytes of each 4-byte cell to out, dropping alpha.
void PackRgb(const uint8_t* cells, uint8_t* out, size_t pixels);

namespace packing {

enum class Path { Sse2, Ssse3, Avx2 };

// Whether this processor (and, for AVX2, the system) can run the path.
[[nodiscard]] bool Available(Path path);

// Makes PackRgb use path from now on; false, changing nothing, when it is not available. For
// tests, which run every path in turn.
[[nodiscard]] bool Force(Path path);

// Each path, callable directly; they share PackRgb's contract.
void PackSse2(const uint8_t* cells, uint8_t* out, size_t pixels);
void PackSsse3(const uint8_t* cells, uint8_t* out, size_t pixels);
void PackAvx2(const uint8_t* cells, uint8_t* out, size_t pixels);

// The scalar tail that every path ends with. Out of line, so that no copy of it compiled for a
// wider instruction set can stand in for the plain one.
void PackScalar(const uint8_t* cells, uint8_t* out, size_t pixels);

} // namespace packing
