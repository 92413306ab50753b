// The buffered text file.
#include "qsdk/parse/text.h"

#include "platform/win32/win32_path.h"

#include <cstdarg>

namespace {

// Size of the stack buffer in printf; formatted text is cut to 2047 characters plus the zero.
constexpr int FORMAT_SIZE = 2048;

} // namespace

int text_file::open_read(const char* name, int buffer_size)
{
    // Releases a stream and buffer from an earlier open, so one object can be opened again and
    // again.
    close();
    if (!name || buffer_size <= 0)
        return 1;
    stream_ = win32_fopen(name, "rb");
    if (!stream_)
        return 1;
    // refill reads whole blocks into buffer_, so a second buffer in the C library would only add a
    // copy.
    std::setvbuf(stream_, nullptr, _IONBF, 0);
    buffer_ = static_cast<char*>(std::malloc(static_cast<size_t>(buffer_size)));
    if (!buffer_) {
        close();
        return 1;
    }
    size_ = buffer_size;
    // Set before the first refill, which may add FLAG_EOF; an assignment after it would lose that
    // flag.
    flags_ = FLAG_READ;
    refill();

    // The line-end style, judged from the first buffer full.
    const char* lf = static_cast<const char*>(std::memchr(buffer_, '\n', static_cast<size_t>(valid_)));
    const char* cr = static_cast<const char*>(std::memchr(buffer_, '\r', static_cast<size_t>(valid_)));
    uint32_t style;
    // The bound keeps cr[1] inside the bytes read. "a\r\nb" gives STYLE_CRLF, while "a\nb\r\n"
    // gives STYLE_MIXED, because its first line feed does not belong to its first carriage return.
    if (cr && cr < end_ - 1 && cr[1] == '\n')
        style = (lf == cr + 1) ? STYLE_CRLF : STYLE_MIXED;
    else if (lf && !cr)
        style = STYLE_LF;
    else if (lf && cr)
        style = STYLE_MIXED;
    else if (cr)
        style = STYLE_CR;
    else
        style = STYLE_MIXED;
    flags_ |= style;
    return 0;
}

int text_file::open_write(const char* name, bool append, int buffer_size)
{
    close();
    if (!name)
        return 1;
    stream_ = win32_fopen(name, append ? "ab" : "wb");
    if (!stream_)
        return 1;
    if (buffer_size > 0)
        std::setvbuf(stream_, nullptr, _IOFBF, static_cast<size_t>(buffer_size));
    // Without FLAG_READ the object counts as a writer: write_bytes and write_line accept it and
    // read_line refuses it.
    flags_ = 0;
    return 0;
}

// Overwrites the whole buffer, so it may run only when valid_ is 0. A block shorter than size_
// sets FLAG_EOF, though its bytes are still there to be read.
bool text_file::refill()
{
    size_t got = std::fread(buffer_, 1, static_cast<size_t>(size_), stream_);
    if (got < static_cast<size_t>(size_))
        flags_ |= FLAG_EOF;
    read_ = buffer_;
    end_ = buffer_ + got;
    valid_ = static_cast<int>(got);
    return got > 0;
}

