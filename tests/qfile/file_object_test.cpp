// File objects: buffered reads on both sides of the 32 KB buffer, disk and package
// giving the same bytes, reads stopping at an entry's end, version-gated typed
// reads, typed round trips, strings and lines, slots, attributes, the scrambler and
// the checksum.
#include "qsdk/qfile/qfile.h"

#include "qsdk/parse/parse.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/scrambler.h"
#include "tests/qfile/qfile_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using qpp_test::pattern_bytes;

// At 100000 bytes the data spans three full 32768-byte buffers (98304) and 1696 bytes more, so it
// has inner buffer edges as well as a last part that cannot fill a buffer.
constexpr size_t BIG = 100000;

// The same 100000 bytes on disk (as big.bin) and in a package (as pbig.bin), with a
// neighbour in the package after it.
struct two_sources : qfile_fixture {
    // Initialised before the constructor body runs, so both sources are written from this one
    // string, and the tests compare against it too.
    std::string bytes = pattern_bytes(BIG, 42);
    two_sources()
    {
        write("big.bin", bytes);
        // The 5000 'N' bytes give a read that overruns pbig.bin something to pick up. Without a
        // neighbour the package's own end could stop such a read and hide the error.
        write_package("ui.qpp", { { "pbig.bin", bytes }, { "neighbour.bin", std::string(5000, 'N') } });
        start(true);
        // Registration indexes the files that are there at that moment, so it has to follow the
        // writes. It puts big.bin in the name index; pbig.bin is not on disk, so its lookup falls
        // through to the package.
        file_add_path("", ".bin", 0);
    }
};

TEST(file_object, disk_and_package_reads_give_the_same_bytes_across_the_buffer_edge)
{
    two_sources fx;
    // each case: seek to `at`, then read the pieces in turn
    struct case_ {
        int at;
        std::vector<int> pieces;
    } cases[] = {
        { 0, { 32767, 2, 100 } },          // a small read straddling the buffer's end
        { 0, { 32768, 10 } },              // exactly 32768 bypasses the buffer; the next refills
        { 0, { 1, 40000, 1 } },            // a large read after a buffered one
        { 32760, { 16, 32768, 3 } },
        { 99990, { 20 } },                 // stops at the end of the file
        { 65536, { 0, 34464 } },
        { 5, { 100000 } },
    };
    for (const char* name : { "big.bin", "pbig.bin" }) {
        // Two cases end near the same place with different results: 65536 + 34464 is exactly
        // 100000 and must leave no error, while 5 + 100000 asks for five bytes too many and gets
        // 99995. The zero-length piece must return 0 and leave the position alone.
        for (const auto& c : cases) {
            // A new object for each case, because a stored error would spoil the reads that
            // follow. Leaving scope must also give the slot back: the loops open fourteen times
            // and four files can be open at once.
            file_object file;
            ASSERT_EQ(file.open(name, FILE_MODE_READ), FILE_OK) << name;
            EXPECT_EQ(file.size(), static_cast<int>(BIG));
            ASSERT_EQ(file.seek(c.at, 0), FILE_OK);
            size_t pos = static_cast<size_t>(c.at);
            for (int piece : c.pieces) {
                std::string got(static_cast<size_t>(piece), 0);
                int n = file.read(got.data(), piece);
                // With the position at 99990 and a piece of 20 this is min(20, 10) = 10. The
                // subtraction cannot wrap, since pos grows by what was expected and so stops at
                // BIG.
                size_t expected = std::min(static_cast<size_t>(piece), BIG - pos);
                ASSERT_EQ(n, static_cast<int>(expected)) << name << " at " << pos;
                EXPECT_EQ(got.substr(0, expected), fx.bytes.substr(pos, expected)) << name << " at " << pos;
                pos += expected;
                EXPECT_EQ(file.tell(), static_cast<int>(pos));
            }
            // Stopping exactly at the end is not an error, asking for more is: 99990 + 20 = 100010
            // expects FILE_ERROR_SHORT_READ, 65536 + 34464 = 100000 expects 0.
            bool short_read = pos == BIG && c.at + [&] { int s = 0; for (int p : c.pieces) s += p; return s; }() > static_cast<int>(BIG);
            EXPECT_EQ(file.error(), short_read ? FILE_ERROR_SHORT_READ : 0) << name;
        }
    }
}

