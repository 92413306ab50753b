// Material, triangle and vertex-normal-group records, and the pools they fill.
#include "plugins/common/export_common.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Entries below texture_count are filled, in order of first use and zero-terminated. The list
// spans all the sections of an export, so nodes that share a texture share its entry.
char texture_list[EXPORT_MAX_TEXTURES][MESH_TEXTURE_NAME_SIZE];
int texture_count = 0;

// The group pool is plain and zero-initialised: it costs memory only where an
// export uses it. The other two are made on first use.
export_normal_group group_pool[EXPORT_MAX_NORMAL_GROUPS];

// The file name and extension of a path, without its folders (either separator) or
// drive, cut to the host's name size.
std::string file_part(const char* path)
{
    std::string s = path ? path : "";
    // The last separator of any kind decides: "C:\maps\wood.tga" is cut after index 7 and gives
    // "wood.tga", and "C:wood.tga" gives the same. A path that ends in a separator gives an empty
    // name.
    size_t cut = s.find_last_of("\\/:");
    if (cut != std::string::npos)
        s = s.substr(cut + 1);
    if (s.size() > EXPORT_HOST_NAME_SIZE - 1)
        s.resize(EXPORT_HOST_NAME_SIZE - 1);
    return s;
}

// `out` must hold EXPORT_HOST_NAME_SIZE bytes, because that size is assumed here and not passed
// in.
void copy_name(char* out, const std::string& name)
{
    export_format(out, EXPORT_HOST_NAME_SIZE, "%s", name.c_str());
}

} // namespace

// The order of the calls is the file's layout: two 32-byte names, four floats and the flags make
// 32 + 16 + 32 + 4 = 84 bytes.
void export_material_record::write(byte_writer& out) const
{
    out.name(texture, MESH_TEXTURE_NAME_SIZE);
    out.f32(self_illumination);
    out.f32(shader_value1);
    out.f32(shader_value2);
    out.f32(reflection_amount);
    out.name(reflection, MESH_TEXTURE_NAME_SIZE);
    out.u32(flags);
}

// Must run between exports, or the names of the last one still count towards EXPORT_MAX_TEXTURES.
void export_clear_textures()
{
    std::memset(texture_list, 0, sizeof(texture_list));
    texture_count = 0;
}

int export_texture_count()
{
    return texture_count;
}

const char* export_texture_name(int i)
{
    // The pointer leads into the list itself, so its text changes when the list is cleared and
    // filled again.
    return i >= 0 && i < texture_count ? texture_list[i] : nullptr;
}

