// The file-name boundary: backslash names, letter case, wildcards, sorted search,
// text-mode reads and safe output files.
#include "platform/win32/win32_path.h"

#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <random>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> find_all(const std::string& pattern)
{
    std::vector<std::string> names;
    _finddata_t data;
    intptr_t handle = _findfirst(pattern.c_str(), &data);
    if (handle == -1)
        return names;
    do
        names.push_back(data.name);
    while (_findnext(handle, &data) == 0);
    EXPECT_EQ(_findclose(handle), 0);
    return names;
}

TEST(win32_path, names_resolve_through_mixed_case_folders_and_backslashes)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "Data/Tables/entity.tbl", "x");
    dir.enter();

    struct case_ {
        const char* name;
        const char* disk;
    } cases[] = {
        { "data\\tables\\ENTITY.TBL", "Data/Tables/entity.tbl" },
        { "DATA/TABLES/entity.tbl", "Data/Tables/entity.tbl" },
        { "Data\\Tables\\entity.tbl", "Data/Tables/entity.tbl" },
        { "data\\\\tables\\entity.tbl", "Data/Tables/entity.tbl" },
        { ".\\data\\tables\\entity.tbl", "./Data/Tables/entity.tbl" },
        // missing parts keep their spelling, so new files get the name asked for
        { "data\\tables\\New.txt", "Data/Tables/New.txt" },
        // a folder spelled as on disk: only the last component is searched
        { "Data\\Tables\\ENTITY.TBL", "Data/Tables/entity.tbl" },
        { "Data/Tables/New.txt", "Data/Tables/New.txt" },
        { "Data/Tables/.", "Data/Tables/." },
        { "Data/Tables/..", "Data/Tables/.." },
        { "data\\Missing\\a\\B.txt", "Data/Missing/a/B.txt" },
        { "data\\", "Data/" },
        { "", "" },
    };
    for (auto& c : cases)
        EXPECT_EQ(win32_disk_path(c.name), c.disk) << c.name;

    FILE* fp = win32_fopen("DATA\\TABLES\\Entity.Tbl", "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(std::fgetc(fp), 'x');
    std::fclose(fp);
}

TEST(win32_path, absolute_names_and_exact_matches_win)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "a.txt", "lower");
    tarn::write_file(dir / "A.txt", "upper");
    std::string engine_root = win32_engine_path(dir.path().c_str());
    EXPECT_EQ(win32_disk_path((engine_root + "\\A.txt").c_str()), dir / "A.txt");
    EXPECT_EQ(win32_disk_path((engine_root + "\\a.txt").c_str()), dir / "a.txt");
    // no exact match: the first in sorted order, the same on every run
    EXPECT_EQ(win32_disk_path((engine_root + "\\a.TXT").c_str()), dir / "A.txt");
}

TEST(win32_path, wildcard_rules)
{
    struct case_ {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        { "*", "anything.tga", true },
        { "*", "noext", true },
        { "*.*", "noext", true },
        { "*.*", "a.b.c", true },
        { "*.tga", "ROCK.TGA", true },
        { "*.TGA", "rock.tga", true },
        { "*.tga", "rock.tg", false },
        { "*.tga", "rock.tgax", false },
        { "rock?.tga", "rock1.tga", true },
        { "rock?.tga", "rock.tga", false },
        { "rock?.tga", "rock12.tga", false },
        { "r*k*.t?a", "rockrock.tga", true },
        { "readme.*", "readme", true },
        { "readme.*", "README.TXT", true },
        { "readme.*", "readmex", false },
        { "a.b.*", "a.b", true },
        { "a.b.*", "a.b.c", true },
        { "a.b.*", "A.B.TGA", true },
        { "a.b.*", "a.bc", false },
        { "a.b.*", "a", false },
        { "a*b", "aXXbXXb", true },
        { "a*b", "aXXbXXc", false },
        { "", "", true },
        { "", "a", false },
        { "**", "", true },
    };
    for (auto& c : cases)
        EXPECT_EQ(win32_match_wildcard(c.pattern, c.name), c.match) << c.pattern << " vs " << c.name;
}

TEST(win32_path, search_returns_matches_sorted_without_regard_to_case)
{
    tarn::scratch_dir dir;
    for (const char* name : { "b.tga", "A.tga", "c.TGA", "a2.pcx", "Zed.tga", "_x.tga" })
        tarn::write_file(dir / (std::string("Textures/") + name), "");
    ASSERT_EQ(mkdir((dir / "Textures/Sub.tga").c_str(), 0755), 0);
    dir.enter();

    EXPECT_EQ(find_all("textures\\*.tga"),
              (std::vector<std::string>{ "_x.tga", "A.tga", "b.tga", "c.TGA", "Sub.tga", "Zed.tga" }));
    EXPECT_EQ(find_all("TEXTURES/*"),
              (std::vector<std::string>{ "_x.tga", "A.tga", "a2.pcx", "b.tga", "c.TGA", "Sub.tga", "Zed.tga" }));
    EXPECT_TRUE(find_all("textures\\*.bmp").empty());
    EXPECT_TRUE(find_all("nowhere\\*").empty());
    // a plain name finds the file whatever its case
    EXPECT_EQ(find_all("textures\\ZED.TGA"), (std::vector<std::string>{ "Zed.tga" }));

    _finddata_t data;
    intptr_t handle = _findfirst("textures\\sub.*", &data);
    ASSERT_NE(handle, -1);
    EXPECT_TRUE(data.attrib & _A_SUBDIR);
    EXPECT_EQ(_findnext(handle, &data), -1);
    EXPECT_EQ(_findclose(handle), 0);
    EXPECT_EQ(_findclose(handle), -1);
}

