// The level geometry's records: pointer arrays, fixed pools, faces and their
// corners, vertices, box-tree nodes, rooms, portals, scroll groups, lightmap pages
// and surfaces, path nodes, the solid, and the compiled-room records that the room
// renderer reads. The operations on them are declared in g_solid.h; the renderer's
// narrow view is g_render_api.h.
//
// Conventions: y is up; -1 names no texture, room, surface or id; a null pointer
// names no record. Faces, corners, vertices and box nodes come from named fixed
// pools and go back to them; solids, rooms, portals, surfaces, scroll groups and
// path nodes are heap records owned by their solid.
#pragma once

#include "qsdk/parse/color.h"
#include "qsdk/gr/gr_mode.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/vector.h"
#include "qsdk/os/pool_switch.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

struct g_face;
struct g_face_vertex;
struct g_vertex;
struct g_bbox;
struct g_room;
struct g_portal;
struct g_solid;
struct g_scroll_group;
struct g_lightmap_page;
struct g_lightmap_surface;
struct g_path_node;
struct g_decal;
struct g_decal_poly;
struct g_light;
struct g_render_room;
struct ray;
class text_buffer;

// A point where a face's edge meets a cutting plane: the edge's first vertex, its
// second (null when the point is the first vertex itself), the point and its
// position along the cutting line.
struct g_cut_point {
    g_vertex* a;
    g_vertex* b;
    vector point;
    float parameter;
};

// Growable arrays -----------------------------------------------------------------

// A growable array of plain values (pointers, mostly): count, capacity and an owned
// block. Growth is geometric from 16. Elements 0 .. size() - 1 are valid; at() does
// not check its index. A failed allocation leaves the array as it was and answers
// false, and is counted (g_pool_refusals' `arrays`).
extern int g_array_refusals;

template <typename T>
class g_array {
public:
    g_array() = default;
    explicit g_array(int n)
    {
        if (n > 0)
            reserve(n);
    }
    ~g_array() { std::free(data_); }
    g_array(const g_array&) = delete;
    g_array& operator=(const g_array&) = delete;

    int size() const { return count_; }
    int capacity() const { return capacity_; }
    T& at(int i) { return data_[i]; }
    const T& at(int i) const { return data_[i]; }
    T* data() { return data_; }
    const T* data() const { return data_; }

    // Capacity n (at least the count); the elements are kept.
    bool reserve(int n)
    {
        if (n < count_ || n < 0)
            return false;
        T* block = nullptr;
        if (n > 0) {
            block = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(n)));
            if (!block) {
                g_array_refusals++;
                return false;
            }
            if (count_)
                std::memcpy(static_cast<void*>(block), data_, sizeof(T) * static_cast<size_t>(count_));
        }
        std::free(data_);
        data_ = block;
        capacity_ = n;
        return true;
    }
    bool push(const T& value)
    {
        if (count_ == capacity_) {
            if (capacity_ > (1 << 29) || !reserve(capacity_ ? capacity_ * 2 : 16))
                return false;
        }
        data_[count_++] = value;
        return true;
    }
    bool push_unique(const T& value) { return find(value) >= 0 ? true : push(value); }
    int find(const T& value) const
    {
        for (int i = 0; i < count_; i++)
            if (data_[i] == value)
                return i;
        return -1;
    }
    int count_of(const T& value) const
    {
        int n = 0;
        for (int i = 0; i < count_; i++)
            n += data_[i] == value;
        return n;
    }
    void remove_at(int i)
    {
        if (i < 0 || i >= count_)
            return;
        std::memmove(static_cast<void*>(data_ + i), data_ + i + 1, sizeof(T) * static_cast<size_t>(count_ - i - 1));
        count_--;
    }
    void remove_value(const T& value) { remove_at(find(value)); }
    void clear() { count_ = 0; }
    void reset()
    {
        std::free(data_);
        data_ = nullptr;
        count_ = capacity_ = 0;
    }
    // n = 0 frees the storage; n > 0 makes n elements valid (new ones unset).
    bool resize(int n)
    {
        if (n <= 0) {
            reset();
            return true;
        }
        if (n > capacity_) {
            int keep = count_;
            count_ = 0 < keep ? (keep < n ? keep : n) : 0;
            if (!reserve(n)) {
                count_ = keep;
                return false;
            }
        }
        count_ = n;
        return true;
    }

private:
    int count_ = 0;
    int capacity_ = 0;
    T* data_ = nullptr;
};

// Fixed pools --------------------------------------------------------------------

// A named pool of N records of T built before main and torn down at exit. A new
// pool hands out its records in array order; a released record is the next one
// handed out. With the engine's pool overflow switch (qsdk/os/pool_switch.h) clear,
// an exhausted pool answers null; callers check it.
template <typename T, int N>
class g_pool {
    static_assert(sizeof(T) >= sizeof(void*), "a free record holds the next free record's address");

public:
    explicit g_pool(const char* name);
    ~g_pool();
    g_pool(const g_pool&) = delete;
    g_pool& operator=(const g_pool&) = delete;

    // A default-initialised record (fields without initialisers unset), or null.
    T* alloc();
    // Destroys the record and puts it on the free list.
    void release(T* record);
    // The in-use peak since the last call; the peak restarts at the in-use count.
    int read_peak();
    // Records that can still be taken without the heap.
    int free_count() const { return free_count_; }
    int in_use() const { return in_use_; }
    int overflow_count() const { return overflow_count_; }
    // How many times alloc() answered null.
    int refusals() const { return refusals_; }
    // Gives the heap records on the free list back to the heap: the pool holds its N
    // records again, as before the overflow switch let it grow.
    void trim();
    const char* name() const { return name_; }
    static constexpr int capacity() { return N; }
    bool owns(const T* record) const;

private:
    struct alignas(T) slot {
        unsigned char bytes[sizeof(T)];
    };
    // Records of the array never handed out are the ones from items_[untouched_] on:
    // they are taken in array order once the released records (the free list) run
    // out, so a program touches no more of the array than it has used.
    slot items_[N];
    slot* free_head_ = nullptr;
    int untouched_ = 0;
    const char* name_;
    int overflow_count_ = 0;
    int free_count_ = N;
    int overflow_peak_ = 0;
    int in_use_peak_ = 0;
    int in_use_ = 0;
    int refusals_ = 0;
};

