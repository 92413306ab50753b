// Helpers shared by the fuzz targets' seed writers.
#include "fuzz/fuzz_support.h"

#include <cstdio>

// Writes the bytes in binary mode, skipping fwrite when there are none, and counts a failed fclose
// as a failed write, since buffered data may be flushed only then.
bool fuzz_write_seed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes)
{
    std::string path = dir + "/" + name;
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return false;
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
    ok = (std::fclose(fp) == 0) && ok;
    return ok;
}
