// The plug-ins' chunks in the host's scene file.
#include "platform/maxsdk/maxsdk.h"

#include <cstring>

namespace {

// Writes and reads the nested chunks of the scene file over a flat byte vector, and stores
// matrices inside them. The saving side keeps a stack of start offsets, so each BeginChunk needs
// its EndChunk before the bytes are complete. The loading side keeps a stack of end offsets, and
// the read position never passes the innermost one. Matrix3 goes through the same Write and Read
// calls, so it lands in whichever chunk is open.
constexpr size_t CHUNK_HEADER_SIZE = 6;  // u16 id, u32 size

void put_u32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

void ISave::BeginChunk(USHORT id)
{
    // The start offset is kept, not a pointer, because the vector may reallocate as it grows. The
    // four zero bytes hold the size's place until EndChunk knows it.
    open_.push_back(bytes_.size());
    bytes_.push_back(static_cast<uint8_t>(id));
    bytes_.push_back(static_cast<uint8_t>(id >> 8));
    bytes_.resize(bytes_.size() + 4, 0);
}

void ISave::EndChunk()
{
    if (open_.empty()) {
        assert1(__LINE__, __FILE__);
        return;
    }
    size_t start = open_.back();
    open_.pop_back();
    // The size counts from the id onwards: a chunk holding one saved matrix gets 6 + 48 = 54. An
    // outer chunk closes later, so its size takes in its sub-chunks.
    put_u32(bytes_.data() + start + 2, static_cast<uint32_t>(bytes_.size() - start));
}

IOResult ISave::Write(const void* data, ULONG size, ULONG* written)
{
    if (size && !data) {
        if (written)
            *written = 0;
        return IO_ERROR;
    }
    const auto* p = static_cast<const uint8_t*>(data);
    if (size)
        bytes_.insert(bytes_.end(), p, p + size);
    if (written)
        *written = size;
    return IO_OK;
}

ILoad::ILoad(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

IOResult ILoad::OpenChunk()
{
    size_t end = open_.empty() ? size_ : open_.back().end;
    if (pos_ == end)
        return IO_END;
    // Since pos_ never exceeds end, this unsigned difference cannot wrap; the other bounds checks
    // rely on the same rule.
    if (end - pos_ < CHUNK_HEADER_SIZE)
        return IO_ERROR;
    const uint8_t* p = data_ + pos_;
    USHORT id = static_cast<USHORT>(p[0] | p[1] << 8);
    uint32_t size = static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[3]) << 8 | static_cast<uint32_t>(p[4]) << 16 |
                    static_cast<uint32_t>(p[5]) << 24;
    if (size < CHUNK_HEADER_SIZE || size > end - pos_)
        return IO_ERROR;
    // The new end lies within the enclosing one, which keeps the levels properly nested.
    open_.push_back({ pos_ + size, id });
    pos_ += CHUNK_HEADER_SIZE;
    return IO_OK;
}

USHORT ILoad::CurChunkID() const
{
    return open_.empty() ? 0 : open_.back().id;
}

USHORT ILoad::PeekNextChunkID() const
{
    size_t end = open_.empty() ? size_ : open_.back().end;
    if (end - pos_ < CHUNK_HEADER_SIZE)
        return 0;
    const uint8_t* p = data_ + pos_;
    uint32_t size = static_cast<uint32_t>(p[2]) | static_cast<uint32_t>(p[3]) << 8 | static_cast<uint32_t>(p[4]) << 16 |
                    static_cast<uint32_t>(p[5]) << 24;
    if (size < CHUNK_HEADER_SIZE || size > end - pos_)
        return 0;
    return static_cast<USHORT>(p[0] | p[1] << 8);
}

IOResult ILoad::CloseChunk()
{
    if (open_.empty())
        return IO_ERROR;
    pos_ = open_.back().end;
    open_.pop_back();
    return IO_OK;
}

IOResult ILoad::Read(void* data, ULONG size, ULONG* read)
{
    if (read)
        *read = 0;
    size_t end = open_.empty() ? size_ : open_.back().end;
    // Checked before anything is copied, so a failed read leaves both the position and the
    // caller's buffer as they were.
    if (size > end - pos_ || (size && !data))
        return IO_ERROR;
    if (size)
        std::memcpy(data, data_ + pos_, size);
    pos_ += size;
    if (read)
        *read = size;
    return IO_OK;
}

IOResult ILoad::ReadCStringChunk(CStr& text)
{
    if (open_.empty())
        return IO_ERROR;
    size_t end = open_.back().end;
    const char* p = reinterpret_cast<const char*>(data_ + pos_);
    size_t n = 0;
    while (n < end - pos_ && p[n] != '\0')
        n++;
    text.assign(p, n);
    // Bytes after the terminator are consumed too, so a second call gives an empty string.
    pos_ = end;
    return IO_OK;
}

IOResult Matrix3::Save(ISave* isave) const
{
    if (!isave)
        return IO_ERROR;
    uint8_t bytes[48];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) {
            float f = rows_[r][c];
            uint32_t u;
            std::memcpy(&u, &f, 4);
            // Row r, column c sits at 12 * r + 4 * c, so the last float starts at byte 44.
            put_u32(bytes + 12 * r + 4 * c, u);
        }
    ULONG n = 0;
    return isave->Write(bytes, sizeof(bytes), &n);
}

IOResult Matrix3::Load(ILoad* iload)
{
    uint8_t bytes[48];
    ULONG n = 0;
    // The whole block is read first, so a short chunk leaves the matrix unchanged.
    if (!iload || iload->Read(bytes, sizeof(bytes), &n) != IO_OK)
        return IO_ERROR;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) {
            const uint8_t* b = bytes + 12 * r + 4 * c;
            uint32_t u = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
            float f;
            std::memcpy(&f, &u, 4);
            rows_[r][c] = f;
        }
    return IO_OK;
}