TEST(file_object, seeks_inside_and_outside_the_buffer)
{
    two_sources fx;
    for (const char* name : { "big.bin", "pbig.bin" }) {
        file_object file;
        ASSERT_EQ(file.open(name, FILE_MODE_READ), FILE_OK);
        uint8_t b;
        struct case_ {
            // Origins count from the start (0), the current position (1) and the end (2). The
            // order of the cases matters, because each read moves one byte on: after the byte at
            // 10 the position is 11, so 5 from there is 16; after 40000 it is 40001, so -30000
            // lands on 10001.
            int offset, origin, position;
        } cases[] = { { 10, 0, 10 }, { 5, 1, 16 }, { -1, 2, 99999 }, { 40000, 0, 40000 }, { -30000, 1, 10001 }, { 0, 0, 0 } };
        for (const auto& c : cases) {
            ASSERT_EQ(file.seek(c.offset, c.origin), FILE_OK);
            ASSERT_EQ(file.read(&b, 1), 1);
            EXPECT_EQ(b, static_cast<uint8_t>(fx.bytes[static_cast<size_t>(c.position)])) << name << " " << c.position;
        }
        // A target before the start of the file is refused with an error code, not clamped to 0.
        EXPECT_EQ(file.seek(-5, 0), FILE_ERROR_IO);
    }
}

TEST(file_object, reads_stop_at_the_end_of_a_package_entry)
{
    two_sources fx;
    // 100 is small enough to go through the buffer. 40000 and 200000 are at or above 32768 and
    // take the direct path, so both paths have to apply the entry's end themselves.
    for (int ask : { 100, 40000, 200000 }) {
        file_object file;
        ASSERT_EQ(file.open("pbig.bin", FILE_MODE_READ), FILE_OK);
        ASSERT_EQ(file.seek(static_cast<int>(BIG) - 50, 0), FILE_OK);
        // The '?' filling shows how far the read wrote: 50 bytes are left in the entry, and
        // whatever lies behind them in the caller's memory must still be '?'.
        std::string got(static_cast<size_t>(ask), '?');
        EXPECT_EQ(file.read(got.data(), ask), 50) << ask;
        EXPECT_EQ(got.substr(0, 50), fx.bytes.substr(BIG - 50)) << ask;
        EXPECT_EQ(got.substr(50), std::string(static_cast<size_t>(ask) - 50, '?')) << "read on, asking " << ask;
        EXPECT_EQ(file.error(), FILE_ERROR_SHORT_READ);
        EXPECT_TRUE(file.at_end());
        // once an error is stored: raw reads give nothing, typed reads their defaults
        EXPECT_EQ(file.read(got.data(), 1), 0);
        // Seeking back does not clear the stored error. Four good bytes lie at offset 0, yet the
        // typed read still returns its default of -7.
        file.seek(0, 0);
        EXPECT_EQ(file.read_i32(0, -7), -7);
    }
}

TEST(file_object, gated_reads_consume_nothing_even_at_the_buffer_edge)
{
    qfile_fixture fx;
    std::string bytes = pattern_bytes(70000, 9);
    fx.write("g.bin", bytes);
    fx.start();
    file_add_path("", ".bin", 0);
    // The offsets place a four-byte read around file offset 32768: from 32764 it ends exactly
    // there, from 32766 it has two bytes on each side, from 32767 one byte before and three after.
    for (int at : { 0, 32762, 32764, 32766, 32767, 65530 }) {
        file_object file;
        ASSERT_EQ(file.open("g.bin", FILE_MODE_READ), FILE_OK);
        // The first argument of a typed read is the version that introduced the field. With the
        // file at version 5, a field of version 6 is skipped and gets its default, while one of
        // version 5 is read.
        file.set_version(5);
        ASSERT_EQ(file.seek(at, 0), FILE_OK);
        vector v;
        matrix m;
        quaternion q;
        color c;
        char text[8];
        EXPECT_EQ(file.read_i32(6, 1234), 1234);
        EXPECT_EQ(file.read_float(6, 2.5f), 2.5f);
        EXPECT_EQ(file.read_bool(6, true), true);
        file.read_vector(&v, 6, vector(1, 2, 3));
        // No default can be seen at this call, nor at the quaternion's below: the skipped read has
        // to leave an identity, which the checks on rvec.x and w look for.
        file.read_matrix(&m, 6);
        file.read_quaternion(&q, 6);
        file.read_color(&c, 6, color(1, 2, 3, 4));
        EXPECT_EQ(file.read_counted_string(text, sizeof(text), 6, "default text"), 7);
        EXPECT_STREQ(text, "default");  // cut to the buffer with its zero
        uint8_t raw[8];
        // A raw read takes its version last. When skipped it returns 0 bytes, and unlike a short
        // read it stores no error, as the check at the end of the loop shows.
        EXPECT_EQ(file.read(raw, 8, 6), 0);
        EXPECT_EQ(v.y, 2.0f);
        EXPECT_EQ(m.rvec.x, 1.0f);
        EXPECT_EQ(q.w, 1.0f);
        EXPECT_EQ(c, color(1, 2, 3, 4));
        // A skipped field must not move the position, or all later fields of an older file would
        // be read from the wrong place.
        EXPECT_EQ(file.tell(), at) << at;
        // the gate open: the same bytes, straddling the buffer's edge
        int32_t expected;
        // Copied and not cast, because offsets such as 32767 are not aligned for an int32_t.
        std::memcpy(&expected, bytes.data() + at, 4);
        EXPECT_EQ(file.read_i32(5, 0), expected) << at;
        EXPECT_EQ(file.error(), 0);
    }
}

