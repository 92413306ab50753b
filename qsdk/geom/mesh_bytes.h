// Little-endian fields of the mesh file family: written into a growing byte buffer,
// and read from a span of bytes or an open file object without ever passing its end.
#pragma once

#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class file_object;

// Builds a file's bytes in memory; the caller writes them out in one piece.
class mesh_byte_writer {
public:
    void u8(uint8_t value);
    void u16(uint16_t value);
    void u32(uint32_t value);
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void f32(float value);
    void vec(const vector& v);
    void quat(const quaternion& q);
    void bytes(const void* data, size_t n);
    void zeros(size_t n);
    // A fixed name field: at most field - 1 characters of the text, zero-padded.
    void name(const char* text, size_t field);
    // The text and its terminating zero.
    void cstring(const char* text);
    // Overwrites 4 bytes already written at `offset`.
    void patch_u32(size_t offset, uint32_t value);

    size_t size() const { return data_.size(); }
    const std::vector<uint8_t>& data() const { return data_; }
    std::vector<uint8_t>& data() { return data_; }

private:
    std::vector<uint8_t> data_;
};

// Reads fields in order. A read that would pass the end reads nothing, answers zeros
// and marks the reader failed; every later read fails too.
class mesh_byte_reader {
public:
    // Over a span of bytes that the caller keeps alive.
    mesh_byte_reader(const uint8_t* data, size_t size);
    // Over an open file object, from its current position to its end.
    explicit mesh_byte_reader(file_object* file);

    bool read(void* out, size_t n);
    bool skip(size_t n);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32();
    vector vec();
    quaternion quat();
    // Reads a fixed name field into `out` (field bytes). False, and the reader
    // failed, when the field holds no terminating zero.
    bool name(char* out, size_t field);
    // Reads a zero-terminated text, keeping at most `max_chars` characters and the
    // zero (`out` holds max_chars + 1). False, and failed, when the end comes first
    // or the text is longer.
    bool cstring(char* out, size_t max_chars);

    // Bytes between the position and the end (0 once failed).
    size_t remaining() const;
    size_t position() const;
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    file_object* file_ = nullptr;
    bool failed_ = false;
};
