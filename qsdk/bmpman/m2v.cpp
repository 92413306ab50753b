// ".m2v" picture sizes and the MPEG-2 syntax helpers.
#include "qsdk/bmpman/m2v.h"

#include "qsdk/bmpman/bm_internal.h"

#include <cstdint>
#include <cstdlib>

namespace {

// Both start codes are compared against a 32-bit peek, so they include the 00 00 01 prefix: 0x1B2
// is the bytes 00 00 01 B2.
constexpr uint32_t MPEG2_USER_DATA_START = 0x1B2;
constexpr uint32_t MPEG2_EXTENSION_START = 0x1B5;
// The next three are the 4-bit identifiers that follow an extension start code.
constexpr uint32_t MPEG2_SEQUENCE_EXTENSION = 1;
constexpr uint32_t MPEG2_SEQUENCE_DISPLAY_EXTENSION = 2;
constexpr uint32_t MPEG2_PICTURE_CODING_EXTENSION = 8;
// These two are compared with 11-bit peeks: 15 is 00000001111 and 8 is 00000001000.
constexpr uint32_t MPEG2_MACROBLOCK_STUFFING = 15;
constexpr uint32_t MPEG2_MACROBLOCK_ESCAPE = 8;

// One value shared by all readers: a later read through another reader replaces it, and it is 0
// until the first read.
int mpeg2_quantizer_scale_code = 0;

bool open_m2v(bm_file* f, const char* name)
{
    if (!name || !*name)
        return false;
    if (f->open(name, BM_ALL_PATHS))
        return true;
    char m2v_name[520];
    file_change_extension(m2v_name, sizeof(m2v_name), name, ".m2v");
    return f->open(m2v_name, BM_ALL_PATHS);
}

} // namespace

bool m2v_parse_size(const uint8_t* data, size_t size, int* width, int* height)
{
    if (size < static_cast<size_t>(M2V_HEADER_SIZE))
        return false;
    // Bytes 4 to 7 form one big-endian word: 2D 01 E0 xx gives 0x2D0 = 720 from the top 12 bits
    // and 0x1E0 = 480 from the next 12. The casts come before the shifts because a plain byte
    // would be promoted to a signed int, and a shift by 24 could reach its sign bit.
    uint32_t value = static_cast<uint32_t>(data[4]) << 24 | static_cast<uint32_t>(data[5]) << 16 |
                     static_cast<uint32_t>(data[6]) << 8 | data[7];
    *width = static_cast<int>(value >> 20);
    *height = static_cast<int>((value >> 8) & 0xFFF);
    return true;
}

int m2v_read_size(const char* name, int* width, int* height)
{
    bm_file f;
    // The size is answered as an int, so a longer file is refused before the cast below.
    if (!open_m2v(&f, name) || f.size() > INT32_MAX)
        return 0;
    uint8_t bytes[M2V_HEADER_SIZE];
    if (!f.read_at(0, bytes, sizeof(bytes)))
        return 0;
    // The answer can be ignored: the array has exactly the length the parser asks for.
    m2v_parse_size(bytes, sizeof(bytes), width, height);
    return static_cast<int>(f.size());
}

int m2v_load_file(const char* name, uint8_t** data)
{
    *data = nullptr;
    bm_file f;
    // An empty file counts as a failure, since 0 is the failure answer; *data is already null
    // here.
    if (!open_m2v(&f, name) || f.size() <= 0 || f.size() > INT32_MAX)
        return 0;
    uint8_t* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(f.size())));
    if (!block)
        return 0;
    if (!f.read_at(0, block, static_cast<size_t>(f.size()))) {
        std::free(block);
        return 0;
    }
    *data = block;
    return static_cast<int>(f.size());
}

uint32_t mpeg2_bit_reader::show_bits(int n) const
{
    uint32_t value = 0;
    for (int i = 0; i < n; i++) {
        // Bit 0 is the top bit of byte 0, so with 0x2D (00101101) at the start, four bits give
        // 0010 = 2.
        uint64_t bit = bit_ + static_cast<uint64_t>(i);
        uint64_t byte = bit >> 3;
        uint32_t b = byte < size_ ? (data_[byte] >> (7 - (bit & 7))) & 1u : 0u;
        value = value << 1 | b;
    }
    return value;
}

uint32_t mpeg2_bit_reader::get_bits(int n)
{
    uint32_t value = show_bits(n);
    bit_ += static_cast<uint64_t>(n);
    return value;
}

void mpeg2_bit_reader::next_start_code()
{
    // Rounds up to a whole byte: 9 becomes 16, while 16 stays. The prefix found is not consumed,
    // so a caller must read past it before searching again or it stays in place.
    bit_ = (bit_ + 7) & ~static_cast<uint64_t>(7);
    const uint64_t total = static_cast<uint64_t>(size_) * 8;
    while (bit_ < total && show_bits(24) != 1)
        bit_ += 8;
}

int mpeg2_skip_extensions_and_user_data(mpeg2_bit_reader& reader)
{
    reader.next_start_code();
    // Each pass consumes a start code or returns; at the end of the data the zero
    // bits read there end it.
    for (;;) {
        uint32_t code = reader.show_bits(32);
        if (code == MPEG2_USER_DATA_START) {
            reader.get_bits(32);
            reader.next_start_code();
            continue;
        }
        // The code that ends the loop is left unread for the caller.
        if (code != MPEG2_EXTENSION_START)
            return 1;
        reader.get_bits(32);
        switch (reader.get_bits(4)) {
        case MPEG2_SEQUENCE_EXTENSION:
            // The 44 bits of this payload take two calls because one call delivers at most 32.
            reader.get_bits(32);
            reader.get_bits(12);
            break;
        case MPEG2_SEQUENCE_DISPLAY_EXTENSION:
            reader.get_bits(3);
            if (reader.get_bits(1))
                reader.get_bits(24);
            reader.get_bits(29);
            break;
        case MPEG2_PICTURE_CODING_EXTENSION:
            reader.get_bits(16);
            reader.get_bits(2);
            reader.get_bits(12);
            if (reader.get_bits(1))
                reader.get_bits(20);
            break;
        default:
            return 0;
        }
        reader.next_start_code();
    }
}

void mpeg2_skip_extra_information(mpeg2_bit_reader& reader)
{
    // The closing 0 flag is consumed too: one extra byte costs 1 + 8 + 1 = 10 bits.
    while (reader.get_bits(1) == 1)
        reader.get_bits(8);
}

void mpeg2_read_quantizer_scale(mpeg2_bit_reader& reader)
{
    mpeg2_quantizer_scale_code = static_cast<int>(reader.get_bits(5));
    reader.get_bits(1);
}

int mpeg2_get_quantizer_scale_code()
{
    return mpeg2_quantizer_scale_code;
}

int mpeg2_skip_macroblock_stuffing(mpeg2_bit_reader& reader)
{
    uint32_t code = reader.show_bits(11);
    while (code == MPEG2_MACROBLOCK_STUFFING || code == MPEG2_MACROBLOCK_ESCAPE) {
        reader.get_bits(11);
        code = reader.show_bits(11);
    }
    // 1024 is the top bit of the 11 peeked, so this asks whether the next bit is 1, and just that
    // bit is consumed.
    if (code >= 1024) {
        reader.get_bits(1);
        return 1;
    }
    return 0;
}
