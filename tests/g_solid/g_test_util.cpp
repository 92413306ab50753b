/*
 * Turns plain level descriptions into geometry chunk bytes and builds ready solids for tests. A
 * description goes through write_chunk at some version and load_chunk reads the bytes back, while
 * at_version and as_saved rewrite the same description into what the loaded or re-saved level
 * should hold. The version thresholds in write_chunk and at_version mirror each other, so a change
 * to one needs the same change in the other. The fixtures reset the shared engine state around
 * each test, in an order that matters.
 */
#include "tests/g_solid/g_test_util.h"

#include "g_solid/g_light.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace gt {

namespace {

// Writes a 16-bit length and then the bytes, with no terminator. The length is narrowed to 16 bits
// while all the bytes are written, so a string must stay below 65536 characters for the two to
// agree.
void put_string(byte_writer* w, const std::string& s)
{
    w->u16(static_cast<uint16_t>(s.size()));
    w->bytes(s.data(), s.size());
}

void put_vector(byte_writer* w, const vector& v)
{
    w->f32(v.x);
    w->f32(v.y);
    w->f32(v.z);
}

void put_color(byte_writer* w, const color& c)
{
    w->u8(c.r);
    w->u8(c.g);
    w->u8(c.b);
    w->u8(c.a);
}

// Below version 94 nothing is written, not even a zero count. write_chunk calls this from two
// places whose conditions exclude each other: after the textures above version 180, at the very
// end otherwise.
void put_groups(byte_writer* w, const level_desc& d, int version)
{
    if (version < 94)
        return;
    w->i32(static_cast<int32_t>(d.groups.size()));
    for (const group_desc& g : d.groups) {
        w->i32(g.id);
        w->f32(g.u);
        w->f32(g.v);
    }
}

// The plane of a polygon by Newell's sums (exact for the axis-aligned test faces).
void newell(const std::vector<vector>& vs, const std::vector<corner_desc>& cs, vector* normal, float* d)
{
    double nx = 0, ny = 0, nz = 0, sx = 0, sy = 0, sz = 0;
    for (size_t i = 0; i < cs.size(); i++) {
        const vector& a = vs[static_cast<size_t>(cs[i].vertex)];
        const vector& b = vs[static_cast<size_t>(cs[(i + 1) % cs.size()].vertex)];
        // Each edge adds to three sums that end as twice the polygon's projected areas. The floor
        // (0,0,0), (0,0,10), (10,0,10), (10,0,0) gets 200 in ny from its third edge, (10 - 0) *
        // (10 + 10), and zero elsewhere, so the normal is (0, 1, 0). Reversing the corners flips
        // the sign.
        nx += (a.y - b.y) * (a.z + b.z);
        ny += (a.z - b.z) * (a.x + b.x);
        nz += (a.x - b.x) * (a.y + b.y);
        sx += a.x;
        sy += a.y;
        sz += a.z;
    }
    // The length is zero for corners that enclose no area, so callers must pass a real polygon.
    // The distance is then taken at the average of the corners, not at one of them.
    double len = std::sqrt(nx * nx + ny * ny + nz * nz);
    *normal = vector(static_cast<float>(nx / len), static_cast<float>(ny / len), static_cast<float>(nz / len));
    *d = static_cast<float>(-(normal->x * sx + normal->y * sy + normal->z * sz) / static_cast<double>(cs.size()));
}

}  // namespace

