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
//   ray X Y Z DX DY DZ [RADIUS [FLAGS]]   the nearest hit in the whole level (FLAGS
//                              in hex; 4 is always added: the level is its own space)
//   ray-collected ...          the same against the faces the last `box` collected
//   box X0 Y0 Z0 X1 Y1 Z1      the faces whose boxes overlap the box
//   node X Y Z [RADIUS HEIGHT] adds a path node; link A B links node A to node B
//   path X Y Z GOAL [RADIUS HEIGHT]   the route from a point to node GOAL
//   free                       forgets the level
//
// Lights, lightmaps, decals and procedural textures:
//
//   ambient R G B              the ambient light colour (1 1 1 at start)
//   light point X Y Z RADIUS R G B [dynamic] [shadows N]
//   light directional DX DY DZ R G B [dynamic]
//   light spot X Y Z DX DY DZ INNER OUTER RADIUS R G B [dynamic] [shadows N]
//   light tube X0 Y0 Z0 X1 Y1 Z1 RADIUS R G B [dynamic] [shadows N]
//                              a light (angles in degrees); prints its index
//   unlight N                  releases light N
//   lights                     the lights in use
//   relight MODE               lights every surface from the static lights: mode 0
//                              without shadows, 1 projected shadows, 2 traced shadows
//   pages PREFIX               writes every lightmap page as PREFIX_N.tga (24-bit):
//                              all of them, or none
//   decal X Y Z DX DY DZ W H [FLAGS]   a decal pressed along (DX, DY, DZ); FLAGS hex
//   decals                     the active decals and their pieces
//   decal-frame SECONDS        one decal update of that frame time
//   decal-reset                forgets every decal
//   proc W H KIND [BASE]       a procedural texture over the bitmap file BASE
//   proc-frame                 one frame in which every procedural texture is shown
//
// Blank lines and lines starting with '#' are skipped. A line longer than
// TARNLEVEL_LINE_LIMIT characters, a line with a word too many,
// a number out of range, or an edit that would move a vertex past +-1e9 is refused
// whole, and a refused line changes nothing: a level that fails to load or to be
// made leaves the level being edited as it was. The exit code is 1 when any command
// failed, else 0.
#include "g_solid/g_decal.h"
#include "platform/win32/win32_program.h"
#include "g_solid/g_light.h"
#include "g_solid/g_proc_texture.h"
#include "g_solid/g_csg.h"
#include "g_solid/g_edit.h"
#include "g_solid/g_solid.h"
#include "hosts/tarnlevel_file.h"
#include "hosts/tarnlevel_session.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/os/pool_switch.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <unordered_map>
#include <string>
#include <vector>

