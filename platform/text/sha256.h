// SHA-256 (FIPS 180-4): a digest that tells texts apart, for keys that must
// not collide.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace txt {

class Sha256 {
public:
    Sha256();
    // Adds bytes to the text digested so far.
    void Add(std::string_view bytes);
    // The digest of everything added. The object is spent afterwards.
    std::array<std::uint8_t, 32> Finish();
    // The same as 64 upper-case hexadecimal digits.
    std::string FinishHex();

private:
    void Block(const std::uint8_t *p);

    std::uint32_t h_[8];
    std::uint8_t buf_[64];
    std::size_t used_ = 0;
    std::uint64_t total_ = 0;
};

// The digest of bytes as 64 upper-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

} // namespace txt