// Lays the blocks out in stream order for version V and leaves out whatever that version lacks. V
// itself is not stored in the bytes, so the same number has to be handed to load_chunk.
std::vector<uint8_t> write_chunk(const level_desc& d, int V)
{
    byte_writer w;
    // From version 200 a zero word and the file word come ahead of the name; before that the name
    // comes first and there is no zero word.
    if (V >= 200) {
        w.u32(0);
        w.u32(d.file_word);
        put_string(&w, d.name);
    } else {
        put_string(&w, d.name);
        w.u32(d.file_word);
    }
    if (!d.embedded) {
        w.i32(static_cast<int32_t>(d.textures.size()));
        for (const std::string& t : d.textures)
            put_string(&w, t);
    } else {
        // A count of -1 marks the embedded form, and the real count follows it. Each texture is
        // then its name, three 16-bit numbers and eight bytes, 0xA0 to 0xA7, which is two bytes
        // for each of the 2 x 2 pixels.
        w.i32(-1);
        w.i32(static_cast<int32_t>(d.textures.size()));
        for (const std::string& t : d.textures) {
            put_string(&w, t);
            w.i16(2);
            w.i16(2);
            w.i16(3);
            for (int i = 0; i < 8; i++)
                w.u8(static_cast<uint8_t>(0xA0 + i));
        }
    }
    if (V > 180)
        put_groups(&w, d, V);
    // After its count the record takes 41 bytes: two integers, eight floats and one byte. Nothing
    // in the description matches it, so a reader that skips the wrong length misreads the rooms
    // that follow.
    if (V <= 180 && V >= 66) {
        w.i32(1);  // one obsolete record, to be skipped
        w.i32(5);
        w.i32(6);
        for (int i = 0; i < 8; i++)
            w.f32(1.5f);
        w.u8(1);
    }
    w.i32(static_cast<int32_t>(d.rooms.size()));
    for (const room_desc& r : d.rooms) {
        if (V >= 86)
            w.i32(r.id);
        put_vector(&w, r.min);
        put_vector(&w, r.max);
        // The thresholds from here on do not rise down the list (75, 101, 104, 83, 120, 113). The
        // order is that of the stream, not of the versions, so the lines must not be sorted by
        // number.
        if (V >= 75)
            w.u8(r.unclipped);
        if (V >= 101)
            w.u8(r.byte_a);
        if (V >= 104) {
            w.u8(r.closed);
            w.u8(r.byte_b);
        }
        if (V >= 83)
            w.u8(r.has_liquid);
        if (V >= 120)
            w.u8(r.has_ambient);
        if (V >= 113)
            w.u8(r.detail);
        if (V >= 117)
            w.u8(r.alpha);
        if (V >= 122)
            w.f32(r.life);
        if (V >= 180)
            put_string(&w, r.name);
        // The version is tested again beside the flag because below 83 no flag byte was written. A
        // description with has_liquid set would otherwise put a liquid block where the reader
        // expects none.
        if (V >= 83 && r.has_liquid) {
            w.f32(r.liquid_depth);
            put_color(&w, r.liquid_color);
            put_string(&w, r.liquid_texture);
            w.f32(r.liquid_value);
            if (V >= 89)
                w.i32(r.liquid_type);
            if (V >= 109)
                w.i32(r.liquid_count);
            if (V >= 116) {
                w.u8(r.liquid_switch);
                w.i32(r.u_repeat);
                w.i32(r.v_repeat);
                w.f32(r.angle);
                w.i32(r.proc_type);
            }
            if (V >= 129) {
                w.f32(r.scroll_u);
                w.f32(r.scroll_v);
            }
        }
        if (V >= 120 && r.has_ambient)
            put_color(&w, r.ambient);
    }
    // Links are stored by position in the room list, not by room id, and each room writes an entry
    // even when it has no links.
    if (V >= 113) {
        w.i32(static_cast<int32_t>(d.rooms.size()));
        for (size_t i = 0; i < d.rooms.size(); i++) {
            w.i32(static_cast<int32_t>(i));
            w.i32(static_cast<int32_t>(d.rooms[i].links.size()));
            for (int l : d.rooms[i].links)
                w.i32(l);
        }
    }
    w.i32(static_cast<int32_t>(d.portals.size()));
    for (const portal_desc& p : d.portals) {
        w.i32(p.a);
        w.i32(p.b);
        put_vector(&w, p.min);
        put_vector(&w, p.max);
    }
    w.i32(static_cast<int32_t>(d.vertices.size()));
    for (const vector& v : d.vertices)
        put_vector(&w, v);
    w.i32(static_cast<int32_t>(d.faces.size()));
    for (const face_desc& f : d.faces) {
        // Older versions store no plane. at_version leaves the normal and distance of a face
        // alone, so the plane worked out by newell is also what is expected of a reader that has
        // to compute it.
        if (V >= 167) {
            put_vector(&w, f.normal);
            w.f32(f.d);
        }
        w.i32(f.texture);
        w.i32(f.surface);
        if (V >= 49)
            w.i32(f.id);
        if (V >= 66) {
            w.i32(-1);
            w.i32(-1);
        }
        if (V >= 63)
            w.i32(f.portal);
        // Versions 75 and 76 keep bit 0 alone, in one byte: flags 0xC1 are written as 1 and 0x302
        // as 0. Below 75 no flags are written, and at_version reduces its flags in the same way.
        if (V >= 77)
            w.u32(f.flags);
        else if (V >= 75)
            w.u8(f.flags & 1);
        if (V >= 79)
            w.i32(f.user);
        w.i32(f.room);
        w.i32(static_cast<int32_t>(f.corners.size()));
        for (const corner_desc& c : f.corners) {
            w.i32(c.vertex);
            w.f32(c.u);
            w.f32(c.v);
            // Lightmap coordinates exist just for faces with a surface, so a corner takes 20 bytes
            // with one and 12 without. The surface index is written earlier in the record, which
            // lets a reader tell the two apart.
            if (f.surface >= 0) {
                w.f32(c.lu);
                w.f32(c.lv);
            }
        }
    }
    w.i32(static_cast<int32_t>(d.surfaces.size()));
    for (const surface_desc& s : d.surfaces) {
        w.i32(s.page);
        w.u8(s.x);
        w.u8(s.y);
        w.u8(s.w);
        w.u8(s.h);
        // Twelve filler floats, 48 bytes, with no field in the description. Versions 110 to 114
        // carry a second filler further down, an integer and eight floats.
        if (V < 115)
            for (int i = 0; i < 12; i++)
                w.f32(2.0f);
        w.f32(s.du);
        w.f32(s.dv);
        put_vector(&w, s.min);
        put_vector(&w, s.max);
        if (V >= 110) {
            put_vector(&w, s.normal);
            w.f32(s.d);
            w.i32(s.smooth);
            if (V >= 123)
                w.i32(s.full_bright);
            w.i32(s.major);
            w.i32(s.u_axis);
            w.i32(s.v_axis);
            w.f32(s.off_x);
            w.f32(s.off_y);
            w.f32(s.scale_x);
            w.f32(s.scale_y);
        }
        if (V >= 110 && V < 115) {
            w.i32(1);
            for (int i = 0; i < 8; i++)
                w.f32(3.0f);
        }
        if (V >= 115)
            w.i32(s.room);
    }
    if (V <= 180)
        put_groups(&w, d, V);
    return w.data();
}