namespace {

std::unique_ptr<g_solid> level;
bool failed = false;
int failures = 0;
// The script and the number of the line being run (0 outside the script).
std::string script_name = "standard input";
int script_line = 0;
bool quiet = false;

void fail(const char* format, const char* detail)
{
    failed = true;
    failures++;
    if (quiet)
        return;
    // Results already printed come first when both streams go to one place.
    std::fflush(stdout);
    if (script_line > 0)
        std::fprintf(stderr, "tarnlevel: %s:%d: ", script_name.c_str(), script_line);
    else
        std::fprintf(stderr, "tarnlevel: ");
    std::fprintf(stderr, format, detail);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Numbers of the script ------------------------------------------------------------------
//
// Every number of a line is read by the readers below: the whole word is a finite
// number within the range the command can use, and a whole number is checked before
// it is converted. Positions, sizes and movements lie within +-1e9, so their squares
// and products stay finite in single precision. A word that fails refuses the line.

constexpr double NUMBER_LIMIT = 1e9;

// Thrown after the message: the line is refused and the script goes on.
struct line_refused {
};

[[noreturn]] void refuse(const std::string& text)
{
    fail("%s", text.c_str());
    throw line_refused{};
}

std::string range_text(double lo, double hi)
{
    char text[96];
    std::snprintf(text, sizeof text, "from %.9g to %.9g", lo, hi);
    return text;
}

double number_of(const std::string& word, double lo, double hi, const char* what)
{
    char* end = nullptr;
    double v = word.empty() ? 0.0 : std::strtod(word.c_str(), &end);
    if (word.empty() || !end || *end || !std::isfinite(v) || v < lo || v > hi)
        refuse(std::string(what) + ": \"" + word + "\" is not a number " + range_text(lo, hi));
    return v;
}

float real_of(const std::string& word, const char* what, double lo = -NUMBER_LIMIT, double hi = NUMBER_LIMIT)
{
    return static_cast<float>(number_of(word, lo, hi, what));
}

long long whole_of(const std::string& word, const char* what, double lo, double hi)
{
    double v = number_of(word, lo, hi, what);
    if (v != std::floor(v))
        refuse(std::string(what) + ": \"" + word + "\" is not a whole number");
    return static_cast<long long>(v);
}

int int_of(const std::string& word, const char* what, int lo, int hi)
{
    return static_cast<int>(whole_of(word, what, lo, hi));
}

bool next_word(std::istringstream& in, std::string* word)
{
    return static_cast<bool>(in >> *word);
}

// An optional number: `fallback` when the line has no more words.
float take_real(std::istringstream& in, float fallback, const char* what, double lo = -NUMBER_LIMIT,
                double hi = NUMBER_LIMIT)
{
    std::string w;
    return next_word(in, &w) ? real_of(w, what, lo, hi) : fallback;
}

int take_int(std::istringstream& in, int fallback, const char* what, int lo, int hi)
{
    std::string w;
    return next_word(in, &w) ? int_of(w, what, lo, hi) : fallback;
}

// A position an operation may leave a vertex at: finite and within the limits of the
// script's own numbers, so that every later sum and product stays finite.
bool position_ok(const vector& p)
{
    for (float c : { p.x, p.y, p.z })
        if (!(std::fabs(c) <= NUMBER_LIMIT))
            return false;
    return true;
}

// Nothing may follow the arguments a command takes.
void no_more(std::istringstream& in, const char* what)
{
    std::string w;
    if (next_word(in, &w))
        refuse(std::string(what) + ": unexpected \"" + w + "\"");
}

// The rest of the line, word by word.
std::vector<std::string> words(std::istringstream& in)
{
    std::vector<std::string> out;
    std::string w;
    while (next_word(in, &w))
        out.push_back(w);
    return out;
}

// The rest of the line, every word a number.
std::vector<float> floats(std::istringstream& in, const char* what)
{
    std::vector<float> out;
    std::string w;
    while (next_word(in, &w))
        out.push_back(real_of(w, what));
    return out;
}

// Flags in hexadecimal ("0x" may lead), 32 bits.
uint32_t hex_of(const std::string& word, const char* what)
{
    char* end = nullptr;
    unsigned long long v = word.empty() || word[0] == '-' || word[0] == '+' ? 0 : std::strtoull(word.c_str(), &end, 16);
    if (!end || *end || v > 0xFFFFFFFFull)
        refuse(std::string(what) + ": FLAGS is one hexadecimal number");
    return static_cast<uint32_t>(v);
}

// The whole file, refusing anything that is not a regular file and a file larger than
// `limit`, which is told from its size before it is read.
bool read_file(const std::string& name, uint64_t limit, std::vector<uint8_t>* out)
{
    std::string why = win32_read_input(name.c_str(), limit, out);
    if (why.empty())
        return true;
    if (why == std::strerror(ENOENT))
        fail("no such file: %s", name.c_str());
    else if (why == win32_output_verdict_text(WIN32_OUTPUT_NOT_A_FILE))
        fail("not a regular file: %s", name.c_str());
    else
        fail("%s", ("cannot read " + name + ": " + why).c_str());
    return false;
}

// The largest level file: its chunk size is a 32-bit count, and the chunk and the page
// block after the header are read as one stream of at most 2^31 - 1 bytes. A bare
// chunk is one such stream.
constexpr uint64_t TARNLEVEL_CHUNK_LIMIT = 0x7fffffffu;
constexpr uint64_t TARNLEVEL_FILE_LIMIT = 12 + TARNLEVEL_CHUNK_LIMIT;

// Writes a whole file through the output boundary: empty when it was written, else
// why not (nothing under the name has changed then). `*refused` tells whether the
// boundary refused the target before anything was written.
std::string write_whole_file(const std::string& name, const std::vector<uint8_t>& bytes, bool* refused)
{
    *refused = false;
    win32_output_file out;
    if (!out.open(name.c_str())) {
        *refused = out.verdict() != WIN32_OUTPUT_WRITABLE;
        return out.reason();
    }
    // flushed here, so that a full disk is said by the write that met it
    if (!out.write(bytes.data(), bytes.size()))
        return out.reason();
    if (std::fflush(out.stream()) != 0) {
        out.fail(errno);
        return out.reason();
    }
    if (!out.commit())
        return out.reason();
    return "";
}

bool write_file(const std::string& name, const std::vector<uint8_t>& bytes)
{
    bool refused = false;
    std::string why = write_whole_file(name, bytes, &refused);
    if (why.empty())
        return true;
    // refused before anything was written: the check says what the target is
    std::string text = refused ? name + " is " + why + ": not replaced" : "cannot write " + name + ": " + why;
    fail("%s", text.c_str());
    return false;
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
    // An operation under way finishes before its solid goes.
    while (g_csg_step()) {
    }
    g_collected_faces_reset();
    // Decals name the old level's rooms and faces: they go with it.
    g_decal_reset();
    g_decal_init();
    level.reset(s);
}

// A level read from a file or made anew takes the place of the level being edited
// only when it is complete: `made` reads it into the emptied page list, with the
// pages of the level being edited held aside meanwhile. A refused level leaves the
// level being edited, its pages, decals and collected faces as they were.
template <typename F>
bool replace_level_with(F&& made)
{
    std::vector<g_lightmap_page*> kept = tarnlevel_take_pages();
    std::unique_ptr<g_solid> fresh = made();
    std::vector<g_lightmap_page*> fresh_pages = tarnlevel_take_pages();
    tarnlevel_put_pages(kept);
    if (!fresh) {
        for (g_lightmap_page* p : fresh_pages)
            delete p;
        return false;
    }
    // The old level (and an operation under way on it) finishes with its own pages.
    replace_level(fresh.release());
    g_lightmap_free_pages();
    tarnlevel_put_pages(fresh_pages);
    return true;
}

// The records of the four pools that a solid holds: its faces, their corners, its
// vertices and the nodes of its rooms' trees and its face tree.
g_pool_counts records_of(const g_solid* s)
{
    g_pool_counts c{ 0, 0, 0, 0 };
    if (!s)
        return c;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        c.faces++;
        c.corners += f->corner_count();
    }
    c.vertices = s->vertices.size();
    std::vector<const g_bbox*> stack;
    for (int i = 0; i < s->rooms.size(); i++)
        stack.push_back(s->rooms.at(i)->tree);
    stack.push_back(s->face_tree);
    while (!stack.empty()) {
        const g_bbox* b = stack.back();
        stack.pop_back();
        if (!b)
            continue;
        c.nodes++;
        stack.push_back(b->child[0]);
        stack.push_back(b->child[1]);
    }
    return c;
}

std::map<std::string, std::unique_ptr<g_solid>> brushes;

// The records the brushes hold: what stays in the pools when the level goes.
g_pool_counts records_of_brushes()
{
    g_pool_counts c{ 0, 0, 0, 0 };
    for (const auto& [name, b] : brushes) {
        g_pool_counts one = records_of(b.get());
        c = { c.faces + one.faces, c.corners + one.corners, c.vertices + one.vertices, c.nodes + one.nodes };
    }
    return c;
}

constexpr g_pool_counts POOL_SIZES{ G_FACE_POOL_SIZE, G_FACE_VERTEX_POOL_SIZE, G_VERTEX_POOL_SIZE, G_BBOX_POOL_SIZE };

// The pools whose records `need` passes `room`, as "g_face 31200 of 30000, ..."; empty
// when every pool has room.
std::string pools_short(const g_pool_counts& need, const g_pool_counts& room)
{
    std::string text;
    auto one = [&](const char* name, int n, int r) {
        if (n > r)
            text += (text.empty() ? "" : ", ") + std::string(name) + " " + std::to_string(n) + " of " +
                    std::to_string(r);
    };
    one("g_face", need.faces, room.faces);
    one("g_face_vertex", need.corners, room.corners);
    one("g_vertex", need.vertices, room.vertices);
    one("g_bbox", need.nodes, room.nodes);
    return text;
}

g_pool_counts pool_peaks()
{
    return { g_face_read_peak(), g_face_vertex_read_peak(), g_vertex_read_peak(), g_bbox_read_peak() };
}

g_pool_counts minus(const g_pool_counts& a, const g_pool_counts& b)
{
    return { a.faces - b.faces, a.corners - b.corners, a.vertices - b.vertices, a.nodes - b.nodes };
}

// Whether work lost a face, a corner or a vertex to a full pool, or an array entry to
// memory that ran out, since `before`. A box tree that runs out of nodes hangs the rest
// of its faces on the node it reached, which loses nothing.
bool records_lost(const g_pool_counts& before)
{
    g_pool_counts now = g_pool_refusals();
    return now.faces != before.faces || now.corners != before.corners || now.vertices != before.vertices ||
           now.arrays != before.arrays;
}

// Loads a level in place of the level being edited: `made` reads it from the file's
// bytes into the emptied page list. The new level is built beside the one being
// edited where the pools hold both. Where they do not, the whole file is checked
// first (its level built with the pools let grow onto the heap, then dropped): a bad
// file, and a file that does not fit the pools alone, are refused with the level
// being edited as it was; a good one that fits replaces it, read again once the old
// level has gone. True when loaded; else `*refusal` is the message (with %s for the
// name), or empty for a bad file, which the caller names.
template <typename F>
bool load_level(F&& made, std::string* refusal)
{
    refusal->clear();
    g_pool_counts refused = g_pool_refusals();
    if (replace_level_with(made))
        return true;
    if (g_pool_refusals() == refused)
        return false;
    // The check: nothing of it stays, and the pools give their heap records back.
    g_pool_counts before = g_pool_in_use();
    pool_peaks();
    g_pool_counts refused_before_check = g_pool_refusals();
    bool was = os_pool_set_overflow_allowed(true);
    std::vector<g_lightmap_page*> kept = tarnlevel_take_pages();
    std::unique_ptr<g_solid> checked = made();
    std::vector<g_lightmap_page*> checked_pages = tarnlevel_take_pages();
    tarnlevel_put_pages(kept);
    os_pool_set_overflow_allowed(was);
    g_pool_counts need = minus(pool_peaks(), before);
    bool good = checked != nullptr;
    checked.reset();
    for (g_lightmap_page* p : checked_pages)
        delete p;
    g_pool_trim_overflow();
    // A record refused while the pools may grow means the heap had no room: the file
    // was not measured, whatever it holds.
    if (!(g_pool_refusals() == refused_before_check)) {
        *refusal = "the memory for checking %s ran out; the level being edited is as it was";
        return false;
    }
    if (!good)
        return false;
    // Box trees that run out of nodes hang their faces higher up and lose nothing: the
    // nodes are named where another pool is short, and decide nothing of their own.
    g_pool_counts deciding = need;
    deciding.nodes = 0;
    std::string short_of = pools_short(need, POOL_SIZES);
    if (!pools_short(deciding, POOL_SIZES).empty()) {
        *refusal = "the pools are too small for %s (" + short_of + ")";
        return false;
    }
    // What stays when the level being edited goes: the brushes. An operation under
    // way ends with its level, and what it holds goes with it.
    g_pool_counts room = minus(POOL_SIZES, records_of_brushes());
    short_of = pools_short(need, room);
    if (!pools_short(deciding, room).empty()) {
        *refusal = "the pools cannot hold %s beside the brushes kept (" + short_of + " free)";
        return false;
    }
    replace_level(nullptr);
    g_lightmap_free_pages();
    if (!replace_level_with(made)) {
        *refusal = "%s could not be read again: the level being edited is gone";
        return false;
    }
    return true;
}

// Whether a readable file starts as a level file does ("TLVL"): one that does not is
// refused before it is read whole.
bool starts_as_a_level(const std::string& name)
{
    win32_file_status status{};
    if (!win32_input_reason(name.c_str()).empty() || win32_stat(name.c_str(), &status) != 0 ||
        status.size > TARNLEVEL_FILE_LIMIT)
        return true;  // read_file says why
    FILE* fp = win32_fopen(name.c_str(), "rb");
    if (!fp)
        return true;
    char magic[4] = {};
    size_t got = std::fread(magic, 1, sizeof magic, fp);
    std::fclose(fp);
    return got == sizeof magic && std::memcmp(magic, "TLVL", 4) == 0;
}

void cmd_load(const std::string& name)
{
    if (!starts_as_a_level(name)) {
        fail("not a level file: %s", name.c_str());
        return;
    }
    std::vector<uint8_t> bytes;
    if (!read_file(name, TARNLEVEL_FILE_LIMIT, &bytes))
        return;
    std::string why, refusal;
    if (!load_level([&] { return tarnlevel_read_level(bytes.data(), bytes.size(), &why); }, &refusal)) {
        if (!refusal.empty())
            fail(("load: " + refusal).c_str(), name.c_str());
        else  // "not a level file: NAME", "bad level geometry in NAME"
            fail((why + (why == "not a level file" ? ": %s" : " in %s")).c_str(), name.c_str());
        return;
    }
    std::printf("loaded %s\n", name.c_str());
}

void cmd_load_chunk(const std::string& name, int version)
{
    std::vector<uint8_t> bytes;
    if (!read_file(name, TARNLEVEL_CHUNK_LIMIT, &bytes))
        return;
    std::string refusal;
    bool ok = load_level(
        [&] {
            typed_stream s;
            s.attach_memory(bytes.data(), static_cast<int>(bytes.size()), name.c_str());
            s.set_version(version);
            return std::unique_ptr<g_solid>(g_solid_load(&s, nullptr));
        },
        &refusal);
    if (!ok) {
        fail((refusal.empty() ? std::string("bad level geometry in %s") : "load-chunk: " + refusal).c_str(),
             name.c_str());
        return;
    }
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
    // Built beside the level being edited, which stays when the pools cannot hold both.
    auto* s = new g_solid;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // x, then y, then z: drawn in statements of their own, as a call's arguments are
    // evaluated in an order each compiler chooses
    auto draw_xyz = [&] {
        float x = unit(rng);
        float y = unit(rng);
        float z = unit(rng);
        return vector(x, y, z);
    };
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
            vector u = draw_xyz(), d1 = draw_xyz(), d2 = draw_xyz();
            vector o(x0 + 1.0f + u.x * 8.0f, 1.0f + u.y * 8.0f, 1.0f + u.z * 8.0f);
            vector e1 = d1 - vector(0.5f, 0.5f, 0.5f);
            vector e2 = d2 - vector(0.5f, 0.5f, 0.5f);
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
    // The box and sphere of the level as it stands: operations and edits move
    // vertices without keeping them.
    if (s->vertices.size() > 0) {
        s->compute_bounds();
    } else {
        s->box_min.zero();
        s->box_max.zero();
        s->compute_bounding_sphere();
    }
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

// Sizes (radii, heights) are never negative: false, after a message, for one that is.
bool sizes_ok(const std::vector<float>& a, size_t first, const char* what)
{
    for (size_t i = first; i < a.size(); i++) {
        if (!(a[i] >= 0.0f)) {
            fail("%s: a radius or height is never negative", what);
            return false;
        }
    }
    return true;
}

// A ray line: six numbers, an optional radius, optional flags in hexadecimal ("0x"
// may lead). False, after a message, for anything else.
bool parse_ray(std::istringstream& in, std::vector<float>* a, uint32_t* flags)
{
    std::vector<std::string> w = words(in);
    if (w.size() < 6) {
        fail("%s", "ray X Y Z DX DY DZ [RADIUS [FLAGS]]");
        return false;
    }
    if (w.size() > 8)
        refuse("ray: FLAGS is one hexadecimal number");
    for (size_t i = 0; i < w.size() && i < 7; i++)
        a->push_back(real_of(w[i], "ray"));
    *flags = w.size() == 8 ? hex_of(w[7], "ray") : 0;
    return sizes_ok(*a, 6, "ray");
}

// `ray` answers against the whole level; `ray-collected` against the faces the last
// `box` collected only (the engine's own shortcut for repeated queries in one place).
void cmd_any_ray(std::istringstream& in, bool collected)
{
    std::vector<float> a;
    uint32_t flags = 0;
    if (!parse_ray(in, &a, &flags))
        return;
    if (!collected)
        g_collected_faces_reset();
    cmd_ray(a, flags);
}

// The newest layout is the highest version a chunk may claim; 40 the oldest.
constexpr int TARNLEVEL_OLDEST_CHUNK = 40;


// Lights, lightmaps, decals and procedural textures -----------------------------------


// Leading numbers of the words, then the optional "dynamic" and "shadows N".
bool light_args(const std::vector<std::string>& w, size_t first, size_t count, std::vector<float>* nums,
                bool* dynamic, uint32_t* shadows)
{
    *dynamic = false;
    *shadows = 1;
    for (size_t i = 0; i < count; i++) {
        if (first + i >= w.size())
            return false;
        nums->push_back(real_of(w[first + i], "light"));
    }
    for (size_t i = first + count; i < w.size(); i++) {
        if (w[i] == "dynamic") {
            *dynamic = true;
        } else if (w[i] == "shadows" && i + 1 < w.size()) {
            *shadows = static_cast<uint32_t>(whole_of(w[++i], "light: shadows", 0, 4294967295.0));
        } else {
            return false;
        }
    }
    return true;
}

void cmd_light(std::istringstream& in)
{
    std::vector<std::string> w = words(in);
    std::vector<float> a;
    bool dyn = false;
    uint32_t shadows = 1;
    int index = -2;
    const float deg = 0.017453292f;
    auto reach = [](float radius) {
        if (!(radius > 0.0f))
            refuse("light: the radius is above 0");
    };
    auto direction = [](const vector& d) {
        if (d.is_zero())
            refuse("light: the direction is not zero");
    };
    if (w.empty()) {
    } else if (w[0] == "point" && light_args(w, 1, 7, &a, &dyn, &shadows)) {
        vector p(a[0], a[1], a[2]);
        reach(a[3]);
        index = g_light_create_point(&p, a[3], 1.0f, a[4], a[5], a[6], dyn, shadows, 0);
    } else if (w[0] == "directional" && light_args(w, 1, 6, &a, &dyn, &shadows)) {
        vector d(a[0], a[1], a[2]);
        direction(d);
        index = g_light_create_directional(&d, 1.0f, a[3], a[4], a[5], dyn, shadows, 0);
    } else if (w[0] == "spot" && light_args(w, 1, 12, &a, &dyn, &shadows)) {
        vector p(a[0], a[1], a[2]), d(a[3], a[4], a[5]);
        direction(d);
        reach(a[8]);
        // Full cone angles: the outer one below 180 degrees, the inner one within it.
        if (!(a[6] >= 0.0f && a[6] <= a[7] && a[7] < 180.0f))
            refuse("light: spot angles lie in 0 <= INNER <= OUTER < 180");
        d.normalize_safe();
        index = g_light_create_spot(&p, &d, a[6] * deg, a[7] * deg, a[8], 1.0f, a[9], a[10], a[11], dyn, shadows, 0.0f,
                                    0, false);
    } else if (w[0] == "tube" && light_args(w, 1, 10, &a, &dyn, &shadows)) {
        vector p(a[0], a[1], a[2]), e(a[3], a[4], a[5]);
        reach(a[6]);
        index = g_light_create_tube(&p, &e, a[6], 1.0f, a[7], a[8], a[9], dyn, shadows, 0);
    }
    if (index == -2)
        fail("%s", "light point|directional|spot|tube ... (see the usage at the top)");
    else if (index < 0)
        fail("%s", "light: every light record is in use");
    else
        std::printf("light %d\n", index);
}

void cmd_lights()
{
    static const char* kinds[] = { "free", "directional", "point", "spot", "tube" };
    for (int i = 0; i < G_LIGHT_MAX; i++) {
        const g_light* l = g_light_get(i);
        if (!l)
            continue;
        std::printf("light %d %s at %g %g %g radius %g colour %g %g %g%s shadows %u\n", i, kinds[l->type], l->pos.x,
                    l->pos.y, l->pos.z, l->radius, l->r, l->g, l->b, l->dynamic ? " dynamic" : "", l->shadows);
    }
}

void cmd_relight(int mode)
{
    if (!level) {
        fail("%s", "relight: no level");
        return;
    }
    if (mode < 0 || mode > 2) {
        fail("%s", "relight MODE: 0, 1 or 2");
        return;
    }
    // Baking reads every static light: the lights' caches take the static list while
    // the pools' overflow switch is on.
    bool was = os_pool_set_overflow_allowed(true);
    level->light_surfaces(mode, nullptr, nullptr);
    os_pool_set_overflow_allowed(was);
    std::printf("relit %d surfaces in mode %d\n", level->surfaces.size(), mode);
}

// A page as an uncompressed 24-bit Targa, rows from the top.
std::vector<uint8_t> targa_of(const g_lightmap_page* page)
{
    std::vector<uint8_t> out(18, 0);
    out[2] = 2;  // uncompressed true colour
    out[12] = static_cast<uint8_t>(page->width);
    out[13] = static_cast<uint8_t>(page->width >> 8);
    out[14] = static_cast<uint8_t>(page->height);
    out[15] = static_cast<uint8_t>(page->height >> 8);
    out[16] = 24;
    out[17] = 0x20;  // rows from the top
    out.reserve(out.size() + static_cast<size_t>(page->width) * static_cast<size_t>(page->height) * 3);
    for (int i = 0; i < page->width * page->height; i++) {
        const uint8_t* t = page->texels + i * 3;
        out.push_back(t[2]);
        out.push_back(t[1]);
        out.push_back(t[0]);
    }
    return out;
}

// The set of pages on disk matches the level or is not written: every page's name is
// checked before any page is written, and the pages are put in place only when every
// one is written; a failure leaves every file as it was.
void cmd_pages(const std::string& prefix)
{
    std::vector<std::pair<std::string, const g_lightmap_page*>> pages;
    for (int i = 0; i < g_lightmap_pages.size(); i++) {
        const g_lightmap_page* p = g_lightmap_pages.at(i);
        if (!p->texels || p->width <= 0 || p->height <= 0 || p->width > 65535 || p->height > 65535)
            continue;
        pages.emplace_back(prefix + "_" + std::to_string(i) + ".tga", p);
    }
    for (const auto& [name, page] : pages) {
        size_t cut = name.find_last_of("/\\");
        std::string base = cut == std::string::npos ? name : name.substr(cut + 1);
        std::string why;
        if (base.size() > NAME_MAX)
            why = std::strerror(ENAMETOOLONG);
        else if (win32_output_verdict v = win32_check_output(name.c_str()); v != WIN32_OUTPUT_WRITABLE)
            why = win32_output_verdict_text(v);
        if (!why.empty()) {
            std::string text = "pages: cannot write " + name + ": " + why + "; no page written";
            fail("%s", text.c_str());
            return;
        }
    }
    // Every page under its temporary name first; the set is put in place only whole.
    win32_output_set set;
    for (const auto& [name, page] : pages) {
        win32_output_file* out = set.open(name.c_str());
        std::vector<uint8_t> bytes = out ? targa_of(page) : std::vector<uint8_t>();
        // flushed here, so that a full disk is said by the write that met it
        if (out && out->write(bytes.data(), bytes.size()) && std::fflush(out->stream()) != 0)
            out->fail(errno);
        if (!out || out->failed()) {
            std::string text =
                "pages: cannot write " + name + ": " + (out ? out->reason() : set.reason()) + "; no page written";
            fail("%s", text.c_str());
            return;
        }
    }
    if (!set.commit()) {
        std::string text = "pages: cannot write " + set.failed_name() + ": " + set.reason() + "; no page written";
        fail("%s", text.c_str());
        return;
    }
    std::printf("pages %zu written\n", pages.size());
}

void cmd_decal(const std::vector<float>& a, uint32_t flags)
{
    if (!level) {
        fail("%s", "decal: no level");
        return;
    }
    vector pos(a[0], a[1], a[2]), dir(a[3], a[4], a[5]), size(a[6], a[7], a.size() > 8 ? a[8] : 1.0f);
    if (dir.is_zero() || !dir.is_valid()) {
        fail("%s", "decal: the direction is zero");
        return;
    }
    matrix m;
    m.set_from_direction(dir);
    g_room* room = level->rooms.size() ? level->room_of_point(pos) : nullptr;
    g_decal* d = g_decal_create(level.get(), room, nullptr, &pos, &m, &size, -1, 255,
                                flags | G_DECAL_KEEP_ORIENTATION, 0, 1.0f);
    if (!d)
        fail("%s", "decal: refused (a side of 0, or no record free)");
    else
        std::printf("decal pieces %d\n", d->poly_count);
}

void cmd_decals()
{
    g_decal* first;
    int count;
    g_decal_get_active(&first, &count);
    std::printf("decals %d pieces %d\n", count, g_decal_polys_in_use());
}

void cmd_proc(int w, int h, int kind, const std::string& base_name)
{
    static bool ready = false;
    if (!ready) {
        g_proc_texture_init();
        ready = true;
    }
    int base = base_name.empty() ? -1 : bm_load(base_name.c_str(), -1, true);
    int index = g_proc_texture_create(w, h, kind, base);
    if (index < 0) {
        fail("%s", "proc: refused (a side outside 1..256, no base or fallback, or 16 in use)");
        return;
    }
    int pw = 0, ph = 0;
    g_proc_texture_get_size(index, &pw, &ph);
    std::printf("proc %d %dx%d\n", index, pw, ph);
}

void cmd_proc_frame()
{
    frametime_frame_count++;
    for (int i = 0; i < G_PROC_TEXTURE_MAX; i++)
        if (g_proc_texture_get(i))
            g_proc_texture_mark_used(g_proc_texture_get_bitmap(i));
    g_proc_texture_update_all();
    int updated = 0;
    for (int i = 0; i < G_PROC_TEXTURE_MAX; i++)
        if (g_proc_texture* t = g_proc_texture_get(i))
            updated += t->last_update == frametime_frame_count;
    std::printf("proc-frame %d updated\n", updated);
}

// The commands of this section; false when the line is not one of them.
bool run_light_line(const std::string& cmd, std::istringstream& in)
{
    std::string word;
    if (cmd == "ambient") {
        std::vector<float> a = floats(in, "ambient");
        if (a.size() != 3)
            fail("%s", "ambient R G B");
        else
            g_light_set_ambient(a[0], a[1], a[2]);
    } else if (cmd == "light") {
        cmd_light(in);
    } else if (cmd == "unlight") {
        int n = take_int(in, -1, "unlight", -1, G_LIGHT_MAX);
        no_more(in, "unlight");
        if (!g_light_get(n))
            fail("%s", "unlight N: a light in use");
        else
            g_light_release(n, false);
    } else if (cmd == "lights") {
        no_more(in, "lights");
        cmd_lights();
    } else if (cmd == "relight") {
        int mode = take_int(in, -1, "relight", INT32_MIN, INT32_MAX);
        no_more(in, "relight");
        cmd_relight(mode);
    } else if (cmd == "pages") {
        if (!(in >> word)) {
            fail("%s", "pages PREFIX");
        } else {
            no_more(in, "pages");
            cmd_pages(word);
        }
    } else if (cmd == "decal") {
        std::vector<std::string> w = words(in);
        std::vector<float> a;
        for (size_t i = 0; i < w.size() && i < 8; i++)
            a.push_back(real_of(w[i], "decal"));
        if (w.size() > 9)
            refuse("decal: FLAGS is one hexadecimal number");
        uint32_t flags = w.size() == 9 ? hex_of(w[8], "decal") : 0u;
        if (a.size() < 8)
            fail("%s", "decal X Y Z DX DY DZ W H [FLAGS]");
        else
            cmd_decal(a, flags);
    } else if (cmd == "decals") {
        no_more(in, "decals");
        cmd_decals();
    } else if (cmd == "decal-frame") {
        float t = take_real(in, -1.0f, "decal-frame", 0.0, 3600.0);
        no_more(in, "decal-frame");
        if (!(t >= 0.0f)) {
            fail("%s", "decal-frame SECONDS");
        } else {
            frametime = t;
            g_decal_update();
            cmd_decals();
        }
    } else if (cmd == "decal-reset") {
        no_more(in, "decal-reset");
        g_decal_reset();
        g_decal_init();
    } else if (cmd == "proc") {
        std::vector<std::string> w = words(in);
        if (w.size() < 3 || w.size() > 4) {
            fail("%s", "proc W H KIND [BASE]");
        } else {
            int width = int_of(w[0], "proc", 1, 256), height = int_of(w[1], "proc", 1, 256);
            int kind = int_of(w[2], "proc", INT32_MIN, INT32_MAX);
            std::string base = w.size() == 4 ? w[3] : "";
            // The bitmap manager stops the program on a name of no image kind.
            int type = base.empty() ? BM_TYPE_TGA : bm_type_from_name(base.c_str());
            if (type == BM_TYPE_NONE || type == BM_TYPE_USER)
                refuse("proc: BASE names no image kind: " + base);
            cmd_proc(width, height, kind, base);
        }
    } else if (cmd == "proc-frame") {
        no_more(in, "proc-frame");
        cmd_proc_frame();
    } else {
        return false;
    }
    return true;
}

// Building by CSG and editing --------------------------------------------------------------
//
//   brush NAME KIND ARGS...     a primitive solid kept under a name; KIND and ARGS:
//                               box SX SY SZ [NX NY NZ], wedge H LX LZ,
//                               cylinder SIDES R H [SEGMENTS], cone SIDES R H,
//                               sphere SIDES R RINGS, disc SIDES R, mesh NAME.q3d
//   primitive KIND ARGS...      a new level made of one primitive (its one room)
//   csg OP BRUSH X Y Z [SCALE [HEADING]]        the whole operation
//   csg-start OP BRUSH X Y Z [SCALE [HEADING]]  starts it; csg-step [N] runs N steps
//   csg-bound N                 later operations cut at most N times (0: the bound
//                               their pairs of faces give)
//   edit OPERATION [ARGS]       on the level's selection (see select)
//   select all|none|id N|face I [toggle]|vertices|vertex I [toggle]
//   texture-mode M, texture-scale S
//   mass [DENSITY]              mass properties (moves the level to its centre of mass)
//   build-rooms                 rooms and portals anew from the faces
//   lightmaps DENSITY [grouped] lightmap surfaces anew
//   summary                     rooms with their faces and portals

// The placement of a started operation lives until its last step.
vector csg_offset;
matrix csg_orientation;
std::string csg_brush;

// A primitive from KIND and its numbers; null when the builder refuses its numbers or
// the pools ran out (`ran_out` tells which). Every word of the line is read first: a
// line with more words than its kind takes is refused.
g_solid* make_primitive(std::istringstream& in, bool* ran_out)
{
    *ran_out = false;
    std::string kind;
    in >> kind;
    std::vector<float> a;
    std::string mesh;
    if (kind == "mesh") {
        in >> mesh;
        no_more(in, "mesh");
    } else {
        a = floats(in, kind.c_str());
    }
    // Each kind with the fewest and the most numbers it takes.
    struct form {
        const char* kind;
        size_t least, most;
    };
    static const form forms[] = { { "box", 3, 6 },  { "wedge", 3, 3 },  { "cylinder", 3, 4 },
                                  { "cone", 3, 3 }, { "sphere", 3, 3 }, { "disc", 2, 2 } };
    if (kind != "mesh") {
        const form* f = nullptr;
        for (const form& k : forms)
            if (kind == k.kind)
                f = &k;
        if (!f || a.size() < f->least)
            return nullptr;
        if (a.size() > f->most)
            refuse(kind + ": takes at most " + std::to_string(f->most) + " numbers");
    }
    // Counts (sides, rings, segments) are whole numbers; the primitive checks their range.
    auto i = [&](size_t k, int d) {
        if (k >= a.size())
            return d;
        if (a[k] != std::floor(a[k]))
            refuse(kind + ": a count is a whole number");
        return static_cast<int>(a[k]);
    };
    int sides = kind == "box" || kind == "wedge" || kind == "mesh" ? 0 : i(0, 0);
    int n1 = kind == "box" ? i(3, 0) : kind == "cylinder" ? i(3, 0) : kind == "sphere" ? i(2, 0) : 0;
    int n2 = kind == "box" ? i(4, 0) : 0, n3 = kind == "box" ? i(5, 0) : 0;
    // The pools' refusals tell whether a builder that gave up ran out of records.
    g_pool_counts refused = g_pool_refusals();
    g_solid* made = nullptr;
    if (kind == "mesh")
        made = g_solid_create_hardcoded(mesh.c_str());
    else if (kind == "box")
        made = g_solid_create_box(a[0], a[1], a[2], n1, n2, n3);
    else if (kind == "wedge")
        made = g_solid_create_wedge(a[0], a[1], a[2]);
    else if (kind == "cylinder")
        made = g_solid_create_cylinder(sides, a[1], a[2], n1);
    else if (kind == "cone")
        made = g_solid_create_cone(sides, a[1], a[2]);
    else if (kind == "sphere")
        made = g_solid_create_sphere(sides, a[1], n1);
    else
        made = g_solid_create_disc(sides, a[1]);
    if (!made)
        *ran_out = !(g_pool_refusals() == refused);
    return made;
}

bool csg_arguments(std::istringstream& in, int* op, g_solid** brush, float* scale)
{
    std::string op_word, name;
    if (!next_word(in, &op_word) || !next_word(in, &name)) {
        fail("%s", "csg OP BRUSH X Y Z [SCALE [HEADING]]");
        return false;
    }
    *op = int_of(op_word, "csg: OP", 0, 7);
    std::vector<float> a = floats(in, "csg");
    if (a.size() > 3 && a[3] < 0.0f)
        refuse("csg: the scale is never negative");
    // The machine leaves a brush at its own size for a scale of 0.0001 or less: such a
    // scale is refused rather than carved full size.
    if (a.size() > 3 && !(a[3] > 0.0001f))
        refuse("csg: the scale lies above 0.0001");
    auto it = brushes.find(name);
    if (!level || it == brushes.end() || a.size() < 3 || a.size() > 5) {
        fail("csg: no level, no brush or bad arguments: %s", name.c_str());
        return false;
    }
    vector offset(a[0], a[1], a[2]);
    float s = a.size() > 3 ? a[3] : 0.0f;
    matrix orientation;
    orientation.set_identity();
    if (a.size() > 4)
        orientation.set_angles(0.0f, 0.0f, a[4] * 0.017453292f);
    // The brush's corners, placed as the machine places them, stay within the limits.
    g_solid* b = it->second.get();
    for (int i = 0; i < b->vertices.size(); i++) {
        vector p = b->vertices.at(i)->position.rotate_by_transpose(orientation);
        if (s > 0.0001f)
            p *= s;
        if (!position_ok(p + offset))
            refuse("csg: the placed brush would leave the limits of +-1e9");
    }
    *brush = b;
    *scale = s;
    csg_brush = name;
    csg_offset = offset;
    csg_orientation = orientation;
    return true;
}

// The level file of the level as it was before the operation under way: an operation
// that leaves the geometry undecided (its cutting reached its bound), or that ran out
// of records part-way (its start checks the pools against an estimate only), is
// refused, and the level put back from it.
std::vector<uint8_t> csg_before;
bool csg_lost_records = false;
// A carve or dig under way into a level that was closed: its result must be closed too.
bool csg_held_closed = false;

// What the level file does not hold and a refused operation puts back as well: the
// selection, by the places of its faces and vertices in their lists (which the file
// keeps), and the decals, in their order, with their rooms by index.
struct kept_decal {
    vector pos, size;
    matrix orient;
    int room_a, room_b;
    int32_t bitmap, id;
    uint8_t alpha;
    uint32_t flags;
    float tile, life;
};
struct csg_extras {
    std::vector<int> faces, vertices;
    // The faces' bitmaps: a face without one loads with the missing-texture bitmap.
    std::vector<int32_t> bitmaps;
    std::vector<kept_decal> decals;
} csg_kept;

csg_extras extras_of(const g_solid* s)
{
    csg_extras e;
    std::unordered_map<const g_face*, int> place;
    int i = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        place[f] = i++;
        e.bitmaps.push_back(f->attr.bitmap);
    }
    for (int k = 0; k < s->selected_faces.size(); k++)
        e.faces.push_back(place[s->selected_faces.at(k)]);
    std::unordered_map<const g_vertex*, int> index;
    for (int v = 0; v < s->vertices.size(); v++)
        index[s->vertices.at(v)] = v;
    for (int k = 0; k < s->selected_vertices.size(); k++)
        e.vertices.push_back(index[s->selected_vertices.at(k)]);
    g_decal* d;
    int count;
    g_decal_get_active(&d, &count);
    for (int k = 0; k < count; k++, d = d->next)
        e.decals.push_back({ d->pos, d->size, d->orient, d->room_a ? d->room_a->index : -1,
                             d->room_b ? d->room_b->index : -1, d->bitmap, d->id, d->alpha, d->flags, d->tile,
                             d->life });
    return e;
}

// Puts the selection and decals of `e` onto the level read back from its file.
void put_back_extras(g_solid* s, const csg_extras& e)
{
    std::vector<g_face*> faces;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        if (faces.size() < e.bitmaps.size())
            f->attr.bitmap = e.bitmaps[faces.size()];
        faces.push_back(f);
    }
    s->clear_face_selection();
    s->clear_vertex_selection();
    for (int i : e.faces)
        if (i >= 0 && i < static_cast<int>(faces.size()))
            s->selected_faces.push(faces[static_cast<size_t>(i)]);
    for (int i : e.vertices)
        if (i < s->vertices.size())
            s->selected_vertices.push(s->vertices.at(i));
    auto room = [&](int i) { return i >= 0 && i < s->rooms.size() ? s->rooms.at(i) : nullptr; };
    const uint32_t passing = G_DECAL_REMOVE | G_DECAL_RECREATE;
    for (const kept_decal& k : e.decals) {
        // Made again where it was, facing as it faced; then its age and fade as they were.
        uint32_t flags = k.flags & ~passing;
        g_decal* d = g_decal_create(s, room(k.room_a), room(k.room_b), &k.pos, &k.orient, &k.size, k.bitmap, k.alpha,
                                    flags | G_DECAL_KEEP_ORIENTATION, k.id, k.tile);
        if (d) {
            d->flags = flags;
            d->life = k.life;
        }
    }
}

