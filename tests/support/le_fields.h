// Little-endian fields of a written file, read in order by the tests. A read past the
// end fails the test and gives zeros.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tarn {

struct le_fields {
    const std::vector<uint8_t>& b;
    size_t at = 0;

    bool room(size_t n)
    {
        EXPECT_LE(at + n, b.size()) << "read past the end at " << at;
        return at + n <= b.size();
    }
    uint32_t u32()
    {
        if (!room(4))
            return 0;
        uint32_t v = static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                     static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
        at += 4;
        return v;
    }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    int16_t s16()
    {
        if (!room(2))
            return 0;
        auto v = static_cast<int16_t>(b[at] | b[at + 1] << 8);
        at += 2;
        return v;
    }
    float f32()
    {
        uint32_t v = u32();
        float f;
        std::memcpy(&f, &v, 4);
        return f;
    }
    uint8_t u8() { return room(1) ? b[at++] : 0; }
    std::vector<float> floats(int n)
    {
        std::vector<float> v;
        for (int i = 0; i < n; i++)
            v.push_back(f32());
        return v;
    }
    // A zero-terminated text.
    std::string str()
    {
        std::string s;
        while (at < b.size() && b[at] != 0)
            s.push_back(static_cast<char>(b[at++]));
        EXPECT_LT(at, b.size()) << "unterminated text";
        at++;
        return s;
    }
    // A fixed field of n bytes, zeros included.
    std::string field(size_t n)
    {
        std::string s;
        if (room(n))
            s.assign(reinterpret_cast<const char*>(b.data() + at), n);
        at += n;
        return s;
    }
};

} // namespace tarn
