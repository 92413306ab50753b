// The package reader: layout, lookup rules, later package wins, limits, and
// malformed packages (skipped, never read out of bounds).
#include "qsdk/qfile/packfile.h"

#include "tests/qfile/qfile_fixture.h"

#include <gtest/gtest.h>

namespace {

using qpp_test::pattern_bytes;

std::vector<qpp_test::file> layout_files()
{
    // 33 files: two directory blocks; sizes on and around the block edge
    std::vector<qpp_test::file> files;
    files.push_back({ "first.tga", pattern_bytes(5000, 1) });
    files.push_back({ "empty.tga", "" });
    files.push_back({ "after_empty.tga", pattern_bytes(2048, 2) });
    files.push_back({ "two_blocks.tga", pattern_bytes(2049, 3) });
    for (int i = 4; i < 33; i++)
        files.push_back({ qpp_test::numbered("f", i, ".bin"), pattern_bytes(static_cast<size_t>(i * 37), static_cast<uint32_t>(i)) });
    return files;
}

TEST(packfile, layout_of_a_written_package_is_read_back)
{
    qfile_fixture fx;
    auto files = layout_files();
    fx.write_package("ui.qpp", files);
    fx.start(true);
    ASSERT_EQ(packfile_num_packages(), 1);
    ASSERT_EQ(packfile_num_entries(), 33);

    struct case_ {
        const char* name;
        uint32_t start_block;
        uint32_t size;
    } cases[] = {
        { "first.tga", 3, 5000 },       // 1 header + 2 directory blocks
        { "empty.tga", 6, 0 },          // 5000 bytes take three blocks
        { "after_empty.tga", 6, 2048 }, // a zero-size file takes no block
        { "two_blocks.tga", 7, 2049 },
        { "f4.bin", 9, 148 },           // 2049 bytes take two blocks
    };
    for (const auto& c : cases) {
        packfile_entry* e = packfile_lookup(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->start_block, c.start_block) << c.name;
        EXPECT_EQ(e->size, c.size) << c.name;
        uint32_t size = 0, offset = 0;
        EXPECT_EQ(packfile_get_entry_location(c.name, "UI.QPP", &size, &offset), 1);
        EXPECT_EQ(offset, c.start_block * 2048);
    }
    // every file reads back byte for byte through a file object
    for (const auto& f : files) {
        file_object file;
        ASSERT_EQ(file.open(f.name.c_str(), FILE_MODE_READ), FILE_OK) << f.name;
        ASSERT_NE(file.get_package_entry(), nullptr);
        std::string got(f.data.size(), 0);
        EXPECT_EQ(file.read(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
        EXPECT_EQ(got, f.data) << f.name;
        EXPECT_EQ(file.close(), FILE_OK);
    }
    std::vector<uint8_t> whole(static_cast<size_t>(packfile_find("ui.qpp")->total_size));
    EXPECT_EQ(packfile_read_whole(whole.data(), static_cast<int>(whole.size()), "ui.qpp"), 1);
    EXPECT_EQ(whole, qpp_test::build(files));
    EXPECT_EQ(packfile_read_whole(whole.data(), static_cast<int>(whole.size()) - 1, "ui.qpp"), 0);
}

TEST(packfile, directory_blocks_round_up_at_every_multiple_of_32)
{
    // The data starts after ceil(N / 32) directory blocks: one block holds exactly
    // 32 records, so 32 files take one block and 33 take two.
    struct case_ {
        int files;
        uint32_t first_data_block;
    } cases[] = { { 1, 2 }, { 31, 2 }, { 32, 2 }, { 33, 3 }, { 64, 3 }, { 65, 4 } };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.files);
        qfile_fixture fx;
        std::vector<qpp_test::file> files;
        for (int i = 0; i < c.files; i++)
            files.push_back({ qpp_test::numbered("n", i, ".bin"),
                              pattern_bytes(static_cast<size_t>(100 + i), static_cast<uint32_t>(i + 1)) });
        fx.write_package("ui.qpp", files);
        fx.start(true);
        ASSERT_EQ(packfile_num_entries(), c.files);
        for (int i = 0; i < c.files; i++) {
            packfile_entry* e = packfile_lookup(files[static_cast<size_t>(i)].name.c_str());
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->start_block, c.first_data_block + static_cast<uint32_t>(i));
            file_object file;
            ASSERT_EQ(file.open(files[static_cast<size_t>(i)].name.c_str(), FILE_MODE_READ), FILE_OK);
            std::string got(files[static_cast<size_t>(i)].data.size(), 0);
            EXPECT_EQ(file.read(got.data(), static_cast<int>(got.size())), static_cast<int>(got.size()));
            EXPECT_EQ(got, files[static_cast<size_t>(i)].data);
            EXPECT_EQ(file.close(), FILE_OK);
        }
    }
}

