// Random numbers from the kernel, and a hash whose key comes from them, so that outside input
// (file names, query words) cannot be chosen to make hash tables slow.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os {

// 64 random bits from getrandom.
uint64_t random_u64();

// SipHash-1-3 of bytes under the process-wide random key.
uint64_t seeded_hash(const void* data, size_t size);

struct SeededHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return seeded_hash(s.data(), s.size()); }
    size_t operator()(const std::string& s) const { return seeded_hash(s.data(), s.size()); }
    size_t operator()(const char* s) const { return (*this)(std::string_view(s)); }
    size_t operator()(uint32_t v) const { return seeded_hash(&v, sizeof v); }
    size_t operator()(uint64_t v) const { return seeded_hash(&v, sizeof v); }
};

}  // namespace os
