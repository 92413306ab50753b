// Writes a fuzz target's seed corpus into the folder named on the command line.
#include "fuzz/fuzz_support.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[1], ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", argv[1], ec.message().c_str());
        return 1;
    }
    if (!tarn_fuzz_write_seeds(argv[1])) {
        std::fprintf(stderr, "writing the seeds into %s failed\n", argv[1]);
        return 1;
    }
    return 0;
}