TEST(packfile, lookup_ignores_case_and_directory_and_the_later_package_wins)
{
    qfile_fixture fx;
    fx.write_package("audio.qpp", { { "sky.tga", "from audio" }, { "only_audio.wav", "a" } });
    fx.write_package("ui.qpp", { { "SKY.TGA", "from ui" } });  // opened after audio.qpp
    fx.start(true);

    struct case_ {
        const char* lookup;
        const char* package;
    } cases[] = {
        { "sky.tga", "ui.qpp" },
        { "data\\textures\\SKY.TGA", "ui.qpp" },
        { "data/textures/Sky.Tga", "ui.qpp" },
        { "Only_Audio.WAV", "audio.qpp" },
        { "missing.tga", nullptr },
    };
    for (const auto& c : cases) {
        packfile_entry* e = packfile_lookup(c.lookup);
        if (!c.package) {
            EXPECT_EQ(e, nullptr) << c.lookup;
            continue;
        }
        ASSERT_NE(e, nullptr) << c.lookup;
        EXPECT_STREQ(e->owner->name, c.package) << c.lookup;
    }
    EXPECT_EQ(packfile_add("audio.qpp", nullptr), 1);  // already open: no second copy
    EXPECT_EQ(packfile_num_packages(), 2);
}

TEST(packfile, packages_in_a_subdirectory_open_by_name)
{
    qfile_fixture fx;
    fx.write_package("packs/extra.qpp", { { "x.txt", "x" } });
    fx.start(false);
    packfile_init();
    EXPECT_EQ(packfile_add("EXTRA.QPP", "Packs"), 1);
    EXPECT_NE(packfile_lookup("x.txt"), nullptr);
    EXPECT_EQ(packfile_add("absent.qpp", nullptr), 0);
}

// Bytes `n` from `at` in the package image.
std::string image_bytes(const std::vector<uint8_t>& image, size_t at, size_t n)
{
    return std::string(image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(at + n));
}

// Entries of one package read through one kept descriptor, each at its own position:
// many open at once, reads interleaved, one closed in the middle of the others.
TEST(packfile, entries_open_at_once_read_at_their_own_positions)
{
    qfile_fixture fx;
    std::vector<qpp_test::file> files;
    for (int i = 0; i < 40; i++)
        files.push_back({ qpp_test::numbered("e", i, ".bin"),
                          pattern_bytes(static_cast<size_t>(500 + i * 97), static_cast<uint32_t>(i + 1)) });
    fx.write_package("meshes.qpp", files);
    fx.start(true);

    std::vector<packfile_entry*> open;
    for (const auto& f : files) {
        packfile_entry* e = packfile_lookup(f.name.c_str());
        ASSERT_NE(e, nullptr) << f.name;
        ASSERT_EQ(packfile_open_entry(e), 1) << f.name;
        EXPECT_EQ(packfile_open_entry(e), 0) << f.name;  // an open entry does not open twice
        open.push_back(e);
    }
    // three rounds of 100-byte pieces, every entry in turn; entry 7 closes after the first
    for (int round = 0; round < 3; round++) {
        for (size_t i = 0; i < files.size(); i++) {
            if (i == 7 && round > 0) {
                char byte;
                EXPECT_EQ(packfile_read_entry(&byte, 1, 1, open[i]), 0);  // closed: nothing read
                continue;
            }
            std::string got(100, 0);
            ASSERT_EQ(packfile_read_entry(got.data(), 1, 100, open[i]), 100) << i;
            EXPECT_EQ(got, files[i].data.substr(static_cast<size_t>(round) * 100, 100)) << i << " round " << round;
        }
        if (round == 0)
            packfile_close_entry(open[7]);
    }
    // opened again, an entry starts over at its first byte
    ASSERT_EQ(packfile_open_entry(open[7]), 1);
    std::string again(files[7].data.size(), 0);
    EXPECT_EQ(packfile_read_entry(again.data(), static_cast<int>(again.size()), 1, open[7]), 1);
    EXPECT_EQ(again, files[7].data);
    for (packfile_entry* e : open)
        packfile_close_entry(e);
}

