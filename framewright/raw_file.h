// raw_file: the small file wrapper that framewright uses for every file it opens.
//
// A file is opened either for reading bytes unchanged or for writing a new file. A
// written file goes to a temporary name beside its target and only close() puts it
// under the real name, once every write succeeded; a file that is abandoned or failed
// leaves nothing behind. Names go through the file-name boundary (backslashes, any
// letter case).
#pragma once

#include "platform/win32/win32_path.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int RAW_FILE_READ = 1;   // "rb": bytes unchanged
constexpr int RAW_FILE_WRITE = 2;  // create or replace the file

class raw_file {
public:
    raw_file() = default;
    ~raw_file();
    raw_file(const raw_file&) = delete;
    raw_file& operator=(const raw_file&) = delete;

    // Opens `name` with RAW_FILE_READ or RAW_FILE_WRITE; any other mode opens nothing.
    // 0, or -1 when no file was opened (a folder never opens for reading).
    int open(const char* name, int mode);
    // Closes the file. A written file is put under its real name here: 0, or -1 when
    // a write or the close failed (nothing is then left under the name). Reading: 0.
    int close();
    bool is_open() const { return fp_ != nullptr || out_.stream() != nullptr; }

    // Reads `n` bytes as one item; false (and the error flag set) when fewer were there.
    bool read(void* buffer, size_t n);
    // Writes `n` bytes as one item; false (and the error flag set) when they were not written.
    bool write(const void* buffer, size_t n);

    // Reads 1, 1 or 2 bytes (the u16 little-endian); 0 and the error flag when missing.
    uint8_t read_u8();
    int8_t read_i8();
    uint16_t read_u16();
    // Writes 1 byte, or 2 bytes little-endian.
    bool write_u8(uint8_t value);
    bool write_u16(uint16_t value);

    // Moves to `position` counted from the start of the file: 0, or -1 on failure.
    int seek(long position);
    // The current position (-1 when not open).
    long tell() const;
    // The file's length in bytes (-1 when not open or unknown).
    long length() const;
    // True when a read came up short, a write failed or the stream reports an error.
    bool error() const;
    // Why a written file could not be opened or put in place, for messages (the output
    // boundary's reason).
    const char* write_failure() const { return out_.reason(); }

private:
    FILE* stream() const { return fp_ ? fp_ : out_.stream(); }

    FILE* fp_ = nullptr;         // reading
    win32_output_file out_;      // writing
    bool failed_ = false;
};
