// Static mesh files: reading the exchange form, linking levels of detail, and the
// questions a loaded file answers.
#include "qsdk/geom/mesh.h"

#include "qsdk/bmpman/bmpman.h"
#include "qsdk/console/console.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/gr/gr.h"
#include "qsdk/math/box.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

namespace {

// Bytes that pixels are counted with in the memory report: the runtime's textures
// are 16-bit.
constexpr int MESH_REPORT_BYTES_PER_PIXEL = 2;
// Size of the table of distinct handles in print_totals; once it is full, further bitmaps are left
// out of the sum.
constexpr int MESH_REPORT_MAX_BITMAPS = 300;

// u = u + s, with s chosen so that the mean and then the smallest value lie in 0..1.
void normalize_coordinates(float* c)
{
    // The shift is a whole number shared by all three corners, so a repeating texture looks the
    // same. For 2.25, 2.5, 3.0 the mean is 2.58 and the shift -2, giving 0.25, 0.5, 1.0.
    float mean = (c[0] + c[1] + c[2]) / 3.0f;
    float shift = 0.0f;
    if (mean < 0.0f || mean > 1.0f)
        shift = -std::floor(mean);
    float smallest = c[0];
    if (c[1] < smallest)
        smallest = c[1];
    if (c[2] < smallest)
        smallest = c[2];
    // The smallest value has the last word. For -0.2, 0.5, 0.9 the mean 0.4 needs no shift, but
    // -0.2 adds 1, giving 0.8, 1.5, 1.9; the mean may thus end above 1.
    float m = smallest + shift;
    if (m < 0.0f || m > 1.0f)
        shift += -std::floor(m);
    for (int i = 0; i < 3; i++)
        c[i] += shift;
}

bool read_material(mesh_byte_reader& in, material* mat, const char* submesh_name)
{
    char texture[MESH_TEXTURE_NAME_SIZE];
    char reflection[MESH_TEXTURE_NAME_SIZE];
    if (!in.name(texture, sizeof(texture)))
        return false;
    float self_illumination = in.f32();
    float highlight_strength = in.f32();
    float highlight_threshold = in.f32();
    float reflection_strength = in.f32();
    if (!in.name(reflection, sizeof(reflection)))
        return false;
    uint32_t file_flags = in.u32();
    // The record is read into locals and checked once here, so one that is cut short neither loads
    // a bitmap nor changes the material.
    if (in.failed())
        return false;
    // A texture is mandatory; submesh_name is passed in only for this message.
    if (texture[0] == 0)
        FATAL_ERROR("Material has no texture.  Mesh is %s\n", submesh_name);

    mat->kind = MATERIAL_KIND_ONE_MAP;
    std::strcpy(mat->maps[0].name, texture);
    mat->maps[0].bitmap = bm_load(texture, -1, true);
    // Allocates a one-sample array that the material owns, unlike the pool samples of effect
    // materials.
    mat->set_self_illumination(self_illumination);
    mat->highlight_strength = highlight_strength;
    mat->highlight_threshold = highlight_threshold;
    mat->reflection_strength = reflection_strength;
    std::strcpy(mat->reflection_name, reflection);
    mat->reflection_bitmap = reflection[0] ? bm_load(reflection, -1, true) : -1;
    // The flags are built anew and replace those set by set_self_illumination, so ownership must
    // be included again or the sample would never be freed.
    uint32_t flags = MATERIAL_OWNS_TRACKS;
    // Asks about the loaded bitmap, so it has to come after bm_load.
    if ((file_flags & MESH_MATERIAL_ADDITIVE) || bm_has_alpha(mat->maps[0].bitmap))
        flags |= MATERIAL_ALPHA;
    if (file_flags & MESH_MATERIAL_TWO_SIDED)
        flags |= MATERIAL_TWO_SIDED;
    mat->flags = flags;
    // Follows the file's bit alone: a texture with alpha gets MATERIAL_ALPHA above but is not
    // additive.
    mat->additive = (file_flags & MESH_MATERIAL_ADDITIVE) ? 1 : 0;
    return true;
}

} // namespace

