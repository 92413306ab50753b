// The file system's map: path registration, the name index and its extension rule,
// the search order of file_object::find, path texts and file lists.
#include "qsdk/qfile/qfile.h"

#include "qsdk/qfile/packfile.h"
#include "tests/qfile/qfile_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(file_system, registration_ids_and_validity)
{
    qfile_fixture fx;
    // The mixed case on disk matters: the path is later registered as "Data/Maps" and as
    // "data\maps", and both have to lead to this directory.
    fx.write("Data/Maps/m.tga", "m");
    fx.start();
    EXPECT_TRUE(file_path_id_is_valid(0));  // before the root is registered too
    EXPECT_TRUE(file_path_id_is_valid(FILE_ALL_PATHS));
    EXPECT_FALSE(file_path_id_is_valid(FILE_CD_PATH));
    EXPECT_FALSE(file_path_id_is_valid(1));
    EXPECT_FALSE(file_path_id_is_valid(-1));
    // FILE_MAX_PATHS is one past the last usable id, so it tests the upper bound of the check as
    // -1 tests the lower.
    EXPECT_FALSE(file_path_id_is_valid(FILE_MAX_PATHS));

    // Entry 0 belongs to the root, so the first subdirectory gets 1.
    int id = file_add_path("Data/Maps", ".TGA", 0);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(file_add_path("data\\maps", ".pcx", 0), id);  // same directory, any case or slash
    // The list is kept in lower case with a space after each extension. The second registration
    // returned the same id, but its ".pcx" was not added.
    EXPECT_STREQ(file_get_path_extensions(id), ".tga ");   // the list it was registered with
    EXPECT_TRUE(file_path_id_is_valid(id));
    EXPECT_EQ(file_add_path("other", ".tga", 0), 2);
    file_clear_path(2);
    EXPECT_FALSE(file_path_id_is_valid(2));
    EXPECT_EQ(file_add_path("again", ".tga", 0), 2);  // a cleared entry is free again

    char buffer[FILE_PATH_SIZE];
    EXPECT_EQ(std::string(file_get_path_name(id, buffer)), "data\\maps");
    EXPECT_EQ(std::string(file_get_path_dir(id, buffer)), fx.root() + "data\\maps");
    // The directory of a path comes back without a closing separator, while fx.root() ends in one.
    // file_make_full_path puts the separator in itself.
    std::string root_no_slash = fx.root().substr(0, fx.root().size() - 1);
    EXPECT_EQ(std::string(file_get_path_dir(0, buffer)), root_no_slash);
    EXPECT_EQ(std::string(file_make_full_path(0, "x.tga", buffer)), fx.root() + "x.tga");
    EXPECT_EQ(std::string(file_make_full_path(id, "x.tga", buffer)), fx.root() + "data\\maps\\x.tga");
    EXPECT_EQ(file_find_cd_root(FILE_CD_PATH), -1);  // no labels stored: no drive is asked
}

TEST(file_system, all_subdirectory_entries_taken)
{
    qfile_fixture fx;
    fx.start();
    // Starts at 1 because entry 0 is the root's, which leaves FILE_MAX_PATHS - 1 entries for
    // subdirectories.
    for (int i = 1; i < FILE_MAX_PATHS; i++)
        ASSERT_EQ(file_add_path(qpp_test::numbered("d", i).c_str(), ".x", 0), i);
    EXPECT_EQ(file_add_path("one_more", ".x", 0), -1);
    // A full table still answers for a directory it already holds, so the search for an existing
    // entry has to come before the search for a free one.
    EXPECT_EQ(file_add_path("d7", ".x", 0), 7);
}

