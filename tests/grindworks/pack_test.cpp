// grindlor's package mode, end to end: a list file through the real program, the
// package read back through the engine's reader and compared with the tree and
// with tar's copy of it; the layout; the refusals, which destroy nothing.
#include "platform/win32/win32_path.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/qfile.h"

#include "tests/qfile/qpp_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using qpp_test::get_u32;
using qpp_test::pattern_bytes;

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::string s = tarn::read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

struct record {
    std::string name;
    uint32_t size;
};

// The directory of a package, checked against the layout on the way.
std::vector<record> directory_of(const std::vector<uint8_t>& p)
{
    std::vector<record> out;
    EXPECT_GE(p.size(), 2048u);
    if (p.size() < 2048)
        return out;
    EXPECT_EQ(get_u32(p, 0), 0x51890ACEu);
    EXPECT_EQ(get_u32(p, 4), 1u);
    EXPECT_EQ(get_u32(p, 12), p.size());  // the total size is the file's length
    EXPECT_EQ(p.size() % 2048, 0u);
    for (size_t i = 16; i < 2048; i++)
        EXPECT_EQ(p[i], 0) << "header byte " << i;
    uint32_t count = get_u32(p, 8);
    size_t blocks = (count + 31) / 32;
    for (uint32_t i = 0; i < count; i++) {
        const char* name = reinterpret_cast<const char*>(&p[2048 + 64 * i]);
        size_t n = strnlen(name, 60);
        EXPECT_LT(n, 60u);
        for (size_t k = n; k < 60; k++)
            EXPECT_EQ(name[k], 0) << "padding of record " << i;
        out.push_back({ std::string(name, n), get_u32(p, 2048 + 64 * i + 60) });
    }
    for (size_t at = 2048 + 64 * count; at < 2048 * (1 + blocks); at++)
        EXPECT_EQ(p[at], 0) << "after the last record, byte " << at;
    // the data: each file from a block boundary, zero-filled to the next
    size_t block = 1 + blocks;
    for (const record& r : out) {
        size_t end = block * 2048 + r.size;
        size_t padded = (r.size + 2047) / 2048 * 2048;
        for (size_t at = end; at < block * 2048 + padded; at++)
            EXPECT_EQ(p[at], 0) << r.name << " padding";
        block += padded / 2048;
    }
    EXPECT_EQ(block * 2048, p.size());
    return out;
}

struct tree_file {
    std::string path;  // on disk, relative to the tree
    std::string name;  // stored name
    std::string data;
};

