// The level-geometry chunk (reader and writer) and the lightmap page block.
#include "g_solid/g_internal.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/gr/gr.h"
#include "qsdk/os/byte_stream.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

// Turns a versioned byte stream into a g_solid and a g_solid back into bytes, and does the same
// for the global list of lightmap pages. Loading runs the reader's methods strictly in stream
// order, because later sections refer to earlier ones by index: faces name textures, vertices,
// rooms and portals, and surfaces name pages and rooms. Each method returns false on bad data, and
// g_solid_load then drops the half-built solid or takes its additions out of the target again.
// Saving writes the layout that the reader expects from version 200 on, so the two sides must
// change together.
uint8_t g_solid_embed_textures = 0;
// Steers loading only. When it is zero a table with embedded pixels still loads: the names are
// used and the stored pixels are skipped.
uint8_t g_solid_load_embedded_textures = 0;
// Optional hook without arguments, called between the large sections of a load. Null means no
// progress reports.
void (*g_solid_load_progress)() = nullptr;

namespace {

constexpr const char* G_MISSING_TEXTURE = "misc-static.tga";
// Longest text kept from a bitmap name (the bitmap manager's name field).
constexpr int G_TEXTURE_NAME_SIZE = BM_NAME_SIZE;
// Vertices reserved up front at most; the array grows past it as vertices arrive.
constexpr int G_RESERVE_LIMIT = 65536;

void progress()
{
    if (g_solid_load_progress)
        g_solid_load_progress();
}

// A texture by name: -1 for an empty name, -2 for a name that names no bitmap file
// kind (the bitmap manager would stop the program on it: the chunk is refused).
int load_texture(const char* name)
{
    if (!name[0])
        return -1;
    // The kind is checked before bm_load runs, so a bad name becomes a return value that the
    // readers can refuse.
    int kind = bm_type_from_name(name);
    if (kind == BM_TYPE_NONE || kind == BM_TYPE_USER)
        return -2;
    return bm_load(name, -1, true);
}

bool stream_ok(typed_stream* s)
{
    return s->error() == 0;
}

// Positions and boxes are finite: every later sum, product and comparison needs it.
bool finite(const vector& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Skips n bytes; false when they are not all there.
bool skip_bytes(typed_stream* s, int64_t n)
{
    // Skipping is done by reading into a throwaway buffer, so missing bytes are noticed. For n =
    // 10000 the steps are 4096, 4096 and 1808; n of zero or less reads nothing and succeeds.
    uint8_t scratch[4096];
    while (n > 0) {
        int step = n > static_cast<int64_t>(sizeof scratch) ? static_cast<int>(sizeof scratch) : static_cast<int>(n);
        if (s->read(scratch, step) != step || !stream_ok(s))
            return false;
        n -= step;
    }
    return true;
}

// Reads n bytes into dest (or skips them when dest is null).
bool read_bytes(typed_stream* s, uint8_t* dest, int64_t n)
{
    if (!dest)
        return skip_bytes(s, n);
    while (n > 0) {
        // Pieces of at most 1 MiB keep the count passed to read within int, although n is 64 bits
        // wide.
        int step = n > (1 << 20) ? (1 << 20) : static_cast<int>(n);
        if (s->read(dest, step) != step || !stream_ok(s))
            return false;
        dest += step;
        n -= step;
    }
    return true;
}

// State carried from section to section of one load. The two vectors translate file indexes into
// live objects, so their order must match the file entry for entry.
struct reader {
    typed_stream* s = nullptr;
    // File version, which decides the field order and which fields are present.
    int v = 0;
    g_solid* solid = nullptr;
    // Bitmap handle for each table entry, with -1 where an entry gave no bitmap. Such entries are
    // kept so that later indexes do not shift.
    std::vector<int> textures;
    // Faces look vertices up here by file index, so the lookup does not depend on how add_vertex
    // arranges the solid's own list.
    std::vector<g_vertex*> vertices;
    // Loaded when the first face needs it and then shared by the later ones.
    int missing_texture = -1;

    bool ok() const { return stream_ok(s); }

    bool read_head()
    {
        // From version 200 a leading word comes first and is discarded, and file_word precedes the
        // name. Older files have the name first and no leading word.
        if (v >= 200) {
            s->read_i32();
            solid->file_word = static_cast<uint32_t>(s->read_i32());
            s->read_counted_string(solid->name, G_SOLID_NAME_SIZE);
        } else {
            s->read_counted_string(solid->name, G_SOLID_NAME_SIZE);
            solid->file_word = static_cast<uint32_t>(s->read_i32());
        }
        return ok();
    }

    bool read_textures()
    {
        int n = s->read_i32();
        if (!ok())
            return false;
        char name[G_TEXTURE_NAME_SIZE];
        // The sign of the first number selects the layout: zero or more is a plain list of that
        // many names, while a negative value announces a second count followed by entries with
        // size, format and pixels.
        if (n >= 0) {
            for (int i = 0; i < n; i++) {
                s->read_counted_string(name, G_TEXTURE_NAME_SIZE);
                if (!ok())
                    return false;
                int handle = load_texture(name);
                if (handle == -2)
                    return false;
                textures.push_back(handle);
            }
            return true;
        }
        int count = s->read_i32();
        if (!ok() || count < 0)
            return false;
        for (int i = 0; i < count; i++) {
            s->read_counted_string(name, G_TEXTURE_NAME_SIZE);
            int w = s->read_i16(), h = s->read_i16(), format = s->read_i16();
            if (!ok() || w < 0 || h < 0)
                return false;
            // The product is taken in 64 bits: 32767 x 32767 texels at 4 bytes each come to
            // 4,294,705,156 bytes, too many for a 32-bit int.
            int64_t bytes = static_cast<int64_t>(w) * h * bm_bytes_per_pixel(format);
            int handle = -1;
            if (g_solid_load_embedded_textures && w > 0 && h > 0) {
                handle = bm_create(format, w, h);
                gr_lock_info lock;
                if (handle >= 0 && gr_lock(handle, 0, &lock, GR_LOCK_READ_WRITE) && lock.data) {
                    bool read_ok = read_bytes(s, lock.data, bytes);
                    // Unlocked before the result is looked at, so a short read does not leave the
                    // bitmap locked.
                    gr_unlock(&lock);
                    if (!read_ok)
                        return false;
                } else if (!skip_bytes(s, bytes)) {
                    return false;
                }
            } else {
                // Also taken for an entry of zero width or height, which is what the writer stores
                // when it can't lock a bitmap. Then bytes is 0 and only the name counts.
                handle = load_texture(name);
                if (handle == -2 || !skip_bytes(s, bytes))
                    return false;
            }
            textures.push_back(handle);
        }
        return true;
    }

    // The destination is a parameter because the section has two places: files above version 180
    // have it before the rooms, for the solid being built, and older ones at the very end,
    // possibly for a target solid.
    bool read_scroll_groups(g_solid* into)
    {
        int n = s->read_i32_v(94, 0);
        if (!ok() || n < 0)
            return false;
        for (int i = 0; i < n; i++) {
            auto* g = new g_scroll_group;
            g->id = s->read_i32();
            float u = s->read_float(), vv = s->read_float();
            g->set_speeds(u, vv);
            // Pushed before the stream is checked, so that a failed read leaves the group in the
            // list, where fail_target can find and delete it.
            into->scroll_groups.push(g);
            if (!ok())
                return false;
        }
        return true;
    }

    // Consumes a section found only in files up to version 180. Nothing is kept, but its bytes
    // stand between the textures and the rooms.
    bool read_obsolete()
    {
        int n = s->read_i32_v(66, 0);
        if (!ok() || n < 0)
            return false;
        // One record is 4 + 4 + 32 + 1 = 41 bytes.
        for (int i = 0; i < n; i++)
            if (!skip_bytes(s, 4 + 4 + 8 * 4 + 1))
                return false;
        return true;
    }

    bool read_rooms()
    {
        int n = s->read_i32();
        if (!ok() || n < 0)
            return false;
        for (int i = 0; i < n; i++) {
            int id = s->read_i32_v(86, -1);
            vector mn(0, 0, 0), mx(0, 0, 0);
            s->read_vector(&mn);
            s->read_vector(&mx);
            // Checked before the room is made, since the constructor takes the box.
            if (!ok() || !finite(mn) || !finite(mx))
                return false;
            // The room is built on the solid, and later sections find it in solid->rooms by its
            // position in the file.
            auto* r = new g_room(solid, mn, mx);
            // A stored -1 means no id, and the room keeps the one it got when it was made.
            if (id != -1)
                r->id = id;
            // From here on each field is tied to the version that introduced it, with a fallback
            // for older files. The order of the calls is the order of the bytes, so it must not be
            // changed.
            r->unclipped = s->read_bool(75, false);
            r->file_byte_a = s->read_bool(101, false);
            r->closed = s->read_bool(104, false);
            r->file_byte_b = s->read_bool(104, false);
            r->has_liquid = s->read_bool(83, false);
            r->has_ambient = s->read_bool(120, false);
            // Set through a method that also gets the solid, not by writing the field:
            // finish_rooms later walks solid->detail_rooms.
            r->set_detail(solid, s->read_bool(113, false));
            r->has_alpha_texture = s->read_bool(117, false);
            r->life = s->read_float(122, -1.0f);
            // Only a positive life clears lifeless. The fallback of -1 leaves it as the
            // constructor set it.
            if (r->life > 0.0f)
                r->lifeless = 0;
            s->read_counted_string(r->name, G_ROOM_NAME_SIZE, 180, "");
            // The liquid fields are in the stream only when the flag read above is set. Reading
            // them for a dry room would shift everything that follows.
            if (r->has_liquid) {
                r->liquid_depth = s->read_float();
                s->read_color(&r->liquid_color);
                char name[G_TEXTURE_NAME_SIZE];
                s->read_counted_string(name, G_TEXTURE_NAME_SIZE);
                // An empty name stands for a room without liquid texture.
                r->liquid_texture = load_texture(name);
                if (r->liquid_texture == -2)
                    return false;
                r->liquid_value = s->read_float();
                r->liquid_type = s->read_i32_v(89, 1);
                r->liquid_count = s->read_i32_v(109, 60);
                r->liquid_switch = s->read_bool(116, true);
                r->liquid_u_repeat = s->read_i32_v(116, 64);
                r->liquid_v_repeat = s->read_i32_v(116, 64);
                r->liquid_angle = s->read_float(116, 180.0f);
                r->liquid_procedural_type = s->read_i32_v(116, 0);
                r->liquid_scroll_u = s->read_float(129, 0.0f);
                r->liquid_scroll_v = s->read_float(129, 0.0f);
            }
            if (r->has_ambient)
                s->read_color(&r->ambient, 120, color{ 100, 100, 100, 255 });
            if (!ok())
                return false;
        }
        return true;
    }

    // Turns a file index into a room, or null when it is out of range, -1 included. The link and
    // portal readers refuse the file on null.
    g_room* room_at(int index) const
    {
        return index >= 0 && index < solid->rooms.size() ? solid->rooms.at(index) : nullptr;
    }

    bool read_links()
    {
        int n = s->read_i32_v(113, 0);
        if (!ok() || n < 0)
            return false;
        for (int i = 0; i < n; i++) {
            // Each entry names its own room, so entries may come in any order. Links are stored
            // one way, as listed: if room 2 lists room 5, nothing is added to room 5 here.
            g_room* r = room_at(s->read_i32());
            int k = s->read_i32();
            if (!ok() || !r || k < 0)
                return false;
            for (int j = 0; j < k; j++) {
                g_room* l = room_at(s->read_i32());
                if (!ok() || !l)
                    return false;
                r->linked_rooms.push(l);
            }
        }
        return true;
    }

    bool read_portals()
    {
        int n = s->read_i32();
        if (!ok() || n < 0)
            return false;
        for (int i = 0; i < n; i++) {
            g_room* a = room_at(s->read_i32());
            g_room* b = room_at(s->read_i32());
            if (!ok() || !a || !b)
                return false;
            // Both rooms must exist by now, which is why portals come after rooms. The box is
            // filled in afterwards, and a bad one fails the whole load.
            auto* p = new g_portal(solid, a, b);
            s->read_vector(&p->box_min);
            s->read_vector(&p->box_max);
            if (!ok() || !finite(p->box_min) || !finite(p->box_max))
                return false;
        }
        return true;
    }

    bool read_vertices()
    {
        int n = s->read_i32();
        if (!ok() || n < 0)
            return false;
        // The count is not yet backed by data, so it only caps the reservation. A count of two
        // billion in a short file reserves 65536 entries and then fails at the first vertex that
        // is not there.
        solid->vertices.reserve(n < G_RESERVE_LIMIT ? n : G_RESERVE_LIMIT);
        vertices.reserve(static_cast<size_t>(n < G_RESERVE_LIMIT ? n : G_RESERVE_LIMIT));
        for (int i = 0; i < n; i++) {
            vector p(0, 0, 0);
            s->read_vector(&p);
            if (!ok() || !finite(p))
                return false;
            g_vertex* vx = solid->add_vertex(p);
            if (!vx)
                return false;
            vertices.push_back(vx);
        }
        return true;
    }

    bool read_faces()
    {
        int n = s->read_i32();
        if (!ok() || n < 0)
            return false;
        for (int i = 0; i < n; i++) {
            plane stored{ vector(0, 0, 0), vector(0, 0, 0) };
            // The stored plane exists from version 167 and is handed to compute_plane below. Older
            // faces pass null, leaving the plane to be worked out from the corners alone.
            if (v >= 167) {
                s->read_vector(&stored.normal);
                stored.d = s->read_float();
            }
            g_face_attributes a;
            int texture = s->read_i32();
            int surface = s->read_i32();
            a.id = s->read_i32_v(49, -1);
            // Two words that are read and dropped. The writer fills both with -1 to keep the
            // layout.
            s->read_i32_v(66, -1);
            s->read_i32_v(66, -1);
            int portal = s->read_i32_v(63, 0);
            // From version 77 a whole word of flags is stored; before that a single boolean, which
            // becomes bit 0.
            if (v >= 77)
                a.flags = s->read_u32_v(77, 0);
            else
                a.flags = s->read_bool(75, false) ? 1u : 0u;
            a.user = s->read_i32_v(79, 0);
            int room = s->read_i32();
            int corners = s->read_i32();
            if (!ok())
                return false;
            // A negative texture is allowed and means none. The surface index must fit the 16-bit
            // field it is stored in, but it can't be compared with the number of surfaces yet
            // because they follow the faces; g_solid_load does that later. Room -1 means the face
            // belongs to no room.
            if (texture >= static_cast<int>(textures.size()) || surface < -1 || surface > 32767 || portal < 0 ||
                portal > solid->portals.size() + 1 || room < -1 || room >= solid->rooms.size() || corners < 0)
                return false;
            // No texture, or a table entry that names none (an empty name), reads
            // as the stand-in: a face left without a bitmap would save as one
            // without texture and read back as the stand-in.
            a.bitmap = texture >= 0 ? textures[static_cast<size_t>(texture)] : -1;
            if (a.bitmap < 0) {
                if (missing_texture < 0)
                    missing_texture = bm_load(G_MISSING_TEXTURE, -1, true);
                a.bitmap = missing_texture;
            }
            a.portal = static_cast<int16_t>(portal);
            a.lightmap_surface = static_cast<int16_t>(surface);
            g_face* f = solid->add_face(a);
            if (!f)
                return false;
            for (int k = 0; k < corners; k++) {
                int index = s->read_i32();
                float u = s->read_float(), vv = s->read_float();
                float lu = 0.0f, lv = 0.0f;
                // Corners have no fixed size: 12 bytes for index, u and v, and 20 when the face
                // has a lightmap surface. The writer makes the same choice from the same index.
                if (surface >= 0) {
                    lu = s->read_float();
                    lv = s->read_float();
                }
                if (!ok() || index < 0 || index >= static_cast<int>(vertices.size()))
                    return false;
                if (!f->add_corner(vertices[static_cast<size_t>(index)], u, vv, lu, lv))
                    return false;
            }
            // A face whose plane check fails (too few corners, no area) is dropped.
            if (!f->compute_plane(v >= 167 ? &stored : nullptr)) {
                solid->delete_face(f, true);
                continue;
            }
            // Done last, so a dropped face never enters a room's list.
            if (room >= 0)
                solid->rooms.at(room)->add_face(f);
        }
        return true;
    }

    // Runs once rooms and faces are complete. A detail room with an alpha texture takes the plane
    // of its largest face; on equal areas the first face wins, and a room whose faces all have
    // zero area keeps its plane.
    void finish_rooms()
    {
        for (int i = 0; i < solid->detail_rooms.size(); i++) {
            g_room* r = solid->detail_rooms.at(i);
            if (!r->has_alpha_texture)
                continue;
            g_face* best = nullptr;
            float best_area = 0.0f;
            for (g_face* f = r->faces.first; f; f = g_room_face_list::next(f)) {
                float area = f->area();
                if (area > best_area) {
                    best_area = area;
                    best = f;
                }
            }
            if (best)
                r->pl = best->pl;
        }
        // A second loop, so that the planes of all detail rooms are settled before the first call.
        for (int i = 0; i < solid->detail_rooms.size(); i++)
            solid->detail_rooms.at(i)->compute_all_hidden();
    }
};

// Appends the stored surfaces to the given solid. On failure those already made stay in its list,
// and g_solid_load removes them or drops the solid.
bool read_surfaces(typed_stream* s, g_solid* solid)
{
    int v = s->get_version();
    int n = s->read_i32();
    if (!stream_ok(s) || n < 0)
        return false;
    // Every surface needs a page, and bad page numbers fall back to page 0, so at least one must
    // exist before the loop.
    if (n != 0 && g_lightmap_pages.size() == 0)
        new g_lightmap_page(128, 128, false, nullptr);
    int pages_before = g_lightmap_pages.size();
    for (int i = 0; i < n; i++) {
        int page = s->read_i32();
        if (v < 128)
            page += pages_before;
        if (page < 0 || page >= g_lightmap_pages.size())
            page = 0;
        uint8_t rect[4];
        for (uint8_t& b : rect)
            b = s->read_u8();
        // Older files store a matrix and a vector here. They are read only to reach the next
        // field.
        if (v < 115) {
            matrix m;
            vector p;
            s->read_matrix(&m);
            s->read_vector(&p);
        }
        if (!stream_ok(s))
            return false;
        auto* sf = new g_lightmap_surface(solid);
        sf->page = g_lightmap_pages.at(page);
        sf->x = rect[0];
        sf->y = rect[1];
        sf->width = rect[2];
        sf->height = rect[3];
        sf->density_u = s->read_float();
        sf->density_v = s->read_float();
        s->read_vector(&sf->box_min);
        s->read_vector(&sf->box_max);
        // The stream's vector read fails a closed gate near the end of the data, so
        // the gate is kept here.
        sf->pl.normal.zero();
        if (v >= 110)
            s->read_vector(&sf->pl.normal);
        sf->pl.d = s->read_float(110, 0.0f);
        sf->smooth = s->read_i32_v(110, 0) != 0;
        sf->full_bright = s->read_i32_v(123, 0) != 0;
        // The three axes pick vector components. Without stored values they fall back to 0, 1 and
        // 2, and refit_old_surfaces then derives better ones from a face.
        sf->major_axis = s->read_i32_v(110, 0);
        sf->u_axis = s->read_i32_v(110, 1);
        sf->v_axis = s->read_i32_v(110, 2);
        sf->mapping_offset.x = s->read_float(110, 0.0f);
        sf->mapping_offset.y = s->read_float(110, 0.0f);
        sf->mapping_scale.x = s->read_float(110, 1.0f);
        sf->mapping_scale.y = s->read_float(110, 1.0f);
        // Only versions 110 to 114 have this list. Its records of 4 + 4 + 12 + 12 = 32 bytes are
        // skipped.
        if (v >= 110 && v < 115) {
            int k = s->read_i32_v(110, 0);
            if (!stream_ok(s) || k < 0)
                return false;
            for (int j = 0; j < k; j++)
                if (!skip_bytes(s, 4 + 4 + 12 + 12))
                    return false;
        }
        sf->room_index = s->read_i32_v(115, -1);
        sf->state = 1;
        if (!stream_ok(s))
            return false;
        g_lightmap_page* pg = sf->page;
        // The rectangle must lie inside its page: x = 120 with width 16 ends at 136 and is refused
        // on a page 128 wide.
        if (sf->x + sf->width > pg->width || sf->y + sf->height > pg->height)
            return false;
        for (int a : { sf->major_axis, sf->u_axis, sf->v_axis })
            if (a < 0 || a > 2)
                return false;
        // Checked against the rooms of the solid that receives the surface, which with a target is
        // the target and not the solid just read.
        if (sf->room_index < -1 || sf->room_index >= solid->rooms.size())
            return false;
    }
    return true;
}

// Surfaces of files older than the stored surface plane get their plane and mapping
// axes from their first face (the stored zero normal would divide by zero).
void refit_old_surfaces(g_solid* solid, int first)
{
    // Starting at first leaves alone the surfaces a target already had. The face list is scanned
    // anew for each surface up to the first match, and a surface without a matching face keeps its
    // zero normal.
    for (int i = first; i < solid->surfaces.size(); i++) {
        g_lightmap_surface* sf = solid->surfaces.at(i);
        for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
            if (f->attr.lightmap_surface != sf->index || !f->first_corner)
                continue;
            sf->pl.set(f->pl.normal, f->first_corner->vertex->position);
            f->pl.normal.get_projection_axes(&sf->major_axis, &sf->u_axis, &sf->v_axis);
            break;
        }
    }
}

// Writes a 16-bit length and then the characters, without a terminator. Null is written as an
// empty string, and longer text is cut at 65535 characters.
void write_string(byte_writer* w, const char* text)
{
    size_t n = text ? std::strlen(text) : 0;
    if (n > 65535)
        n = 65535;
    w->u16(static_cast<uint16_t>(n));
    w->bytes(text, n);
}

void write_vector(byte_writer* w, const vector& v)
{
    w->f32(v.x);
    w->f32(v.y);
    w->f32(v.z);
}

void write_color(byte_writer* w, const color& c)
{
    w->u8(c.r);
    w->u8(c.g);
    w->u8(c.b);
    w->u8(c.a);
}

// No handle or no entry gives an empty name, which load_texture reads back as -1.
const char* bitmap_name(int handle)
{
    bitmap_entry* e = handle >= 0 ? bm_get_entry(handle) : nullptr;
    return e ? e->name : "";
}

}  // namespace

