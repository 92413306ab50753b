// grindlor's model mode end to end: fixtures written here, converted by the real
// program, the ".q3m" read back through the LOD block reader and compared triangle
// by triangle with the input; the exact log text of each run.
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "tests/grindworks/grind_test_util.h"
#include "tests/support/engine_env.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace {

using grind_test::bytes_of;
using grind_test::mask_time;
using grind_test::fixed_name;

// Fixtures are built as q3d models, written to a scratch folder and converted by the real program;
// convert collects the exit code, the masked log and the console. The conversion test then parses
// the .q3m with read_converted, turns input and output into triangle lists and pairs them with
// expect_same_triangles. The other tests look at paths, refused or broken inputs, and outputs that
// cannot be written, mainly through the log text and the files left behind. Expected logs are put
// together from banner_lines, level_lines and totals_line, in the order in which the program
// prints them.
const std::string BANNER = "Grindlor PC v2.16\n";
const std::string TOTAL = "*****\n*****\nTotal time : @\n";

// Lines of one per chunk, per texture without faces or per missing level, which the
// exact log texts of the tests leave out (the log and the console both hold them).
bool per_chunk_line(const std::string& line)
{
    // These three prefixes decide what convert drops from run_output::log. A test that cares about
    // such a line has to look in run_output::console, where it stays.
    return line.starts_with("Naive chunk face optimizer -- ") || line.starts_with("NO FACES THAT USE TEXTURE ") ||
           line.starts_with("LOD level '");
}

using tarn::lines_of;

// One converted file, read back.
struct converted_submesh {
    std::string name, parent;
    // The deleter is a function pointer, so it must be given even while the pointer is empty;
    // reset then keeps it for the mesh that lod_mesh_read returns.
    std::unique_ptr<lod_mesh, void (*)(lod_mesh*)> lod{ nullptr, lod_mesh_free };
    struct material_record {
        std::string texture, reflection;
        float self_illumination, highlight_strength, highlight_threshold, reflection_strength;
        uint32_t flags;
    };
    std::vector<material_record> materials;
};
struct converted_sphere {
    std::string name;
    int32_t parent;
    vector position;
    float radius;
    uint32_t length;
};
struct converted_file {
    uint32_t magic = 0, version = 0;
    uint32_t counts[8] = {};
    std::vector<uint32_t> order;  // section ids in file order, the end section last
    std::vector<converted_submesh> submeshes;
    std::vector<converted_sphere> spheres;
};

// Reads a ".q3m" field by field; the texture bitmaps are loaded through the bitmap
// manager of the running test.
bool read_converted(const std::vector<uint8_t>& bytes, converted_file* out)
{
    // The header is a magic, a version and eight counts; sections follow, and each starts with an
    // id and a length in bytes. Fields are read by their known sizes and not skipped by length, so
    // an unknown id ends the reading with false. A wrong length word or a wrong fixed value is
    // reported as a test failure, but reading goes on.
    mesh_byte_reader in(bytes.data(), bytes.size());
    out->magic = in.u32();
    out->version = in.u32();
    for (uint32_t& c : out->counts)
        c = in.u32();
    for (;;) {
        uint32_t id = in.u32();
        uint32_t length = in.u32();
        if (in.failed())
            return false;
        out->order.push_back(id);
        size_t start = in.position();
        // The end section must be empty and the last thing in the file, so bytes left behind it
        // make the result false.
        if (id == MESH_ID_END)
            return length == 0 && in.remaining() == 0;
        if (id == MESH_ID_SUBM) {
            converted_submesh s;
            s.name = fixed_name(in, 24);
            s.parent = fixed_name(in, 24);
            s.lod.reset(lod_mesh_read(in));
            if (!s.lod)
                return false;
            uint32_t count = in.u32();
            for (uint32_t i = 0; i < count; i++) {
                converted_submesh::material_record m;
                m.texture = fixed_name(in, 32);
                m.self_illumination = in.f32();
                m.highlight_strength = in.f32();
                m.highlight_threshold = in.f32();
                m.reflection_strength = in.f32();
                m.reflection = fixed_name(in, 32);
                m.flags = in.u32();
                s.materials.push_back(m);
            }
            EXPECT_EQ(in.u32(), 1u);
            EXPECT_EQ(fixed_name(in, 24), s.name);
            EXPECT_EQ(in.u32(), 0u);
            out->submeshes.push_back(std::move(s));
        } else if (id == MESH_ID_CSPH) {
            converted_sphere s;
            s.name = fixed_name(in, 24);
            s.parent = in.i32();
            s.position = in.vec();
            s.radius = in.f32();
            s.length = length;
            out->spheres.push_back(s);
        } else {
            return false;
        }
        // For a sphere the fields take 24 + 4 + 12 + 4 = 44 bytes, counted from behind the id and
        // length words.
        EXPECT_EQ(in.position() - start, length) << "section length word";
    }
}

// A triangle as the input describes it and as the output holds it.
struct triangle {
    vector p[3];
    float u[3], v[3];
    std::string texture;
    uint16_t flags;
};

std::string key_of(const vector* p)
{
    // %a writes a float exactly, so equal keys mean equal coordinates and no tolerance is hidden
    // here. Corners keep their order, so a face that was turned round or starts at another corner
    // gets another key. Nine values of at most 16 characters and the separators stay well below
    // 256.
    char text[256];
    std::snprintf(text, sizeof(text), "%a %a %a|%a %a %a|%a %a %a", p[0].x, p[0].y, p[0].z, p[1].x, p[1].y, p[1].z,
                  p[2].x, p[2].y, p[2].z);
    return text;
}