// The order of the calls is a contract with the test below, whose size sum, fixed offsets and
// sequence of reads all follow it. A call added here needs a matching change in each of the three.
void write_all_types(file_object& file)
{
    file.write_bool(true);
    file.write_u8(250);
    file.write_i8(-5);
    file.write_i16(-12345);
    file.write_u16(54321);
    file.write_i32(-123456789);
    file.write_u32(0xDEADBEEF);
    file.write_float(-1.5f);
    file.write_vector(vector(1, 2, 3));
    file.write_quaternion(quaternion(0.1f, 0.2f, 0.3f, 0.4f));
    file.write_matrix(matrix(vector(1, 2, 3), vector(4, 5, 6), vector(7, 8, 9)));
    file.write_matrix43(matrix43(vector(1, 2, 3), vector(4, 5, 6), vector(7, 8, 9), vector(10, 11, 12)));
    file.write_color(color(10, 20, 30, 40));
    file.write_counted_string("counted");
    file.write_cstring("zero ended");
    // A null pointer is written as an empty string and not left out: here a two-byte length of
    // zero, and in the next call a single zero byte. The test reads them back as a u16 and a u8.
    file.write_counted_string(nullptr);
    file.write_cstring(nullptr);
}

TEST(file_object, typed_writes_read_back_in_their_layouts)
{
    qfile_fixture fx;
    fx.start();
    file_add_path("", ".dat", 0);
    {
        // The block ends the writing object's life before the raw bytes are examined, and the name
        // becomes free for the reading object further down.
        file_object file;
        ASSERT_EQ(file.open("t.dat", FILE_MODE_WRITE), FILE_OK);
        write_all_types(file);
        EXPECT_EQ(file.error(), 0);
        // written under a temporary name: the real name appears at close
        EXPECT_FALSE(tarn::file_exists(fx.dir / "t.dat"));
        EXPECT_EQ(file.close(), FILE_OK);
    }
    std::string raw = tarn::read_file(fx.dir / "t.dat");
    // One term per call in write_all_types, 158 bytes in all. Nothing is padded: the seven integer
    // and bool fields take 15 bytes. "counted" is 2 bytes of length and 7 characters, "zero ended"
    // is 10 characters and its zero.
    ASSERT_EQ(raw.size(), 1u + 1 + 1 + 2 + 2 + 4 + 4 + 4 + 12 + 16 + 36 + 48 + 4 + 9 + 11 + 2 + 1);
    // The copy through memcpy is needed because the first float starts at offset 15, which is not
    // aligned for direct access.
    auto f32 = [&](size_t at) {
        float v;
        std::memcpy(&v, raw.data() + at, 4);
        return v;
    };
    // The bytes are true, 250, -5 as 0xFB, then -12345, which is 0xCFC7 stored with its low byte
    // first.
    EXPECT_EQ(raw.substr(0, 5), std::string("\x01\xfa\xfb\xc7\xcf", 5));
    EXPECT_EQ(f32(15), -1.5f);
    // a matrix is stored fvec, rvec, uvec
    size_t m = 15 + 4 + 12 + 16;
    // The matrix starts at offset 47. Its constructor takes rvec, uvec, fvec, so the 7 found first
    // is fvec.x, then rvec.x at 59 and uvec.x at 71.
    EXPECT_EQ(f32(m), 7.0f);
    EXPECT_EQ(f32(m + 12), 1.0f);
    EXPECT_EQ(f32(m + 24), 4.0f);
    // a matrix43 column by column, then the position
    size_t m43 = m + 36;
    // The first three values are the x components of rvec, uvec and fvec (1, 4, 7), then the y and
    // the z components. This differs from the plain matrix above, which keeps each vector
    // together.
    const float columns[12] = { 1, 4, 7, 2, 5, 8, 3, 6, 9, 10, 11, 12 };
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(f32(m43 + 4 * static_cast<size_t>(i)), columns[i]) << i;

    // the serialize family reads what it wrote
    file_add_path("", ".dat", 0);
    file_object file;
    // The absolute name goes past the name index, so this open does not depend on whether t.dat
    // was indexed.
    ASSERT_EQ(file.open((fx.root() + "t.dat").c_str(), FILE_MODE_READ), FILE_OK);
    bool b = false;
    uint8_t u8 = 0;
    int8_t i8 = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    int32_t i32 = 0;
    uint32_t u32 = 0;
    float f = 0;
    vector v;
    quaternion q;
    matrix mx;
    matrix43 mx43;
    color c;
    dyn_string counted;
    // The file is open for reading, so these calls fill their targets. They must come in the order
    // of write_all_types, since the file holds no tags that could show a mismatch.
    file.serialize_bool(&b);
    file.serialize_u8(&u8);
    file.serialize_i8(&i8);
    file.serialize_i16(&i16);
    file.serialize_u16(&u16);
    file.serialize_i32(&i32);
    file.serialize_u32(&u32);
    file.serialize_float(&f);
    file.serialize_vector(&v);
    file.serialize_quaternion(&q);
    file.serialize_matrix(&mx);
    file.serialize_matrix43(&mx43);
    file.serialize_color(&c);
    file.serialize_dyn_string(&counted);
    dyn_string cstring;
    file.read_cstring(&cstring);
    EXPECT_TRUE(b);
    EXPECT_EQ(u8, 250);
    EXPECT_EQ(i8, -5);
    EXPECT_EQ(i16, -12345);
    EXPECT_EQ(u16, 54321);
    EXPECT_EQ(i32, -123456789);
    EXPECT_EQ(u32, 0xDEADBEEFu);
    EXPECT_EQ(f, -1.5f);
    EXPECT_EQ(v.z, 3.0f);
    // Exact comparison of floats is right here: the four bytes are stored and loaded without any
    // arithmetic, so even 0.1f comes back bit for bit.
    EXPECT_EQ(q.x, 0.1f);
    EXPECT_EQ(q.w, 0.4f);
    EXPECT_EQ(mx.rvec.x, 1.0f);
    EXPECT_EQ(mx.uvec.y, 5.0f);
    EXPECT_EQ(mx.fvec.z, 9.0f);
    EXPECT_EQ(mx43.orient.rvec.y, 2.0f);
    EXPECT_EQ(mx43.orient.uvec.x, 4.0f);
    EXPECT_EQ(mx43.position.z, 12.0f);
    EXPECT_EQ(c, color(10, 20, 30, 40));
    EXPECT_STREQ(counted.c_str(), "counted");
    EXPECT_STREQ(cstring.c_str(), "zero ended");
    // The length of the null counted string; the u8 after it is the terminator of the null
    // zero-ended string. With these two all 158 bytes are used up, and at_end is true while no
    // error is stored.
    EXPECT_EQ(file.read_u16(), 0);
    EXPECT_EQ(file.read_u8(), 0);
    EXPECT_EQ(file.error(), 0);
    EXPECT_TRUE(file.at_end());
    // past the end: -1 stored, and defaults from then on
    EXPECT_EQ(file.read_i32(0, 99), 99);
    EXPECT_EQ(file.error(), FILE_ERROR_SHORT_READ);
    EXPECT_EQ(file.read_float(0, 4.0f), 4.0f);
}

