// Opening and reading every file of a tree by name: the engine's file system with
// the tree packed by grindlor, against PhysicsFS with the same tree in an
// uncompressed zip. Both read the same files in the same order, in alternating
// pairs in one run (bench/paired.h). Each side reads into its own buffer and adds,
// for every file read, the file's size to one sum and its first and last eight
// bytes as read to a running sum that also takes the order (times 31, then added:
// a few operations a file); around every run (outside the clock) its sums and
// buffer are wiped, and after it the sums must be those of the files as they lie
// in the tree, read in the run's order, and the buffer must hold the last file's
// bytes, or the program ends with exit code 1 naming the side. The pairs rotate
// among INPUTS orders (the list read from the start, from a third of it, from two
// thirds, round to its start), both sides of a pair in the same, so a side giving
// its first run's sums and buffer again is wrong.
//
// Usage: bench_pack_read [pairs]. Environment: TARN_BENCH_DIR (holds tree.qpp,
// tree.zip and files.txt, one relative path per line as packed).
#include "platform/win32/win32_path.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/qfile.h"

#include "bench/paired.h"

#include <physfs.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The runs' inputs: the list read from file `shift` on, round to its start.
constexpr int INPUTS = 3;
size_t shift = 0;

struct tree {
    std::string dir;
    std::vector<std::string> paths;  // relative, with slashes
    std::vector<std::string> names;  // bare names
    size_t bytes = 0;
    std::vector<uint64_t> file_ends;  // each file's first and last eight bytes, summed
    std::vector<std::vector<uint8_t>> contents;  // every file's bytes (while the tree is read)

    size_t shift_of(int k) const { return static_cast<size_t>(k) * paths.size() / INPUTS; }
    // the file read i-th in the run of the current shift
    size_t at(size_t i) const { return (i + shift) % paths.size(); }
};

// What a side read: bytes, and the sum of each file's first and last eight bytes.
struct read_sums {
    size_t bytes;
    uint64_t ends;
    bool operator==(const read_sums&) const = default;
};

// The first and last eight bytes of a file of `n` bytes (at least eight) read into `p`.
inline uint64_t ends_of(const uint8_t* p, size_t n)
{
    uint64_t first, last;
    std::memcpy(&first, p, 8);
    std::memcpy(&last, p + n - 8, 8);
    return first + last;
}

tree& the_tree()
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
            std::ifstream file(made.dir + "/" + line, std::ios::binary);
            std::vector<uint8_t> content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            if (content.size() < 8) {
                std::fprintf(stderr, "%s holds fewer than 8 bytes\n", line.c_str());
                std::exit(2);
            }
            made.bytes += content.size();
            made.file_ends.push_back(ends_of(content.data(), content.size()));
            made.contents.push_back(std::move(content));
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

// Reads every file by name through the engine into `buffer`; what it read.
read_sums engine_read_all(const tree& t, std::vector<uint8_t>* buffer)
{
    read_sums total{ 0, 0 };
    for (size_t i = 0; i < t.names.size(); i++) {
        const std::string& name = t.names[t.at(i)];
        file_object file;
        if (file.open(name.c_str(), FILE_MODE_READ) != FILE_OK) {
            std::fprintf(stderr, "cannot open %s\n", name.c_str());
            std::exit(1);
        }
        int n = file.size();
        const size_t got = static_cast<size_t>(file.read(buffer->data(), n));
        total.bytes += got;
        total.ends = total.ends * 31 + ends_of(buffer->data(), got);
        file.close();
    }
    return total;
}

read_sums physfs_read_all(const tree& t, std::vector<uint8_t>* buffer)
{
    read_sums total{ 0, 0 };
    for (size_t i = 0; i < t.paths.size(); i++) {
        const std::string& path = t.paths[t.at(i)];
        PHYSFS_File* file = PHYSFS_openRead(path.c_str());
        if (!file) {
            std::fprintf(stderr, "PhysicsFS cannot open %s\n", path.c_str());
            std::exit(1);
        }
        PHYSFS_sint64 n = PHYSFS_fileLength(file);
        const PHYSFS_sint64 got = PHYSFS_readBytes(file, buffer->data(), static_cast<PHYSFS_uint64>(n));
        total.bytes += static_cast<size_t>(got);
        total.ends = total.ends * 31 + ends_of(buffer->data(), static_cast<size_t>(got));
        PHYSFS_close(file);
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = argc > 1 ? std::atoi(argv[1]) : 21;
    tree& t = the_tree();
    // Of each input: the sums of the files read in its order, and its last file.
    std::vector<read_sums> wants;
    std::vector<std::vector<uint8_t>> lasts;
    for (int k = 0; k < INPUTS; k++) {
        shift = t.shift_of(k);
        read_sums want{ t.bytes, 0 };
        for (size_t i = 0; i < t.paths.size(); i++)
            want.ends = want.ends * 31 + t.file_ends[t.at(i)];
        wants.push_back(want);
        lasts.push_back(t.contents[t.at(t.paths.size() - 1)]);
    }
    shift = 0;
    t.contents.clear();
    t.contents.shrink_to_fit();
    size_t input = 0;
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
    std::vector<uint8_t> ours_buffer(1 << 20), peer_buffer(1 << 20);
    read_sums ours{}, theirs{};
    char title[64];
    std::snprintf(title, sizeof(title), "read %zu files by name", t.names.size());
    auto read_check = [&](read_sums* read, std::vector<uint8_t>* buffer) {
        return tarn_bench::run_check{ [read, buffer] {
                                         *read = { 0, 0 };
                                         std::fill(buffer->begin(), buffer->end(), uint8_t{ 0xA5 });
                                     },
                                      [read, buffer, &wants, &lasts, &input] {
                                          const read_sums& want = wants[input];
                                          const std::vector<uint8_t>& last = lasts[input];
                                          if (read->bytes != want.bytes)
                                              return tarn_bench::text_of("it read %zu bytes of the files' %zu",
                                                                         read->bytes, want.bytes);
                                          if (!(*read == want))
                                              return std::string("the files' first and last bytes as it read them are "
                                                                 "not those in the tree");
                                          if (std::memcmp(buffer->data(), last.data(), last.size()) != 0)
                                              return std::string("its buffer does not hold the last file's bytes");
                                          return std::string();
                                      } };
    };
    tarn_bench::run_pairs_on(title, "PhysicsFS (zip, stored)", pairs,
                             tarn_bench::run_inputs{ INPUTS,
                                                     [&](int k) {
                                                         input = static_cast<size_t>(k);
                                                         shift = t.shift_of(k);
                                                     } },
                             [&] { ours = engine_read_all(t, &ours_buffer); },
                             [&] { theirs = physfs_read_all(t, &peer_buffer); }, read_check(&ours, &ours_buffer),
                             read_check(&theirs, &peer_buffer));
    PHYSFS_deinit();
    file_shutdown();
    return 0;
}