TEST(pack, list_file_through_grindlor_reads_back_through_the_engine_and_matches_tar)
{
    tarn::scratch_dir dir;
    std::vector<tree_file> tree = {
        { "textures/a.tga", "a.tga", pattern_bytes(5000, 1) },
        { "textures/b.tga", "b.tga", pattern_bytes(2048, 2) },
        { "textures/zero.tga", "zero.tga", "" },
        { "textures/sub/c.tga", "c.tga", pattern_bytes(2049, 3) },
        { "textures/sub/deeper/d.tga", "d.tga", pattern_bytes(70000, 4) },
        { "models/m.q3m", "m.q3m", pattern_bytes(33000, 5) },
        { "single/explicit.bin", "explicit.bin", pattern_bytes(1, 6) },
        { "Mixed/CASE.Dat", "case.dat", pattern_bytes(100, 7) },  // stored as the list spells it
        { "models/big.bin", "big.bin", pattern_bytes(3 * 1024 * 1024 + 123, 8) },  // copied file to file
    };
    for (const auto& f : tree)
        tarn::write_file(dir / f.path, f.data);
    tarn::write_file(dir / "textures/notes.txt", "not a texture");
    // backslashes and slashes, CR LF and LF, blanks around lines, a name in another case
    tarn::write_file(dir / "lists/ui.txt",
                     "textures\\*.tga -r\r\nmodels/m.q3m\r\n   single\\explicit.bin \t\r\n\r\nmixed\\case.dat\nmodels/big.bin\n");

    auto result = tarn::run(tarn::program_path("grindlor"), { "ui.qpp", "lists\\UI.TXT" }, dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.out << result.err;

    // the console: three dots for the three directories walked, one for the empty
    // line, then each file's full path followed by "..."
    std::string root = win32_engine_path(dir.path().c_str());
    std::string expected_out = "RUNNING IN PACKFILE MODE\nWRITING PACKFILE HEADER...\n....\nWRITING PACKFILE DIRECTORY BLOCK...\n";
    for (const char* logged : { "textures\\a.tga", "textures\\b.tga", "textures\\zero.tga", "textures\\sub\\c.tga",
                                "textures\\sub\\deeper\\d.tga", "models\\m.q3m", "single\\explicit.bin",
                                "mixed\\case.dat", "models\\big.bin" })
        expected_out += root + "\\" + logged + "...\n";
    EXPECT_NE(result.out.find(expected_out), std::string::npos) << result.out;
    EXPECT_NE(tarn::read_file(dir / "grindlor.log").find(expected_out), std::string::npos);

    std::vector<uint8_t> package = read_bytes(dir / "ui.qpp");
    std::vector<record> records = directory_of(package);
    ASSERT_EQ(records.size(), tree.size());
    for (size_t i = 0; i < tree.size(); i++) {
        EXPECT_EQ(records[i].name, tree[i].name);
        EXPECT_EQ(records[i].size, tree[i].data.size());
    }

    // tar's copy of the same tree, unpacked elsewhere
    tarn::scratch_dir other;
    std::vector<std::string> tar_args = { "-cf", other / "tree.tar", "-C", dir.path(), "textures", "models", "single", "Mixed" };
    ASSERT_EQ(tarn::run("/usr/bin/tar", tar_args, dir.path()).exit_code, 0);
    ASSERT_EQ(tarn::run("/usr/bin/tar", { "-xf", "tree.tar" }, other.path()).exit_code, 0);

    // the engine's reader opens the package at start-up ("ui.qpp" is one of its fixed names)
    file_init(root.c_str(), true);
    ASSERT_EQ(packfile_num_entries(), static_cast<int>(tree.size()));
    for (const auto& f : tree) {
        file_object file;
        ASSERT_EQ(file.open(("any\\dir\\" + f.name).c_str(), FILE_MODE_READ), FILE_OK) << f.name;
        ASSERT_NE(file.get_package_entry(), nullptr);
        std::string got(static_cast<size_t>(file.size()), 0);
        EXPECT_EQ(file.read(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
        EXPECT_EQ(got, f.data) << f.name;
        EXPECT_EQ(got, tarn::read_file(other / f.path)) << f.name << " differs from tar's copy";
    }
    file_shutdown();
}

TEST(pack, thirty_three_files_take_two_directory_blocks)
{
    tarn::scratch_dir dir;
    for (int i = 0; i < 33; i++) {
        char name[32];
        std::snprintf(name, sizeof(name), "many/f%02d.bin", i);
        tarn::write_file(dir / name, pattern_bytes(static_cast<size_t>(i * 100), static_cast<uint32_t>(i)));
    }
    tarn::write_file(dir / "list.txt", "many\\*.bin\n");
    auto result = tarn::run(tarn::program_path("grindlor"), { "many.qpp", "list.txt" }, dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::vector<uint8_t> package = read_bytes(dir / "many.qpp");
    std::vector<record> records = directory_of(package);
    ASSERT_EQ(records.size(), 33u);
    EXPECT_EQ(records[32].name, "f32.bin");
    // f00 has no data: f01 starts the data at block 3
    std::string f01 = pattern_bytes(100, 1);
    EXPECT_EQ(std::string(package.begin() + 3 * 2048, package.begin() + 3 * 2048 + 100), f01);
}

TEST(pack, directory_blocks_round_up_at_every_multiple_of_32)
{
    struct case_ {
        int files;
        size_t first_data_block;  // 1 header block + ceil(files / 32)
    } cases[] = { { 1, 2 }, { 31, 2 }, { 32, 2 }, { 33, 3 }, { 64, 3 } };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.files);
        tarn::scratch_dir dir;
        for (int i = 0; i < c.files; i++) {
            char name[32];
            std::snprintf(name, sizeof(name), "many/f%02d.bin", i);
            tarn::write_file(dir / name, pattern_bytes(static_cast<size_t>(50 + i), static_cast<uint32_t>(i + 7)));
        }
        tarn::write_file(dir / "list.txt", "many\\*.bin\n");
        auto result = tarn::run(tarn::program_path("grindlor"), { "many.qpp", "list.txt" }, dir.path());
        ASSERT_EQ(result.exit_code, 0) << result.out;
        std::vector<uint8_t> package = read_bytes(dir / "many.qpp");
        std::vector<record> records = directory_of(package);
        ASSERT_EQ(records.size(), static_cast<size_t>(c.files));
        ASSERT_EQ(package.size(), (c.first_data_block + static_cast<size_t>(c.files)) * 2048);
        for (int i = 0; i < c.files; i++) {
            std::string want = pattern_bytes(static_cast<size_t>(50 + i), static_cast<uint32_t>(i + 7));
            size_t at = (c.first_data_block + static_cast<size_t>(i)) * 2048;
            EXPECT_EQ(std::string(package.begin() + static_cast<long>(at), package.begin() + static_cast<long>(at + want.size())), want)
                << "file " << i;
        }
    }
}

TEST(pack, an_earlier_package_matched_by_a_wildcard_is_not_packed_into_the_new_one)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "out.qpp", "an earlier package");
    tarn::write_file(dir / "a.txt", "a");
    tarn::write_file(dir / "list.txt", "*.*\n");
    auto result = tarn::run(tarn::program_path("grindlor"), { "out.qpp", "list.txt" }, dir.path());
    ASSERT_EQ(result.exit_code, 0) << result.out;
    std::vector<record> records = directory_of(read_bytes(dir / "out.qpp"));
    std::vector<std::string> names;
    for (const auto& r : records)
        names.push_back(r.name);
    // grindlor.log is made before the list is read, so it is listed too
    EXPECT_EQ(names, (std::vector<std::string>{ "a.txt", "grindlor.log", "list.txt" }));
}