// The order of the checks decides which result is reported: the diffuse map is examined before the
// material's own class, so a material of a foreign class without a diffuse map answers
// EXPORT_MATERIAL_NO_TEXTURE. After a refusal the record may be partly filled.
int export_material(Mtl* mtl, export_material_record* record, char* name)
{
    *record = export_material_record();
    name[0] = '\0';
    if (!mtl)
        return EXPORT_MATERIAL_UNKNOWN_TYPE;
    Texmap* diffuse = mtl->GetSubTexmap(ID_DI);
    if (!diffuse) {
        copy_name(name, mtl->GetName());
        return EXPORT_MATERIAL_NO_TEXTURE;
    }
    // The cast below is valid only for a bitmap texture, so any other map is refused first, with
    // `name` still empty.
    if (!(diffuse->ClassID() == BMTEX_CLASS_ID))
        return EXPORT_MATERIAL_UNKNOWN_TYPE;
    std::string texture = file_part(static_cast<BitmapTex*>(diffuse)->GetMapName());
    copy_name(name, texture);
    // Equality is refused too, since the terminating zero needs a byte: 31 characters fit a
    // 32-byte field. The copies into the list and the record below rely on this check.
    if (texture.size() >= MESH_TEXTURE_NAME_SIZE)
        return EXPORT_MATERIAL_NAME_TOO_LONG;
    if (texture.find(' ') != std::string::npos)
        return EXPORT_MATERIAL_SPACE_IN_NAME;
    bool listed = false;
    // The comparison is exact, so names that differ only in case take two entries.
    for (int i = 0; i < texture_count && !listed; i++)
        listed = texture == texture_list[i];
    if (!listed) {
        // Tested only for a new name, so a texture already in a full list is still accepted.
        if (texture_count >= EXPORT_MAX_TEXTURES)
            return EXPORT_MATERIAL_TOO_MANY_TEXTURES;
        std::memcpy(texture_list[texture_count++], texture.c_str(), texture.size() + 1);
    }
    bool extended = mtl->ClassID() == QSTDMAT_CLASS_ID;
    if (!extended && !(mtl->ClassID() == DMTL_CLASS_ID))
        return EXPORT_MATERIAL_UNKNOWN_TYPE;
    if (mtl->GetTwoSided())
        record->flags |= MESH_MATERIAL_TWO_SIDED;
    // Subtractive and additive exclude each other; any other transparency type sets no flag.
    int transparency = mtl->GetTransparencyType();
    if (transparency == TRANSP_SUBTRACTIVE)
        record->flags |= EXPORT_MATERIAL_SUBTRACTIVE;
    else if (transparency == TRANSP_ADDITIVE)
        record->flags |= MESH_MATERIAL_ADDITIVE;
    std::memcpy(record->texture, texture.c_str(), texture.size() + 1);
    record->self_illumination = mtl->GetSelfIllum(0);
    // A standard material is done here, and its shader values and reflection keep the zeros of the
    // reset above.
    if (!extended)
        return EXPORT_MATERIAL_OK;

    Shader* shader = mtl->GetShader();
    record->shader_value1 = shader ? shader->GetSpecularLevel(0) : 0.0f;
    record->shader_value2 = shader ? shader->GetGlossiness(0) : 0.0f;
    // The position of the reflection map depends on the material's shader, so it is looked up and
    // then used as the table index of both reads below.
    int channel = mtl->StdIDToChannel(ID_RL);
    int enabled = 0;
    float amount = 0.0f;
    // Without the block both values stay zero, which the test below takes as no reflection.
    if (IParamBlock* maps = mtl->GetParamBlock(3)) {
        Interval valid = FOREVER;
        maps->GetValue(0, 0, enabled, valid, channel);
        maps->GetValue(2, 0, amount, valid, channel);
    }
    Texmap* reflection = mtl->GetSubTexmap(ID_RL);
    // A reflection that is off, has no amount or has no map is no error: the material is accepted
    // with an empty reflection name.
    if (enabled == 1 && amount > 0.0f && reflection) {
        if (!(reflection->ClassID() == BMTEX_CLASS_ID))
            return EXPORT_MATERIAL_UNKNOWN_TYPE;
        std::string map_name = file_part(static_cast<BitmapTex*>(reflection)->GetMapName());
        // From here `name` holds the reflection map, so a refusal for length names the right file.
        // Reflection maps do not enter the texture list.
        copy_name(name, map_name);
        if (map_name.size() >= MESH_TEXTURE_NAME_SIZE)
            return EXPORT_MATERIAL_NAME_TOO_LONG;
        std::memcpy(record->reflection, map_name.c_str(), map_name.size() + 1);
        record->reflection_amount = amount;
        return EXPORT_MATERIAL_OK;
    }
    record->reflection_amount = 0.0f;
    return EXPORT_MATERIAL_OK;
}

