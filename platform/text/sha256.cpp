/*
 * Feeds text piece by piece into nettle's SHA-256 context and returns the digest as raw bytes or
 * as hexadecimal text. Sha256Hex does the whole run for one text.
 */
#include "platform/text/sha256.h"

#include <nettle/sha2.h>

namespace txt {

// Defined here so that the header needs no nettle types.
struct Sha256::State {
    sha256_ctx ctx;
};

Sha256::Sha256() : state_(std::make_unique<State>())
{
    sha256_init(&state_->ctx);
}

// Must stand after State is complete, since unique_ptr deletes it here.
Sha256::~Sha256() = default;

void Sha256::Add(std::string_view bytes)
{
    sha256_update(&state_->ctx, bytes.size(),
                  reinterpret_cast<const std::uint8_t *>(bytes.data()));
}

std::array<std::uint8_t, 32> Sha256::Finish()
{
    std::array<std::uint8_t, 32> out{};
    sha256_digest(&state_->ctx, out.size(), out.data());
    return out;
}

std::string Sha256::FinishHex()
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    hex.reserve(64);
    for (std::uint8_t b : Finish()) {
        // High half first: 0xA7 becomes "A7".
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
}

std::string Sha256Hex(std::string_view bytes)
{
    Sha256 s;
    s.Add(bytes);
    return s.FinishHex();
}

} // namespace txt