TEST(pack, long_names_warn_from_40_characters)
{
    tarn::scratch_dir dir;
    std::string name = std::string(50, 'n') + ".bin";
    tarn::write_file(dir / name, "x");
    tarn::write_file(dir / "list.txt", name + "\n");
    auto result = tarn::run(tarn::program_path("grindlor"), { "out.qpp", "list.txt" }, dir.path());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("FILENAME : (" + name + ") is too long!\n"), std::string::npos) << result.out;
    EXPECT_EQ(directory_of(read_bytes(dir / "out.qpp"))[0].name, name);
}

// Each refusal ends with exit code 1, leaves an existing package as it was and no
// temporary file behind.
TEST(pack, refusals_destroy_nothing)
{
    struct case_ {
        const char* what;
        std::string output;
        std::string list;
        const char* message;
    } cases[] = {
        { "output with a directory part", "sub\\out.qpp", "a.bin\n", "must not include a path" },
        { "output with a slash", "sub/out.qpp", "a.bin\n", "must not include a path" },
        { "output name of 13 characters", "abcdefghi.qpp", "a.bin\n", "does not conform to 8.3 filespec" },
        { "output is the list file", "list.txt", "a.bin\n", "is the list file" },
        { "output named in the list", "out.qpp", "a.bin\nOUT.QPP\n", "cannot pack itself" },
        { "name of 60 characters", "out.qpp", std::string(56, 'l') + ".bin\n", "too long for a package" },
        { "line too long", "out.qpp", std::string(600, 'x') + "\n", "is too long" },
        // a name would end at the NUL and the rest of its line be lost: not a text file
        { "a NUL byte in a name", "out.qpp", std::string("a.bin\0x\n", 8), "Line 1 of the list file holds a NUL byte" },
        { "a NUL byte on a later line", "out.qpp", std::string("a.bin\n\0\n", 8),
          "Line 2 of the list file holds a NUL byte" },
        { "a list of NUL bytes only", "out.qpp", std::string(600, '\0'), "Line 1 of the list file holds a NUL byte" },
        { "missing list file", "out.qpp", "", "Unable to open the list file" },
        { "directory loop", "out.qpp", "loop\\*.bin -r\n", "Directory loop" },
    };
    for (const auto& c : cases) {
        tarn::scratch_dir dir;
        tarn::write_file(dir / "a.bin", "a");
        tarn::write_file(dir / (std::string(56, 'l') + ".bin"), "long");
        tarn::write_file(dir / "out.qpp", "previous package");
        tarn::write_file(dir / "loop/x.bin", "x");
        ASSERT_EQ(symlink(".", (dir / "loop/again").c_str()), 0);
        if (std::string(c.what) != "missing list file")
            tarn::write_file(dir / "list.txt", c.list);
        std::string list_before = tarn::file_exists(dir / "list.txt") ? tarn::read_file(dir / "list.txt") : "";

        auto result = tarn::run(tarn::program_path("grindlor"), { c.output, "list.txt" }, dir.path());
        EXPECT_EQ(result.exit_code, 1) << c.what << "\n" << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.what << "\n" << result.out;
        EXPECT_TRUE(tarn::read_file(dir / "out.qpp") == "previous package") << c.what;
        if (!list_before.empty()) {
            EXPECT_EQ(tarn::read_file(dir / "list.txt"), list_before) << c.what;
        }
        for (auto& entry : std::filesystem::directory_iterator(dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos)
                << c.what << ": " << entry.path();
    }
}

} // namespace

