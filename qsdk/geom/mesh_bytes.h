// Little-endian fields of the mesh file family: written into a growing byte buffer,
// and read from a span of bytes (the engine's byte_reader) or an open file object
// (a thin adapter) without ever passing its end.
#pragma once

#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"
#include "qsdk/os/byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class file_object;

// The engine's byte writer (qsdk/os/byte_stream.h) with the mesh family's vector
// and quaternion fields.
class mesh_byte_writer : public byte_writer {
public:
    void vec(const vector& v)
    {
        f32(v.x);
        f32(v.y);
        f32(v.z);
    }
    void quat(const quaternion& q)
    {
        f32(q.x);
        f32(q.y);
        f32(q.z);
        f32(q.w);
    }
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
    void fail()
    {
        failed_ = true;
        span_.fail();
    }

private:
    byte_reader span_;  // the bytes, when not over a file
    file_object* file_ = nullptr;
    bool failed_ = false;
};