// Seeks count from the entry's start, from the current position, or from the end of
// the package file; reads run on past the entry into the package after it.
TEST(packfile, entry_seeks_and_reads_past_the_entry)
{
    qfile_fixture fx;
    std::vector<qpp_test::file> files = { { "a.bin", pattern_bytes(3000, 1) }, { "b.bin", pattern_bytes(100, 2) } };
    fx.write_package("ui.qpp", files);
    auto image = qpp_test::build(files);
    fx.start(true);
    packfile_entry* a = packfile_lookup("a.bin");
    ASSERT_NE(a, nullptr);
    const size_t a_start = 2 * 2048;

    struct case_ {
        const char* what;
        int offset;
        int origin;
        int seek_result;
        size_t expect_at;  // where in the package the next bytes come from
    } cases[] = {
        { "from the entry's start", 10, 0, 1, a_start + 10 },
        { "from the current position", 5, 1, 1, 0 },  // expect_at filled in below
        { "from the end of the package", -16 - static_cast<int>(a_start), 2, 1, 0 },
        { "before the package's start", -static_cast<int>(a_start) - 1, 0, 0, 0 },
    };
    cases[2].expect_at = image.size() - 16;
    for (auto& c : cases) {
        ASSERT_EQ(packfile_open_entry(a), 1) << c.what;
        char skip[20];
        ASSERT_EQ(packfile_read_entry(skip, 1, 20, a), 20) << c.what;  // the current position is start + 20
        if (c.origin == 1)
            c.expect_at = a_start + 20 + a_start + 5;  // the entry's start is added to every offset
        EXPECT_EQ(packfile_seek_entry(a, c.offset, c.origin), c.seek_result) << c.what;
        if (!c.seek_result)
            c.expect_at = a_start + 20;  // a refused seek leaves the position
        std::string got(16, 0);
        EXPECT_EQ(packfile_read_entry(got.data(), 1, 16, a), 16) << c.what;
        EXPECT_EQ(got, image_bytes(image, c.expect_at, 16)) << c.what;
        packfile_close_entry(a);
    }

    // past its end an entry reads on into the padding and the next entry; whole items
    // only are counted, and nothing past the package's end
    ASSERT_EQ(packfile_open_entry(a), 1);
    ASSERT_EQ(packfile_seek_entry(a, 2990, 0), 1);
    size_t available = image.size() - (a_start + 2990);
    std::string tail(available + 50, 0);  // 50 bytes more than the package holds
    int items = packfile_read_entry(tail.data(), 16, static_cast<int>(tail.size() / 16), a);
    EXPECT_EQ(items, static_cast<int>(available / 16));
    EXPECT_EQ(tail.substr(0, available), image_bytes(image, a_start + 2990, available));
    packfile_close_entry(a);
    EXPECT_EQ(packfile_read_entry(tail.data(), 1, 1, a), 0);
    EXPECT_EQ(packfile_seek_entry(a, 0, 0), 0);
}