// After an operation has ended: whether its result stays. Otherwise the level is put
// back as it was and the line refused.
bool csg_result_kept(const char* command)
{
    bool lost = csg_lost_records;
    csg_lost_records = false;
    bool opened = !g_csg_undecided() && !lost && csg_held_closed && !level->closed();
    if (!g_csg_undecided() && !lost && !opened) {
        csg_before.clear();
        csg_kept = {};
        return true;
    }
    std::vector<uint8_t> before = std::move(csg_before);
    csg_before.clear();
    std::string refusal;
    csg_extras extras = std::move(csg_kept);
    csg_kept = {};
    if (load_level([&] {
            std::string why;
            return tarnlevel_read_level(before.data(), before.size(), &why);
        }, &refusal))
        put_back_extras(level.get(), extras);
    fail("%s", (std::string(command) + (lost     ? ": refused (the pools ran out part-way)"
                                        : opened ? ": refused (the cuts would leave the level open)"
                                                 : ": refused (the cuts could not be decided)") +
                "; the level is as it was")
                       .c_str());
    return false;
}

void cmd_csg(std::istringstream& in, bool whole)
{
    int op = 0;
    g_solid* brush = nullptr;
    float scale = 0.0f;
    if (g_csg_busy()) {
        fail("%s", "csg: an operation is under way");
        return;
    }
    if (!csg_arguments(in, &op, &brush, &scale))
        return;
    csg_before = tarnlevel_write_level(level.get(), false);
    csg_kept = extras_of(level.get());
    csg_held_closed = (op == 1 || op == 3) && level->closed();
    g_pool_counts refused = g_pool_refusals();
    bool ok = whole ? g_csg_run(level.get(), brush, op, 0, &csg_offset, &csg_orientation, nullptr, 0, scale, nullptr,
                                0, nullptr, nullptr)
                    : g_csg_start(level.get(), brush, op, 0, &csg_offset, &csg_orientation, nullptr, 0, scale,
                                  nullptr, 0, nullptr, nullptr);
    csg_lost_records = records_lost(refused);
    if (!ok) {
        csg_before.clear();
        fail("%s", "csg: refused (the pools cannot hold the result)");
        return;
    }
    g_collected_faces_reset();
    if (whole && !csg_result_kept("csg"))
        return;
    if (whole)
        std::printf("csg %d %s: faces %d vertices %d rooms %d portals %d\n", op, csg_brush.c_str(),
                    level->faces.count, level->vertices.size(), level->rooms.size(), level->portals.size());
    else
        std::printf("csg %d %s started\n", op, csg_brush.c_str());
}

