// The character mesh writer: the undeformed input mesh, the skeleton with its bind
// transforms, the vertex weights and the picked attachments, as one ".qcm" file.
#include "plugins/skinwright/skelmod.h"
#include "qsdk/geom/skeleton_check.h"

#include <cmath>
#include <cstdarg>
#include <cstring>
#include <strings.h>

namespace {

char qcm_file_name[EXPORT_HOST_NAME_SIZE];  // kept between exports: the dialog offers it

// The format attribute counts parameters from 1: the format string is the second and its arguments
// start at the third, so the compiler can check each call's values against its conversions.
void node_error(INode* node, const char* format, ...) __attribute__((format(printf, 2, 3)));
void node_error(INode* node, const char* format, ...)
{
    char message[EXPORT_MESSAGE_SIZE];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts text that is too long and still ends it with a zero, so long node or bone
    // names shorten the message but cannot run past the buffer.
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    export_node_error(node, message, nullptr);
}

// Fills one record and turns each failure into a message on the node. The caller must stop on
// false, since the record then holds no usable material. position counts from 0, while the missing
// texture message shows it from 1.
bool material_record(INode* node, Mtl* mtl, export_material_record* record, int position)
{
    char name[EXPORT_HOST_NAME_SIZE];
    int result = export_material(mtl, record, name);
    switch (result) {
    case EXPORT_MATERIAL_OK:
        return true;
    case EXPORT_MATERIAL_UNKNOWN_TYPE:
    case EXPORT_MATERIAL_SPACE_IN_NAME:
        node_error(node, "Unknown material type. (%s)", name);
        return false;
    case EXPORT_MATERIAL_NAME_TOO_LONG:
        node_error(node, "Material name is too long. (%s)", name);
        return false;
    case EXPORT_MATERIAL_NO_TEXTURE:
        node_error(node, "Material #%d has no texture.", position + 1);
        return false;
    // Any result without a case of its own is reported as the texture limit, so a new result code
    // in export_material needs its own case here.
    default:
        node_error(node, "Too many textures in model. (max textures = %d)", EXPORT_MAX_TEXTURES);
        return false;
    }
}

} // namespace