// Triangles of one submesh of the input whose texture is among `kept`.
std::vector<triangle> input_triangles(const q3d::submesh_desc& s, const std::vector<std::string>& kept)
{
    std::vector<triangle> out;
    for (const q3d::face_desc& f : s.faces) {
        // A face whose material index is past the list has no texture to compare by and is left
        // out, as are faces whose texture is not in kept.
        if (f.material >= s.materials.size())
            continue;
        const q3d::material_desc& m = s.materials[f.material];
        if (std::find(kept.begin(), kept.end(), m.texture) == kept.end())
            continue;
        triangle t;
        for (int c = 0; c < 3; c++) {
            // The corner index is not checked here, so a fixture passed in must have valid ones;
            // the spoiled model of a later test does not come this way.
            const q3d::vec3& p = s.vertices[f.v[c]];
            t.p[c] = { p.x, p.y, p.z };
            t.u[c] = f.u[c];
            t.v[c] = f.w[c];
        }
        t.texture = m.texture;
        t.flags = (m.flags & 1) ? LOD_FACE_TWO_SIDED : 0;
        out.push_back(t);
    }
    return out;
}

std::vector<triangle> output_triangles(const lod_level* level)
{
    std::vector<triangle> out;
    for (int i = 0; i < level->num_chunks; i++) {
        lod_chunk c = lod_level_get_chunk(level, i);
        EXPECT_GE(c.texture, 0);
        const bitmap_entry* e = bm_get_entry(level->bitmaps[c.texture]);
        // A bitmap that is not found becomes "?", which no fixture uses as a texture, so the
        // triangle then fails to match and the test reports it.
        std::string texture = e ? e->name : "?";
        for (int f = 0; f < c.num_faces; f++) {
            // Vertex numbers in a face count within its chunk, so positions and texture
            // coordinates are looked up through the chunk and not in the level as a whole.
            lod_face face = lod_chunk_face(level, c, f);
            triangle t;
            for (int k = 0; k < 3; k++) {
                t.p[k] = lod_chunk_position(level, c, face.vertex[k]);
                lod_chunk_uv(level, c, face.vertex[k], &t.u[k], &t.v[k]);
            }
            t.texture = texture;
            t.flags = face.flags;
            out.push_back(t);
        }
    }
    return out;
}

// Texture coordinates agree when the output's differ from the input's by one whole
// number per axis over the face (the reader moves faces near the unit square), within
// the 0.03 by which corners may share a vertex.
bool same_uvs(const float* a, const float* b)
{
    // The shift is taken from the first corner and must fit the other two. With a = 0.25, 0.75,
    // 0.25 and b = 2.25, 2.75, 2.25 it is -2 and the differences are 0; had one corner moved by
    // another whole number, the result would be false.
    float shift = std::round(a[0] - b[0]);
    for (int c = 0; c < 3; c++) {
        // A little over 0.03, so that rounding in the subtraction does not fail a corner at the
        // limit.
        if (std::fabs(a[c] - b[c] - shift) > 0.0301f)
            return false;
    }
    return true;
}

void expect_same_triangles(const std::vector<triangle>& expected, const std::vector<triangle>& actual,
                           const std::string& label)
{
    ASSERT_EQ(actual.size(), expected.size()) << label;
    // Faces may lie on the same three corners, so one key can hold several candidates, told apart
    // by texture, flags and texture coordinates. The map points into expected, which has to
    // outlive it.
    std::multimap<std::string, const triangle*> by_position;
    for (const triangle& t : expected)
        by_position.emplace(key_of(t.p), &t);
    for (const triangle& t : actual) {
        auto range = by_position.equal_range(key_of(t.p));
        auto match = range.first;
        for (; match != range.second; ++match) {
            const triangle& e = *match->second;
            if (e.texture == t.texture && e.flags == t.flags && same_uvs(t.u, e.u) && same_uvs(t.v, e.v))
                break;
        }
        ASSERT_NE(match, range.second) << label << ": no input triangle like " << key_of(t.p) << " " << t.texture;
        // A matched triangle is used up. With equal counts checked at the start, each input
        // triangle is then matched exactly once, so neither a lost nor a doubled face can pass.
        by_position.erase(match);
    }
}

struct run_output {
    int exit_code;
    std::string log;      // grindlor.log, time masked
    std::string console;  // standard output without the banner, time masked
    std::string err;
};

// Runs the program in dir with one argument and reads back the log it wrote there. Console and log
// are compared on their full lines, before the per-chunk lines are dropped from out.log. A second
// call in the same folder sees just the new run's log, since the program empties the old one.
run_output convert(const tarn::scratch_dir& dir, const std::string& argument)
{
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { argument }, dir.path());
    run_output out;
    out.exit_code = r.exit_code;
    std::string log = mask_time(tarn::read_file(dir / "grindlor.log"));
    EXPECT_TRUE(r.out.starts_with(BANNER)) << r.out;
    // substr throws when the start lies past the end; min keeps an output shorter than the banner
    // from doing that.
    out.console = mask_time(r.out.substr(std::min(r.out.size(), BANNER.size())));
    out.err = r.err;
    // the log gets every message the console gets
    EXPECT_EQ(lines_of(out.console), lines_of(log));
    for (const std::string& line : lines_of(log)) {
        if (!per_chunk_line(line))
            out.log += line + "\n";
    }
    return out;
}