TEST(file_system, index_takes_the_extension_from_the_first_dot_by_substring)
{
    qfile_fixture fx;
    struct case_ {
        const char* file;
        bool indexed;
    } cases[] = {
        { "plain.tga", true },
        { "UPPER.TGA", true },
        { "a.b.tga", false },  // extension ".b.tga" is not in the list
        { "short.tg", true },  // ".tg" is a substring of ".tga "
        { "noext", false },
        { ".hidden.tga", false },
        { "other.pcx", false },
    };
    for (const auto& c : cases)
        fx.write(std::string("tex/") + c.file, "x");
    fx.write("tex/dir.tga/inner.tga", "x");  // a directory is never indexed
    fx.start();
    int id = file_add_path("tex", ".tga", 0);
    ASSERT_GT(id, 0);
    for (const auto& c : cases) {
        // The index is asked in lower case, so UPPER.TGA on disk has to be found as upper.tga.
        // Lowering in place is fine because the length stays the same.
        std::string lower = c.file;
        str_to_lower(lower.data());
        EXPECT_EQ(file_index_find(lower.c_str()) != nullptr, c.indexed) << c.file;
    }
    EXPECT_EQ(file_index_find("dir.tga"), nullptr);
    // Registration takes in one directory and does not descend, so a file in a subdirectory needs
    // a registration of its own.
    EXPECT_EQ(file_index_find("inner.tga"), nullptr);
    // These are plain.tga, upper.tga and short.tg.
    EXPECT_EQ(file_index_count(), 3u);
}

TEST(file_system, registering_the_root_twice_keeps_one_record_per_name)
{
    qfile_fixture fx;
    fx.write("a.tga", "a");
    fx.start();
    EXPECT_EQ(file_add_path("", ".tga", 0), 0);
    EXPECT_EQ(file_add_path("", ".tga", 0), 0);
    // The count goes up for each file offered, even when its name is already there, so it can
    // exceed the number of records. The walk below finds the single record.
    EXPECT_EQ(file_index_count(), 2u);  // offered twice
    int records = 0;
    // Entries linked by next may have different names, so each name is compared before it is
    // counted.
    for (file_index_entry* e = file_index_find("a.tga"); e; e = e->next)
        records += std::strcmp(e->name, "a.tga") == 0;
    EXPECT_EQ(records, 1);
}

// The search order of a relative name: name index, then packages, then not found
// (the place where a new file would go).
TEST(file_system, search_order_index_then_packages_then_not_found)
{
    qfile_fixture fx;
    fx.write("first/both.tga", "disk first");
    fx.write("second/both.tga", "disk second");
    fx.write("second/disk_only.tga", "disk");
    fx.write("first/late.txt", "not in the index: .txt is not accepted");
    fx.write_package("ui.qpp", { { "both.tga", "package" }, { "pack_only.tga", "package only" } });
    fx.start(true);
    int first = file_add_path("first", ".tga", 0);
    int second = file_add_path("second", ".tga .pcx", 0);

    struct case_ {
        const char* name;
        bool found;
        // For a name that is not found this is still meaningful: it is the path where a new file
        // would go, or 0 when no path accepts the extension. The value -2 is this table's own mark
        // for "not checked".
        int path_id;
        bool in_package;
        const char* contents;
    } cases[] = {
        { "both.tga", true, first, false, "disk first" },  // the first registered path keeps a name
        { "BOTH.TGA", true, first, false, "disk first" },
        { "disk_only.tga", true, second, false, "disk" },
        { "pack_only.tga", true, -2, true, "package only" },
        { "somewhere\\PACK_ONLY.tga", true, -2, true, "package only" },
        { "missing.pcx", false, second, false, nullptr },  // first path that accepts .pcx
        { "missing.zzz", false, 0, false, nullptr },
        { "late.txt", false, 0, false, nullptr },
    };
    // "somewhere\PACK_ONLY.tga" shows that neither the directory part nor the case of a name
    // counts in the package lookup. both.tga exists in all three places and has to come from the
    // first path on disk.
    for (const auto& c : cases) {
        file_object file;
        EXPECT_EQ(file.find(c.name), c.found) << c.name;
        if (c.path_id != -2) {
            EXPECT_EQ(file.get_path_id(), c.path_id) << c.name;
        }
        EXPECT_EQ(file.get_package_entry() != nullptr, c.in_package) << c.name;
        if (!c.contents) {
            EXPECT_EQ(file.open(c.name, FILE_MODE_READ), FILE_ERROR_NOT_FOUND) << c.name;
            continue;
        }
        ASSERT_EQ(file.open(c.name, FILE_MODE_READ), FILE_OK) << c.name;
        std::string got(static_cast<size_t>(file.size()), 0);
        file.read(got.data(), static_cast<int>(got.size()));
        EXPECT_EQ(got, c.contents) << c.name;
    }
}

