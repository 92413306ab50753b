// Bounded byte cursor and growable byte sink over the little-endian field helpers.
// Header-only and free of the engine, so the tools and plug-ins that do not link
// the engine read and write their formats with the same code.
#pragma once

#include "qsdk/os/byte_order.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

// Reads fields in order from a span of bytes that the caller keeps alive. A read
// that would pass the end reads nothing, answers zeros and marks the reader failed;
// every later read fails too, so a decoder may check `failed()` once per record.
class byte_reader {
public:
    byte_reader() = default;
    byte_reader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    // Copies n bytes into out (zeros when they are not all there).
    bool read(void* out, size_t n)
    {
        if (!take(n)) {
            if (out && n)
                std::memset(out, 0, n);
            return false;
        }
        if (n)
            std::memcpy(out, data_ + pos_ - n, n);
        return true;
    }
    bool skip(size_t n) { return take(n); }
    // A view of the next n bytes, advancing past them; null when they are not there.
    const uint8_t* span(size_t n) { return take(n) ? data_ + pos_ - n : nullptr; }

    uint8_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
    uint16_t u16() { return take(2) ? le_get_u16(data_ + pos_ - 2) : 0; }
    uint32_t u32() { return take(4) ? le_get_u32(data_ + pos_ - 4) : 0; }
    int16_t i16() { return static_cast<int16_t>(u16()); }
    int32_t i32() { return static_cast<int32_t>(u32()); }
    float f32() { return take(4) ? le_get_f32(data_ + pos_ - 4) : 0.0f; }

    // Moves to an absolute offset; past the end fails the reader.
    bool seek(size_t offset)
    {
        if (failed_ || offset > size_) {
            failed_ = true;
            return false;
        }
        pos_ = offset;
        return true;
    }

    // Bytes between the position and the end (0 once failed).
    size_t remaining() const { return failed_ ? 0 : size_ - pos_; }
    size_t position() const { return pos_; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return data_; }
    bool failed() const { return failed_; }
    void fail() { failed_ = true; }

private:
    // Advances by n when n bytes remain; otherwise fails for good.
    bool take(size_t n)
    {
        if (failed_ || n > size_ - pos_) {
            failed_ = true;
            return false;
        }
        pos_ += n;
        return true;
    }

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool failed_ = false;
};

// Builds a file's bytes in memory; the owner writes them out in one piece.
class byte_writer {
public:
    void u8(uint8_t value) { data_.push_back(value); }
    void u16(uint16_t value)
    {
        uint8_t b[2];
        le_put_u16(b, value);
        bytes(b, 2);
    }
    void u32(uint32_t value)
    {
        uint8_t b[4];
        le_put_u32(b, value);
        bytes(b, 4);
    }
    void i16(int16_t value) { u16(static_cast<uint16_t>(value)); }
    void i32(int32_t value) { u32(static_cast<uint32_t>(value)); }
    void f32(float value)
    {
        uint8_t b[4];
        le_put_f32(b, value);
        bytes(b, 4);
    }
    void bytes(const void* data, size_t n)
    {
        if (n == 0)
            return;
        size_t at = data_.size();
        data_.resize(at + n);
        std::memcpy(data_.data() + at, data, n);
    }
    void zeros(size_t n) { data_.resize(data_.size() + n, 0); }
    // A fixed-size text field: at most field - 1 characters of the text, zero-padded.
    void name(const char* text, size_t field)
    {
        if (field == 0)
            return;
        size_t n = text ? strnlen(text, field - 1) : 0;
        bytes(text, n);
        zeros(field - n);
    }
    // The text and its terminating zero.
    void cstring(const char* text)
    {
        bytes(text, text ? std::strlen(text) : 0);
        u8(0);
    }
    // Overwrites 4 bytes already written at `offset` (a placeholder patched later).
    void patch_u32(size_t offset, uint32_t value)
    {
        assert(offset <= data_.size() && data_.size() - offset >= 4);
        le_put_u32(data_.data() + offset, value);
    }
    void reserve(size_t n) { data_.reserve(n); }

    size_t size() const { return data_.size(); }
    const std::vector<uint8_t>& data() const { return data_; }
    std::vector<uint8_t>& data() { return data_; }

private:
    std::vector<uint8_t> data_;
};