namespace {

std::vector<std::string> names_in(const std::string& dir)
{
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

tarn::run_result grindlor(const tarn::scratch_dir& dir, const std::vector<std::string>& args)
{
    return tarn::run(tarn::program_path("grindlor"), args, dir.path());
}

} // namespace

// A named pipe (or any file that is not a regular one) is refused by name, never
// opened: it would wait for a writer for ever.
TEST(pack, pipes_are_refused_by_name_without_waiting)
{
    struct case_ {
        const char* what;
        std::vector<std::string> args;
        std::string list;
        const char* message;
    } cases[] = {
        { "listed pipe", { "out.qpp", "list.txt" }, "a.bin\npipe.bin\n", "pipe.bin: not a regular file" },
        { "wildcard matching a pipe", { "out.qpp", "list.txt" }, "*.bin\n", "pipe.bin: not a regular file" },
        { "list file is a pipe", { "out.qpp", "pipe.bin" }, "", "Unable to open the list file (pipe.bin): not a regular file" },
        { "start-up package is a pipe", { "/h" }, "", "meshes.qpp is not a regular file: package not opened\n" },
        { "model is a pipe", { "pipe.q3d" }, "", "Error loading q3d file: pipe.q3d is not a regular file" },
    };
    for (const auto& c : cases) {
        tarn::scratch_dir dir;
        tarn::write_file(dir / "a.bin", "a");
        tarn::write_file(dir / "list.txt", c.list);
        ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo((dir / "meshes.qpp").c_str(), 0644), 0);
        ASSERT_EQ(mkfifo((dir / "pipe.q3d").c_str(), 0644), 0);
        auto result = grindlor(dir, c.args);
        EXPECT_EQ(result.exit_code, c.args[0] == "/h" ? 0 : 1) << c.what << "\n" << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << c.what << "\n" << result.out;
        EXPECT_FALSE(tarn::file_exists(dir / "out.qpp")) << c.what;
    }
    // start-up packages that are a folder and a pipe: each said once, in the fixed
    // list's order, right after the banner
    {
        tarn::scratch_dir dir;
        std::filesystem::create_directory(dir / "ui.qpp");
        ASSERT_EQ(mkfifo((dir / "meshes.qpp").c_str(), 0644), 0);
        auto result = grindlor(dir, { "/h" });
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.out.rfind("Grindlor PC v2.16\nmeshes.qpp is not a regular file: package not opened\n"
                                   "ui.qpp is not a regular file: package not opened\n\n<usage>",
                                   0),
                  0u)
            << result.out;
        EXPECT_NE(tarn::read_file(dir / "grindlor.log").find("ui.qpp is not a regular file"), std::string::npos);
    }
    // the entity table
    tarn::scratch_dir dir;
    std::filesystem::create_directories(dir / "data/tables");
    ASSERT_EQ(mkfifo((dir / "data/tables/entity.tbl").c_str(), 0644), 0);
    auto result = grindlor(dir, { "/h" });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_NE(result.out.find("data\\tables\\entity.tbl is not a regular file"), std::string::npos) << result.out;
}

