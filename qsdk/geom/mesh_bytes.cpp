// Byte-level writing and reading of the mesh file family.
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/os/byte_order.h"

#include "qsdk/qfile/qfile.h"

#include <cstring>

mesh_byte_reader::mesh_byte_reader(const uint8_t* data, size_t size) : span_(data, size)
{
}

mesh_byte_reader::mesh_byte_reader(file_object* file) : file_(file)
{
    if (!file || !file->is_open())
        failed_ = true;
}

size_t mesh_byte_reader::remaining() const
{
    if (failed_)
        return 0;
    if (!file_)
        return span_.remaining();
    int size = file_->size();
    int at = file_->tell();
    return size < 0 || at < 0 || at >= size ? 0 : static_cast<size_t>(size - at);
}

size_t mesh_byte_reader::position() const
{
    if (file_)
        return file_->tell() < 0 ? 0 : static_cast<size_t>(file_->tell());
    return span_.position();
}

bool mesh_byte_reader::read(void* out, size_t n)
{
    if (!file_) {
        if (!span_.read(out, n))
            failed_ = true;
        return !failed_;
    }
    if (n == 0)
        return !failed_;
    if (failed_ || n > remaining()) {
        failed_ = true;
        std::memset(out, 0, n);
        return false;
    }
    // remaining() bounds n by the file's size, which fits an int
    if (file_->read(out, static_cast<int>(n)) != static_cast<int>(n)) {
        failed_ = true;
        std::memset(out, 0, n);
        return false;
    }
    return true;
}

bool mesh_byte_reader::skip(size_t n)
{
    if (!file_) {
        if (!span_.skip(n))
            failed_ = true;
        return !failed_;
    }
    if (failed_ || n > remaining()) {
        failed_ = true;
        return false;
    }
    return file_->seek(static_cast<int>(n), 1) == 0 || (failed_ = true, false);
}

uint8_t mesh_byte_reader::u8()
{
    uint8_t b = 0;
    read(&b, 1);
    return b;
}

uint16_t mesh_byte_reader::u16()
{
    uint8_t b[2];
    read(b, 2);
    return le_get_u16(b);
}

uint32_t mesh_byte_reader::u32()
{
    uint8_t b[4];
    read(b, 4);
    return le_get_u32(b);
}

float mesh_byte_reader::f32()
{
    uint32_t bits = u32();
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

vector mesh_byte_reader::vec()
{
    vector v;
    v.x = f32();
    v.y = f32();
    v.z = f32();
    return v;
}

quaternion mesh_byte_reader::quat()
{
    quaternion q;
    q.x = f32();
    q.y = f32();
    q.z = f32();
    q.w = f32();
    return q;
}

bool mesh_byte_reader::name(char* out, size_t field)
{
    if (!read(out, field))
        return false;
    if (!std::memchr(out, 0, field)) {
        out[field - 1] = 0;
        fail();
        return false;
    }
    return true;
}

bool mesh_byte_reader::cstring(char* out, size_t max_chars)
{
    for (size_t i = 0;; i++) {
        uint8_t c = u8();
        if (failed_) {
            out[i] = 0;
            return false;
        }
        if (i == max_chars && c != 0) {
            out[i] = 0;
            fail();
            return false;
        }
        out[i] = static_cast<char>(c);
        if (c == 0)
            return true;
    }
}