void cmd_csg_step(int n)
{
    for (int i = 0; i < n; i++) {
        if (!g_csg_busy()) {
            std::printf("csg idle\n");
            return;
        }
        const char* name = g_csg_step_names[g_csg_state.step & 7];
        g_pool_counts refused = g_pool_refusals();
        bool more = g_csg_step();
        csg_lost_records = csg_lost_records || records_lost(refused);
        std::printf("csg step \"%s\"%s\n", name, more ? "" : " (done)");
        if (!more && !csg_result_kept("csg-step"))
            return;
        if (!more)
            std::printf("faces %d vertices %d rooms %d portals %d\n", level->faces.count, level->vertices.size(),
                        level->rooms.size(), level->portals.size());
    }
}

g_face* face_at(int index)
{
    int i = 0;
    for (g_face* f = level->faces.first; f; f = g_solid_face_list::next(f), i++)
        if (i == index)
            return f;
    return nullptr;
}

void cmd_select(std::istringstream& in)
{
    const char* usage = "select all|none|id N|face I [toggle]|vertices|vertex I [toggle]";
    std::string what;
    next_word(in, &what);
    std::string number;
    bool numbered = (what == "id" || what == "face" || what == "vertex") && next_word(in, &number);
    int n = numbered ? int_of(number, "select", INT32_MIN, INT32_MAX) : -1;
    // Only `face I` and `vertex I` take a further word, and only the word "toggle".
    bool toggle = false;
    std::string extra;
    if ((what == "face" || what == "vertex") && numbered && next_word(in, &extra)) {
        if (extra != "toggle")
            refuse("select " + what + " I [toggle]: unexpected \"" + extra + "\"");
        toggle = true;
    }
    no_more(in, "select");
    if (what == "all") {
        level->select_all_faces();
    } else if (what == "none") {
        level->clear_face_selection();
        level->clear_vertex_selection();
    } else if (what == "id" && numbered) {
        level->select_faces_with_id(n);
    } else if (what == "face" && face_at(n)) {
        level->select_face(face_at(n), toggle);
    } else if (what == "vertices") {
        level->select_vertices_of_selected_faces();
    } else if (what == "vertex" && n >= 0 && n < level->vertices.size()) {
        level->select_vertex(level->vertices.at(n), toggle);
    } else {
        fail("%s", usage);
        return;
    }
    std::printf("selected faces %d vertices %d\n", level->selected_faces.size(), level->selected_vertices.size());
}