// Turns a share of 0 to 1 into a byte. 0.5 gives 127.75 and is stored as 127; 1.0 gives 255.5 and
// is held at 255. Scaled values below 2, meaning shares under about 0.0078, become 0, which
// qcm_write_weights takes as "leave this influence out".
uint8_t qcm_weight_byte(float weight)
{
    float scaled = weight * 255.5f;
    // The negated comparison also catches NaN, for which every ordered comparison is false, so NaN
    // yields 0 and never reaches the integer cast.
    if (!(scaled >= 2.0f))
        return 0;
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

// Takes q by value because both the axis conversion and the conjugate change it. The scalar part
// goes last.
void qcm_write_quat(byte_writer& out, Quat q)
{
    export_quat(q);
    q = q.Conjugate();  // the file's turning sense
    out.f32(q.x);
    out.f32(q.y);
    out.f32(q.z);
    out.f32(q.w);
}

// Checks everything that can refuse an export before opening the chunk, so a false return leaves
// out as it was. On success it hands back the centre that qcm_write_bones needs and adds the
// vertex count that sizes the weight section.
bool qcm_write_submesh(Skinwright* mod, byte_writer& out, export_counts& counts, Point3* centre)
{
    Interface* ip = GetCOREInterface();
    // The name, material and object transform come from the first selected node, while the
    // geometry and bones come from mod, so the skinned node has to be the one selected.
    INode* node = ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr;
    if (!node) {
        assert1(__LINE__, __FILE__);
        return false;
    }
    // the input copy as the mesh enters the modifier now
    node->EvalWorldState(0);
    // ModifyObject takes this copy before it moves a vertex, so the file gets the undeformed
    // shape.
    Mesh* mesh = mod->input_copy.get();
    if (!mesh || mesh->getNumFaces() == 0) {
        assert1(__LINE__, __FILE__);
        return false;
    }

    Mtl* mtl = node->GetMtl();
    if (!mtl) {
        export_node_error(node, "Object has no material.", nullptr);
        return false;
    }
    export_material_record materials[EXPORT_MAX_MATERIALS];
    int material_count = 0;
    bool single = false;
    ULONG kind = mtl->ClassID().PartA();
    if (kind == DMTL_CLASS_ID.PartA() || kind == QSTDMAT_CLASS_ID.PartA()) {
        single = true;
        if (!material_record(node, mtl, &materials[0], 0))
            return false;
        material_count = 1;
    } else if (kind == MULTI_CLASS_ID.PartA()) {
        int subs = mtl->NumSubMtls();
        // The upper limit protects the fixed materials array below; a multi-material without any
        // slots is refused as well.
        if (subs <= 0 || subs > EXPORT_MAX_MATERIALS) {
            if (subs > EXPORT_MAX_MATERIALS)
                assert1(__LINE__, __FILE__);
            export_node_error(node, "Invalid material type.", nullptr);
            return false;
        }
        for (int i = 0; i < subs; i++) {
            Mtl* sub = mtl->GetSubMtl(i);
            if (!sub) {
                node_error(node, "Material #%d has no texture.", i + 1);
                return false;
            }
            // Every slot must export, even one that no face uses. As any failure ends the export,
            // record i always belongs to slot i, and a face's material id can index the records
            // directly.
            if (!material_record(node, sub, &materials[material_count], i))
                return false;
            material_count++;
        }
    } else {
        export_node_error(node, "Invalid material type.", nullptr);
        return false;
    }

    int roots = 0;
    // find_root_bone returns the lowest root, so with several roots the loop below needs to look
    // only past it. Parents -1, 0, -1 give root 0 and a count of 2, and bone 2 is reported.
    int root = mod->find_root_bone(&roots);
    if (root < 0) {
        export_node_error(node, "no root bone found.", nullptr);
        return false;
    }
    if (roots > 1) {
        int n = mod->get_num_bones();
        for (int i = root + 1; i < n; i++)
            if (mod->bones[i].parent < 0) {
                node_error(node, "Found unlinked bone - #%d.", i);
                return false;
            }
    }
    // and one tree besides, as the character reader takes it
    skeleton_check skeleton = skeleton_check_parents(mod->get_num_bones(), [mod](int i) { return mod->bones[i].parent; });
    if (skeleton.fault != SKELETON_TREE) {
        node_error(node, "Bone #%d has a parent link outside one tree of bones.", skeleton.bone);
        return false;
    }
    // the file keeps 23 characters of a bone's name: two bones must stay apart there
    int nb = mod->get_num_bones();
    for (int i = 0; i < nb; i++)
        for (int j = i + 1; j < nb; j++)
            if (std::strncmp(mod->bones[i].name, mod->bones[j].name, MESH_NAME_SIZE) == 0) {
                node_error(node, "Bones #%d %s and #%d %s have the same name in the file (%s): rename one of them.", i,
                           mod->bones[i].node ? mod->bones[i].node->GetName() : mod->bones[i].name, j,
                           mod->bones[j].node ? mod->bones[j].node->GetName() : mod->bones[j].name,
                           mod->bones[i].name);
                return false;
            }

    int nv = mesh->getNumVerts();
    if (nv > EXPORT_MAX_VERTICES) {
        export_node_error(node, "Object has too many vertices to process.", nullptr);
        return false;
    }
    // This has to come before the normals and triangles are built, as both read vertices through
    // these indices.
    for (const Face& f : mesh->faces)
        for (uint32_t v : f.v)
            if (v >= static_cast<uint32_t>(nv)) {
                export_node_error(node, "Object has a face with a bad vertex.", nullptr);
                return false;
            }
    mesh->buildNormals();
    Matrix3 tm = node->GetObjectTM(0);
    export_triangle_record* triangles = export_triangle_pool();
    int triangle_count = 0;
    for (int i = 0; i < mesh->getNumFaces(); i++) {
        uint32_t material = 0;
        // With a single material the face ids are ignored and every triangle uses record 0. With a
        // multi-material an id beyond the last record only warns and falls back to 0.
        if (!single) {
            material = mesh->faces[static_cast<size_t>(i)].getMatID();
            if (material >= static_cast<uint32_t>(material_count)) {
                export_node_warning(node, "Encountered face with invalid material id, using default", nullptr);
                material = 0;
            }
        }
        if (triangle_count >= EXPORT_MAX_TRIANGLES - 1) {
            export_node_error(node,
                              "Object has too many faces to process.\nYou're waaay over your polygon budget, Bucko.",
                              nullptr);
            return false;
        }
        export_triangle(tm, *mesh, i, &triangles[triangle_count], false);
        triangles[triangle_count].material = material;
        triangle_count++;
    }
    export_normal_group* groups = export_normal_group_pool();
    int group_count = 0;
    if (!normal_group(triangles, triangle_count, groups, group_count, EXPORT_MAX_NORMAL_GROUPS)) {
        export_node_error(node, "Object has too many faces to process.\nYou're waaay over your polygon budget, Bucko.",
                          nullptr);
        return false;
    }

    // Vertices are converted to file axes first, and the box is measured in those axes, so the
    // centre is in file axes too.
    Point3* vertices = export_vertex_pool();
    Point3 lo(999999.0f, 999999.0f, 999999.0f), hi(-999999.0f, -999999.0f, -999999.0f);
    float radius_squared = 0.0f;
    for (int i = 0; i < nv; i++) {
        Point3 p = mesh->getVert(i);
        export_point(p);
        vertices[i] = p;
        for (int a = 0; a < 3; a++) {
            lo[a] = std::min(lo[a], p[a]);
            hi[a] = std::max(hi[a], p[a]);
        }
        radius_squared = std::max(radius_squared, LengthSquared(p));
    }
    Point3 c = (lo + hi) * 0.5f;
    // Moves the vertices so that the box centre becomes their origin. For an x range of 2 to 6 the
    // centre is 4 and the stored values run from -2 to 2. The bone positions must allow for the
    // same shift.
    for (int i = 0; i < nv; i++) {
        vertices[i] -= c;
        radius_squared = std::max(radius_squared, LengthSquared(vertices[i]));
    }
    *centre = c;

    export_begin_chunk(out, MESH_ID_SUBM);
    export_write_names(node, &out);
    export_write_submesh_body(out, vertices, nv, groups, group_count, materials, material_count, triangles,
                              triangle_count);
    export_write_submesh_bounds(out, c, std::sqrt(radius_squared), lo, hi, nullptr, 0);  // no LOD entries
    export_end_chunk(out);

    counts.add_submesh(nv, triangle_count, group_count, material_count, 0);
    return true;
}

// Bones are written in list order, because parent links and the weight records refer to them by
// index. A root keeps its parent of -1, which is why the field is signed.
bool qcm_write_bones(Skinwright* mod, byte_writer& out, export_counts&, const Point3& centre)
{
    int n = mod->get_num_bones();
    export_begin_chunk(out, MESH_ID_BONE);
    out.u32(static_cast<uint32_t>(n));
    // The centre is in file axes but bind works in the host's, so it is converted back, put
    // through bind, and the result converted to file axes again.
    Point3 host_centre = centre;
    export_unpoint(host_centre);
    for (int i = 0; i < n; i++) {
        const skin_bone& b = mod->bones[i];
        out.name(b.name, MESH_NAME_SIZE);
        Matrix3 rotation = b.bind;
        // The quaternion can carry only rotation, so scale is removed from a copy; the position
        // below still uses the full bind transform.
        rotation.NoScale();
        qcm_write_quat(out, Quat(rotation));
        // The mesh's vertices are stored about its centre: the bind transform takes
        // them from there, so the skinned mesh sits where the artist bound it.
        Point3 p = b.bind.PointTransform(host_centre);
        export_point(p);
        export_write_point(out, p);
        out.i32(b.parent);
    }
    export_end_chunk(out);
    return true;
}

// Every vertex gets exactly SKIN_INFLUENCES pairs of weight and bone bytes, so records have a
// fixed size. Shares of 0.75 and 0.25 become 191 and 63: rounding down means the bytes need not
// add up to 255.
bool qcm_write_weights(Skinwright* mod, byte_writer& out, export_counts&, int vertex_count)
{
    int nb = mod->get_num_bones();
    export_begin_chunk(out, MESH_ID_WAIT);
    out.u32(static_cast<uint32_t>(vertex_count));
    for (int v = 0; v < vertex_count; v++) {
        skin_influence used[SKIN_INFLUENCES];
        bool unmoved = false;
        // A vertex beyond the modifier's weight table, or one with next to no weight, yields no
        // influences and gets a record made of filler pairs alone.
        int n = v < mod->vertex_count ? mod->used_influences(v, used, &unmoved) : 0;
        int written = 0;
        for (int k = 0; k < n; k++) {
            uint8_t w = qcm_weight_byte(used[k].weight);
            // the deformation skips bones outside the list; so does the file
            if (w == 0 || used[k].bone < 0 || used[k].bone >= nb)
                continue;
            out.u8(w);
            out.u8(static_cast<uint8_t>(used[k].bone));
            written++;
        }
        // Skipped influences leave no gap: kept pairs stand first, and weight 0 with bone 255
        // fills the rest.
        for (; written < SKIN_INFLUENCES; written++) {
            out.u8(0);
            out.u8(255);
        }
    }
    export_end_chunk(out);
    return true;
}

bool qcm_write_attachments(Skinwright* mod, byte_writer& out, export_counts& counts)
{
    Interface* ip = GetCOREInterface();
    int nb = mod->get_num_bones();
    for (int i = 0; i < mod->attachment_count; i++) {
        INode* node = mod->attachments[i];
        if (!node)
            continue;
        // Only the direct scene parent is looked up in the bone list. An attachment under any
        // other node, or under the scene root, is passed on with parent -1.
        int parent = -1;
        Matrix3 parent_tm;
        INode* up = node->GetParentNode();
        if (up && !up->IsRootNode())
            for (int b = 0; b < nb; b++)
                if (mod->bones[b].node == up) {
                    parent = b;
                    parent_tm = up->GetNodeTM(0);
                    break;
                }
        Object* obj = node->EvalWorldState(0).obj;
        if (!obj)
            continue;
        // Dummies are recognised by class, collision spheres by geometry whose name starts with
        // "csphere" in any letter case, such as "CSphere01". Other picked nodes are passed over
        // without a message.
        if (obj->SuperClassID() == HELPER_CLASS_ID && obj->ClassID().PartA() == DUMMY_CLASS_ID.PartA())
            export_write_dummy(node, &out, ip, counts, parent, &parent_tm);
        else if (obj->SuperClassID() == GEOMOBJECT_CLASS_ID && strncasecmp(node->GetName(), "csphere", 7) == 0)
            export_write_csphere(node, &out, ip, counts, parent, &parent_tm);
    }
    return true;
}

// The order matters: the mesh section supplies the centre for the bones and the vertex count for
// the weights, and it alone can refuse the export.
bool qcm_build_file(Skinwright* mod, byte_writer& out)
{
    export_counts counts;
    export_clear_textures();
    out.u32(MESH_ID_THCM);
    out.u32(QCM_FILE_VERSION);
    // The counts are not known yet, so they are written once to hold their place and patched at
    // this offset when all sections are done.
    size_t counts_at = out.size();
    counts.write(out);
    Point3 centre;
    if (!qcm_write_submesh(mod, out, counts, &centre))
        return false;
    qcm_write_bones(mod, out, counts, centre);
    // one weight record per vertex of the mesh section, as the reader sizes them
    qcm_write_weights(mod, out, counts, static_cast<int>(counts.vertices));
    qcm_write_attachments(mod, out, counts);
    export_begin_chunk(out, MESH_ID_END);
    counts.patch(out, counts_at);
    return true;
}

bool Skinwright::export_qcm_file()
{
    pick_attachments();
    if (!skin_ask_export_name(mesh_page, "Quarrix Character Mesh File (*.qcm)\0*.qcm\0All Files (*.*)\0*.*\0\0",
                              "Save Quarrix Character Mesh", "qcm", qcm_file_name, sizeof(qcm_file_name)))
        return false;
    byte_writer out;
    // The file is built in memory and saved only if that succeeds, so a refused export never gets
    // as far as writing to the chosen path.
    return qcm_build_file(this, out) && skin_save_export(qcm_file_name, out);
}
