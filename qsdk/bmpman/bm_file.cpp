// The image files' road to the file system.
#include "qsdk/bmpman/bm_internal.h"

#include <cmath>
#include <cstdio>

bool bm_file::open(const char* name, int path_id)
{
    close();
    if (!name || !*name)
        return false;
    if (file_.open(name, FILE_MODE_READ, path_id) != FILE_OK)
        return false;
    int size = file_.size();
    if (size < 0) {
        file_.close();
        return false;
    }
    size_ = size;
    return true;
}

bool bm_file::is_open() const
{
    return file_.is_open();
}

void bm_file::close()
{
    if (file_.is_open())
        file_.close();
    size_ = 0;
}

bool bm_file::read_at(int64_t offset, void* out, size_t n)
{
    if (!file_.is_open() || offset < 0 || offset > size_ || n > static_cast<uint64_t>(size_ - offset))
        return false;
    if (n == 0)
        return true;
    // A failed read leaves an error in the file, which refuses every later read: a
    // reader that tries again opens the file anew.
    if (file_.error() != 0 || file_.seek(static_cast<int>(offset), 0) != 0)
        return false;
    return file_.read(out, static_cast<int>(n)) == static_cast<int>(n) && file_.error() == 0;
}

bool bm_file::read_all(std::vector<uint8_t>* out)
{
    out->resize(static_cast<size_t>(size_));
    return read_at(0, out->data(), out->size());
}

bool bm_file_exists(const char* name, int path_id)
{
    file_object f;
    return name && *name && f.find(name, path_id);
}

std::string bm_output_name(const char* name, int path_id)
{
    if (!name || !*name)
        return "";
    // find() names the file where it is, or where a new file of its name belongs;
    // as a file object opened for writing does, the path's directory is made first.
    file_object f;
    f.find(name, path_id);
    if (f.get_path_id() > 0)
        file_create_path_dir(f.get_path_id());
    return f.get_path()[0] ? std::string(f.get_path()) : std::string(name);
}

