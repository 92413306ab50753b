// Opening and reading every file of a tree by name: the engine's file system with
// the tree packed by grindlor, against PhysicsFS with the same tree in an
// uncompressed zip. Both read the same files in the same order, in alternating
// pairs in one run (bench/paired.h). Both must have read every byte of the files as
// they lie in the tree in their last timed run (the counts wiped before it), or the
// program ends with exit code 1.
//
// Usage: bench_pack_read [pairs]. Environment: TARN_BENCH_DIR (holds tree.qpp,
// tree.zip and files.txt, one relative path per line as packed).
#include "platform/win32/win32_path.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/qfile.h"

#include "bench/paired.h"

#include <physfs.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

struct tree {
    std::string dir;
    std::vector<std::string> paths;  // relative, with slashes
    std::vector<std::string> names;  // bare names
    size_t bytes = 0;
};

const tree& the_tree()
{
    static tree t = [] {
        tree made;
        const char* dir = std::getenv("TARN_BENCH_DIR");
        if (!dir) {
            std::fprintf(stderr, "TARN_BENCH_DIR is not set\n");
            std::exit(2);
        }
        made.dir = dir;
        std::ifstream list(made.dir + "/files.txt");
        std::string line;
        while (std::getline(list, line)) {
            if (line.empty())
                continue;
            made.paths.push_back(line);
            struct stat st{};
            if (stat((made.dir + "/" + line).c_str(), &st) == 0)
                made.bytes += static_cast<size_t>(st.st_size);
            made.names.push_back(line.substr(line.find_last_of('/') + 1));
        }
        if (made.paths.empty()) {
            std::fprintf(stderr, "no files listed in %s/files.txt\n", dir);
            std::exit(2);
        }
        return made;
    }();
    return t;
}

// Reads every file by name through the engine; the bytes read.
size_t engine_read_all(const tree& t, std::vector<uint8_t>* buffer)
{
    size_t total = 0;
    for (const std::string& name : t.names) {
        file_object file;
        if (file.open(name.c_str(), FILE_MODE_READ) != FILE_OK) {
            std::fprintf(stderr, "cannot open %s\n", name.c_str());
            std::exit(1);
        }
        int n = file.size();
        total += static_cast<size_t>(file.read(buffer->data(), n));
        file.close();
    }
    return total;
}

size_t physfs_read_all(const tree& t, std::vector<uint8_t>* buffer)
{
    size_t total = 0;
    for (const std::string& path : t.paths) {
        PHYSFS_File* file = PHYSFS_openRead(path.c_str());
        if (!file) {
            std::fprintf(stderr, "PhysicsFS cannot open %s\n", path.c_str());
            std::exit(1);
        }
        PHYSFS_sint64 n = PHYSFS_fileLength(file);
        total += static_cast<size_t>(PHYSFS_readBytes(file, buffer->data(), static_cast<PHYSFS_uint64>(n)));
        PHYSFS_close(file);
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = argc > 1 ? std::atoi(argv[1]) : 21;
    const tree& t = the_tree();
    file_init((win32_engine_path(t.dir.c_str()) + "\\").c_str(), false);
    packfile_init();
    if (!packfile_add("tree.qpp", nullptr)) {
        std::fprintf(stderr, "tree.qpp does not open\n");
        return 1;
    }
    if (!PHYSFS_init(argv[0]) || !PHYSFS_mount((t.dir + "/tree.zip").c_str(), nullptr, 1)) {
        std::fprintf(stderr, "PhysicsFS cannot mount tree.zip\n");
        return 1;
    }
    std::vector<uint8_t> buffer(1 << 20);
    size_t ours = 0, theirs = 0;
    char title[64];
    std::snprintf(title, sizeof(title), "read %zu files by name", t.names.size());
    auto bytes_check = [&t](size_t* read) {
        return tarn_bench::last_run_check{ [read] { *read = 0; },
                                           [read, &t] {
                                               return *read == t.bytes ? std::string()
                                                                       : tarn_bench::text_of(
                                                                             "it read %zu bytes of the files' %zu",
                                                                             *read, t.bytes);
                                           } };
    };
    tarn_bench::run_pairs(title, "PhysicsFS (zip, stored)", pairs, [&] { ours = engine_read_all(t, &buffer); },
                          [&] { theirs = physfs_read_all(t, &buffer); }, bytes_check(&ours), bytes_check(&theirs));
    PHYSFS_deinit();
    file_shutdown();
    return 0;
}
