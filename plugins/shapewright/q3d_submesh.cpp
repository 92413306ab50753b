// The SUBM section of one geometric node.
#include "plugins/shapewright/shapewright.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// True when a node of that name is selected, so that it is exported beside its base.
bool lod_selected(const std::string& name)
{
    // Names are compared without regard to case, so a property naming "Tree_L1" finds a selected
    // node "tree_l1".
    Interface* ip = GetCOREInterface();
    for (int i = 0; i < ip->GetSelNodeCount(); i++)
        if (INode* n = ip->GetSelNode(i); n && strcasecmp(n->GetName(), name.c_str()) == 0)
            return true;
    return false;
}

// "LOD1" then "LOD2" (the second only after the first): name,distance. A level whose
// node is not selected is not exported, and the converter refuses a model that names
// a level it lacks: such an entry is left out (the export log says so). `keys`
// receives the property of each entry (1 or 2). An entry whose node is selected but
// not written as a mesh is left out after the last node.
int read_lods(INode* node, export_lod_entry* lods, int* keys, FILE* log)
{
    int count = 0;
    for (int i = 0; i < Q3D_MAX_LOD_ENTRIES; i++) {
        TSTR value;
        char key[8];
        export_format(key, sizeof(key), "LOD%d", i + 1);
        // A missing LOD1 ends the loop before LOD2 is looked at.
        if (!node->GetUserPropString(key, value))
            break;
        size_t comma = value.find(',');
        if (comma == std::string::npos) {
            export_node_warning(node, "bogus LOD userprop", log);
            break;
        }
        // "tree_far,25.5" splits into the name "tree_far" and the distance 25.5.
        std::string name = value.substr(0, comma);
        // Goes on to the next level, so LOD2 can be the first entry; keys[0] is then 2. The full
        // name is compared here, before it is cut below.
        if (!lod_selected(name))
            continue;
        if (name.size() > static_cast<size_t>(EXPORT_NAME_LENGTH)) {
            char message[EXPORT_MESSAGE_SIZE];
            std::string shown = value.substr(0, EXPORT_HOST_NAME_SIZE - 1);
            export_format(message, sizeof(message),
                          "LOD%d mesh name (%s) too long, continuing but this file is hosed. (max name length is %d)",
                          i, shown.c_str(), EXPORT_NAME_LENGTH);
            export_node_warning(node, message, log);
            // The cut leaves the last byte of the field for the zero that the memset puts there.
            name.resize(EXPORT_NAME_LENGTH);
        }
        keys[count] = i + 1;
        export_lod_entry& e = lods[count++];
        std::memset(e.name, 0, sizeof(e.name));
        std::memcpy(e.name, name.c_str(), name.size());
        // atof: text that is no number reads as 0; a value beyond a float is kept finite
        double d = std::atof(value.c_str() + comma + 1);
        // The range is tested before the cast, because converting a double that a float cannot
        // hold is undefined. 1e39, infinity and not-a-number all give 0.
        e.distance = std::isfinite(d) && std::fabs(d) <= 3.4e38 ? static_cast<float>(d) : 0.0f;
    }
    return count;
}

// The attribute lets the compiler check the arguments against the format; a message longer than
// the buffer is cut.
void node_error(INode* node, FILE* log, const char* format, ...) __attribute__((format(printf, 3, 4)));
void node_error(INode* node, FILE* log, const char* format, ...)
{
    char message[EXPORT_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    export_node_error(node, message, log);
}

// The message of a refused material: `sub` is the sub-material's index, -1 for the
// node's only material.
void material_error(INode* node, FILE* log, int result, int sub, int material_count, const char* name)
{
    bool one = sub < 0;
    switch (result) {
    case EXPORT_MATERIAL_UNKNOWN_TYPE:
        node_error(node, log, one ? "Unknown material type. (%s)" : "Unknown sub-material type. (%s)", name);
        break;
    case EXPORT_MATERIAL_NAME_TOO_LONG:
        node_error(node, log, one ? "Material name is too long. (%s)" : "Sub-material name is too long. (%s)", name);
        break;
    case EXPORT_MATERIAL_NO_TEXTURE:
        // For a single material the count is still 0 at the time of the call, so the message says
        // #1. Sub-materials are numbered from 1 as well.
        if (one)
            node_error(node, log, "Material #%d has no texture.", material_count + 1);
        else
            node_error(node, log, "Sub-material #%d has no texture.", sub + 1);
        break;
    case EXPORT_MATERIAL_TOO_MANY_TEXTURES:
        node_error(node, log, "Too many textures in model. (max textures = %d)", EXPORT_MAX_TEXTURES);
        break;
    // What remains is EXPORT_MATERIAL_SPACE_IN_NAME; callers do not come here with
    // EXPORT_MATERIAL_OK.
    default:
        node_error(node, log, "Texture '%s' contains a space in it's filename.", name);
        break;
    }
}

// Releases the triangle object that a conversion made for the exporter.
struct converted_mesh {
    Object* source = nullptr;
    Object* tri = nullptr;
    ~converted_mesh()
    {
        // A conversion may answer the source object itself when it already is a triangle object.
        // That one belongs to the host and must not be deleted; only a separate copy is.
        if (tri && tri != source)
            tri->DeleteMe();
    }
};

} // namespace

