// SHA-256: a digest that tells texts apart, for keys that must not collide.
// The hashing itself is the system's nettle library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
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

    ~Sha256();
    Sha256(const Sha256 &) = delete;
    Sha256 &operator=(const Sha256 &) = delete;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of bytes as 64 upper-case hexadecimal digits.
std::string Sha256Hex(std::string_view bytes);

} // namespace txt