// The reader keeps the package it indexed: a package replaced on disk afterwards
// does not change what its entries read.
TEST(packfile, entries_read_the_package_their_directory_came_from)
{
    qfile_fixture fx;
    fx.write_package("tables.qpp", { { "t.tbl", "first version" } });
    fx.start(true);
    // another package under the same name, the entry now further on
    fx.write_package("tables.qpp.new", { { "pad.bin", std::string(5000, 'p') }, { "t.tbl", "second version" } });
    ASSERT_EQ(win32_rename((fx.root() + "tables.qpp.new").c_str(), (fx.root() + "tables.qpp").c_str()), 0);
    file_object file;
    ASSERT_EQ(file.open("t.tbl", FILE_MODE_READ), FILE_OK);
    std::string got(13, 0);
    EXPECT_EQ(file.read(got.data(), 13), 13);
    EXPECT_EQ(got, "first version");
}

// An entry still open when the reader shuts down reads on until it is closed; no
// look-up finds the names any more, also when the file system starts again without
// packages.
TEST(packfile, an_entry_open_at_shutdown_reads_on_and_the_names_are_forgotten)
{
    qfile_fixture fx;
    std::string data = pattern_bytes(6000, 9);
    fx.write_package("music.qpp", { { "song.wav", data } });
    fx.start(true);
    packfile_entry* e = packfile_lookup("song.wav");
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(packfile_open_entry(e), 1);
    std::string got(data.size(), 0);
    ASSERT_EQ(packfile_read_entry(got.data(), 1, 1000, e), 1000);
    packfile_shutdown();
    EXPECT_EQ(packfile_read_entry(got.data() + 1000, 1, 5000, e), 5000);
    EXPECT_EQ(got, data);
    EXPECT_EQ(packfile_seek_entry(e, 0, 0), 1);
    EXPECT_EQ(packfile_read_entry(got.data(), 1, 10, e), 10);
    packfile_close_entry(e);
    EXPECT_EQ(packfile_read_entry(got.data(), 1, 10, e), 0);

    file_shutdown();
    fx.start(false);
    EXPECT_EQ(packfile_lookup("song.wav"), nullptr);
    file_object file;
    EXPECT_EQ(file.open("song.wav", FILE_MODE_READ), FILE_ERROR_NOT_FOUND);
}

// Malformed packages are skipped as a bad header is: no entries, no crash.
TEST(packfile, malformed_packages_are_skipped)
{
    auto good = qpp_test::build({ { "a.tga", pattern_bytes(3000, 5) }, { "b.tga", "bb" } });
    struct case_ {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        { "bad magic", good },
        { "version 0", good },
        { "count 0", good },
        { "count beyond the file", good },
        { "entry past the end", good },
        { "name without a zero byte", good },
        { "header only", std::vector<uint8_t>(good.begin(), good.begin() + 2048) },
        { "short header", std::vector<uint8_t>(good.begin(), good.begin() + 100) },
        { "empty file", {} },
        { "data cut short", std::vector<uint8_t>(good.begin(), good.end() - 2048) },
    };
    qpp_test::put_u32(cases[0].bytes, 0, 0x51890ACF);
    qpp_test::put_u32(cases[1].bytes, 4, 0);
    qpp_test::put_u32(cases[2].bytes, 8, 0);
    qpp_test::put_u32(cases[3].bytes, 8, 0x7FFFFFFF);
    qpp_test::put_u32(cases[4].bytes, 2048 + 64 + 60, 0xFFFFF000);
    std::memset(&cases[5].bytes[2048], 'n', 60);

    for (const auto& c : cases) {
        qfile_fixture fx;
        tarn::write_file(fx.dir / "maps1.qpp", c.bytes);
        fx.start(true);
        EXPECT_EQ(packfile_num_entries(), 0) << c.what;
        EXPECT_EQ(packfile_lookup("a.tga"), nullptr) << c.what;
        EXPECT_EQ(packfile_add("maps1.qpp", nullptr), 1) << c.what;  // it stays in the list, empty
        file_shutdown();
    }
}

