// The entity table: character LOD distances read at start-up.
#include "grindworks/grindworks.h"

#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

namespace {

// These tests write an entity table as text, have grind_read_entity_table read it from the working
// folder, and check the global table it fills. read_table does the round trip and copies
// grind_entities into entry values, which the cases compare with ==. The globals keep their
// content after read_table returns, and the lookup and missing-file tests build on that. Because
// the table is shared, a test must read its own text before it looks anything up.
struct entry {
    std::string name;
    std::vector<float> distances;
    bool operator==(const entry&) const = default;
};

// googletest prints a failed comparison through this operator, so a mismatch shows names and
// distances, for example guard.qcm{12.5 30 }.
std::ostream& operator<<(std::ostream& os, const entry& e)
{
    os << e.name << "{";
    for (float d : e.distances)
        os << d << " ";
    return os << "}";
}

std::vector<entry> read_table(const std::string& text)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "data/tables/entity.tbl", text);
    // The reader takes no path: the scratch folder that holds data/tables/entity.tbl has to be
    // entered before the call.
    dir.enter();
    grind_read_entity_table();
    std::vector<entry> entries;
    for (int i = 0; i < grind_num_entities; i++) {
        const grind_entity& g = grind_entities[i];
        entries.push_back({ g.name, std::vector<float>(g.distances, g.distances + g.num_distances) });
        // Slots beyond num_distances must be zero, up to the two that are used.
        for (int d = g.num_distances; d < 2; d++)
            EXPECT_EQ(g.distances[d], 0.0f);
    }
    return entries;
}

TEST(entity_table, cases)
{
    // An entry without distances is dropped when another name follows it, but stays when the text
    // ends, as a.qcm does in the comments case. Distances fill the free slots in order: (7) and
    // then 8 9 give 7 and 8, and the 9 is left over.
    struct case_ {
        const char* label;
        std::string text;
        std::vector<entry> entries;
    } cases[] = {
        { "one entry", "$q3d filename: guard.qcm\n$lod distances: {12.5, 30}\n", { { "guard.qcm", { 12.5f, 30.0f } } } },
        { "crlf reads the same", "$q3d filename: guard.qcm\r\n$lod distances: {12.5, 30}\r\n",
          { { "guard.qcm", { 12.5f, 30.0f } } } },
        { "third distance ignored", "$q3d filename: a.qcm\n$lod distances: 1 2 3\n$lod distances: 4\n",
          { { "a.qcm", { 1.0f, 2.0f } } } },
        { "second line adds what is missing", "$q3d filename: a.qcm\n$lod distances: (7)\n$lod distances: 8 9\n",
          { { "a.qcm", { 7.0f, 8.0f } } } },
        { "entry without distances gives way", "$q3d filename: a.qcm\n$q3d filename: b.qcm\n$lod distances: 5\n",
          { { "b.qcm", { 5.0f } } } },
        { "q3d names are skipped with their distances",
          "$q3d filename: a.qcm\n$lod distances: 1 2\n$q3d filename: rock.q3d\n$lod distances: 3 4\n",
          { { "a.qcm", { 1.0f, 2.0f } } } },
        { "capitals are found and names stored in lower case",
          "$Q3D FILENAME: \"Guard.QCM\"\n$LOD Distances: {10 20}\n", { { "guard.qcm", { 10.0f, 20.0f } } } },
        // a comma does not end a token: "10,20" is one token and reads as 10
        { "comma without a blank", "$q3d filename: c.qcm\n$lod distances: {10,20}\n", { { "c.qcm", { 10.0f } } } },
        { "comments are not read", "$q3d filename: a.qcm // $lod distances: 1 2\n// $lod distances: 3\n",
          { { "a.qcm", {} } } },
        { "both keys on one line are ignored", "$q3d filename: a.qcm $lod distances: 1\n", {} },
        { "distances without an entry are ignored", "$lod distances: 1 2\n$q3d filename: x.qcm\n",
          { { "x.qcm", {} } } },
        { "no name", "$q3d filename:   \n$lod distances: 1\n", {} },
        { "not a number reads as 0", "$q3d filename: n.qcm\n$lod distances: far 3\n", { { "n.qcm", { 0.0f, 3.0f } } } },
        { "other keys are ignored", "$name: thing\n$q3d filename: t.qcm\n$speed: 4\n$lod distances: 6 7\n",
          { { "t.qcm", { 6.0f, 7.0f } } } },
    };
    for (auto& c : cases)
        EXPECT_EQ(read_table(c.text), c.entries) << c.label;
}

TEST(entity_table, missing_file_leaves_it_empty)
{
    read_table("$q3d filename: a.qcm\n$lod distances: 1 2\n");
    ASSERT_EQ(grind_num_entities, 1);
    // The entry read above must go when the new folder has no table: a failed read empties the
    // table and does not keep the old content.
    tarn::scratch_dir dir;
    dir.enter();
    grind_read_entity_table();
    EXPECT_EQ(grind_num_entities, 0);
}

TEST(entity_table, lookup_ignores_case_and_takes_the_first)
{
    // Both spellings are the same name to the lookup; the first distance, 1 and not 3, tells which
    // entry was returned.
    read_table("$q3d filename: a.qcm\n$lod distances: 1 2\n$q3d filename: A.QCM\n$lod distances: 3 4\n");
    const grind_entity* e = grind_find_entity("A.Qcm");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->distances[0], 1.0f);
    EXPECT_EQ(grind_find_entity("b.qcm"), nullptr);
    EXPECT_EQ(grind_find_entity(nullptr), nullptr);
}

TEST(entity_table, long_lines_and_full_table_stay_bounded)
{
    // a line longer than the read buffer is read in pieces; a name too long for its
    // field is skipped; entries beyond the table's size are ignored
    std::string text = "$q3d filename: " + std::string(400, 'n') + ".qcm\n$lod distances: 1\n";
    text += std::string(2000, ' ') + "\n";
    for (int i = 0; i < GRIND_MAX_ENTITIES + 10; i++)
        text += "$q3d filename: e" + std::to_string(i) + ".qcm\n$lod distances: 1\n";
    std::vector<entry> entries = read_table(text);
    // Ten names too many are offered. That the first entry is e0.qcm shows that the 404-character
    // name took no slot.
    ASSERT_EQ(entries.size(), static_cast<size_t>(GRIND_MAX_ENTITIES));
    EXPECT_EQ(entries.front().name, "e0.qcm");
    EXPECT_EQ(entries.back().name, "e511.qcm");
}

} // namespace