TEST(file_object, strings_and_lines)
{
    qfile_fixture fx;
    std::string forty(40, 'x');
    // The layout is 40 characters and a zero (0 to 40), a two-byte length of 10 with the low byte
    // first (41, 42), ten digits (43 to 52), then the lines. The lengths passed to std::string
    // keep the embedded zeros.
    std::string data = forty + std::string(1, '\0') + std::string("\x0a\x00", 2) + "0123456789" + "ab\r\n\r\ncd";
    fx.write("s.bin", data);
    fx.start();
    file_add_path("", ".bin", 0);
    file_object file;
    ASSERT_EQ(file.open("s.bin", FILE_MODE_READ), FILE_OK);
    char buffer[64];
    // The limit here does not count the terminator: 32 characters are kept and a zero follows, so
    // the caller needs 33 bytes. For read_counted_string and the char version of read_line the
    // size includes the zero.
    EXPECT_EQ(file.read_string(buffer, 32), 32);  // keeps 32, consumes all 40 and the zero
    EXPECT_EQ(std::string(buffer), forty.substr(0, 32));
    EXPECT_EQ(file.tell(), 41);
    EXPECT_EQ(file.read_counted_string(buffer, 8), 7);  // length 10: keeps 7, consumes 10
    EXPECT_STREQ(buffer, "0123456");
    EXPECT_EQ(file.tell(), 53);
    dyn_string line;
    // The returned length leaves out the carriage return and line feed. The empty line between
    // "ab" and "cd" is not handed out: the next call goes straight to "cd".
    EXPECT_EQ(file.read_line(&line), 2);
    EXPECT_STREQ(line.c_str(), "ab");
    EXPECT_EQ(file.read_line(buffer, 2), 1);  // "cd" into 2 bytes keeps "c"
    EXPECT_STREQ(buffer, "c");
}