// Every check comes before the first write, so a false answer leaves `out`, `counts` and `levels`
// as they were, though the export's texture list may have grown. `levels` may be null when the
// caller does not need the LOD entries.
bool q3d_write_submesh(INode* node, byte_writer& out, Interface* ip, export_counts& counts,
                       q3d_section_levels* levels)
{
    FILE* log = export_get_log();
    if (!node || !ip) {
        assert1(__LINE__, __FILE__);
        return false;
    }
    Object* obj = node->EvalWorldState(0).obj;
    // A null object is caught once more at the conversion below, which reports it and gives up.
    if (!obj || obj->SuperClassID() != GEOMOBJECT_CLASS_ID)
        assert1(__LINE__, __FILE__);

    export_lod_entry lods[Q3D_MAX_LOD_ENTRIES];
    int keys[Q3D_MAX_LOD_ENTRIES] = {};
    int lod_count = read_lods(node, lods, keys, log);

    Mtl* mtl = node->GetMtl();
    if (!mtl) {
        export_node_error(node, "Object has no texture.", log);
        return false;
    }
    export_material_record materials[EXPORT_MAX_MATERIALS];
    int material_count = 0;
    char name[EXPORT_HOST_NAME_SIZE];
    bool single = false;
    // Only the first half of the class id picks the branch; export_material compares the whole id
    // and refuses a mere partial match.
    ULONG kind = mtl->ClassID().PartA();
    if (kind == DMTL_CLASS_ID.PartA() || kind == QSTDMAT_CLASS_ID.PartA()) {
        single = true;
        int result = export_material(mtl, &materials[0], name);
        if (result != EXPORT_MATERIAL_OK) {
            material_error(node, log, result, -1, material_count, name);
            return false;
        }
        material_count = 1;
    } else if (kind == MULTI_CLASS_ID.PartA()) {
        int subs = mtl->NumSubMtls();
        // the record table and the modulo of the material ids need 1 to 64 materials
        if (subs <= 0) {
            export_node_error(node, "Object material has no sub-materials.", log);
            return false;
        }
        if (subs > EXPORT_MAX_MATERIALS) {
            node_error(node, log, "Too many sub-materials in model. (max materials = %d)", EXPORT_MAX_MATERIALS);
            return false;
        }
        // One refused sub-material ends the export of the node, so materials[i] always belongs to
        // sub-material i. The faces' material ids depend on this.
        for (int i = 0; i < subs; i++) {
            Mtl* sub = mtl->GetSubMtl(i);
            if (!sub) {
                node_error(node, log, "Sub-material #%d is empty.", i + 1);
                return false;
            }
            int result = export_material(sub, &materials[material_count], name);
            if (result != EXPORT_MATERIAL_OK) {
                material_error(node, log, result, i, material_count, name);
                return false;
            }
            material_count++;
        }
    } else {
        export_node_error(node, "Object material is not StdMat or MultiMat.", log);
        return false;
    }

    // Declared before the mesh is taken from it, so the mesh lives until the function returns, and
    // each return below releases the conversion.
    converted_mesh converted;
    converted.source = obj;
    if (obj && obj->CanConvertToType(TRIOBJ_CLASS_ID))
        converted.tri = obj->ConvertToType(0, TRIOBJ_CLASS_ID);
    if (!converted.tri) {
        export_node_error(node, "Cannot get geometric object's mesh!", log);
        return false;
    }
    Mesh& mesh = static_cast<TriObject*>(converted.tri)->GetMesh();
    if (mesh.getNumFaces() == 0) {
        export_node_error(node, "Geometric object's mesh contains no faces.", log);
        return false;
    }
    int nv = mesh.getNumVerts();
    if (nv > EXPORT_MAX_VERTICES) {
        export_node_error(node, "This object has too many vertices to process!", log);
        return false;
    }
    // export_triangle and normal_group index by these values without a check of their own, so bad
    // ones must be stopped here. With at least one face present, this also proves that the mesh
    // has a vertex.
    for (const Face& f : mesh.faces)
        if (f.v[0] >= static_cast<uint32_t>(nv) || f.v[1] >= static_cast<uint32_t>(nv) ||
            f.v[2] >= static_cast<uint32_t>(nv)) {
            export_node_error(node, "Geometric object's mesh has a face with a bad vertex.", log);
            return false;
        }

    Matrix3 tm = node->GetObjectTM(0);
    // Must come before export_triangle, which reads the face normals to decide the winding.
    mesh.buildNormals();

    export_triangle_record* triangles = export_triangle_pool();
    int triangle_count = 0;
    for (int i = 0; i < mesh.getNumFaces(); i++) {
        uint32_t material = 0;
        if (!single) {
            material = mesh.faces[static_cast<size_t>(i)].getMatID();
            if (material >= static_cast<uint32_t>(material_count)) {
                export_node_warning(node, "Encountered face with invalid material id, defaulting.", log);
                // Wraps the id into the table: with 3 materials, id 7 becomes 1. A node with a
                // single material skips this and uses 0 for all faces.
                material %= static_cast<uint32_t>(material_count);
            }
        }
        // Tested before the record is written, so the highest index used is 29998.
        if (triangle_count >= EXPORT_MAX_TRIANGLES - 1) {
            export_node_error(node, "This object has too many faces to process!", log);
            return false;
        }
        export_triangle(tm, mesh, i, &triangles[triangle_count], false);
        // export_triangle leaves this field alone, and the pooled record may still hold the value
        // of an earlier node.
        triangles[triangle_count].material = material;
        triangle_count++;
    }

    export_normal_group* groups = export_normal_group_pool();
    int group_count = 0;
    // At most 29,999 triangles have 89,997 corners, each starting at most one group, so the
    // capacity of 200,000 is enough under the present limits. Starting from a group count of 0
    // ignores what the last node left in the pool.
    if (!normal_group(triangles, triangle_count, groups, group_count, EXPORT_MAX_NORMAL_GROUPS)) {
        export_node_error(node, "This object has too many faces to process!", log);
        return false;
    }

    BOOL local = FALSE;
    Matrix3 axis = ip->GetTransformAxis(node, 0, &local);
    // The offset is zero unless the host reports a local axis. It is taken off in object space,
    // before `tm`. The face normals were built without it and still hold, since a shift common to
    // all vertices leaves the edges unchanged.
    Point3 offset = local ? axis.GetTrans() : Point3();

    Point3* vertices = export_vertex_pool();
    // The box starts inside out, so that the first vertex sets both corners.
    Point3 lo(999999.0f, 999999.0f, 999999.0f), hi(-999999.0f, -999999.0f, -999999.0f);
    for (int i = 0; i < nv; i++) {
        Point3 p = tm.PointTransform(mesh.getVert(i) - offset);
        export_point(p);
        vertices[i] = p;
        for (int a = 0; a < 3; a++) {
            if (p[a] < lo[a])
                lo[a] = p[a];
            if (p[a] > hi[a])
                hi[a] = p[a];
        }
    }
    // With x from -1 to 3 the centre is 1, and the stored box then runs from -2 to 2.
    Point3 center = (lo + hi) * 0.5f;
    float radius_squared = 0.0f;
    // A second pass is needed because the centre is known only after all the vertices. The radius
    // reaches the farthest vertex from the box's centre, which need not give the smallest possible
    // sphere. Squares are compared, so one root at the end is enough.
    for (int i = 0; i < nv; i++) {
        vertices[i] -= center;
        radius_squared = std::max(radius_squared, LengthSquared(vertices[i]));
    }
    lo -= center;
    hi -= center;

    export_begin_chunk(out, MESH_ID_SUBM);
    // The node's name is the first field of the payload. Its place is kept as an offset, which
    // stays right when the buffer grows.
    size_t name_at = out.size();
    export_write_names(node, &out);
    export_write_submesh_body(out, vertices, nv, groups, group_count, materials, material_count, triangles,
                              triangle_count);
    // The centre is written in game space, while the vertices and the box corners are relative to
    // it.
    export_write_submesh_bounds(out, center, std::sqrt(radius_squared), lo, hi, lods, lod_count);
    export_end_chunk(out);

    // These are the same numbers that were written above, so the header's totals agree with the
    // sections.
    counts.add_submesh(nv, triangle_count, group_count, material_count, lod_count);
    if (levels) {
        levels->node = node;
        // Copied from the output, so the caller gets the name as the file holds it, including any
        // cut.
        std::memcpy(levels->name, out.data().data() + name_at, MESH_NAME_SIZE);
        levels->count = lod_count;
        for (int i = 0; i < lod_count; i++) {
            levels->entries[i] = lods[i];
            levels->keys[i] = keys[i];
            // Every entry starts as kept; whether its node was really written as a mesh is known
            // only after the last node.
            levels->kept[i] = true;
        }
    }
    return true;
}
