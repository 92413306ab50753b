// tarnview: opens a static mesh (".q3d", ".q3m"), a character (".qcm") or an animated
// effect (".qfx") through a mesh handle, plays it for a given time in given steps and,
// with --stats, prints per step the counts of elements, vertices, live particles and
// lights with a hash of all positions, so that runs can be compared from outside.
// A ".q3m" plays through its LOD render blocks (the handles do not read it). With
// --shot it brings the renderer up on the software device, draws the ".q3m" after
// the last step (clipped where its bounding sphere crosses the view) and saves a
// screenshot; the other kinds are not drawn, so --shot refuses them.
//
// Usage: tarnview [--time seconds] [--step seconds] [--loop] [--stats]
//                 [--size WxH] [--distance d] [--yaw degrees] [--shot out.tga|out.jpg]
//                 [--motion file.tha] [--at x,y,z] [--pitch degrees]
//                 [--light x,y,z,radius,r,g,b]... file
// A level (".tlv") is drawn from --at (by default the middle of the level, or of its
// first room when the level's middle lies in no room or in a wall) through the rooms
// seen from the room that holds the point, lit by the dynamic lights --light places
// (colour 0 to 1 per channel).
// A character with --motion plays that motion file looping; with --shot it is drawn
// skinned in the pose the steps reached.
//
// Paths are relative to the working directory, the file system's root; the file's own
// folder is registered too, so that its textures are found beside it.
#include "platform/win32/win32_path.h"
#include "platform/win32/win32_program.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/geom/qmesh.h"
#include "g_solid/g_light.h"
#include "g_solid/g_solid.h"
#include "g_solid/g_render_pass.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/gr/gr_view.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

constexpr int TARNVIEW_MAX_STEPS = 1000000;


struct step_stats {
    int elements = 0, vertices = 0, particles = 0, lights = 0;
    uint32_t hash = 2166136261u;  // FNV-1a over the bits of every position

    void add(const vector& v)
    {
        for (float f : { v.x, v.y, v.z }) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int i = 0; i < 4; i++) {
                hash ^= (bits >> (8 * i)) & 0xFF;
                hash *= 16777619u;
            }
        }
    }
};

step_stats gather(qmesh* h)
{
    step_stats s;
    if (anim_fx_instance* inst = qmesh_get_effect_instance(h)) {
        const anim_fx* fx = inst->fx;
        bool drawn = !(inst->flags & FX_PLAY_FINISHED);
        for (int i = 0; drawn && i < fx->num_meshes; i++) {
            const fx_mesh_instance& m = inst->meshes[i];
            if (!m.visible || (m.attach & FX_ATTACH_HIDDEN))
                continue;
            s.elements++;
            s.vertices += fx->meshes[i].num_vertices;
            for (int v = 0; v < fx->meshes[i].num_vertices; v++)
                s.add(m.vertices[v]);
        }
        for (int e = 0; e < fx->num_emitters; e++) {
            const fx_particle_emitter_instance& em = inst->emitters[e];
            for (int p = 0; p < fx->emitters[e].capacity; p++) {
                if (em.particles[p].age >= 0.0f) {
                    s.particles++;
                    s.add(em.particles[p].position);
                }
            }
        }
        for (int l = 0; drawn && l < fx->num_lights; l++) {
            const fx_light_instance& li = inst->lights[l];
            if ((li.placement & FX_LIGHT_ON) && !(li.placement & FX_LIGHT_HIDDEN)) {
                s.lights++;
                s.add(li.slot >= 0 ? dynamic_lights[li.slot].position : li.local_position);
            }
        }
    } else if (qmesh_get_kind(h) == QMESH_CHARACTER) {
        // a character: its bones, the first level's vertices, the bones' positions
        s.elements = qmesh_get_num_subobjects(h);
        mesh_file* m = qmesh_get_mesh_file(h);
        s.vertices = m ? static_cast<int>(m->pool_vertices) : 0;
        for (int b = 0; b < s.elements; b++) {
            vector p;
            matrix o;
            if (qmesh_get_prop_transform(h, &p, &o, b))
                s.add(p);
        }
    } else if (mesh_file* m = qmesh_get_mesh_file(h)) {
        s.elements = m->num_submeshes;
        s.vertices = static_cast<int>(m->pool_vertices);
        for (uint32_t v = 0; v < m->pool_vertices; v++)
            s.add(m->vertices[v]);
    }
    return s;
}

int usage()
{
    std::fprintf(stderr, "usage: tarnview [--time seconds] [--step seconds] [--loop] [--stats]\n"
                         "                [--size WxH] [--distance d] [--yaw degrees] [--shot out.tga|out.jpg]\n"
                         "                [--motion file.tha] [--at x,y,z] [--pitch degrees]\n"
                         "                [--light x,y,z,radius,r,g,b]... file\n"
                         "  file: .q3d or .q3m (static mesh), .qcm (character), .qfx (effect), .tlv (level)\n");
    return 2;
}