void export_triangle(const Matrix3& tm, const Mesh& mesh, int face, export_triangle_record* record, bool mirrored)
{
    const Face& f = mesh.faces[static_cast<size_t>(face)];
    // The pool's records are reused from node to node, so old group indices are cleared;
    // normal_group fills them in later.
    for (int32_t& g : record->normal_group)
        g = -1;
    record->smoothing = f.smGroup;
    Point3 a = mesh.verts[f.v[0]], b = mesh.verts[f.v[1]], c = mesh.verts[f.v[2]];
    Point3 n = CrossProd(b - a, c - b);
    Point3 face_normal = mesh.getFaceNormal(face);
    if (mirrored)
        face_normal = -face_normal;
    // Example with an identity `tm`: a (0,0,0), b (1,0,0), c (0,1,0) give n = (0,0,1). With a face
    // normal of (0,0,1) the dot product is 1, so the corners are stored as c, b, a. export_point
    // mirrors space, and the reversed order makes the normal computed below come out as (0,1,0),
    // up in game space. A degenerate face gives 0 and keeps its order.
    bool reversed = DotProd(n, face_normal) > 0.0f;
    Point3 p[3];
    for (int j = 0; j < 3; j++) {
        int corner = reversed ? 2 - j : j;
        record->vertex[j] = f.v[corner];
        p[j] = tm.PointTransform(mesh.verts[f.v[corner]]);
        export_point(p[j]);
    }
    // Taken from the reordered and transformed points, so it matches the stored winding and
    // includes whatever `tm` does to the face.
    record->normal = Normalize(CrossProd(p[1] - p[0], p[2] - p[1]));

    const MeshMap& map = mesh.Map(1);
    bool textured = map.getNumFaces() > 0 && static_cast<size_t>(face) < map.tf.size();
    for (int j = 0; j < 3; j++) {
        record->uv[j][0] = 0.0f;
        record->uv[j][1] = 0.0f;
        if (!textured)
            continue;
        // The same corner swap as for the vertices keeps each coordinate with its vertex. An index
        // outside the channel leaves zeros.
        uint32_t t = map.tf[static_cast<size_t>(face)].t[reversed ? 2 - j : j];
        if (t < map.tv.size()) {
            record->uv[j][0] = map.tv[t].x;
            record->uv[j][1] = -map.tv[t].y;
        }
    }
}

// Each array is preceded by its count. The groups' members index `triangles`, so both must come
// from the same normal_group call.
void export_write_submesh_body(byte_writer& out, const Point3* vertices, int vertex_count,
                               const export_normal_group* groups, int group_count,
                               const export_material_record* materials, int material_count,
                               const export_triangle_record* triangles, int triangle_count)
{
    out.u32(static_cast<uint32_t>(vertex_count));
    for (int i = 0; i < vertex_count; i++)
        export_write_point(out, vertices[i]);
    out.u32(static_cast<uint32_t>(group_count));
    for (int g = 0; g < group_count; g++) {
        Point3 sum;
        // The face normals have unit length, so a large face weighs no more than a small one.
        for (uint32_t m = 0; m < groups[g].count; m++)
            sum += triangles[groups[g].members[m]].normal;
        export_write_point(out, Normalize(sum));
        out.u32(groups[g].vertex);
    }
    out.u32(static_cast<uint32_t>(material_count));
    for (int i = 0; i < material_count; i++)
        materials[i].write(out);
    out.u32(static_cast<uint32_t>(triangle_count));
    // A triangle takes 12 + 12 + 24 + 4 = 52 bytes; its face normal and smoothing bits stay in
    // memory.
    for (int i = 0; i < triangle_count; i++) {
        const export_triangle_record& t = triangles[i];
        for (uint32_t v : t.vertex)
            out.u32(v);
        for (int32_t g : t.normal_group)
            out.u32(static_cast<uint32_t>(g));
        for (const auto& uv : t.uv) {
            out.f32(uv[0]);
            out.f32(uv[1]);
        }
        out.u32(t.material);
    }
}

