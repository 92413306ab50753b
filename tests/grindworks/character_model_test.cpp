// grindlor's character road end to end: ".qcm" fixtures written by the tests'
// character writer, converted by the real program, the ".q3c" read back through the
// LOD block reader and compared with the input: every triangle with its texture
// coordinates and the bone weights of every source vertex (through the source-vertex
// map), the bones and the spheres; the log of each run; the refusals.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "tests/grindworks/grind_test_util.h"
#include "tests/support/engine_env.h"
#include "tests/support/qcm_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>

#include <sys/stat.h>

namespace {

using grind_test::bytes_of;
using grind_test::mask_time;
using grind_test::fixed_name;

// Checks what grindlor makes of a character by running it as a separate process on files written
// into a scratch folder. The fixture holds that folder and two tube characters, writes them as
// input files, runs the converter and hands back its log. The log is compared as text, while
// read_q3c parses the written model into a converted_character. expect_level_matches then turns
// the triangles of input and output into text keys and compares them as multisets, so neither the
// order of faces nor the renumbering of vertices matters. The output can only be read after a run
// that exited with 0.
struct converted_bone {
    std::string name;
    quaternion rotation;
    vector position;
    int32_t parent;
};

// What read_q3c gathers from one output file. The section ids are kept in the order they were met,
// so a test can check the sequence as well as the contents.
struct converted_character {
    uint32_t magic = 0;
    uint32_t counts[8] = {};
    std::vector<uint32_t> order;
    std::string name;
    // Owns the parsed LOD block through lod_mesh_free, and stays null until a submesh section has
    // been read.
    std::unique_ptr<lod_mesh, void (*)(lod_mesh*)> lod{ nullptr, lod_mesh_free };
    std::vector<std::string> material_textures;
    std::vector<q3d::sphere_desc> spheres;
    std::vector<converted_bone> bones;
};

// Walks the file as a magic word, a version word, eight counts and then sections of id, length and
// payload. It returns false on truncated data, an unreadable LOD block or an unknown id, and true
// only when the end section is the last thing in the file. Wrong words inside a section are
// reported as test failures, but parsing goes on.
bool read_q3c(const std::vector<uint8_t>& bytes, converted_character* out)
{
    mesh_byte_reader in(bytes.data(), bytes.size());
    out->magic = in.u32();
    EXPECT_EQ(in.u32(), 0x40000u);
    for (uint32_t& c : out->counts)
        c = in.u32();
    for (;;) {
        uint32_t id = in.u32();
        uint32_t length = in.u32();
        // Without this check a file lacking its end section would be walked past its last byte.
        if (in.failed())
            return false;
        out->order.push_back(id);
        // Taken after the id and length words, because the stored length covers the payload alone.
        size_t start = in.position();
        // The end section is empty and nothing may follow it, so stray bytes after it make the
        // whole read fail.
        if (id == MESH_ID_END)
            return length == 0 && in.remaining() == 0;
        if (id == MESH_ID_SUBM) {
            out->name = fixed_name(in, 24);
            fixed_name(in, 24);
            out->lod.reset(lod_mesh_read(in));
            if (!out->lod)
                return false;
            uint32_t count = in.u32();
            for (uint32_t i = 0; i < count; i++) {
                out->material_textures.push_back(fixed_name(in, 32));
                // A material record is 84 bytes, of which only the leading 32-byte texture name is
                // kept. The remaining 52 are stepped over to reach the next record.
                in.skip(84 - 32);
            }
            EXPECT_EQ(in.u32(), 1u);
            EXPECT_EQ(fixed_name(in, 24), out->name);
            EXPECT_EQ(in.u32(), 0u);
        } else if (id == MESH_ID_CSPH) {
            q3d::sphere_desc s;
            s.name = fixed_name(in, 24);
            s.parent = in.i32();
            vector p = in.vec();
            s.position = { p.x, p.y, p.z };
            s.radius = in.f32();
            out->spheres.push_back(s);
        } else if (id == MESH_ID_BONE) {
            uint32_t count = in.u32();
            // A damaged count could be huge, so the loop also stops once the reader has run out of
            // bytes.
            for (uint32_t i = 0; i < count && !in.failed(); i++) {
                converted_bone b;
                b.name = fixed_name(in, 24);
                b.rotation = in.quat();
                b.position = in.vec();
                b.parent = in.i32();
                out->bones.push_back(b);
            }
        } else {
            return false;
        }
        EXPECT_EQ(in.position() - start, length) << "section length word of " << std::hex << id;
    }
}

// One corner as the input describes it: position, texture coordinates, weights.
std::string corner_key(const vector& p, float u, float v, const uint8_t* w)
{
    char text[256];
    // %a prints a float exactly, so positions must match bit for bit. Texture coordinates are
    // rounded to four decimals and may differ by less than that.
    std::snprintf(text, sizeof(text), "%a %a %a|%.4f %.4f|%d %d %d %d %d %d %d %d", p.x, p.y, p.z, u, v, w[0], w[1],
                  w[2], w[3], w[4], w[5], w[6], w[7]);
    return text;
}

// A triangle's corners from its lowest key on, so that a face keeps its winding.
std::string triangle_key(std::string a, std::string b, std::string c)
{
    std::string k[3] = { a, b, c };
    int first = 0;
    for (int i = 1; i < 3; i++)
        if (k[i] < k[first])
            first = i;
    // Corners b, c, a give "a / b / c", just as a, b, c do, but the reversed triangle b, a, c
    // gives "a / c / b". A flipped face therefore never matches its original.
    return k[first] + " / " + k[(first + 1) % 3] + " / " + k[(first + 2) % 3];
}

// The four weights come first and the four bone numbers after them, the order in which
// lod_chunk_weights fills its eight bytes. The comparisons rely on the two agreeing.
std::vector<uint8_t> weight_bytes(const qcm::weight_desc& w)
{
    return { w.weight[0], w.weight[1], w.weight[2], w.weight[3], w.bone[0], w.bone[1], w.bone[2], w.bone[3] };
}

// Every input face of the level's mesh is a triangle of the level, and every
// source vertex that a chunk holds carries its position and weights there.
void expect_level_matches(const lod_level* level, const qcm::character& input, const std::string& label)
{
    const q3d::submesh_desc& s = input.submeshes[0];
    // Multisets rather than sets, so a face that is lost or written twice shows up even if an
    // equal one exists.
    std::multiset<std::string> expected, actual;
    for (const q3d::face_desc& f : s.faces) {
        std::string k[3];
        for (int c = 0; c < 3; c++) {
            const q3d::vec3& p = s.vertices[f.v[c]];
            // The temporary weight vector lives until the end of this statement, so the pointer
            // into it is still good while corner_key runs.
            k[c] = corner_key({ p.x, p.y, p.z }, f.u[c], f.w[c], weight_bytes(input.weights[f.v[c]]).data());
        }
        expected.insert(triangle_key(k[0], k[1], k[2]));
    }
    // A failed ASSERT leaves only this helper. The calling test carries on with its next
    // statement.
    ASSERT_EQ(level->source_vertex_count, s.vertices.size()) << label;
    // Both bits must be set, and other flags are let through. The source map is what makes the
    // per-vertex check below possible.
    ASSERT_EQ(level->flags & (LOD_LEVEL_SOURCE_MAP | LOD_LEVEL_CHARACTER), LOD_LEVEL_SOURCE_MAP | LOD_LEVEL_CHARACTER);
    std::vector<bool> seen(s.vertices.size(), false);
    for (int i = 0; i < level->num_chunks; i++) {
        lod_chunk c = lod_level_get_chunk(level, i);
        ASSERT_NE(c.weight_size, 0) << label;
        for (int f = 0; f < c.num_faces; f++) {
            lod_face face = lod_chunk_face(level, c, f);
            std::string k[3];
            for (int j = 0; j < 3; j++) {
                uint8_t w[8];
                float u, v;
                lod_chunk_weights(level, c, face.vertex[j], w);
                lod_chunk_uv(level, c, face.vertex[j], &u, &v);
                k[j] = corner_key(lod_chunk_position(level, c, face.vertex[j]), u, v, w);
            }
            actual.insert(triangle_key(k[0], k[1], k[2]));
        }
        // Each chunk has its own map over all source vertices. A vertex used under two textures
        // turns up in both chunks and is checked in each.
        for (size_t src = 0; src < s.vertices.size(); src++) {
            uint16_t k = lod_chunk_source_vertex(level, c, static_cast<int>(src));
            if (k == LOD_NO_VERTEX)
                continue;
            seen[src] = true;
            ASSERT_LT(k, c.num_vertices);
            vector p = lod_chunk_position(level, c, k);
            // Compared with exact equality, since positions are expected to pass through the
            // conversion unchanged.
            EXPECT_EQ(p.x, s.vertices[src].x) << label;
            EXPECT_EQ(p.y, s.vertices[src].y) << label;
            EXPECT_EQ(p.z, s.vertices[src].z) << label;
            uint8_t w[8];
            lod_chunk_weights(level, c, k, w);
            EXPECT_EQ(std::vector<uint8_t>(w, w + 8), weight_bytes(input.weights[src])) << label << " vertex " << src;
        }
    }
    EXPECT_EQ(actual, expected) << label;
    // The chunks together must cover the source. A vertex found in no chunk would have escaped the
    // checks in the loop.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), false), 0) << label;
}

// A scratch folder with two characters ready to be written: a base with two textures and a coarser
// second level with one. Nothing but the textures is on disk until a test calls write, so a test
// can alter the characters first.
struct fixture {
    tarn::scratch_dir dir;
    qcm::character base = qcm::tube("guard", 6, 1, "guard.tga", "belt.tga", true);
    qcm::character medium = qcm::tube("guard_b", 6, 2, "guard_lo.tga", "", true);