TEST(win32_path, case_twins_sort_by_their_bytes_whatever_order_they_were_made_in)
{
    // Names equal without regard to case are ordered by their bytes (upper case
    // first), whatever order the disk lists them in.
    const std::vector<std::string> sorted = { "A.tga", "a.tga", "B.TGA", "b.tga", "CC.tga", "Cc.tga", "cC.tga", "cc.tga" };
    EXPECT_LT(win32_compare_names("A.tga", "a.tga"), 0);
    EXPECT_GT(win32_compare_names("a.tga", "A.tga"), 0);
    EXPECT_LT(win32_compare_names("a.tga", "B.TGA"), 0);
    EXPECT_EQ(win32_compare_names("cc.tga", "cc.tga"), 0);
    for (bool reversed : { false, true }) {
        SCOPED_TRACE(reversed ? "made last to first" : "made first to last");
        tarn::scratch_dir dir;
        std::vector<std::string> order = sorted;
        if (reversed)
            std::reverse(order.begin(), order.end());
        for (const std::string& name : order)
            tarn::write_file(dir / name, name);
        dir.enter();
        EXPECT_EQ(find_all("*.tga"), sorted);
        // an inexact spelling takes the first twin in that order; an exact one itself
        EXPECT_EQ(win32_disk_path("a.TGA"), "A.tga");
        EXPECT_EQ(win32_disk_path("cC.tga"), "cC.tga");
        EXPECT_EQ(win32_disk_path("CC.TGA"), "CC.tga");
        EXPECT_EQ(win32_disk_path("cc.TGA"), "CC.tga");
    }
}

TEST(win32_path, search_reports_sizes_and_never_dots)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "f.bin", std::string(1234, 'x'));
    dir.enter();
    _finddata_t data;
    intptr_t handle = _findfirst("*", &data);
    ASSERT_NE(handle, -1);
    EXPECT_STREQ(data.name, "f.bin");
    EXPECT_EQ(data.size, 1234u);
    EXPECT_EQ(data.attrib & _A_SUBDIR, 0u);
    EXPECT_EQ(_findnext(handle, &data), -1);
    _findclose(handle);
}

TEST(win32_path, access_stat_mkdir_remove_rename)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "Dir/File.txt", "12345");
    dir.enter();

    EXPECT_EQ(_access("dir\\file.TXT", 0), 0);
    EXPECT_EQ(_access("dir\\file.TXT", 6), 0);
    EXPECT_EQ(_access("dir\\none.txt", 0), -1);

    win32_file_status status;
    ASSERT_EQ(win32_stat("DIR\\FILE.TXT", &status), 0);
    EXPECT_EQ(status.size, 5u);
    EXPECT_FALSE(status.is_directory);
    ASSERT_EQ(win32_stat("dir", &status), 0);
    EXPECT_TRUE(status.is_directory);
    EXPECT_EQ(win32_stat("nothing", &status), -1);

    EXPECT_EQ(_mkdir("dir\\New"), 0);
    EXPECT_EQ(_mkdir("DIR\\new"), -1);  // exists
    EXPECT_TRUE(tarn::file_exists(dir / "Dir/New"));

    EXPECT_EQ(win32_rename("dir\\file.txt", "dir\\new\\moved.txt"), 0);
    EXPECT_EQ(tarn::read_file(dir / "Dir/New/moved.txt"), "12345");
    EXPECT_EQ(win32_remove("DIR\\NEW\\MOVED.TXT"), 0);
    EXPECT_FALSE(tarn::file_exists(dir / "Dir/New/moved.txt"));
    EXPECT_EQ(win32_remove("dir\\new\\moved.txt"), -1);
}

TEST(win32_path, stat_path_answers_as_disk_path_and_stat_together)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "Dir/File.txt", "12345");
    tarn::write_file(dir / "Dir/Other.bin", "1234567");
    ASSERT_EQ(symlink("Other.bin", (dir / "Dir/link.bin").c_str()), 0);
    ASSERT_EQ(symlink("gone.bin", (dir / "Dir/dangling.bin").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "Dir/pipe").c_str(), 0644), 0);
    dir.enter();

    struct case_ {
        const char* name;
        int result;
        uint64_t size;
        bool is_file, is_directory;
    } cases[] = {
        { "Dir/File.txt", 0, 5, true, false },       // exact: one look-up
        { "dir\\FILE.TXT", 0, 5, true, false },      // through the case-blind walk
        { "Dir//File.txt", 0, 5, true, false },      // doubled separators
        { "./Dir/../Dir/File.txt", 0, 5, true, false },
        { "Dir/link.bin", 0, 7, true, false },       // a link stands for what it names
        { "DIR\\LINK.BIN", 0, 7, true, false },
        { "Dir/dangling.bin", -1, 0, false, false },
        { "Dir", 0, 0, false, true },
        { "dir\\", 0, 0, false, true },
        { "Dir/pipe", 0, 0, false, false },
        { "Dir/none.txt", -1, 0, false, false },
        { "Dir/File.txt/x", -1, 0, false, false },
    };
    for (const case_& c : cases) {
        std::string disk = "unset";
        win32_file_status status{};
        EXPECT_EQ(win32_stat_path(c.name, &disk, &status), c.result) << c.name;
        EXPECT_EQ(disk, win32_disk_path(c.name)) << c.name;
        win32_file_status alone{};
        EXPECT_EQ(win32_stat(c.name, &alone), c.result) << c.name;
        if (c.result != 0)
            continue;
        EXPECT_EQ(status.is_file, c.is_file) << c.name;
        EXPECT_EQ(status.is_directory, c.is_directory) << c.name;
        if (c.is_file) {
            EXPECT_EQ(status.size, c.size) << c.name;
        }
        EXPECT_EQ(status.is_file, alone.is_file) << c.name;
        EXPECT_EQ(status.size, alone.size) << c.name;
        EXPECT_EQ(status.time_write, alone.time_write) << c.name;
        EXPECT_EQ(status.read_only, alone.read_only) << c.name;
    }
    std::string disk;
    win32_file_status status;
    EXPECT_EQ(win32_stat_path("", &disk, &status), -1);
    EXPECT_EQ(disk, "");
}