template <typename T, int N>
inline g_pool<T, N>::g_pool(const char* name) : name_(name)
{
}

template <typename T, int N>
inline g_pool<T, N>::~g_pool()
{
    // Heap records on the free list go back to the heap; records in use stay.
    slot* s = free_head_;
    while (s) {
        slot* next;
        std::memcpy(&next, s->bytes, sizeof next);
        if (!owns(reinterpret_cast<T*>(s))) {
            ::operator delete(static_cast<void*>(s), std::align_val_t(alignof(T)));
            overflow_count_--;
        }
        s = next;
    }
    free_head_ = nullptr;
}

template <typename T, int N>
inline bool g_pool<T, N>::owns(const T* record) const
{
    auto p = reinterpret_cast<uintptr_t>(record);
    return p >= reinterpret_cast<uintptr_t>(&items_[0]) && p < reinterpret_cast<uintptr_t>(&items_[N]);
}

template <typename T, int N>
inline T* g_pool<T, N>::alloc()
{
    void* place;
    if (free_head_) {
        slot* s = free_head_;
        std::memcpy(&free_head_, s->bytes, sizeof free_head_);
        if (owns(reinterpret_cast<T*>(s)))
            free_count_--;
        place = s;
    } else if (untouched_ < N) {
        place = &items_[untouched_++];
        free_count_--;
    } else {
        if (!os_pool_overflow_allowed()) {
            refusals_++;
            return nullptr;
        }
        place = ::operator new(sizeof(slot), std::align_val_t(alignof(T)), std::nothrow);
        if (!place) {
            refusals_++;
            return nullptr;
        }
        overflow_count_++;
        if (overflow_count_ > overflow_peak_)
            overflow_peak_ = overflow_count_;
    }
    in_use_++;
    if (in_use_ > in_use_peak_)
        in_use_peak_ = in_use_;
    return new (place) T;
}

template <typename T, int N>
inline void g_pool<T, N>::release(T* record)
{
    if (!record)
        return;
    record->~T();
    auto* s = reinterpret_cast<slot*>(record);
    std::memcpy(s->bytes, &free_head_, sizeof free_head_);
    free_head_ = s;
    // A heap record joins the free list too; only records of the array count as free
    // room, so the free count stays the true number of pooled records left.
    if (owns(record))
        free_count_++;
    in_use_--;
}

template <typename T, int N>
inline void g_pool<T, N>::trim()
{
    // The records of the array keep their order on the free list.
    slot* kept = nullptr;  // the last record of the array passed
    slot* s = free_head_;
    while (s) {
        slot* next;
        std::memcpy(&next, s->bytes, sizeof next);
        if (owns(reinterpret_cast<T*>(s))) {
            kept = s;
        } else {
            ::operator delete(static_cast<void*>(s), std::align_val_t(alignof(T)));
            overflow_count_--;
            if (kept)
                std::memcpy(kept->bytes, &next, sizeof next);
            else
                free_head_ = next;
        }
        s = next;
    }
}

template <typename T, int N>
inline int g_pool<T, N>::read_peak()
{
    int peak = in_use_peak_;
    in_use_peak_ = in_use_;
    return peak;
}

// Face attributes -----------------------------------------------------------------

constexpr uint32_t G_FACE_NOT_DRAWN = 0x1;
constexpr uint32_t G_FACE_LIQUID = 0x4;
constexpr uint32_t G_FACE_DETAIL = 0x8;
constexpr uint32_t G_FACE_NO_DECALS = 0x10;
constexpr uint32_t G_FACE_FULL_BRIGHT = 0x20;
constexpr uint32_t G_FACE_SEE_THROUGH = 0x40;
constexpr uint32_t G_FACE_REFUSES_DECALS = 0x80;
constexpr uint32_t G_FACE_PROCEDURAL = 0x400;
constexpr uint32_t G_FACE_TWO_SIDED = 0x1000;
constexpr uint32_t G_FACE_HIDDEN = 0x2000;
constexpr uint32_t G_FACE_RENDER_COPY = 0x20000;
constexpr uint32_t G_FACE_DYNAMIC_LIGHT = 0x40000;
constexpr uint32_t G_FACE_DECAL_REFIT = 0x80000;
constexpr uint32_t G_FACE_HAS_DECALS = 0x100000;
constexpr uint32_t G_FACE_HAS_FACE_DECALS = 0x200000;
constexpr uint32_t G_FACE_EDGE_CLASSED = 0x400000;  // CSG working mark: classed by its edge neighbours
constexpr uint32_t G_FACE_CSG_OPERAND = 0x800000;
constexpr uint32_t G_FACE_FLOOD_EXCLUDED = 0x8000000;
constexpr uint32_t G_FACE_CLASS_MASK = 0x70000000;
constexpr uint32_t G_FACE_DRAWN_MARK = 0x80000000;
// The bits a level file keeps (0 to 9, 11 and 13).
constexpr uint32_t G_FACE_FILE_MASK = 0x2bff;

struct g_face_attributes {
    uint32_t flags = 0x100;  // lightmap resolution level 1
    uint32_t sort_key = 0;   // working word, never saved
    int32_t bitmap = -1;
    int16_t portal = 0;  // 0 none, 1 portal not made yet, 2 + portal index
    int16_t lightmap_surface = -1;
    int32_t id = -1;  // texture-scroll group id
    int32_t user = 0; // non-zero: a smooth face for the lightmaps

