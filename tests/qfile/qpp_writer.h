// The tests' own package writer: builds a ".qpp" image in memory, field by field,
// independently of grindlor, so the reader is checked against a second writer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace qpp_test {

struct file {
    std::string name;
    std::string data;
};

inline void put_u32(std::vector<uint8_t>& out, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline uint32_t get_u32(const std::vector<uint8_t>& in, size_t at)
{
    return static_cast<uint32_t>(in[at]) | static_cast<uint32_t>(in[at + 1]) << 8 |
           static_cast<uint32_t>(in[at + 2]) << 16 | static_cast<uint32_t>(in[at + 3]) << 24;
}

// The package of the files, in order: header block, directory blocks, block-aligned data.
inline std::vector<uint8_t> build(const std::vector<file>& files)
{
    constexpr size_t block = 2048;
    size_t directory_blocks = (files.size() + 31) / 32;
    size_t blocks = 1 + directory_blocks;
    for (const file& f : files)
        blocks += (f.data.size() + block - 1) / block;
    std::vector<uint8_t> out(blocks * block, 0);
    put_u32(out, 0, 0x51890ACE);
    put_u32(out, 4, 1);
    put_u32(out, 8, static_cast<uint32_t>(files.size()));
    put_u32(out, 12, static_cast<uint32_t>(out.size()));
    size_t at = (1 + directory_blocks) * block;
    for (size_t i = 0; i < files.size(); i++) {
        size_t record = block + 64 * i;
        std::memcpy(&out[record], files[i].name.data(), files[i].name.size() < 60 ? files[i].name.size() : 60);
        put_u32(out, record + 60, static_cast<uint32_t>(files[i].data.size()));
        if (!files[i].data.empty())
            std::memcpy(&out[at], files[i].data.data(), files[i].data.size());
        at += (files[i].data.size() + block - 1) / block * block;
    }
    return out;
}

// prefix, the number, suffix ("f12.bin"); formatted, not concatenated.
inline std::string numbered(const char* prefix, int i, const char* suffix = "")
{
    char text[64];
    std::snprintf(text, sizeof(text), "%s%d%s", prefix, i, suffix);
    return text;
}

// Deterministic bytes for test files.
inline std::string pattern_bytes(size_t n, uint32_t seed)
{
    std::string s(n, 0);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = static_cast<char>(x >> 16);
    }
    return s;
}

} // namespace qpp_test
