// What the fuzz targets share: a check that stops the run when an invariant breaks (libFuzzer then keeps
// the input that broke it), and the way an input is cut into parts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define FUZZ_CHECK(cond)                                                                          \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            std::fprintf(stderr, "invariant broken at %s:%d: %s\n", __FILE__, __LINE__, #cond);   \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

namespace qvfuzz {

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The text before the first `sep` and the text after it (all of it and nothing when there is none).
inline std::pair<std::string_view, std::string_view> cut(std::string_view in, char sep) {
    const std::size_t at = in.find(sep);
    if (at == std::string_view::npos) return {in, {}};
    return {in.substr(0, at), in.substr(at + 1)};
}

}  // namespace qvfuzz
