// Whole input files read through the boundary, sized before they are read.
#include "platform/win32/win32_path.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Opens an input of at most `limit` bytes for reading into *fd; "" when open, else why
// not (nothing is left open then).
std::string open_input(const char* name, uint64_t limit, win32_file_status* status, int* fd)
{
    *fd = -1;
    std::string disk;
    if (!name || win32_stat_path(name, &disk, status) != 0)
        return std::strerror(ENOENT);
    if (!status->is_file)
        return win32_output_verdict_text(WIN32_OUTPUT_NOT_A_FILE);
    if (status->size > limit)
        return "larger than " + std::to_string(limit) + " bytes";
    errno = 0;
    *fd = win32_open_found(disk.c_str(), status);
    if (*fd < 0)
        return errno == WIN32_NOT_A_FILE ? win32_output_verdict_text(WIN32_OUTPUT_NOT_A_FILE)
                                         : win32_output_reason(WIN32_OUTPUT_WRITABLE, errno ? errno : EIO);
    return "";
}

// Reads into `bytes` (a std::string or a byte vector); "" when read, else why not.
template <typename Bytes>
std::string read_input(const char* name, uint64_t limit, Bytes* bytes, bool text)
{
    bytes->clear();
    win32_file_status status{};
    int fd = -1;
    if (std::string why = open_input(name, limit, &status, &fd); !why.empty())
        return why;
    std::string why;
    try {
        // room for the size the open file has, taken once; a file that grows while it
        // is read grows the room only up to the limit
        if (status.size > limit) {
            why = "larger than " + std::to_string(limit) + " bytes";
        } else {
            bool reserved = false;
            char piece[1 << 16];
            for (;;) {
                long n = win32_read_fd(fd, piece, sizeof piece);
                if (n < 0) {
                    why = std::strerror(errno);
                    break;
                }
                if (n == 0)
                    break;
                if (bytes->size() + static_cast<uint64_t>(n) > limit) {
                    why = "larger than " + std::to_string(limit) + " bytes";
                    break;
                }
                if (const void* nul = text ? std::memchr(piece, 0, static_cast<size_t>(n)) : nullptr) {
                    why = "a NUL byte at byte " +
                          std::to_string(bytes->size() + static_cast<size_t>(static_cast<const char*>(nul) - piece)) +
                          ": not a text file";
                    break;
                }
                // the room is taken once the first piece is found good
                if (!reserved) {
                    bytes->reserve(static_cast<size_t>(status.size));
                    reserved = true;
                }
                bytes->insert(bytes->end(), piece, piece + n);
            }
        }
    } catch (const std::bad_alloc&) {
        // memory that runs out is the program's to say (in one line, exit 1), not a
        // reason this file could not be read
        win32_close_fd(fd);
        bytes->clear();
        bytes->shrink_to_fit();
        throw;
    }
    win32_close_fd(fd);
    if (!why.empty()) {
        bytes->clear();
        bytes->shrink_to_fit();
    }
    return why;
}

}  // namespace

std::string win32_read_input(const char* name, uint64_t limit, std::string* bytes, bool text)
{
    return read_input(name, limit, bytes, text);
}

std::string win32_read_input(const char* name, uint64_t limit, std::vector<uint8_t>* bytes)
{
    return read_input(name, limit, bytes, false);
}

std::string win32_input_reason(const char* name)
{
    win32_file_status status{};
    int fd = -1;
    std::string why = open_input(name, UINT64_MAX, &status, &fd);
    if (fd >= 0)
        win32_close_fd(fd);
    return why;
}
