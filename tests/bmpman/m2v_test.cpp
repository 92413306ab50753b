// ".m2v" picture sizes against streams that ffmpeg makes, and the MPEG-2 syntax
// helpers over known bits.
#include "qsdk/bmpman/bm_internal.h"
#include "qsdk/bmpman/m2v.h"
#include "tests/bmpman/bm_fixture.h"

#include <cstdlib>

namespace {

using m2v_sizes = bm_fixture;

TEST_F(m2v_sizes, SizesOfStreamsThatFfmpegMakes)
{
    if (!bmt::have(bmt::FFMPEG))
        TARN_ORACLE_MISSING("ffmpeg missing");
    struct case_ {
        int w, h;
    } cases[] = {{176, 144}, {354, 200}, {720, 576}, {1920, 1080}};
    for (const case_& c : cases) {
        const std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        tarn::run_result r = tarn::run(bmt::FFMPEG,
                                       {"-v", "error", "-f", "lavfi", "-i", "testsrc=size=" + size, "-frames:v", "1",
                                        "-c:v", "mpeg2video", "-f", "mpeg2video", "clip" + size + ".m2v"},
                                       dir.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    start();
    for (const case_& c : cases) {
        const std::string name = "clip" + std::to_string(c.w) + "x" + std::to_string(c.h) + ".m2v";
        SCOPED_TRACE(name);
        const std::string bytes = tarn::read_file(dir / name);
        int w = 0, h = 0;
        // On success the result is the length of the whole file in bytes, while the picture size
        // comes back through the pointers.
        EXPECT_EQ(m2v_read_size(name.c_str(), &w, &h), static_cast<int>(bytes.size()));
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);

        uint8_t* data = nullptr;
        ASSERT_EQ(m2v_load_file(name.c_str(), &data), static_cast<int>(bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data), bytes.size()), bytes);
        // The loader hands the buffer over to the caller, who releases it with free.
        std::free(data);

        int handle = bm_load(name.c_str());
        EXPECT_EQ(bm_get_format(handle), BM_FORMAT_1555);
        // The data size of a video bitmap is the length of its stream, not width times height
        // times two as the 1555 format would suggest.
        EXPECT_EQ(bm_get_data_size(handle), static_cast<int>(bytes.size()));
        int bw = 0, bh = 0;
        bm_get_width_height(handle, &bw, &bh);
        EXPECT_EQ(bw, c.w);
        EXPECT_EQ(bh, c.h);

        // After the sequence header come its extensions; the helper skips them up to
        // the group of pictures or the first picture.
        mpeg2_bit_reader reader(reinterpret_cast<const uint8_t*>(bytes.data()) + 12, bytes.size() - 12);
        // The reader starts 12 bytes in, which is the start code plus a sequence header that
        // carries no quantiser matrices of its own.
        EXPECT_EQ(mpeg2_skip_extensions_and_user_data(reader), 1);
        uint32_t code = reader.show_bits(32);
        // 0x1B8 starts a group of pictures and 0x100 a picture. Seeing the code here shows that
        // the helper stops in front of it without consuming it.
        EXPECT_TRUE(code == 0x1B8 || code == 0x100) << std::hex << code;
    }
}

TEST_F(m2v_sizes, NamesAreTriedWithTheVideoExtension)
{
    // After the start code come two 12-bit sizes: 0x2D0 is 720 and 0x240 is 576. Eight bytes are
    // enough for the reader.
    write("movie.m2v", {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33});
    // This one ends inside the width, so it opens but yields no size.
    write("short.m2v", {0, 0, 1, 0xB3, 0x2D});
    start();
    int w = 0, h = 0;
    // No movie.dat exists; the 8 returned is the length of movie.m2v.
    EXPECT_EQ(m2v_read_size("movie.dat", &w, &h), 8);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 576);
    EXPECT_EQ(m2v_read_size("short.m2v", &w, &h), 0);
    EXPECT_EQ(m2v_read_size("none.m2v", &w, &h), 0);
    // A pointer that is not null to begin with shows that a failed load clears it.
    uint8_t* data = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(m2v_load_file("none.m2v", &data), 0);
    EXPECT_EQ(data, nullptr);
    EXPECT_TRUE(bm_is_placeholder(bm_load("short.m2v")));
}