TEST(win32_path, opens_hand_back_the_status_of_the_opened_file)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "plain.txt", "abc");
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder");
    dir.enter();

    for (bool found : { false, true }) {
        win32_file_status status{};
        FILE* fp = found ? win32_fopen_found("plain.txt", "rb", &status) : win32_fopen_disk("plain.txt", "rb", &status);
        ASSERT_NE(fp, nullptr) << found;
        EXPECT_TRUE(status.is_file);
        EXPECT_EQ(status.size, 3u);
        EXPECT_EQ(std::fgetc(fp), 'a');
        std::fclose(fp);
        // a name that stopped being a regular file since it was looked up is refused
        // on the open descriptor, and a pipe never blocks the open
        for (const char* name : { "pipe", "folder", "/dev/null" }) {
            errno = 0;
            EXPECT_EQ(found ? win32_fopen_found(name, "rb", &status) : win32_fopen_disk(name, "rb", &status), nullptr)
                << name;
            EXPECT_EQ(errno, WIN32_NOT_A_FILE) << name;
        }
        errno = 0;
        EXPECT_EQ(found ? win32_fopen_found("missing", "rb", &status) : win32_fopen_disk("missing", "rb", &status),
                  nullptr);
        EXPECT_EQ(errno, ENOENT);
    }
}

TEST(win32_path, working_directory_in_engine_form)
{
    tarn::scratch_dir dir;
    ASSERT_EQ(mkdir((dir / "Sub").c_str(), 0755), 0);
    dir.enter();
    char buffer[4096];
    ASSERT_NE(_getcwd(buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(std::string(buffer), win32_engine_path(dir.path().c_str()));
    EXPECT_EQ(std::string(buffer).find('/'), std::string::npos);
    EXPECT_EQ(_getcwd(buffer, 3), nullptr);  // does not fit

    EXPECT_EQ(_chdir("SUB"), 0);
    ASSERT_NE(_getcwd(buffer, sizeof(buffer)), nullptr);
    EXPECT_EQ(std::string(buffer), win32_engine_path((dir / "Sub").c_str()));
    EXPECT_EQ(_chdir("missing"), -1);
}

TEST(win32_path, text_mode_reads_crlf_and_lf_alike)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "crlf.txt", "one\r\ntwo\r\n\r\nlone\rcr\r\nend");
    tarn::write_file(dir / "lf.txt", "one\ntwo\n\nlone\rcr\nend");
    for (const char* name : { "crlf.txt", "lf.txt" }) {
        FILE* fp = std::fopen((dir / name).c_str(), "rb");
        ASSERT_NE(fp, nullptr);
        std::vector<std::string> lines;
        char line[64];
        while (win32_fgets_text(line, sizeof(line), fp))
            lines.push_back(line);
        std::fclose(fp);
        EXPECT_EQ(lines, (std::vector<std::string>{ "one\n", "two\n", "\n", "lone\rcr\n", "end" })) << name;
    }
    // a pair split by a short buffer is still one line end
    tarn::write_file(dir / "split.txt", "abc\r\nd");
    FILE* fp = std::fopen((dir / "split.txt").c_str(), "rb");
    char piece[4];
    ASSERT_STREQ(win32_fgets_text(piece, sizeof(piece), fp), "abc");
    EXPECT_STREQ(win32_fgets_text(piece, sizeof(piece), fp), "\n");
    EXPECT_STREQ(win32_fgets_text(piece, sizeof(piece), fp), "d");
    EXPECT_EQ(win32_fgets_text(piece, sizeof(piece), fp), nullptr);
    std::fclose(fp);
}

TEST(win32_path, output_file_appears_only_when_committed)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "Out.bin", "old");
    dir.enter();
    {
        win32_output_file out;
        ASSERT_TRUE(out.open("out.bin"));
        ASSERT_TRUE(out.write("new data", 8));
        EXPECT_EQ(tarn::read_file(dir / "Out.bin"), "old");
        EXPECT_TRUE(out.commit());
    }
    // exactly the name given: the file whose name differs only in case stays
    EXPECT_EQ(tarn::read_file(dir / "out.bin"), "new data");
    EXPECT_EQ(tarn::read_file(dir / "Out.bin"), "old");
    ASSERT_EQ(std::remove((dir / "Out.bin").c_str()), 0);
    {
        win32_output_file out;
        ASSERT_TRUE(out.open("out.bin"));
        out.write("partial", 7);
        out.fail();
        EXPECT_FALSE(out.commit());
    }
    {
        win32_output_file out;
        ASSERT_TRUE(out.open("fresh.bin"));
        out.write("x", 1);
        // never committed: removed with the object
    }
    EXPECT_EQ(tarn::read_file(dir / "out.bin"), "new data");
    EXPECT_FALSE(tarn::file_exists(dir / "fresh.bin"));
    // nothing else is left behind: no temporaries
    std::vector<std::string> left = find_all("*");
    EXPECT_EQ(left, (std::vector<std::string>{ "out.bin" }));

    win32_output_file nowhere;
    EXPECT_FALSE(nowhere.open("missing_dir\\x.bin"));
}