bool takes_a_value(const char* option)
{
    for (const char* name : { "--time", "--step", "--size", "--distance", "--yaw", "--shot", "--motion", "--at", "--pitch",
                              "--light" }) {
        if (std::strcmp(option, name) == 0)
            return true;
    }
    return false;
}

// A mistake on the command line: one line naming the option and what it takes.
int bad_option(const char* option, const char* value, const char* takes)
{
    std::fprintf(stderr, "tarnview: %s %s: %s\n", option, value, takes);
    return 2;
}

bool parse_seconds(const char* text, float* out)
{
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!end || *end || !(v > 0.0) || v > 1.0e6)
        return false;
    *out = static_cast<float>(v);
    return true;
}

bool parse_number(const char* text, float* out)
{
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!end || end == text || *end || !std::isfinite(v) || std::fabs(v) > 1.0e6)
        return false;
    *out = static_cast<float>(v);
    return true;
}

// The LOD blocks of every SUBM section of a converted mesh; false when the file is not
// one, or is cut short: every section must lie inside the file, every block must
// read, and the end marker must come.
bool read_q3m(const char* name, std::vector<lod_mesh*>* blocks)
{
    file_object file;
    if (file.open(name, FILE_MODE_READ, FILE_ALL_PATHS) != 0)
        return false;
    int size = file.size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
    bool ok = size > 0 && file.read(bytes.data(), size) == size;
    file.close();
    if (!ok)
        return false;
    mesh_byte_reader in(bytes.data(), bytes.size());
    if (in.u32() != MESH_ID_TH3D)
        return false;
    in.u32();
    in.skip(4 * MESH_NUM_COUNTS);
    bool ended = false;
    while (ok && !in.failed() && in.remaining() >= 8) {
        uint32_t id = in.u32();
        uint32_t length = in.u32();
        if (id == MESH_ID_END) {
            ended = true;
            break;
        }
        if (length > in.remaining()) {
            ok = false;
            break;
        }
        size_t end = in.position() + length;
        if (id == MESH_ID_SUBM) {
            mesh_byte_reader section(bytes.data() + in.position(), length);
            section.skip(2 * MESH_NAME_SIZE);
            lod_mesh* lod = section.failed() ? nullptr : lod_mesh_read(section);
            if (lod)
                blocks->push_back(lod);
            else
                ok = false;
        }
        in.skip(end - in.position());
    }
    if (!ok || !ended || in.failed() || blocks->empty()) {
        for (lod_mesh* lod : *blocks)
            lod_mesh_free(lod);
        blocks->clear();
        return false;
    }
    return true;
}

// "WxH", each from 1 to 4096; false for anything else (no overflow: the digits are
// counted before they are read).
bool parse_size(const char* text, int* width, int* height)
{
    int values[2] = { 0, 0 };
    const char* p = text;
    for (int i = 0; i < 2; i++) {
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 5) {
            values[i] = values[i] * 10 + (*p++ - '0');
            digits++;
        }
        if (digits == 0 || (*p >= '0' && *p <= '9'))
            return false;
        if (i == 0 && *p++ != 'x')
            return false;
    }
    if (*p || values[0] < 1 || values[1] < 1 || values[0] > 4096 || values[1] > 4096)
        return false;
    *width = values[0];
    *height = values[1];
    return true;
}

// True when the sphere reaches across a plane of the view: the renderer must then
// clip the mesh's triangles, since a guard band does not hold vertices behind the eye.
bool sphere_crosses_view(const vector& centre, float radius)
{
    for (int i = 0; i < gr_num_view_planes; i++) {
        if (gr_view_planes[i].p.distance(centre) > -radius)
            return true;
    }
    return false;
}

// Statistics of converted blocks (drawn without a handle): blocks, the first level's
// vertices and their positions.
step_stats gather_blocks(const std::vector<lod_mesh*>& blocks)
{
    step_stats s;
    for (const lod_mesh* lod : blocks) {
        s.elements++;
        const lod_level* level = lod->levels[0];
        for (int c = 0; level && c < level->num_chunks; c++) {
            lod_chunk chunk = lod_level_get_chunk(level, c);
            s.vertices += chunk.num_vertices;
            for (int v = 0; v < chunk.num_vertices; v++) {
                vector p;
                std::memcpy(&p.x, level->data + chunk.positions + 12u * static_cast<uint32_t>(v), 4);
                std::memcpy(&p.y, level->data + chunk.positions + 12u * static_cast<uint32_t>(v) + 4, 4);
                std::memcpy(&p.z, level->data + chunk.positions + 12u * static_cast<uint32_t>(v) + 8, 4);
                s.add(p);
            }
        }
    }
    return s;
}

