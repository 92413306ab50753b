// Scene-file chunks: what a plug-in saves in the host's scene file and loads back.
#pragma once

#include "platform/maxsdk/maxsdk_base.h"

// Scene-file chunks -----------------------------------------------------------------


// What a plug-in keeps in the host's scene file: nested chunks, each a u16 id, a u32
// size (its 6-byte header included, little-endian) and its bytes or sub-chunks.
class MAXAPI ISave {
public:
    void BeginChunk(USHORT id);
    // Closes the innermost open chunk (a stray call is an assertion).
    void EndChunk();
    IOResult Write(const void* data, ULONG size, ULONG* written);
    // The bytes so far (complete once every chunk is closed).
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;
};

// Reads chunks back over bytes that the caller keeps alive. Sizes are checked against
// the enclosing chunk: a chunk that does not fit is an error, never read past.
class MAXAPI ILoad {
public:
    ILoad(const uint8_t* data, size_t size);
    // Enters the next chunk at this level: IO_END when none is left, IO_ERROR for a
    // malformed header.
    IOResult OpenChunk();
    USHORT CurChunkID() const;
    // The id of the chunk that OpenChunk would enter next, 0 when none is whole.
    USHORT PeekNextChunkID() const;
    // Leaves the current chunk (skipping what was not read).
    IOResult CloseChunk();
    // Reads from the current chunk: IO_ERROR (nothing read) when it holds fewer bytes.
    IOResult Read(void* data, ULONG size, ULONG* read);
    // The rest of the current chunk as text, up to its first zero byte (a string
    // chunk); IO_ERROR outside a chunk.
    IOResult ReadCStringChunk(CStr& text);

private:
    struct level {
        size_t end;
        USHORT id;
    };
    const uint8_t* data_;
    size_t pos_ = 0;
    std::vector<level> open_;
    size_t size_;
};