// Rebuilds the table while walking the faces, so a texture that no face uses drops out. For
// sample_level the floor brings stone.tga as 0, the ceiling brick.tga as 1, and the third face,
// which has no texture, misc-static.tga as 2.
level_desc as_saved(const level_desc& src)
{
    level_desc d = src;
    d.textures.clear();
    for (face_desc& f : d.faces) {
        std::string name = f.texture >= 0 ? src.textures[static_cast<size_t>(f.texture)] : "misc-static.tga";
        auto at = std::find(d.textures.begin(), d.textures.end(), name);
        // The index is taken before the push: for a new name the iterator is at the end, and its
        // distance from the start is the slot the name is about to get. Growing the vector may
        // invalidate the iterator.
        f.texture = static_cast<int>(at - d.textures.begin());
        if (at == d.textures.end())
            d.textures.push_back(name);
    }
    return d;
}

// Works on a copy and replaces each field that write_chunk leaves out at version V by its default.
// The source must be the description that was written, at the same version, for a comparison to
// mean anything.
level_desc at_version(const level_desc& src, int V)
{
    level_desc d = src;
    if (V < 94)
        d.groups.clear();
    for (size_t i = 0; i < d.rooms.size(); i++) {
        room_desc& r = d.rooms[i];
        // Ids count down from the largest int in room order: room 0 gets 2147483647 and room 3
        // gets 2147483644. This relies on the id counter being reset before the load, as
        // level_fixture::SetUp does.
        if (V < 86)
            r.id = 2147483647 - static_cast<int>(i);
        if (V < 75)
            r.unclipped = 0;
        if (V < 101)
            r.byte_a = 0;
        if (V < 104)
            r.closed = r.byte_b = 0;
        if (V < 83)
            r.has_liquid = 0;
        if (V < 120)
            r.has_ambient = 0;
        if (V < 113) {
            r.detail = 0;
            r.links.clear();
        }
        if (V < 117)
            r.alpha = 0;
        if (V < 122)
            r.life = -1.0f;
        if (V < 180)
            r.name.clear();
        // The liquid defaults go to dry rooms as well. The base room in sample_level holds the
        // same values, so its dry rooms come out unchanged at each version.
        if (V < 89)
            r.liquid_type = 1;
        if (V < 109)
            r.liquid_count = 60;
        if (V < 116) {
            r.liquid_switch = 1;
            r.u_repeat = r.v_repeat = 64;
            r.angle = 180.0f;
            r.proc_type = 0;
        }
        if (V < 129)
            r.scroll_u = r.scroll_v = 0.0f;
    }
    for (face_desc& f : d.faces) {
        if (V < 49)
            f.id = -1;
        if (V < 63)
            f.portal = 0;
        if (V < 77)
            f.flags = V >= 75 ? (f.flags & 1u) : 0u;
        if (V < 79)
            f.user = 0;
    }
    for (size_t i = 0; i < d.surfaces.size(); i++) {
        surface_desc& s = d.surfaces[i];
        // Before 110 the surface record has no plane, axes, offset or scale. The first face that
        // names the surface supplies the plane, with the distance taken at its corner 0; a surface
        // that no face names keeps the values of the description.
        if (V < 110) {
            s.smooth = 0;
            s.off_x = s.off_y = 0.0f;
            s.scale_x = s.scale_y = 1.0f;
            // The plane and axes come from the first face of the surface.
            for (const face_desc& f : d.faces) {
                if (f.surface != static_cast<int>(i))
                    continue;
                s.normal = f.normal;
                const vector& p = d.vertices[static_cast<size_t>(f.corners[0].vertex)];
                s.d = -(f.normal.x * p.x + f.normal.y * p.y + f.normal.z * p.z);
                f.normal.get_projection_axes(&s.major, &s.u_axis, &s.v_axis);
                break;
            }
        }
        if (V < 123)
            s.full_bright = 0;
        if (V < 115)
            s.room = -1;
    }
    return d;
}

