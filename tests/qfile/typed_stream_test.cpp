// The typed stream over memory (never outside its block) and over a file (the
// caller's gate holds: a closed gate consumes nothing).
#include "qsdk/qfile/qfile.h"

#include "tests/qfile/qfile_fixture.h"

#include <gtest/gtest.h>

namespace {

// Checks a typed stream's reads, seeks, version gates and error codes, first over a memory block
// and then over an open file. The input is built by hand, mostly from 32-bit words laid out low
// byte first, so the expected values follow from the bytes. Each test attaches a source, sets a
// version where gates matter, then reads in sequence, so an expectation depends on the position
// left by the calls before it.
std::vector<uint8_t> le_bytes(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> out;
    for (uint32_t w : words)
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

TEST(typed_stream, memory_reads_and_seeks_stay_inside_the_block)
{
    std::vector<uint8_t> block = le_bytes({ 7, 0xFFFFFFFE });
    typed_stream s;
    s.attach_memory(block.data(), 8, "a name much longer than the fifty-nine characters that fit into it");
    EXPECT_EQ(std::strlen(s.get_name()), 59u);
    EXPECT_EQ(s.read_i32(), 7);
    EXPECT_EQ(s.read_i32(), -2);
    EXPECT_EQ(s.error(), 0);
    EXPECT_EQ(s.read_i32(), 0);  // a third is refused
    EXPECT_EQ(s.error(), -1);

    // Origin 0 is absolute, 1 counts forward from the current position and 2 counts back from it:
    // from 4, offset 2 lands on 2, while offset 5 would give -1 and is refused. Landing on 8, the
    // block's end, is refused too, and a refused seek leaves the position alone.
    struct case_ {
        int start, offset, origin, result, position;
    } seeks[] = {
        { 0, 0, 0, -1, 0 }, { 0, 4, 0, 0, 4 }, { 0, 8, 0, -1, 0 },  { 0, 7, 1, 0, 7 },
        { 4, 4, 1, -1, 4 }, { 4, 2, 2, 0, 2 }, { 4, 5, 2, -1, 4 },  { 4, 1, 9, -1, 4 },
    };
    for (const auto& c : seeks) {
        s.attach_memory(block.data(), 8, nullptr);
        // A start of 0 needs no seek: attaching leaves the stream there, and an absolute seek to 0
        // is itself refused, as the first row expects.
        if (c.start)
            s.read(nullptr, 0), s.seek(c.start, 0);
        EXPECT_EQ(s.seek(c.offset, c.origin), c.result) << c.offset << "," << c.origin;
        EXPECT_EQ(s.tell(), c.position) << c.offset << "," << c.origin;
    }

    uint8_t out[8];
    s.attach_memory(block.data(), 8, nullptr);
    s.read_u8();
    EXPECT_EQ(s.read(out, 7), 7);  // exactly what remains
    s.attach_memory(block.data(), 8, nullptr);
    s.read_u8();
    EXPECT_EQ(s.read(out, 8), 0);  // one byte more is refused
    EXPECT_EQ(s.error(), -1);
}

TEST(typed_stream, memory_gates_and_short_records)
{
    std::vector<uint8_t> block = le_bytes({ 0x3F800000, 0x40000000 });  // 1.0f, 2.0f
    typed_stream s;
    s.attach_memory(block.data(), 8, "m");
    s.set_version(1);
    // A vector takes 12 bytes and the block has 8, so v keeps its 9s instead of taking the default
    // 4s.
    vector v(9, 9, 9);
    s.read_vector(&v, 5, vector(4, 4, 4));  // too few bytes: error, even under the gate
    EXPECT_EQ(s.error(), -1);
    EXPECT_EQ(v.x, 9.0f);

    s.attach_memory(block.data(), 8, "m");
    s.set_version(1);
    // Gate 2 is above version 1, so these three reads return their defaults and the position stays
    // at 0.
    EXPECT_EQ(s.read_i32_v(2, 55), 55);
    EXPECT_EQ(s.read_float(2, 3.0f), 3.0f);
    EXPECT_EQ(s.read_bool(2, true), true);
    EXPECT_EQ(s.tell(), 0);
    EXPECT_EQ(s.read_float(1, 3.0f), 1.0f);
    EXPECT_EQ(s.read_u32_v(0, 0), 0x40000000u);
    EXPECT_EQ(s.read_u8_v(0, 5), 0);  // past the end: 0, not the default
    EXPECT_EQ(s.error(), -1);

    std::vector<uint8_t> strings = { 5, 0, 'h', 'e', 'l', 'l', 'o', 'z', 'e', 'r', 'o', 0, 3, 0, 'a' };
    s.attach_memory(strings.data(), static_cast<int>(strings.size()), "s");
    char buffer[4];
    // Three characters and the terminator fill the buffer; the rest of "hello" is still consumed,
    // or the next read would not start at "zero".
    EXPECT_EQ(s.read_counted_string(buffer, 4), 3);
    EXPECT_STREQ(buffer, "hel");
    char zero[8];
    EXPECT_EQ(s.read_string(zero, 7), 4);
    EXPECT_STREQ(zero, "zero");
    dyn_string d;
    s.read_dyn_string(&d);  // length 3, one byte left
    EXPECT_EQ(s.error(), -1);
    EXPECT_STREQ(d.c_str(), "");

    int16_t values[4];
    std::vector<uint8_t> shorts = { 1, 0, 0xFF, 0xFF };
    s.attach_memory(shorts.data(), 4, "i");
    EXPECT_EQ(s.read_i16_array(values, 2), 0);
    EXPECT_EQ(values[1], -1);
    s.attach_memory(shorts.data(), 4, "i");
    // Three values need 6 bytes and only 4 are there.
    EXPECT_EQ(s.read_i16_array(values, 3), -1);
}

TEST(typed_stream, over_a_file_a_closed_gate_consumes_nothing)
{
    // Declared first, so destroyed last: the file system shuts down after the stream and file
    // object are gone.
    qfile_fixture fx;
    std::vector<uint8_t> bytes = le_bytes({ 0x3F800000, 0x40000000, 0x40400000, 0x40800000, 0x40A00000 });
    tarn::write_file(fx.dir / "s.bin", bytes);
    fx.start();
    file_add_path("", ".bin", 0);
    file_object file;
    ASSERT_EQ(file.open("s.bin", FILE_MODE_READ), FILE_OK);
    typed_stream s;
    s.attach_file(&file);
    s.set_version(3);
    EXPECT_EQ(file.get_version(), 3);
    EXPECT_STREQ(s.get_name(), "s.bin");
    vector v;
    // Starts with w at 0, so the 1 expected below shows that a closed gate still writes a default.
    quaternion q(0, 0, 0, 0);
    char text[8] = "x";
    s.read_vector(&v, 4, vector(7, 8, 9));
    s.read_quaternion(&q, 4);
    EXPECT_EQ(s.read_string(text, 7, 4, "dflt"), 4);
    EXPECT_EQ(s.tell(), 0);
    EXPECT_EQ(v.x, 7.0f);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_STREQ(text, "dflt");
    s.read_vector(&v, 3);
    EXPECT_EQ(v.x, 1.0f);
    EXPECT_EQ(v.z, 3.0f);
    EXPECT_EQ(s.read_float(0, 0), 4.0f);
    EXPECT_EQ(s.tell(), 16);
    // From 16 to 20, the file's end: allowed here, unlike over memory.
    EXPECT_EQ(s.seek(4, 1), 0);
    EXPECT_TRUE(s.at_end());
    EXPECT_EQ(s.read_i32(), 0);  // past the end over a file: the default
    EXPECT_EQ(s.error(), FILE_ERROR_SHORT_READ);
}

} // namespace