int console_count(const std::string& console, const std::string& prefix)
{
    int n = 0;
    for (const std::string& line : lines_of(console))
        n += line.starts_with(prefix) ? 1 : 0;
    return n;
}

std::string banner_lines(const std::string& name)
{
    return " ****************************************\n " + name + "\n";
}

// too_many repeats the texture warning between the two progress lines, where the program prints
// it. The growth is in percent of the starting vertices: 8 to 12 prints 50.00. A mesh with no
// vertices prints 0.00, and no division is done.
std::string level_lines(const std::string& name, int start, int end, int too_many = 0)
{
    char comparison[256];
    std::snprintf(comparison, sizeof(comparison), "Mesh comparison (%s), start = %d verts, end = %d verts, %.2f increase\n",
                  name.c_str(), start, end, start ? (end - start) * 100.0f / start : 0.0f);
    std::string text = "Building texture list...\n";
    for (int i = 0; i < too_many; i++)
        text += "MESH CONTAINS TOO MANY TEXTURES!\n";
    return text + "Chunkifying mesh...\n" + comparison;
}

// The same percentage over the whole run: 16 to 20 vertices give 25.00%. A run that converted
// nothing has start 0, and the guard makes it 0.00% in place of a division by zero.
std::string totals_line(int faces, int start, int end)
{
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Converted (%d) faces with (%d) vertices - resulting in (%d) ending vertices, a growth of %.2f%%\n",
                  faces, start, end, start ? static_cast<float>(end - start) / static_cast<float>(start) * 100.0f : 0.0f);
    return text;
}

// The fixtures of the conversion table.
struct conversion_case {
    std::string label;
    q3d::model model;
    std::vector<std::string> textures;  // the Targa files to write
    std::vector<std::string> kept;      // textures whose faces are converted
    std::string expected_log;           // after the banner lines and before the totals
    int faces, start, end;              // the totals
    int chunks;
};

std::vector<conversion_case> conversion_cases()
{
    std::vector<conversion_case> cases;
    {
        conversion_case c;
        c.label = "cube";
        c.model.submeshes.push_back(q3d::cube("cube", "crate.tga", {}, 2.0f, false));
        c.textures = c.kept = { "crate.tga" };
        c.expected_log = "Loading q3d file ...\n" + level_lines("cube", 8, 8);
        c.faces = 12, c.start = 8, c.end = 8, c.chunks = 1;
        cases.push_back(c);
    }
    {
        conversion_case c;
        c.label = "seam";
        // The same cube with its last argument true: corners whose texture coordinates lie too far
        // apart do not share a vertex, so the 8 vertices grow to 12.
        c.model.submeshes.push_back(q3d::cube("cube", "crate.tga", {}, 2.0f, true));
        c.textures = c.kept = { "crate.tga" };
        c.expected_log = "Loading q3d file ...\n" + level_lines("cube", 8, 12);
        c.faces = 12, c.start = 8, c.end = 12, c.chunks = 1;
        cases.push_back(c);
    }
    {
        conversion_case c;
        c.label = "additive";
        q3d::submesh_desc s = q3d::cube("lamp", "lamp.tga", {}, 1.0f, false);
        q3d::material_desc glow;
        glow.texture = "glow.tga";
        // The value 1 makes the material two-sided and 2 makes it alpha; the flags expected of the
        // output further down are derived from these same bits.
        glow.flags = 2 | 1;
        glow.self_illumination = 0.75f;
        s.materials.push_back(glow);
        for (int f = 6; f < 12; f++)
            s.faces[f].material = 1;
        c.model.submeshes.push_back(s);
        c.textures = c.kept = { "lamp.tga", "glow.tga" };
        // each half of the faces reaches all 8 corners
        c.expected_log = "Loading q3d file ...\n" + level_lines("lamp", 8, 16);
        c.faces = 12, c.start = 8, c.end = 16, c.chunks = 2;
        cases.push_back(c);
    }
    {
        conversion_case c;
        c.label = "eight textures";
        // A 4 by 2 grid has 5 * 3 = 15 vertices and 4 * 2 * 2 = 16 faces.
        q3d::submesh_desc s = q3d::grid("patch", "t0.tga", 4, 2, 0.0f, false);  // 16 faces
        s.materials.clear();
        for (int i = 0; i < 8; i++) {
            q3d::material_desc m;
            m.texture = "t" + std::to_string(i) + ".tga";
            s.materials.push_back(m);
            c.textures.push_back(m.texture);
            // The eight files are all written, but just the first seven textures count as kept:
            // the eighth must bring the warning and lose its faces.
            if (i < 7)
                c.kept.push_back(m.texture);
        }
        // Two neighbouring faces per texture: faces 0 and 1 use t0.tga, faces 14 and 15 use
        // t7.tga.
        for (size_t f = 0; f < s.faces.size(); f++)
            s.faces[f].material = static_cast<uint32_t>(f / 2);
        c.model.submeshes.push_back(s);
        // each texture's two faces share two of their four vertices
        c.expected_log = "Loading q3d file ...\n" + level_lines("patch", 15, 7 * 4, 1);
        // faces stays 16: the totals count the input, so the two faces lost with the eighth
        // texture are still in it.
        c.faces = 16, c.start = 15, c.end = 28, c.chunks = 7;
        cases.push_back(c);
    }
    {
        conversion_case c;
        c.label = "levels and spheres";
        q3d::submesh_desc hull = q3d::grid("hull", "hull.tga", 4, 3, 0.0f, true);
        hull.parent = "scene";
        // hull has three levels, itself and the two named here. The named meshes are found by name
        // in the same model and are not written as submeshes of their own, so the file ends up
        // with two, hull and turret.
        hull.lods = { { "hull_med", 10.0f }, { "hull_low", 30.0f } };
        hull.materials[0].highlight_strength = 0.5f;
        hull.materials[0].reflection = "sky.tga";
        hull.materials[0].reflection_strength = 100.0f;
        c.model.submeshes.push_back(hull);
        c.model.submeshes.push_back(q3d::grid("hull_med", "hull.tga", 2, 2, 0.0f, false));
        c.model.submeshes.push_back(q3d::grid("hull_low", "hull_low.tga", 1, 1, 0.0f, false));
        c.model.submeshes.push_back(q3d::cube("turret", "turret.tga", { 2.0f, 1.5f, 1.0f }, 1.0f, false));
        // The second name has 23 characters, the most that a 24-byte name field holds with its
        // terminator.
        for (const char* name : { "body", "twenty_three_characters", "top" }) {
            q3d::sphere_desc s;
            s.name = name;
            s.parent = 1;
            s.position = { 1.0f, 2.0f, 3.0f };
            s.radius = 4.5f;
            c.model.spheres.push_back(s);
        }
        q3d::dummy_desc muzzle;
        muzzle.name = "Muzzle";
        muzzle.position = { 2.0f, 1.5f, 2.0f };
        c.model.dummies.push_back(muzzle);
        c.textures = c.kept = { "hull.tga", "hull_low.tga", "turret.tga", "sky.tga" };
        c.expected_log = "Loading q3d file ...\n" + level_lines("hull", 20, 24) + level_lines("hull_med", 9, 9) +
                         level_lines("hull_low", 4, 4) + level_lines("turret", 8, 8);
        // The levels count in the totals as well: 46 faces, 41 vertices at the start and 45 at the
        // end. The 4 more come from the seam in hull, 20 to 24.
        c.faces = 24 + 8 + 2 + 12, c.start = 20 + 9 + 4 + 8, c.end = 24 + 9 + 4 + 8, c.chunks = 4;
        cases.push_back(c);
    }
    return cases;
}

