// tarnlevel: drives the level geometry from a script (a file named on the command
// line, or standard input), one command a line:
//
//   load FILE                  a level file: "TLVL", i32 version, i32 chunk size,
//                              the level-geometry chunk, then the lightmap page block
//   load-chunk FILE VERSION    a bare level-geometry chunk of that layout version
//   save FILE [no-lightmaps]   the level file in the newest layout
//   save-chunk FILE [no-lightmaps]
//   rooms N [EXTRA [SEED]]     a new level of N box rooms in a row along x, each
//                              10 units with EXTRA random quads inside
//   counts                     the level's counts
//   pools                      the pools' in-use counts
//   ray X Y Z DX DY DZ [RADIUS [FLAGS]]   the nearest hit (FLAGS in hex; 4 is
//                              always added: the level is its own space)
//   box X0 Y0 Z0 X1 Y1 Z1      the faces whose boxes overlap the box
//   node X Y Z [RADIUS HEIGHT] adds a path node; link A B links node A to node B
//   path X Y Z GOAL [RADIUS HEIGHT]   the route from a point to node GOAL
//   free                       forgets the level
//
// Blank lines and lines starting with '#' are skipped. The exit code is 1 when any
// command failed, else 0.
#include "g_solid/g_solid.h"
#include "hosts/tarnlevel_file.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::unique_ptr<g_solid> level;
bool failed = false;

void fail(const char* format, const char* detail)
{
    std::fprintf(stderr, "tarnlevel: ");
    std::fprintf(stderr, format, detail);
    std::fputc('\n', stderr);
    failed = true;
}

// The whole file, refusing anything that is not a regular file.
bool read_file(const std::string& name, std::vector<uint8_t>* out)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(win32_disk_path(name.c_str()), ec)) {
        fail("not a regular file: %s", name.c_str());
        return false;
    }
    FILE* fp = win32_fopen(name.c_str(), "rb");
    if (!fp) {
        fail("cannot open %s", name.c_str());
        return false;
    }
    out->clear();
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, fp)) > 0)
        out->insert(out->end(), buffer, buffer + n);
    bool ok = !std::ferror(fp);
    std::fclose(fp);
    if (!ok || out->size() > 0x7fffffffu) {
        fail("cannot read %s", name.c_str());
        return false;
    }
    return true;
}

bool write_file(const std::string& name, const std::vector<uint8_t>& bytes)
{
    win32_output_file out;
    if (!out.open(name.c_str()) || !out.write(bytes.data(), bytes.size()) || !out.commit()) {
        fail("cannot write %s", name.c_str());
        return false;
    }
    return true;
}

int face_index(const g_face* f)
{
    int i = 0;
    for (g_face* g = level->faces.first; g; g = g_solid_face_list::next(g), i++)
        if (g == f)
            return i;
    return -1;
}

void replace_level(g_solid* s)
{
    g_collected_faces_reset();
    level.reset(s);
}

void cmd_load(const std::string& name)
{
    std::vector<uint8_t> bytes;
    if (!read_file(name, &bytes))
        return;
    replace_level(nullptr);
    std::string why;
    std::unique_ptr<g_solid> loaded = tarnlevel_read_level(bytes.data(), bytes.size(), &why);
    if (!loaded) {
        // "not a level file: NAME", "bad level geometry in NAME"
        fail((why + (why == "not a level file" ? ": %s" : " in %s")).c_str(), name.c_str());
        return;
    }
    replace_level(loaded.release());
    std::printf("loaded %s\n", name.c_str());
}

void cmd_load_chunk(const std::string& name, int version)
{
    std::vector<uint8_t> bytes;
    if (!read_file(name, &bytes))
        return;
    replace_level(nullptr);
    g_lightmap_free_pages();
    typed_stream s;
    s.attach_memory(bytes.data(), static_cast<int>(bytes.size()), name.c_str());
    s.set_version(version);
    g_solid* loaded = g_solid_load(&s, nullptr);
    if (!loaded) {
        fail("bad level geometry in %s", name.c_str());
        return;
    }
    replace_level(loaded);
    std::printf("loaded %s at version %d\n", name.c_str(), version);
}