// Whether the edits that move or make vertices leave every position within the
// limits: each new position is worked out the way the operation works it out.
bool edit_keeps_positions(g_solid* s, const std::string& op, const std::vector<float>& a)
{
    auto n = [&](size_t i, float d) { return i < a.size() ? a[i] : d; };
    if (op == "scale-vertices") {
        if (s->selected_vertices.size() == 0)
            return true;
        vector centre(0, 0, 0);
        for (int i = 0; i < s->selected_vertices.size(); i++)
            centre += s->selected_vertices.at(i)->position;
        centre = centre / static_cast<float>(s->selected_vertices.size());
        float factor = n(0, 1.0f);
        for (int i = 0; i < s->selected_vertices.size(); i++)
            if (!position_ok(centre + (s->selected_vertices.at(i)->position - centre) * factor))
                return false;
        return position_ok(centre);
    }
    if (op == "bevel") {
        float factor = n(0, 0.5f);
        for (int i = 0; i < s->selected_faces.size(); i++) {
            const g_face* f = s->selected_faces.at(i);
            vector c = g_face_corner_centre(f);
            bool ok = position_ok(c);
            g_for_each_corner(f, [&](g_face_vertex* k) { ok = ok && position_ok(c + (k->vertex->position - c) * factor); });
            if (!ok)
                return false;
        }
        return true;
    }
    if (op == "extrude-faces") {
        float distance = n(0, 1.0f), inset = n(1, 0.0f);
        bool flip = n(2, 0.0f) != 0.0f;
        for (int i = 0; i < s->selected_faces.size(); i++) {
            const g_face* f = s->selected_faces.at(i);
            vector offset = f->pl.normal * (flip ? -distance : distance);
            bool ok = true;
            g_for_each_corner(f, [&](g_face_vertex* c) {
                vector e1 = c->next->vertex->position - c->vertex->position;
                vector e2 = c->prev->vertex->position - c->vertex->position;
                e1.normalize_safe();
                e2.normalize_safe();
                ok = ok && position_ok(c->vertex->position + e1 * inset + e2 * inset + offset);
            });
            if (!ok)
                return false;
        }
        return true;
    }
    return true;
}