TEST(grindlor_model_mode, conversions_read_back_triangle_by_triangle)
{
    for (conversion_case& c : conversion_cases()) {
        SCOPED_TRACE(c.label);
        tarn::engine_env env;
        env.write("model.q3d", q3d::write_model(c.model));
        // glow.tga alone is written with the third argument set, and the MATERIAL_ALPHA expected
        // below looks for the same name.
        for (const std::string& t : c.textures)
            env.write(t, q3d::write_tga(4, 4, t == "glow.tga", 200, 100, 50, 128));
        run_output r = convert(env.dir(), "model.q3d");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.log, banner_lines("model.q3d") + c.expected_log + "\n" + totals_line(c.faces, c.start, c.end) + TOTAL);
        EXPECT_EQ(console_count(r.console, "Naive chunk face optimizer -- "), c.chunks);
        EXPECT_FALSE(std::filesystem::exists(env.dir() / "model.qim"));

        // This has to come before read_converted, whose texture loads need a running bitmap
        // manager.
        env.start();
        converted_file out;
        ASSERT_TRUE(read_converted(bytes_of(env.dir() / "model.q3m"), &out));
        EXPECT_EQ(out.magic, MESH_ID_TH3D);
        EXPECT_EQ(out.version, 0x40000u);

        // which submeshes are top level: those no other names as a level
        std::vector<const q3d::submesh_desc*> top;
        for (const q3d::submesh_desc& s : c.model.submeshes) {
            bool is_level = false;
            for (const q3d::submesh_desc& o : c.model.submeshes) {
                for (const q3d::lod_entry& l : o.lods)
                    is_level = is_level || l.name == s.name;
            }
            if (!is_level)
                top.push_back(&s);
        }
        ASSERT_EQ(out.submeshes.size(), top.size());
        uint32_t materials = 0;
        for (size_t i = 0; i < top.size(); i++) {
            const q3d::submesh_desc& s = *top[i];
            const converted_submesh& o = out.submeshes[i];
            EXPECT_EQ(o.name, s.name);
            EXPECT_EQ(o.parent, s.parent);
            ASSERT_EQ(o.lod->num_levels, static_cast<int>(s.lods.size()) + 1);
            EXPECT_EQ(o.lod->center.x, s.center.x);
            EXPECT_EQ(o.lod->radius, s.radius);
            EXPECT_EQ(o.lod->box_max.y, s.box_max.y);
            EXPECT_EQ(o.lod->distances[0], 0.0f);
            for (int j = 0; j < o.lod->num_levels; j++) {
                // Level 0 is the mesh itself; level j is the mesh named by lods[j - 1], at that
                // entry's distance. For hull, level 2 is hull_low at 30.
                const q3d::submesh_desc* level = &s;
                if (j > 0) {
                    EXPECT_EQ(o.lod->distances[j], s.lods[j - 1].distance);
                    for (const q3d::submesh_desc& other : c.model.submeshes) {
                        if (other.name == s.lods[j - 1].name)
                            level = &other;
                    }
                }
                const lod_level* l = o.lod->levels[j];
                expect_same_triangles(input_triangles(*level, c.kept), output_triangles(l),
                                      c.label + " " + s.name + " level " + std::to_string(j));
                EXPECT_EQ(l->source_vertex_count, level->vertices.size());
                EXPECT_EQ(l->flags & LOD_LEVEL_PLANES, l->num_chunks > 0 ? LOD_LEVEL_PLANES : 0u);
                EXPECT_EQ(l->num_props, c.model.dummies.size());
                for (int k = 0; k < l->num_textures; k++) {
                    // the material byte names the first material with that texture
                    const bitmap_entry* e = bm_get_entry(l->bitmaps[k]);
                    ASSERT_NE(e, nullptr);
                    // at throws when the byte lies outside the material list, which fails the test
                    // instead of reading past the end.
                    EXPECT_EQ(level->materials.at(l->material_bytes[k]).texture, e->name);
                }
            }
            // The records cover all materials of the mesh, including the one for the eighth
            // texture, though its faces were dropped.
            ASSERT_EQ(o.materials.size(), s.materials.size());
            for (size_t m = 0; m < s.materials.size(); m++) {
                const q3d::material_desc& in = s.materials[m];
                const converted_submesh::material_record& rec = o.materials[m];
                EXPECT_EQ(rec.texture, in.texture);
                EXPECT_EQ(rec.reflection, in.reflection);
                EXPECT_EQ(rec.self_illumination, in.self_illumination);
                EXPECT_EQ(rec.highlight_strength, in.highlight_strength);
                EXPECT_EQ(rec.reflection_strength, in.reflection_strength);
                // The owner bit is expected in each record, alpha comes from flag 2 or from the
                // glow texture, and two-sided from flag 1. The glow material has flags 3 and so
                // gets all three.
                uint32_t flags = MATERIAL_OWNS_TRACKS | ((in.flags & 2) || in.texture == "glow.tga" ? MATERIAL_ALPHA : 0) |
                                 ((in.flags & 1) ? MATERIAL_TWO_SIDED : 0);
                EXPECT_EQ(rec.flags, flags);
            }
            materials += static_cast<uint32_t>(s.materials.size());
        }
        EXPECT_EQ(out.counts[MESH_COUNT_SUBMESHES], top.size());
        EXPECT_EQ(out.counts[MESH_COUNT_MATERIALS], materials);
        EXPECT_EQ(out.counts[MESH_COUNT_SPHERES], c.model.spheres.size());
        // These counts stay zero although the file holds vertices, faces and levels; such numbers
        // have to be taken from the sections.
        for (int k : { MESH_COUNT_VERTICES, MESH_COUNT_FACES, MESH_COUNT_NORMALS, MESH_COUNT_LODS, MESH_COUNT_DUMMIES })
            EXPECT_EQ(out.counts[k], 0u);
        // File order is the submeshes, then the spheres, then the end section. Comparing the whole
        // list also settles how many of each were written.
        std::vector<uint32_t> order(top.size(), MESH_ID_SUBM);
        order.insert(order.end(), c.model.spheres.size(), MESH_ID_CSPH);
        order.push_back(MESH_ID_END);
        EXPECT_EQ(out.order, order);
        for (size_t i = 0; i < out.spheres.size(); i++) {
            EXPECT_EQ(out.spheres[i].name, c.model.spheres[i].name);
            EXPECT_EQ(out.spheres[i].length, 44u);
            EXPECT_EQ(out.spheres[i].parent, 1);
            EXPECT_EQ(out.spheres[i].position.z, 3.0f);
            EXPECT_EQ(out.spheres[i].radius, 4.5f);
        }
        if (c.label == "additive") {
            // The two materials give two chunks, and their mode words must differ, since one
            // material is alpha and the other is not.
            const lod_level* l = out.submeshes[0].lod->levels[0];
            EXPECT_EQ(lod_level_get_chunk(l, 0).mode.word(), 0x518C41u);
            EXPECT_EQ(lod_level_get_chunk(l, 1).mode.word(), 0x110C21u);
        }
        if (c.label == "levels and spheres") {
            // The dummy was written as Muzzle, so finding it as muzzle shows that the search
            // ignores case.
            EXPECT_EQ(lod_mesh_find_prop(out.submeshes[1].lod.get(), "muzzle"), 0);
            EXPECT_EQ(out.submeshes[0].lod->levels[0]->reflection, 50u);  // 100 / 255 * 128
            EXPECT_EQ(out.submeshes[0].lod->levels[1]->reflection, 0u);  // its own materials reflect nothing
        }
    }
}