TEST(file_object, a_colour_read_past_the_end_gives_255_per_missing_component)
{
    qfile_fixture fx;
    fx.write("c.bin", std::string("\x0a\x14", 2));
    fx.start();
    file_add_path("", ".bin", 0);
    file_object file;
    ASSERT_EQ(file.open("c.bin", FILE_MODE_READ), FILE_OK);
    color c(1, 2, 3, 4);
    // The components are read one at a time, each with its own default of 255, so the two bytes in
    // the file survive as 10 and 20. The caller's default counts when the version skips the field,
    // which version 0 does not do.
    file.read_color(&c, 0, color(5, 6, 7, 8));
    EXPECT_EQ(c, color(10, 20, 255, 255)) << "two bytes there, two past the end";
    EXPECT_NE(file.error(), 0);
    file.read_color(&c, 0, color(5, 6, 7, 8));
    EXPECT_EQ(c, color(255, 255, 255, 255)) << "not the caller's default";
}

TEST(file_object, counted_strings_at_and_around_the_buffer_room)
{
    // A buffer of 8 holds 7 characters and the zero: a stored length of exactly 8
    // keeps 7 and skips one. The buffer is its own allocation, so a write one past
    // it is seen.
    struct case_ {
        // What is kept is the smaller of stored and 7, so 7 and 8 are the two sides of the edge: 7
        // fits whole with its zero, 8 loses its last character.
        int stored, kept;
    } cases[] = { { 0, 0 }, { 6, 6 }, { 7, 7 }, { 8, 7 }, { 9, 7 } };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.stored);
        qfile_fixture fx;
        std::string text = "abcdefghijk";
        // The length is two bytes, low byte first. The 'Z' behind the text is a marker: a reader
        // that left the excess unread would return 'h' from the next read when 8 or 9 are stored.
        std::string bytes = std::string(1, static_cast<char>(c.stored)) + std::string(1, '\0') +
                            text.substr(0, static_cast<size_t>(c.stored)) + "Z";
        fx.write("s.bin", bytes);
        fx.start();
        file_add_path("", ".bin", 0);
        // The file object and the memory stream have to agree on the same bytes, so both run
        // against the same expectations.
        for (bool through_stream : { false, true }) {
            SCOPED_TRACE(through_stream ? "typed stream over memory" : "file object");
            auto buffer = std::make_unique<char[]>(8);
            int kept = 0;
            int next = 0;
            if (through_stream) {
                typed_stream s;
                // The length is passed explicitly because the data holds zero bytes. The string is
                // declared outside this loop, so it outlives the stream.
                s.attach_memory(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()), "s");
                kept = s.read_counted_string(buffer.get(), 8);
                next = s.read_u8_v(0, 0);
            } else {
                file_object file;
                ASSERT_EQ(file.open("s.bin", FILE_MODE_READ), FILE_OK);
                kept = file.read_counted_string(buffer.get(), 8);
                next = file.read_u8(0, 0);
            }
            EXPECT_EQ(kept, c.kept);
            EXPECT_EQ(std::string(buffer.get()), text.substr(0, static_cast<size_t>(c.kept)));
            EXPECT_EQ(next, 'Z') << "every stored character consumed";
        }
    }
}

