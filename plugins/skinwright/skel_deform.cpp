// The deformation, the bone list with its bind transforms and hierarchy, and the
// per-vertex influences.
#include "plugins/skinwright/skelmod.h"

#include <cstring>
#include <vector>

namespace {

// The first node the modifier is applied to (the mesh node); null when none.
INode* mesh_node(Skinwright* mod)
{
    ModContextList list;
    INodeTab nodes;
    mod->GetModContexts(list, nodes);
    INode* node = nodes.empty() ? nullptr : nodes[0];
    // The node pointer is taken out first, because the table's storage may go away here.
    nodes.DisposeTemporary();
    return node;
}

// The node's transform at time 0 without scale or shear, written back to the node.
Matrix3 clean_bone_transform(INode* node)
{
    Matrix3 tm = node->GetNodeTM(0);
    // Shear is removed before scale, leaving rotation and position only.
    tm.Orthogonalize();
    tm.NoScale();
    INode* parent = node->GetParentNode();
    // Transforms multiply from left to right, so world = local * parent and local = world *
    // Inverse(parent). Under the scene root the two are the same. The node receives the local
    // form, while the caller gets the world form it needs for binding.
    Matrix3 local = parent && !parent->IsRootNode() ? tm * Inverse(parent->GetNodeTM(0)) : tm;
    node->SetNodeTM(0, local);
    return tm;
}

} // namespace

// Only records what changed; ModifyObject does the work at the next evaluation and clears the
// flags. A pending topology change makes a geometry flag needless, since reinit_vweights reads all
// rest positions anew.
void Skinwright::NotifyInputChanged(Interval, PartID part, RefMessage, ModContext*)
{
    skin_trace("inputchange\n");
    if (part & PART_TOPO) {
        skin_trace("topo change\n");
        topology_changed = 1;
    } else if ((part & PART_GEOM) && !topology_changed) {
        skin_trace("geom change\n");
        geometry_changed = 1;
    } else if (part & PART_SELECT) {
        skin_trace("select change\n");
        if (mesh_page)
            update_weight_spinners();
    }
}

// Gives the influences that count for vertex v, scaled by the sum of all its slots. Deformation
// and file export both go through here, so they work from the same shares. out needs room for
// SKIN_INFLUENCES entries, and v must lie inside the vertex table.
int Skinwright::used_influences(int v, skin_influence* out, bool* unmoved) const
{
    const skin_vertex& sv = vertices[v];
    float sum = 0.0f;
    for (const skin_influence& s : sv.influence)
        sum += s.weight;
    *unmoved = sum < SKIN_MIN_WEIGHT;
    // Leaving early also keeps a sum of zero away from the division below.
    if (*unmoved)
        return 0;
    int n = 0;
    for (const skin_influence& s : sv.influence) {
        // Stored weights need not add up to 1: 0.6 and 0.2 sum to 0.8 and become 0.75 and 0.25.
        float w = sum != 1.0f ? s.weight / sum : s.weight;
        if (w < SKIN_MIN_WEIGHT)
            break;
        out[n++] = { w, s.bone };
    }
    return n;
}