q3d::model cube_model(const std::string& name = "crate")
{
    q3d::model m;
    m.submeshes.push_back(q3d::cube(name, "crate.tga", {}, 2.0f, false));
    return m;
}

// The lines between the banner lines and the blank line before the totals when cube_model()
// converts without trouble.
const std::string CUBE_LOG = "Loading q3d file ...\n" + level_lines("crate", 8, 8);

TEST(grindlor_model_mode, input_paths_with_either_slash_write_beside_the_source)
{
    // The third row names the file in other letter case than it has on disk: the source is still
    // found, and the output takes its stem from the argument, CRATE.q3m. The extension .q3m is
    // lower case in each row.
    struct case_ {
        const char* argument;
        const char* output;  // a new file takes the spelling of the name given
    } cases[] = {
        { "data\\models\\crate.q3d", "crate.q3m" },
        { "data/models/crate.q3d", "crate.q3m" },
        { "DATA\\Models\\CRATE.Q3D", "CRATE.q3m" },
    };
    for (const case_& c : cases) {
        const char* argument = c.argument;
        tarn::scratch_dir dir;
        tarn::write_file(dir / "data/models/crate.q3d", q3d::write_model(cube_model()));
        tarn::write_file(dir / "data/models/crate.tga", q3d::write_tga(2, 2, false, 1, 2, 3, 255));
        run_output r = convert(dir, argument);
        EXPECT_EQ(r.exit_code, 0) << argument;
        EXPECT_TRUE(tarn::file_exists(dir / (std::string("data/models/") + c.output))) << argument;
        EXPECT_FALSE(tarn::file_exists(dir / "crate.q3m")) << argument;
        EXPECT_EQ(r.log, banner_lines(argument) + CUBE_LOG + "\n" + totals_line(12, 8, 8) + TOTAL);
        // nothing is left beside it but the source, its texture and the output
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "data/models"))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 3) << argument;
    }
}

