// The typed stream: the typed reads over a file object or over a block of memory.
#include "qsdk/qfile/qfile.h"

#include "qsdk/os/byte_order.h"
#include "qsdk/qfile/file_internal.h"

#include <cstring>
#include <vector>

namespace {

// Typed reads over one of two sources, picked by mode_: 0 forwards to the attached file object,
// which then keeps its own position, version and error, and 1 decodes little-endian values from a
// block of memory. One of the attach calls has to come before any read. In memory mode the reads
// share position_ and check the room against size_ before touching the block. A read that does not
// fit sets error_ to -1, and later reads leave that in place; attaching memory again sets it back
// to 0. Versioned reads take a gate and a default, and a closed gate yields the default without
// consuming bytes.
constexpr int MAX_STRING = 65535;

uint32_t get_le(const uint8_t* p, int width)
{
    // Widths other than 4 and 2 read a single byte. There is no bounds check here, so callers
    // check the room first.
    return width == 4 ? le_get_u32(p) : width == 2 ? le_get_u16(p) : p[0];
}

float float_from_bits(uint32_t bits)
{
    // Copies the bit pattern instead of converting the number: 0x3F800000 becomes 1.0f, where a
    // cast would give 1065353216.0f.
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}


} // namespace

void typed_stream::attach_file(file_object* file)
{
    mode_ = 0;
    file_ = file;
    block_ = nullptr;
    position_ = 0;
    // With size_ at -1 the memory bounds check refuses every length, zero included.
    size_ = -1;
}

// Keeps the pointer and does not copy the block, so the memory must stay valid while the stream
// reads it. A negative size counts as an empty block and a null name as an empty one.
void typed_stream::attach_memory(const void* block, int size, const char* name)
{
    mode_ = 1;
    file_ = nullptr;
    block_ = static_cast<const uint8_t*>(block);
    size_ = size < 0 ? 0 : size;
    position_ = 0;
    version_ = 0;
    error_ = 0;
    file_copy_cut(name_, name ? name : "", TYPED_STREAM_NAME_SIZE - 1);
}

bool typed_stream::fits(int n) const
{
    // The sum is made in 64 bits so that a large n cannot overflow int. A read ending exactly at
    // size_ fits.
    return n >= 0 && static_cast<int64_t>(position_) + n <= size_;
}

int typed_stream::tell() const
{
    return mode_ == 0 ? file_->tell() : position_;
}

bool typed_stream::at_end() const
{
    return mode_ == 0 ? file_->at_end() : position_ >= size_;
}

int typed_stream::error() const
{
    return mode_ == 0 ? file_->error() : error_;
}

const char* typed_stream::get_name() const
{
    return mode_ == 0 ? file_->get_name() : name_;
}

void typed_stream::set_version(int version)
{
    if (mode_ == 0)
        file_->set_version(version);
    else
        version_ = version;
}

int typed_stream::get_version() const
{
    return mode_ == 0 ? file_->get_version() : version_;
}

int typed_stream::seek(int offset, int origin)
{
    if (mode_ == 0)
        return file_->seek(offset, origin);
    bool accepted = false;
    int target = position_;
    if (origin == 0) {
        accepted = offset > 0 && offset < size_;
        target = offset;
    } else if (origin == 1) {
        // The 64-bit sum keeps a large offset from wrapping past the bound; the int addition below
        // runs only once the target is known to lie inside the block.
        accepted = offset > 0 && static_cast<int64_t>(position_) + offset < size_;
        target = accepted ? position_ + offset : position_;
    } else if (origin == 2) {
        accepted = offset > 0 && static_cast<int64_t>(position_) - offset >= 0;
        target = accepted ? position_ - offset : position_;
    }
    // A refused move leaves the position where it was.
    if (!accepted) {
        error_ = -1;
        return -1;
    }
    position_ = target;
    return 0;
}