TEST(file_system, files_made_after_registration_are_found_only_by_absolute_name)
{
    qfile_fixture fx;
    fx.start();
    file_add_path("", ".tga", 0);
    fx.write("new.tga", "new");
    file_object file;
    // The index was filled before the file was written and is not refreshed by a failed lookup.
    EXPECT_EQ(file.open("new.tga", FILE_MODE_READ), FILE_ERROR_NOT_FOUND);
    EXPECT_EQ(file.open((fx.root() + "NEW.TGA").c_str(), FILE_MODE_READ), FILE_OK);  // any case on disk
    // A file opened by absolute name belongs to no registered path, even though it lies in the
    // root, which is path 0.
    EXPECT_EQ(file.get_path_id(), -1);
    EXPECT_EQ(file.size(), 3);
}

TEST(file_system, writing_an_unknown_name_creates_it_in_the_first_accepting_path)
{
    qfile_fixture fx;
    fx.start();
    file_add_path("", ".tga", 0);
    // The root accepts .tga alone, so this is the first path that takes .dat, and the new file
    // must land here and not in the root.
    int id = file_add_path("out\\deep", ".dat", 0);
    {
        file_object file;
        ASSERT_EQ(file.open("made.dat", FILE_MODE_WRITE), FILE_OK);
        EXPECT_EQ(file.get_path_id(), id);
        file.write_u32(0x01020304);
        EXPECT_EQ(file.close(), FILE_OK);
    }
    // The low byte comes first in the file: 0x01020304 is stored as 04 03 02 01.
    EXPECT_EQ(tarn::read_file(fx.dir / "out/deep/made.dat"), std::string("\x04\x03\x02\x01", 4));
    EXPECT_TRUE(file_exists("made.dat", id));
    // Creating a file does not put its name in the index, so a search over all paths misses it,
    // while asking with the path id finds it on disk.
    EXPECT_FALSE(file_exists("made.dat", FILE_ALL_PATHS));
    EXPECT_TRUE(file_delete("made.dat", id));
    EXPECT_FALSE(file_exists("made.dat", id));
}

TEST(file_system, name_functions)
{
    char out[FILE_PATH_SIZE];
    struct case_ {
        // These functions split at the last dot: "a.b.c" has the extension ".c", whereas the index
        // would take ".b.c" from the first dot. A name ending in a separator has an empty file
        // part, so a new extension is simply added after it.
        const char* in;
        const char* change_to_q3m;
        const char* stripped_extension;
        const char* stripped_path;
        const char* extension;
    } cases[] = {
        { "data\\models\\crate.q3d", "data\\models\\crate.q3m", "data\\models\\crate", "crate.q3d", ".q3d" },
        { "a.b.c", "a.b.q3m", "a.b", "a.b.c", ".c" },
        { "noext", "noext.q3m", "noext", "noext", "" },
        { "dir\\", "dir\\.q3m", "dir\\", "", "" },
    };
    for (const auto& c : cases) {
        // The new extension may come with or without its dot; both calls must give the same text.
        file_change_extension(out, c.in, "q3m");
        EXPECT_STREQ(out, c.change_to_q3m);
        file_change_extension(out, c.in, ".q3m");
        EXPECT_STREQ(out, c.change_to_q3m);
        file_strip_extension(out, c.in);
        EXPECT_STREQ(out, c.stripped_extension);
        file_strip_path(out, c.in);
        EXPECT_STREQ(out, c.stripped_path);
        EXPECT_STREQ(file_get_extension(c.in), c.extension);
    }
    char path[] = "a/b\\c/d";
    file_normalize_slashes(path);
    EXPECT_STREQ(path, "a\\b\\c\\d");
    EXPECT_EQ(file_index_hash(""), 0);
    EXPECT_EQ(file_index_hash("a"), (97 * 127) & 0x7FFF);
    // Each character is added and the sum is multiplied by 127 and cut to 15 bits: 'a' gives
    // 12319, then (12319 + 98) * 127 = 1576959, which cuts down to 4095.
    EXPECT_EQ(file_index_hash("ab"), (((97 * 127) & 0x7FFF) + 98) * 127 & 0x7FFF);
}