// Reads just the surface section, for a stream already positioned at it.
bool g_solid_load_lightmap_surfaces(typed_stream* stream, g_solid* solid)
{
    return read_surfaces(stream, solid);
}

// Returns a new solid that the caller owns, or the target, or null on failure. With a target the
// geometry is still read in full, to check it and to reach the surfaces, and is then thrown away.
// The target gains only the surfaces and, from files up to version 180, the scroll groups.
g_solid* g_solid_load(typed_stream* stream, g_solid* target)
{
    reader r;
    r.s = stream;
    r.v = stream->get_version();
    std::unique_ptr<g_solid> made(new g_solid);
    r.solid = made.get();
    // Sizes before the load. Whatever lies beyond them was added by this call, and fail_target
    // cuts back to them.
    int target_surfaces = target ? target->surfaces.size() : 0;
    int target_groups = target ? target->scroll_groups.size() : 0;
    auto fail_target = [&]() -> g_solid* {
        // Everything this call added to the target goes again.
        while (target->surfaces.size() > target_surfaces) {
            delete target->surfaces.at(target->surfaces.size() - 1);
            target->surfaces.remove_at(target->surfaces.size() - 1);
        }
        while (target->scroll_groups.size() > target_groups) {
            delete target->scroll_groups.at(target->scroll_groups.size() - 1);
            target->scroll_groups.remove_at(target->scroll_groups.size() - 1);
        }
        return nullptr;
    };

    if (!r.read_head() || !r.read_textures())
        return nullptr;
    progress();
    if (r.v > 180 && !r.read_scroll_groups(r.solid))
        return nullptr;
    if (r.v <= 180 && !r.read_obsolete())
        return nullptr;
    if (!r.read_rooms())
        return nullptr;
    progress();
    if (!r.read_links() || !r.read_portals() || !r.read_vertices())
        return nullptr;
    progress();
    if (!r.read_faces())
        return nullptr;
    progress();
    // Gathering needs the faces, so it waits until they are read even though the groups come
    // earlier in the file.
    for (int i = 0; i < r.solid->scroll_groups.size(); i++)
        if (!r.solid->scroll_groups.at(i)->gather(r.solid))
            return nullptr;
    r.finish_rooms();

    g_solid* into = made.get();
    if (target) {
        // The geometry is freed here and r.solid no longer points to a live object. After this
        // line the reader may only be used for read_scroll_groups, which works on the solid it is
        // given.
        made.reset();
        into = target;
    }
    if (!read_surfaces(stream, into))
        return target ? fail_target() : nullptr;
    if (r.v < 110)
        refit_old_surfaces(into, target_surfaces);
    // Now the surface count is known, so the indexes taken from the faces can be checked: with 10
    // surfaces the highest valid one is 9. The faces of a loaded solid are already gone when there
    // is a target.
    if (!target) {
        for (g_face* f = into->faces.first; f; f = g_solid_face_list::next(f))
            if (f->attr.lightmap_surface >= into->surfaces.size())
                return nullptr;
    }
    progress();
    into->compute_bounds();
    if (!g_solid_rebuild_room_trees(into))
        return target ? fail_target() : nullptr;
    if (r.v <= 180) {
        int before = into->scroll_groups.size();
        if (!r.read_scroll_groups(into))
            return target ? fail_target() : nullptr;
        for (int i = before; i < into->scroll_groups.size(); i++)
            into->scroll_groups.at(i)->gather(into);
    }
    if (!stream_ok(stream))
        return target ? fail_target() : nullptr;
    // Ownership is given up only here, so each earlier return frees the new solid by itself.
    return target ? target : made.release();
}