// The order of the steps matters: quad reads the vertices to compute planes, and the surfaces copy
// planes from finished faces. The result has 20 vertices, 4 rooms and 14 faces, six for each box
// room, then the detail face and the liquid face.
level_desc sample_level()
{
    level_desc d;
    d.file_word = 0xC0FFEE01u;
    d.name = std::string(63, 'n');  // the longest name the solid keeps
    d.textures = { "stone.tga", "brick.tga" };
    d.groups = { { 7, 0.5f, 0.25f }, { 9, -1.0f, 0.0f } };

    // A grid of 3 x 2 x 2 points: x in {0, 10, 20}, y in {0, 10}, z in {0, 10}.
    for (int x = 0; x < 3; x++)
        for (int y = 0; y < 2; y++)
            for (int z = 0; z < 2; z++)
                d.vertices.push_back(vector(static_cast<float>(x * 10), static_cast<float>(y * 10),
                                            static_cast<float>(z * 10)));
    // Must match the nesting of the loops above, with z running fastest: at(1, 0, 1) is 5, the
    // point (10, 0, 10).
    auto at = [](int x, int y, int z) { return x * 4 + y * 2 + z; };
    // Extra points for the detail and liquid faces.
    int detail0 = static_cast<int>(d.vertices.size());
    for (vector p : { vector(2, 2, 2), vector(4, 2, 2), vector(4, 4, 2), vector(2, 4, 2) })
        d.vertices.push_back(p);
    int liquid0 = static_cast<int>(d.vertices.size());
    for (vector p : { vector(30, 1, 0), vector(30, 1, 10), vector(40, 1, 10), vector(40, 1, 0) })
        d.vertices.push_back(p);

    // Holds the defaults that at_version fills in for absent fields, so a room that leaves a field
    // alone expects the same value at old and new versions.
    room_desc base{};
    base.life = -1.0f;
    base.liquid_color = color(90, 95, 152, 255);
    base.liquid_value = 128.0f;
    base.liquid_type = 1;
    base.liquid_count = 60;
    base.liquid_switch = 1;
    base.u_repeat = base.v_repeat = 64;
    base.angle = 180.0f;
    base.ambient = color(100, 100, 100, 255);

    room_desc r0 = base;
    r0.id = 100;
    r0.min = vector(-1, -1, -1);
    r0.max = vector(11, 11, 11);
    r0.unclipped = 0;
    r0.byte_a = 1;
    r0.closed = 1;
    r0.byte_b = 1;
    r0.has_ambient = 1;
    r0.ambient = color(10, 20, 30, 255);
    r0.life = 5.0f;
    r0.name = std::string(31, 'r');
    r0.links = { 2 };
    room_desc r1 = base;
    r1.id = 101;
    r1.min = vector(9, -1, -1);
    r1.max = vector(21, 11, 11);
    r1.name = "east";
    room_desc r2 = base;
    r2.id = 102;
    r2.min = vector(1, 1, 1);
    r2.max = vector(5, 5, 3);
    r2.detail = 1;
    r2.alpha = 1;
    r2.name = "alcove";
    // The liquid numbers and the colour here differ from those of the base room, so a field that a
    // reader drops or replaces by its default shows up in a comparison.
    room_desc r3 = base;
    r3.id = 103;
    r3.min = vector(29, 0, -1);
    r3.max = vector(41, 2, 11);
    r3.unclipped = 1;
    r3.has_liquid = 1;
    r3.liquid_depth = 1.0f;
    r3.liquid_color = color(1, 2, 3, 4);
    r3.liquid_texture = "";  // a liquid without texture
    r3.liquid_value = 12.0f;
    r3.liquid_type = 3;
    r3.liquid_count = 30;
    r3.liquid_switch = 0;
    r3.u_repeat = 16;
    r3.v_repeat = 8;
    r3.angle = 90.0f;
    r3.proc_type = 2;
    r3.scroll_u = 0.125f;
    r3.scroll_v = -0.5f;
    d.rooms = { r0, r1, r2, r3 };
    d.portals = { { 0, 1, vector(10, 0, 0), vector(10, 10, 10) } };

    // Corner k gets u = k and v = k / 2, and with a surface also lu = k / 8 and lv = 0.25. Corner
    // 2 thus has (2, 1) and (0.25, 0.25), and distinct values per corner reveal a swapped or
    // shifted one.
    auto quad = [&](int a, int b, int c, int e, int texture, int room, int surface, uint32_t flags, int id,
                    int portal, int user) {
        face_desc f{};
        f.texture = texture;
        f.surface = surface;
        f.id = id;
        f.portal = portal;
        f.flags = flags;
        f.user = user;
        f.room = room;
        int k = 0;
        for (int v : { a, b, c, e }) {
            f.corners.push_back({ v, static_cast<float>(k), static_cast<float>(k) * 0.5f,
                                  surface >= 0 ? 0.125f * static_cast<float>(k) : 0.0f,
                                  surface >= 0 ? 0.25f : 0.0f });
            k++;
        }
        newell(d.vertices, f.corners, &f.normal, &f.d);
        d.faces.push_back(f);
    };
    for (int room = 0; room < 2; room++) {
        int x0 = room, x1 = room + 1;
        // The room number serves as texture and surface index too, so each box room's floor uses
        // its own texture and its own surface.
        quad(at(x0, 0, 0), at(x0, 0, 1), at(x1, 0, 1), at(x1, 0, 0), room, room, room, 0x100, -1, 0, 0);  // floor
        quad(at(x0, 1, 0), at(x1, 1, 0), at(x1, 1, 1), at(x0, 1, 1), 1 - room, room, -1, 0x300 | 0x2, 7, 0, 1);
        quad(at(x0, 0, 0), at(x1, 0, 0), at(x1, 1, 0), at(x0, 1, 0), -1, room, -1, 0x100 | 0x2000, -1, 0, 0);
        quad(at(x0, 0, 1), at(x0, 1, 1), at(x1, 1, 1), at(x1, 0, 1), 0, room, -1, 0x1 | 0x40 | 0x80, 7, 0, 0);
        // The outer wall lies at grid column 0 for the first room and 2 for the second; column 1
        // is the wall between them.
        int wall = room == 0 ? 0 : 2;
        quad(at(wall, 0, 0), at(wall, 1, 0), at(wall, 1, 1), at(wall, 0, 1), 1, room, -1, 0x800 | 0x10 | 0x20, 9, 0, 0);
        // The shared wall is the portal face of each room.
        quad(at(1, 0, 0), at(1, 0, 1), at(1, 1, 1), at(1, 1, 0), -1, room, -1, 0x100, -1, 2, 0);
    }
    quad(detail0, detail0 + 1, detail0 + 2, detail0 + 3, 0, 2, -1, 0x108, -1, 0, 0);
    quad(liquid0, liquid0 + 1, liquid0 + 2, liquid0 + 3, -1, 3, -1, 0x104, -1, 0, 0);

    surface_desc s0{};
    s0.page = 0;
    s0.x = 1;
    s0.y = 1;
    s0.w = 10;
    s0.h = 12;
    s0.du = s0.dv = 1.0f;
    s0.min = vector(0, 0, 0);
    s0.max = vector(10, 0, 10);
    s0.normal = vector(0, 1, 0);
    s0.d = 0.0f;
    s0.smooth = 1;
    s0.full_bright = 1;
    s0.major = 1;
    s0.u_axis = 0;
    s0.v_axis = 2;
    s0.off_x = 0.25f;
    s0.off_y = 0.5f;
    s0.scale_x = 0.0625f;
    s0.scale_y = 0.03125f;
    s0.room = 0;
    surface_desc s1 = s0;
    s1.x = 20;
    s1.y = 40;
    s1.smooth = 0;
    s1.full_bright = 0;
    s1.min = vector(10, 0, 0);
    s1.max = vector(20, 0, 10);
    s1.room = 1;
    d.surfaces = { s0, s1 };
    // The floors' planes decide the old-version plane of their surfaces.
    d.surfaces[0].normal = d.faces[0].normal;
    d.surfaces[0].d = d.faces[0].d;
    // Face 6 is the second room's floor, since the loop adds six quads a room with the floor
    // first. Adding or reordering quads there means changing this index.
    d.surfaces[1].normal = d.faces[6].normal;
    d.surfaces[1].d = d.faces[6].d;
    return d;
}