void mesh_face::normalize_uvs()
{
    // u and v are shifted independently, each by its own whole number.
    normalize_coordinates(u);
    normalize_coordinates(v);
}

bool submesh::read(mesh_byte_reader& in, mesh_pool_cursors* cursors)
{
    // A submesh owns no arrays: its pointers are slices of the file's shared pools, starting at
    // the cursors. Any failure returns false, and read_bytes then frees the pools as a whole.
    if (!in.name(name, sizeof(name)) || !in.name(parent_name, sizeof(parent_name)))
        return false;

    uint32_t nv = in.u32();
    // The count must fit both the pool slots left and the bytes left, at three floats a vertex.
    // The 12ull keeps the product in 64 bits; in 32 bits a count of 0x40000000 would give 0 and
    // pass the byte test.
    if (in.failed() || nv > cursors->vertices_left || nv * 12ull > in.remaining())
        return false;
    num_vertices = static_cast<int>(nv);
    // An empty array is a null pointer, not a pointer to the next submesh's slice.
    vertices = nv ? cursors->vertices : nullptr;
    for (uint32_t i = 0; i < nv; i++)
        vertices[i] = in.vec();

    uint32_t nn = in.u32();
    if (in.failed() || nn > cursors->normals_left || nn * MESH_NORMAL_RECORD_SIZE > in.remaining())
        return false;
    num_normals = static_cast<int>(nn);
    normals = nn ? cursors->normals : nullptr;
    normal_vertices = nn && cursors->normal_vertices ? cursors->normal_vertices : nullptr;
    for (uint32_t i = 0; i < nn; i++) {
        normals[i] = in.vec();
        // The index is read even when there is no pool to keep it, because the next record starts
        // after it.
        int32_t vertex = in.i32();
        if (normal_vertices)
            normal_vertices[i] = vertex;
    }

    uint32_t nm = in.u32();
    if (in.failed() || nm > cursors->materials_left || nm * MESH_MATERIAL_RECORD_SIZE > in.remaining())
        return false;
    num_materials = static_cast<int>(nm);
    // Materials are filled in place in the pool, so what a half-read submesh has already allocated
    // is freed with the pool.
    materials = nm ? cursors->materials : nullptr;
    for (uint32_t i = 0; i < nm; i++) {
        if (!read_material(in, &materials[i], name))
            return false;
    }

    uint32_t nf = in.u32();
    if (in.failed() || nf > cursors->faces_left || nf * MESH_FACE_RECORD_SIZE > in.remaining())
        return false;
    num_faces = static_cast<int>(nf);
    faces = nf ? cursors->faces : nullptr;
    for (uint32_t i = 0; i < nf; i++) {
        mesh_face& f = faces[i];
        for (uint32_t& index : f.vertex)
            index = in.u32();
        for (uint32_t& index : f.normal)
            index = in.u32();
        // The file interleaves u and v by corner; the face holds them as two arrays, which is the
        // form normalize_uvs works on.
        for (int c = 0; c < 3; c++) {
            f.u[c] = in.f32();
            f.v[c] = in.f32();
        }
        f.normalize_uvs();
        f.material = in.u32();
        // Every index must name something of this submesh. A submesh without normals
        // or materials leaves those indices unused, so they are not held to a range.
        for (int c = 0; c < 3; c++) {
            // With nv = 0 each face is refused, since no vertex index can be below zero.
            if (f.vertex[c] >= nv || (nn > 0 && f.normal[c] >= nn))
                return false;
        }
        if (nm > 0 && f.material >= nm)
            return false;
    }

    center = in.vec();
    radius = in.f32();
    box_min = in.vec();
    box_max = in.vec();
    // One check covers the bounds and the face values read since the last test.
    if (in.failed())
        return false;

    // The cursors move only after the whole submesh was accepted, and pointer and remaining count
    // move together, so the next submesh starts right behind this one.
    cursors->vertices += nv;
    cursors->vertices_left -= nv;
    cursors->normals += nn;
    cursors->normals_left -= nn;
    if (cursors->normal_vertices)
        cursors->normal_vertices += nn;
    cursors->materials += nm;
    cursors->materials_left -= nm;
    cursors->faces += nf;
    cursors->faces_left -= nf;
    return true;
}