// Appends the chunk to out without a version number. The caller must store it so that it is read
// back as version 200 or later, since the leading word is expected only from there on. With
// no_lightmaps the faces lose their surface and lightmap coordinates and the surface list is
// empty.
void g_solid_save(std::vector<uint8_t>* out, g_solid* solid, bool no_lightmaps)
{
    byte_writer w;
    // An estimate to avoid repeated growth; correctness does not depend on it.
    w.reserve(1024 + static_cast<size_t>(solid->vertices.size()) * 12 + static_cast<size_t>(solid->faces.count) * 160 +
              static_cast<size_t>(solid->rooms.size()) * 160 + static_cast<size_t>(solid->surfaces.size()) * 100);
    // The texture table in first use: every handle above 0, the missing-texture
    // stand-in too (it reads back by its own name).
    std::vector<int> table;
    auto texture_index = [&](int handle) -> int {
        if (handle <= 0)
            return -1;
        for (size_t i = 0; i < table.size(); i++)
            if (table[i] == handle)
                return static_cast<int>(i);
        return -1;
    };
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        int h = f->attr.bitmap;
        // Faces with handles 7, 3, 7 give the table {7, 3} and are later written with indexes 0,
        // 1, 0.
        if (h > 0 && texture_index(h) < 0)
            table.push_back(h);
    }

    // The leading word that read_head discards.
    w.u32(0);
    w.u32(solid->file_word);
    write_string(&w, solid->name);

    if (!g_solid_embed_textures) {
        w.i32(static_cast<int32_t>(table.size()));
        for (int h : table)
            write_string(&w, bitmap_name(h));
    } else {
        // The negative number tells read_textures that sizes and pixels follow each name.
        w.i32(-1);
        w.i32(static_cast<int32_t>(table.size()));
        for (int h : table) {
            write_string(&w, bitmap_name(h));
            gr_lock_info lock;
            if (gr_lock(h, 0, &lock, GR_LOCK_READ_WRITE) && lock.data && lock.w > 0 && lock.h > 0) {
                int bpp = bm_bytes_per_pixel(lock.format);
                w.i16(static_cast<int16_t>(lock.w));
                w.i16(static_cast<int16_t>(lock.h));
                w.i16(static_cast<int16_t>(lock.format));
                // Rows are written one at a time because the pitch may be larger than the visible
                // width, and the padding must not get into the file.
                for (int y = 0; y < lock.h; y++)
                    w.bytes(lock.data + static_cast<ptrdiff_t>(y) * lock.pitch, static_cast<size_t>(lock.w * bpp));
                gr_unlock(&lock);
            } else {
                // A zero size keeps the entry in place, and the reader then loads the bitmap by
                // its name.
                w.i16(0);
                w.i16(0);
                w.i16(0);
            }
        }
    }

    w.i32(solid->scroll_groups.size());
    for (int i = 0; i < solid->scroll_groups.size(); i++) {
        g_scroll_group* g = solid->scroll_groups.at(i);
        w.i32(g->id);
        w.f32(g->u_speed);
        w.f32(g->v_speed);
    }

    w.i32(solid->rooms.size());
    for (int i = 0; i < solid->rooms.size(); i++) {
        g_room* r = solid->rooms.at(i);
        w.i32(r->id);
        write_vector(&w, r->box_min);
        write_vector(&w, r->box_max);
        w.u8(r->unclipped ? 1 : 0);
        w.u8(r->file_byte_a ? 1 : 0);
        w.u8(r->closed ? 1 : 0);
        w.u8(r->file_byte_b ? 1 : 0);
        w.u8(r->has_liquid ? 1 : 0);
        w.u8(r->has_ambient ? 1 : 0);
        w.u8(r->detail ? 1 : 0);
        w.u8(r->has_alpha_texture ? 1 : 0);
        w.f32(r->life);
        char name[G_ROOM_NAME_SIZE + 1];
        std::memcpy(name, r->name, G_ROOM_NAME_SIZE);
        // Forces an end within the field, so that write_string's length count stops even when the
        // name fills it.
        name[G_ROOM_NAME_SIZE - 1] = 0;
        write_string(&w, name);
        if (r->has_liquid) {
            w.f32(r->liquid_depth);
            write_color(&w, r->liquid_color);
            write_string(&w, r->liquid_texture >= 0 ? bitmap_name(r->liquid_texture) : "");
            w.f32(r->liquid_value);
            w.i32(r->liquid_type);
            w.i32(r->liquid_count);
            w.u8(r->liquid_switch ? 1 : 0);
            w.i32(r->liquid_u_repeat);
            w.i32(r->liquid_v_repeat);
            w.f32(r->liquid_angle);
            w.i32(r->liquid_procedural_type);
            w.f32(r->liquid_scroll_u);
            w.f32(r->liquid_scroll_v);
        }
        if (r->has_ambient)
            write_color(&w, r->ambient);
    }

    // Every room gets an entry, with a link count of 0 if it has none.
    w.i32(solid->rooms.size());
    for (int i = 0; i < solid->rooms.size(); i++) {
        g_room* r = solid->rooms.at(i);
        w.i32(r->index);
        w.i32(r->linked_rooms.size());
        for (int k = 0; k < r->linked_rooms.size(); k++)
            w.i32(r->linked_rooms.at(k)->index);
    }

    w.i32(solid->portals.size());
    for (int i = 0; i < solid->portals.size(); i++) {
        g_portal* p = solid->portals.at(i);
        w.i32(p->room_a ? p->room_a->index : -1);
        w.i32(p->room_b ? p->room_b->index : -1);
        write_vector(&w, p->box_min);
        write_vector(&w, p->box_max);
    }

    w.i32(solid->vertices.size());
    for (int i = 0; i < solid->vertices.size(); i++) {
        g_vertex* v = solid->vertices.at(i);
        write_vector(&w, v->position);
        // Records each vertex's file index in the vertex itself. The face loop below writes these
        // values, so nothing may change scratch in between.
        v->scratch = static_cast<uint32_t>(i);
    }

    // The stored count must equal the number of faces the walk below visits, because the reader
    // relies on it to find the surfaces.
    w.i32(solid->faces.count);
    for (g_face* f = solid->faces.first; f; f = g_solid_face_list::next(f)) {
        write_vector(&w, f->pl.normal);
        w.f32(f->pl.d);
        w.i32(texture_index(f->attr.bitmap));
        // One value decides both the index and whether the corners carry lightmap coordinates, so
        // the two can't disagree.
        int surface = no_lightmaps ? -1 : f->attr.lightmap_surface;
        w.i32(surface);
        w.i32(f->attr.id);
        w.i32(-1);
        w.i32(-1);
        w.i32(f->attr.portal);
        // Only the flag bits in the mask go into the file.
        w.u32(f->attr.flags & G_FACE_FILE_MASK);
        w.i32(f->attr.user);
        w.i32(f->room ? f->room->index : -1);
        // Must match the number of corners visited just below.
        w.i32(f->corner_count());
        g_for_each_corner(f, [&](g_face_vertex* c) {
            w.i32(static_cast<int32_t>(c->vertex->scratch));
            w.f32(c->u);
            w.f32(c->v);
            if (surface >= 0) {
                w.f32(c->lightmap_u);
                w.f32(c->lightmap_v);
            }
        });
    }

    if (no_lightmaps) {
        // Agrees with the -1 written for every face above, so no face refers to a surface that
        // isn't there.
        w.i32(0);
    } else {
        w.i32(solid->surfaces.size());
        for (int i = 0; i < solid->surfaces.size(); i++) {
            g_lightmap_surface* s = solid->surfaces.at(i);
            w.i32(s->page ? s->page->index : 0);
            w.u8(static_cast<uint8_t>(s->x));
            w.u8(static_cast<uint8_t>(s->y));
            w.u8(static_cast<uint8_t>(s->width));
            w.u8(static_cast<uint8_t>(s->height));
            w.f32(s->density_u);
            w.f32(s->density_v);
            write_vector(&w, s->box_min);
            write_vector(&w, s->box_max);
            write_vector(&w, s->pl.normal);
            w.f32(s->pl.d);
            w.i32(s->smooth ? 1 : 0);
            w.i32(s->full_bright ? 1 : 0);
            w.i32(s->major_axis);
            w.i32(s->u_axis);
            w.i32(s->v_axis);
            w.f32(s->mapping_offset.x);
            w.f32(s->mapping_offset.y);
            w.f32(s->mapping_scale.x);
            w.f32(s->mapping_scale.y);
            w.i32(s->room_index);
        }
    }
    // The chunk is built apart and added in one go behind whatever out already holds.
    out->insert(out->end(), w.data().begin(), w.data().end());
}