// The caller owns the returned solid and has to delete it before the fixture compares the pool
// counts.
g_solid* build_box_level(int rooms, int extra, uint32_t seed)
{
    // The standard fixes the numbers of this engine but not those of the distribution, so a seed
    // repeats a level with one standard library and may give another level with a different one.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    auto* s = new g_solid;
    g_face_attributes attr;
    auto add_quad = [&](g_room* room, vector a, vector b, vector c, vector e, const vector& inside) {
        g_face* f = s->add_face(attr);
        for (const vector& p : { a, b, c, e }) {
            int found;
            g_vertex* v = s->find_or_add_vertex(p, &found);
            f->add_corner(v, p.x * 0.1f, p.z * 0.1f, 0.0f, 0.0f);
        }
        f->compute_plane(nullptr);
        // Needs the plane computed just above. Turning the face when the inside point lies behind
        // it means the calls below may list their corners in either direction around the side.
        if (f->pl.distance(inside) < 0.0f)
            f->reverse();
        room->add_face(f);
    };
    for (int r = 0; r < rooms; r++) {
        float x0 = static_cast<float>(r) * 10.0f, x1 = x0 + 10.0f;
        auto* room = new g_room(s, vector(x0, 0, 0), vector(x1, 10, 10));
        vector mid(x0 + 5.0f, 5.0f, 5.0f);
        // The bits of i choose the coordinates: bit 0 for x, bit 1 for y, bit 2 for z. Corner 5 is
        // (x1, 0, 10).
        vector c[8];
        for (int i = 0; i < 8; i++)
            c[i] = vector(i & 1 ? x1 : x0, i & 2 ? 10.0f : 0.0f, i & 4 ? 10.0f : 0.0f);
        add_quad(room, c[0], c[1], c[3], c[2], mid);  // z = 0
        add_quad(room, c[4], c[5], c[7], c[6], mid);  // z = 10
        add_quad(room, c[0], c[1], c[5], c[4], mid);  // y = 0
        add_quad(room, c[2], c[3], c[7], c[6], mid);  // y = 10
        add_quad(room, c[0], c[2], c[6], c[4], mid);  // x = x0
        add_quad(room, c[1], c[3], c[7], c[5], mid);  // x = x1
        for (int k = 0; k < extra; k++) {
            // A random parallelogram inside the room, facing a random way.
            // one draw a statement: a call's arguments go in the order each compiler chooses
            float d[9];
            for (float& v : d)
                v = unit(rng);
            // Draws from 0 to 1 become an origin 1 to 9 units into the room and edge components
            // from -1 to 1. A draw of 0.75 gives an offset of 7 for the origin and 0.5 for an
            // edge.
            vector o(x0 + 1.0f + d[0] * 8.0f, 1.0f + d[1] * 8.0f, 1.0f + d[2] * 8.0f);
            vector e1((d[3] - 0.5f) * 2.0f, (d[4] - 0.5f) * 2.0f, (d[5] - 0.5f) * 2.0f);
            vector e2((d[6] - 0.5f) * 2.0f, (d[7] - 0.5f) * 2.0f, (d[8] - 0.5f) * 2.0f);
            g_face* f = s->add_face(attr);
            for (const vector& p : { o, o + e1, o + e1 + e2, o + e2 }) {
                g_vertex* v = s->add_vertex(p);
                f->add_corner(v, 0, 0, 0, 0);
            }
            // A quad without a usable plane is deleted before the room gets it and is not drawn
            // again, so a room can end with fewer than `extra` quads.
            if (!f->compute_plane(nullptr)) {
                s->delete_face(f, true);
                continue;
            }
            room->add_face(f);
        }
        // Runs after the last face is added, so that the tree is built over the walls and the
        // random quads together.
        room->rebuild_tree();
    }
    s->compute_bounds();
    return s;
}