// The checks of a run's inputs that its command line alone cannot show: 0, or the
// exit code after a message for the first that fails (2 a kind --shot cannot draw,
// 1 a name the engine cannot keep or a screenshot that may not be replaced).
int refuse_file(const char* file, const char* ext, const char* shot)
{
    if (shot && str_compare_nocase(ext, ".q3d") == 0) {
        // a static mesh is drawn from its converted render blocks only
        std::fprintf(stderr, "tarnview: --shot draws a static mesh from its converted form (.q3m), not %s\n", file);
        return 2;
    }
    const char* slash = std::strrchr(file, '/');
    const char* base = slash ? slash + 1 : file;
    if (str_compare_nocase(ext, ".qfx") == 0 && std::strlen(base) >= static_cast<size_t>(FX_FILE_NAME_SIZE)) {
        std::fprintf(stderr, "tarnview: %s: an effect's file name has at most %d characters\n", file,
            FX_FILE_NAME_SIZE - 1);
        return 1;
    }
    return 0;
}

// Why a regular file that is there did not open as its kind: its size where that rules
// it out, its permission, else what it holds.
std::string why_not_read(const win32_file_status& named)
{
    if (named.size == 0)
        return "the file is empty";
    if (named.size > static_cast<uint64_t>(INT32_MAX))
        return "larger than 2147483647 bytes";
    return "damaged, or not a file of this kind";
}

const char* kind_read_as(const char* ext)
{
    if (str_compare_nocase(ext, ".qfx") == 0)
        return "an effect";
    if (str_compare_nocase(ext, ".qcm") == 0)
        return "a character";
    return "a static mesh";
}

// The screenshot is opened through the output boundary before anything is drawn, so
// that a name that cannot be written (read-only, not a regular file, in no folder,
// too long) stops the run at once with one line naming it as given. The engine saves
// the picture under a short name of its own beside it (it adds the extension itself,
// in lower case), whose bytes then go into the screenshot: that appears under
// exactly the name given, or, for a symbolic link, replaces the file the link names.
win32_output_file shot_output;  // never committed by a run that stops on an error

// 0 when the screenshot is open for writing, else 1 after saying why it is not.
int refuse_shot(const char* shot, win32_output_file* out)
{
    if (out->open(shot))
        return 0;
    if (out->verdict() != WIN32_OUTPUT_WRITABLE)
        std::fprintf(stderr, "tarnview: %s is %s: not replaced\n", shot, out->reason());
    else
        std::fprintf(stderr, "tarnview: cannot write %s: %s\n", shot, out->reason());
    return 1;
}

// Says that the screenshot could not be written and why (the engine's save leaves the
// system's reason in errno); the exit status.
int shot_failed(const char* shot)
{
    std::fprintf(stderr, "tarnview: cannot write %s: %s\n", shot, win32_output_reason(WIN32_OUTPUT_WRITABLE, errno));
    return 1;
}

// The name the engine saves the screenshot under, without the extension it adds
// (".tga" or ".jpg"), and whether it is a JPEG; false for a name that ends in
// neither. The name is the program's own, short, in the screenshot's folder (in the
// working folder, the engine's root, for a screenshot named by an absolute name).
bool shot_name(const char* shot, std::string* base, bool* jpeg)
{
    std::string name = shot;
    if (name.size() <= 4)
        return false;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (ext != ".tga" && ext != ".jpg")
        return false;
    *jpeg = ext == ".jpg";
    size_t slash = name.find_last_of("/\\");
    std::string folder = slash == std::string::npos || name[0] == '/' ? "" : name.substr(0, slash + 1);
    *base = folder + ".tarnview-" + std::to_string(getpid());
    return true;
}

// Copies the picture the engine saved into the open screenshot and puts that under
// its name; the picture the engine saved goes in every case. The exit status.
int place_shot(const char* shot, const std::string& base, bool jpeg, win32_output_file* out)
{
    std::string saved = win32_disk_path((base + (jpeg ? ".jpg" : ".tga")).c_str());
    win32_file_status status;
    int fd = win32_open_found(saved.c_str(), &status);
    bool ok = fd >= 0;
    int read_error = ok ? 0 : errno;  // the engine's picture that could not be read
    std::vector<char> buffer(1 << 16);
    for (long n; ok && (n = win32_read_fd(fd, buffer.data(), buffer.size())) != 0;) {
        if (n < 0)
            read_error = errno;
        ok = n > 0 && out->write(buffer.data(), static_cast<size_t>(n));
    }
    if (fd >= 0)
        win32_close_fd(fd);
    std::remove(saved.c_str());
    if (ok && out->commit())
        return 0;
    out->discard();
    std::fprintf(stderr, "tarnview: could not write %s: %s\n", shot,
                 read_error ? win32_output_reason(WIN32_OUTPUT_WRITABLE, read_error) : out->reason());
    return 1;
}

