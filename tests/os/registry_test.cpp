// The registry module over the text-file store: key resolution, typed values,
// defaults, deletes, and several processes sharing one store.
#include "qsdk/os/registry.h"

#include "qsdk/parse/text.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <filesystem>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Checks the registry module against a store kept in the text file that TARN_REGISTRY names. The
// fixture gives a test its own scratch folder and clears the root; the test then sets a root or
// spells out full HKEY_ paths. Some tests stay with the registry_ functions, some compare them or
// the Reg calls below them with the text of the file, and others write that file by hand to see
// how odd contents are treated. The variable may change in the middle of a test, and the calls
// that follow must then use the new path.
class registry_test : public testing::Test {
protected:
    void SetUp() override
    {
        // Nothing here makes the store folder, so where a test begins with a write, that write has
        // to create it.
        setenv("TARN_REGISTRY", (dir / "store/registry").c_str(), 1);
        // The root is state of the whole process: one left by an earlier test would be put in
        // front of the keys of this one.
        registry_clear_root();
    }
    void TearDown() override { unsetenv("TARN_REGISTRY"); }
    tarn::scratch_dir dir;
};

TEST_F(registry_test, keys_resolve_to_hive_and_subkey)
{
    char subkey[REGISTRY_KEY_SIZE];
    registry_set_root("Acme", "Tool");
    EXPECT_EQ(registry_open_root(subkey, sizeof(subkey), "Video"), HKEY_CURRENT_USER);
    EXPECT_STREQ(subkey, "Software\\Acme\\Tool\\Video");
    EXPECT_EQ(registry_open_root(subkey, sizeof(subkey), nullptr), HKEY_CURRENT_USER);
    EXPECT_STREQ(subkey, "Software\\Acme\\Tool");
    // A key that begins with a hive name is complete in itself: the root is not put in front, and
    // what follows the first backslash becomes the subkey.
    EXPECT_EQ(registry_open_root(subkey, sizeof(subkey), "HKEY_LOCAL_MACHINE\\Software\\X"), HKEY_LOCAL_MACHINE);
    EXPECT_STREQ(subkey, "Software\\X");
    EXPECT_EQ(registry_open_root(subkey, sizeof(subkey), "hkey_users\\S"), HKEY_USERS);
    EXPECT_STREQ(subkey, "S");
    EXPECT_EQ(registry_open_root(subkey, sizeof(subkey), "HKEY_CLASSES_ROOT"), HKEY_CLASSES_ROOT);
    EXPECT_STREQ(subkey, "");
    // An unknown HKEY_ name is a fatal error and is not taken for an ordinary key below the root.
    // The message quotes only the part before the backslash.
    std::string text = tarn::expect_fatal([&] { registry_open_root(subkey, sizeof(subkey), "HKEY_OTHER\\X"); });
    EXPECT_NE(text.find("Bogus HKEY_ string: HKEY_OTHER\n"), std::string::npos) << text;
    std::string longkey(2000, 'k');
    EXPECT_EQ(registry_open_root(subkey, sizeof(subkey), longkey.c_str()), nullptr);
    // "Software\Acme\Tool\" is 19 characters: a key of 1,004 fills the 1,024 bytes
    // with the zero, one more does not fit
    std::string fits(1004, 'k');
    ASSERT_EQ(registry_open_root(subkey, sizeof(subkey), fits.c_str()), HKEY_CURRENT_USER);
    EXPECT_EQ(std::string(subkey), "Software\\Acme\\Tool\\" + fits);
    EXPECT_EQ(registry_open_root(subkey, sizeof(subkey), (fits + "k").c_str()), nullptr);
    char small[8];
    // The size passed in is the limit, not REGISTRY_KEY_SIZE: 8 bytes hold 7 characters and the
    // zero. The null result tells the caller not to use the cut key.
    EXPECT_EQ(registry_open_root(small, sizeof(small), "V"), nullptr);
    EXPECT_STREQ(small, "Softwar");  // cut, and terminated
}