    bool is_portal() const { return portal > 0; }
    bool is_hidden() const { return (flags & G_FACE_HIDDEN) != 0; }
    bool is_see_through() const { return (flags & G_FACE_SEE_THROUGH) != 0; }
    void set_see_through(bool on) { flags = on ? flags | G_FACE_SEE_THROUGH : flags & ~G_FACE_SEE_THROUGH; }
    bool is_liquid() const { return (flags & G_FACE_LIQUID) != 0; }
    bool is_detail() const { return (flags & G_FACE_DETAIL) != 0; }
    bool takes_no_decals() const { return (flags & G_FACE_NO_DECALS) != 0; }
    bool refuses_decals() const { return (flags & G_FACE_REFUSES_DECALS) != 0; }
    bool is_solid() const { return (flags & (G_FACE_LIQUID | G_FACE_DETAIL)) == 0 && portal <= 0; }
    bool is_room_boundary() const { return (flags & (G_FACE_LIQUID | G_FACE_DETAIL)) == 0; }
    int get_class() const { return static_cast<int>((flags >> 28) & 7u); }
    void set_class(int c) { flags = (flags & ~G_FACE_CLASS_MASK) | (static_cast<uint32_t>(c) & 7u) << 28; }
    bool csg_operand() const { return (flags & G_FACE_CSG_OPERAND) != 0; }
    bool is_flood_excluded() const { return (flags & G_FACE_FLOOD_EXCLUDED) != 0; }
    bool is_edge_classed() const { return (flags & G_FACE_EDGE_CLASSED) != 0; }
    void set_edge_classed(bool on) { flags = on ? flags | G_FACE_EDGE_CLASSED : flags & ~G_FACE_EDGE_CLASSED; }
    void set_portal(int index) { portal = static_cast<int16_t>(index >= 0 ? index + 2 : 0); }
    void set_not_drawn(bool on) { flags = on ? flags | G_FACE_NOT_DRAWN : flags & ~G_FACE_NOT_DRAWN; }
    // Flag bits 0, 2, 5 and 13 all clear.
    bool needs_lightmap() const { return (flags & 0x2025u) == 0; }
    bool is_full_bright() const { return (flags & G_FACE_FULL_BRIGHT) != 0; }
    int lightmap_level() const { return static_cast<int>((flags >> 8) & 3u); }
    void set_flood_excluded(bool on) { flags = on ? flags | G_FACE_FLOOD_EXCLUDED : flags & ~G_FACE_FLOOD_EXCLUDED; }
    void set_csg_operand(int value) { flags = value == 1 ? flags | G_FACE_CSG_OPERAND : flags & ~G_FACE_CSG_OPERAND; }
    // A portal face whose portal is not made yet.
    void mark_portal() { portal = 1; }
};

// Faces and corners ----------------------------------------------------------------

// One corner of a face's circular ring.
struct g_face_vertex {
    g_vertex* vertex;
    float u, v;
    float lightmap_u, lightmap_v;
    g_face_vertex* next;
    g_face_vertex* prev;
};

// Which of a face's three list links a face list follows.
enum g_face_link { G_LINK_SOLID = 0, G_LINK_LEAF = 1, G_LINK_ROOM = 2 };
template <int Link>
struct g_face_list_of;

struct g_face {
    plane pl;
    vector box_min, box_max;  // corner bounds widened by 0.0001
    g_face_attributes attr;
    g_face_vertex* first_corner;
    g_room* room;
    g_bbox* leaf;
    g_decal_poly* decal_polys;
    int16_t render_index;  // -1: left out by the room compile
    g_face* links[3];      // indexed by g_face_link

    int corner_count() const;
    bool uses_vertex(const g_vertex* v) const;
    g_face_vertex* find_corner(const g_vertex* v) const;
    bool is_ring_closed() const;
    void replace_bitmap(int old_bitmap, int new_bitmap);
    // Null when the corner pool is exhausted (the face is unchanged then).
    g_face_vertex* add_corner(g_vertex* v, float u, float v_, float lu, float lv);
    void move_corner(g_face* from, g_face_vertex* corner);

    // Geometry (g_face_geom.cpp).
    int classify_point(const vector& p) const;  // 1 front, 2 on, 3 behind
    // The given plane (or Newell's) and the corner box; false for fewer than 3 corners,
    // a zero Newell normal (the plane is then (1, 0, 0) through the first corner) or a
    // fan whose area vanishes along the normal.
    bool compute_plane(const plane* given);
    float area() const;
    // The solid angle the face subtends at `p` (steradians): the spherical polygon's
    // angle excess, positive in front of the face, negative behind, 0 in its plane or
    // on an edge line through p.
    float solid_angle(const vector& p) const;
    void centre(vector* out) const;
    void average_uv(float* u, float* v) const;
    float texel_scale() const;
    void normalize_uv();
    void shift_uv(float du, float dv);
    bool contains_point(const vector& p) const;
    // The smooth normal at a point of the face (blend of its corners' vertex normals);
    // false when no fan triangle holds the point.
    bool smooth_normal_at(const vector& p, vector* out) const;
    bool contains_point_uv(const vector& p, float* u, float* v) const;
    bool contains_point_lightmap_uv(const vector& p, float* u, float* v) const;
    bool point_on_edge_line(const vector& p) const;
    bool is_outside_box(const vector& min, const vector& max);
    bool shares_vertex_with(const g_face* other) const;
    void edge_normal(const g_vertex* a, const g_vertex* b, vector* out) const;
    g_face* clone_into(g_solid* solid) const;
    void reverse();
    g_face* reversed_copy() const;
    bool straddles_plane(const g_face* other) const;
    // Side of this face against another face's plane: more corners in front than
    // behind, or, with every corner on the plane, normals that do not oppose.
    bool is_in_front_of(const g_face* plane_face) const;