std::vector<std::string> names_of(file_list_entry* head)
{
    std::vector<std::string> names;
    // The list is a ring and its head carries no file, so the walk ends on coming back to the
    // head. An empty list has a head that points to itself, which is why file_list_init must come
    // first.
    for (file_list_entry* e = head->next; e != head; e = e->next)
        names.push_back(e->name);
    return names;
}

TEST(file_system, file_lists)
{
    qfile_fixture fx;
    fx.write("l/b.txt", "1");
    fx.write("l/A.txt", "2");
    fx.write("l/a.txt", "3");
    fx.write("l/x.tga", "4");
    fx.write("l/sub/y.txt", "5");
    fx.start();
    int id = file_add_path("l", ".txt .tga", 0);
    file_list_entry list;
    file_list_init(&list);

    // arriving as b, A, a (the boundary sorts A before a before b), inserted sorted:
    // a new name goes before equal names
    EXPECT_EQ(file_list_files(&list, id, "*.txt", FILE_LIST_SORTED, nullptr), 0);
    EXPECT_EQ(names_of(&list), (std::vector<std::string>{ "a", "A", "b" }));

    // The list is filled anew by each call, not added to: the three .txt names are gone.
    // FILE_LIST_EXTENSION keeps the extension, which the names above had lost.
    EXPECT_EQ(file_list_files(&list, id, "*.tga", FILE_LIST_EXTENSION, nullptr), 0);
    EXPECT_EQ(names_of(&list), std::vector<std::string>{ "x.tga" });
    EXPECT_EQ(list.next->attributes & FILE_ATTR_READ_ONLY, 0u);

    // No match returns -1 and also empties the list, so no names from the call before are left
    // behind.
    EXPECT_EQ(file_list_files(&list, id, "*.none", 0, nullptr), -1);
    EXPECT_TRUE(names_of(&list).empty());

    // The filter compares with "b" and not "b.txt", because without FILE_LIST_EXTENSION it sees
    // the name already cut.
    auto only_b = [](file_list_entry* e) { return std::strcmp(e->name, "b") == 0; };
    EXPECT_EQ(file_list_files(&list, id, "*.*", 0, only_b), 0);
    EXPECT_EQ(names_of(&list), std::vector<std::string>{ "b" });

    file_list_registered_files(&list, (fx.root() + "L").c_str());
    EXPECT_EQ(names_of(&list), (std::vector<std::string>{ "A.txt", "a.txt", "b.txt", "x.tga" }));
    file_list_free(&list);
}

TEST(file_system, shutdown_closes_open_files_and_forgets_everything)
{
    qfile_fixture fx;
    fx.write("a.tga", "abc");
    fx.start();
    file_add_path("", ".tga", 0);
    file_object file;
    ASSERT_EQ(file.open("a.tga", FILE_MODE_READ), FILE_OK);
    // Called while the file is still open. The object itself has to learn that it was closed, or
    // it would go on using a slot that is no longer its own.
    file_shutdown();
    EXPECT_FALSE(file.is_open());
    EXPECT_FALSE(file_is_started());
    EXPECT_EQ(file_index_find("a.tga"), nullptr);
    fx.start();
    // After a restart nothing is left of the earlier registration, so the root must be registered
    // again before its names can be found.
    EXPECT_EQ(file_add_path("", ".tga", 0), 0);
    EXPECT_NE(file_index_find("a.tga"), nullptr);
}

} // namespace