g_solid* load_chunk(const std::vector<uint8_t>& bytes, int version, g_solid* target)
{
    typed_stream ts;
    ts.attach_memory(bytes.data(), static_cast<int>(bytes.size()), "chunk");
    // The chunk does not carry its version, so the stream has to be told before the load starts
    // reading.
    ts.set_version(version);
    return g_solid_load(&ts, target);
}

std::vector<uint8_t> save_chunk(g_solid* s, bool no_lightmaps)
{
    std::vector<uint8_t> out;
    g_solid_save(&out, s, no_lightmaps);
    return out;
}

// The buffer is 18 header bytes plus three a texel, 402 bytes for 16 x 8. It is filled with the
// value first, and the header is then cleared and set.
std::vector<uint8_t> flat_targa(int w, int h, uint8_t value)
{
    // the whole file in one allocation: GCC 12 at -O3 takes the copy made when an
    // 18-byte vector grows for a write past its end
    std::vector<uint8_t> tga(18 + static_cast<size_t>(w) * static_cast<size_t>(h) * 3, value);
    std::fill(tga.begin(), tga.begin() + 18, uint8_t{ 0 });
    tga[2] = 2;  // uncompressed true colour
    // Width and height are 16-bit fields with the low byte first. Just the low bytes are set and
    // bytes 13 and 15 stay zero, which is why a side must be below 256.
    tga[12] = static_cast<uint8_t>(w);
    tga[14] = static_cast<uint8_t>(h);
    tga[16] = 24;
    return tga;
}