    // Cutting and splitting (g_face_classify.cpp). cut_points answers 0 (in the
    // plane), 1 (wholly on one side), 2 (touching) or 3 (spanning) and stores the
    // points while *count < capacity; first and last name the smallest and largest
    // parameter among them. Where the cutter is the plane of face `by`, a corner this
    // face shares with it lies on the cutter, wherever rounding left it; a corner in
    // `own_side` lies on the side its exact distance gives, even within the tolerance.
    int cut_points(const plane& cutter, const ray& line, g_cut_point* records, int* count, int capacity,
                   int* first, int* last, const g_face* by = nullptr,
                   const std::vector<const g_vertex*>* own_side = nullptr) const;
    // Two new faces of the solid along the chord between the vertices of records i
    // and j (corners of this face), which itself stays; false for neighbouring corners.
    // A half whose plane fails is deleted and answered as null.
    bool split_between(g_solid* solid, int i, int j, const g_cut_point* records, g_face** first,
                       g_face** second);
    bool split_at_flat_run(g_solid* solid, g_face** first, g_face** second);
    // Where the ring passes one vertex twice, or a corner lies within the tolerance of
    // one of the face's own edges, between its ends (the boundary passes the corner
    // twice: a neck no wider than the tolerance), splits the face there into the loops
    // on either side of the neck, leaving out a loop whose corners all lie within the
    // tolerance of one line. False (the face as it was) where there is no such corner,
    // or both loops would be left out.
    bool split_at_neck(g_solid* solid, g_face** first, g_face** second);

    // Classification against another solid's faces; the class goes to flag bits 28-30.
    bool classify_against_faces(g_solid* solid, g_face_list_of<G_LINK_SOLID>* other);
    bool classify_against_rooms(g_solid* solid);
    bool classify_against_room(g_room* room);
    bool classify_against_tree(g_bbox* node);
    void flood_class();
    bool classify_by_edge_neighbours();

    // Decal pieces laid on the face (the decal module's list).
    void add_decal_poly(g_decal_poly* poly);
    void remove_decal_poly(g_decal_poly* poly);
    void clear_decal_polys();
};

// Walks a face's corner ring once: f(corner) for each corner from the first.
template <typename F>
inline void g_for_each_corner(const g_face* face, F&& f)
{
    g_face_vertex* c = face->first_corner;
    if (!c)
        return;
    g_face_vertex* first = c;
    do {
        f(c);
        c = c->next;
    } while (c && c != first);
}

// Bumped whenever a box tree or what its walk reads of a face may have changed (a
// leaf list, a node, a face's plane or box); the packed walk layouts built at
// another value are stale and are rebuilt on their next walk.
extern uint64_t g_bbox_layout_epoch;

// An intrusive singly-linked list of faces through one of their links.
template <int Link>
struct g_face_list_of {
    g_face* first = nullptr;
    int32_t count = 0;
    g_face* last = nullptr;  // kept so that appending does not walk the list

    static g_face* next(const g_face* f) { return f->links[Link]; }
    // Forgets every face (their links stay as they are).
    void clear()
    {
        if constexpr (Link == G_LINK_LEAF)
            g_bbox_layout_epoch++;
        first = last = nullptr;
        count = 0;
    }
    // Appends at the end.
    void append(g_face* f);
    // Removes a face that the list holds; a face that is not in it changes nothing.
    bool remove(g_face* f);
    // Puts the face at the head.
    void prepend(g_face* f)
    {
        if constexpr (Link == G_LINK_LEAF)
            g_bbox_layout_epoch++;
        count++;
        f->links[Link] = first;
        first = f;
        if (!last)
            last = f;
    }
};
using g_solid_face_list = g_face_list_of<G_LINK_SOLID>;
using g_leaf_face_list = g_face_list_of<G_LINK_LEAF>;
using g_room_face_list = g_face_list_of<G_LINK_ROOM>;

// Vertices --------------------------------------------------------------------------

struct g_vertex {
    vector position;
    vector view_position;  // the renderer's cached view-space position
    int32_t view_stamp;    // frame stamp of that cache
    uint8_t clip_codes;    // the renderer's cached clip codes
    int32_t id;
    uint32_t scratch;      // working word of whole-solid operations (file index, marks)
    g_vertex* copy;        // the copy's vertex while a solid is copied
    g_array<g_face*> faces;  // faces with a corner here, once per such corner

    // Every face has flag bit 3 (true without faces).
    bool only_detail_faces() const;
};

// Box-tree nodes ----------------------------------------------------------------------

struct g_bbox {
    vector min, max;
    g_leaf_face_list faces;
    g_bbox* child[2];  // 0 the upper half, 1 the lower half

    void fit();
    void split(int depth);
    void build_for_room(g_room_face_list* list);
    void add_faces(g_room_face_list* list);
    void insert(g_bbox* subtree);
};

// Decal pieces and lists (the decal module's, g_decal.h) -----------------------------

// A piece of a decal on one face: a clipped polygon, or for a face decal texture
// coordinates for every corner of the face.
constexpr int G_DECAL_POLY_CORNERS = 25;

struct g_decal_vertex {
    float u, v;
    float lightmap_u, lightmap_v;
    vector position;
};

struct g_decal_poly {
    float face_uv[G_DECAL_POLY_CORNERS][2];  // face decals: per corner of the face
    int32_t seq;                             // face decals: stacking number
    int32_t lightmap_bitmap;
    int32_t vertex_count;
    g_decal_vertex vertices[G_DECAL_POLY_CORNERS];
    g_face* face;
    g_decal* decal;
    g_decal_poly* next;
    g_decal_poly* prev;
    g_decal_poly* face_next;
};

template <int N>
struct g_decal_list {
    g_decal* slots[N];
    int32_t count = 0;
};