TEST(file_object, five_open_files_need_five_slots)
{
    qfile_fixture fx;
    for (int i = 0; i < 5; i++)
        fx.write(qpp_test::numbered("f", i, ".bin"), "x");
    fx.start();
    file_add_path("", ".bin", 0);
    // There are four slots, numbered from 0. The fifth open fails without harm to the object,
    // which can be opened again once files[1] is closed and then gets the slot that was freed,
    // number 1.
    file_object files[5];
    for (int i = 0; i < 4; i++)
        ASSERT_EQ(files[i].open((qpp_test::numbered("f", i, ".bin")).c_str(), FILE_MODE_READ), FILE_OK);
    EXPECT_EQ(files[4].open("f4.bin", FILE_MODE_READ), FILE_ERROR_NO_SLOT);
    EXPECT_EQ(files[1].close(), FILE_OK);
    EXPECT_EQ(files[4].open("f4.bin", FILE_MODE_READ), FILE_OK);
    EXPECT_EQ(files[4].slot(), 1);
}

TEST(file_object, package_files_refuse_changes_and_disk_files_take_them)
{
    two_sources fx;
    file_object pack;
    // Finding is enough for the attribute, rename and remove calls below; the file is not opened
    // and uses no slot.
    ASSERT_TRUE(pack.find("pbig.bin"));
    EXPECT_EQ(pack.get_attributes(), 3);
    EXPECT_EQ(pack.remove(), FILE_ERROR_IN_PACKAGE);
    EXPECT_EQ(pack.rename("x.bin"), FILE_ERROR_IN_PACKAGE);
    EXPECT_EQ(pack.set_attributes(FILE_ATTR_READ_ONLY), FILE_ERROR_IN_PACKAGE);
    EXPECT_EQ(pack.clear_attributes(FILE_ATTR_READ_ONLY), FILE_ERROR_IN_PACKAGE);
    char path[FILE_PATH_SIZE];
    uint32_t offset = 0;
    EXPECT_TRUE(pack.get_package_location(path, &offset));
    EXPECT_EQ(offset, 2u * 2048);

    file_object disk;
    ASSERT_TRUE(disk.find("big.bin"));
    EXPECT_EQ(disk.get_attributes() & FILE_ATTR_READ_ONLY, 0);
    EXPECT_EQ(disk.set_attributes(FILE_ATTR_READ_ONLY), FILE_OK);
    if (geteuid() != 0) {  // root writes everywhere: the permission bit is all there is to see
        EXPECT_NE(disk.get_attributes() & FILE_ATTR_READ_ONLY, 0);
    }
    EXPECT_EQ(disk.clear_attributes(FILE_ATTR_READ_ONLY), FILE_OK);
    EXPECT_EQ(disk.get_attributes() & FILE_ATTR_READ_ONLY, 0);
    EXPECT_EQ(disk.rename("renamed.bin"), FILE_OK);
    EXPECT_TRUE(tarn::file_exists(fx.dir / "renamed.bin"));
    // No name is given, so this only deletes the right file if the object took over the new name
    // from the rename before it.
    EXPECT_EQ(disk.remove(), FILE_OK);
    EXPECT_FALSE(tarn::file_exists(fx.dir / "renamed.bin"));
    file_object gone;
    EXPECT_EQ(gone.remove("nothing.bin"), FILE_ERROR_NOT_FOUND);
    // The error code comes back in place of a size, so a caller has to check for it before using
    // the result as a length.
    EXPECT_EQ(gone.size("nothing.bin"), FILE_ERROR_NOT_FOUND);
}

TEST(file_object, a_write_that_failed_leaves_the_old_file)
{
    qfile_fixture fx;
    fx.write("keep.dat", "old contents");
    fx.start();
    file_add_path("", ".dat", 0);
    file_object file;
    ASSERT_EQ(file.open("keep.dat", FILE_MODE_WRITE), FILE_OK);
    file.write_cstring("new");
    // The misplaced read gives its default and stores an error. That error makes close fail, and
    // the data written so far under the temporary name does not replace keep.dat.
    EXPECT_EQ(file.read_u8(0, 7), 7);  // reading a file open for writing is an error
    EXPECT_NE(file.error(), 0);
    EXPECT_NE(file.close(), FILE_OK);
    EXPECT_EQ(tarn::read_file(fx.dir / "keep.dat"), "old contents");

    // The same object is used again: opening starts without the earlier error. Append keeps the 12
    // old bytes, and write_line adds a bare line feed after its text.
    ASSERT_EQ(file.open("keep.dat", FILE_MODE_WRITE | FILE_MODE_APPEND), FILE_OK);
    file.write_line("!");
    EXPECT_EQ(file.close(), FILE_OK);
    EXPECT_EQ(tarn::read_file(fx.dir / "keep.dat"), "old contents!\n");
}