// The one boundary decides for every writer: a read-only file is refused from its
// mode (so also when the tests run as root), pipes, devices and folders are refused
// without being opened, and a symbolic link is written through.
TEST(win32_path, output_file_refuses_read_only_and_special_targets)
{
    tarn::scratch_dir dir;
    dir.enter();
    tarn::write_file(dir / "locked.bin", "old");
    ASSERT_EQ(chmod((dir / "locked.bin").c_str(), 0444), 0);
    tarn::write_file(dir / "group_only.bin", "old");  // the owner may not write it
    ASSERT_EQ(chmod((dir / "group_only.bin").c_str(), 0464), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0666), 0);
    std::filesystem::create_directory(dir / "folder.bin");
    std::filesystem::create_symlink("nowhere.bin", dir / "dangling.bin");
    std::filesystem::create_symlink("locked.bin", dir / "to_locked.bin");
    std::filesystem::create_symlink("/dev/null", dir / "to_device.bin");
    struct case_ {
        const char* name;
        win32_output_verdict verdict;
    } cases[] = {
        { "absent.bin", WIN32_OUTPUT_WRITABLE },       { "locked.bin", WIN32_OUTPUT_READ_ONLY },
        { "group_only.bin", WIN32_OUTPUT_READ_ONLY },  { "pipe.bin", WIN32_OUTPUT_NOT_A_FILE },
        { "folder.bin", WIN32_OUTPUT_NOT_A_FILE },     { "/dev/null", WIN32_OUTPUT_NOT_A_FILE },
        { "to_device.bin", WIN32_OUTPUT_NOT_A_FILE },  { "dangling.bin", WIN32_OUTPUT_DANGLING_LINK },
        { "to_locked.bin", WIN32_OUTPUT_READ_ONLY },
    };
    for (const case_& c : cases) {
        EXPECT_EQ(win32_check_output(c.name), c.verdict) << c.name;
        win32_output_file out;
        EXPECT_EQ(out.open(c.name), c.verdict == WIN32_OUTPUT_WRITABLE) << c.name;
        EXPECT_EQ(out.verdict(), c.verdict) << c.name;
        EXPECT_TRUE(out.temporary_path().empty() || c.verdict == WIN32_OUTPUT_WRITABLE) << c.name;
    }
    EXPECT_EQ(tarn::read_file(dir / "locked.bin"), "old");
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.bin"));

    // through a link: the file it names gets the data, the link stays a link
    tarn::write_file(dir / "real.bin", "old");
    std::filesystem::create_symlink("real.bin", dir / "link.bin");
    {
        win32_output_file out;
        ASSERT_TRUE(out.open("link.bin"));
        ASSERT_TRUE(out.write("new", 3));
        ASSERT_TRUE(out.commit());
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.bin"));
    EXPECT_EQ(tarn::read_file(dir / "real.bin"), "new");
}

} // namespace