// A file the engine stops on (a damaged effect, one to export again) ends the run
// with one line naming it and exit code 1, not the fatal box with its source place.
void stop_on_file_error(const char* text)
{
    shot_output.discard();
    std::string line = text;
    line = line.substr(0, line.find('\n'));
    if (line.rfind("Error: ", 0) == 0)
        line.erase(0, 7);
    std::fprintf(stderr, "tarnview: %s\n", line.c_str());
    std::fflush(nullptr);
    std::_Exit(1);
}

// The opened file (and a character's further level files "_b" to "_d") is taken from
// its own folder even when the working folder, searched first, has one of its name.
void claim_names(const char* name, int id)
{
    std::string stem = name, ext = file_get_extension(name);
    stem.resize(stem.size() - ext.size());
    bool character = str_compare_nocase(ext.c_str(), ".qcm") == 0;
    for (const char* suffix : { "", "_b", "_c", "_d" }) {
        std::string claimed = stem + suffix + ext;
        str_to_lower(claimed.data());
        if (file_index_entry* entry = file_index_find(claimed.c_str()))
            entry->path_id = id;
        if (!character)
            break;
    }
}

struct view_options {
    int width = 640, height = 480;
    float distance = 3.0f, yaw = 0.0f;
};

// Level files ----------------------------------------------------------------------------

// A dynamic point light of a level shot: "--light X,Y,Z,RADIUS,R,G,B".
struct shot_light {
    vector at{ 0.0f, 0.0f, 0.0f };
    float radius = 0.0f;
    float r = 0.0f, g = 0.0f, b = 0.0f;
};
constexpr int TARNVIEW_MAX_LIGHTS = 32;  // the room renderer lights a room with 32 at most
constexpr double TARNVIEW_MAX_COORDINATE = 1.0e6;  // the bound of every number of a light

struct level_view {
    bool at_given = false;
    vector at{ 0.0f, 0.0f, 0.0f };
    float pitch = 0.0f;
    std::vector<shot_light> lights;
};

// Reads "X,Y,Z,RADIUS,R,G,B": seven finite numbers, the radius above 0, each colour
// channel from 0 to 1. Null when it reads, else what is wrong.
const char* parse_light(const char* text, shot_light* out)
{
    float v[7];
    const char* p = text;
    for (int i = 0; i < 7; i++) {
        char* end = nullptr;
        double d = std::strtod(p, &end);
        if (end == p || (i < 6 && *end != ',') || (i == 6 && *end))
            return "seven numbers X,Y,Z,RADIUS,R,G,B are needed";
        if (!std::isfinite(d))
            return "a number is not finite";
        if (std::fabs(d) > TARNVIEW_MAX_COORDINATE)
            return "a number lies beyond -1000000 to 1000000";
        v[i] = static_cast<float>(d);
        p = end + (i < 6 ? 1 : 0);
    }
    if (!(v[3] > 0.0f))
        return "the radius must be above 0";
    for (int i = 4; i < 7; i++)
        if (v[i] < 0.0f || v[i] > 1.0f)
            return "each colour channel lies from 0 to 1";
    *out = { vector(v[0], v[1], v[2]), v[3], v[4], v[5], v[6] };
    return nullptr;
}

// The shot's dynamic lights in the level; false (with a message) when the light
// table refuses one.
bool place_lights(const std::vector<shot_light>& lights)
{
    g_light_reset_all();
    g_light_enable();
    g_light_set_dynamic_enabled(true);
    for (const shot_light& l : lights) {
        if (g_light_create_point(&l.at, l.radius, 1.0f, l.r, l.g, l.b, true, 0, 0) < 0) {
            std::fprintf(stderr, "tarnview: --light: no free light\n");
            return false;
        }
    }
    return true;
}