// The chunk is built in memory first and passed to the file in a single write. True means the
// write reported more than zero.
bool g_solid_save(file_object* file, g_solid* solid, bool no_lightmaps)
{
    std::vector<uint8_t> bytes;
    g_solid_save(&bytes, solid, no_lightmaps);
    return bytes.empty() || file->write(bytes.data(), static_cast<int>(bytes.size())) > 0;
}

// Lightmap page block -----------------------------------------------------------------------

int g_lightmap_load_pages(typed_stream* s)
{
    // Returns the number of pages added, 0 for an empty block and -1 on failure. On failure the
    // pages this call added are deleted again and earlier ones stay.
    int v = s->get_version();
    int n = s->read_i32();
    if (!stream_ok(s) || n < 0)
        return -1;
    if (n == 0)
        return 0;
    int before = g_lightmap_pages.size();
    auto fail = [&]() {
        while (g_lightmap_pages.size() > before) {
            delete g_lightmap_pages.at(g_lightmap_pages.size() - 1);
            g_lightmap_pages.remove_at(g_lightmap_pages.size() - 1);
        }
        return -1;
    };
    gr_mode doubling(5, 2, 3, 3, 4, 0);
    // Without support for this mode the renderer can't brighten while drawing, so the texels
    // themselves are doubled below.
    bool doubled = !gr_mode_supported(&doubling);
    for (int i = 0; i < n; i++) {
        int w = s->read_i32(), h = s->read_i32();
        if (!stream_ok(s) || w < 1 || h < 1 || w > 65535 || h > 65535)
            return fail();
        // Read row by row, so the memory taken grows only with the bytes present.
        std::vector<uint8_t> rgb;
        // Texels take 2 bytes before version 128 and 3 bytes from then on.
        std::vector<uint8_t> row(static_cast<size_t>(w) * (v < 128 ? 2 : 3));
        for (int y = 0; y < h; y++) {
            if (!read_bytes(s, row.data(), static_cast<int64_t>(row.size())))
                return fail();
            if (v < 128) {
                for (int x = 0; x < w; x++) {
                    // The low byte comes first, with red in bits 10 to 14, green in 5 to 9 and
                    // blue in 0 to 4. Each 5-bit value becomes value * 8 + 7, so 0 gives 7 and 31
                    // gives 255.
                    uint16_t t = static_cast<uint16_t>(row[static_cast<size_t>(x) * 2] |
                                                       row[static_cast<size_t>(x) * 2 + 1] << 8);
                    rgb.push_back(static_cast<uint8_t>(((t >> 10) & 31) * 8 + 7));
                    rgb.push_back(static_cast<uint8_t>(((t >> 5) & 31) * 8 + 7));
                    rgb.push_back(static_cast<uint8_t>((t & 31) * 8 + 7));
                }
            } else {
                rgb.insert(rgb.end(), row.begin(), row.end());
            }
        }
        if (doubled)
            for (uint8_t& c : rgb)
                c = static_cast<uint8_t>(2 * c + 1 > 255 ? 255 : 2 * c + 1);
        auto* block = static_cast<uint8_t*>(std::malloc(rgb.size()));
        if (!block)
            return fail();
        std::memcpy(block, rgb.data(), rgb.size());
        // The page receives the block, which is still read below to fill the bitmap, so it must
        // stay allocated through the loop.
        auto* page = new g_lightmap_page(w, h, false, block);
        gr_lock_info lock;
        // A page without a lockable bitmap still counts as loaded, since its texels are held in
        // the block.
        if (page->bitmap >= 0 && gr_lock(page->bitmap, 0, &lock, GR_LOCK_WRITE) && lock.data) {
            for (int y = 0; y < h && y < lock.h; y++) {
                uint8_t* out = lock.data + static_cast<ptrdiff_t>(y) * lock.pitch;
                for (int x = 0; x < w && x < lock.w; x++) {
                    const uint8_t* c = &block[(static_cast<size_t>(y) * static_cast<size_t>(w) + x) * 3];
                    // The shift binds tighter than the comparison, so each channel is cut to 5
                    // bits and then raised to at least 4: 255 gives 31, and 20 gives 2 and so
                    // becomes 4.
                    int r5 = c[0] >> 3 > 4 ? c[0] >> 3 : 4;
                    int g5 = c[1] >> 3 > 4 ? c[1] >> 3 : 4;
                    int b5 = c[2] >> 3 > 4 ? c[2] >> 3 : 4;
                    // The top bit is always set. A black texel comes out as 0x9084, each channel
                    // at its minimum of 4, and is stored low byte first.
                    uint16_t t = static_cast<uint16_t>(0x8000 | r5 << 10 | g5 << 5 | b5);
                    out[x * 2] = static_cast<uint8_t>(t & 0xFF);
                    out[x * 2 + 1] = static_cast<uint8_t>(t >> 8);
                }
            }
            gr_unlock(&lock);
        }
    }
    return n;
}

// Wraps the file in a stream and reads from it. The version is whatever that stream reports.
int g_lightmap_load_pages(file_object* file)
{
    typed_stream s;
    s.attach_file(file);
    return g_lightmap_load_pages(&s);
}

// Appends the page count and then, for each page, its size and texels at 3 bytes each, the layout
// read back from version 128 on. The texels come from the page's own block and not from its 16-bit
// bitmap.
void g_lightmap_save_pages(std::vector<uint8_t>* out)
{
    byte_writer w;
    w.i32(g_lightmap_pages.size());
    for (int i = 0; i < g_lightmap_pages.size(); i++) {
        g_lightmap_page* p = g_lightmap_pages.at(i);
        w.i32(p->width);
        w.i32(p->height);
        w.bytes(p->texels, static_cast<size_t>(p->width) * static_cast<size_t>(p->height) * 3);
    }
    out->insert(out->end(), w.data().begin(), w.data().end());
}
