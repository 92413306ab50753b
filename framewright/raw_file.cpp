/*
 * Wraps reading through a plain stream and writing through out_ behind one interface, with at most
 * one of the two open. The read and write helpers all pass through read() and write(), which set
 * failed_ on failure. The flag stays set until the next open, so callers can make many calls and
 * check once, with error() or close().
 */
#include "framewright/raw_file.h"

#include <sys/stat.h>

raw_file::~raw_file()
{
    // An output that was never closed is abandoned: out_ removes its temporary.
    if (fp_)
        std::fclose(fp_);
}

int raw_file::open(const char* name, int mode)
{
    // Reopening closes the current file first, which puts a finished output in place. failed_ is
    // cleared only afterwards, because close() still needs it.
    if (is_open())
        close();
    failed_ = false;
    if (!name || !*name)
        return -1;
    if (mode == RAW_FILE_READ) {
        fp_ = win32_fopen(name, "rb");
        if (!fp_)
            return -1;
        // fopen accepts a folder on Linux; the system never reads one as a file.
        struct stat st;
        if (fstat(fileno(fp_), &st) != 0 || S_ISDIR(st.st_mode)) {
            std::fclose(fp_);
            fp_ = nullptr;
            return -1;
        }
        return 0;
    }
    if (mode == RAW_FILE_WRITE)
        return out_.open(name) ? 0 : -1;
    return -1;
}

int raw_file::close()
{
    if (fp_) {
        std::fclose(fp_);
        fp_ = nullptr;
        return 0;
    }
    if (out_.stream()) {
        // out_ has to learn of the failure before commit() decides about the real name.
        if (failed_)
            out_.fail();
        return out_.commit() ? 0 : -1;
    }
    return 0;
}

bool raw_file::read(void* buffer, size_t n)
{
    if (!fp_) {
        failed_ = true;
        return false;
    }
    // fread returns 0 for an empty item, which would look like a failure below.
    if (n == 0)
        return true;
    if (std::fread(buffer, n, 1, fp_) != 1) {
        failed_ = true;
        return false;
    }
    return true;
}

bool raw_file::write(const void* buffer, size_t n)
{
    if (!out_.stream() || !out_.write(buffer, n)) {
        failed_ = true;
        return false;
    }
    return true;
}

uint8_t raw_file::read_u8()
{
    uint8_t b = 0;
    return read(&b, 1) ? b : 0;
}

int8_t raw_file::read_i8()
{
    return static_cast<int8_t>(read_u8());
}

uint16_t raw_file::read_u16()
{
    uint8_t b[2] = {0, 0};
    if (!read(b, 2))
        return 0;
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

bool raw_file::write_u8(uint8_t value)
{
    return write(&value, 1);
}

bool raw_file::write_u16(uint16_t value)
{
    uint8_t b[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    return write(b, 2);
}

int raw_file::seek(long position)
{
    FILE* fp = stream();
    if (!fp || position < 0)
        return -1;
    return std::fseek(fp, position, SEEK_SET) == 0 ? 0 : -1;
}

long raw_file::tell() const
{
    FILE* fp = stream();
    return fp ? std::ftell(fp) : -1;
}

long raw_file::length() const
{
    FILE* fp = stream();
    if (!fp)
        return -1;
    // Bytes still in the stream's buffer would be missing from the size fstat reports.
    std::fflush(fp);
    struct stat st;
    if (fstat(fileno(fp), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

bool raw_file::error() const
{
    FILE* fp = stream();
    return failed_ || !fp || std::ferror(fp);
}