TEST(pack, list_lines_that_match_nothing_are_warned_and_an_empty_package_is_not_written)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "a.bin", "a");
    tarn::write_file(dir / "list.txt", "a.bin\n\nnothing*.zz\nmissing.bin\n");
    auto result = grindlor(dir, { "out.qpp", "list.txt" });
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("Warning: line 3 of the list file (nothing*.zz) names no file to pack\n"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("Warning: line 4 of the list file (missing.bin) names no file to pack\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("line 2 "), std::string::npos) << "an empty line is no mistake\n" << result.out;
    auto records = directory_of(read_bytes(dir / "out.qpp"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "a.bin");

    // nothing at all to pack: nothing written, the earlier package stays
    tarn::write_file(dir / "list.txt", "missing.bin\nnothing*.zz -r\n");
    result = grindlor(dir, { "out.qpp", "list.txt" });
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.out.find("No file to pack"), std::string::npos) << result.out;
    EXPECT_EQ(directory_of(read_bytes(dir / "out.qpp")).size(), 1u);
    tarn::write_file(dir / "list.txt", "missing.bin\n");
    result = grindlor(dir, { "new.qpp", "list.txt" });
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{ "a.bin", "grindlor.log", "list.txt", "out.qpp" }));
}

// The package stores bare names: a file listed twice, or two files of one bare name,
// are packed as the list says, and said.
TEST(pack, repeated_files_and_names_are_packed_and_warned)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "a.bin", "a");
    tarn::write_file(dir / "sub/a.bin", "other a");
    tarn::write_file(dir / "b.bin", "b");
    tarn::write_file(dir / "list.txt", "a.bin\nb.bin\nA.BIN\nsub/a.bin\n");
    auto result = grindlor(dir, { "out.qpp", "list.txt" });
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_NE(result.out.find("\\A.BIN is listed more than once and packed each time\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\\a.bin and "), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("\\sub\\a.bin have the same name; the engine opens files by name\n"), std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("b.bin is listed"), std::string::npos) << result.out;
    EXPECT_EQ(directory_of(read_bytes(dir / "out.qpp")).size(), 4u);
}

TEST(pack, a_read_only_package_is_not_replaced)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "a.bin", "a");
    tarn::write_file(dir / "list.txt", "a.bin\n");
    tarn::write_file(dir / "out.qpp", "previous package");
    ASSERT_EQ(chmod((dir / "out.qpp").c_str(), 0444), 0);
    auto result = grindlor(dir, { "out.qpp", "list.txt" });
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.out.find("Error opening .qpp file (out.qpp) for output. Make sure file is not read-only!\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(tarn::read_file(dir / "out.qpp"), "previous package");
    struct stat st;
    ASSERT_EQ(stat((dir / "out.qpp").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);

    ASSERT_EQ(chmod((dir / "out.qpp").c_str(), 0644), 0);
    result = grindlor(dir, { "out.qpp", "list.txt" });
    EXPECT_EQ(result.exit_code, 0) << result.out;
    EXPECT_EQ(directory_of(read_bytes(dir / "out.qpp")).size(), 1u);
}

// A data write that fails (here at the file-size limit, SIGXFSZ ignored) says so.
TEST(pack, a_failed_data_write_is_reported_as_one)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "big.bin", std::string(300000, 'b'));
    tarn::write_file(dir / "list.txt", "big.bin\n");
    auto result = tarn::run("/bin/sh",
                            { "-c", "ulimit -f 200 && trap '' XFSZ && exec \"$0\" \"$@\"", tarn::program_path("grindlor"),
                              "out.qpp", "list.txt" },
                            dir.path());
    EXPECT_EQ(result.exit_code, 1) << result.out;
    EXPECT_NE(result.out.find("Error writing packfile data!\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("packfile header!"), std::string::npos) << result.out;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{ "big.bin", "grindlor.log", "list.txt" }));
}