// Rooms and portals ---------------------------------------------------------------------

constexpr int G_ROOM_NAME_SIZE = 32;

struct g_room {
    uint8_t detail = 0;
    uint8_t unclipped = 0;
    uint8_t all_hidden = 0;
    g_render_room* compiled = nullptr;
    vector box_min, box_max;
    int32_t index = 0;
    int32_t id = 0;
    g_room_face_list faces;
    g_array<g_portal*> portals;
    g_bbox* tree = nullptr;
    uint8_t renderer_mark = 0;
    uint8_t file_byte_a = 0;
    uint8_t closed = 0;
    uint8_t file_byte_b = 0;
    uint8_t open = 1;
    uint8_t has_ambient = 0;
    color ambient{ 100, 100, 100, 255 };
    char name[G_ROOM_NAME_SIZE] = {};
    uint8_t has_alpha_texture = 0;
    g_array<g_room*> linked_rooms;
    g_room* container = nullptr;
    plane pl{ vector(0, 0, 0), vector(0, 0, 0) };
    int32_t frame_stamps[2] = { -1, -1 };
    float life = -1.0f;
    uint8_t lifeless = 1;
    g_decal_list<48> decals;
    uint8_t visible_mark = 0;
    uint8_t visited_mark = 0;
    int32_t walk_depth = 255;
    float screen_rect[4] = {};
    uint8_t no_portal_clip = 0;  // the renderer's flag
    int32_t liquid_type = 1;
    uint8_t has_liquid = 0;
    float liquid_depth = 0.0f;
    color liquid_color{ 90, 95, 152, 255 };
    float liquid_value = 128.0f;
    int32_t liquid_texture = -1;
    int32_t liquid_procedural = -1;
    int32_t liquid_u_repeat = 32;
    int32_t liquid_v_repeat = 32;
    float liquid_angle = 3.1415927f;
    int32_t liquid_count = 60;
    uint8_t liquid_switch = 1;
    int32_t liquid_procedural_type = 0;
    float liquid_scroll_u = 0.0f;
    float liquid_scroll_v = 0.0f;
    g_array<g_light*> lights{ 32 };
    int32_t lights_stamp = 0;

    // Appends itself to the solid's rooms and ordinary rooms with the next id.
    g_room(g_solid* solid, const vector& min, const vector& max);
    ~g_room();
    g_room(const g_room&) = delete;
    g_room& operator=(const g_room&) = delete;

    void add_face(g_face* f);
    void remove_face(g_face* f);
    // False when the node pool could not give a root (the room then has no tree).
    bool rebuild_tree();
    void set_detail(g_solid* solid, bool on);
    void compute_all_hidden();
    void set_ambient(const color& c);
    void clear_ambient();
    // Replaces the room's liquid surface face (g_liquid.cpp).
    void build_liquid_surface(g_solid* solid);
    bool is_in_liquid(const vector& p) const;
    float liquid_depth_at(const vector& p) const;
    g_room* update_open_state();
    g_portal* make_portal_face(g_solid* solid, g_face* f, g_room* other);
    g_portal* find_portal(const g_room* other) const;
    bool is_hidden() const { return all_hidden != 0; }
    bool is_detail() const { return detail != 0; }
    bool is_unclipped() const { return unclipped != 0; }
    void set_unclipped(bool on) { unclipped = on ? 1 : 0; }
    // Whether the faces enclose solid space (an object facing outwards) instead of
    // open space.
    bool faces_outward() const;
};

struct g_portal {
    g_room* room_a;
    g_room* room_b;
    vector box_min{ 0, 0, 0 }, box_max{ 0, 0, 0 };
    int32_t index;
    uint8_t tested_mark = 0;
    uint8_t hidden_mark = 0;
    float screen_rect[4] = {};

    // Appends itself to the solid's portals and to both rooms' portal lists.
    g_portal(g_solid* solid, g_room* a, g_room* b);
};

// Texture-scroll groups ----------------------------------------------------------------

struct g_scroll_group {
    int32_t id = -1;
    float u_speed = 0.0f;
    float v_speed = 0.0f;
    g_array<g_face*> faces;

    void set_speeds(float u, float v)
    {
        u_speed = u;
        v_speed = v;
    }
    bool gather(g_solid* solid);
    bool contains(const g_face* f) const { return faces.find(const_cast<g_face*>(f)) >= 0; }
    void scroll(float seconds);
};

// Lightmap pages and surfaces -----------------------------------------------------------

struct g_lightmap_page {
    uint8_t* mask = nullptr;  // one byte per texel; none: never takes a rectangle
    int32_t width = 0;
    int32_t height = 0;
    uint8_t* texels = nullptr;  // width x height x 3 bytes r, g, b
    int32_t bitmap = -1;        // 16-bit 1555 user bitmap for the renderer
    int32_t index = 0;

    // Adopts `texels` (malloc'd) when given; appends itself to the page list.
    g_lightmap_page(int width, int height, bool make_mask, uint8_t* texels);
    ~g_lightmap_page();
    g_lightmap_page(const g_lightmap_page&) = delete;
    g_lightmap_page& operator=(const g_lightmap_page&) = delete;

    bool find_space(int w, int h, int* x, int* y);
    void mark_used(int w, int h, int x, int y);
};

struct g_lightmap_settings {
    int32_t pages_searched_back = 0;
    int32_t default_page_size = 0;
    int32_t surface_capacity = 0;
    float coplanar_dot = 0.0f;
    int32_t border = 0;
    uint8_t group_faces = 0;
    int32_t faces_per_surface = 0;
};