TEST(file_object, scrambled_files_read_back)
{
    qfile_fixture fx;
    fx.start();
    file_add_path("", ".dat", 0);
    const char plain[] = "0123456789";
    for (const char* name : { "one.dat", "two.dat" }) {
        file_object file;
        ASSERT_EQ(file.open(name, FILE_MODE_WRITE), FILE_OK);
        // The key is set after opening and before the first byte, so the key stream starts at the
        // beginning of the file. The reader below does the same.
        file.set_scrambler_key(0x5EED);
        char copy[11];
        std::memcpy(copy, plain, sizeof(copy));
        // One file is written in a single call and the other as 5 + 5 bytes. They come out equal
        // only if the key stream runs on between calls and does not start again with each write.
        if (std::string(name) == "one.dat") {
            file.write(copy, 10);
        } else {
            file.write(copy, 5);
            file.write(copy + 5, 5);
        }
        EXPECT_STREQ(copy, plain);  // the caller's bytes are unchanged
        EXPECT_EQ(file.close(), FILE_OK);
    }
    std::string one = tarn::read_file(fx.dir / "one.dat");
    EXPECT_EQ(one, tarn::read_file(fx.dir / "two.dat"));
    EXPECT_NE(one, std::string(plain));

    file_object file;
    ASSERT_EQ(file.open((fx.root() + "one.dat").c_str(), FILE_MODE_READ), FILE_OK);
    file.set_scrambler_key(0x5EED);
    char back[11] = {};
    // The pieces of 3 and 7 differ from both ways of writing, so reading too must carry the stream
    // across calls.
    EXPECT_EQ(file.read(back, 3), 3);
    EXPECT_EQ(file.read(back + 3, 7), 7);
    EXPECT_STREQ(back, plain);
}

// Known answers: the key stream is part of the file format (a scrambled file must
// read back in every build), and a round trip cannot see a stream that is wrong the
// same way both ways. Worked out from the registers' rules with the fixed seeds and
// masks: seeds 0x13579BDF, 0x2468ACE0, 0xFDB97531; feedback 0x80000057,
// 0x80000061, 0x80000029; fill 0x40000000, 0x20000000, 0x10000000.
TEST(scrambler, known_key_streams)
{
    struct case_ {
        uint32_t key[3];
        uint8_t stream[16];
        // The registers after 16 bytes. They catch a generator that gives the right first bytes
        // but has drifted in state, which would show only later in a longer file.
        uint32_t after[3];
    } cases[] = {
        { { 0x5EED, 0, 0 },
          { 0x40, 0x58, 0xC9, 0x21, 0x10, 0xA8, 0x86, 0x2C, 0xB0, 0xCA, 0x14, 0xA2, 0x86, 0x4C, 0x23, 0x19 },
          { 0x7fdb331a, 0xbb7ee7f2, 0x3f7bbeec } },
        { { 0, 0, 0 },
          { 0x41, 0x23, 0x31, 0x22, 0x05, 0x42, 0x88, 0xCD, 0x29, 0x30, 0x52, 0x8A, 0x15, 0x86, 0x46, 0x09 },
          { 0xefdf87bb, 0x0dfb9eef, 0x5fef77e0 } },
        { { 1, 2, 3 },
          { 0x68, 0x8A, 0x23, 0x03, 0x08, 0x4C, 0x26, 0xA4, 0x98, 0xCA, 0x92, 0x19, 0x24, 0x84, 0xA6, 0x05 },
          { 0x1fcffce2, 0xb9befba0, 0x917df704 } },
    };
    for (const case_& c : cases) {
        scrambler_state s;
        scrambler_seed(&s, c.key);
        uint8_t bytes[16] = {};
        scrambler_process(&s, bytes, 16);
        for (int i = 0; i < 16; i++)
            EXPECT_EQ(bytes[i], c.stream[i]) << c.key[0] << " byte " << i;
        uint32_t words[3];
        scrambler_save(&s, words);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(words[i], c.after[i]) << c.key[0] << " register " << i;
    }

    // a file written with key 0x5EED: zero bytes become the stream itself
    qfile_fixture fx;
    fx.start();
    file_add_path("", ".dat", 0);
    file_object file;
    ASSERT_EQ(file.open("zero.dat", FILE_MODE_WRITE), FILE_OK);
    file.set_scrambler_key(0x5EED);
    char zeros[16] = {};
    file.write(zeros, 16);
    EXPECT_EQ(file.close(), FILE_OK);
    // The file is compared with the stream of key { 0x5EED, 0, 0 }, which ties the single word
    // given to set_scrambler_key to the first of the three key words.
    EXPECT_EQ(tarn::read_file(fx.dir / "zero.dat"),
              std::string(reinterpret_cast<const char*>(cases[0].stream), 16));
}