namespace {

std::vector<std::string> entries_of(const std::string& dir)
{
    std::vector<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(win32_path, only_regular_files_open_and_a_pipe_never_blocks)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "plain.txt", "x");
    ASSERT_EQ(mkfifo((dir / "pipe.txt").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder");
    dir.enter();

    FILE* fp = win32_fopen("PLAIN.TXT", "rb");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(std::fgetc(fp), 'x');
    std::fclose(fp);
    // a pipe with no writer would block an open for reading: refused instead
    for (const char* mode : { "rb", "r", "wb", "ab", "r+b" }) {
        for (const char* name : { "pipe.txt", "folder", "/dev/null" }) {
            errno = 0;
            EXPECT_EQ(win32_fopen(name, mode), nullptr) << name << " " << mode;
            EXPECT_EQ(errno, WIN32_NOT_A_FILE) << name << " " << mode;
        }
    }
    EXPECT_EQ(win32_fopen_disk((dir / "pipe.txt").c_str(), "rb"), nullptr);
    // a missing file still fails as before, and "w" still creates
    errno = 0;
    EXPECT_EQ(win32_fopen("missing.txt", "rb"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    fp = win32_fopen("new.txt", "w");
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(std::fputs("new", fp), 1);
    std::fclose(fp);
    EXPECT_EQ(tarn::read_file(dir / "new.txt"), "new");
}

TEST(win32_path, output_file_with_a_name_of_255_characters)
{
    tarn::scratch_dir dir;
    dir.enter();
    for (size_t length : { 200u, 243u, 244u, 250u, 255u }) {
        std::string name = std::string(length - 4, 'n') + ".qbm";
        win32_output_file out;
        ASSERT_TRUE(out.open(name.c_str())) << length;
        std::string temporary = out.temporary_path();
        EXPECT_LE(temporary.size(), 255u) << length;
        EXPECT_TRUE(out.write("data", 4));
        ASSERT_TRUE(out.commit()) << length;
        EXPECT_EQ(tarn::read_file(dir / name), "data");
    }
    // one past the longest: refused at the open, as no rename could give the name
    std::string name = std::string(252, 'n') + ".qbm";
    win32_output_file out;
    errno = 0;
    EXPECT_FALSE(out.open(name.c_str()));
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(entries_of(dir.path()).size(), 5u);
}

// A program ended by SIGTERM or SIGINT while it writes leaves no temporary behind and
// still ends by the signal.
TEST(win32_path, a_signal_during_output_removes_the_temporary)
{
    for (int sig : { SIGTERM, SIGINT }) {
        tarn::scratch_dir dir;
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (chdir(dir.path().c_str()) != 0)
                _exit(3);
            win32_output_file first;
            win32_output_file second;
            if (!first.open("one.qpp") || !second.open("two.qbm") || !first.write("abc", 3))
                _exit(4);
            std::fflush(first.stream());
            if (write(ready[1], "r", 1) != 1)
                _exit(5);
            for (;;)
                pause();
        }
        close(ready[1]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);
        close(ready[0]);
        EXPECT_EQ(entries_of(dir.path()).size(), 2u) << "both temporaries exist while writing";
        ASSERT_EQ(kill(child, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
        EXPECT_TRUE(entries_of(dir.path()).empty()) << entries_of(dir.path()).front();
    }
}

// Spellings found without regard to case are remembered per folder; any change of
// the folder shows at once.
TEST(win32_path, folder_changes_show_in_case_blind_lookups)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "Data/File.TXT", "1");
    dir.enter();
    EXPECT_EQ(win32_disk_path("data\\file.txt"), "Data/File.TXT");
    usleep(250000);  // older than a clock tick: this folder's listing is kept from now on
    EXPECT_EQ(win32_disk_path("data\\file.txt"), "Data/File.TXT");
    EXPECT_EQ(win32_disk_path("data\\other.txt"), "Data/other.txt");
    // created, removed and renamed right after the listing was taken
    tarn::write_file(dir / "Data/OTHER.txt", "2");
    EXPECT_EQ(win32_disk_path("data\\other.txt"), "Data/OTHER.txt");
    usleep(250000);
    EXPECT_EQ(win32_disk_path("data\\other.txt"), "Data/OTHER.txt");
    ASSERT_EQ(std::rename((dir / "Data/OTHER.txt").c_str(), (dir / "Data/Other.TXT").c_str()), 0);
    EXPECT_EQ(win32_disk_path("data\\other.txt"), "Data/Other.TXT");
    ASSERT_EQ(std::remove((dir / "Data/Other.TXT").c_str()), 0);
    EXPECT_EQ(win32_disk_path("data\\other.txt"), "Data/other.txt");
    FILE* fp = win32_fopen("DATA\\FILE.txt", "rb");
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
}

// Look-ups inside a burst answer as they would one by one, nested bursts included,
// and the listings a burst kept go with it.
TEST(win32_path, a_burst_of_lookups_answers_as_single_lookups)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "Data/File.TXT", "1");
    tarn::write_file(dir / "Data/b.txt", "2");
    dir.enter();
    {
        win32_lookup_burst burst;
        EXPECT_EQ(win32_disk_path("data\\FILE.txt"), "Data/File.TXT");
        {
            win32_lookup_burst inner;
            EXPECT_EQ(win32_disk_path("DATA\\B.TXT"), "Data/b.txt");
        }
        EXPECT_EQ(win32_disk_path("data\\missing.txt"), "Data/missing.txt");
        FILE* fp = win32_fopen("data\\missing.txt", "rb");
        EXPECT_EQ(fp, nullptr);
        EXPECT_EQ(errno, ENOENT);
        fp = win32_fopen("DATA\\file.txt", "rb");
        ASSERT_NE(fp, nullptr);
        std::fclose(fp);
    }
    tarn::write_file(dir / "Data/MISSING.txt", "m");
    EXPECT_EQ(win32_disk_path("data\\missing.txt"), "Data/MISSING.txt");
}

namespace {

// The writers of the boundary: each puts `data` under `name` and says whether it did.
enum writer_kind { OUTPUT_FILE, FOPEN_W, FOPEN_A, FOPEN_W_PLUS, RENAME_ONTO, NUM_WRITERS };

bool write_through(writer_kind kind, const std::string& name, const std::string& data)
{
    if (kind == OUTPUT_FILE) {
        win32_output_file out;
        return out.open(name.c_str()) && out.write(data.data(), data.size()) && out.commit();
    }
    if (kind == RENAME_ONTO) {
        tarn::write_file("source.tmp", data);
        return win32_rename("source.tmp", name.c_str()) == 0;
    }
    const char* mode = kind == FOPEN_W ? "wb" : kind == FOPEN_A ? "ab" : "w+b";
    FILE* fp = win32_fopen(name.c_str(), mode);
    if (!fp)
        return false;
    bool ok = std::fwrite(data.data(), 1, data.size(), fp) == data.size();
    return std::fclose(fp) == 0 && ok;
}

std::string random_case(std::mt19937& rng, const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (std::isalpha(static_cast<unsigned char>(c)) && rng() % 2)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

} // namespace

// A write creates or replaces exactly the final name given, through folders matched
// without regard to case, whatever writer of the boundary it goes through; a file
// whose name differs only in case is never reached, and neither is the file a link
// of such a name points to. A read still finds the file of another case while the
// exact name does not exist. Seeded names, about half of them case twins.
TEST(win32_path, every_writer_writes_exactly_the_final_name_given)
{
    tarn::scratch_dir dir;
    dir.enter();
    std::mt19937 rng(41);
    int twins = 0, links = 0, same = 0;
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(round);
        auto kind = static_cast<writer_kind>(rng() % NUM_WRITERS);
        std::string letters;
        for (size_t n = 1 + rng() % 6; letters.size() < n;)
            letters += static_cast<char>('a' + rng() % 26);
        std::string folder = "r" + std::to_string(round) + "/" + random_case(rng, "sub");
        std::string on_disk = random_case(rng, letters + ".bin");  // the file already there
        // the name written: now and then exactly the one there, mostly another case
        std::string given = rng() % 3 == 0 ? on_disk : random_case(rng, letters + ".bin");
        // (a rename replaces the entry of the name itself, as a rename does: no link)
        bool as_link = rng() % 4 == 0 && kind != RENAME_ONTO;
        std::filesystem::create_directories(folder);
        tarn::write_file(folder + "/target.dat", "link target");
        if (as_link)
            std::filesystem::create_symlink("target.dat", folder + "/" + on_disk);
        else
            tarn::write_file(folder + "/" + on_disk, "twin");
        std::string old = as_link ? "link target" : "twin";
        std::string given_folder = random_case(rng, "r" + std::to_string(round) + "/sub");
        std::string name = given_folder + (rng() % 2 ? "\\" : "/") + given;
        if (given != on_disk) {
            // the read takes the file of the other case while the exact name is absent
            FILE* fp = win32_fopen(name.c_str(), "rb");
            ASSERT_NE(fp, nullptr) << name;
            char first = 0;
            EXPECT_EQ(std::fread(&first, 1, 1, fp), 1u);
            std::fclose(fp);
            EXPECT_EQ(first, old[0]) << name;
        }

        ASSERT_TRUE(write_through(kind, name, "new")) << kind << " " << name;
        std::string expect_given = kind == FOPEN_A && given == on_disk ? old + "new" : "new";
        std::vector<std::string> expected_entries = { "target.dat", given };
        if (given == on_disk) {
            same++;
            if (as_link) {
                // the link stays a link, and the file it names got the data
                EXPECT_TRUE(std::filesystem::is_symlink(folder + "/" + given)) << kind;
                EXPECT_EQ(tarn::read_file(folder + "/target.dat"), expect_given) << kind;
            } else {
                EXPECT_EQ(tarn::read_file(folder + "/" + given), expect_given) << kind;
            }
        } else {
            twins++;
            links += as_link;
            expected_entries.push_back(on_disk);
            EXPECT_FALSE(std::filesystem::is_symlink(folder + "/" + given)) << kind;
            EXPECT_EQ(tarn::read_file(folder + "/" + given), "new") << kind << " " << name;
            EXPECT_EQ(std::filesystem::is_symlink(folder + "/" + on_disk), as_link) << kind;
            EXPECT_EQ(tarn::read_file(folder + "/" + on_disk), old) << kind << " " << name;
            EXPECT_EQ(tarn::read_file(folder + "/target.dat"), "link target") << kind;
        }
        // no folder of the given spelling was made beside the one on disk, and no
        // temporary is left
        std::sort(expected_entries.begin(), expected_entries.end());
        EXPECT_EQ(entries_of(folder), expected_entries) << kind;
        EXPECT_EQ(entries_of("r" + std::to_string(round)).size(), 1u);
    }
    // the seeded names hit every case often
    EXPECT_GT(twins, 100);
    EXPECT_GT(links, 20);
    EXPECT_GT(same, 80);
}

// The boundary's refusals apply to the file actually written: a read-only or special
// file whose name differs only in case does not stop a write of the name given, and
// the exact name's own state does.
TEST(win32_path, output_checks_apply_to_the_file_written)
{
    tarn::scratch_dir dir;
    dir.enter();
    tarn::write_file(dir / "locked.bin", "old");
    ASSERT_EQ(chmod((dir / "locked.bin").c_str(), 0444), 0);
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0666), 0);
    std::filesystem::create_directory(dir / "folder.bin");
    std::filesystem::create_symlink("nowhere.bin", dir / "dangling.bin");
    tarn::write_file(dir / "real.bin", "real");
    std::filesystem::create_symlink("real.bin", dir / "LINK.BIN");
    struct case_ {
        const char* name;
        win32_output_verdict verdict;
        const char* disk;  // the path written
    } cases[] = {
        { "LOCKED.BIN", WIN32_OUTPUT_WRITABLE, "LOCKED.BIN" },
        { "Pipe.bin", WIN32_OUTPUT_WRITABLE, "Pipe.bin" },
        { "FOLDER.BIN", WIN32_OUTPUT_WRITABLE, "FOLDER.BIN" },
        { "DANGLING.BIN", WIN32_OUTPUT_WRITABLE, "DANGLING.BIN" },
        { "link.bin", WIN32_OUTPUT_WRITABLE, "link.bin" },
        { "locked.bin", WIN32_OUTPUT_READ_ONLY, "locked.bin" },
        { "pipe.bin", WIN32_OUTPUT_NOT_A_FILE, "pipe.bin" },
        { "dangling.bin", WIN32_OUTPUT_DANGLING_LINK, nullptr },
        { "folder.bin\\", WIN32_OUTPUT_NOT_A_FILE, "folder.bin/" },
    };
    for (const case_& c : cases) {
        std::string disk;
        EXPECT_EQ(win32_check_output(c.name, &disk), c.verdict) << c.name;
        if (c.disk) {
            EXPECT_EQ(disk, c.disk) << c.name;
        }
    }
    std::string disk;
    EXPECT_EQ(win32_check_output("LINK.BIN", &disk), WIN32_OUTPUT_WRITABLE);
    EXPECT_EQ(disk, std::filesystem::canonical(dir / "real.bin").string());
    EXPECT_EQ(win32_output_path("a\\B\\..\\C.txt"), "a/B/../C.txt");
    EXPECT_EQ(win32_output_path(""), "");
}

