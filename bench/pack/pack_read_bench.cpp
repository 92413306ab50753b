// Opening and reading every file of a tree by name: the engine's file system with
// the tree packed by grindlor, against PhysicsFS with the same tree in an
// uncompressed zip. Both benchmarks read the same files in the same order in one run.
//
// Environment: TARN_BENCH_DIR (holds small.qpp, small.zip and files.txt, one
// relative path per line as packed).
#include "platform/win32/win32_path.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/qfile.h"

#include <benchmark/benchmark.h>
#include <physfs.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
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

void engine_read_all(benchmark::State& state)
{
    const tree& t = the_tree();
    file_init((win32_engine_path(t.dir.c_str()) + "\\").c_str(), false);
    packfile_init();
    if (!packfile_add("small.qpp", nullptr)) {
        state.SkipWithError("small.qpp does not open");
        return;
    }
    std::vector<uint8_t> buffer(1 << 20);
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string& name : t.names) {
            file_object file;
            if (file.open(name.c_str(), FILE_MODE_READ) != FILE_OK) {
                state.SkipWithError(("cannot open " + name).c_str());
                return;
            }
            int n = file.size();
            total += static_cast<size_t>(file.read(buffer.data(), n));
            file.close();
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(t.names.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    file_shutdown();
}

void physfs_read_all(benchmark::State& state)
{
    const tree& t = the_tree();
    if (!PHYSFS_init(nullptr) || !PHYSFS_mount((t.dir + "/small.zip").c_str(), nullptr, 1)) {
        state.SkipWithError("PhysicsFS cannot mount small.zip");
        return;
    }
    std::vector<uint8_t> buffer(1 << 20);
    size_t total = 0;
    for (auto _ : state) {
        total = 0;
        for (const std::string& path : t.paths) {
            PHYSFS_File* file = PHYSFS_openRead(path.c_str());
            if (!file) {
                state.SkipWithError(("PhysicsFS cannot open " + path).c_str());
                return;
            }
            PHYSFS_sint64 n = PHYSFS_fileLength(file);
            total += static_cast<size_t>(PHYSFS_readBytes(file, buffer.data(), static_cast<PHYSFS_uint64>(n)));
            PHYSFS_close(file);
        }
        benchmark::DoNotOptimize(total);
    }
    state.counters["files"] = static_cast<double>(t.paths.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    PHYSFS_deinit();
}

} // namespace

BENCHMARK(engine_read_all)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(physfs_read_all)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_MAIN();