// A stand-in of the level for measuring an edit: its vertices, its faces with their
// corners, planes and rooms in the same order, the rooms' trees built afresh and the
// selections. An edit run on it takes the records the same edit takes on the level.
std::unique_ptr<g_solid> twin_of(const g_solid* s)
{
    auto out = std::make_unique<g_solid>();
    std::unordered_map<const g_vertex*, g_vertex*> vertex_of;
    std::unordered_map<const g_face*, g_face*> face_of;
    for (int i = 0; i < s->vertices.size(); i++) {
        g_vertex* v = out->add_vertex(s->vertices.at(i)->position);
        if (!v)
            return nullptr;
        vertex_of[s->vertices.at(i)] = v;
    }
    std::vector<g_room*> rooms;
    for (int i = 0; i < s->rooms.size(); i++) {
        const g_room* r = s->rooms.at(i);
        auto* twin = new g_room(out.get(), r->box_min, r->box_max);
        twin->set_detail(out.get(), r->detail != 0);
        rooms.push_back(twin);
    }
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        g_face* t = out->add_face(f->attr);
        if (!t)
            return nullptr;
        bool ok = true;
        g_for_each_corner(f, [&](g_face_vertex* c) {
            ok = ok && t->add_corner(vertex_of[c->vertex], c->u, c->v, c->lightmap_u, c->lightmap_v);
        });
        if (!ok)
            return nullptr;
        t->pl = f->pl;
        t->box_min = f->box_min;
        t->box_max = f->box_max;
        if (f->room && f->room->index >= 0 && f->room->index < static_cast<int>(rooms.size()))
            rooms[static_cast<size_t>(f->room->index)]->add_face(t);
        face_of[f] = t;
    }
    for (int i = 0; i < s->rooms.size(); i++)
        if (s->rooms.at(i)->tree && !rooms[static_cast<size_t>(i)]->rebuild_tree())
            return nullptr;
    for (int i = 0; i < s->selected_faces.size(); i++)
        out->selected_faces.push(face_of[s->selected_faces.at(i)]);
    for (int i = 0; i < s->selected_vertices.size(); i++)
        out->selected_vertices.push(vertex_of[s->selected_vertices.at(i)]);
    return out;
}

// Whether the pools hold what an edit (or a rebuild of the rooms) takes, run first on
// a stand-in of the level with the pools let grow onto the heap: empty when they do,
// else the refusal.
template <typename F>
std::string edit_fits(const g_solid* s, F&& apply)
{
    bool was = os_pool_set_overflow_allowed(true);
    std::unique_ptr<g_solid> twin = twin_of(s);
    g_pool_counts need{ 0, 0, 0, 0 };
    // With the pools let grow, a record is refused only when the heap has no room:
    // the peak then falls short of what the edit takes.
    g_pool_counts refused = g_pool_refusals();
    if (twin) {
        pool_peaks();
        g_pool_counts base = g_pool_in_use();
        apply(twin.get());
        need = minus(pool_peaks(), base);
    }
    bool made = twin != nullptr && g_pool_refusals() == refused;
    twin.reset();
    os_pool_set_overflow_allowed(was);
    g_pool_trim_overflow();
    if (!made)
        return "the memory for measuring it ran out";
    g_pool_counts room{ g_face_free_count(), g_face_vertex_free_count(), g_vertex_free_count(), g_bbox_free_count() };
    std::string short_of = pools_short(need, room);
    if (!short_of.empty())
        return "the pools ran out (" + short_of + " free); the level is as it was";
    return "";
}

