// The render-chunk builder: turns one level of detail of a submesh into a lod_level.
// The level's faces are grouped by texture into chunks; each chunk gets its own
// vertex, normal, texture-coordinate, face, face-plane, weight and source-vertex
// arrays, every one sized for 16-byte transfer. On the way it computes smooth vertex
// normals, splits vertices whose texture coordinates differ between faces, picks each
// chunk's render-state word, checks face orientation, puts neighbouring faces next to
// each other and numbers vertices in order of first use.
#include "grindworks/grind_mesh.h"

#include "grindworks/grindworks.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/math/math_util.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"
#include "qsdk/vif/vif.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// Splits one submesh into render chunks and packs them into a single lod_level block that the
// caller owns. A build first computes normals and the texture list for the whole level. It then
// repeatedly takes faces of one texture, numbers their vertices, splits seams and copies the
// result into the next chunk. Finished chunks are reordered and handed to the assembly. All stages
// pass data through the file-wide `tables` and `chunks`, so only one build can run at a time. Bone
// weights and the two-sided setting have to be set before the build that should use them.
const char* grind_two_sided_model = "";
const char* grind_plain_mode_model = "";
const char* grind_flag16_model = "";

namespace {

// The working tables, reused for every level.
struct source_tables {
    // Borrowed from the caller for the length of a build. The counts below it are copies of the
    // submesh's own, and every loop over the tables is bounded by them, so entries past them are
    // leftovers of an earlier level.
    const submesh* sub = nullptr;
    int num_vertices = 0;
    int num_faces = 0;
    bool face_used[GRIND_MAX_FACES];      // taken by a chunk of this level
    bool face_in_chunk[GRIND_MAX_FACES];  // in the chunk being built
    int face_texture[GRIND_MAX_FACES];    // index in the texture list, -1 none
    vector face_normal[GRIND_MAX_FACES];  // unit normal of the source triangle
    bool vertex_in_chunk[GRIND_MAX_VERTICES];
    bool vertex_seen[GRIND_MAX_VERTICES];  // its chunk coordinates are set
    // Meaningful only where vertex_in_chunk is true: other entries keep the number they had in an
    // earlier chunk.
    int vertex_index[GRIND_MAX_VERTICES];  // number in the chunk being built
    vector vertex_normal[GRIND_MAX_VERTICES];
    // The coordinates of the first corner in the chunk that uses the vertex. Later corners are
    // compared with these, and the ones that differ go to a seam vertex.
    float vertex_u[GRIND_MAX_VERTICES], vertex_v[GRIND_MAX_VERTICES];
    // Head and tail of a linked list through extra_next. The tail lets a new seam vertex be
    // appended without walking the list, which keeps the list in creation order.
    int vertex_first_extra[GRIND_MAX_VERTICES];  // -1, or its first seam vertex
    int vertex_last_extra[GRIND_MAX_VERTICES];
    // Seam vertices of the chunk being built, in creation order.
    int num_extra = 0;
    int extra_source[GRIND_MAX_EXTRA_VERTICES];
    float extra_u[GRIND_MAX_EXTRA_VERTICES], extra_v[GRIND_MAX_EXTRA_VERTICES];
    int extra_next[GRIND_MAX_EXTRA_VERTICES];  // the next seam vertex of the same source vertex
    // Three entries per source face, at face * 3 + corner: the seam vertex this corner uses, or -1
    // when it uses the source vertex itself. Only entries of faces in the current chunk are up to
    // date.
    int corner_extra[GRIND_MAX_FACES * 3];
    // Texture list of the level.
    int num_textures = 0;
    int texture_bitmaps[LOD_MAX_TEXTURES];
    // The index of the first material that brought the bitmap in. It counts within this submesh's
    // own materials, so a caller that joins several levels' materials has to shift it.
    uint8_t texture_materials[LOD_MAX_TEXTURES];
    uint32_t reflection = 0;
    // Renumbering scratch.
    int new_index[GRIND_MAX_CHUNK_VERTICES];
};

source_tables tables;
// Filled from index 0 by each build. The assembly empties each chunk after copying it, and
// grind_chunk_submesh empties them all when a build is refused, so no large array outlives its
// level.
grind_chunk chunks[GRIND_MAX_CHUNKS];
// Supplies the name checked against the plain-mode setting and the dummies written as prop
// records. It stays set between builds and is not owned here.
const mesh_file* model_mesh = nullptr;
bool two_sided_input = false;
// A character's bone weights, 8 bytes per source vertex; null for a static mesh.
const uint8_t* source_weights = nullptr;
int num_source_weights = 0;

int total_faces = 0;
int total_start_vertices = 0;
int total_end_vertices = 0;

// The unit normal of the triangle a, b, c: (b - a) x (c - b), normalised; a
// degenerate triangle gives (1, 0, 0).
vector triangle_normal(const vector& a, const vector& b, const vector& c)
{
    // The result has unit length whatever the triangle's size, so a large face and a small one
    // weigh the same when vertex normals are summed.
    vector n;
    vector_triangle_normal(&n, a, b, c);
    n.normalize_safe();
    return n;
}

// Growth in percent of the start: 100 vertices that become 130 give 30.0.
float percent_growth(int start, int end)
{
    // nothing to grow from: no growth
    return start > 0 ? static_cast<float>(end - start) / static_cast<float>(start) * 100.0f : 0.0f;
}

// face_used has to be cleared here, once per level and not once per chunk: it is what stops a face
// from being taken twice, and marks left from the previous level would make this level's faces
// look taken.
void grind_set_source_submesh(const submesh* sub)
{
    tables.sub = sub;
    tables.num_vertices = sub->num_vertices;
    tables.num_faces = sub->num_faces;
    std::memset(tables.face_used, 0, sizeof(tables.face_used));
    std::memset(tables.face_in_chunk, 0, sizeof(tables.face_in_chunk));
}

// Works on the whole level before any chunk exists. A vertex on the border of two chunks therefore
// gets the same normal in both, and the shading does not break along the border.
void grind_compute_vertex_normals()
{
    const submesh* sub = tables.sub;
    for (int v = 0; v < tables.num_vertices; v++)
        tables.vertex_normal[v].zero();
    for (int f = 0; f < tables.num_faces; f++) {
        const mesh_face& face = sub->faces[f];
        vector n = triangle_normal(sub->vertices[face.vertex[0]], sub->vertices[face.vertex[1]],
                                   sub->vertices[face.vertex[2]]);
        // Kept for check_face_orientation, which compares the winding of the copied face with it.
        tables.face_normal[f] = n;
        // a face adds its normal once to each vertex it uses, however many corners
        for (int c = 0; c < 3; c++) {
            uint32_t v = face.vertex[c];
            // A degenerate face such as (4, 4, 7) adds its normal to vertex 4 at the first corner
            // and is skipped at the second, so vertex 4 is not weighted double.
            if ((c > 0 && v == face.vertex[0]) || (c == 2 && v == face.vertex[1]))
                continue;
            tables.vertex_normal[v] += n;
        }
    }
    for (int v = 0; v < tables.num_vertices; v++)
        tables.vertex_normal[v].normalize_safe();
}

// The face's material, or null when its index names none of the submesh's.
const material* face_material(const mesh_face& face)
{
    // The comparison is unsigned, so a material index with its top bit set is also rejected
    // instead of passing as a negative number.
    const submesh* sub = tables.sub;
    return face.material < static_cast<uint32_t>(sub->num_materials) ? &sub->materials[face.material] : nullptr;
}

int texture_index_of(int bitmap)
{
    for (int t = 0; t < tables.num_textures; t++) {
        if (tables.texture_bitmaps[t] == bitmap)
            return t;
    }
    return -1;
}

// Lists each distinct first-map bitmap once, in material order, and gives every face its index in
// that list. Materials 0 and 2 with the same bitmap share one entry, recorded under material 0, so
// their faces can end up in the same chunk.
void build_texture_list(submesh* sub)
{
    grind_log_printf("Building texture list...\n");
    tables.num_textures = 0;
    tables.reflection = 0;
    std::vector<bool> used(static_cast<size_t>(sub->num_materials), false);
    for (int f = 0; f < sub->num_faces; f++) {
        if (const material* m = face_material(sub->faces[f]))
            used[static_cast<size_t>(m - sub->materials)] = true;
    }
    for (int i = 0; i < sub->num_materials; i++) {
        material& m = sub->materials[i];
        // This changes the caller's submesh. chunk_mode makes a chunk additive when any material
        // with its bitmap is additive, so a material that no face uses must lose the mark first,
        // or it would switch the chunks of another material with the same bitmap. Materials
        // written out after the build carry the cleared value too.
        if (!used[static_cast<size_t>(i)])
            m.additive = 0;
        // One value serves the whole level, and the last material with a reflection bitmap decides
        // it. A strength of 255 gives 128, a strength of 0 gives 0, and the result is clamped to
        // that range.
        if (m.reflection_bitmap >= 0) {
            // the reflection value is a weight of 0 to 128 (half of 256 steps)
            tables.reflection = static_cast<uint32_t>(
                math_float_to_int_checked(m.reflection_strength * (1.0f / 255.0f) * 128.0f, 0, 128));
        }
        int bitmap = m.maps[0].bitmap;
        // The bitmap is already listed, so the entry keeps the index of the earlier material.
        if (texture_index_of(bitmap) >= 0)
            continue;
        if (tables.num_textures < LOD_MAX_TEXTURES) {
            tables.texture_bitmaps[tables.num_textures] = bitmap;
            tables.texture_materials[tables.num_textures] = static_cast<uint8_t>(i);
            tables.num_textures++;
        } else {
            grind_log_printf("MESH CONTAINS TOO MANY TEXTURES!\n");
        }
    }
    for (int f = 0; f < sub->num_faces; f++) {
        const material* m = face_material(sub->faces[f]);
        // Chunks are built for texture indices from 0 up, so a face marked -1, for want of a valid
        // material or of room in the list, joins no chunk.
        tables.face_texture[f] = m ? texture_index_of(m->maps[0].bitmap) : -1;
    }
}

// Returns the lowest-numbered free face. grind_collect_chunk_faces relies on that order when it
// starts its single pass at this face.
int grind_find_unused_face(int texture)
{
    for (int f = 0; f < tables.num_faces; f++) {
        if (!tables.face_used[f] && tables.face_texture[f] == texture)
            return f;
    }
    return -1;
}

// Marks up to face_limit faces of one texture, and the vertices they use, as the current chunk.
// The marks of the previous chunk are wiped first, while face_used is kept. With a limit of 100, a
// texture with 250 faces gives chunks of 100, 100 and 50 over three calls.
void grind_collect_chunk_faces(int first, int texture, int face_limit)
{
    std::memset(tables.vertex_in_chunk, 0, sizeof(tables.vertex_in_chunk));
    std::memset(tables.face_in_chunk, 0, sizeof(tables.face_in_chunk));
    int taken = 0;
    // every face of this texture before `first` is used already, so one pass on from
    // it takes them lowest-numbered first
    for (int f = first; f < tables.num_faces && taken < face_limit; f++) {
        if (tables.face_used[f] || tables.face_texture[f] != texture)
            continue;
        tables.face_used[f] = true;
        tables.face_in_chunk[f] = true;
        for (uint32_t v : tables.sub->faces[f].vertex)
            tables.vertex_in_chunk[v] = true;
        taken++;
    }
}

// Counts the chunk's faces into `num_faces` and numbers its source vertices in
// ascending order; returns how many vertices.
int grind_number_chunk_vertices(int* num_faces)
{
    int f = 0;
    for (int i = 0; i < tables.num_faces; i++)
        f += tables.face_in_chunk[i] ? 1 : 0;
    *num_faces = f;
    // The numbers run from 0 without gaps, so the returned count is also the first free number.
    // Seam vertices are placed from there on.
    int n = 0;
    for (int v = 0; v < tables.num_vertices; v++) {
        if (tables.vertex_in_chunk[v])
            tables.vertex_index[v] = n++;
    }
    return n;
}

// Gives every corner whose texture coordinates differ from its vertex's a seam
// vertex. False when the chunk needs more seam vertices than the table holds.
bool grind_split_uv_seams()
{
    const submesh* sub = tables.sub;
    tables.num_extra = 0;
    for (int v = 0; v < tables.num_vertices; v++) {
        tables.vertex_seen[v] = false;
        tables.vertex_first_extra[v] = -1;
        tables.vertex_last_extra[v] = -1;
    }
    for (int f = 0; f < tables.num_faces; f++) {
        if (!tables.face_in_chunk[f])
            continue;
        const mesh_face& face = sub->faces[f];
        for (int c = 0; c < 3; c++) {
            int v = static_cast<int>(face.vertex[c]);
            float u = face.u[c];
            // Holds the v coordinate, since the name v is taken by the vertex number.
            float w = face.v[c];
            int& corner = tables.corner_extra[f * 3 + c];
            corner = -1;
            // The first corner to reach a vertex defines its coordinates and needs no copy. This
            // also means every vertex of the chunk is used by at least one corner under its own
            // number.
            if (!tables.vertex_seen[v]) {
                tables.vertex_seen[v] = true;
                tables.vertex_u[v] = u;
                tables.vertex_v[v] = w;
                continue;
            }
            if (!(std::fabs(u - tables.vertex_u[v]) > GRIND_UV_TOLERANCE ||
                  std::fabs(w - tables.vertex_v[v]) > GRIND_UV_TOLERANCE))
                continue;
            // Looks for a copy that already has these coordinates. If four corners of one vertex
            // have u of 0, 1, 1 and 0, and that gap is above the tolerance, the second corner
            // creates a copy, the third reuses it and the fourth stays on the vertex itself.
            int e = tables.vertex_first_extra[v];
            while (e >= 0 && !(std::fabs(u - tables.extra_u[e]) <= GRIND_UV_TOLERANCE &&
                               std::fabs(w - tables.extra_v[e]) <= GRIND_UV_TOLERANCE))
                e = tables.extra_next[e];
            if (e < 0) {
                if (tables.num_extra >= GRIND_MAX_EXTRA_VERTICES)
                    return false;
                e = tables.num_extra++;
                tables.extra_source[e] = v;
                tables.extra_u[e] = u;
                tables.extra_v[e] = w;
                tables.extra_next[e] = -1;
                if (tables.vertex_last_extra[v] >= 0)
                    tables.extra_next[tables.vertex_last_extra[v]] = e;
                else
                    tables.vertex_first_extra[v] = e;
                tables.vertex_last_extra[v] = e;
            }
            corner = e;
        }
    }
    return true;
}

// Sizes every array of a chunk for n vertices, seam copies included, and f faces. The caller has
// to check n against the chunk limits first, because the byte sizes are narrowed to 16 bits.
void grind_alloc_chunk_arrays(grind_chunk* chunk, int n, int f, bool with_source_map, bool with_planes)
{
    uint32_t un = static_cast<uint32_t>(n);
    uint32_t uf = static_cast<uint32_t>(f);
    chunk->num_vertices = n;
    chunk->num_faces = f;
    // Each size is the raw array plus its transfer padding: five vertices take 60 bytes of
    // positions before vif_pad_size adds its share. The arrays themselves are allocated without
    // the padding.
    chunk->position_size = static_cast<uint16_t>(12 * un + vif_pad_size(3 * un, VIF_V3_32));
    chunk->uv_size = static_cast<uint16_t>(8 * un + vif_pad_size(2 * un, VIF_V3_32));
    chunk->same_size = static_cast<uint16_t>(2 * un + vif_pad_size(un, VIF_V3_32));
    chunk->weight_size = static_cast<uint16_t>(8 * un + vif_pad_size(8 * un, VIF_V4_8));
    chunk->face_size = static_cast<uint16_t>(8 * uf + vif_pad_size(20 * uf, VIF_V4_32));
    chunk->positions.assign(un, zero_vector);
    chunk->normals.assign(un, zero_vector);
    chunk->uvs.assign(2 * static_cast<size_t>(un), 0.0f);
    chunk->same_positions.assign(un, 0);
    chunk->weights.assign(8 * static_cast<size_t>(un), 0);
    chunk->faces.assign(4 * static_cast<size_t>(uf), 0);
    chunk->source_normals.assign(uf, zero_vector);
    // An empty array stands for "not wanted": the later steps test planes and source_map for
    // emptiness and get no separate flag.
    chunk->planes.assign(with_planes ? 4 * static_cast<size_t>(uf) : 0, 0.0f);
    // Indexed by source vertex and not by chunk vertex, so it has the level's full vertex count in
    // each chunk. Entries of vertices outside the chunk stay LOD_NO_VERTEX.
    chunk->source_map.assign(with_source_map ? static_cast<size_t>(tables.num_vertices) : 0, LOD_NO_VERTEX);
}

// The plain-mode setting is tested first and overrides additive materials for the model it names.
// Otherwise one additive material with this bitmap is enough to make the chunk additive.
gr_mode chunk_mode(int bitmap)
{
    const char* mesh_name = model_mesh ? model_mesh->name : "";
    if (grind_setting_matches(grind_plain_mode_model, mesh_name))
        return GRIND_MODE_SOLID;
    const submesh* sub = tables.sub;
    for (int i = 0; i < sub->num_materials; i++) {
        if (sub->materials[i].maps[0].bitmap == bitmap && sub->materials[i].additive)
            return GRIND_MODE_ADDITIVE;
    }
    return GRIND_MODE_SOLID;
}

// Copies the current chunk out of the tables. `numbered` is the count of ordinary vertices; seam
// vertex e is stored at numbered + e, so with 10 ordinary vertices the first seam vertex becomes
// number 10.
void fill_chunk(grind_chunk* chunk, int numbered, int texture)
{
    const submesh* sub = tables.sub;
    int lowest = -1;
    for (int f = 0; f < tables.num_faces && lowest < 0; f++) {
        if (tables.face_in_chunk[f])
            lowest = f;
    }
    // All faces of the chunk share one texture, so the lowest one can speak for them. There is at
    // least one, because a chunk is only started from a face that was found.
    const material* m = face_material(sub->faces[lowest]);
    int bitmap = m ? m->maps[0].bitmap : tables.texture_bitmaps[texture];
    chunk->texture = texture_index_of(bitmap);
    chunk->mode = chunk_mode(bitmap);

    for (int v = 0; v < tables.num_vertices; v++) {
        if (!tables.vertex_in_chunk[v])
            continue;
        int k = tables.vertex_index[v];
        chunk->positions[k] = sub->vertices[v];
        chunk->normals[k] = tables.vertex_normal[v];
        chunk->uvs[2 * k] = tables.vertex_u[v];
        chunk->uvs[2 * k + 1] = tables.vertex_v[v];
        // Vertices past the end of the weight table keep the zero weights they were allocated
        // with.
        if (source_weights && v < num_source_weights)
            std::memcpy(&chunk->weights[8 * static_cast<size_t>(k)], source_weights + 8 * static_cast<size_t>(v), 8);
        if (!chunk->source_map.empty())
            chunk->source_map[v] = static_cast<uint16_t>(k);
    }
    for (int e = 0; e < tables.num_extra; e++) {
        int k = numbered + e;
        int v = tables.extra_source[e];
        chunk->positions[k] = sub->vertices[v];
        // A seam copy differs from its source vertex only in texture coordinates. Sharing the
        // smooth normal keeps the seam invisible in the lighting.
        chunk->normals[k] = tables.vertex_normal[v];
        chunk->uvs[2 * k] = tables.extra_u[e];
        chunk->uvs[2 * k + 1] = tables.extra_v[e];
        if (source_weights && v < num_source_weights)
            std::memcpy(&chunk->weights[8 * static_cast<size_t>(k)], source_weights + 8 * static_cast<size_t>(v), 8);
    }
    int out = 0;
    for (int f = 0; f < tables.num_faces; f++) {
        if (!tables.face_in_chunk[f])
            continue;
        const mesh_face& face = sub->faces[f];
        for (int c = 0; c < 3; c++) {
            int e = tables.corner_extra[f * 3 + c];
            int k = e < 0 ? tables.vertex_index[face.vertex[c]] : numbered + e;
            chunk->faces[4 * out + c] = static_cast<uint16_t>(k);
        }
        const material* fm = face_material(face);
        bool two_sided = two_sided_input || (fm && (fm->flags & MATERIAL_TWO_SIDED));
        // A face is four 16-bit values: three vertex numbers and a flag word. That is why face
        // arrays are stepped by 4 throughout.
        chunk->faces[4 * out + 3] = two_sided ? LOD_FACE_TWO_SIDED : 0;
        chunk->source_normals[out] = tables.face_normal[f];
        out++;
    }
}

void check_face_orientation(grind_chunk* chunk)
{
    for (int i = 0; i < chunk->num_faces; i++) {
        uint16_t* face = &chunk->faces[4 * i];
        vector n = triangle_normal(chunk->positions[face[0]], chunk->positions[face[1]], chunk->positions[face[2]]);
        if (n.dot(chunk->source_normals[i]) < 0.0f) {
            grind_log_printf("Swapping face order!\n");
            // Exchanging two corners reverses the winding: (3, 5, 8) becomes (5, 3, 8), whose
            // normal points the opposite way.
            uint16_t first = face[0];
            face[0] = face[1];
            face[1] = first;
        }
    }
}

// Has to run after the orientation check and the reordering: the plane's direction follows the
// winding, and the optimizer moves faces without moving planes.
void compute_face_planes(grind_chunk* chunk)
{
    for (int i = 0; i < chunk->num_faces; i++) {
        const uint16_t* face = &chunk->faces[4 * i];
        const vector& p0 = chunk->positions[face[0]];
        vector n = triangle_normal(p0, chunk->positions[face[1]], chunk->positions[face[2]]);
        chunk->planes[4 * i] = n.x;
        chunk->planes[4 * i + 1] = n.y;
        chunk->planes[4 * i + 2] = n.z;
        // Chosen so that n.p + d is 0 for points on the plane. A triangle at z = 2 with normal (0,
        // 0, 1) gets d = -2.
        chunk->planes[4 * i + 3] = -n.dot(p0);
    }
}

// Equal positions, compared as floats (0 and -0 are equal, NaN equals nothing).
bool same_position(const vector& a, const vector& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

uint32_t position_hash(const vector& p)
{
    uint32_t h = 2166136261u;
    for (float f : { p.x, p.y, p.z }) {
        float c = f == 0.0f ? 0.0f : f;  // one hash for 0 and -0
        uint32_t bits;
        std::memcpy(&bits, &c, 4);
        // The multiplication is unsigned and wraps by definition, so overflow is harmless here.
        h = (h ^ bits) * 16777619u;
    }
    return h;
}

// same[i] = i - k for the lowest k < i at exactly the same position, else 0. A hash
// table of the first vertex at each position keeps this linear.
void fill_same_positions(grind_chunk* chunk, int n)
{
    // A power of two at least twice n, so that `& (size - 1)` can replace a modulo: 20 vertices
    // give 64 slots.
    uint32_t size = 16;
    while (size < 2u * static_cast<uint32_t>(n))
        size *= 2;
    std::vector<int> slots(size, -1);
    for (int i = 0; i < n; i++) {
        const vector& p = chunk->positions[i];
        uint32_t s = position_hash(p) & (size - 1);
        int found = -1;
        // ends: the table is never more than half full
        while (slots[s] >= 0) {
            if (same_position(chunk->positions[slots[s]], p)) {
                found = slots[s];
                break;
            }
            s = (s + 1) & (size - 1);
        }
        if (found >= 0) {
            // If vertices 2, 5 and 9 coincide, they get 0, 3 and 7. Only the first of a group
            // enters the table, so each distance leads straight to the lowest vertex in one step.
            chunk->same_positions[i] = static_cast<uint16_t>(i - found);
        } else {
            chunk->same_positions[i] = 0;
            slots[s] = i;
        }
    }
}

// Turns the finished chunks into one block of memory: fill in the records, let the layout assign
// offsets, allocate, then copy each array to its offset. Returns null, with the level already
// deleted, when the block is too large or memory runs out.
lod_level* grind_assemble_lod_level(int num_chunks, bool with_source_map)
{
    const submesh* sub = tables.sub;
    int num_props = model_mesh ? model_mesh->num_dummies : 0;
    // The engine's own layout places the arrays: the block is written where the
    // reader will look (lod_level_layout), with no second derivation of its order.
    auto* level = new lod_level;
    level->num_chunks = static_cast<uint16_t>(num_chunks);
    // The first chunk can speak for all about planes: every chunk is allocated with the same
    // with_planes value and has at least one face. This has to be read before the copy loop, which
    // empties the chunks.
    level->flags = (with_source_map ? LOD_LEVEL_SOURCE_MAP : 0) | (source_weights ? LOD_LEVEL_CHARACTER : 0) | (tables.reflection > 0 ? LOD_LEVEL_REFLECTION : 0) |
                   (num_chunks > 0 && !chunks[0].planes.empty() ? LOD_LEVEL_PLANES : 0);
    level->source_vertex_count = static_cast<uint32_t>(tables.num_vertices);
    level->reflection = tables.reflection;
    level->num_props = static_cast<uint32_t>(num_props);
    std::vector<lod_chunk> records(static_cast<size_t>(num_chunks));
    for (int i = 0; i < num_chunks; i++) {
        const grind_chunk& c = chunks[i];
        lod_chunk& record = records[static_cast<size_t>(i)];
        record.mode = c.mode;
        record.texture = c.texture;
        record.num_vertices = static_cast<uint16_t>(c.num_vertices);
        record.num_faces = static_cast<uint16_t>(c.num_faces);
        record.position_size = c.position_size;
        record.face_size = c.face_size;
        record.uv_size = c.uv_size;
        record.weight_size = c.weight_size;
        record.same_size = c.same_size;
    }
    uint32_t props_at = 0;
    uint64_t size = lod_level_layout(level, records.data(), &props_at);
    // The size is computed in 64 bits and tested before it is narrowed. Otherwise an oversized
    // block would wrap to a small allocation and the copies below would run past it.
    if (size > UINT32_MAX) {
        grind_log_printf("Mesh (%s) is too large for one render block.\n", sub->name);
        delete level;
        return nullptr;
    }
    level->data_size = static_cast<uint32_t>(size);
    level->data = lod_alloc_data(level->data_size);
    if (!level->data) {
        grind_log_printf("Out of memory building the render block of mesh (%s).\n", sub->name);
        delete level;
        return nullptr;
    }

    uint8_t* data = level->data;
    mesh_byte_writer w;
    // Writes the array just built in `w` at `offset` of the block.
    auto put = [&](uint32_t offset) {
        if (w.size())
            std::memcpy(data + offset, w.data().data(), w.size());
        // The writer is shared by all arrays, so it has to be emptied after each one, or the next
        // array would start with the bytes of the last.
        w.data().clear();
    };
    for (int i = 0; i < num_chunks; i++) {
        grind_chunk& c = chunks[i];
        const lod_chunk& record = records[static_cast<size_t>(i)];
        lod_level_set_chunk(level, i, record);

        // Arrays in little-endian bytes.
        for (int k = 0; k < c.num_vertices; k++)
            w.vec(c.positions[k]);
        put(record.positions);
        for (int k = 0; k < c.num_vertices; k++)
            w.vec(c.normals[k]);
        put(record.normals);
        for (int k = 0; k < 2 * c.num_vertices; k++)
            w.f32(c.uvs[k]);
        put(record.uvs);
        for (int k = 0; k < 4 * c.num_faces; k++)
            w.u16(c.faces[k]);
        put(record.faces);
        // An offset of 0 means the layout gave this array no place. The same test decides for
        // weights and the source map.
        if (record.planes) {
            for (float value : c.planes)
                w.f32(value);
            put(record.planes);
        }
        for (int k = 0; k < c.num_vertices; k++)
            w.u16(c.same_positions[k]);
        put(record.same_positions);
        if (record.weights)
            std::memcpy(data + record.weights, c.weights.data(), 8 * static_cast<size_t>(c.num_vertices));
        if (record.source_map) {
            for (uint16_t entry : c.source_map)
                w.u16(entry);
            put(record.source_map);
        }
        // the working arrays are not needed any more
        c = grind_chunk();
    }
    if (num_props > 0) {
        // The dummies belong to the model and not to the submesh, so every level built while the
        // same model mesh is set repeats them.
        for (int i = 0; i < num_props; i++)
            lod_prop_write(&w, model_mesh->dummies[i].name, model_mesh->dummies[i].orient,
                           model_mesh->dummies[i].position, model_mesh->dummies[i].parent);
        put(props_at);
    }
    level->num_textures = tables.num_textures;
    for (int t = 0; t < tables.num_textures; t++) {
        level->bitmaps[t] = tables.texture_bitmaps[t];
        level->material_bytes[t] = tables.texture_materials[t];
    }
    // In memory the slots hold offsets, as after reading the block back; the writer
    // stores them as 0.
    if (!lod_level_link_chunks(level))
        FATAL_ERROR("Render block of mesh %s does not hold its own arrays", sub->name);
    return level;
}

// Runs the stages in order and returns null after logging when a limit is exceeded. A refusal can
// leave half-built chunks behind, which grind_chunk_submesh clears.
lod_level* grind_build_lod_level(submesh* sub, int face_limit, bool with_source_map, bool with_planes, bool totals_off)
{
    // Has to come before anything is filled in, because the tables have fixed sizes and the later
    // loops do not check them again.
    if (sub->num_vertices > GRIND_MAX_VERTICES || sub->num_faces > GRIND_MAX_FACES) {
        grind_log_printf("Mesh (%s) has %d vertices and %d faces; at most %d of each can be converted.\n", sub->name,
                         sub->num_vertices, sub->num_faces, GRIND_MAX_VERTICES);
        return nullptr;
    }
    if (sub->num_materials > GRIND_MAX_MATERIALS) {
        grind_log_printf("Mesh (%s) has %d materials; at most %d can be converted.\n", sub->name, sub->num_materials,
                         GRIND_MAX_MATERIALS);
        return nullptr;
    }
    // A limit outside the range is replaced by the maximum, not refused. It must be at least 1 so
    // that each pass below takes a face and the loop comes to an end.
    if (face_limit < 1 || face_limit > GRIND_FACE_LIMIT)
        face_limit = GRIND_FACE_LIMIT;
    grind_set_source_submesh(sub);
    grind_compute_vertex_normals();
    build_texture_list(sub);

    grind_log_printf("Chunkifying mesh...\n");
    int num_chunks = 0;
    int end_vertices = 0;
    for (int t = 0; t < tables.num_textures; t++) {
        int made = 0;
        for (;;) {
            // A texture is listed even when no face uses its material, so the first search can
            // fail. That is logged and the texture gets no chunk.
            int first = grind_find_unused_face(t);
            if (first < 0) {
                if (made == 0)
                    grind_log_printf("NO FACES THAT USE TEXTURE %d!  HORROR! ARGH! AIEE!\n", t + 1);
                break;
            }
            if (num_chunks >= GRIND_MAX_CHUNKS) {
                grind_log_printf("Mesh (%s) needs more than %d render chunks.\n", sub->name, GRIND_MAX_CHUNKS);
                return nullptr;
            }
            grind_collect_chunk_faces(first, t, face_limit);
            int f = 0;
            int numbered = grind_number_chunk_vertices(&f);
            if (!grind_split_uv_seams()) {
                grind_log_printf("Mesh (%s) has a render chunk with more than %d seam vertices.\n", sub->name,
                                 GRIND_MAX_EXTRA_VERTICES);
                return nullptr;
            }
            // Seam copies count towards the limit, so a chunk within its face limit can still be
            // refused for its vertices.
            int n = numbered + tables.num_extra;
            if (n > GRIND_MAX_STORED_CHUNK_VERTICES || n > GRIND_MAX_CHUNK_VERTICES) {
                grind_log_printf("Mesh (%s) has a render chunk of %d vertices; at most %d fit.\n", sub->name, n,
                                 GRIND_MAX_STORED_CHUNK_VERTICES);
                return nullptr;
            }
            grind_chunk* chunk = &chunks[num_chunks];
            grind_alloc_chunk_arrays(chunk, n, f, with_source_map, with_planes);
            end_vertices += n;
            fill_chunk(chunk, numbered, t);
            num_chunks++;
            made++;
        }
    }
    for (int i = 0; i < num_chunks; i++) {
        check_face_orientation(&chunks[i]);
        grind_optimize_chunk_faces(&chunks[i]);
        if (!chunks[i].planes.empty())
            compute_face_planes(&chunks[i]);
    }
    if (!totals_off) {
        total_faces += sub->num_faces;
        total_start_vertices += sub->num_vertices;
        total_end_vertices += end_vertices;
        grind_log_printf("Mesh comparison (%s), start = %d verts, end = %d verts, %.2f increase\n", sub->name,
                         sub->num_vertices, end_vertices, percent_growth(sub->num_vertices, end_vertices));
    }
    return grind_assemble_lod_level(num_chunks, with_source_map);
}

} // namespace

bool grind_setting_matches(const char* setting, const char* name)
{
    // An unset or empty setting matches no model, and a null name matches nothing. Case is
    // ignored.
    return setting && setting[0] && name && str_compare_nocase(setting, name) == 0;
}

void grind_set_model_mesh(const mesh_file* mesh)
{
    model_mesh = mesh;
}

// The pointer is kept, not the data, so the weights have to stay alive until the build is done.
// Passing null afterwards ends character mode; otherwise the next level would be flagged as a
// character and read the old pointer.
void grind_set_source_weights(const uint8_t* weights, int count)
{
    source_weights = weights;
    num_source_weights = weights ? count : 0;
}

void grind_set_two_sided_input()
{
    // Makes every face of later builds two-sided, whatever its material says, until
    // grind_reset_stats turns it off.
    two_sided_input = true;
}

lod_level* grind_chunk_lod(const mesh_file* mesh, int face_limit, int level, bool with_source_map, int list_index,
                           bool with_planes)
{
    // A missing mesh, list or level gives null without a log message.
    if (!mesh || mesh->num_lod_lists < 1 || list_index < 0 || list_index >= mesh->num_lod_lists)
        return nullptr;
    const submesh_lod_list& list = mesh->lod_lists[list_index];
    if (level < 0 || level >= list.num_levels || !list.levels[level])
        return nullptr;
    // Remains set after the call, so a later direct call of grind_chunk_submesh uses this mesh's
    // name and dummies unless another is set.
    model_mesh = mesh;
    return grind_chunk_submesh(list.levels[level], face_limit, false, with_source_map, with_planes);
}

// Entry point for a submesh that is already at hand. The caller owns the returned level. The
// submesh is not const because the texture list clears the additive mark of unused materials.
lod_level* grind_chunk_submesh(submesh* sub, int face_limit, bool totals_off, bool with_source_map, bool with_planes)
{
    if (!sub)
        return nullptr;
    // the chunks' working arrays are released by the assembly, or here on refusal
    lod_level* level = grind_build_lod_level(sub, face_limit, with_source_map, with_planes, totals_off);
    if (!level) {
        for (grind_chunk& c : chunks)
            c = grind_chunk();
    }
    return level;
}

void grind_get_stats(int* faces, int* start_vertices, int* end_vertices)
{
    *faces = total_faces;
    *start_vertices = total_start_vertices;
    *end_vertices = total_end_vertices;
}

void grind_reset_stats()
{
    total_faces = total_start_vertices = total_end_vertices = 0;
    // Also ends the two-sided setting, so that has to be set again after a reset.
    two_sided_input = false;
}

// Counts equal pairs of corners, not distinct vertices. (1, 2, 3) and (3, 2, 4) give 2, the same
// face twice gives 3, and two degenerate faces (1, 1, 2) and (1, 1, 3) give 4, which stops the
// run.
int grind_shared_vertex_count(const grind_chunk& chunk, int a, int b)
{
    const uint16_t* fa = &chunk.faces[4 * static_cast<size_t>(a)];
    const uint16_t* fb = &chunk.faces[4 * static_cast<size_t>(b)];
    int count = 0;
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++)
            count += fa[i] == fb[j] ? 1 : 0;
    }
    if (count >= 4)
        FATAL_ERROR("Bad adjacency count.  Cannot optimize VIF mesh because of the plethora of bugs.");
    return count;
}