void Skinwright::ModifyObject(TimeValue t, ModContext&, ObjectState* os, INode*)
{
    skin_trace("modifyobject\n");
    if (!os || !os->obj || !os->obj->CanConvertToType(TRIOBJ_CLASS_ID))
        return;
    auto* tri = static_cast<TriObject*>(os->obj->ConvertToType(t, TRIOBJ_CLASS_ID));
    if (!tri)
        return;
    Mesh& mesh = tri->GetMesh();
    // Must happen before the loop below moves vertices in place; the weight transfer and the
    // exporter both read this undeformed copy.
    input_copy->DeepCopy(&mesh, TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL);
    int nv = mesh.getNumVerts();
    // The weight table has a fixed size, so vertices from SKIN_MAX_VERTICES on have no entry and
    // pass through unmoved.
    int table = nv < SKIN_MAX_VERTICES ? nv : SKIN_MAX_VERTICES;

    if (geometry_changed) {
        for (int i = 0; i < table; i++)
            vertices[i].rest = input_copy->getVert(i);
        geometry_changed = 0;
    }
    if (topology_changed) {
        reinit_vweights();
        output_copy->vertSel.SetSize(nv);
        output_copy->vertSel.ClearAll();
        topology_changed = 0;
    }

    // Each bone's whole transform once: bind, the bone at t, back into object space.
    Matrix3 to_mesh[SKIN_MAX_BONES];
    bool live[SKIN_MAX_BONES] = {};
    int nb = get_num_bones();
    for (int k = 0; k < nb; k++) {
        if (!bones[k].node)
            continue;
        // Read from left to right: bind takes a point from the mesh into the bone's bind space,
        // the node carries it to where the bone is at t, and meshinv returns it to the mesh. If
        // the bone has not moved since binding, the three cancel out and the vertex stays put.
        to_mesh[k] = bones[k].bind * bones[k].node->GetNodeTM(t) * bones[k].meshinv;
        live[k] = true;
    }
    // The table can still hold a different number of vertices from the incoming mesh, so only
    // those present in both are deformed.
    int count = vertex_count < table ? vertex_count : table;
    for (int i = 0; i < count; i++) {
        skin_influence used[SKIN_INFLUENCES];
        bool unmoved = false;
        int n = used_influences(i, used, &unmoved);
        if (unmoved)
            continue;
        Point3 p = mesh.verts[static_cast<size_t>(i)];
        Point3 result;
        for (int j = 0; j < n; j++) {
            int k = used[j].bone;
            if (k >= 0 && k < nb && live[k])
                result += to_mesh[k].PointTransform(p) * used[j].weight;
        }
        mesh.verts[static_cast<size_t>(i)] = result;
    }
    // The vertices have moved, so the box from the input no longer fits.
    mesh.buildBoundingBox();
    output_copy->DeepCopy(&mesh, TOPO_CHANNEL | GEOM_CHANNEL | TEXMAP_CHANNEL);
    evaluated = true;

    if (ip) {
        if (ip->GetSubObjectLevel() == 1) {
            mesh.selLevel = MESH_VERTEX;
            mesh.SetDispFlag(DISP_VERTTICKS | DISP_SELVERTS);
            // The selection lives in output_copy between evaluations, as the incoming mesh knows
            // nothing of it.
            mesh.vertSel = output_copy->vertSel;
        } else {
            mesh.selLevel = MESH_OBJECT;
        }
        updateui(t);
    }
    if (tri != os->obj)
        tri->DeleteMe();
}

// Rebuilds the vertex table for the current input_copy and carries weights over from the old one.
// ModifyObject must have refreshed input_copy first.
void Skinwright::reinit_vweights()
{
    skin_trace("reinit_vweights\n");
    int old_count = vertex_count;
    // The table is overwritten in place below, while the search still needs the old rest positions
    // and influences, hence the full copy.
    std::vector<skin_vertex> old(vertices.get(), vertices.get() + old_count);
    int nv = input_copy->getNumVerts();
    int count = nv < SKIN_MAX_VERTICES ? nv : SKIN_MAX_VERTICES;
    output_copy->vertSel.SetSize(nv);
    output_copy->vertSel.ClearAll();
    vertex_count = count;
    for (int i = 0; i < count; i++) {
        skin_vertex& v = vertices[i];
        v.rest = input_copy->getVert(i);
        for (skin_influence& s : v.influence)
            s.weight = 0.0f;
        // With no earlier vertices there is nothing to carry over: the vertex keeps its new rest
        // position and zero weights.
        if (old_count == 0)
            continue;
        // The same number of vertices: each keeps its own influences (coincident
        // vertices such as texture seams keep weights of their own, and a scene just
        // loaded keeps exactly what it saved). Otherwise the nearest old rest position.
        int best = i;
        if (old_count != count) {
            best = 0;
            float best_d = LengthSquared(old[0].rest - v.rest);
            // The search stops at an exact match, and among equally near vertices the lowest index
            // wins. Otherwise each new vertex is compared with every old one, so the cost grows
            // with the product of both counts.
            for (int k = 1; k < old_count && best_d > 0.0f; k++) {
                float d = LengthSquared(old[static_cast<size_t>(k)].rest - v.rest);
                if (d < best_d) {
                    best_d = d;
                    best = k;
                }
            }
        }
        std::memcpy(v.influence, old[static_cast<size_t>(best)].influence, sizeof(v.influence));
    }
}