void cmd_edit(std::istringstream& in)
{
    // Each operation with the fewest and the most numbers it takes.
    struct form {
        const char* op;
        size_t least, most;
    };
    static const form forms[] = {
        { "extrude", 0, 0 }, { "extrude-faces", 0, 3 }, { "bevel", 0, 1 },          { "weld", 0, 0 },
        { "collapse", 0, 0 }, { "triangulate", 0, 0 },  { "fan", 0, 0 },            { "flip", 0, 0 },
        { "scale-vertices", 0, 1 }, { "reverse", 0, 0 }, { "fix-t-junctions", 0, 0 }, { "box-map", 6, 6 },
    };
    std::string op;
    next_word(in, &op);
    std::vector<float> a = floats(in, "edit");
    const form* f = nullptr;
    for (const form& k : forms)
        if (op == k.op)
            f = &k;
    if (!f || a.size() < f->least || a.size() > f->most) {
        fail("edit: unknown operation or arguments: %s", op.c_str());
        return;
    }
    g_solid* s = level.get();
    if (!edit_keeps_positions(s, op, a))
        refuse("edit " + op + ": a vertex would leave the limits of +-1e9");
    auto n = [&](size_t i, float d) { return i < a.size() ? a[i] : d; };
    auto apply = [&](g_solid* target) {
        if (op == "extrude")
            target->extrude_selection();
        else if (op == "extrude-faces")
            target->extrude_faces_individually(n(0, 1.0f), n(1, 0.0f), n(2, 0.0f) != 0.0f);
        else if (op == "bevel")
            target->bevel_selection(n(0, 0.5f));
        else if (op == "weld")
            target->weld_selected_vertices();
        else if (op == "collapse")
            target->collapse_vertex_groups();
        else if (op == "triangulate")
            target->triangulate_selection();
        else if (op == "fan")
            target->fan_selection();
        else if (op == "flip")
            target->flip_selected_edge();
        else if (op == "scale-vertices")
            target->scale_selected_vertices(n(0, 1.0f));
        else if (op == "reverse")
            target->reverse_all_faces();
        else if (op == "fix-t-junctions")
            target->fix_t_junctions();
        else
            target->box_map_selection(vector(a[0], a[1], a[2]), vector(a[3], a[4], a[5]));
    };
    // Moving vertices and turning faces take no records.
    if (op != "scale-vertices" && op != "reverse") {
        std::string why = edit_fits(s, apply);
        if (!why.empty())
            refuse("edit " + op + ": " + why);
    }
    g_pool_counts refused = g_pool_refusals();
    apply(s);
    g_collected_faces_reset();
    if (records_lost(refused))
        refuse("edit " + op + ": the pools ran out part-way");
    std::printf("edit %s: faces %d vertices %d selected %d\n", op.c_str(), s->faces.count, s->vertices.size(),
                s->selected_faces.size());
}

// Six times the volume the faces enclose, by the divergence theorem over fans of
// triangles: below 0 when they face inwards, as the faces of rooms do.
double enclosed_volume6(const g_solid* s)
{
    double sum = 0.0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f)) {
        if (!f->first_corner)
            continue;
        const vector& a = f->first_corner->vertex->position;
        for (g_face_vertex* k = f->first_corner->next; k->next != f->first_corner; k = k->next) {
            const vector& b = k->vertex->position;
            const vector& c = k->next->vertex->position;
            sum += static_cast<double>(a.x) * (static_cast<double>(b.y) * c.z - static_cast<double>(b.z) * c.y) +
                   static_cast<double>(a.y) * (static_cast<double>(b.z) * c.x - static_cast<double>(b.x) * c.z) +
                   static_cast<double>(a.z) * (static_cast<double>(b.x) * c.y - static_cast<double>(b.y) * c.x);
        }
    }
    return sum;
}