TEST_F(registry_test, values_round_trip_with_defaults)
{
    registry_set_root("Acme", "Tool");
    DWORD v = 0;
    // The default is stored although the call returns -1, so a caller may ignore the result, or
    // use it to tell a stored 7 from a default 7.
    EXPECT_EQ(registry_read_dword("Video", "Vsync", &v, 7), -1);  // missing: default
    EXPECT_EQ(v, 7u);
    // Here the key itself is missing. Further down the key exists and only the value is missing,
    // which gives a different diagnostic.
    EXPECT_STREQ(registry_last_diagnostic(), "Error opening registry key 'Software\\Acme\\Tool\\Video'\n");

    EXPECT_EQ(registry_write_dword("Video", "Vsync", 0xDEADBEEF), 0);
    EXPECT_EQ(registry_write_binary("Video", "Raw", 0x01020304), 0);
    // The text is full of characters that mean something in the store (the equals sign, brackets,
    // percent, a line break) and ends in spaces, so it comes back whole only if the writer escapes
    // it.
    EXPECT_EQ(registry_write_string("Video", "Name", "a=b;[c]%\n  "), 0);
    EXPECT_EQ(registry_read_dword("VIDEO", "vsync", &v, 7), 0);  // names without regard to case
    EXPECT_EQ(v, 0xDEADBEEFu);
    // Raw was written as binary, yet it reads as a dword because it holds exactly 4 bytes.
    EXPECT_EQ(registry_read_dword("Video", "Raw", &v, 7), 0);
    EXPECT_EQ(v, 0x01020304u);
    int i = 0;
    EXPECT_EQ(registry_read_int("Video", "Missing", &i, -5), -1);
    EXPECT_EQ(i, -5);
    EXPECT_STREQ(registry_last_diagnostic(), "Couldn't find registry key 'Missing', using default value.\n");

    char text[32];
    EXPECT_EQ(registry_read_string("Video", "Name", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "a=b;[c]%\n  ");
    char small[4] = { 'x', 'x', 'x', 'x' };
    // Unlike a key that does not fit, a string that is cut still counts as a success: 4 bytes take
    // "a=b" and the zero.
    EXPECT_EQ(registry_read_string("Video", "Name", small, sizeof(small)), 0);  // cut and terminated
    EXPECT_STREQ(small, "a=b");
    EXPECT_EQ(registry_read_string("Video", "Nothing", small, sizeof(small)), -1);
    EXPECT_STREQ(small, "a=b");  // untouched on failure
    // The same missing value as above, but this variant fills the buffer with the fallback while
    // still returning -1.
    EXPECT_EQ(registry_read_string_default("Video", "Nothing", text, sizeof(text), "fallback"), -1);
    EXPECT_STREQ(text, "fallback");
    dyn_string d;
    EXPECT_EQ(registry_read_dyn_string("Video", "Name", &d), 0);
    EXPECT_STREQ(d.c_str(), "a=b;[c]%\n  ");

    // a string longer than 4 bytes is no dword
    EXPECT_EQ(registry_read_dword("Video", "Name", &v, 9), -1);
    // Before this read v held 0x01020304, so the 9 shows that the default is also stored when the
    // value exists but does not fit.
    EXPECT_EQ(v, 9u);
}

TEST_F(registry_test, empty_components_of_a_key_path_are_dropped)
{
    registry_set_root("Acme", "Tool");
    // The write uses an untidy spelling too, so writer and reader must both reduce their paths to
    // Video\Modes to meet at one key.
    EXPECT_EQ(registry_write_dword("\\Video\\\\Modes\\", "Depth", 32), 0);
    for (const char* spelling : { "Video\\Modes", "video\\\\modes", "\\Video\\Modes\\\\" }) {
        DWORD v = 0;
        EXPECT_EQ(registry_read_dword(spelling, "Depth", &v, 7), 0) << spelling;
        EXPECT_EQ(v, 32u) << spelling;
    }
}

TEST_F(registry_test, one_look_up_answers_as_the_opened_key_does)
{
    registry_set_root("Acme", "Tool");
    ASSERT_EQ(registry_write_dword("Video", "Vsync", 0x01020304), 0);
    ASSERT_EQ(registry_write_string("Video", "Name", "long enough"), 0);
    struct {
        const char* subkey;
        const char* name;
        DWORD room;
    } cases[] = {
        { "Software\\Acme\\Tool\\Video", "Vsync", 4 },
        { "software\\\\ACME\\Tool\\video\\", "VSYNC", 4 },  // case and empty components
        { "Software\\Acme\\Tool\\Video", "Name", 4 },         // too small: ERROR_MORE_DATA
        { "Software\\Acme\\Tool\\Video", "Name", 64 },
        { "Software\\Acme\\Tool\\Video", "Missing", 4 },
        { "Software\\Acme\\Tool\\Audio", "Vsync", 4 },         // no such key
    };
    for (const auto& c : cases) {
        // Both buffers start zeroed and are compared over all 64 bytes, so a byte written beyond
        // the room by only one of the two ways shows up as a difference.
        BYTE one[64] = {}, two[64] = {};
        DWORD one_size = c.room, two_size = c.room, one_type = 0, two_type = 0;
        LONG direct = RegGetValueA(HKEY_CURRENT_USER, c.subkey, c.name, RRF_RT_ANY, &one_type, one, &one_size);
        HKEY k = nullptr;
        LONG opened = RegOpenKeyExA(HKEY_CURRENT_USER, c.subkey, 0, KEY_QUERY_VALUE, &k);
        // When the key cannot be opened, that error stands as the result of the two-step way,
        // since RegGetValueA reports a missing key and a missing value through its one result.
        LONG queried = opened == ERROR_SUCCESS ? RegQueryValueExA(k, c.name, nullptr, &two_type, two, &two_size) : opened;
        if (k)
            RegCloseKey(k);
        EXPECT_EQ(direct, queried) << c.subkey << " " << c.name;
        // Size and type are compared only where the calls fill them in. With ERROR_MORE_DATA the
        // size is the room that the value needs.
        if (queried == ERROR_SUCCESS || queried == ERROR_MORE_DATA) {
            EXPECT_EQ(one_size, two_size) << c.name;
            EXPECT_EQ(one_type, two_type) << c.name;
            EXPECT_EQ(std::string(one, one + 64), std::string(two, two + 64)) << c.name;
        }
    }
}

TEST_F(registry_test, no_root_reads_directly_below_the_hive)
{
    // a program that never sets the root: keys resolve below HKEY_CURRENT_USER
    char subkey[REGISTRY_KEY_SIZE];
    ASSERT_EQ(registry_open_root(subkey, sizeof(subkey), nullptr), HKEY_CURRENT_USER);
    EXPECT_STREQ(subkey, "");
    EXPECT_EQ(registry_write_dword(nullptr, "Vsync", 1), 0);
    DWORD v = 0;
    // The bare hive name and a null key must lead to the same place, so the value written through
    // one is read through both.
    EXPECT_EQ(registry_read_dword("HKEY_CURRENT_USER", "Vsync", &v, 0), 0);
    EXPECT_EQ(v, 1u);
    EXPECT_EQ(registry_read_dword(nullptr, "Vsync", &v, 0), 0);
    EXPECT_EQ(v, 1u);
    // Reading the file itself proves where the value went: under a header with the hive alone, as
    // eight hex digits.
    std::string store = tarn::read_file(dir / "store/registry");
    EXPECT_NE(store.find("[HKEY_CURRENT_USER]\nVsync=dword:00000001\n"), std::string::npos) << store;
}

TEST_F(registry_test, deletes_values_and_keys_but_never_a_hive)
{
    registry_set_root("Acme", "Tool");
    ASSERT_EQ(registry_write_dword("Net", "ConnectionSpeed", 3), 0);
    ASSERT_EQ(registry_write_dword("Net\\Sub", "X", 1), 0);
    EXPECT_EQ(registry_delete("Net", "ConnectionSpeed"), 0);
    DWORD v;
    EXPECT_EQ(registry_read_dword("Net", "ConnectionSpeed", &v, 4), -1);
    EXPECT_EQ(registry_delete("Net", "ConnectionSpeed"), -1);
    EXPECT_STREQ(registry_last_diagnostic(), "Error removing registry value 'ConnectionSpeed'\n");
    // Deleting does not reach down into subkeys, so a tree has to be removed from the innermost
    // key outwards, as the next two calls do.
    EXPECT_EQ(registry_delete("Net", nullptr), -1);  // it still has a subkey
    EXPECT_EQ(registry_delete("Net\\Sub", nullptr), 0);
    EXPECT_EQ(registry_delete("Net", nullptr), 0);
    EXPECT_EQ(registry_read_dword("Net\\Sub", "X", &v, 4), -1);

    EXPECT_EQ(registry_write_dword("HKEY_CURRENT_USER", "Keep", 5), 0);
    EXPECT_EQ(registry_delete("HKEY_CURRENT_USER", nullptr), -1);  // refused: the hive itself
    // The trailing backslash adds only an empty component, so this still names the hive and must
    // be refused as well.
    EXPECT_EQ(registry_delete("HKEY_CURRENT_USER\\", nullptr), -1);
    registry_clear_root();
    EXPECT_EQ(registry_delete(nullptr, nullptr), -1);  // no key and no root: the hive again
    // Keep survives the three refused deletes above, so none of them emptied the hive before
    // failing.
    EXPECT_EQ(registry_read_dword("HKEY_CURRENT_USER", "Keep", &v, 0), 0);
    EXPECT_EQ(v, 5u);
}

TEST_F(registry_test, unwritable_store_gives_the_defaults)
{
    // A plain file where a folder is needed makes the path impossible to create for whoever runs
    // the test; permission bits would not stop root.
    tarn::write_file(dir / "plain", "not a folder");
    setenv("TARN_REGISTRY", (dir / "plain/registry").c_str(), 1);
    DWORD v = 0;
    EXPECT_EQ(registry_write_dword("Video", "Vsync", 1), -1);
    EXPECT_EQ(registry_read_dword("Video", "Vsync", &v, 42), -1);
    EXPECT_EQ(v, 42u);
}

TEST_F(registry_test, damaged_lines_are_dropped_alone)
{
    // Good and T are sound; Bad has too few digits and S ends in an unfinished escape. Lost stands
    // under a header that names no hive, so it must not fall to the key before it. Late comes
    // under a second header for the same key and joins the first.
    tarn::write_file(dir / "store/registry",
                     "junk before any key\n[HKEY_CURRENT_USER\\Software\\A]\r\nGood=dword:0000002a\r\n"
                     "Bad=dword:12\nAlso bad\nS=sz:%4\nT=sz:ok%20\n[NOT_A_HIVE\\X]\nLost=dword:00000001\n"
                     "[HKEY_CURRENT_USER\\Software\\A]\nLate=hex(11):0a0b\n");
    DWORD v = 0;
    // The line ends in a carriage return, which must not become part of the value: 0x2a is 42.
    EXPECT_EQ(registry_read_dword("HKEY_CURRENT_USER\\Software\\A", "Good", &v, 0), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(registry_read_dword("HKEY_CURRENT_USER\\Software\\A", "Bad", &v, 1), -1);
    char text[16];
    EXPECT_EQ(registry_read_string("HKEY_CURRENT_USER\\Software\\A", "T", text, sizeof(text)), 0);
    EXPECT_STREQ(text, "ok ");
    std::string canonical;
    std::string stored = tarn::read_file(dir / "store/registry");
    // The result matches the number of readable values: Good, T and Late.
    EXPECT_EQ(win32_registry_canonical(stored.data(), stored.size(), &canonical), 3);
    EXPECT_EQ(canonical, "[HKEY_CURRENT_USER\\Software\\A]\nGood=dword:0000002a\nT=sz:ok%20\nLate=hex(11):0a0b\n\n");
}

// A write rewrites the store: the lines it cannot read (comments, damaged values,
// lines under a header that names no key) stay, with the key they stood under.
TEST_F(registry_test, a_write_keeps_the_lines_it_cannot_read)
{
    tarn::write_file(dir / "store/registry",
                     "; settings of the tools\n[HKEY_CURRENT_USER\\Software\\A]\n# window\nGood=dword:0000002a\n"
                     "Bad=dword:12\n[NOT_A_HIVE\\X]\nLost=dword:00000001\n");
    // One write goes into a key that is already in the file and the next one creates a key, so
    // kept lines are tested against both kinds of change.
    ASSERT_EQ(registry_write_dword("HKEY_CURRENT_USER\\Software\\A", "New", 7), 0);
    ASSERT_EQ(registry_write_dword("HKEY_CURRENT_USER\\Software\\B", "Other", 8), 0);
    std::string stored = tarn::read_file(dir / "store/registry");
    for (const char* line : { "; settings of the tools\n", "# window\n", "Bad=dword:12\n", "[NOT_A_HIVE\\X]\n",
                              "Lost=dword:00000001\n" })
        EXPECT_NE(stored.find(line), std::string::npos) << line << stored;
    // each kept line under its own key, before the key that follows
    EXPECT_LT(stored.find("[HKEY_CURRENT_USER\\Software\\A]"), stored.find("# window"));
    // Kept lines gathered at the end of the file would put Bad behind the new key B and fail here.
    EXPECT_LT(stored.find("Bad=dword:12"), stored.find("[HKEY_CURRENT_USER\\Software\\B]"));
    DWORD v = 0;
    EXPECT_EQ(registry_read_dword("HKEY_CURRENT_USER\\Software\\A", "Good", &v, 0), 0);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(registry_read_dword("HKEY_CURRENT_USER\\Software\\A", "New", &v, 0), 0);
    EXPECT_EQ(v, 7u);
    std::string canonical;
    EXPECT_EQ(win32_registry_canonical(stored.data(), stored.size(), &canonical), 3);
    // written again, the store stays the same
    ASSERT_EQ(registry_write_dword("HKEY_CURRENT_USER\\Software\\A", "New", 9), 0);
    // The value goes to 9 and back to 7, so the file is really changed twice; equal text
    // afterwards shows that kept lines are neither doubled nor moved.
    ASSERT_EQ(registry_write_dword("HKEY_CURRENT_USER\\Software\\A", "New", 7), 0);
    EXPECT_EQ(tarn::read_file(dir / "store/registry"), stored);
}

// A change keeps the store it wrote for the reads that follow: after any run of
// changes (set, delete, create, case-changed names, lines the store cannot read),
// every value reads the same from this process as from the file read afresh.
TEST_F(registry_test, reads_after_changes_match_the_file_read_afresh)
{
    tarn::write_file(dir / "store/registry", "; kept\n[HKEY_CURRENT_USER\\Software\\A]\n# note\nBad=dword:1\n"
                                             "Old=sz:before\n[NOT_A_HIVE]\nLost=dword:00000001\n");
    // The list holds one key in two spellings, a key below another, and a path whose middle part,
    // Software\C\D, is never named alone.
    const char* const keys[] = { "Software\\A", "software\\a", "Software\\A\\B", "Software\\C", "Software\\C\\D\\E" };
    // Chosen to strain the reading and writing of names: pairs that differ only in case, the empty
    // name, spaces at the edges, characters of the store's syntax, bytes beyond ASCII, and Bad,
    // which is also the name on a damaged line.
    const char* const names[] = { "Old", "old", "X", "x", "", " edge ", "%[;]=#", "\xc3\xa9t\xc3\xa9", "Bad" };
    const DWORD types[] = { REG_SZ, REG_DWORD, REG_BINARY, 7 };
    struct read_result {
        LONG result;
        DWORD type, size;
        std::string bytes;
        bool operator==(const read_result&) const = default;
    };
    // Reads 5 keys times 9 names, 45 results in a fixed order, so two lists can be compared place
    // by place. Failed reads are recorded too: a value missing in one list must be missing in the
    // other.
    auto read_all = [&] {
        std::vector<read_result> all;
        for (const char* key : keys)
            for (const char* name : names) {
                char data[16] = {};
                // The size goes in as the room of the buffer and comes back as the size of the
                // value, so it has to be set again for each read.
                read_result r{ 0, 0, sizeof(data), {} };
                r.result = RegGetValueA(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &r.type, data, &r.size);
                r.bytes.assign(data, sizeof(data));
                all.push_back(r);
            }
        return all;
    };
    std::filesystem::path store = dir / "store/registry", other = dir / "store/same-file";
    // The fixed seed gives the same changes on each run, so a failing round can be repeated. The
    // remainder in pick keeps that true across standard libraries, whose distributions may differ.
    std::mt19937 rng(36);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (int round = 0; round < 60; round++) {
        for (int op = 1 + pick(4); op > 0; op--) {
            const char* key = keys[pick(5)];
            const char* name = names[pick(9)];
            HKEY k = nullptr;
            // Two of the four cases set a value, so the store keeps filling up against one case
            // that deletes a value and one that deletes a key.
            switch (pick(4)) {
            case 0:
            case 1: {
                BYTE data[6];
                // Sizes run from 0 to 6 whatever the type, so a REG_DWORD of 3 bytes or an empty
                // REG_SZ also has to survive the trip through the file.
                DWORD size = static_cast<DWORD>(pick(7));
                for (DWORD i = 0; i < size; i++)
                    data[i] = static_cast<BYTE>(rng());
                ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                          ERROR_SUCCESS);
                EXPECT_EQ(RegSetValueExA(k, name, 0, types[pick(4)], data, size), ERROR_SUCCESS);
                break;
            }
            case 2:
                if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_ALL_ACCESS, &k) == ERROR_SUCCESS)
                    RegDeleteValueA(k, name);
                break;
            default:
                // The result is left unchecked because a missing key or one with subkeys may be
                // refused; what counts is that both ways of reading agree afterwards.
                RegDeleteKeyA(HKEY_CURRENT_USER, key);
                break;
            }
            if (k)
                RegCloseKey(k);
        }
        // This has to come before the path changes, while the process can still answer from what
        // it kept after its last write.
        std::vector<read_result> kept = read_all();
        // the same file under another name is read from the disk
        std::filesystem::remove(other);
        // The link is made anew in each round: if a write puts a new file in the store's place, an
        // old link would still lead to the former contents.
        std::filesystem::create_hard_link(store, other);
        setenv("TARN_REGISTRY", other.c_str(), 1);
        std::vector<read_result> afresh = read_all();
        // Without this the changes of the next round would go to the link's path instead of the
        // store's.
        setenv("TARN_REGISTRY", store.c_str(), 1);
        ASSERT_TRUE(kept == afresh) << "round " << round << "\n" << tarn::read_file(store);
    }
    // the lines of no key stay (those under a key go when it is deleted)
    std::string stored = tarn::read_file(store);
    for (const char* line : { "; kept\n", "[NOT_A_HIVE]\nLost=dword:00000001\n" })
        EXPECT_NE(stored.find(line), std::string::npos) << line << stored;
}

