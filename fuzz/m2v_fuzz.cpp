// Fuzz target: the video header reader and the stream syntax helpers on any bytes.
// The picture size is the sequence header's two 12-bit fields whenever 8 bytes are
// there; walking the stream with the skip helpers always ends, never moves back and
// never reads past the data.
#include "fuzz/fuzz_support.h"

#include "qsdk/bmpman/m2v.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int width = -1, height = -1;
    bool sized = m2v_parse_size(data, size, &width, &height);
    if (sized != (size >= static_cast<size_t>(M2V_HEADER_SIZE)))
        std::abort();
    if (sized) {
        // worked out here byte by byte: horizontal size in the top 12 bits of bytes
        // 4 to 7, vertical size in the next 12
        int w = data[4] << 4 | data[5] >> 4;
        int h = (data[5] & 15) << 8 | data[6];
        if (width != w || height != h)
            std::abort();
    }

    mpeg2_bit_reader reader(data, size);
    const uint64_t end = static_cast<uint64_t>(size) * 8;
    // each pass consumes at least a byte's worth, so the walk ends
    for (int pass = 0; reader.position() < end && pass < 4096; pass++) {
        const uint64_t before = reader.position();
        reader.next_start_code();
        mpeg2_skip_extensions_and_user_data(reader);
        mpeg2_skip_extra_information(reader);
        mpeg2_read_quantizer_scale(reader);
        if (mpeg2_get_quantizer_scale_code() < 0 || mpeg2_get_quantizer_scale_code() > 31)
            std::abort();
        mpeg2_skip_macroblock_stuffing(reader);
        if (reader.position() < before)
            std::abort();
        if (reader.position() - before < 8)
            reader.get_bits(8);
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include <vector>

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    // a sequence header of 320 x 240, then a sequence extension, user data, a
    // picture coding extension and a slice with stuffing
    std::vector<uint8_t> stream = { 0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, 0x13, 0xFF, 0xFF, 0xE0, 0x18 };
    std::vector<uint8_t> tail = { 0x00, 0x00, 0x01, 0xB5, 0x14, 0x8A, 0x00, 0x01, 0x00, 0x00,
                                  0x00, 0x00, 0x01, 0xB2, 'h', 'i', 0x00, 0x00, 0x01, 0xB5,
                                  0x8F, 0xFF, 0xF3, 0x41, 0x80, 0x00, 0x00, 0x01, 0x01, 0x12,
                                  0x01, 0xE0, 0x3C, 0x80 };
    stream.insert(stream.end(), tail.begin(), tail.end());
    std::vector<uint8_t> header(stream.begin(), stream.begin() + 8);
    return fuzz_write_seed(dir, "sequence.m2v", stream) && fuzz_write_seed(dir, "header.m2v", header);
}
#endif