struct g_lightmap_surface {
    int32_t index = 0;
    uint8_t state = 0;  // 1 dynamic overlay, 2 relight, 4 relight user-word-2 lights, 8 upload
    uint8_t smooth = 0;
    uint8_t full_bright = 0;
    g_lightmap_page* page = nullptr;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    float density_u = 0.0f, density_v = 0.0f;
    vector box_min{ 0, 0, 0 }, box_max{ 0, 0, 0 };
    vector2 mapping_scale{ 1.0f, 1.0f };
    vector2 mapping_offset{ 0.0f, 0.0f };
    int32_t major_axis = 0, u_axis = 1, v_axis = 2;
    int32_t room_index = -1;
    plane pl{ vector(0, 0, 0), vector(0, 0, 0) };

    // Index = the solid's surface count; appends itself to the solid's surfaces.
    explicit g_lightmap_surface(g_solid* solid);
    // The lightmap coordinate of a point, each clamped to 0..1.
    void lightmap_uv(const vector& p, float* u, float* v) const;
    ~g_lightmap_surface() = default;
    // Lays the surface out over the faces (rectangle, densities, mapping, every
    // corner's lightmap coordinates), fills it with the base colour and uploads it;
    // answers width x height.
    int build(g_solid* solid, g_array<g_face*>* faces, const vector& normal, float density);
    // Does the work the state byte asks for and clears it (g_lightmap_light.cpp):
    // mode 0 without shadows, 1 projected shadows, 2 traced shadows.
    void light(g_solid* solid, int mode);
    // Copies one texel within the rectangle (coordinates relative to it).
    void copy_texel(int to_x, int to_y, int from_x, int from_y);
    // Writes the rectangle's texels to the page bitmap; false when it cannot be locked.
    bool upload();

    // Lighting (g_lightmap_light.cpp).
    // Fills the light accumulators; masks: one mask per relevant light, or null.
    void light_texels(g_solid* solid, uint8_t (*masks)[4096]);
    void shadow_projected(g_solid* solid, const g_light* l, int debug, uint8_t* mask);
    void shadow_traced(g_solid* solid, const g_light* l, uint8_t* mask);
    // The point of the surface's plane at lightmap coordinate (u, v).
    void point_at_uv(float u, float v, vector* out) const;
};

// Path graph ----------------------------------------------------------------------------

struct g_path_node {
    vector base_position{ 0, 0, 0 };
    vector working_position{ 0, 0, 0 };
    uint32_t host_word_a = 0;
    float clearance_radius = 0.0f;
    float clearance_height = 0.0f;
    uint32_t host_word_b = 0;
    g_array<g_path_node*> links;
    uint8_t closed = 0;
    uint8_t disabled = 0;
    uint8_t queued = 0;
    float distance = 0.0f;
    g_path_node* parent = nullptr;
    uint32_t restricted = 0;
    g_array<uint32_t> second;  // the host's

    bool accepts(const struct g_path_request* request) const;
    void unlink(g_array<g_path_node*>* graph);
};

struct g_path_request {
    g_path_node* start = nullptr;
    g_path_node* start_link[2] = {};
    g_path_node* goal = nullptr;
    g_path_node* goal_link[2] = {};
    float agent_radius = 0.0f;
    float agent_height = 0.0f;
    uint8_t walking = 0;
    uint8_t host_byte = 0;
    uint8_t goal_is_new = 0;
    g_solid* solid = nullptr;
    float direct_distance = 0.0f;
    float avoid_distance_squared = 0.0f;
    float path_length = 0.0f;
    int32_t path_count = 0;
    g_path_node* path[4] = {};
};

// Ray and box queries -------------------------------------------------------------------

constexpr uint32_t G_RAY_FIRST_HIT = 0x1;
constexpr uint32_t G_RAY_PORTALS = 0x2;
constexpr uint32_t G_RAY_LOCAL = 0x4;
constexpr uint32_t G_RAY_ALL_FACES = 0x8;
constexpr uint32_t G_RAY_SKIP_SEE_THROUGH = 0x20;
constexpr uint32_t G_RAY_SKIP_BIT7 = 0x40;
constexpr uint32_t G_RAY_ALPHA_SEE_THROUGH = 0x80;
constexpr uint32_t G_RAY_ALPHA_BIT7 = 0x100;
constexpr uint32_t G_RAY_SKIP_LIVING_DETAIL = 0x400;
constexpr uint32_t G_RAY_NOT_DRAWN = 0x800;
constexpr uint32_t G_RAY_LIQUID = 0x1000;
constexpr uint32_t G_RAY_HIDDEN = 0x2000;

struct g_ray_query {
    g_face* hint = nullptr;
    vector position;
    matrix orientation;
    vector start;
    vector movement;
    float radius = 0.0f;
    uint32_t flags = 0;
    vector local_start;
    vector local_movement;
};

struct g_ray_hit {
    int32_t count = 0;
    float fraction = 1.0f;
    vector point{ 0, 0, 0 };
    vector normal{ 0, 0, 0 };
    int32_t kind = 0;  // 0 plane, 1 edge
    g_face* face = nullptr;
};

// The solid --------------------------------------------------------------------------

constexpr int G_SOLID_NAME_SIZE = 64;

struct g_solid {
    g_bbox* face_tree = nullptr;
    char name[G_SOLID_NAME_SIZE] = {};
    uint32_t file_word = 0;
    vector box_min{ 0, 0, 0 }, box_max{ 0, 0, 0 };
    float sphere_radius = 0.0f;
    vector sphere_centre{ 0, 0, 0 };
    g_solid_face_list faces;
    g_array<g_vertex*> vertices;
    g_array<g_room*> rooms;
    g_array<g_room*> ordinary_rooms;
    g_array<g_room*> detail_rooms;
    g_array<g_portal*> portals;
    g_array<g_lightmap_surface*> surfaces;
    g_array<g_vertex*> selected_vertices;
    g_array<g_face*> selected_faces;
    g_array<g_scroll_group*> scroll_groups;
    g_decal_list<128> decals;
    g_array<g_path_node*> path_nodes;
    uint8_t occupancy[64] = {};
    float occupancy_cell = 0.0f;
    vector occupancy_origin{ 0, 0, 0 };
    int32_t draw_count = 0;
    g_array<g_light*> light_cache{ 32 };
    uint32_t light_cache_stamp = 0;
    uint32_t csg_word = 0;
    uint32_t vertex_stamp = 0;
    g_room_face_list room_faces;  // the renderer's room-face list of the solid itself
    // Every solid alive is in one list, so pages that no solid's surface names can go.
    g_solid* live_prev = nullptr;
    g_solid* live_next = nullptr;