// A named pipe in the store's place is neither waited on nor replaced.
TEST_F(registry_test, a_named_pipe_as_the_store_is_refused)
{
    std::filesystem::create_directories(dir / "store");
    ASSERT_EQ(mkfifo((dir / "store/registry").c_str(), 0600), 0);
    DWORD v = 0;
    // Opening a pipe for reading normally blocks until a writer comes, so getting past this call
    // at all is part of the test.
    EXPECT_EQ(registry_read_dword("Video", "Vsync", &v, 42), -1);
    EXPECT_EQ(v, 42u);
    EXPECT_EQ(registry_write_dword("Video", "Vsync", 1), -1);
    struct stat st;
    ASSERT_EQ(lstat((dir / "store/registry").c_str(), &st), 0);
    // Still a pipe after the write, so the write did not put a regular file in its place.
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST_F(registry_test, processes_share_the_store_without_losing_values)
{
    registry_set_root("Acme", "Shared");
    constexpr int WRITERS = 3, VALUES = 25;
    pid_t children[WRITERS];
    for (int w = 0; w < WRITERS; w++) {
        // Fork copies the process, so a child starts with the same TARN_REGISTRY and the same
        // root, and writes to the same key.
        children[w] = fork();
        ASSERT_GE(children[w], 0);
        if (children[w] == 0) {
            int failures = 0;
            for (int i = 0; i < VALUES; i++) {
                std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
                // A write rewrites the store, so two processes that both read the old contents
                // would lose one of the new values unless they take turns. Names and numbers
                // differ between writers: writer 2 ends with w2v24 = 2024.
                failures += registry_write_dword("Values", name.c_str(), static_cast<DWORD>(w * 1000 + i)) != 0;
            }
            // The child's count of failures reaches the parent only through the exit status.
            // Leaving by _exit keeps the child from running the rest of the test, the fixture's
            // cleanup and the exit handlers.
            _exit(failures == 0 ? 0 : 1);
        }
    }
    for (pid_t child : children) {
        int status = 0;
        // All the writers must have ended before the values are read back, or a value not yet
        // written would look like a lost one.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // every value every writer wrote reads back in this process
    for (int w = 0; w < WRITERS; w++) {
        for (int i = 0; i < VALUES; i++) {
            std::string name = "w" + std::to_string(w) + "v" + std::to_string(i);
            DWORD v = 0;
            // The default cannot be mistaken for a stored number, since the largest one written is
            // 2024.
            EXPECT_EQ(registry_read_dword("Values", name.c_str(), &v, 0xFFFFFFFF), 0) << name;
            EXPECT_EQ(v, static_cast<DWORD>(w * 1000 + i)) << name;
        }
    }
}

} // namespace