    fixture()
    {
        // Two bones get a real rotation so that a lost or reordered component would be noticed.
        // Each pair has unit length: 0.36 + 0.64 = 1 and 0.0784 + 0.9216 = 1.
        base.bones[2].rotation[0] = 0.6f;
        base.bones[2].rotation[3] = 0.8f;
        base.bones[4].rotation[2] = -0.28f;
        base.bones[4].rotation[3] = 0.96f;
        for (const char* t : { "guard.tga", "belt.tga", "guard_lo.tga" })
            tarn::write_file(dir / ("data/chars/" + std::string(t)), q3d::write_tga(4, 4, false, 90, 80, 70, 255));
    }
    void write(const std::string& name, const qcm::character& c)
    {
        tarn::write_file(dir / ("data/chars/" + name), qcm::write_character(c));
    }
    void entity_table(const std::string& text) { tarn::write_file(dir / "data/tables/entity.tbl", text); }
    tarn::run_result convert(const std::string& argument)
    {
        // The scratch folder is the working directory of the run, so relative arguments and the
        // log file both resolve inside it.
        return tarn::run(tarn::program_path("grindlor"), { argument }, dir.path());
    }
    // the log without the optimizer's line per chunk
    std::string log()
    {
        // The elapsed time differs from run to run and is masked to make the text comparable.
        std::string text = mask_time(tarn::read_file(dir / "grindlor.log")), out;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (!line.starts_with("Naive chunk face optimizer -- "))
                out += line + "\n";
        return out;
    }
    int optimizer_lines()
    {
        std::string text = tarn::read_file(dir / "grindlor.log");
        int n = 0;
        // The pattern starts with a newline, so only whole log lines count, and the very first
        // line of the log would not. Stepping one past each hit keeps the search from finding it
        // again.
        for (size_t at = 0; (at = text.find("\nNaive chunk face optimizer -- ", at)) != std::string::npos; at++)
            n++;
        return n;
    }
};

// The character named is the one converted, with its own level files, though files
// of their names lie in the working folder.
TEST(character_conversion, the_named_character_and_its_levels_come_from_its_own_folder)
{
    // The decoys in the working folder are plain text. A converter that dropped the folder part of
    // the argument would open them instead of the real characters.
    fixture fx;
    fx.write("guard.qcm", fx.base);
    fx.write("guard_b.qcm", fx.medium);
    tarn::write_file(fx.dir / "guard.qcm", std::string("not a character"));
    tarn::write_file(fx.dir / "guard_b.qcm", std::string("not one either"));
    tarn::run_result r = fx.convert("data/chars/guard.qcm");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(tarn::file_exists(fx.dir / "data/chars/guard.q3c"));
    EXPECT_FALSE(tarn::file_exists(fx.dir / "guard.q3c"));
    // The comparison line for guard_b shows that the second level was read as a character too,
    // which the decoy could not have given.
    EXPECT_NE(fx.log().find("Mesh comparison (guard_b)"), std::string::npos) << fx.log();
}

// Converts a two-level character and checks the whole chain: the log text, the section order, the
// geometry of both levels, the switch distance, the spheres and the bones.
TEST(character_conversion, round_trip_through_grindlor)
{
    fixture fx;
    fx.write("guard.qcm", fx.base);
    fx.write("guard_b.qcm", fx.medium);
    // The entry is in capitals and the file name is not, so the lookup has to ignore case. The
    // lines end in CR LF and the distances stand in braces with a comma, which the table reader
    // must accept.
    fx.entity_table("$q3d filename: GUARD.QCM\r\n$lod distances: {12.5, 30}\r\n");
    tarn::run_result r = fx.convert("data\\chars\\guard.qcm");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::string level = "Building texture list...\nChunkifying mesh...\n";
    char first[200], second[200], totals[256];
    // two textures on alternate sides: each chunk holds every corner once (56 in
    // all); one texture: the wrap-around corner splits once per ring
    std::snprintf(first, sizeof(first), "Mesh comparison (guard), start = 28 verts, end = 56 verts, %.2f increase\n",
                  100.0f);
    std::snprintf(second, sizeof(second), "Mesh comparison (guard_b), start = 16 verts, end = 20 verts, %.2f increase\n",
                  4 * 100.0f / 16);
    // The totals add up both levels: 48 + 24 = 72 faces, 28 + 16 = 44 vertices in and 56 + 20 = 76
    // out. The growth is 32 of 44, or 72.73%.
    std::snprintf(totals, sizeof(totals),
                  "Converted (%d) faces with (%d) vertices - resulting in (%d) ending vertices, a growth of %.2f%%\n", 48 + 24,
                  44, 76, 32 * 100.0f / 44);
    EXPECT_EQ(fx.log(), " ****************************************\n data\\chars\\guard.qcm\nLoading q3d file ...\n" + level +
                            first + level + second + "\n" + totals + "*****\n*****\nTotal time : @\n");
    // Two chunks for the two textures of the first level and one for the second level make three.
    EXPECT_EQ(fx.optimizer_lines(), 3);  // one per chunk reaches the log as well as the console

    tarn::engine_env env;
    // The conversion ran in its own process. The LOD reader runs in this one, so the engine is
    // started here first.
    env.start();
    // Declared after env, so its LOD block is freed before the engine environment is torn down.
    converted_character out;
    ASSERT_TRUE(read_q3c(bytes_of(fx.dir / "data/chars/guard.q3c"), &out));
    EXPECT_EQ(out.magic, MESH_ID_THCM);
    std::vector<uint32_t> order = { MESH_ID_SUBM };
    // Spheres are written one to a section, whereas all bones share a single section behind them.
    for (int i = 0; i < 6; i++)
        order.push_back(MESH_ID_CSPH);
    order.push_back(MESH_ID_BONE);
    order.push_back(MESH_ID_END);
    EXPECT_EQ(out.order, order);
    const uint32_t counts[8] = { 1, 0, 0, 0, 3, 0, 0, 6 };
    EXPECT_TRUE(std::equal(counts, counts + 8, out.counts));
    EXPECT_EQ(out.name, "guard");
    EXPECT_EQ(out.material_textures, (std::vector<std::string>{ "guard.tga", "belt.tga", "guard_lo.tga" }));

    ASSERT_EQ(out.lod->num_levels, 2);
    EXPECT_EQ(out.lod->distances[0], 0.0f);
    // The first level always starts at 0 and the first table number goes to the second level. The
    // 30 is left over, as there is no third level here.
    EXPECT_EQ(out.lod->distances[1], 12.5f);
    expect_level_matches(out.lod->levels[0], fx.base, "level 0");
    expect_level_matches(out.lod->levels[1], fx.medium, "level 1");
    EXPECT_EQ(out.lod->levels[0]->material_bytes[1], 1);
    // The second level's own material 0 is raised by the two materials before it to 2, which is
    // the place of guard_lo.tga in the texture list.
    EXPECT_EQ(out.lod->levels[1]->material_bytes[0], 2) << "raised by the first level's materials";
    EXPECT_EQ(out.lod->levels[0]->num_props, 1u);

    ASSERT_EQ(out.spheres.size(), fx.base.spheres.size());
    for (size_t i = 0; i < out.spheres.size(); i++) {
        EXPECT_EQ(out.spheres[i].name, fx.base.spheres[i].name);
        EXPECT_EQ(out.spheres[i].parent, fx.base.spheres[i].parent);
        EXPECT_EQ(out.spheres[i].position.y, fx.base.spheres[i].position.y);
        EXPECT_EQ(out.spheres[i].radius, fx.base.spheres[i].radius);
    }
    ASSERT_EQ(out.bones.size(), fx.base.bones.size());
    for (size_t i = 0; i < out.bones.size(); i++) {
        const qcm::bone_desc& in = fx.base.bones[i];
        // Bone names come out in lower case, so the input name is lowered before comparing.
        std::string lower = in.name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        EXPECT_EQ(out.bones[i].name, lower);
        EXPECT_EQ(out.bones[i].parent, in.parent);
        EXPECT_EQ(out.bones[i].position.y, in.position.y);
        const quaternion& q = out.bones[i].rotation;
        // A quaternion and its negative describe the same rotation. Their dot product is then 1 or
        // -1, hence the absolute value below.
        float dot = q.x * in.rotation[0] + q.y * in.rotation[1] + q.z * in.rotation[2] + q.w * in.rotation[3];
        EXPECT_NEAR(std::fabs(dot), 1.0f, 1e-5f) << "bone " << i << ": the same rotation up to sign";
    }
}

// Covers how switch distances are chosen with three levels: 0, 6 and 9 without a table entry, and
// a 0 for a level the table gives no number for. A fourth level file is reported in the log and
// dropped.
TEST(character_conversion, switch_distances_and_levels)
{
    struct case_ {
        const char* label;
        std::string table;
        bool with_c, with_d;
        std::vector<float> distances;
    } cases[] = {
        { "no entry", "", true, false, { 0.0f, 6.0f, 9.0f } },
        { "one distance", "$q3d filename: guard.qcm\n$lod distances: 10\n", true, false, { 0.0f, 10.0f, 0.0f } },
        { "fourth level left out", "$q3d filename: guard.qcm\n$lod distances: 10 25\n", true, true, { 0.0f, 10.0f, 25.0f } },
    };
    for (const case_& c : cases) {
        // A fresh folder per case, so that the fourth level or the table of one case cannot leak
        // into another.
        fixture fx;
        fx.write("guard.qcm", fx.base);
        fx.write("guard_b.qcm", fx.medium);
        if (c.with_c)
            fx.write("guard_c.qcm", qcm::tube("guard_c", 6, 3, "guard_lo.tga", "", false));
        if (c.with_d)
            fx.write("guard_d.qcm", qcm::tube("guard_d", 6, 6, "guard_lo.tga", "", false));
        // An empty text means that no table file exists at all, rather than an empty one.
        if (!c.table.empty())
            fx.entity_table(c.table);
        tarn::run_result r = fx.convert("data\\chars\\guard.qcm");
        ASSERT_EQ(r.exit_code, 0) << c.label << r.out;
        bool note = fx.log().find("Level of detail guard_d.qcm does not fit the three levels of a render block and is "
                                  "left out.\n") != std::string::npos;
        EXPECT_EQ(note, c.with_d) << c.label;
        tarn::engine_env env;
        env.start();
        converted_character out;
        ASSERT_TRUE(read_q3c(bytes_of(fx.dir / "data/chars/guard.q3c"), &out)) << c.label;
        ASSERT_EQ(out.lod->num_levels, 3) << c.label;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(out.lod->distances[i], c.distances[i]) << c.label << " level " << i;
        // Two textures from the first level and one from each of the others make four.
        // guard_lo.tga is listed twice because equal names are not merged across levels.
        EXPECT_EQ(out.material_textures.size(), 4u) << c.label;
    }
}

// Three runs in one folder: a broken skeleton, too many materials, and a lower level named
// directly. None of them may leave an output file, but only the first two count as failures.
TEST(character_conversion, bad_files_fail_without_output_and_later_levels_are_skipped)
{
    fixture fx;
    qcm::character bad = fx.base;
    bad.bones[3].parent = -1;  // two roots
    fx.write("bad.qcm", bad);
    tarn::run_result r = fx.convert("data\\chars\\bad.qcm");
    // the character loader's error box ends the run
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(fx.log(), " ****************************************\n data\\chars\\bad.qcm\nLoading q3d file ...\n");
    EXPECT_FALSE(tarn::file_exists(fx.dir / "data/chars/bad.q3c"));
    EXPECT_NE(r.err.find("Couldn't load character bad in charanim.tbl file."), std::string::npos) << r.err;

    // more materials over the levels than a material byte can name
    qcm::character many = fx.base, many_b = fx.medium;
    // 200 and 57 materials make 257 over both levels. A byte can name 0 to 255, so this is the
    // smallest total that is refused.
    many.submeshes[0].materials.resize(200, many.submeshes[0].materials[0]);
    many_b.submeshes[0].materials.resize(57, many_b.submeshes[0].materials[0]);
    fx.write("many.qcm", many);
    fx.write("many_b.qcm", many_b);
    r = fx.convert("data\\chars\\many.qcm");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(fx.log().find("Character (many) has 257 materials over its levels of detail; at most 256 can be "
                            "named.\n"),
              std::string::npos)
        << fx.log();
    EXPECT_FALSE(tarn::file_exists(fx.dir / "data/chars/many.q3c"));

    // Named on its own, a file with the level suffix _b is passed over: the run succeeds but
    // writes nothing.
    fx.write("guard_b.qcm", fx.medium);
    r = fx.convert("data\\chars\\guard_b.qcm");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(tarn::file_exists(fx.dir / "data/chars/guard_b.q3c"));
}

} // namespace