// Reads a level file ("TLVL", version, chunk size, the level-geometry chunk, then
// the lightmap pages); null with a message when it is not one.
g_solid* load_level(const char* name)
{
    static const char magic[4] = { 'T', 'L', 'V', 'L' };
    file_object file;
    if (file.open(name, FILE_MODE_READ, FILE_ALL_PATHS) != 0) {
        std::fprintf(stderr, "tarnview: cannot open %s\n", name);
        return nullptr;
    }
    int size = file.size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
    bool read = size > 0 && file.read(bytes.data(), size) == size;
    file.close();
    byte_reader in(bytes.data(), bytes.size());
    const uint8_t* head = read ? in.span(4) : nullptr;
    int32_t version = in.i32();
    int32_t chunk_size = in.i32();
    if (!head || in.failed() || std::memcmp(head, magic, 4) != 0 || version < 200 || chunk_size < 0 ||
        static_cast<size_t>(chunk_size) > in.remaining()) {
        std::fprintf(stderr, "tarnview: %s is not a level file\n", name);
        return nullptr;
    }
    const uint8_t* chunk = in.span(static_cast<size_t>(chunk_size));
    typed_stream pages;
    pages.attach_memory(in.data() + in.position(), static_cast<int>(in.remaining()), name);
    pages.set_version(version);
    if (g_lightmap_load_pages(&pages) < 0) {
        std::fprintf(stderr, "tarnview: bad lightmap pages in %s\n", name);
        return nullptr;
    }
    typed_stream s;
    s.attach_memory(chunk, chunk_size, name);
    s.set_version(version);
    g_solid* solid = g_solid_load(&s, nullptr);
    if (!solid) {
        std::fprintf(stderr, "tarnview: bad level geometry in %s\n", name);
        g_lightmap_free_pages();
    }
    return solid;
}

// Whether the point lies in a room and clear of its walls: the points a little away
// from it along each axis lie in the same room (a point in the wall between two
// rooms lies in one of them, or in none, by rounding).
bool clear_inside_a_room(g_solid* solid, const vector& p)
{
    g_room* room = solid->room_of_point(p);
    if (!room)
        return false;
    for (int axis = 0; axis < 3; axis++)
        for (float step : { -0.01f, 0.01f }) {
            vector q = p;
            q[axis] += step;
            if (solid->room_of_point(q) != room)
                return false;
        }
    return true;
}

// The eye without --at: the middle of the level when it lies clear inside a room (in
// a row of an even number of rooms it lies in a wall), else the middle of the box of
// the first room that holds it so, else the middle of the level all the same.
vector default_eye(g_solid* solid)
{
    vector middle = (solid->box_min + solid->box_max) * 0.5f;
    if (clear_inside_a_room(solid, middle))
        return middle;
    for (int i = 0; i < solid->ordinary_rooms.size(); i++) {
        const g_room* r = solid->ordinary_rooms.at(i);
        vector c = (r->box_min + r->box_max) * 0.5f;
        if (!r->is_unclipped() && clear_inside_a_room(solid, c))
            return c;
    }
    return middle;
}

// Draws the level from a point inside it, turned by yaw about the vertical axis and
// by pitch up or down, through the rooms seen from the point's room, and saves the
// screen. False (with a message, naming the screenshot as `shown`) when the point lies
// in no room or nothing was saved.
bool draw_level_and_save(g_solid* solid, const view_options& v, const level_view& lv, const std::string& shot,
                         bool jpeg, const char* shown)
{
    vector eye = lv.at_given ? lv.at : default_eye(solid);
    g_room* room = solid->room_of_point(eye);
    if (!room) {
        std::fprintf(stderr, "tarnview: the point %g,%g,%g lies in no room\n", static_cast<double>(eye.x),
                     static_cast<double>(eye.y), static_cast<double>(eye.z));
        return false;
    }
    float yaw = v.yaw * 0.017453292f, pitch = lv.pitch * 0.017453292f;
    vector forward(std::sin(yaw) * std::cos(pitch), std::sin(pitch), std::cos(yaw) * std::cos(pitch));
    matrix view;
    view.set_from_direction(forward);
    gr_set_draw_color(32, 36, 48, 255);
    gr_clear_screen();
    gr_set_far_clip(0.0f);
    gr_setup_view(&view, &eye, 70.0f, true, true);
    g_render_level(solid, room, 0, nullptr);
    bool ok = gr_save_screenshot(shot.c_str(), jpeg, 0);
    if (!ok)
        shot_failed(shown);
    std::printf("tarnview: %d rooms drawn, %d draw calls, %llu pixels\n", g_render_counters.rooms_rendered,
                d3d8_draw_calls(), static_cast<unsigned long long>(d3d8_pixels_drawn()));
    return ok;
}

// Opens a level file and, with a shot, draws it; the exit status.
int view_level(const char* name, const char* shot, const std::string& shot_base, bool jpeg, const view_options& v,
               const level_view& lv)
{
    g_solid* solid = load_level(name);
    if (!solid)
        return 1;
    std::printf("%s: %d faces, %d rooms, %d portals\n", name, solid->faces.count, solid->rooms.size(),
                solid->portals.size());
    int status = 0;
    if (shot && !place_lights(lv.lights)) {
        status = 1;
    } else if (shot && g_render_alloc_buffer(16 << 20) != 0) {
        std::fprintf(stderr, "tarnview: no memory for the compiled rooms\n");
        status = 1;
    } else if (shot && !draw_level_and_save(solid, v, lv, shot_base, jpeg, shot)) {
        status = 1;
    }
    delete solid;
    g_light_reset_all();
    g_lightmap_free_pages();
    return status;
}