bool normal_group(export_triangle_record* triangles, int count, export_normal_group* groups, int& group_count,
                  int capacity)
{
    // Each vertex keeps the chain of its groups in the order they were made, so a
    // corner looks only at its own vertex's groups and finds the same first
    // qualifying group as a search over all groups would.
    uint32_t max_vertex = 0;
    for (int i = 0; i < group_count; i++)
        max_vertex = std::max(max_vertex, groups[i].vertex);
    for (int i = 0; i < count; i++)
        for (uint32_t v : triangles[i].vertex)
            max_vertex = std::max(max_vertex, v);
    std::vector<int> head(static_cast<size_t>(max_vertex) + 1, -1), tail(head.size(), -1);
    // Each corner starts at most one group, so the existing groups plus three per triangle bound
    // the indices: two triangles and no groups need 6 slots.
    std::vector<int> next(static_cast<size_t>(group_count) + 3 * static_cast<size_t>(count), -1);
    // Appends at the tail; adding at the head would reverse the search order and change which
    // group a corner joins.
    auto link = [&](int g) {
        size_t v = groups[g].vertex;
        if (tail[v] < 0)
            head[v] = g;
        else
            next[static_cast<size_t>(tail[v])] = g;
        tail[v] = g;
    };
    for (int i = 0; i < group_count; i++)
        link(i);

    for (int f = 0; f < count; f++) {
        export_triangle_record& tri = triangles[f];
        for (int corner = 0; corner < 3; corner++) {
            uint32_t v = tri.vertex[corner];
            int joined = -1;
            // A face without smoothing bits can share none, so each of its corners starts a group
            // that no later face joins.
            if (tri.smoothing != 0) {
                for (int g = head[v]; g >= 0 && joined < 0; g = next[static_cast<size_t>(g)]) {
                    export_normal_group& group = groups[g];
                    if (!(group.smoothing & tri.smoothing) || group.count >= EXPORT_MAX_GROUP_MEMBERS)
                        continue;
                    bool smooth = true;
                    // Every member is tested, not their sum. Faces at a right angle (0) may join,
                    // while back-to-back faces (-1) are kept apart.
                    for (uint32_t m = 0; m < group.count && smooth; m++)
                        smooth = DotProd(tri.normal, triangles[group.members[m]].normal) >= -0.9f;
                    if (smooth)
                        joined = g;
                }
            }
            if (joined >= 0) {
                export_normal_group& group = groups[joined];
                group.members[group.count++] = static_cast<uint32_t>(f);
                // The group's bits widen as faces join: a group with bits 1 joined by a face with
                // bits 3 then accepts a face with bits 2, which shares none with the first.
                group.smoothing |= tri.smoothing;
            } else {
                // The corners not yet reached keep the -1 set by export_triangle.
                if (group_count >= capacity)
                    return false;
                joined = group_count++;
                export_normal_group& group = groups[joined];
                group.vertex = v;
                group.smoothing = tri.smoothing;
                group.count = 1;
                group.members[0] = static_cast<uint32_t>(f);
                link(joined);
            }
            tri.normal_group[corner] = joined;
        }
    }
    return true;
}

Point3* export_vertex_pool()
{
    // Every call returns the same array, still holding the last section's points, so callers keep
    // their own count and must not delete it.
    static std::unique_ptr<Point3[]> pool(new Point3[EXPORT_MAX_VERTICES]);
    return pool.get();
}

export_triangle_record* export_triangle_pool()
{
    static std::unique_ptr<export_triangle_record[]> pool(new export_triangle_record[EXPORT_MAX_TRIANGLES]);
    return pool.get();
}

export_normal_group* export_normal_group_pool()
{
    return group_pool;
}

void export_write_point(byte_writer& out, const Point3& p)
{
    out.f32(p.x);
    out.f32(p.y);
    out.f32(p.z);
}

void export_write_submesh_bounds(byte_writer& out, const Point3& centre, float radius, const Point3& lo,
                                 const Point3& hi, const export_lod_entry* lods, int lod_count)
{
    export_write_point(out, centre);
    out.f32(radius);
    export_write_point(out, lo);
    export_write_point(out, hi);
    out.u32(static_cast<uint32_t>(lod_count));
    // Each entry takes its full name field and a float, whatever the length of the name.
    for (int i = 0; i < lod_count; i++) {
        out.name(lods[i].name, MESH_NAME_SIZE);
        out.f32(lods[i].distance);
    }
}