TEST(scrambler, process_twice_restores_and_zero_words_take_the_default_seeds)
{
    uint32_t zero[3] = { 0, 0, 0 };
    scrambler_state a, b;
    scrambler_seed(&a, zero);
    uint32_t defaults[3];
    scrambler_save(&a, defaults);
    // Registers saved before any byte is processed can serve as a key themselves: seeding from
    // them has to give the same stream again.
    scrambler_seed(&b, defaults);
    std::string data = pattern_bytes(300, 3);
    std::string x = data, y = data;
    scrambler_process(&a, reinterpret_cast<uint8_t*>(x.data()), 300);
    scrambler_process(&b, reinterpret_cast<uint8_t*>(y.data()), 300);
    EXPECT_EQ(x, y);
    EXPECT_NE(x, data);
    // Processing has moved the registers on by 300 bytes. Without seeding again the second pass
    // would use the following part of the stream and would not restore the data.
    scrambler_seed(&a, zero);
    scrambler_process(&a, reinterpret_cast<uint8_t*>(x.data()), 300);
    EXPECT_EQ(x, data);
}

TEST(file_object, checksum_of_a_file_matches_the_text_checksum)
{
    qfile_fixture fx;
    fx.write("abc.txt", "abc");
    std::string big = pattern_bytes(5000, 8);
    fx.write("big.txt", big);
    fx.start();
    file_add_path("", ".txt", 0);
    file_object file;
    // Starts at a value that is not the answer, so a call that reports success without storing a
    // result is noticed.
    uint32_t crc = 1;
    EXPECT_EQ(file.compute_crc(&crc, "abc.txt"), FILE_OK);
    // A fixed value pins the algorithm itself. The larger file is compared with crc32_state, which
    // alone would not notice a change made to both sides.
    EXPECT_EQ(crc, 0xCA6598D0u);
    EXPECT_FALSE(file.is_open());
    crc32_state reference;
    reference.update(big.data(), static_cast<int>(big.size()));
    ASSERT_EQ(file.open("big.txt", FILE_MODE_READ), FILE_OK);
    // The sum has to cover all 5000 bytes from the start, wherever the position stands, and must
    // not disturb a caller in the middle of reading.
    file.seek(77, 0);
    EXPECT_EQ(file.compute_crc(&crc), FILE_OK);
    EXPECT_EQ(crc, reference.value());
    EXPECT_EQ(file.tell(), 77);  // the position is put back
}

TEST(file_object, arrays)
{
    qfile_fixture fx;
    fx.start();
    file_add_path("", ".dat", 0);
    const int32_t ints[3] = { 1, -2, 3 };
    const int16_t shorts[2] = { -4, 5 };
    const vector vectors[2] = { { 1, 2, 3 }, { 4, 5, 6 } };
    {
        // There is no call to close: the end of the block has to finish the file, so that a.dat
        // exists under its real name when it is opened for reading.
        file_object file;
        ASSERT_EQ(file.open("a.dat", FILE_MODE_WRITE), FILE_OK);
        EXPECT_EQ(file_write_i32_array(&file, ints, 3), 0);
        EXPECT_EQ(file_write_i16_array(&file, shorts, 2), 0);
        EXPECT_EQ(file_write_vector_array(&file, vectors, 2), 0);
    }
    file_object file;
    ASSERT_EQ(file.open((fx.root() + "a.dat").c_str(), FILE_MODE_READ), FILE_OK);
    int32_t i[3];
    int16_t s[2];
    vector v[3];
    EXPECT_EQ(file_read_i32_array(&file, i, 3), 0);
    EXPECT_EQ(file_read_i16_array(&file, s, 2), 0);
    EXPECT_EQ(file_read_vector_array(&file, v, 2), 0);
    EXPECT_EQ(i[1], -2);
    EXPECT_EQ(s[0], -4);
    EXPECT_EQ(v[1].y, 5.0f);
    // All 40 bytes (12 + 4 + 24) are read by now. Zero elements at the end of the file still
    // succeed, while one element more returns the file's error code.
    EXPECT_EQ(file_read_i32_array(&file, i, 0), 0);
    EXPECT_EQ(file_read_i32_array(&file, i, 1), FILE_ERROR_SHORT_READ);
}

} // namespace