bool submesh_lod_list::read(mesh_byte_reader& in, mesh_pool_cursors* cursors, submesh* sub)
{
    // Stays 0 until the list is complete, so a failed read leaves a list without levels.
    num_levels = 0;
    if (!sub->read(in, cursors))
        return false;
    uint32_t entries = in.u32();
    // The arrays have fixed sizes: names and levels are indexed up to `entries` and so is
    // distances, which makes this bound necessary.
    if (in.failed() || entries > MESH_MAX_LOD_ENTRIES)
        return false;
    for (uint32_t i = 0; i < entries; i++) {
        // Slot 0 is kept for the submesh itself, so names move up by one while distances do not.
        // Two entries at 50 and 100 give three levels with distances 50, 100 and
        // MESH_LAST_DISTANCE.
        if (!in.name(names[i + 1], MESH_NAME_SIZE))
            return false;
        distances[i] = in.f32();
        // Only the name is known at this point. link_levels fills in the pointer, which stays null
        // if no submesh has that name.
        levels[i + 1] = nullptr;
    }
    if (in.failed())
        return false;
    distances[entries] = MESH_LAST_DISTANCE;
    std::memcpy(names[0], sub->name, MESH_NAME_SIZE);
    levels[0] = sub;
    num_levels = static_cast<int>(entries) + 1;
    return true;
}

bool mesh_dummy::read(mesh_byte_reader& in)
{
    if (!in.name(name, sizeof(name)))
        return false;
    parent = in.i32();
    orient = in.quat();
    position = in.vec();
    return !in.failed();
}

bool mesh_csphere::read(mesh_byte_reader& in)
{
    if (!in.name(name, sizeof(name)))
        return false;
    parent = in.i32();
    position = in.vec();
    radius = in.f32();
    return !in.failed();
}

mesh_file::~mesh_file()
{
    free_pools();
}

void mesh_file::free_pools()
{
    // The level pointers in lod_lists refer into submeshes and own nothing. Deleting the materials
    // runs their destructors, which free the self-illumination samples they own.
    delete[] submeshes;
    delete[] lod_lists;
    delete[] dummies;
    delete[] spheres;
    delete[] vertices;
    delete[] faces;
    delete[] materials;
    delete[] normals;
    delete[] normal_vertices;
    // Pointers and counts are reset together, so the function can run repeatedly: before a parse,
    // after a failed one, and in the destructor.
    submeshes = nullptr;
    lod_lists = nullptr;
    dummies = nullptr;
    spheres = nullptr;
    vertices = nullptr;
    faces = nullptr;
    materials = nullptr;
    normals = nullptr;
    normal_vertices = nullptr;
    num_submeshes = num_lod_lists = num_dummies = num_spheres = 0;
    pool_vertices = pool_faces = pool_normals = pool_materials = 0;
}