// Orders the faces greedily so that each one shares an edge, or failing that a vertex, with the
// one before it. Then it renumbers the vertices by first use and rebuilds what depends on the
// numbering. Face count and geometry do not change.
void grind_optimize_chunk_faces(grind_chunk* chunk)
{
    int f = chunk->num_faces;
    int n = chunk->num_vertices;
    int reorderings = 0;
    int misses = 0;
    if (f >= 2) {
        // Faces of each vertex, so that only faces sharing a vertex are compared:
        // every other face shares 0 and is never picked.
        std::vector<int> first(static_cast<size_t>(n) + 1, 0);
        // Counts are stored one place up so that the running sum turns them into start offsets.
        // Faces (0, 1, 2) and (2, 1, 3) give counts 1, 2, 2, 1 and offsets 0, 1, 3, 5, 6: the
        // faces of vertex 1 are at entries 1 and 2.
        for (int i = 0; i < 4 * f; i++) {
            if (i % 4 != 3)
                first[chunk->faces[i] + 1u]++;
        }
        for (int v = 0; v < n; v++)
            first[v + 1] += first[v];
        std::vector<int> adjacent(static_cast<size_t>(first[n]));
        // A moving write position for each vertex; `first` itself must stay intact for the lookups
        // below.
        std::vector<int> fill(first.begin(), first.end() - 1);
        for (int i = 0; i < f; i++) {
            for (int c = 0; c < 3; c++)
                adjacent[fill[chunk->faces[4 * i + c]]++] = i;
        }
        // Faces are moved, so track where each original face stands.
        std::vector<int> position_of(static_cast<size_t>(f));
        // The inverse of position_of. The lists in `adjacent` keep original face numbers, so after
        // a swap both tables have to change together or the search would look at the wrong faces.
        std::vector<int> face_at(static_cast<size_t>(f));
        for (int i = 0; i < f; i++)
            position_of[i] = face_at[i] = i;
        for (int i = 0; i + 1 < f; i++) {
            int best2 = INT_MAX;
            int best1 = INT_MAX;
            for (int c = 0; c < 3; c++) {
                int v = chunk->faces[4 * i + c];
                for (int k = first[v]; k < first[v + 1]; k++) {
                    int p = position_of[adjacent[k]];
                    // Positions up to i are already settled and must not be moved again.
                    if (p <= i)
                        continue;
                    int shared = grind_shared_vertex_count(*chunk, i, p);
                    // The lowest position wins among equals, which makes the result repeatable and
                    // leaves the faces near their old order. A duplicate face shares 3 and is not
                    // picked.
                    if (shared == 2 && p < best2)
                        best2 = p;
                    else if (shared == 1 && p < best1)
                        best1 = p;
                }
            }
            // An edge neighbour is preferred to one that shares a single vertex. With neither, the
            // face at i + 1 stays where it is and the search goes on from there.
            int j = best2 != INT_MAX ? best2 : best1;
            if (j == INT_MAX) {
                misses++;
                continue;
            }
            reorderings++;
            if (j != i + 1) {
                for (int k = 0; k < 4; k++)
                    std::swap(chunk->faces[4 * (i + 1) + k], chunk->faces[4 * j + k]);
                // Normals travel with their faces so that index i keeps meaning the same face in
                // both arrays.
                std::swap(chunk->source_normals[i + 1], chunk->source_normals[j]);
                std::swap(face_at[i + 1], face_at[j]);
                position_of[face_at[i + 1]] = i + 1;
                position_of[face_at[j]] = j;
            }
        }
    }
    grind_log_printf("Naive chunk face optimizer -- %d face reorderings, %d without matches.\n", reorderings, misses);

    // Renumber the vertices in order of first use.
    int* new_index = tables.new_index;
    for (int v = 0; v < n; v++)
        new_index[v] = -1;
    int met = 0;
    for (int i = 0; i < f; i++) {
        for (int c = 0; c < 3; c++) {
            uint16_t& index = chunk->faces[4 * i + c];
            // Faces (5, 2, 7) and (7, 2, 9) become (0, 1, 2) and (2, 1, 3). This has to follow the
            // reordering, since the numbers come from the final face order.
            if (new_index[index] < 0)
                new_index[index] = met++;
            index = static_cast<uint16_t>(new_index[index]);
        }
    }
    // New arrays are needed because moving vertices in place would overwrite ones not yet read.
    std::vector<vector> positions(static_cast<size_t>(n), zero_vector);
    std::vector<vector> normals(static_cast<size_t>(n), zero_vector);
    std::vector<float> uvs(2 * static_cast<size_t>(n), 0.0f);
    std::vector<uint8_t> weights(8 * static_cast<size_t>(n), 0);
    for (int v = 0; v < n; v++) {
        int k = new_index[v];
        if (k < 0)
            continue;
        positions[k] = chunk->positions[v];
        normals[k] = chunk->normals[v];
        uvs[2 * k] = chunk->uvs[2 * v];
        uvs[2 * k + 1] = chunk->uvs[2 * v + 1];
        std::memcpy(&weights[8 * static_cast<size_t>(k)], &chunk->weights[8 * static_cast<size_t>(v)], 8);
    }
    chunk->positions.swap(positions);
    chunk->normals.swap(normals);
    chunk->uvs.swap(uvs);
    chunk->weights.swap(weights);

    // Has to wait for the renumbering, because the stored distances are differences between the
    // new numbers.
    fill_same_positions(chunk, met);
    for (int k = met; k < n; k++)
        chunk->same_positions[k] = 0;
    for (uint16_t& entry : chunk->source_map) {
        if (entry == LOD_NO_VERTEX)
            continue;
        // The map still holds the numbers from fill_chunk. Each is translated and then moved to
        // the lowest vertex at that position: new number 9 with a distance of 7 ends up as 2, so
        // source vertices that coincide map to the same chunk vertex.
        int k = new_index[entry];
        if (k < 0) {
            entry = LOD_NO_VERTEX;
            continue;
        }
        // the loop ends: each step moves to a lower vertex
        while (chunk->same_positions[k] != 0)
            k -= chunk->same_positions[k];
        entry = static_cast<uint16_t>(k);
    }
    chunk->num_vertices = met;
}