// Over memory a read is all or nothing: at position 8 of a 10-byte block, asking for 4 bytes
// copies none, returns 0 and leaves the position at 8.
int typed_stream::read(void* buffer, int n)
{
    if (mode_ == 0)
        return file_->read(buffer, n);
    if (!fits(n)) {
        error_ = -1;
        return 0;
    }
    // memcpy must not be given a null pointer even for zero bytes, so an empty read skips it.
    if (n > 0)
        std::memcpy(buffer, block_ + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
}

namespace {

// Reads a little-endian value of `width` bytes from a memory stream's block.
struct memory_reader {
    // On failure neither the position nor *out changes, so a shorter read can still succeed
    // afterwards.
    static bool take(const uint8_t* block, int* position, int size, int width, uint32_t* out)
    {
        if (static_cast<int64_t>(*position) + width > size)
            return false;
        *out = get_le(block + *position, width);
        *position += width;
        return true;
    }
};

} // namespace

// Declares a local and returns on both paths, so it has to be the last thing in a method. A value
// that does not fit comes back as 0, not as the caller's default: with 3 bytes left, a 4-byte read
// gives 0 and consumes nothing.
#define TYPED_STREAM_MEMORY_SCALAR(width, convert)                              \
    uint32_t raw;                                                               \
    if (!memory_reader::take(block_, &position_, size_, width, &raw)) {         \
        error_ = -1;                                                            \
        return 0;                                                               \
    }                                                                           \
    return convert;

int32_t typed_stream::read_i32()
{
    if (mode_ == 0)
        return file_->read_i32(0, 0);
    TYPED_STREAM_MEMORY_SCALAR(4, static_cast<int32_t>(raw))
}

int16_t typed_stream::read_i16()
{
    if (mode_ == 0)
        return file_->read_i16(0, 0);
    // Narrowing through uint16_t keeps the 16-bit pattern, so 0xFFFE reads as -2.
    TYPED_STREAM_MEMORY_SCALAR(2, static_cast<int16_t>(static_cast<uint16_t>(raw)))
}

uint16_t typed_stream::read_u16()
{
    if (mode_ == 0)
        return file_->read_u16(0, 0);
    TYPED_STREAM_MEMORY_SCALAR(2, static_cast<uint16_t>(raw))
}

uint8_t typed_stream::read_u8()
{
    if (mode_ == 0)
        return file_->read_u8(0, 0);
    TYPED_STREAM_MEMORY_SCALAR(1, static_cast<uint8_t>(raw))
}

int32_t typed_stream::read_i32_v(int min, int32_t def)
{
    if (mode_ == 0)
        return file_->read_i32(min, def);
    if (gated(min))
        return def;
    TYPED_STREAM_MEMORY_SCALAR(4, static_cast<int32_t>(raw))
}

uint32_t typed_stream::read_u32_v(int min, uint32_t def)
{
    if (mode_ == 0)
        return file_->read_u32(min, def);
    if (gated(min))
        return def;
    TYPED_STREAM_MEMORY_SCALAR(4, raw)
}

uint8_t typed_stream::read_u8_v(int min, uint8_t def)
{
    if (mode_ == 0)
        return file_->read_u8(min, def);
    if (gated(min))
        return def;
    TYPED_STREAM_MEMORY_SCALAR(1, static_cast<uint8_t>(raw))
}

float typed_stream::read_float(int min, float def)
{
    if (mode_ == 0)
        return file_->read_float(min, def);
    if (gated(min))
        return def;
    TYPED_STREAM_MEMORY_SCALAR(4, float_from_bits(raw))
}
#undef TYPED_STREAM_MEMORY_SCALAR

bool typed_stream::read_bool(int min, bool def)
{
    if (mode_ == 0)
        return file_->read_bool(min, def);
    if (gated(min))
        return def;
    uint8_t byte;
    if (read(&byte, 1) != 1) {
        error_ = -1;
        return false;
    }
    // Any non-zero byte counts as true.
    return byte != 0;
}

void typed_stream::read_vector(vector* dest, int min, const vector& def)
{
    // Over a file the caller's gate holds too: a closed gate consumes nothing.
    if (mode_ == 0) {
        file_->read_vector(dest, min, def);
        return;
    }
    // The room check comes before the gate, so 12 bytes must remain even when the default is used.
    // On failure *dest is left untouched.
    if (!fits(12)) {
        error_ = -1;
        return;
    }
    if (gated(min)) {
        *dest = def;
        return;
    }
    dest->x = le_get_f32(block_ + position_);
    dest->y = le_get_f32(block_ + position_ + 4);
    dest->z = le_get_f32(block_ + position_ + 8);
    position_ += 12;
}

void typed_stream::read_quaternion(quaternion* dest, int min, const quaternion& def)
{
    if (mode_ == 0) {
        file_->read_quaternion(dest, min, def);
        return;
    }
    // Same order as in read_vector, with 16 bytes required.
    if (!fits(16)) {
        error_ = -1;
        return;
    }
    if (gated(min)) {
        *dest = def;
        return;
    }
    dest->x = le_get_f32(block_ + position_);
    dest->y = le_get_f32(block_ + position_ + 4);
    dest->z = le_get_f32(block_ + position_ + 8);
    dest->w = le_get_f32(block_ + position_ + 12);
    position_ += 16;
}

void typed_stream::read_matrix(matrix* dest, int min, const matrix& def)
{
    if (mode_ == 0) {
        file_->read_matrix(dest, min, def);
        return;
    }
    if (gated(min)) {
        *dest = def;
        return;
    }
    // The rows are stored in the order fvec, rvec, uvec. Each is checked separately, so with 30
    // bytes left the first two are filled and the third keeps its old value.
    read_vector(&dest->fvec, 0, file_default_vector);
    read_vector(&dest->rvec, 0, file_default_vector);
    read_vector(&dest->uvec, 0, file_default_vector);
}

void typed_stream::read_color(color* dest, int min, const color& def)
{
    if (mode_ == 0) {
        file_->read_color(dest, min, def);
        return;
    }
    if (gated(min)) {
        *dest = def;
        return;
    }
    // A component that cannot be read becomes 0, while those before it keep their values.
    dest->r = read_u8_v(0, 0);
    dest->g = read_u8_v(0, 0);
    dest->b = read_u8_v(0, 0);
    dest->a = read_u8_v(0, 0);
}

// max_chars leaves out the terminator, so over memory the buffer needs max_chars + 1 bytes; a
// negative value means a limit of 65535.
int typed_stream::read_string(char* buffer, int max_chars, int min, const char* def)
{
    if (mode_ == 0)
        return file_->read_string(buffer, max_chars, min, def);
    int limit = max_chars < 0 ? MAX_STRING : max_chars;
    if (gated(min))
        return file_copy_cut(buffer, def ? def : "", limit);
    int kept = 0;
    // Characters beyond the limit are consumed but dropped, which leaves the position after the
    // terminator. With a limit of 3, "hello" stores "hel", returns 3 and advances 6 bytes. The end
    // of the block also ends the string, without an error.
    while (position_ < size_) {
        uint8_t c = block_[position_++];
        if (c == 0)
            break;
        if (kept < limit)
            buffer[kept++] = static_cast<char>(c);
    }
    buffer[kept] = 0;
    return kept;
}

// Here size includes the terminator, unlike max_chars in read_string. The text follows a 16-bit
// length.
int typed_stream::read_counted_string(char* buffer, int size, int min, const char* def)
{
    if (mode_ == 0)
        return file_->read_counted_string(buffer, size, min, def);
    int room = size == -1 ? MAX_STRING : size;
    if (gated(min))
        return room > 0 ? file_copy_cut(buffer, def ? def : "", room - 1) : 0;
    int n = read_u16();
    if (error_ != 0) {
        if (room > 0)
            buffer[0] = 0;
        return 0;
    }
    // With room 4 and a length of 6, keep is 3. If only 2 bytes remain in the block, it drops to 2
    // below and the error is set.
    int keep = room <= 0 ? 0 : (n < room ? n : room - 1);
    if (!fits(n)) {
        // the characters run past the block: keep what is there
        int there = size_ - position_;
        keep = keep < there ? keep : there;
        error_ = -1;
    }
    if (room > 0) {
        std::memcpy(buffer, block_ + position_, static_cast<size_t>(keep));
        buffer[keep] = 0;
    }
    // Skips the whole stored text, not just the part kept, so the next read starts behind it; a
    // length past the block moves to its end.
    position_ = fits(n) ? position_ + n : size_;
    return keep;
}

void typed_stream::read_dyn_string(dyn_string* dest, int min, const char* def)
{
    if (mode_ == 0) {
        file_->read_dyn_string(dest, min, def);
        return;
    }
    if (gated(min)) {
        *dest = def ? def : "";
        return;
    }
    int n = read_u16();
    // Unlike read_counted_string, text that runs past the block is given up whole, and the
    // position stays just after the length.
    if (error_ != 0 || !fits(n)) {
        error_ = -1;
        *dest = "";
        return;
    }
    // The stored text has no terminator of its own, so a copy is made to add one before the
    // assignment from a char pointer.
    std::vector<char> text(block_ + position_, block_ + position_ + n);
    text.push_back(0);
    position_ += n;
    *dest = text.data();
}

int typed_stream::read_i16_array(int16_t* values, int n)
{
    if (mode_ == 0)
        return n < 1 ? 0 : file_read_i16_array(file_, values, n);
    if (n < 1)
        return 0;
    // Checked once for the whole array, in 64 bits because 2 * n can exceed int. On failure no
    // element is written and nothing is consumed.
    if (static_cast<int64_t>(position_) + 2 * static_cast<int64_t>(n) > size_) {
        error_ = -1;
        return -1;
    }
    for (int i = 0; i < n; i++)
        values[i] = static_cast<int16_t>(static_cast<uint16_t>(get_le(block_ + position_ + 2 * i, 2)));
    position_ += 2 * n;
    return 0;
}