// The file named on the command line is the one converted, and its output goes
// beside it, though a file of its name lies in the working folder too.
TEST(grindlor_model_mode, the_named_file_is_converted_not_one_of_its_name_in_the_working_folder)
{
    tarn::scratch_dir dir;
    q3d::model other;
    // The decoy has another mesh name and a seam, so converting it by mistake would change the
    // level lines in the log, from crate with 8 to 8 into decoy with 8 to 12.
    other.submeshes.push_back(q3d::cube("decoy", "crate.tga", {}, 1.0f, true));
    tarn::write_file(dir / "crate.q3d", q3d::write_model(other));
    tarn::write_file(dir / "crate.tga", q3d::write_tga(2, 2, false, 1, 2, 3, 255));
    tarn::write_file(dir / "data/models/crate.q3d", q3d::write_model(cube_model()));
    tarn::write_file(dir / "data/models/crate.tga", q3d::write_tga(2, 2, false, 1, 2, 3, 255));
    run_output r = convert(dir, "data\\models\\crate.q3d");
    EXPECT_EQ(r.exit_code, 0) << r.log;
    EXPECT_EQ(r.log, banner_lines("data\\models\\crate.q3d") + CUBE_LOG + "\n" + totals_line(12, 8, 8) + TOTAL);
    EXPECT_TRUE(tarn::file_exists(dir / "data/models/crate.q3m"));
    EXPECT_FALSE(tarn::file_exists(dir / "crate.q3m"));

    // a named file that is not there is not looked for elsewhere
    r = convert(dir, "data\\gone\\crate.q3d");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.log.find("Error loading q3d file: data\\gone\\crate.q3d does not exist\n"), std::string::npos) << r.log;
    EXPECT_FALSE(tarn::file_exists(dir / "crate.q3m"));
}

// A mesh without faces, or whose only mesh names itself as its own level of detail,
// gives nothing to convert: nothing is written and the run fails.
TEST(grindlor_model_mode, nothing_to_convert_writes_nothing_and_fails)
{
    q3d::model faceless = cube_model();
    faceless.submeshes[0].faces.clear();
    q3d::model itself = cube_model();
    itself.submeshes[0].lods = { { itself.submeshes[0].name, 10.0f } };
    for (const q3d::model& m : { faceless, itself }) {
        tarn::scratch_dir dir;
        tarn::write_file(dir / "crate.q3d", q3d::write_model(m));
        run_output r = convert(dir, "crate.q3d");
        EXPECT_EQ(r.exit_code, 1) << r.log;
        EXPECT_NE(r.log.find("Error loading q3d file: crate.q3d has no faces to convert. Nothing written.\n"),
                  std::string::npos)
            << r.log;
        EXPECT_FALSE(tarn::file_exists(dir / "crate.q3m"));
    }
}

// The engine keeps a model by a file name of at most 67 characters: a longer one is
// named as what failed.
TEST(grindlor_model_mode, a_model_name_too_long_for_the_engine_is_named_as_the_problem)
{
    tarn::scratch_dir dir;
    // 63 + 4 = 67 characters is the longest name that passes, 64 + 4 = 68 the first refused. No
    // crate.tga is written, and the conversion still has to succeed.
    for (int stem : { 63, 64 }) {
        std::string name = std::string(static_cast<size_t>(stem), 'c') + ".q3d";
        q3d::model m = cube_model();
        tarn::write_file(dir / name, q3d::write_model(m));
        run_output r = convert(dir, name);
        EXPECT_EQ(r.exit_code, stem <= 63 ? 0 : 1) << stem << r.log;
        if (stem > 63) {
            EXPECT_NE(r.log.find("the name " + name + " is too long (at most 63 characters before .q3d)"),
                      std::string::npos)
                << r.log;
        }
    }
    // 62 + 4 = 66 characters: the limit before .qcm is two lower than before .q3d. The content is
    // no model at all, yet the error must be about the name.
    std::string character = std::string(62, 'g') + ".qcm";
    tarn::write_file(dir / character, std::string("x"));
    run_output r = convert(dir, character);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.log.find("is too long (at most 61 characters before .qcm)"), std::string::npos) << r.log;
}

// Read-only is the file's mode, whoever runs the program: the super-user too.
TEST(grindlor_model_mode, a_read_only_output_is_refused_for_every_user)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "crate.q3d", q3d::write_model(cube_model()));
    tarn::write_file(dir / "crate.q3m", std::string("old"));
    // The folder itself is left as it was, so the refusal has to come from the file's own mode.
    std::filesystem::permissions(dir / "crate.q3m", std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
    run_output r = convert(dir, "crate.q3d");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.log.find("Make sure file is not read-only!"), std::string::npos) << r.log;
    EXPECT_EQ(tarn::read_file(dir / "crate.q3m"), "old");
}

