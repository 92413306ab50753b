// The table parser's file-backed calls: reading a table file through the file
// system, writing a multi-line text to a file, and the package preload. They are
// declared with the parser (qsdk/parse/parse.h) and stand on the file floor, so the
// parser itself needs no file system.
#include "qsdk/parse/parse.h"

#include "qsdk/os/os.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/qfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void* preload_buffer = nullptr;
int preload_size = -1;
char preload_package[FILE_MAX_NAME + 1];

} // namespace

int parse_state::open(const char* name, int path_id)
{
    close();
    std::snprintf(file_name_, sizeof(file_name_), "%s", name ? name : "");
    file_object file;
    int result = file.open(name, FILE_MODE_READ, path_id);
    if (result != FILE_OK)
        return result;
    int size = file.size();
    if (size < 0)
        return size;
    char* text = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
    if (!text)
        return FILE_ERROR_IO;
    int got = file.read(text, size);
    text[got] = 0;
    result = file.close();
    if (result != FILE_OK) {
        std::free(text);
        return result;
    }
    text_ = text;
    size_ = got;
    rewind();
    return FILE_OK;
}

void parse_state::open_or_die(const char* name, int path_id)
{
    if (open(name, path_id) != FILE_OK)
        FATAL_ERROR("Unable to open parse file %s", name ? name : "");
}

void parse_write_multiline(const char* text, file_object* file)
{
    constexpr size_t LINE = 70;
    const char* rest = text ? text : "";
    auto is_break = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    while (*rest) {
        size_t n = std::strlen(rest);
        if (n <= LINE) {
            file->write_line(rest, static_cast<int>(n));
            break;
        }
        // cut at the last break at index 69 or less, else at the first from 70 on
        size_t cut = n;
        for (size_t i = LINE; i-- > 0;) {
            if (is_break(rest[i])) {
                cut = i;
                break;
            }
        }
        if (cut == n) {
            for (size_t i = LINE; i < n; i++)
                if (is_break(rest[i])) {
                    cut = i;
                    break;
                }
        }
        file->write_line(rest, static_cast<int>(cut));
        rest += cut < n ? cut + 1 : n;
    }
    file->write_line("$end text");
    file->write_line("");
}

void parse_load_file(void* buffer, int size, const char* package_name)
{
    if (!buffer) {
        preload_buffer = nullptr;
        preload_size = -1;
        preload_package[0] = 0;
        return;
    }
    preload_buffer = buffer;
    preload_size = size;
    std::snprintf(preload_package, sizeof(preload_package), "%s", package_name ? package_name : "");
    if (!packfile_read_whole(buffer, size, package_name)) {
        std::printf("************************************************ ERROR BLASTING FILE INTO BUFFER!\n");
        preload_buffer = nullptr;
        preload_size = -1;
        preload_package[0] = 0;
    }
}

const void* parse_preload_buffer()
{
    return preload_buffer;
}