// Appends a bone and returns its index, or -1 if the list is full or node is null. This also
// changes the scene, since the node loses its scale and shear. The parent link is left to
// build_parent_list, which needs the whole list.
int Skinwright::add_bone_node(INode* node)
{
    skin_trace("add_bone_node\n");
    int n = get_num_bones();
    if (n > SKIN_MAX_BONES - 1 || !node)
        return -1;
    std::string name = node->GetName();
    if (name.size() > EXPORT_HOST_NAME_SIZE - 1)
        name.resize(EXPORT_HOST_NAME_SIZE - 1);
    // A name too long for the file only brings a warning; the bone is still added.
    if (name.size() > static_cast<size_t>(EXPORT_NAME_LENGTH))
        skin_bone_name_warning(name.c_str());
    skin_copy_bone_name(bones[n].name, name.c_str());
    bones[n].node = node;
    Matrix3 bone_tm = clean_bone_transform(node);
    INode* mesh = mesh_node(this);
    if (!mesh) {
        assert1(__LINE__, __FILE__);
    } else {
        Matrix3 mesh_tm = mesh->GetNodeTM(0);
        // Mesh to world, then world to bone: this freezes where the mesh lies relative to the bone
        // at time 0.
        bones[n].bind = mesh_tm * Inverse(bone_tm);
        bones[n].meshinv = Inverse(mesh_tm);
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    set_num_bones(n + 1);
    return n;
}

void Skinwright::delete_bone(int bone)
{
    skin_trace("delete_bone\n");
    int n = get_num_bones();
    if (bone < 0 || bone >= n) {
        assert1(__LINE__, __FILE__);
        return;
    }
    for (int k = bone; k + 1 < n; k++)
        bones[k] = bones[k + 1];
    // The bone's own influence must go before higher indices move down. The other way round, when
    // deleting bone 2, influences of bone 3 would become 2 and be removed as well.
    for (int v = 0; v < vertex_count; v++) {
        set_vertex_weight(v, bone, 0.0f);
        for (skin_influence& s : vertices[v].influence)
            if (s.bone > bone)
                s.bone--;
    }
    // parent indices follow their bones down (the list is rebuilt from the nodes too)
    for (int k = 0; k + 1 < n; k++) {
        if (bones[k].parent == bone)
            bones[k].parent = -1;
        else if (bones[k].parent > bone)
            bones[k].parent--;
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    set_num_bones(n - 1);
}

// Derives the links from the scene. Only a direct parent that is itself in the list counts, so a
// bone below an unlisted node becomes a root. An empty list also has no root and brings up the
// first warning. Both messages only inform; the exporter is what refuses such a skeleton.
void Skinwright::build_parent_list()
{
    skin_trace("build_parent_list\n");
    int n = get_num_bones();
    int roots = 0;
    for (int i = 0; i < n; i++) {
        bones[i].parent = -1;
        INode* parent = bones[i].node ? bones[i].node->GetParentNode() : nullptr;
        for (int j = 0; parent && j < n; j++)
            if (j != i && bones[j].node == parent) {
                bones[i].parent = j;
                break;
            }
        if (bones[i].parent == -1)
            roots++;
    }
    if (roots == 0)
        MessageBox(GetActiveWindow(), "No root bone found.  Bad artist, no cookie.", "Bone Hierarchy Warning",
                   MB_OK | MB_ICONWARNING);
    else if (roots > 1)
        MessageBox(GetActiveWindow(), "Multiple root bones found, you greedy bastard.", "Bone Hierarchy Warning",
                   MB_OK | MB_ICONWARNING);
}

// Returns the lowest root, or -1 if there is none, but goes through the whole list so that the
// count in roots is complete. roots may be null.
int Skinwright::find_root_bone(int* roots) const
{
    int root = -1, count = 0;
    int n = const_cast<Skinwright*>(this)->get_num_bones();
    for (int i = 0; i < n; i++)
        if (bones[i].parent < 0) {
            if (root < 0)
                root = i;
            count++;
        }
    if (roots)
        *roots = count;
    return root;
}

// Binds all bones again to their pose at time 0, which becomes the pose where the mesh is
// undeformed. Weights are not touched.
void Skinwright::set_bone_transforms()
{
    INode* mesh = mesh_node(this);
    if (!mesh) {
        assert1(__LINE__, __FILE__);
        return;
    }
    Matrix3 mesh_tm = mesh->GetNodeTM(0);
    int n = get_num_bones();
    for (int k = 0; k < n; k++) {
        if (!bones[k].node)
            continue;
        Matrix3 bone_tm = clean_bone_transform(bones[k].node);
        bones[k].bind = mesh_tm * Inverse(bone_tm);
        bones[k].meshinv = Inverse(mesh_tm);
    }
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
    if (ip)
        ip->ForceCompleteRedraw();
}

// Slots in use stand together at the front, and the first zero weight marks the end. Other weights
// are not rescaled, as used_influences does that on reading. If all slots are taken by other
// bones, the call changes nothing.
void Skinwright::set_vertex_weight(int vertex, int bone, float weight)
{
    skin_trace("wv.");
    if (vertex < 0 || vertex >= SKIN_MAX_VERTICES)
        return;
    skin_influence* slots = vertices[vertex].influence;
    for (int k = 0; k < SKIN_INFLUENCES; k++) {
        // Reaching a free slot means the bone has no influence yet, so a weight of 0 has nothing
        // to remove.
        if (slots[k].weight == 0.0f) {
            if (weight > 0.0f)
                slots[k] = { weight, bone };
            return;
        }
        if (slots[k].bone == bone) {
            if (weight > 0.0f) {
                slots[k].weight = weight;
            } else {
                // Closes the gap to keep the slots packed: with bones 3, 7, 1, removing 7 leaves
                // 3, 1 and clears the last slot.
                for (int j = k; j + 1 < SKIN_INFLUENCES; j++)
                    slots[j] = slots[j + 1];
                slots[SKIN_INFLUENCES - 1] = { 0.0f, -1 };
            }
            return;
        }
    }
}

void Skinwright::update_selected_vertices(int bone, float weight)
{
    skin_trace("update_selected_vertices\n");
    // The selection covers the whole mesh while the weight table is capped, so the shorter length
    // limits the loop.
    int n = vertex_count < output_copy->vertSel.GetSize() ? vertex_count : output_copy->vertSel.GetSize();
    for (int i = 0; i < n; i++)
        if (output_copy->vertSel[i])
            set_vertex_weight(i, bone, weight);
}

int Skinwright::normalize_vweights()
{
    skin_trace("normalize_vweights\n");
    for (int v = 0; v < vertex_count; v++) {
        float sum = 0.0f;
        for (const skin_influence& s : vertices[v].influence)
            sum += s.weight;
        // A vertex without weight is left as it is, since dividing by its sum would fill the slots
        // with NaN. The return value counts all vertices in the table, not just those changed.
        if (sum > 0.0f)
            for (skin_influence& s : vertices[v].influence)
                s.weight /= sum;
    }
    return vertex_count;
}

// Replaces the vertex selection with the vertices that have weight on a bone marked mesh_selected.
// One such bone is enough, however small its weight.
void Skinwright::select_verts_from_bones()
{
    skin_trace("select_verts_from_bones\n");
    BitArray& sel = output_copy->vertSel;
    sel.ClearAll();
    int n = vertex_count < sel.GetSize() ? vertex_count : sel.GetSize();
    for (int v = 0; v < n; v++)
        for (const skin_influence& s : vertices[v].influence) {
            // Packed slots mean nothing useful follows the first one without weight.
            if (!(s.weight > 0.0f))
                break;
            if (s.bone >= 0 && s.bone < SKIN_MAX_BONES && bones[s.bone].mesh_selected) {
                sel.Set(v);
                break;
            }
        }
    update_weight_spinners();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}