char* text_file::read_line(char* buffer, int size)
{
    if (!stream_ || !buffer_ || !buffer || size <= 0 || !(flags_ & FLAG_READ))
        return nullptr;
    if (valid_ == 0 && (flags_ & FLAG_EOF))
        return nullptr;
    uint32_t style = flags_ & STYLE_MASK;
    int n = 0;
    // Each pass copies at least one byte or ends the line, so the loop ends.
    while (n < size - 1) {
        if (valid_ == 0) {
            if ((flags_ & FLAG_EOF) || !refill())
                break;
        }
        // Looks no further than the room left in the caller's buffer, keeping one byte for the
        // zero.
        int take = valid_ < size - 1 - n ? valid_ : size - 1 - n;
        int line_length = -1;  // bytes before the line end
        int end_length = 0;    // bytes of the line end
        bool pending_lf = false;
        for (int i = 0; i < take; i++) {
            char c = read_[i];
            if (style == STYLE_CRLF) {
                if (c == '\r') {
                    // Compares with valid_ and not with take, so a pair whose line feed lies just
                    // beyond the caller's room is still consumed whole. A carriage return followed
                    // by another character stays part of the line.
                    if (i + 1 < valid_) {
                        if (read_[i + 1] == '\n') {
                            line_length = i;
                            end_length = 2;
                            break;
                        }
                    } else {
                        // the pair straddles a refill: its line feed comes next
                        line_length = i;
                        end_length = 1;
                        pending_lf = true;
                        break;
                    }
                }
            } else if ((c == '\n' && style != STYLE_CR) || (c == '\r' && style != STYLE_LF)) {
                line_length = i;
                end_length = 1;
                break;
            }
        }
        // Without a line end all of take is copied, so a long line comes in parts: "abcdefg" read
        // with size 5 gives "abcd", then "efg".
        int copy = line_length >= 0 ? line_length : take;
        std::memcpy(buffer + n, read_, static_cast<size_t>(copy));
        n += copy;
        // Skips the line end as well: for "ab\r\ncd" copy is 2 and end_length 2, so read_ moves by
        // 4 and 2 bytes stay valid.
        read_ += copy + end_length;
        valid_ -= copy + end_length;
        if (line_length >= 0) {
            // The carriage return was the last valid byte, so the buffer is used up and may be
            // refilled. If the new block starts with something else, that byte stays for the next
            // line.
            if (pending_lf && !(flags_ & FLAG_EOF) && refill() && read_[0] == '\n') {
                read_++;
                valid_--;
            }
            break;
        }
    }
    buffer[n] = 0;
    return buffer;
}

int text_file::write_bytes(const char* data, size_t n)
{
    if (!stream_ || (flags_ & FLAG_READ))
        return 1;
    return (n == 0 || std::fwrite(data, 1, n, stream_) == n) ? 0 : 1;
}

// Converts the line ends found in the text but adds none: "a\nb" is written as "a\r\nb" with
// nothing after the b. Null or empty text counts as success.
int text_file::write_line(const char* text)
{
    if (!stream_ || (flags_ & FLAG_READ))
        return 1;
    if (!text || !*text)
        return 0;
    const char* p = text;
    while (*p) {
        // Length of the run before the next line end, or up to the closing zero.
        size_t piece = std::strcspn(p, "\r\n");
        if (piece && write_bytes(p, piece))
            return 1;
        p += piece;
        if (!*p)
            break;
        // one line end: CR LF, CR or LF
        if (p[0] == '\r' && p[1] == '\n')
            p += 2;
        else
            p++;
        if (write_bytes("\r\n", 2))
            return 1;
    }
    return 0;
}

int text_file::printf(const char* format, ...)
{
    char text[FORMAT_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return write_line(text);
}

// Only a line feed is expanded; a carriage return goes out as it is.
int text_file::put_char(char c)
{
    if (c == '\n')
        return write_bytes("\r\n", 2);
    return write_bytes(&c, 1);
}

void text_file::flush()
{
    if (stream_ && !(flags_ & FLAG_READ))
        std::fflush(stream_);
}

// Can be called repeatedly, also after a failed open: the pointers are null afterwards, and both
// opens and the destructor rely on that.
void text_file::close()
{
    if (stream_) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    std::free(buffer_);
    buffer_ = nullptr;
    end_ = read_ = nullptr;
    valid_ = 0;
    size_ = 0;
    flags_ = 0;
}

text_file* text_file_open_for_read(const char* name, int buffer_size)
{
    text_file* file = new text_file;
    if (file->open_read(name, buffer_size)) {
        delete file;
        return nullptr;
    }
    return file;
}

text_file* text_file_open_for_write(const char* name, bool append, int buffer_size)
{
    text_file* file = new text_file;
    if (file->open_write(name, append, buffer_size)) {
        delete file;
        return nullptr;
    }
    return file;
}