void cmd_save(const std::string& name, bool no_lightmaps, bool bare)
{
    if (!level) {
        fail("%s", "no level to save");
        return;
    }
    std::vector<uint8_t> out;
    if (bare)
        g_solid_save(&out, level.get(), no_lightmaps);
    else
        out = tarnlevel_write_level(level.get(), no_lightmaps);
    if (write_file(name, out))
        std::printf("saved %s (%zu bytes)\n", name.c_str(), out.size());
}

void cmd_rooms(int n, int extra, unsigned seed)
{
    if (n < 1 || n > 1000 || extra < 0 || extra > 5000) {
        fail("%s", "rooms: 1 to 1000 rooms of 0 to 5000 quads");
        return;
    }
    replace_level(nullptr);
    auto* s = new g_solid;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    g_face_attributes attr;
    bool ok = true;
    auto quad = [&](g_room* room, const vector* p, const vector& inside) {
        g_face* f = s->add_face(attr);
        if (!f) {
            ok = false;
            return;
        }
        for (int i = 0; i < 4; i++) {
            g_vertex* v = s->find_or_add_vertex(p[i], nullptr);
            if (!v || !f->add_corner(v, p[i].x * 0.1f, p[i].z * 0.1f, 0, 0))
                ok = false;
        }
        if (!f->compute_plane(nullptr)) {
            s->delete_face(f, true);
            return;
        }
        if (f->pl.distance(inside) < 0.0f)
            f->reverse();
        room->add_face(f);
    };
    static const int sides[6][4] = { { 0, 1, 3, 2 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                     { 2, 3, 7, 6 }, { 0, 2, 6, 4 }, { 1, 3, 7, 5 } };
    for (int r = 0; r < n && ok; r++) {
        float x0 = static_cast<float>(r) * 10.0f, x1 = x0 + 10.0f;
        auto* room = new g_room(s, vector(x0, 0, 0), vector(x1, 10, 10));
        vector c[8];
        for (int i = 0; i < 8; i++)
            c[i] = vector(i & 1 ? x1 : x0, i & 2 ? 10.0f : 0.0f, i & 4 ? 10.0f : 0.0f);
        vector mid(x0 + 5.0f, 5.0f, 5.0f);
        for (const auto& side : sides) {
            vector p[4] = { c[side[0]], c[side[1]], c[side[2]], c[side[3]] };
            quad(room, p, mid);
        }
        for (int k = 0; k < extra && ok; k++) {
            vector o(x0 + 1.0f + unit(rng) * 8.0f, 1.0f + unit(rng) * 8.0f, 1.0f + unit(rng) * 8.0f);
            vector e1(unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f);
            vector e2(unit(rng) - 0.5f, unit(rng) - 0.5f, unit(rng) - 0.5f);
            vector p[4] = { o, o + e1 * 2.0f, o + e1 * 2.0f + e2 * 2.0f, o + e2 * 2.0f };
            quad(room, p, o + (e1 + e2) + e1.cross(e2));
        }
        if (!room->rebuild_tree())
            ok = false;
    }
    s->compute_bounds();
    if (!ok) {
        delete s;
        fail("%s", "rooms: the pools ran out");
        return;
    }
    replace_level(s);
    std::printf("made %d rooms\n", n);
}

void cmd_counts()
{
    if (!level) {
        fail("%s", "no level");
        return;
    }
    g_solid* s = level.get();
    std::printf("name \"%s\"\nfaces %d\nvertices %d\nrooms %d (detail %d)\nportals %d\nsurfaces %d\n"
                "scroll groups %d\npath nodes %d\nlightmap pages %d\n",
                s->name, s->faces.count, s->vertices.size(), s->rooms.size(), s->detail_rooms.size(),
                s->portals.size(), s->surfaces.size(), s->scroll_groups.size(), s->path_nodes.size(),
                g_lightmap_pages.size());
    std::printf("box %g %g %g  %g %g %g\nsphere %g %g %g radius %g\n", s->box_min.x, s->box_min.y, s->box_min.z,
                s->box_max.x, s->box_max.y, s->box_max.z, s->sphere_centre.x, s->sphere_centre.y,
                s->sphere_centre.z, s->sphere_radius);
}

void cmd_pools()
{
    g_pool_counts c = g_pool_in_use();
    std::printf("pools in use: g_face %d, g_face_vertex %d, g_vertex %d, g_bbox %d\n", c.faces, c.corners,
                c.vertices, c.nodes);
}

void cmd_ray(const std::vector<float>& a, uint32_t flags)
{
    if (!level) {
        fail("%s", "no level");
        return;
    }
    g_ray_query q;
    q.start = vector(a[0], a[1], a[2]);
    q.movement = vector(a[3], a[4], a[5]);
    q.radius = a.size() > 6 ? a[6] : 0.0f;
    q.flags = flags | G_RAY_LOCAL;
    g_ray_hit hit;
    level->ray_query(&q, &hit, true);
    if (hit.count == 0) {
        std::printf("ray miss\n");
        return;
    }
    // Adding 0 turns a negative zero into zero, so the output reads the same everywhere.
    vector p = hit.point + 0.0f, n = hit.normal + 0.0f;
    std::printf("ray hit face %d room %d fraction %.6g point %.6g %.6g %.6g normal %.6g %.6g %.6g %s\n",
                face_index(hit.face), hit.face->room ? hit.face->room->index : -1, hit.fraction, p.x, p.y, p.z, n.x,
                n.y, n.z, hit.kind ? "edge" : "plane");
}

void cmd_box(const std::vector<float>& a)
{
    if (!level) {
        fail("%s", "no level");
        return;
    }
    int n = g_solid_collect_box_faces(level.get(), vector(a[0], a[1], a[2]), vector(a[3], a[4], a[5]), nullptr);
    std::vector<int> indices;
    for (int i = 0; i < n; i++)
        indices.push_back(face_index(g_collected_faces.faces[i]));
    std::sort(indices.begin(), indices.end());
    std::printf("box %d faces%s", n, g_collected_faces.full ? " (full)" : "");
    for (int i : indices)
        std::printf(" %d", i);
    std::printf("\n");
}

void cmd_node(const std::vector<float>& a)
{
    if (!level)
        replace_level(new g_solid);
    auto* n = new g_path_node;
    n->base_position = n->working_position = vector(a[0], a[1], a[2]);
    n->clearance_radius = a.size() > 3 ? a[3] : 1.0f;
    n->clearance_height = a.size() > 4 ? a[4] : 2.0f;
    level->path_nodes.push(n);
    std::printf("node %d\n", level->path_nodes.size() - 1);
}

g_path_node* node_at(int i)
{
    return level && i >= 0 && i < level->path_nodes.size() ? level->path_nodes.at(i) : nullptr;
}

void cmd_link(int a, int b)
{
    g_path_node* na = node_at(a);
    g_path_node* nb = node_at(b);
    if (!na || !nb) {
        fail("%s", "link: no such node");
        return;
    }
    na->links.push_unique(nb);
}

void cmd_path(const std::vector<float>& a, int goal)
{
    g_path_node* g = node_at(goal);
    if (!g) {
        fail("%s", "path: no such goal node");
        return;
    }
    g_path_node start;
    start.base_position = start.working_position = vector(a[0], a[1], a[2]);
    g_path_request req;
    req.start = &start;
    req.goal = g;
    req.agent_radius = a.size() > 3 ? a[3] : 0.0f;
    req.agent_height = a.size() > 4 ? a[4] : 0.0f;
    req.solid = level.get();
    if (!g_path_find_path(&level->path_nodes, &req)) {
        std::printf("path none\n");
        return;
    }
    std::printf("path cost %.6g first nodes", g->distance);
    for (int i = 1; i < req.path_count; i++) {
        int index = level->path_nodes.find(req.path[i]);
        std::printf(" %d", index);
    }
    std::printf("\n");
}

std::vector<float> floats(std::istringstream& in)
{
    std::vector<float> out;
    float f;
    while (in >> f)
        out.push_back(f);
    return out;
}

void run_line(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd) || cmd[0] == '#')
        return;
    std::string name, word;
    if (cmd == "load" && (in >> name)) {
        cmd_load(name);
    } else if (cmd == "load-chunk" && (in >> name)) {
        int version = 0;
        if (!(in >> version))
            fail("%s", "load-chunk FILE VERSION");
        else
            cmd_load_chunk(name, version);
    } else if ((cmd == "save" || cmd == "save-chunk") && (in >> name)) {
        bool no_lightmaps = (in >> word) && word == "no-lightmaps";
        cmd_save(name, no_lightmaps, cmd == "save-chunk");
    } else if (cmd == "rooms") {
        int n = 0, extra = 0;
        unsigned seed = 1;
        in >> n >> extra >> seed;
        cmd_rooms(n, extra, seed);
    } else if (cmd == "counts") {
        cmd_counts();
    } else if (cmd == "pools") {
        cmd_pools();
    } else if (cmd == "ray") {
        std::vector<float> a;
        float f;
        for (int i = 0; i < 7 && (in >> f); i++)
            a.push_back(f);
        std::string hex;
        uint32_t flags = (in >> hex) ? static_cast<uint32_t>(std::strtoul(hex.c_str(), nullptr, 16)) : 0u;
        if (a.size() < 6)
            fail("%s", "ray X Y Z DX DY DZ [RADIUS [FLAGS]]");
        else
            cmd_ray(a, flags);
    } else if (cmd == "box") {
        std::vector<float> a = floats(in);
        if (a.size() != 6)
            fail("%s", "box X0 Y0 Z0 X1 Y1 Z1");
        else
            cmd_box(a);
    } else if (cmd == "node") {
        std::vector<float> a = floats(in);
        if (a.size() < 3)
            fail("%s", "node X Y Z [RADIUS HEIGHT]");
        else
            cmd_node(a);
    } else if (cmd == "link") {
        int a = -1, b = -1;
        in >> a >> b;
        cmd_link(a, b);
    } else if (cmd == "path") {
        std::vector<float> a;
        float f;
        for (int i = 0; i < 3 && (in >> f); i++)
            a.push_back(f);
        int goal = -1;
        in >> goal;
        for (int i = 0; i < 2 && (in >> f); i++)
            a.push_back(f);
        if (a.size() < 3)
            fail("%s", "path X Y Z GOAL [RADIUS HEIGHT]");
        else
            cmd_path(a, goal);
    } else if (cmd == "free") {
        replace_level(nullptr);
        g_lightmap_free_pages();
    } else {
        fail("unknown or incomplete command: %s", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2) {
        std::fprintf(stderr, "usage: tarnlevel [SCRIPT]   (commands from standard input without SCRIPT)\n");
        return 2;
    }
    char cwd[FILE_PATH_SIZE];
    if (!_getcwd(cwd, sizeof cwd)) {
        std::fprintf(stderr, "tarnlevel: no working directory\n");
        return 1;
    }
    file_init((std::string(cwd) + "\\").c_str(), false);
    file_add_path("", ".tga .pcx .qbm .qaf .m2v", 0);
    bm_init();
    // The graphics front end runs without a back end: nothing is drawn, and lightmap
    // pages keep their texels as the file holds them.
    gr_display.mode = GR_NO_BACKEND;

    FILE* script = stdin;
    if (argc == 2) {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(win32_disk_path(argv[1]), ec) ||
            !(script = win32_fopen(argv[1], "r"))) {
            std::fprintf(stderr, "tarnlevel: cannot read the script %s\n", argv[1]);
            return 1;
        }
    }
    std::string line;
    int c;
    while ((c = std::fgetc(script)) != EOF) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            run_line(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    if (!line.empty())
        run_line(line);
    if (script != stdin)
        std::fclose(script);
    std::fflush(stdout);
    replace_level(nullptr);
    g_lightmap_free_pages();
    return failed ? 1 : 0;
}