// A further level file that is there but is no file (a folder, a named pipe, a link
// that names nothing) is refused with a line naming it, and nothing is written; one
// that is not there ends the levels as before.
TEST(character_conversion, a_level_file_that_is_not_a_file_is_refused_naming_it)
{
    // where `said` is empty the character converts with two levels
    for (const tarn::not_a_file& c : tarn::not_a_file_cases()) {
        SCOPED_TRACE(c.what);
        fixture fx;
        fx.write("guard.qcm", fx.base);
        fx.write("guard_b.qcm", fx.medium);
        ASSERT_TRUE(c.make(fx.dir / "data/chars/guard_c.qcm"));
        tarn::run_result r = fx.convert("data/chars/guard.qcm");
        std::string line = std::string("Error loading q3d file: level of detail guard_c.qcm ") + c.said + "\n";
        // The text is tested by its first character, so an empty string picks the case where the
        // levels simply end.
        if (*c.said) {
            EXPECT_EQ(r.exit_code, 1) << r.out;
            EXPECT_NE(fx.log().find(line), std::string::npos) << fx.log();
            // The refusal must reach the console as well as the log.
            EXPECT_NE(r.out.find(line), std::string::npos) << r.out;
            EXPECT_FALSE(tarn::file_exists(fx.dir / "data/chars/guard.q3c"));
        } else {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            tarn::engine_env env;
            env.start();
            converted_character out;
            ASSERT_TRUE(read_q3c(bytes_of(fx.dir / "data/chars/guard.q3c"), &out));
            EXPECT_EQ(out.lod->num_levels, 2);
        }
    }
}
