// Typed reads and writes of file objects: little-endian fields, version-gated reads
// with defaults, strings and lines, and the serialize family.
#include "qsdk/qfile/qfile.h"

#include "qsdk/qfile/file_internal.h"

#include <cstring>
#include <type_traits>
#include <vector>

namespace {

// The largest length a 16-bit count can express. It stands in when a caller gives no limit, and
// the caller's buffer must then hold this many characters and a zero.
constexpr int MAX_STRING = 65535;
// read_cstring keeps this many characters. A longer text is still consumed up to its zero.
constexpr int MAX_CSTRING = 255;

// Builds the value from its bytes, lowest first, so the result does not depend on the byte order
// of the machine: 34 12 in hex gives 0x1234. The work is done in an unsigned type of the same
// size, and memcpy carries the bits over, which also serves signed values and floats.
template <typename T>
T decode(const uint8_t* p)
{
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, float>, uint32_t, T>>;
    U v = 0;
    for (size_t i = 0; i < sizeof(T); i++)
        v = static_cast<U>(v | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
    T out;
    std::memcpy(&out, &v, sizeof(T));
    return out;
}

// The reverse of decode: a 16-bit 300, 0x012C, becomes the bytes 2C 01. Both must keep the same
// order or files stop reading back.
template <typename T>
void encode(uint8_t* p, T value)
{
    using U = std::make_unsigned_t<std::conditional_t<std::is_same_v<T, float>, uint32_t, T>>;
    U v;
    std::memcpy(&v, &value, sizeof(T));
    for (size_t i = 0; i < sizeof(T); i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}


} // namespace

// True means the file is older than the field. The readers then hand out the default and consume
// no bytes, so the position stays right for the next field.
bool file_object::scalar_gate(int min) const
{
    return get_version() < min;
}

// Gives the default for an object without a slot, for a file older than `min` and after a failed
// read. The caller cannot tell these apart from the value and has to ask error().
template <typename T>
T file_object::read_scalar(int min, T def)
{
    if (slot_ < 0 || scalar_gate(min))
        return def;
    uint8_t bytes[sizeof(T)];
    read(bytes, sizeof(T));
    if (error() != 0)
        return def;
    return decode<T>(bytes);
}

template <typename T>
int file_object::write_scalar(T value)
{
    uint8_t bytes[sizeof(T)];
    encode<T>(bytes, value);
    return write(bytes, sizeof(T));
}

// Not built on read_scalar, because std::make_unsigned does not accept bool. Any byte other than 0
// reads as true.
bool file_object::read_bool(int min, bool def)
{
    if (slot_ < 0 || scalar_gate(min))
        return def;
    uint8_t byte = 0;
    read(&byte, 1);
    if (error() != 0)
        return def;
    return byte != 0;
}

uint8_t file_object::read_u8(int min, uint8_t def) { return read_scalar<uint8_t>(min, def); }
int8_t file_object::read_i8(int min, int8_t def) { return read_scalar<int8_t>(min, def); }
int16_t file_object::read_i16(int min, int16_t def) { return read_scalar<int16_t>(min, def); }
uint16_t file_object::read_u16(int min, uint16_t def) { return read_scalar<uint16_t>(min, def); }
int32_t file_object::read_i32(int min, int32_t def) { return read_scalar<int32_t>(min, def); }
uint32_t file_object::read_u32(int min, uint32_t def) { return read_scalar<uint32_t>(min, def); }
float file_object::read_float(int min, float def) { return read_scalar<float>(min, def); }

// `def` is used only for a file that is too old. When a component cannot be read in full, its old
// value in `dest` stays, so the caller should set `dest` beforehand if that matters.
void file_object::read_vector(vector* dest, int min, const vector& def)
{
    if (scalar_gate(min)) {
        *dest = def;
        return;
    }
    float* components[3] = { &dest->x, &dest->y, &dest->z };
    for (float* c : components) {
        uint8_t bytes[4];
        if (read(bytes, 4) == 4)
            *c = decode<float>(bytes);
    }
}

// The version is tested once for the whole record, and the parts are then read with min 0. A part
// that fails becomes 0, not its value from `def`.
void file_object::read_quaternion(quaternion* dest, int min, const quaternion& def)
{
    if (scalar_gate(min)) {
        *dest = def;
        return;
    }
    dest->x = read_float(0, 0.0f);
    dest->y = read_float(0, 0.0f);
    dest->z = read_float(0, 0.0f);
    dest->w = read_float(0, 0.0f);
}

// The order in the file is fvec, rvec, uvec, and write_matrix must keep to the same one.
void file_object::read_matrix(matrix* dest, int min, const matrix& def)
{
    if (scalar_gate(min)) {
        *dest = def;
        return;
    }
    read_vector(&dest->fvec, 0, file_default_vector);
    read_vector(&dest->rvec, 0, file_default_vector);
    read_vector(&dest->uvec, 0, file_default_vector);
}

void file_object::read_matrix43(matrix43* dest, int min, const matrix43& def)
{
    if (scalar_gate(min)) {
        *dest = def;
        return;
    }
    matrix& m = dest->orient;
    // The orientation is stored by component, not by vector: the x of rvec, uvec and fvec, then
    // the y, then the z, with the position last. write_matrix43 uses the same table, so a change
    // here needs the same change there.
    float* order[12] = { &m.rvec.x, &m.uvec.x, &m.fvec.x, &m.rvec.y, &m.uvec.y, &m.fvec.y,
                         &m.rvec.z, &m.uvec.z, &m.fvec.z, &dest->position.x, &dest->position.y, &dest->position.z };
    for (float* f : order)
        *f = read_float(0, 0.0f);
}

void file_object::read_color(color* dest, int min, const color& def)
{
    if (scalar_gate(min)) {
        *dest = def;
        return;
    }
    dest->r = read_u8(0, 255);
    dest->g = read_u8(0, 255);
    dest->b = read_u8(0, 255);
    dest->a = read_u8(0, 255);
}

// max_chars does not count the zero, so the buffer needs one byte more. With max_chars 3 the
// stored text "abcdef" gives "abc" and 3, while the rest is consumed up to its zero so that the
// next field starts in the right place. For a file that is too old and a null default the buffer
// is not touched.
int file_object::read_string(char* buffer, int max_chars, int min, const char* def)
{
    int limit = max_chars < 0 ? MAX_STRING : max_chars;
    if (scalar_gate(min))
        return def ? file_copy_cut(buffer, def, limit) : 0;
    int kept = 0;
    for (;;) {
        uint8_t c;
        if (read(&c, 1) != 1 || c == 0)
            break;
        if (kept < limit)
            buffer[kept++] = static_cast<char>(c);
    }
    buffer[kept] = 0;
    return kept;
}

// Here `size` counts the zero, unlike in read_string. With size 4 and a stored length of 6, three
// characters are kept, the other three are read and dropped, and the result is 3.
int file_object::read_counted_string(char* buffer, int size, int min, const char* def)
{
    int room = size == -1 ? MAX_STRING : size;
    if (scalar_gate(min)) {
        // the default must fit with its zero as well
        return def && room > 0 ? file_copy_cut(buffer, def, room - 1) : 0;
    }
    int n = read_u16(0, 0);
    if (room <= 0) {
        // no room even for the zero: the characters are consumed and dropped
        for (int i = 0; i < n; i++)
            read_u8(0, 0);
        return 0;
    }
    if (n < room) {
        int got = read(buffer, n);
        buffer[got] = 0;
        return got;
    }
    int got = read(buffer, room - 1);
    buffer[got] = 0;
    // The error test ends the loop early on a damaged or short file, whose length field may
    // promise up to 65535 characters.
    for (int i = room - 1; i < n && error() == 0; i++)
        read_u8(0, 0);
    return got;
}

void file_object::read_dyn_string(dyn_string* dest, int min, const char* def)
{
    if (scalar_gate(min)) {
        *dest = def ? def : "";
        return;
    }
    int n = read_u16(0, 0);
    // Sized by the stored length, at most 65535, plus one byte for the zero.
    std::vector<char> text(static_cast<size_t>(n) + 1, 0);
    int got = read(text.data(), n);
    text[static_cast<size_t>(got)] = 0;
    *dest = text.data();
}

// Reads what write_cstring wrote, a text that ends in a zero and has no length in front.
// read_dyn_string is the one for counted texts.
void file_object::read_cstring(dyn_string* dest, int min, const char* def)
{
    if (scalar_gate(min)) {
        *dest = def ? def : "";
        return;
    }
    char text[MAX_CSTRING + 1];
    read_string(text, MAX_CSTRING, 0, nullptr);
    *dest = text;
}

// read_u8 gives 0 at a stored zero and after a failed read alike, so both end the line. A run of
// line ends is taken as one: "ab\r\n\r\ncd" gives "ab" and then "cd". A result of 0 can therefore
// mean the end of the file, or a line end at the very start.
int file_object::read_line(dyn_string* dest, int min)
{
    *dest = "";
    if (scalar_gate(min))
        return 0;
    std::vector<char> line;
    for (;;) {
        uint8_t c = read_u8(0, 0);
        if (c == 0)
            break;
        if (c == '\r' || c == '\n') {
            uint8_t next;
            do
                next = read_u8(0, 0);
            while (next == '\r' || next == '\n');
            // The loop has read one character too many, the first of the next line, so it is given
            // back. After a 0 there is nothing to give back.
            if (next != 0)
                seek(-1, 1);
            break;
        }
        line.push_back(static_cast<char>(c));
    }
    line.push_back(0);
    *dest = line.data();
    return static_cast<int>(line.size()) - 1;
}

// Splits lines just as the other read_line does, but keeps at most size - 1 characters. The rest
// of a long line is consumed and dropped, so the next call starts at the next line.
int file_object::read_line(char* buffer, int size, int min)
{
    if (size <= 0)
        return 0;
    buffer[0] = 0;
    if (scalar_gate(min))
        return 0;
    int kept = 0;
    for (;;) {
        uint8_t c = read_u8(0, 0);
        if (c == 0)
            break;
        if (c == '\r' || c == '\n') {
            uint8_t next;
            do
                next = read_u8(0, 0);
            while (next == '\r' || next == '\n');
            if (next != 0)
                seek(-1, 1);
            break;
        }
        if (kept < size - 1)
            buffer[kept++] = static_cast<char>(c);
    }
    buffer[kept] = 0;
    return kept;
}

// Typed writes ----------------------------------------------------------------------------

int file_object::write_bool(bool value) { return write_scalar<uint8_t>(value ? 1 : 0); }
int file_object::write_u8(uint8_t value) { return write_scalar<uint8_t>(value); }
int file_object::write_i8(int8_t value) { return write_scalar<int8_t>(value); }
int file_object::write_i16(int16_t value) { return write_scalar<int16_t>(value); }
int file_object::write_u16(uint16_t value) { return write_scalar<uint16_t>(value); }
int file_object::write_i32(int32_t value) { return write_scalar<int32_t>(value); }
int file_object::write_u32(uint32_t value) { return write_scalar<uint32_t>(value); }
int file_object::write_float(float value) { return write_scalar<float>(value); }

// Packs the components first and writes them in one call of 12 bytes, in the order in which
// read_vector takes them.
int file_object::write_vector(const vector& v)
{
    uint8_t bytes[12];
    encode<float>(bytes, v.x);
    encode<float>(bytes + 4, v.y);
    encode<float>(bytes + 8, v.z);
    return write(bytes, sizeof(bytes));
}

int file_object::write_quaternion(const quaternion& q)
{
    uint8_t bytes[16];
    encode<float>(bytes, q.x);
    encode<float>(bytes + 4, q.y);
    encode<float>(bytes + 8, q.z);
    encode<float>(bytes + 12, q.w);
    return write(bytes, sizeof(bytes));
}

int file_object::write_matrix(const matrix& m)
{
    write_vector(m.fvec);
    write_vector(m.rvec);
    return write_vector(m.uvec);
}

int file_object::write_matrix43(const matrix43& m)
{
    const matrix& o = m.orient;
    const float order[12] = { o.rvec.x, o.uvec.x, o.fvec.x, o.rvec.y, o.uvec.y, o.fvec.y,
                              o.rvec.z, o.uvec.z, o.fvec.z, m.position.x, m.position.y, m.position.z };
    // Twelve floats of 4 bytes each. All are encoded before the single write.
    uint8_t bytes[48];
    for (int i = 0; i < 12; i++)
        encode<float>(bytes + 4 * i, order[i]);
    return write(bytes, sizeof(bytes));
}

int file_object::write_color(const color& c)
{
    const uint8_t bytes[4] = { c.r, c.g, c.b, c.a };
    return write(bytes, sizeof(bytes));
}

// Writes a 16-bit length and then the characters, without a zero. A negative `length` means the
// text ends in a zero and is measured; null is written as length 0. A length of 70000 is cut to
// 65535, so count and characters still agree.
int file_object::write_counted_string(const char* text, int length)
{
    if (!text)
        return write_u16(0);
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    if (n > 0xFFFF)
        n = 0xFFFF;  // the length field holds no more
    int result = write_u16(static_cast<uint16_t>(n));
    if (n)
        result = write(text, static_cast<int>(n));
    return result;
}

// The ending zero is written too, since the reader finds the end by it. Null becomes a single zero
// and reads back as an empty text.
int file_object::write_cstring(const char* text)
{
    if (!text)
        return write_u8(0);
    return write(text, static_cast<int>(std::strlen(text)) + 1);
}

// Serialize ----------------------------------------------------------------------------------

#define FILE_SERIALIZE_SCALAR(name, type)                   \
    void file_object::serialize_##name(type* v, int min, type def) \
    {                                                       \
        if (has_mode(FILE_MODE_READ))                       \
            *v = read_##name(min, def);                     \
        else                                                \
            write_##name(*v);                               \
    }

// Each of these functions loads or saves depending on the mode of the file, so one list of calls
// can describe a format in both directions. `min` and `def` matter only for loading. Saving writes
// every field, so the file's version must reach `min` or the same calls will skip fields that are
// there.
FILE_SERIALIZE_SCALAR(bool, bool)
FILE_SERIALIZE_SCALAR(u8, uint8_t)
FILE_SERIALIZE_SCALAR(i8, int8_t)
FILE_SERIALIZE_SCALAR(i16, int16_t)
FILE_SERIALIZE_SCALAR(u16, uint16_t)
FILE_SERIALIZE_SCALAR(i32, int32_t)
FILE_SERIALIZE_SCALAR(u32, uint32_t)
FILE_SERIALIZE_SCALAR(float, float)
#undef FILE_SERIALIZE_SCALAR

#define FILE_SERIALIZE_RECORD(name, type)                                \
    void file_object::serialize_##name(type* v, int min, const type& def) \
    {                                                                    \
        if (has_mode(FILE_MODE_READ))                                    \
            read_##name(v, min, def);                                    \
        else                                                             \
            write_##name(*v);                                            \
    }

FILE_SERIALIZE_RECORD(vector, vector)
FILE_SERIALIZE_RECORD(quaternion, quaternion)
FILE_SERIALIZE_RECORD(matrix, matrix)
FILE_SERIALIZE_RECORD(matrix43, matrix43)
FILE_SERIALIZE_RECORD(color, color)
#undef FILE_SERIALIZE_RECORD

void file_object::serialize_dyn_string(dyn_string* v, int min, const char* def)
{
    // The text is stored with a length in front, as read_dyn_string expects, not with an ending
    // zero.
    if (has_mode(FILE_MODE_READ))
        read_dyn_string(v, min, def);
    else
        write_counted_string(v->c_str());
}

// When saving, `size` is not used and the buffer must hold a text that ends in a zero.
void file_object::serialize_counted_string(char* buffer, int size, int min, const char* def)
{
    if (has_mode(FILE_MODE_READ))
        read_counted_string(buffer, size, min, def);
    else
        write_counted_string(buffer);
}

// The bytes go through as they lie in memory, without any change of byte order, so numbers of more
// than one byte are better served by the typed functions.
void file_object::serialize_bytes(void* buffer, int n, int min)
{
    if (has_mode(FILE_MODE_READ))
        read(buffer, n, min);
    else
        write(buffer, n);
}

// Arrays ----------------------------------------------------------------------------------------

int file_read_vector_array(file_object* file, vector* vectors, int n, int min, const vector& def)
{
    // Stops at the first error and returns its code, with the vectors before it already filled. In
    // a file older than `min` every element gets `def`. The count is not stored in the file, so
    // reader and writer must agree on n.
    for (int i = 0; i < n; i++) {
        file->read_vector(&vectors[i], min, def);
        if (file->error() != 0)
            return file->error();
    }
    return 0;
}

int file_write_vector_array(file_object* file, const vector* vectors, int n)
{
    for (int i = 0; i < n; i++) {
        file->write_vector(vectors[i]);
        if (file->error() != 0)
            return file->error();
    }
    return 0;
}

int file_serialize_vector_array(file_object* file, vector* vectors, int n, int min, const vector& def)
{
    // The mode is looked at for each element inside serialize_vector, so this loop serves loading
    // and saving alike.
    for (int i = 0; i < n; i++) {
        file->serialize_vector(&vectors[i], min, def);
        if (file->error() != 0)
            return file->error();
    }
    return 0;
}

int file_read_i32_array(file_object* file, int32_t* values, int n)
{
    for (int i = 0; i < n; i++) {
        // The element is stored before the error test, so the one that failed holds 0 and those
        // after it keep their old values.
        values[i] = file->read_i32(0, 0);
        if (file->error() != 0)
            return file->error();
    }
    return 0;
}

int file_write_i32_array(file_object* file, const int32_t* values, int n)
{
    for (int i = 0; i < n; i++) {
        // Elements before the failing one are already written, so after an error the file holds a
        // partial array.
        file->write_i32(values[i]);
        if (file->error() != 0)
            return file->error();
    }
    return 0;
}

int file_read_i16_array(file_object* file, int16_t* values, int n)
{
    for (int i = 0; i < n; i++) {
        // Each element takes 2 bytes, so an array written as 32-bit values cannot be read through
        // here.
        values[i] = file->read_i16(0, 0);
        if (file->error() != 0)
            return file->error();
    }
    return 0;
}

int file_write_i16_array(file_object* file, const int16_t* values, int n)
{
    for (int i = 0; i < n; i++) {
        file->write_i16(values[i]);
        if (file->error() != 0)
            return file->error();
    }
    return 0;
}