    g_solid();
    ~g_solid();
    g_solid(const g_solid&) = delete;
    g_solid& operator=(const g_solid&) = delete;

    // Null when the face pool is exhausted.
    g_face* add_face(const g_face_attributes& attr);
    bool attach_face(g_face* f);
    void delete_face(g_face* f, bool keep_selection);
    // Null when the vertex pool is exhausted.
    g_vertex* add_vertex(const vector& p);
    g_vertex* find_or_add_vertex(const vector& p, int* found);
    void compute_bounds();
    void compute_bounding_sphere();
    void centroid(vector* out) const;
    void box_centre(vector* out) const;
    void translate(const vector& offset);
    // Moves the whole level by minus the offset: `translate`, then everything else that
    // holds a position (rooms' boxes and trees, portals, detail rooms' planes, lightmap
    // surfaces, path nodes, the face tree and the decals laid on the solid).
    void translate_level(const vector& offset);
    void recentre_on_centroid();
    void recentre_on_box();
    // Null when a pool ran out (nothing of the copy is left then).
    g_solid* copy(bool weld);
    g_room* find_room_by_id(int id) const;
    int rooms_connected(g_room* a, g_room* b);
    void reset_detail_room_stamps();
    void clear_room_marks();
    g_scroll_group* find_scroll_group(int id) const;
    void scroll_textures(float seconds);
    void free_lightmap_surfaces();
    // Drops the surfaces that no face names any more and numbers the rest anew.
    void drop_unused_lightmap_surfaces();
    color lightmap_color_at(const g_face* f, const vector& p) const;
    // Lights every surface (mode as g_lightmap_surface::light), blends the seams of
    // smooth surfaces and uploads them. Either callback may be null.
    void light_surfaces(int mode, void (*count_callback)(int), void (*step_callback)());
    // Asks for the dynamic overlay on the surfaces a point light reaches.
    void mark_lit_surfaces(const vector& position, float radius);
    // Draws the solid placed at position for an editing host (g_debug_draw.cpp).
    void draw_debug(bool wireframe, uint32_t render_flag, bool show_vertices, const vector* position,
                    const matrix* orientation, uint8_t r, uint8_t g, uint8_t b);
    // Lightmap surfaces (g_lightmap_surface.cpp): groups the faces into surfaces and
    // builds them; answers the texels laid out. The solid holds no surface before.
    int build_lightmap_surfaces(float density, void (*count_callback)(int), void (*step_callback)());
    // One surface of the face's own with a placeholder grey texture.
    void make_face_lightmap(g_face* f, float density);

    // Rooms from faces, point location (g_room_build.cpp).
    void build_rooms();
    g_room* room_of_point(const vector& p);
    bool segment_hits_face(g_room* room, const vector& start, const vector& end);
    g_room* track_room(g_room* hint, const vector& from, const vector& to);

    // Whole-solid operations (g_solid_ops.cpp).
    void insert_edge_vertex(g_vertex* a, g_vertex* b, g_vertex* p);
    void merge_vertex(g_vertex* v, g_vertex* w);
    bool split_edges_at_vertex(g_vertex* p, g_face* f);
    int fix_t_junctions_at(g_vertex* p);
    void fix_t_junctions();
    // Whether the faces close the solid: every edge of a face meets an edge of another
    // face running back along it as often as it runs, corners that vertex finding takes
    // as one position counted as one and an edge split at the corners lying on it
    // within the tolerance (a T-junction is closed), and no face runs an edge both ways
    // (a face folding back over itself). A crack, hole or fold leaves it false.
    bool closed() const;
    int number_face_groups();
    void group_box(int group, vector* min, vector* max) const;
    // The outward test of a room applied to the faces whose group number (sort key)
    // is the id, every face for a negative id.
    bool faces_outward(int id) const;
    // Groups of solid faces of the ordinary rooms that enclose solid space, apart from
    // the largest (the level's shell); numbered 0 upwards, every other face -1.
    int find_detached_groups();
    // The faces of a group moved into a new solid (with copies of their lightmap
    // surfaces); faces of other rooms than the group's home room stay behind as
    // portal faces into it. Null when a pool ran out.
    g_solid* extract_group(int group);
    // Mass, centre of mass and inverse inertia estimated on 4 x 4 x 4 cells laid over
    // the solid's stored box (centred on its middle): a cell's mass lies at the centre
    // of its part inside the box, so the centre of mass is a point of the box. Sets the
    // occupancy mask, cell size and origin; moves nothing.
    float estimate_mass_properties(vector* centre_of_mass, matrix* inverse_inertia, float density);
    // The estimate, then the solid moved so that its centre of mass is at the origin.
    float compute_mass_properties(vector* centre_of_mass, matrix* inverse_inertia, float density);
    bool extrude_face(g_face* f, const vector& offset);
    void triangulate_face(g_face* f, g_face_vertex* start, bool select);
    void triangulate_non_planar();
    bool point_near(const g_solid* other, const vector& p) const;
    int split_texture_spans();
    bool split_face_at_texture_coordinate(g_face* f, int axis, float c);
    void split_by_plane(const plane& p);
    void slice_grid();

