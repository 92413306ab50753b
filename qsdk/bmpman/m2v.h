// MPEG-2 video elementary streams (".m2v") as bitmaps: the picture size from the
// sequence header, and the whole file as the bitmap's data (nothing here decodes the
// video). A few MPEG-2 syntax helpers skip headers of such a stream.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int M2V_HEADER_SIZE = 8;

// The picture size from a stream's first 8 bytes (the sequence header's start code
// and then horizontal and vertical size, 12 bits each); false for fewer bytes.
bool m2v_parse_size(const uint8_t* data, size_t size, int* width, int* height);

// Opens the name on every path (else with its extension replaced by ".m2v") and
// reads the picture size. Answers the file size, or 0 when the file cannot be opened
// or its first 8 bytes cannot be read.
int m2v_read_size(const char* name, int* width, int* height);

// Reads the whole file into a new block (malloc) that belongs to the caller (the
// bitmap manager frees it on unload). Answers the size, or 0 (and *data null).
int m2v_load_file(const char* name, uint8_t** data);

// A bit reader over a block of bytes, most significant bit first. Past the end it
// reads zero bits.
class mpeg2_bit_reader {
public:
    mpeg2_bit_reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // The next n bits (0 .. 32), consumed / not consumed.
    uint32_t get_bits(int n);
    uint32_t show_bits(int n) const;
    // Moves to the next byte boundary and then to the next 00 00 01 start code prefix
    // (or the end).
    void next_start_code();
    // Bits consumed so far.
    uint64_t position() const { return bit_; }

private:
    const uint8_t* data_;
    size_t size_;
    uint64_t bit_ = 0;
};

// Skips extension (sequence, sequence display, picture coding) and user data
// sections; answers 1 at any other start code, 0 at an unknown extension.
int mpeg2_skip_extensions_and_user_data(mpeg2_bit_reader& reader);
// Skips extra information bytes while their flag bit is 1.
void mpeg2_skip_extra_information(mpeg2_bit_reader& reader);
// Reads the 5-bit quantiser scale code and skips one bit.
void mpeg2_read_quantizer_scale(mpeg2_bit_reader& reader);
// The last quantiser scale code read.
int mpeg2_get_quantizer_scale_code();
// Skips macroblock stuffing and escapes; answers 1 after consuming an address
// increment "1", else 0 with nothing consumed.
int mpeg2_skip_macroblock_stuffing(mpeg2_bit_reader& reader);