// Adds a motion file to the opened character's motion list and plays it looping with
// full weight, so that the steps pose the character along it. False when the handle
// is no character or the file does not load.
bool play_character_motion(qmesh* h, const char* motion_file)
{
    auto* instance = static_cast<character_instance*>(qmesh_get_character_instance(h));
    if (!instance || !instance->base)
        return false;
    int index = instance->base->add_motion(motion_file, 1);
    if (index < 0 || !instance->base->motions[index].m)
        return false;
    instance->stop_cycles();
    instance->stop_actions();
    return instance->set_motion_weight(index, 1.0f) >= 0;
}

// Draws the opened character skinned in its pose, triangle by triangle, lit by an even
// ambient light; false when the handle is no character.
bool draw_character(qmesh* h)
{
    auto* instance = static_cast<character_instance*>(qmesh_get_character_instance(h));
    if (!instance || !instance->base)
        return false;
    g_light_set_ambient(0.75f, 0.75f, 0.75f);
    gr_character_params params;
    gr_direct3d_render_character(instance, instance->base, &zero_vector, &identity_matrix, &params);
    return true;
}

// Draws the opened file once from `distance`, turned by `yaw` about the vertical axis,
// looking at its centre, and saves the screen; false, after saying so naming the
// screenshot as `shown`, when nothing was saved.
bool draw_and_save(qmesh* h, const std::vector<lod_mesh*>& blocks, const view_options& v, const std::string& shot,
    bool jpeg, const char* shown)
{
    vector centre = zero_vector;
    float radius = 0.0f;
    if (!blocks.empty())
        centre = blocks[0]->center;
    else if (h)
        qmesh_get_bounding_sphere(h, -1, &centre, &radius);
    float a = v.yaw * 0.017453292f;
    vector eye = centre + vector(std::sin(a), 0.0f, -std::cos(a)) * v.distance;
    matrix view;
    view.set_from_direction(centre - eye);
    gr_set_draw_color(32, 36, 48, 255);
    gr_clear_screen();
    gr_set_far_clip(v.distance * 4.0f + 10.0f);
    gr_setup_view(&view, &eye, 70.0f, true, true);
    g_light_set_ambient(0.3f, 0.3f, 0.3f);
    if (!blocks.empty()) {
        for (lod_mesh* lod : blocks) {
            mesh_render_info info;
            if (sphere_crosses_view(lod->center, lod->radius))
                info.flags |= MESH_RENDER_CROSSES_VIEW;
            gr_direct3d_render_lod_mesh(lod, &zero_vector, &identity_matrix, &info);
        }
    } else if (h && !draw_character(h)) {
        qmesh_render(h, -1, &zero_vector, &identity_matrix, nullptr);
    }
    bool ok = gr_save_screenshot(shot.c_str(), jpeg, 0);
    if (!ok)
        shot_failed(shown);
    std::printf("tarnview: %zu blocks, %d draw calls, %llu pixels\n", blocks.size(), d3d8_draw_calls(),
        static_cast<unsigned long long>(d3d8_pixels_drawn()));
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    win32_program_start("tarnview");
    float total = 1.0f, step = 1.0f / 15.0f;
    bool stats = false, loop = false;
    const char* file = nullptr;
    const char* shot = nullptr;
    const char* motion_file = nullptr;
    view_options view;
    level_view level;
    for (int i = 1; i < argc; i++) {
        const char* option = argv[i];
        if (takes_a_value(option) && i + 1 == argc) {
            std::fprintf(stderr, "tarnview: %s: a value must follow\n", option);
            return 2;
        }
        if (std::strcmp(option, "--time") == 0) {
            if (!parse_seconds(argv[++i], &total))
                return bad_option(option, argv[i], "seconds above 0, at most 1000000");
        } else if (std::strcmp(option, "--step") == 0) {
            if (!parse_seconds(argv[++i], &step))
                return bad_option(option, argv[i], "seconds above 0, at most 1000000");
        } else if (std::strcmp(option, "--stats") == 0) {
            stats = true;
        } else if (std::strcmp(option, "--loop") == 0) {
            loop = true;
        } else if (std::strcmp(option, "--size") == 0) {
            if (!parse_size(argv[++i], &view.width, &view.height))
                return bad_option(option, argv[i], "WxH, each side 1 to 4096");
        } else if (std::strcmp(option, "--distance") == 0) {
            if (!parse_number(argv[++i], &view.distance))
                return bad_option(option, argv[i], "a number from -1000000 to 1000000");
        } else if (std::strcmp(option, "--yaw") == 0) {
            if (!parse_number(argv[++i], &view.yaw))
                return bad_option(option, argv[i], "a number from -1000000 to 1000000");
        } else if (std::strcmp(option, "--shot") == 0) {
            shot = argv[++i];
        } else if (std::strcmp(option, "--motion") == 0) {
            motion_file = argv[++i];
        } else if (std::strcmp(option, "--at") == 0) {
            char tail = 0;
            if (std::sscanf(argv[++i], "%f,%f,%f%c", &level.at.x, &level.at.y, &level.at.z, &tail) != 3 ||
                !std::isfinite(level.at.x) || !std::isfinite(level.at.y) || !std::isfinite(level.at.z))
                return bad_option(option, argv[i], "x,y,z (three finite numbers)");
            level.at_given = true;
        } else if (std::strcmp(option, "--pitch") == 0) {
            if (!parse_number(argv[++i], &level.pitch))
                return bad_option(option, argv[i], "a number from -1000000 to 1000000");
        } else if (std::strcmp(option, "--light") == 0) {
            shot_light light;
            if (const char* wrong = parse_light(argv[++i], &light)) {
                std::fprintf(stderr, "tarnview: --light %s: %s\n", argv[i], wrong);
                return 1;
            }
            if (static_cast<int>(level.lights.size()) == TARNVIEW_MAX_LIGHTS) {
                std::fprintf(stderr, "tarnview: --light: at most %d lights\n", TARNVIEW_MAX_LIGHTS);
                return 1;
            }
            level.lights.push_back(light);
        } else if (option[0] == '-') {
            std::fprintf(stderr, "tarnview: %s: unknown option\n", option);
            return 2;
        } else if (file) {
            std::fprintf(stderr, "tarnview: %s: one file only (%s is given)\n", option, file);
            return 2;
        } else {
            file = argv[i];
        }
    }
    std::string shot_base;
    bool jpeg = false;
    if (!file)
        return usage();
    if (shot && !shot_name(shot, &shot_base, &jpeg))
        return bad_option("--shot", shot, "a .tga or .jpg name");
    if (!level.lights.empty() && (!shot || str_compare_nocase(file_get_extension(file), ".tlv") != 0)) {
        std::fprintf(stderr, "tarnview: --light lights a level shot only (a .tlv with --shot)\n");
        return 1;
    }
    double steps_wanted = std::ceil(static_cast<double>(total) / step - 1e-6);
    if (steps_wanted > TARNVIEW_MAX_STEPS) {
        std::fprintf(stderr, "tarnview: more than %d steps\n", TARNVIEW_MAX_STEPS);
        return 2;
    }
    int steps = static_cast<int>(steps_wanted);

    // The working folder is the root; the file's own folder is registered beside it so
    // that the file and its textures are found by name. A file given by an absolute
    // name makes its folder the root.
    std::string path = file;
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
    bool absolute = !path.empty() && path[0] == '/';
    if (absolute && shot) {
        // the screenshot is written below the root, which would be the file's folder
        std::fprintf(stderr, "tarnview: with --shot, name the file relative to the working folder\n");
        return 2;
    }
    // The file named is the one opened: never one of its name in another folder.
    win32_file_status named;
    if (win32_stat(file, &named) != 0) {
        std::fprintf(stderr, "tarnview: no file %s\n", file);
        return 1;
    }
    if (!named.is_file) {
        std::fprintf(stderr, "tarnview: %s is not a regular file\n", file);
        return 1;
    }
    // a character's further level file that is there but is no file would end its
    // levels early without a word: refused, naming it
    if (str_compare_nocase(file_get_extension(file), ".qcm") == 0) {
        std::string stem(file, std::strlen(file) - 4);
        for (char level = 'b'; level <= 'd'; level++) {
            std::string level_file = stem + "_" + level + file_get_extension(file);
            if (const char* problem = win32_input_problem(level_file.c_str())) {
                std::fprintf(stderr, "tarnview: %s is %s\n", level_file.c_str(), problem);
                return 1;
            }
            if (win32_stat(level_file.c_str(), &named) != 0)
                break;
        }
    }
    bool known = false;
    for (const char* kind : { ".qfx", ".q3d", ".q3m", ".qcm", ".q3c", ".tlv" })
        known = known || str_compare_nocase(file_get_extension(name.c_str()), kind) == 0;
    if (!known) {
        std::fprintf(stderr, "tarnview: %s is none of the kinds it opens (.q3d, .q3m, .qcm, .qfx, .tlv)\n", file);
        return 2;
    }
    if (absolute && _chdir(path.substr(0, slash + 1).c_str()) != 0) {
        std::fprintf(stderr, "tarnview: no folder %s\n", path.substr(0, slash + 1).c_str());
        return 1;
    }
    char cwd[FILE_PATH_SIZE];
    if (!_getcwd(cwd, sizeof(cwd))) {
        std::fprintf(stderr, "tarnview: the working folder's name is too long\n");
        return 1;
    }
    const char* extensions = ".qfx .q3d .q3m .qcm .tha .tlv .tga .pcx .qbm";
    timer_init();
    file_init(cwd, false);
    file_set_root_path_id(file_add_path("", extensions, 0));
    if (!absolute && !folder.empty()) {
        int id = file_add_path(folder.c_str(), extensions, 0);
        if (id < 0) {
            std::fprintf(stderr, "tarnview: no folder %s\n", folder.c_str());
            file_shutdown();
            return 1;
        }
        claim_names(name.c_str(), id);
    }
    bm_init();
    particle_system_init();
    character_system_start();
    if (shot) {
        gr_direct3d_install();
        gr_init(view.width, view.height, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    }

    auto finish = [&](int status) {
        qmesh_free_all_handles();
        qmesh_free_everything();
        character_system_shutdown();
        if (shot)
            gr_shutdown();
        bm_close();
        file_shutdown();
        return status;
    };

    const char* ext = file_get_extension(name.c_str());
    os_set_fatal_error_hook(stop_on_file_error);
    if (shot && refuse_shot(shot, &shot_output))
        return finish(1);
    if (str_compare_nocase(ext, ".tlv") == 0) {
        int status = view_level(name.c_str(), shot, shot_base, jpeg, view, level);
        return finish(status == 0 && shot ? place_shot(shot, shot_base, jpeg, &shot_output) : status);
    }
    bool converted = str_compare_nocase(ext, ".q3m") == 0;
    qmesh* h = nullptr;
    std::vector<lod_mesh*> blocks;
    if (int refused = refuse_file(file, ext, shot)) {
        return finish(refused);
    } else if (converted) {
        // the handles do not read converted meshes: their render blocks are what plays
    } else if (str_compare_nocase(ext, ".qfx") == 0) {
        h = qmesh_create_effect(name.c_str(), -1, true);
    } else if (str_compare_nocase(ext, ".q3d") == 0) {
        h = qmesh_create_static(name.c_str(), 1, -1);
    } else if (str_compare_nocase(ext, ".qcm") == 0) {
        h = qmesh_create_character(name.c_str(), -1, true);
    } else if (str_compare_nocase(ext, ".q3c") == 0) {
        // the engine reads characters from their exported files only
        std::fprintf(stderr, "tarnview: %s: converted characters are not read; open the .qcm\n", file);
        return finish(1);
    } else {
        return finish(usage());
    }
    // A converted mesh is drawn through its LOD render blocks, which the mesh handles do
    // not read: with a shot those are enough.
    if (converted && !read_q3m(name.c_str(), &blocks)) {
        std::fprintf(stderr, "tarnview: cannot open %s as a converted mesh: %s\n", file, why_not_read(named).c_str());
        return finish(1);
    }
    if (!h && blocks.empty()) {
        std::fprintf(stderr, "tarnview: cannot open %s as %s: %s\n", file, kind_read_as(ext),
                     why_not_read(named).c_str());
        for (lod_mesh* lod : blocks)
            lod_mesh_free(lod);
        return finish(1);
    }
    if (h && motion_file && !play_character_motion(h, motion_file)) {
        // the file's own reason where it cannot be read; else it holds no motion of it
        std::string why = win32_input_reason(motion_file);
        std::fprintf(stderr, "tarnview: cannot play %s on %s: %s\n", motion_file, file,
                     why.empty() ? "no motion of this character" : why.c_str());
        return finish(1);
    }
    if (h && !motion_file && loop)
        qmesh_play_looping(h, 0, 1);
    else if (h && !motion_file)
        qmesh_play_once(h, 0, 1, 0);
    if (h)
        std::printf("%s: kind %d, %d sub-objects, length %.4f s\n", name.c_str(), qmesh_get_kind(h),
            qmesh_get_num_subobjects(h), static_cast<double>(qmesh_get_length(h)));
    else
        std::printf("%s: %zu render blocks\n", name.c_str(), blocks.size());
    for (int i = 1; i <= steps; i++) {
        if (h)
            qmesh_process(h, step, &zero_vector, &identity_matrix);
        if (h && !shot)
            qmesh_render(h, -1, &zero_vector, &identity_matrix, nullptr);
        if (stats) {
            step_stats s = h ? gather(h) : gather_blocks(blocks);
            std::printf("step %d time %.4f elements %d vertices %d particles %d lights %d hash %08x\n", i,
                static_cast<double>(step) * i, s.elements, s.vertices, s.particles, s.lights, s.hash);
        }
    }
    int status = 0;
    if (shot && !draw_and_save(h, blocks, view, shot_base, jpeg, shot)) {
        status = 1;
    } else if (shot) {
        status = place_shot(shot, shot_base, jpeg, &shot_output);
    }
    for (lod_mesh* lod : blocks)
        lod_mesh_free(lod);
    return finish(status);
}