TEST(grindlor_model_mode, missing_level_writes_nothing)
{
    tarn::scratch_dir dir;
    q3d::model m;
    q3d::submesh_desc hull = q3d::cube("hull", "hull.tga", {}, 2.0f, false);
    hull.lods = { { "hull_med", 10.0f } };
    m.submeshes.push_back(hull);
    tarn::write_file(dir / "ship.q3d", q3d::write_model(m));
    run_output r = convert(dir, "ship.q3d");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(tarn::file_exists(dir / "ship.q3m"));
    // The main level was converted before the gap was noticed, so its lines and its 12 faces are
    // in the log and totals although no file is written.
    EXPECT_EQ(r.log, banner_lines("ship.q3d") + "Loading q3d file ...\n" + level_lines("hull", 8, 8) + "\n" +
                         totals_line(12, 8, 8) + TOTAL);
    EXPECT_EQ(console_count(r.console, "LOD level 'medium detail' not found!"), 1);
    EXPECT_NE(r.console.find("Naive chunk face optimizer -- ", 0), std::string::npos);
    // Looked for in the console, since convert drops the LOD level lines from r.log. The message
    // must come last, straight before the blank line and the totals.
    EXPECT_NE(r.console.find("LOD level 'medium detail' not found!\n\nConverted"), std::string::npos) << r.console;
}

TEST(grindlor_model_mode, second_and_third_character_levels_are_skipped)
{
    // A stem that ends in _b or _c, in upper or lower case, is passed over as a success for both
    // extensions: the log has the banner lines and zero totals, without even the loading line.
    for (const char* name : { "guard_b.qcm", "Guard_C.qcm", "tank_b.q3d" }) {
        tarn::scratch_dir dir;
        tarn::write_file(dir / name, q3d::write_model(cube_model()));
        run_output r = convert(dir, name);
        EXPECT_EQ(r.exit_code, 0) << name;
        EXPECT_EQ(r.log, banner_lines(name) + "\n" + totals_line(0, 0, 0) + TOTAL) << name;
        // log has been filtered and console has not, so their being equal shows that no chunk was
        // made.
        EXPECT_EQ(r.console, r.log) << name;
        int files = 0;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 2) << name;  // the source and the log
    }
}

TEST(grindlor_model_mode, inputs_that_do_not_convert_fail_the_run)
{
    q3d::model big;
    // 101 * 22 = 2222 vertices are within the limit of 4000, so the 4200 faces alone cause the
    // refusal.
    big.submeshes.push_back(q3d::grid("big", "big.tga", 100, 21, 0.0f, false));  // 4200 faces
    q3d::model spoiled = cube_model();
    spoiled.submeshes[0].faces[0].v[0] = 99;
    const std::string loading = "Loading q3d file ...\n";
    struct case_ {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string log;
    } cases[] = {
        { "gone.q3d", {}, "Error loading q3d file: gone.q3d does not exist\n" },  // named, as with a folder
        { "spoiled.q3d", q3d::write_model(spoiled), loading + "Error loading q3d file!\n" },
        { "junk.q3d", { 'n', 'o', 'p', 'e' }, loading + "Error loading q3d file!\n" },
        { "big.q3d", q3d::write_model(big),
          loading + "Mesh (big) has 2222 vertices and 4200 faces; at most 4000 of each can be converted.\n" },
    };
    for (const case_& c : cases) {
        tarn::scratch_dir dir;
        // An empty list of bytes means that no file is written: gone.q3d is to be missing, not
        // empty. Its error comes in place of the loading line, not after it.
        if (!c.bytes.empty())
            tarn::write_file(dir / c.name, c.bytes);
        run_output r = convert(dir, c.name);
        EXPECT_EQ(r.exit_code, 1) << c.name;
        EXPECT_EQ(r.log, banner_lines(c.name) + c.log + "\n" + totals_line(0, 0, 0) + TOTAL) << c.name;
        EXPECT_FALSE(tarn::file_exists(dir / (std::string(c.name).substr(0, std::strlen(c.name) - 4) + ".q3m")));
    }
}

// A character file without a skeleton does not load: the loader's error box ends the run.
TEST(grindlor_model_mode, character_that_does_not_load_stops_in_the_error_box)
{
    tarn::scratch_dir dir;
    q3d::model character = cube_model();
    character.magic = 0x5448434Du;
    tarn::write_file(dir / "guard.qcm", q3d::write_model(character));
    // Run directly and not through convert, so console and log are not compared; the message is
    // looked for on standard error.
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "guard.qcm" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Couldn't load character guard in charanim.tbl file."), std::string::npos) << r.err;
    EXPECT_FALSE(tarn::file_exists(dir / "guard.q3c"));
}