// A file written in place (a log: appended to, or emptied and written) goes through
// the same check as every output: a read-only file (from its mode, so also for root),
// a folder, a pipe and a link that names nothing are refused with the check's verdict
// and nothing is created or changed; a link to a file writes that file and stays; a
// file keeps its mode, a new one gets 0666 less the umask.
TEST(win32_path, files_written_in_place_keep_the_output_rule)
{
    tarn::scratch_dir dir;
    dir.enter();
    tarn::umask_scope mask(022);
    struct case_ {
        const char* name;
        win32_output_verdict verdict;
        int error;              // errno of a refusal, 0 when written
        const char* appended;   // what "a" leaves in the file named (or the link's file)
        const char* emptied;    // what "w" leaves there
        unsigned mode;          // its mode afterwards
    } cases[] = {
        { "absent.log", WIN32_OUTPUT_WRITABLE, 0, "new", "new", 0644 },
        { "kept.log", WIN32_OUTPUT_WRITABLE, 0, "oldnew", "new", 0640 },
        { "private.log", WIN32_OUTPUT_WRITABLE, 0, "oldnew", "new", 0600 },
        { "link.log", WIN32_OUTPUT_WRITABLE, 0, "oldnew", "new", 0600 },
        { "locked.log", WIN32_OUTPUT_READ_ONLY, EACCES, "old", "old", 0444 },
        { "link_to_locked.log", WIN32_OUTPUT_READ_ONLY, EACCES, "old", "old", 0444 },
        { "dangling.log", WIN32_OUTPUT_DANGLING_LINK, ENOENT, nullptr, nullptr, 0 },
        { "folder.log", WIN32_OUTPUT_NOT_A_FILE, WIN32_NOT_A_FILE, nullptr, nullptr, 0 },
        { "pipe.log", WIN32_OUTPUT_NOT_A_FILE, WIN32_NOT_A_FILE, nullptr, nullptr, 0 },
        { "missing/x.log", WIN32_OUTPUT_WRITABLE, ENOENT, nullptr, nullptr, 0 },
        { "kept.log/x.log", WIN32_OUTPUT_WRITABLE, ENOTDIR, nullptr, nullptr, 0 },
    };
    for (const char* mode : { "a", "w", "ab", "w+" }) {
        bool append = mode[0] == 'a';
        for (auto& entry : std::filesystem::directory_iterator(dir.path()))
            std::filesystem::remove_all(entry.path());
        auto make = [&](const char* name, unsigned file_mode) {
            tarn::write_file(dir / name, "old");
            ASSERT_EQ(chmod((dir / name).c_str(), file_mode), 0);
        };
        make("kept.log", 0640);
        make("private.log", 0600);
        make("linked.txt", 0600);
        make("locked.log", 0444);
        make("locked.txt", 0444);
        std::filesystem::create_symlink("linked.txt", dir / "link.log");
        std::filesystem::create_symlink("locked.txt", dir / "link_to_locked.log");
        std::filesystem::create_symlink("notes.txt", dir / "dangling.log");
        std::filesystem::create_directory(dir / "folder.log");
        ASSERT_EQ(mkfifo((dir / "pipe.log").c_str(), 0666), 0);
        for (const case_& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " " + mode);
            win32_output_verdict verdict = WIN32_OUTPUT_WRITABLE;
            errno = 0;
            FILE* fp = win32_fopen_output(c.name, mode, &verdict);
            EXPECT_EQ(verdict, c.verdict);
            EXPECT_EQ(fp != nullptr, c.error == 0);
            if (fp) {
                EXPECT_EQ(std::fputs("new", fp), 1);
                EXPECT_EQ(std::fclose(fp), 0);
            } else {
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
            }
            std::string written = std::string(c.name) == "link.log"             ? "linked.txt"
                                  : std::string(c.name) == "link_to_locked.log" ? "locked.txt"
                                                                                 : c.name;
            if (const char* expect = append ? c.appended : c.emptied) {
                EXPECT_EQ(tarn::read_file(dir / written), expect);
                EXPECT_EQ(tarn::file_mode(dir / written), c.mode);
            }
        }
        // the dangling link made no file where it points, and the links stay links
        EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.log"));
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.log"));
        EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.log"));
        // win32_fopen writes the same way
        errno = 0;
        EXPECT_EQ(win32_fopen("locked.log", mode), nullptr);
        EXPECT_EQ(errno, EACCES);
        EXPECT_EQ(win32_fopen("dangling.log", mode), nullptr);
        EXPECT_FALSE(std::filesystem::exists(dir / "notes.txt"));
    }
    // a name of 256 bytes is one past the longest
    win32_output_verdict verdict = WIN32_OUTPUT_READ_ONLY;
    errno = 0;
    EXPECT_EQ(win32_fopen_output((std::string(252, 'n') + ".log").c_str(), "a", &verdict), nullptr);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(verdict, WIN32_OUTPUT_WRITABLE);
    FILE* fp = win32_fopen_output((std::string(251, 'n') + ".log").c_str(), "a", &verdict);
    ASSERT_NE(fp, nullptr);
    std::fclose(fp);
    EXPECT_EQ(win32_fopen_output("x.log", "r", &verdict), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

// A replaced file keeps its permission bits: the temporary written beside it takes
// them before it is renamed over it (through a link too, where the file the link
// names is replaced). A new file gets 0666 less the umask.
TEST(win32_path, a_replaced_file_keeps_its_mode)
{
    tarn::scratch_dir dir;
    dir.enter();
    tarn::umask_scope mask(027);
    struct case_ {
        const char* name;
        const char* file;  // the file replaced (the link's file for a link)
        unsigned before;   // 0: no file there
        unsigned after;
    } cases[] = {
        { "private.bin", "private.bin", 0600, 0600 },
        { "group.bin", "group.bin", 0640, 0640 },
        { "open.bin", "open.bin", 0666, 0666 },
        { "run.bin", "run.bin", 0755, 0755 },
        { "write_only.bin", "write_only.bin", 0200, 0200 },
        { "new.bin", "new.bin", 0, 0640 },
        { "link.bin", "linked.bin", 0600, 0600 },
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.before) {
            tarn::write_file(dir / c.file, "old");
            ASSERT_EQ(chmod((dir / c.file).c_str(), c.before), 0);
        }
        if (std::string(c.name) != c.file)
            std::filesystem::create_symlink(c.file, dir / c.name);
        win32_output_file out;
        ASSERT_TRUE(out.open(c.name));
        ASSERT_TRUE(out.write("new", 3));
        ASSERT_TRUE(out.commit());
        EXPECT_EQ(tarn::file_mode(dir / c.file), c.after);
        struct stat st;
        ASSERT_EQ(stat((dir / c.file).c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 3);
    }
}

// Every failure to write has its reason, said the same way by every writer: the
// check that refused the file, or the system's own text for the failure.
TEST(win32_path, a_failed_output_says_why)
{
    tarn::scratch_dir dir;
    dir.enter();
    tarn::write_file(dir / "locked.bin", "old");
    ASSERT_EQ(chmod((dir / "locked.bin").c_str(), 0444), 0);
    tarn::write_file(dir / "plain.bin", "old");
    ASSERT_EQ(mkfifo((dir / "pipe.bin").c_str(), 0666), 0);
    std::filesystem::create_directory(dir / "folder.bin");
    std::filesystem::create_symlink("nowhere.bin", dir / "dangling.bin");
    struct case_ {
        std::string name;
        const char* reason;
    } cases[] = {
        { "locked.bin", "read-only" },
        { "pipe.bin", "not a regular file" },
        { "folder.bin", "not a regular file" },
        { "dangling.bin", "a symbolic link that names no file" },
        { std::string(252, 'n') + ".bin", "File name too long" },
        { "missing/x.bin", "No such file or directory" },
        { "plain.bin/x.bin", "Not a directory" },
    };
    for (const case_& c : cases) {
        win32_output_file out;
        EXPECT_FALSE(out.open(c.name.c_str())) << c.name;
        EXPECT_STREQ(out.reason(), c.reason) << c.name;
        win32_output_verdict verdict;
        EXPECT_EQ(win32_fopen_output(c.name.c_str(), "a", &verdict), nullptr) << c.name;
        EXPECT_STREQ(win32_output_reason(verdict, errno), c.reason) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "nowhere.bin"));

    // past a file-size limit (as on a full disk) the write, the flush or the close
    // fails: the commit says so with the system's reason, and the old file stays
    for (size_t size : { size_t(100), size_t(4096), size_t(1 << 16) }) {
        SCOPED_TRACE(size);
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(report[0]);
            std::signal(SIGXFSZ, SIG_IGN);
            struct rlimit limit = { 64, 64 };
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(3);
            win32_output_file out;
            std::string data(size, 'x');
            if (!out.open("plain.bin"))
                _exit(4);
            out.write(data.data(), data.size());
            std::string text = out.commit() ? "committed" : out.reason();
            if (write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                _exit(5);
            _exit(0);
        }
        close(report[1]);
        std::string text;
        char buffer[256];
        for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        close(report[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(text, "File too large");
        EXPECT_EQ(tarn::read_file(dir / "plain.bin"), "old");
    }
    // and no temporary is left
    EXPECT_EQ(entries_of(dir.path()),
              (std::vector<std::string>{ "dangling.bin", "folder.bin", "locked.bin", "pipe.bin", "plain.bin" }));
    // a failure without the system's word
    win32_output_file out;
    ASSERT_TRUE(out.open("plain.bin"));
    out.fail();
    EXPECT_FALSE(out.commit());
    EXPECT_STREQ(out.reason(), "the write failed");
}

// A set of output files is put in place whole or not at all: a file that fails leaves
// every target as it was, and a target that cannot be replaced when the set is put in
// place puts back the files replaced before it.
TEST(win32_output_set, files_are_put_in_place_all_or_none)
{
    struct case_ {
        const char* spoil;  // what happens to the set before commit()
        bool placed;
    } cases[] = {
        { "", true },
        { "second fails", false },
        { "third becomes a folder", false },
    };
    for (const case_& c : cases) {
        tarn::scratch_dir dir;
        std::filesystem::create_directory(dir / "other");
        tarn::write_file(dir / "a.txt", std::string("older a"));
        tarn::write_file(dir / "other/kept.txt", std::string("older b"));
        std::filesystem::create_symlink("other/kept.txt", dir / "b.txt");
        win32_output_set set;
        std::vector<std::string> names = { dir / "a.txt", dir / "b.txt", dir / "c.txt" };
        for (const std::string& name : names) {
            win32_output_file* f = set.open(name.c_str());
            ASSERT_NE(f, nullptr) << name;
            ASSERT_TRUE(f->write("new", 3));
            if (name == names[1] && std::string(c.spoil) == "second fails")
                f->fail(ENOSPC);
        }
        if (std::string(c.spoil) == "third becomes a folder") {
            std::filesystem::create_directory(dir / "c.txt");
            tarn::write_file(dir / "c.txt/inside", std::string("x"));
        }
        EXPECT_EQ(set.commit(), c.placed) << c.spoil;
        EXPECT_EQ(tarn::read_file(dir / "a.txt"), c.placed ? "new" : "older a") << c.spoil;
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "b.txt")) << c.spoil;
        EXPECT_EQ(tarn::read_file(dir / "other/kept.txt"), c.placed ? "new" : "older b") << c.spoil;
        if (!c.placed) {
            EXPECT_EQ(set.failed_name(), std::string(c.spoil).starts_with("second") ? names[1] : names[2]);
        }
        if (std::string(c.spoil) == "second fails") {
            EXPECT_EQ(set.reason(), std::strerror(ENOSPC));
        }
        // no temporary and no older file kept aside is left
        size_t entries = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
            (void)e;
            entries++;
        }
        EXPECT_EQ(entries, c.placed ? 5u : std::string(c.spoil).starts_with("third") ? 6u : 4u) << c.spoil;
    }
}