// Bits written most significant first.
struct bit_writer {
    std::vector<uint8_t> bytes;
    // 8 means that the last byte is full, so the first put() on an empty vector appends a byte
    // before touching back().
    int used = 8;
    // Appends the low n bits of value, n being at most 32. Fields need not end on byte borders:
    // after put(1, 4) the next field begins in the low half of the same byte.
    void put(uint32_t value, int n)
    {
        for (int i = n - 1; i >= 0; i--) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used));
            used++;
        }
    }
    // Declares the last byte full. Its unwritten bits are already zero because bytes are appended
    // as 0, and on a byte border nothing changes.
    void align()
    {
        used = 8;
    }
};

TEST(mpeg2_syntax, ExtensionsAndUserDataAreSkipped)
{
    bit_writer b;
    b.put(0x1B5, 32);  // sequence extension: 4 + 32 + 12 bits
    b.put(1, 4);
    b.put(0xABCDEF01u, 32);
    b.put(0xFFF, 12);
    b.align();
    b.put(0x1B2, 32);  // user data
    b.put(0x616263, 24);
    b.put(0x1B5, 32);  // sequence display extension with colour description
    b.put(2, 4);
    b.put(5, 3);
    b.put(1, 1);
    b.put(0x123456, 24);
    // The fields after this start code take 4 + 3 + 1 + 24 + 29 = 61 bits, so align() leaves three
    // zero bits before the next code.
    b.put(0x1FFFFFFF, 29);
    b.align();
    b.put(0x1B5, 32);  // picture coding extension with composite display
    b.put(8, 4);
    b.put(0xFFFF, 16);
    b.put(3, 2);
    b.put(0xFFF, 12);
    b.put(1, 1);
    b.put(0xFFFFF, 20);
    b.align();
    b.put(0x100, 32);  // a picture
    mpeg2_bit_reader r(b.bytes.data(), b.bytes.size());
    EXPECT_EQ(mpeg2_skip_extensions_and_user_data(r), 1);
    EXPECT_EQ(r.show_bits(32), 0x100u);

    bit_writer unknown;
    unknown.put(0x1B5, 32);
    // An extension with the identifier 3 is not skipped but reported with 0.
    unknown.put(3, 4);
    mpeg2_bit_reader u(unknown.bytes.data(), unknown.bytes.size());
    EXPECT_EQ(mpeg2_skip_extensions_and_user_data(u), 0);

    mpeg2_bit_reader empty(nullptr, 0);
    EXPECT_EQ(mpeg2_skip_extensions_and_user_data(empty), 1) << "the end reads as zero bits";
}

TEST(mpeg2_syntax, ExtraInformationQuantiserAndStuffing)
{
    bit_writer b;
    b.put(1, 1);
    b.put(0xAA, 8);
    b.put(1, 1);
    b.put(0x55, 8);
    b.put(0, 1);
    b.put(21, 5);  // quantiser scale code
    b.put(1, 1);
    b.put(15, 11);  // stuffing
    b.put(8, 11);   // escape
    b.put(1, 1);    // address increment "1"
    b.put(2, 11);   // neither
    mpeg2_bit_reader r(b.bytes.data(), b.bytes.size());
    // Each extra byte is announced by a 1 bit and the list ends with a 0 bit: 1 + 8 + 1 + 8 + 1 =
    // 19 bits.
    mpeg2_skip_extra_information(r);
    EXPECT_EQ(r.position(), 19u);
    // Six bits go by, from 19 to 25: the five of the code and the 1 bit after it. The code is
    // fetched through a separate call without the reader, so it is kept between calls.
    mpeg2_read_quantizer_scale(r);
    EXPECT_EQ(mpeg2_get_quantizer_scale_code(), 21);
    EXPECT_EQ(r.position(), 25u);
    // One call passes the stuffing and the escape, 11 bits each, and also takes the final 1 bit,
    // which brings the position to 48.
    EXPECT_EQ(mpeg2_skip_macroblock_stuffing(r), 1);
    EXPECT_EQ(r.position(), 25u + 11 + 11 + 1);
    EXPECT_EQ(mpeg2_skip_macroblock_stuffing(r), 0);
    EXPECT_EQ(r.position(), 48u) << "nothing consumed";
}

} // namespace