void level_fixture::SetUp()
{
    file_init((win32_engine_path(dir.path().c_str()) + "\\").c_str(), false);
    bm_init();
    g_collected_faces_reset();
    g_room_reset_ids();
    // Taken last, so whatever the start-up steps hold in the pools counts as the level to return
    // to.
    baseline = g_pool_in_use();
}

void light_fixture::SetUp()
{
    // The override replaces the base method, so the base has to be called by hand. It goes first
    // here and last in TearDown, so the lights are set up and reset while the rest is still
    // running.
    level_fixture::SetUp();
    g_light_enable();
    g_light_set_dynamic_enabled(true);
    g_light_reset_all();
    g_light_set_ambient(1.0f, 1.0f, 1.0f);
}

void light_fixture::TearDown()
{
    g_light_reset_all();
    g_light_set_ambient(1.0f, 1.0f, 1.0f);
    level_fixture::TearDown();
}

void level_fixture::TearDown()
{
    // Checked before any clean-up, so a test must free its solids itself. A mismatch is reported
    // without leaving the function, and the shutdown below still runs; the bitmap manager closes
    // before the file system, the reverse of SetUp.
    EXPECT_EQ(g_pool_in_use(), baseline);
    g_lightmap_free_pages();
    g_collected_faces_reset();
    bm_close();
    file_shutdown();
}

}  // namespace gt
