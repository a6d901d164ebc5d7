/*
 * Draws random numbers from the kernel and hashes bytes with SipHash under a key drawn once per
 * process. The key differs from run to run, so a hash is only comparable within the process that
 * made it and must not be stored or sent elsewhere.
 */
#include "os/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "os/process.h"

namespace os {

uint64_t random_u64() {
    uint64_t v = 0;
    auto* p = reinterpret_cast<unsigned char*>(&v);
    size_t got = 0;
    while (got < sizeof v) {
        ssize_t n = ::getrandom(p + got, sizeof v - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail_invariant("the system's random generator does not answer");
        }
        got += static_cast<size_t>(n);
    }
    return v;
}

namespace {

struct Key {
    uint64_t k0, k1;
};

const Key& key() {
    // A static local is initialised once even when several threads hash for the first time
    // together.
    static const Key k{random_u64(), random_u64()};
    return k;
}

inline uint64_t rotl(uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

inline void sip_round(uint64_t& v0, uint64_t& v1, uint64_t& v2, uint64_t& v3) {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

}  // namespace

uint64_t seeded_hash(const void* data, size_t size) {
    const Key& k = key();
    uint64_t v0 = k.k0 ^ 0x736f6d6570736575ull;
    uint64_t v1 = k.k1 ^ 0x646f72616e646f6dull;
    uint64_t v2 = k.k0 ^ 0x6c7967656e657261ull;
    uint64_t v3 = k.k1 ^ 0x7465646279746573ull;
    auto* p = static_cast<const unsigned char*>(data);
    // Rounds down to whole 8-byte words: size 13 gives full 8, and the 5 bytes left go into the
    // last word.
    size_t full = size & ~size_t{7};
    for (size_t i = 0; i < full; i += 8) {
        uint64_t m;
        std::memcpy(&m, p + i, 8);
        v3 ^= m;
        sip_round(v0, v1, v2, v3);
        v0 ^= m;
    }
    // The low byte of the size takes the top byte of the last word. At most 7 tail bytes fill the
    // 56 bits below it, so the two never overlap.
    uint64_t b = static_cast<uint64_t>(size) << 56;
    for (size_t i = full; i < size; ++i) b |= static_cast<uint64_t>(p[i]) << (8 * (i - full));
    v3 ^= b;
    sip_round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    sip_round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace os
