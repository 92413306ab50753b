// The image files' road to the file system.
#include "qsdk/bmpman/bm_internal.h"

#include "platform/win32/win32_path.h"

#include <cmath>
#include <cstdio>

bool bm_file::open(const char* name, int path_id)
{
    (void)path_id;
    close();
    if (!name || !*name)
        return false;
    FILE* fp = win32_fopen(name, "rb");
    if (!fp)
        return false;
    if (std::fseek(fp, 0, SEEK_END) != 0) {
        std::fclose(fp);
        return false;
    }
    long end = std::ftell(fp);
    if (end < 0 || std::fseek(fp, 0, SEEK_SET) != 0) {
        std::fclose(fp);
        return false;
    }
    handle_ = fp;
    size_ = end;
    return true;
}

bool bm_file::is_open() const
{
    return handle_ != nullptr;
}

void bm_file::close()
{
    if (handle_)
        std::fclose(static_cast<FILE*>(handle_));
    handle_ = nullptr;
    size_ = 0;
}

bool bm_file::read_at(int64_t offset, void* out, size_t n)
{
    if (!handle_ || offset < 0 || offset > size_ || n > static_cast<uint64_t>(size_ - offset))
        return false;
    if (n == 0)
        return true;
    FILE* fp = static_cast<FILE*>(handle_);
    if (std::fseek(fp, static_cast<long>(offset), SEEK_SET) != 0)
        return false;
    return std::fread(out, 1, n, fp) == n;
}

bool bm_file::read_all(std::vector<uint8_t>* out)
{
    out->resize(static_cast<size_t>(size_));
    return read_at(0, out->data(), out->size());
}

bool bm_file_exists(const char* name, int path_id)
{
    (void)path_id;
    win32_file_status status;
    return name && *name && win32_stat(name, &status) == 0 && !status.is_directory;
}

std::string bm_output_name(const char* name, int path_id)
{
    (void)path_id;
    return name ? name : "";
}

void bm_change_extension(char* out, size_t size, const char* name, const char* extension)
{
    if (size == 0)
        return;
    const char* dot = std::strrchr(name, '.');
    size_t stem = dot ? static_cast<size_t>(dot - name) : std::strlen(name);
    std::snprintf(out, size, "%.*s%s%s", static_cast<int>(stem), name, extension[0] == '.' ? "" : ".",
                  extension);
}

int64_t bm_float_to_int(float value, int64_t low, int64_t high)
{
    if (!(value >= static_cast<float>(low)))
        return low;
    if (value >= static_cast<float>(high))
        return high;
    return static_cast<int64_t>(value);
}
