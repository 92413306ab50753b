// Fuzz target: the package reader on any bytes. The package is written to a scratch
// folder that is the file system's root, opened, and every name its directory
// claims is looked up, opened and read through a file object: an entry reads exactly
// its size, the package's bytes at its offset.
#include "fuzz/fuzz_support.h"

#include "platform/win32/win32_path.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/qfile.h"
#include "tests/qfile/qpp_writer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

std::string folder;

void remove_folder()
{
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void start_once()
{
    if (!folder.empty())
        return;
    char pattern[] = "/tmp/tarn-fuzz-packfile-XXXXXX";
    if (!mkdtemp(pattern))
        std::abort();
    folder = pattern;
    std::atexit(remove_folder);
    file_init((win32_engine_path(folder.c_str()) + "\\").c_str(), false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    start_once();
    // A fresh reader only when its tables could run out: restarting it for every
    // input would cost more than the input itself.
    static int serial = 0;
    size_t most_entries = size / PACKFILE_RECORD_SIZE + 1;
    if (serial == 0 || packfile_num_packages() >= PACKFILE_MAX_PACKAGES - 1 ||
        static_cast<size_t>(packfile_num_entries()) + most_entries > PACKFILE_MAX_ENTRIES ||
        packfile_string_pool()->bytes_free() < PACKFILE_STRING_POOL_SIZE / 2) {
        packfile_shutdown();
        packfile_init();
    }
    std::string package = qpp_test::numbered("f", serial++ % 100000, ".qpp");
    std::string path = folder + "/" + package;
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return 0;
    if (size)
        std::fwrite(data, 1, size, fp);
    std::fclose(fp);

    if (packfile_add(package.c_str(), nullptr)) {
        // the names the directory claims, however malformed
        for (size_t at = 2048; at + 64 <= size && at < 2048 + 64 * 8; at += 64) {
            char name[61] = {};
            std::memcpy(name, data + at, 60);
            file_object file;
            if (file.open(name, FILE_MODE_READ) != FILE_OK)
                continue;
            // An entry of this package that lies inside the file reads exactly its
            // size, and its bytes are the package's bytes at the entry's offset; one
            // that runs past the end reads no more than its size.
            const packfile_entry* entry = file.get_package_entry();
            std::vector<uint8_t> got;
            uint8_t buffer[4096];
            for (;;) {
                int n = file.read(buffer, sizeof(buffer));
                if (n <= 0)
                    break;
                got.insert(got.end(), buffer, buffer + n);
                if (got.size() > size)
                    std::abort();  // more than the package holds
            }
            if (entry && entry->owner == packfile_find(package.c_str())) {
                const uint64_t offset = static_cast<uint64_t>(entry->start_block) * PACKFILE_BLOCK_SIZE;
                if (got.size() > entry->size)
                    std::abort();
                if (offset + entry->size <= size) {
                    if (got.size() != entry->size || file.size() != static_cast<int>(entry->size) ||
                        (entry->size && std::memcmp(got.data(), data + offset, entry->size) != 0))
                        std::abort();
                }
            }
            uint32_t entry_size = 0, offset = 0;
            packfile_get_entry_location(name, package.c_str(), &entry_size, &offset);
        }
        std::vector<uint8_t> whole(size);
        packfile_read_whole(whole.data(), static_cast<int>(whole.size()), package.c_str());
    }
    std::remove(path.c_str());
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    using qpp_test::pattern_bytes;
    std::vector<qpp_test::file> many;
    for (int i = 0; i < 33; i++)
        many.push_back({ qpp_test::numbered("f", i, ".bin"), pattern_bytes(static_cast<size_t>(i * 3), static_cast<uint32_t>(i)) });
    return fuzz_write_seed(dir, "one.qpp", qpp_test::build({ { "sky.tga", "sky" } })) &&
           fuzz_write_seed(dir, "edges.qpp",
                           qpp_test::build({ { "a.tga", pattern_bytes(2049, 1) }, { "zero.tga", "" }, { "b.tga", pattern_bytes(2048, 2) } })) &&
           fuzz_write_seed(dir, "many.qpp", qpp_test::build(many));
}
#endif