    // Editing (g_edit.cpp): texture mapping and selections.
    void box_map_selection(const vector& offset, const vector& factors);
    void planar_map_selection(const vector* from_position, const matrix* from_orientation,
                              const vector* frame_position, const matrix* frame_orientation);
    void cylinder_map_selection(const vector* from_position, const matrix* from_orientation,
                                const vector* frame_position, const matrix* frame_orientation, float repeats);
    void project_uv_from_face(const g_face* source, const vector& origin, const matrix& orientation);
    void replace_bitmap_everywhere(int old_bitmap, int new_bitmap);
    g_face_attributes attributes_with_id(int id) const;
    void select_face(g_face* f, bool toggle);
    void select_vertex(g_vertex* v, bool toggle);
    void clear_face_selection();
    void clear_vertex_selection();
    void select_all_faces();
    void select_all_vertices();
    void select_faces_with_id(int id);
    void deselect_faces_with_id(int id);
    void select_vertices_of_selected_faces();
    bool is_face_vertex_selected(const g_face* f) const;
    void label_vertex_groups(int* counter);
    void label_vertex_group(g_vertex* v, int number);
    void vertex_orientation(const g_vertex* v, matrix* out) const;
    void selection_weighted_normal(vector* out) const;
    void group_orientation(int group, matrix* out) const;
    void size(vector* out) const;
    void selected_vertex_bounds(vector* min, vector* max, const vector* position, const matrix* orientation) const;
    bool has_lightmaps() const;
    // Editing (g_edit.cpp): geometry of the selection.
    g_face* copy_face_with_new_vertices(g_face* f);
    void scale_face(g_face* f, float factor);
    // Fans the face about its corners' centre; the pieces are selected with `select`,
    // and appended to `pieces` when given. False when the face stays as it was.
    bool fan_face(g_face* f, bool keep, bool select, g_array<g_face*>* pieces = nullptr);
    void replanarize_face(g_face* f);
    void replanarize_vertex_faces(g_vertex* v);
    void edge_neighbours(g_array<g_face*>* out, const g_face* f) const;
    bool edge_used_by_other(const g_vertex* a, const g_vertex* b, const g_array<g_face*>& list, int skip) const;
    void triangulate_selection();
    void fan_selection();
    bool flip_selected_edge();
    void extrude_selection();
    void extrude_faces_individually(float distance, float inset, bool flip);
    void bevel_selection(float factor);
    void weld_selected_vertices();
    void collapse_vertex_groups();
    void scale_selected_vertices(float factor);
    void reverse_all_faces();

    void ray_query(g_ray_query* query, g_ray_hit* hit, bool reset_fraction);
    void ray_query_room(g_ray_query* query, g_ray_hit* hit, g_room* room);
};

// Compiled rooms (written by the room compile, read by the room renderer) -------------

struct g_render_face {
    int16_t corner_count;
    uint16_t* indices;     // into the batch's distinct corners, ring order
    plane pl;
    uint32_t light_mask;   // the room renderer's per-frame dynamic-light mask
    g_face* face;          // the face (or its render copy) this record shows
};

struct g_render_batch {
    float scroll_origin_u, scroll_origin_v;
    float scroll_speed_u, scroll_speed_v;
    uint8_t scrolls;
    float scroll_offset;     // the renderer's last scroll time
    uint8_t secondary;       // second pass or decal batch: no render index of its own
    int32_t lit_faces;       // the renderer's scratch
    gr_mode mode;
    uint32_t colour;
    uint16_t* position_indices;  // per distinct corner: the room vertex number
    float* corners;              // per distinct corner: u, v, lightmap u, lightmap v
    g_render_face* faces;
    uint8_t* face_bytes;
    uint16_t* index_lists;
    uint16_t* render_indices;    // secondary batches only
    int32_t texture;
    int32_t lightmap;
    int16_t corner_count;
    int16_t face_count;
    int16_t triangle_count;
};

struct g_render_node {
    int32_t stamp;
    vector min, max;
    g_render_node* child[2];
    int32_t face_count;
    uint16_t* faces;  // ascending render indices; null when none
};

struct g_render_room {
    vector* positions;
    int32_t vertex_count;
    int32_t face_record_count;
    g_render_face* face_records;
    uint8_t* face_bytes;
    g_render_batch* batches;
    uint16_t batch_count;
    g_render_node* root;
    int32_t state;  // 0 compiled, 1 geometry changed, 2 out of date
};

// Face classification ---------------------------------------------------------------------

// A ray that looks for the nearest face and remembers how it met it.
struct g_ray_classifier {
    vector origin;
    vector direction;
    vector end;  // origin + direction x length; after a hit, the nearest hit point
    const g_face* source = nullptr;
    const g_face* nearest = nullptr;
    float nearest_distance = 0.0f;
    uint8_t from_front = 0;
    uint8_t coplanar = 0;
    uint32_t hits = 0;
    uint8_t flag = 0;

    void start(const g_face* source_face, const vector& from, const vector& dir, float length, uint8_t f);
    // True when the ray is ambiguous at this face (it meets an edge) and must be cast again.
    bool test_face(const g_face* face);
    // 1 inside, 2 outside, 3 coplanar facing the same way, 4 coplanar facing the other way.
    int result() const;
};

struct g_classify_stats {
    int32_t classifications;
    int32_t retries;
    int32_t room_lookups;
};
extern g_classify_stats g_classify_counters;
extern int32_t g_face_flood_disabled;
int g_face_flood_disabled_get();
void g_face_flood_disabled_set(int value);
// Turns a direction onto the cone of the given cosine around it (deterministic).
void perturb_direction(vector* direction, float cosine);
// Merges two coplanar faces that share an edge into one new face; on failure the
// reason goes to `messages` (when given) and both faces stay.
bool g_face_merge_coplanar(g_solid* solid, g_face* a, g_face* b, text_buffer* messages);