TEST(grindlor_model_mode, material_without_texture_stops_in_the_error_box)
{
    tarn::scratch_dir dir;
    q3d::model m = cube_model();
    m.submeshes[0].materials[0].texture = "";
    tarn::write_file(dir / "crate.q3d", q3d::write_model(m));
    tarn::run_result r = tarn::run(tarn::program_path("grindlor"), { "crate.q3d" }, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Material has no texture.  Mesh is crate\n"), std::string::npos) << r.err;
    EXPECT_FALSE(tarn::file_exists(dir / "crate.q3m"));
}

TEST(grindlor_model_mode, output_that_cannot_be_replaced_fails_and_leaves_no_temporary)
{
    tarn::scratch_dir dir;
    tarn::write_file(dir / "crate.q3d", q3d::write_model(cube_model()));
    std::filesystem::create_directory(dir / "crate.q3m");  // never replaced: it is no file
    run_output r = convert(dir, "crate.q3d");
    EXPECT_EQ(r.exit_code, 1);
    // what failed is said before anything is converted
    std::string head = banner_lines("crate.q3d") + "Loading q3d file ...\nError opening output file (";
    // The full path in the message is printed with backslashes and depends on the scratch folder,
    // so just the text before and after it is compared.
    std::string tail = "\\crate.q3m): not a regular file\n\n" + totals_line(0, 0, 0) + TOTAL;
    EXPECT_TRUE(r.log.starts_with(head) && r.log.ends_with(tail))
        << r.log;
    int entries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        entries += entry.path().filename() != "crate.q3m" ? 1 : 0;
    EXPECT_EQ(entries, 2);  // the source and the log: no temporary file is left
}

TEST(grindlor_model_mode, read_only_output_is_not_replaced)
{
    // The super-user may write read-only files: the run then drops to an ordinary user.
    tarn::scratch_dir dir(tarn::scratch_dir::reachable);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    // Gives the command and the leading arguments that run the program as another user. A text in
    // why_not means that this cannot be done here, and the test is skipped.
    tarn::ordinary_user user = tarn::as_ordinary_user(tarn::program_path("grindlor"), dir.path());
    if (!user.why_not.empty())
        GTEST_SKIP() << user.why_not;
    tarn::write_file(dir / "crate.q3d", q3d::write_model(cube_model()));
    tarn::write_file(dir / "crate.q3m", std::string("old"));
    // a read-only file of another extension beside it does not matter
    tarn::write_file(dir / "crate.qim", std::string("old"));
    for (const char* name : { "crate.q3d", "crate.q3m", "crate.qim" })
        std::filesystem::permissions(dir / name, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                     std::filesystem::perms::others_read);
    std::vector<std::string> command = user.args;
    command.push_back("crate.q3d");
    const std::string& program = user.command;
    tarn::run_result r = tarn::run(program, command, dir.path());
    EXPECT_EQ(r.exit_code, 1);
    std::string log = tarn::read_file(dir / "grindlor.log");
    std::smatch found;
    ASSERT_TRUE(std::regex_search(log, found,
                                  std::regex("Loading q3d file \\.\\.\\.\\nError opening output file \\((.*)\\)\\. "
                                             "Make sure file is not read-only!\\n\\nConverted \\(0\\)")))
        << log;
    EXPECT_TRUE(found[1].str().ends_with("\\crate.q3m")) << found[1];
    EXPECT_EQ(tarn::read_file(dir / "crate.q3m"), "old");

    // writable again, the same run replaces it
    std::filesystem::permissions(dir / "crate.q3m", std::filesystem::perms::all);
    // Same user and same arguments: the mode of crate.q3m is all that changed, so it was the
    // reason for the refusal.
    r = tarn::run(program, command, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(tarn::read_file(dir / "crate.q3m"), "old");
}

TEST(grindlor_model_mode, totals_add_up_over_the_whole_run)
{
    // Each run converts one model; the totals line of one seamed cube shows the growth.
    tarn::scratch_dir dir;
    q3d::model m;
    // a grows from 8 to 12 and b stays at 8, so the sums are 24 faces and 16 to 20 vertices.
    // Either mesh alone would print 50% or 0%, not 25%.
    m.submeshes.push_back(q3d::cube("a", "a.tga", {}, 1.0f, true));
    m.submeshes.push_back(q3d::cube("b", "a.tga", { 3.0f, 0.0f, 0.0f }, 1.0f, false));
    tarn::write_file(dir / "pair.q3d", q3d::write_model(m));
    run_output r = convert(dir, "pair.q3d");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.log.find(totals_line(24, 16, 20)), std::string::npos) << r.log;
    EXPECT_NE(r.log.find("growth of 25.00%\n"), std::string::npos);
}

} // namespace

TEST(grindlor_model_mode, a_read_only_folder_is_named_as_what_failed)
{
    // The super-user may write anywhere: the run then drops to an ordinary user.
    tarn::scratch_dir dir(tarn::scratch_dir::reachable);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    tarn::ordinary_user user = tarn::as_ordinary_user(tarn::program_path("grindlor"), dir.path());
    if (!user.why_not.empty())
        GTEST_SKIP() << user.why_not;
    tarn::write_file(dir / "models/crate.q3d", q3d::write_model(cube_model()));
    // Reading and entering models is allowed, writing is not, so crate.q3d can be loaded but no
    // file can be created beside it. dir stays writable, and the log is still written.
    std::filesystem::permissions(dir / "models", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                     std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    std::vector<std::string> command = user.args;
    command.push_back("models\\crate.q3d");
    tarn::run_result r = tarn::run(user.command, command, dir.path());
    // Given back before the checks, so that the scratch folder can be removed even if one of them
    // ends the test.
    std::filesystem::permissions(dir / "models", std::filesystem::perms::all);
    EXPECT_EQ(r.exit_code, 1);
    std::string log = tarn::read_file(dir / "grindlor.log");
    // The words differ from those for a read-only file: here creating the output fails, there
    // opening it. Each backslash of the path is doubled twice, once for C++ and once for the
    // pattern.
    EXPECT_TRUE(std::regex_search(log, std::regex("Error creating output file \\(.*\\\\models\\\\crate\\.q3m\\): "
                                                  "Permission denied\\n\\*+\\nTHERE WERE ERRORS CONVERTING")))
        << log;
    EXPECT_FALSE(tarn::file_exists(dir / "models/crate.q3m"));
}