int mesh_file::read(const char* file_name)
{
    file_object file;
    if (file.open(file_name, FILE_MODE_READ, FILE_ALL_PATHS) != 0)
        return MESH_ERROR_OPEN;
    int size = file.size();
    if (size < 0) {
        file.close();
        return MESH_ERROR_OPEN;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    // On a short read a negative result from close is reported first; otherwise the error is
    // FILE_ERROR_SHORT_READ.
    if (size > 0 && file.read(bytes.data(), size) != size) {
        int result = file.close();
        return result < 0 ? result : FILE_ERROR_SHORT_READ;
    }
    int result = file.close();
    // A failing close fails the load even though all bytes have arrived.
    if (result != 0)
        return result;
    return read_bytes(file_name, bytes.data(), bytes.size());
}

int mesh_file::read_bytes(const char* file_name, const uint8_t* data, size_t size)
{
    // Whatever was loaded before is dropped first, so one object can be used for several files.
    // After a failure the pools are empty but the new name remains.
    free_pools();
    std::snprintf(name, sizeof(name), "%s", file_name ? file_name : "");
    mesh_byte_reader in(data, size);
    int result = parse(in);
    if (result != 0)
        free_pools();
    return result;
}

int mesh_file::parse(mesh_byte_reader& in)
{
    uint32_t magic = in.u32();
    if (in.failed() || magic != MESH_ID_TH3D)
        return MESH_ERROR_OPEN;
    flags = 0;
    version = static_cast<int>(in.u32());
    uint32_t counts[MESH_NUM_COUNTS];
    for (uint32_t& count : counts)
        count = in.u32();
    if (in.failed())
        return MESH_ERROR_MALFORMED;

    // The header counts are not used directly. Each goes to mesh_pool_capacity with the bytes left
    // and the size one item takes in the file, and the results size the pools and limit the
    // sections below.
    size_t rest = in.remaining();
    uint32_t submesh_capacity =
        mesh_pool_capacity(counts[MESH_COUNT_SUBMESHES], rest, MESH_SECTION_HEADER_SIZE + MESH_MIN_SUBMESH_SIZE);
    uint32_t dummy_capacity =
        mesh_pool_capacity(counts[MESH_COUNT_DUMMIES], rest, MESH_SECTION_HEADER_SIZE + MESH_DUMMY_RECORD_SIZE);
    uint32_t sphere_capacity =
        mesh_pool_capacity(counts[MESH_COUNT_SPHERES], rest, MESH_SECTION_HEADER_SIZE + MESH_CSPHERE_RECORD_SIZE);
    pool_vertices = mesh_pool_capacity(counts[MESH_COUNT_VERTICES], rest, 12);
    pool_faces = mesh_pool_capacity(counts[MESH_COUNT_FACES], rest, MESH_FACE_RECORD_SIZE);
    pool_normals = mesh_pool_capacity(counts[MESH_COUNT_NORMALS], rest, MESH_NORMAL_RECORD_SIZE);
    pool_materials = mesh_pool_capacity(counts[MESH_COUNT_MATERIALS], rest, MESH_MATERIAL_RECORD_SIZE);

    submeshes = mesh_new_pool<submesh>(submesh_capacity);
    // As many lists as submeshes, because each submesh section fills one of both at the same
    // index.
    lod_lists = mesh_new_pool<submesh_lod_list>(submesh_capacity);
    dummies = mesh_new_pool<mesh_dummy>(dummy_capacity);
    spheres = mesh_new_pool<mesh_csphere>(sphere_capacity);
    vertices = mesh_new_pool<vector>(pool_vertices);
    faces = mesh_new_pool<mesh_face>(pool_faces);
    materials = mesh_new_pool<material>(pool_materials);
    normals = mesh_new_pool<vector>(pool_normals);

    mesh_pool_cursors cursors;
    cursors.vertices = vertices;
    cursors.normals = normals;
    cursors.faces = faces;
    cursors.materials = materials;
    cursors.vertices_left = pool_vertices;
    cursors.normals_left = pool_normals;
    cursors.faces_left = pool_faces;
    cursors.materials_left = pool_materials;

    // The file may end without its end section: it then loads as far as it goes.
    while (in.remaining() > 0) {
        uint32_t id = in.u32();
        uint32_t length = in.u32();
        // One to seven stray bytes after the last section are too few for an id and a length and
        // make the file malformed.
        if (in.failed())
            return MESH_ERROR_MALFORMED;
        if (id == MESH_ID_END)
            break;
        // Known sections ignore `length` and advance by what their own read consumes; only unknown
        // ones are skipped by it.
        if (id == MESH_ID_SUBM) {
            if (static_cast<uint32_t>(num_submeshes) >= submesh_capacity)
                return MESH_ERROR_MALFORMED;
            int k = num_submeshes;
            if (!lod_lists[k].read(in, &cursors, &submeshes[k]))
                return MESH_ERROR_MALFORMED;
            // The counts rise only after a successful read, so they cover complete entries only.
            num_submeshes = k + 1;
            num_lod_lists = k + 1;
        } else if (id == MESH_ID_DUMB) {
            // The capacity test must stay first: it keeps the index in the second operand inside
            // the pool.
            if (static_cast<uint32_t>(num_dummies) >= dummy_capacity || !dummies[num_dummies].read(in))
                return MESH_ERROR_MALFORMED;
            num_dummies++;
        } else if (id == MESH_ID_CSPH) {
            if (static_cast<uint32_t>(num_spheres) >= sphere_capacity || !spheres[num_spheres].read(in))
                return MESH_ERROR_MALFORMED;
            num_spheres++;
        } else if (!in.skip(length)) {
            return MESH_ERROR_MALFORMED;
        }
    }
    // Linking waits for the whole file, since a list may name a submesh that comes later.
    link_levels();
    return 0;
}

void mesh_file::link_levels()
{
    for (int i = 0; i < num_lod_lists; i++) {
        submesh_lod_list& list = lod_lists[i];
        // the count is read again each pass: linking may empty this very list
        for (int j = 1; j < list.num_levels; j++) {
            for (int k = 0; k < num_submeshes; k++) {
                // Case is ignored and the first submesh with the name wins.
                if (str_compare_nocase(submeshes[k].name, list.names[j]) == 0) {
                    list.levels[j] = &submeshes[k];
                    // A submesh used as a level of another loses its own list. If A names B and B
                    // names C, B's list is emptied before its turn, so C is not linked through B
                    // and keeps its own list.
                    lod_lists[k].num_levels = 0;
                    break;
                }
            }
        }
    }
    // Compact: the lists still in use move to the front in their order.
    int used = 0;
    for (int i = 0; i < num_lod_lists; i++) {
        if (lod_lists[i].num_levels == 0)
            continue;
        if (i != used) {
            // A plain copy is enough: the level pointers refer to submeshes, which do not move.
            // With lists 0 and 2 in use, list 2 lands in slot 1 and the count becomes 2.
            lod_lists[used] = lod_lists[i];
            lod_lists[i].num_levels = 0;
        }
        used++;
    }
    num_lod_lists = used;
}

int mesh_file::find_lod_list(const char* text) const
{
    if (!text)
        return -1;
    for (int i = 0; i < num_lod_lists; i++) {
        // Compares the whole name with exact case, unlike the linking above and the prefix
        // searches below.
        if (std::strcmp(lod_lists[i].names[0], text) == 0)
            return i;
    }
    return -1;
}

int mesh_file::find_dummy(const char* prefix) const
{
    if (!prefix)
        return -1;
    size_t n = std::strlen(prefix);
    for (int i = 0; i < num_dummies; i++) {
        // Only the first n characters count, and the first match in file order wins; an empty
        // prefix matches the first dummy.
        if (std::strncmp(dummies[i].name, prefix, n) == 0)
            return i;
    }
    return -1;
}

int mesh_file::find_csphere(const char* prefix) const
{
    if (!prefix)
        return -1;
    size_t n = std::strlen(prefix);
    for (int i = 0; i < num_spheres; i++) {
        // The same prefix rule as in find_dummy.
        if (std::strncmp(spheres[i].name, prefix, n) == 0)
            return i;
    }
    return -1;
}

bool mesh_file::get_dummy_transform(int index, vector* position, matrix* orientation) const
{
    // This also catches the -1 of a failed find_dummy, so by-name callers need no test of their
    // own. The outputs are left untouched on failure.
    if (index < 0 || index >= num_dummies)
        return false;
    *position = dummies[index].position;
    dummies[index].orient.get_matrix(orientation);
    return true;
}

bool mesh_file::get_dummy_transform_by_name(const char* prefix, vector* position, matrix* orientation) const
{
    return get_dummy_transform(find_dummy(prefix), position, orientation);
}

void mesh_file::get_bounding_sphere(vector* center, float* radius) const
{
    // The centre is the plain mean of the submesh centres, and the radius then grows to enclose
    // each submesh sphere. Two spheres of radius 1 at x = 0 and x = 4 give centre 2 and radius 3.
    // The result need not be the smallest enclosing sphere.
    vector sum{ 0.0f, 0.0f, 0.0f };
    for (int i = 0; i < num_submeshes; i++)
        sum += submeshes[i].center;
    // an empty file has its sphere at the origin
    vector c = num_submeshes > 0 ? sum / static_cast<float>(num_submeshes) : sum;
    float r = 0.0f;
    for (int i = 0; i < num_submeshes; i++) {
        float reach = vector_distance(c, submeshes[i].center) + submeshes[i].radius;
        if (reach > r)
            r = reach;
    }
    *center = c;
    *radius = r;
}

void mesh_file::get_bounding_box(vector* min, vector* max) const
{
    // Starts inside out so that the first box replaces both corners. A file without submeshes
    // keeps this inverted box, with min above max.
    min->set(MESH_LAST_DISTANCE, MESH_LAST_DISTANCE, MESH_LAST_DISTANCE);
    max->set(-MESH_LAST_DISTANCE, -MESH_LAST_DISTANCE, -MESH_LAST_DISTANCE);
    for (int i = 0; i < num_submeshes; i++)
        box_union(min, max, submeshes[i].box_min, submeshes[i].box_max);
}

void mesh_file::preload_textures() const
{
    for (int i = 0; i < num_submeshes; i++) {
        // Only the first map slot matters, as read_material fills no other.
        for (int m = 0; m < submeshes[i].num_materials; m++)
            gr_preload_bitmap(submeshes[i].materials[m].maps[0].bitmap);
    }
}

int mesh_file::print_totals() const
{
    int meshes = num_submeshes * static_cast<int>(sizeof(submesh));
    int navpoints = num_dummies * static_cast<int>(sizeof(mesh_dummy));
    // Vertices, faces, normals and materials are counted by pool capacity, including slots no
    // submesh uses.
    int vertex_total = static_cast<int>(pool_vertices * sizeof(vector));
    int face_total = static_cast<int>(pool_faces * sizeof(mesh_face));
    int normal_total = static_cast<int>(pool_normals * sizeof(vector));
    // Kept in 64 bits because the bitmap sizes found below are added to it.
    int64_t maps = static_cast<int64_t>(pool_materials) * static_cast<int64_t>(sizeof(material));

    int seen[MESH_REPORT_MAX_BITMAPS];
    int num_seen = 0;
    for (uint32_t m = 0; m < pool_materials; m++) {
        for (const material_map& map : materials[m].maps) {
            int handle = map.bitmap;
            // Unused slots, such as the second map of a mesh material, hold -1.
            if (handle < 0)
                continue;
            bool known = false;
            for (int k = 0; k < num_seen && !known; k++)
                known = seen[k] == handle;
            // A bitmap shared by several materials is counted once.
            if (known || num_seen >= MESH_REPORT_MAX_BITMAPS)
                continue;
            seen[num_seen++] = handle;
            int bytes = bm_get_total_bytes(handle, MESH_REPORT_BYTES_PER_PIXEL);
            if (bytes > 0)
                maps += bytes;
        }
    }
    // Clamped instead of wrapped, so a huge sum prints as INT32_MAX rather than as a negative
    // number.
    int map_total = maps > INT32_MAX ? INT32_MAX : static_cast<int>(maps);
    int64_t sum = static_cast<int64_t>(meshes) + navpoints + vertex_total + face_total + map_total + normal_total;
    int total = sum > INT32_MAX ? INT32_MAX : static_cast<int>(sum);

    log_indent();
    log_printf("meshes TOTAL:", "%d", meshes);
    log_printf("navpoint TOTAL:", "%d", navpoints);
    log_printf("vertex TOTAL:", "%d", vertex_total);
    log_printf("face TOTAL:", "%d", face_total);
    log_printf("map TOTAL:", "%d", map_total);
    log_printf("vertex normal TOTAL:", "%d", normal_total);
    log_printf("TOTAL :", "%d", total);
    log_unindent();
    return total;
}

void mesh_material_write(byte_writer* out, const material& m)
{
    // The names and the four floats go out in the order read_material takes them in, so a change
    // of layout has to be made in both places.
    out->name(m.maps[0].name, MESH_TEXTURE_NAME_SIZE);
    // A material without a self-illumination track writes 0.0, which keeps the record's size
    // fixed.
    out->f32(m.self_illumination.count > 0 ? m.self_illumination.samples[0] : 0.0f);
    out->f32(m.highlight_strength);
    out->f32(m.highlight_threshold);
    out->f32(m.reflection_strength);
    out->name(m.reflection_name, MESH_TEXTURE_NAME_SIZE);
    out->u32(m.flags);
}