// Every prefix of a good package: either read whole or skipped; AddressSanitizer
// sees each read.
TEST(packfile, every_prefix_of_a_package_is_safe)
{
    qfile_fixture fx;
    auto good = qpp_test::build({ { "a.tga", pattern_bytes(2100, 7) }, { "b.tga", "bb" } });
    fx.start(false);
    // each byte of the header and the records, then steps, then each byte near the end
    for (size_t n = 0; n <= good.size(); n += (n < 80 || (n >= 2048 && n < 2200) || n > good.size() - 40) ? 1 : 61) {
        packfile_init();
        tarn::write_file(fx.dir / "p.qpp", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
        int opened = packfile_add("p.qpp", nullptr);
        // b.tga starts at block 4: its two bytes must lie inside the file
        if (n >= 4 * 2048 + 2) {
            EXPECT_EQ(opened, 1) << n;
            EXPECT_EQ(packfile_num_entries(), 2) << n;
        } else {
            EXPECT_EQ(opened, 0) << n;
            EXPECT_EQ(packfile_num_entries(), 0) << n;
        }
        packfile_shutdown();
    }
    // The last entry's end at the file's end, and one byte past it.
    for (size_t n : { size_t{ 4 * 2048 + 1 }, size_t{ 4 * 2048 + 2 } }) {
        packfile_init();
        tarn::write_file(fx.dir / "p.qpp", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(n)));
        EXPECT_EQ(packfile_add("p.qpp", nullptr), n == 4 * 2048 + 2 ? 1 : 0) << n;
        packfile_shutdown();
    }
}

TEST(packfile, more_entries_than_the_table_holds_is_fatal)
{
    qfile_fixture fx;
    std::vector<qpp_test::file> files(PACKFILE_MAX_ENTRIES + 1);
    for (size_t i = 0; i < files.size(); i++)
        files[i].name = qpp_test::numbered("f", static_cast<int>(i));
    fx.write_package("big.qpp", files);
    fx.start(false);
    packfile_init();
    std::string text = tarn::expect_fatal([] { packfile_add("big.qpp", nullptr); });
    EXPECT_NE(text.find("Out of packfile space!\n"), std::string::npos) << text;
}

TEST(packfile, names_that_overflow_the_string_pool_skip_the_package)
{
    qfile_fixture fx;
    std::vector<qpp_test::file> files(PACKFILE_STRING_POOL_SIZE / 60 + 1);
    for (size_t i = 0; i < files.size(); i++) {
        files[i].name = qpp_test::numbered("", static_cast<int>(i));
        files[i].name.resize(59, 'x');
    }
    fx.write_package("names.qpp", files);
    fx.start(false);
    packfile_init();
    EXPECT_EQ(packfile_add("names.qpp", nullptr), 0);
    EXPECT_EQ(packfile_num_entries(), 0);
}

TEST(packfile, hash_takes_lower_case_signed_bytes)
{
    // an independent evaluation of the rule: rotate left 5, XOR the lower-cased
    // signed byte, absolute value
    auto reference = [](const std::string& s) {
        uint32_t h = 0;
        for (unsigned char c : s) {
            int v = (c >= 'A' && c <= 'Z') ? c + 32 : static_cast<signed char>(c);
            h = ((h << 5) | (h >> 27)) ^ static_cast<uint32_t>(v);
        }
        int64_t x = static_cast<int32_t>(h);
        return static_cast<int32_t>(x < 0 ? -x : x);
    };
    for (const char* s : { "sky.tga", "SKY.TGA", "a", "", "\xe9t\xe9.wav", "long_name_with_many_characters.bin" })
        EXPECT_EQ(packfile_hash_name(s), reference(s)) << s;
    EXPECT_EQ(packfile_hash_name("Sky.Tga"), packfile_hash_name("sky.tga"));
    EXPECT_EQ(packfile_hash_name(nullptr), -1);
}

TEST(packfile, string_pool_finds_without_case_and_refuses_overflow)
{
    string_pool pool;
    char block[16];
    pool.init(block, sizeof(block), false);
    const char* a = pool.add("Alpha");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(pool.find_or_add("ALPHA"), a);
    EXPECT_EQ(pool.used(), 6);
    EXPECT_NE(pool.add("beta"), nullptr);
    EXPECT_EQ(pool.add("gamma!"), nullptr);  // 11 used, 6 more would not fit
    EXPECT_EQ(pool.bytes_free(), 5);
    EXPECT_EQ(pool.count(), 2);
    pool.reset();
    EXPECT_EQ(pool.used(), 0);
}

} // namespace