// The estimate is worked out before anything moves: figures that are no finite
// number, or a move that would take a vertex or a path node past +-1e9, refuse the
// line with the level as it was.
void cmd_mass(float density)
{
    vector com;
    matrix inverse;
    level->compute_bounds();
    uint8_t mask[sizeof level->occupancy];
    std::memcpy(mask, level->occupancy, sizeof mask);
    float cell = level->occupancy_cell;
    vector origin = level->occupancy_origin;
    float m = level->estimate_mass_properties(&com, &inverse, density);
    auto finite = [](const vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
    bool ok = std::isfinite(m) && finite(com) && std::isfinite(level->occupancy_cell) &&
              finite(level->occupancy_origin);
    for (int i = 0; ok && i < level->vertices.size(); i++)
        ok = position_ok(level->vertices.at(i)->position - com);
    for (int i = 0; ok && i < level->path_nodes.size(); i++)
        ok = position_ok(level->path_nodes.at(i)->base_position - com) &&
             position_ok(level->path_nodes.at(i)->working_position - com);
    if (!ok) {
        std::memcpy(level->occupancy, mask, sizeof mask);
        level->occupancy_cell = cell;
        level->occupancy_origin = origin;
        refuse("mass: the figures would not be finite, or the move would take the level past +-1e9");
    }
    if (!com.is_zero())
        level->translate_level(com);
    g_render_reset_rooms();
    // Adding 0 turns a negative zero into zero, so the output reads the same everywhere.
    vector at = com + 0.0f;
    std::printf("mass %g centre %g %g %g cell %g%s\n", static_cast<double>(m), static_cast<double>(at.x),
                static_cast<double>(at.y), static_cast<double>(at.z), static_cast<double>(level->occupancy_cell),
                enclosed_volume6(level.get()) < 0.0 ? " (faces facing inwards: the cells filled are those behind "
                                                      "the far walls, not the open space)"
                                                    : "");
}

void cmd_summary()
{
    g_solid* s = level.get();
    double area = 0;
    for (g_face* f = s->faces.first; f; f = g_solid_face_list::next(f))
        area += static_cast<double>(f->area());
    std::printf("faces %d vertices %d rooms %d (detail %d) portals %d surfaces %d area %.6g\n", s->faces.count,
                s->vertices.size(), s->rooms.size(), s->detail_rooms.size(), s->portals.size(), s->surfaces.size(),
                area);
    for (int i = 0; i < s->rooms.size(); i++) {
        g_room* r = s->rooms.at(i);
        int portal_faces = 0;
        for (g_face* f = r->faces.first; f; f = g_room_face_list::next(f))
            portal_faces += f->attr.is_portal();
        std::printf("room %d%s faces %d portal faces %d portals %d linked %d box %g %g %g %g %g %g\n", i,
                    r->detail ? " detail" : "", r->faces.count, portal_faces, r->portals.size(),
                    r->linked_rooms.size(), static_cast<double>(r->box_min.x), static_cast<double>(r->box_min.y),
                    static_cast<double>(r->box_min.z), static_cast<double>(r->box_max.x),
                    static_cast<double>(r->box_max.y), static_cast<double>(r->box_max.z));
    }
    for (int i = 0; i < s->portals.size(); i++) {
        g_portal* p = s->portals.at(i);
        std::printf("portal %d rooms %d %d\n", i, p->room_a ? p->room_a->index : -1,
                    p->room_b ? p->room_b->index : -1);
    }
}

// The building commands; false when the command is not one of them.
bool run_build_command(const std::string& cmd, std::istringstream& in, const std::string& line)
{
    if (cmd == "brush") {
        std::string name;
        in >> name;
        // A brush may be the one a started operation reads.
        bool ran_out = false;
        g_solid* b = g_csg_busy() ? nullptr : make_primitive(in, &ran_out);
        if (!b) {
            fail(ran_out ? "brush: the pools ran out: %s" : "brush: bad primitive: %s", line.c_str());
            return true;
        }
        brushes[name].reset(b);
        std::printf("brush %s faces %d vertices %d\n", name.c_str(), b->faces.count, b->vertices.size());
        return true;
    }
    if (cmd == "primitive") {
        bool ran_out = false;
        g_solid* b = g_csg_busy() ? nullptr : make_primitive(in, &ran_out);
        if (!b) {
            fail(ran_out ? "primitive: the pools ran out: %s" : "primitive: bad primitive or csg under way: %s",
                 line.c_str());
            return true;
        }
        replace_level(b);
        std::printf("level faces %d vertices %d rooms %d\n", b->faces.count, b->vertices.size(), b->rooms.size());
        return true;
    }
    if (cmd == "csg" || cmd == "csg-start") {
        cmd_csg(in, cmd == "csg");
        return true;
    }
    if (cmd == "csg-bound") {
        std::string w;
        if (!next_word(in, &w)) {
            fail("%s", "csg-bound N");
            return true;
        }
        int n = int_of(w, "csg-bound", 0, INT32_MAX);
        no_more(in, "csg-bound");
        g_csg_set_cut_bound_override(n);
        std::printf("csg bound %d\n", n);
        return true;
    }
    if (cmd == "csg-step") {
        int n = take_int(in, 1, "csg-step", 1, 1000000000);
        no_more(in, "csg-step");
        if (!level)
            fail("%s", "no level");
        else
            cmd_csg_step(n);
        return true;
    }
    if (cmd == "texture-mode" || cmd == "texture-scale") {
        std::string v;
        if (!next_word(in, &v)) {
            fail("%s needs a value", cmd.c_str());
        } else if (cmd == "texture-mode") {
            int mode = int_of(v, "texture-mode", 1, 4);  // leave, texture only, planar, main axis
            no_more(in, cmd.c_str());
            g_edit_set_mode(mode);
        } else {
            float scale = real_of(v, "texture-scale");
            no_more(in, cmd.c_str());
            g_edit_set_scale(scale);
        }
        return true;
    }
    bool needs_level = cmd == "select" || cmd == "edit" || cmd == "mass" || cmd == "build-rooms" ||
                       cmd == "lightmaps" || cmd == "summary";
    if (!needs_level)
        return false;
    if (!level || g_csg_busy()) {
        fail("%s: no level, or a csg operation under way", cmd.c_str());
        return true;
    }
    if (cmd == "select") {
        cmd_select(in);
    } else if (cmd == "edit") {
        cmd_edit(in);
    } else if (cmd == "mass") {
        float density = take_real(in, 1.0f, "mass: DENSITY", 1e-9, NUMBER_LIMIT);
        no_more(in, "mass");
        cmd_mass(density);
    } else if (cmd == "build-rooms") {
        no_more(in, "build-rooms");
        std::string why = edit_fits(level.get(), [](g_solid* target) { target->build_rooms(); });
        if (!why.empty())
            refuse("build-rooms: " + why);
        g_render_reset_rooms();
        g_collected_faces_reset();
        g_pool_counts refused = g_pool_refusals();
        level->build_rooms();
        if (records_lost(refused))
            refuse("build-rooms: the pools ran out part-way");
        std::printf("rooms %d (detail %d) portals %d\n", level->rooms.size(), level->detail_rooms.size(),
                    level->portals.size());
    } else if (cmd == "lightmaps") {
        std::string d, grouped;
        if (!next_word(in, &d))
            refuse("lightmaps DENSITY [grouped]");
        // Texels per world unit: above 0.
        float density = real_of(d, "lightmaps: DENSITY", 1e-9, NUMBER_LIMIT);
        if (next_word(in, &grouped) && grouped != "grouped")
            refuse("lightmaps DENSITY [grouped]");
        no_more(in, "lightmaps");
        g_lightmap_set_quality(grouped == "grouped" ? 1 : 0, 0);
        level->free_lightmap_surfaces();
        int texels = level->build_lightmap_surfaces(density, nullptr, nullptr);
        std::printf("lightmap surfaces %d texels %d pages %d\n", level->surfaces.size(), texels,
                    g_lightmap_pages.size());
    } else {
        no_more(in, "summary");
        cmd_summary();
    }
    return true;
}

void run_command(const std::string& line)
{
    std::istringstream in(line);
    std::string cmd;
    if (!next_word(in, &cmd) || cmd[0] == '#')
        return;
    if (run_light_line(cmd, in))
        return;
    if (run_build_command(cmd, in, line))
        return;
    std::string name, word;
    if (cmd == "load" && (in >> name)) {
        no_more(in, "load");
        cmd_load(name);
    } else if (cmd == "load-chunk" && (in >> name)) {
        int version = take_int(in, 0, "load-chunk: VERSION", INT32_MIN, INT32_MAX);
        no_more(in, "load-chunk");
        if (version == 0)
            fail("%s", "load-chunk FILE VERSION");
        else if (version < TARNLEVEL_OLDEST_CHUNK || version > G_SOLID_FILE_VERSION)
            fail("load-chunk: the version lies from 40 to 200: %s", line.c_str());
        else
            cmd_load_chunk(name, version);
    } else if ((cmd == "save" || cmd == "save-chunk") && (in >> name)) {
        bool no_lightmaps = next_word(in, &word);
        if (no_lightmaps && word != "no-lightmaps")
            refuse(cmd + " FILE [no-lightmaps]");
        no_more(in, cmd.c_str());
        // A level midway through an operation is no level to keep.
        if (g_csg_busy())
            fail("%s: a csg operation is under way", cmd.c_str());
        else
            cmd_save(name, no_lightmaps, cmd == "save-chunk");
    } else if (cmd == "rooms") {
        int n = take_int(in, 0, "rooms", INT32_MIN, INT32_MAX);
        int extra = take_int(in, 0, "rooms", INT32_MIN, INT32_MAX);
        auto seed = static_cast<unsigned>(whole_of(next_word(in, &word) ? word : "1", "rooms: SEED", 0, 4294967295.0));
        no_more(in, "rooms");
        cmd_rooms(n, extra, seed);
    } else if (cmd == "counts") {
        no_more(in, "counts");
        cmd_counts();
    } else if (cmd == "pools") {
        no_more(in, "pools");
        cmd_pools();
    } else if (cmd == "ray" || cmd == "ray-collected") {
        cmd_any_ray(in, cmd == "ray-collected");
    } else if (cmd == "box") {
        std::vector<float> a = floats(in, "box");
        if (a.size() != 6)
            fail("%s", "box X0 Y0 Z0 X1 Y1 Z1");
        else
            cmd_box(a);
    } else if (cmd == "node") {
        std::vector<float> a = floats(in, "node");
        if (a.size() < 3 || a.size() > 5)
            fail("%s", "node X Y Z [RADIUS HEIGHT]");
        else if (sizes_ok(a, 3, "node"))
            cmd_node(a);
    } else if (cmd == "link") {
        int a = take_int(in, -1, "link", INT32_MIN, INT32_MAX);
        int b = take_int(in, -1, "link", INT32_MIN, INT32_MAX);
        no_more(in, "link");
        cmd_link(a, b);
    } else if (cmd == "path") {
        std::vector<std::string> w = words(in);
        std::vector<float> a;
        int goal = -1;
        for (size_t i = 0; i < w.size(); i++) {
            if (i == 3)
                goal = int_of(w[i], "path: GOAL", INT32_MIN, INT32_MAX);
            else
                a.push_back(real_of(w[i], "path"));
        }
        if (w.size() < 4 || w.size() > 6)
            fail("%s", "path X Y Z GOAL [RADIUS HEIGHT]");
        else if (sizes_ok(a, 3, "path"))
            cmd_path(a, goal);
    } else if (cmd == "free") {
        no_more(in, "free");
        replace_level(nullptr);
        g_lightmap_free_pages();
    } else {
        fail("unknown or incomplete command: %s", line.c_str());
    }
}

// One line of the script: counted for the messages; a line longer than the longest
// the program takes, holding a NUL byte (which would cut a file name short) or a
// number the command cannot use is refused whole.
void run_line(const std::string& line)
{
    script_line++;
    if (line.size() > static_cast<size_t>(TARNLEVEL_LINE_LIMIT)) {
        fail("a line longer than %s characters: refused", std::to_string(TARNLEVEL_LINE_LIMIT).c_str());
        return;
    }
    if (line.find('\0') != std::string::npos) {
        fail("%s", "a NUL byte in the line: refused");
        return;
    }
    try {
        run_command(line);
    } catch (const line_refused&) {
    }
    std::fflush(stdout);
}

}  // namespace

void tarnlevel_session_begin(const char* name, bool quiet_session)
{
    script_name = name;
    script_line = 0;
    quiet = quiet_session;
    failed = false;
    failures = 0;
    g_light_enable();
    g_light_reset_all();
    g_light_set_ambient(1.0f, 1.0f, 1.0f);
    g_decal_init();
    g_csg_placeholder_lightmaps = 1;
}

void tarnlevel_session_line(const std::string& line)
{
    run_line(line);
}

void tarnlevel_session_long_line()
{
    script_line++;
    fail("a line longer than %s characters: refused", std::to_string(TARNLEVEL_LINE_LIMIT).c_str());
}

int tarnlevel_session_failures()
{
    return failures;
}

int tarnlevel_session_end()
{
    script_line = 0;
    std::fflush(stdout);
    // A started operation that was never finished is run out before the solids go.
    while (g_csg_step()) {
    }
    brushes.clear();
    replace_level(nullptr);
    g_decal_reset();
    g_light_reset_all();
    g_proc_texture_free_all();
    g_proc_texture_fallback = -1;
    g_lightmap_free_pages();
    return failed ? 1 : 0;
}

#ifndef TARNLEVEL_NO_MAIN
int main(int argc, char** argv)
{
    win32_program_start("tarnlevel");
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
        std::string why = win32_input_reason(argv[1]);
        if (!why.empty() || !(script = win32_fopen(argv[1], "r"))) {
            std::fprintf(stderr, "tarnlevel: cannot read the script %s: %s\n", argv[1],
                         why.empty() ? std::strerror(errno) : why.c_str());
            return 1;
        }
    }
    tarnlevel_session_begin(argc == 2 ? argv[1] : "standard input", false);
    // A line is kept up to the longest the program takes (and a carriage return that
    // may end it); one that passes it is refused at once and the rest of it is read
    // and dropped, so an input without line ends never grows the program.
    std::string line;
    bool carriage_return = false;  // one held at the limit: the line's end, or more
    bool dropping = false;
    int c;
    while ((c = std::fgetc(script)) != EOF) {
        if (c == '\n') {
            if (!dropping) {
                if (!carriage_return && !line.empty() && line.back() == '\r')
                    line.pop_back();
                tarnlevel_session_line(line);
            }
            line.clear();
            carriage_return = dropping = false;
        } else if (dropping) {
        } else if (line.size() < static_cast<size_t>(TARNLEVEL_LINE_LIMIT)) {
            line.push_back(static_cast<char>(c));
        } else if (c == '\r' && !carriage_return) {
            carriage_return = true;
        } else {
            tarnlevel_session_long_line();
            line.clear();
            dropping = true;
        }
    }
    if (!dropping && !line.empty())
        tarnlevel_session_line(line);
    if (script != stdin)
        std::fclose(script);
    return tarnlevel_session_end();
}
#endif
