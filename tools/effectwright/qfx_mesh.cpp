// Mesh objects (SFXO): face records and normal groups from the render mesh at the
// start of a visibility stretch, then one sample record per sample of the stretch.
#include "tools/effectwright/effectwright.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace {

// One written face. A two-sided host face yields two of these with opposite corner order. Corner
// data (vertices, uv, colours, groups) all follow the record's own order, not the host's.
struct effect_face {
    int32_t vertices[3];
    float uv[6];
    float colours[9];
    Point3 normal, centre;
    float radius;
    // Position in the object's own id list, or -1 for no material. It is not the file id itself.
    int32_t material;
    uint32_t smoothing;
    int32_t groups[3];
    uint8_t reversed;
    // Index of the host face, by which record_uvs finds the same face in the mesh of a later
    // sample.
    int32_t source;
};

// Face corners at one vertex that share a smooth normal. While groups are being built, u and v
// hold sums; they become averages once all the faces have been placed.
struct effect_normal_group {
    uint32_t smoothing;
    int32_t vertex;
    float u, v;
    std::vector<int32_t> members;
};

// Deletes the mesh if the host handed over ownership and leaves it alone otherwise. It must not be
// copied, since both copies would delete the same mesh.
struct render_mesh {
    Mesh* mesh = nullptr;
    BOOL owned = FALSE;
    ~render_mesh()
    {
        if (owned)
            delete mesh;
    }
};

// Expects a fresh render_mesh, because a mesh already owned by it would be overwritten without
// being deleted.
bool get_render_mesh(INode* node, TimeValue t, render_mesh* out)
{
    Object* o = node->EvalWorldState(t, TRUE).obj;
    if (!o || o->SuperClassID() != GEOMOBJECT_CLASS_ID)
        return false;
    IdentityView view;
    out->mesh = o->GetRenderMesh(t, node, view, out->owned);
    return out->mesh != nullptr;
}

// A zero, infinite or NaN length yields a default Point3 instead of a division that spreads bad
// values into the file.
Point3 safe_normalize(const Point3& p)
{
    float l = Length(p);
    return l > 0.0f && std::isfinite(l) ? p * (1.0f / l) : Point3();
}

// The texture coordinates of a record from a sample's mesh.
void record_uvs(effect_face& r, const Mesh& mesh)
{
    const MeshMap* map = mesh.getNumMaps() > 1 ? &mesh.Map(1) : nullptr;
    // A mesh without usable coordinates for this face still gets six zeros, so the number of
    // values per face stays the same.
    if (!map || map->getNumFaces() == 0 || r.source >= map->getNumFaces()) {
        std::memset(r.uv, 0, sizeof(r.uv));
        return;
    }
    const TVFace& tf = map->tf[static_cast<size_t>(r.source)];
    for (int j = 0; j < 3; j++) {
        // Must use the same reversal as the vertices, or each coordinate would land on the wrong
        // corner. For a reversed record, corner 0 takes the host's corner 2.
        uint32_t ti = tf.t[r.reversed ? 2 - j : j];
        Point3 tv = ti < static_cast<uint32_t>(map->getNumVerts()) ? map->tv[ti] : Point3();
        r.uv[2 * j] = tv.x;
        // The v axis is turned over: a host value of 0.25 is written as -0.25.
        r.uv[2 * j + 1] = -tv.y;
    }
}

void box_of(const std::vector<Point3>& pts, Point3* mn, Point3* mx)
{
    Box3 box;
    qfx_bounding_box(box, pts.data(), static_cast<int>(pts.size()));
    *mn = box.pmin;
    *mx = box.pmax;
}

Matrix3 without_scale(const Matrix3& m)
{
    Point3 p, s;
    Quat q;
    DecomposeMatrix(m, p, q, s);
    Matrix3 r;
    r.IdentityMatrix();
    // The translation goes in first because both calls put their part in front: a point is then
    // rotated and afterwards moved. In the other order the position itself would be rotated.
    r.PreTranslate(p);
    r.PreRotateMatrix(q);
    return r;
}

struct facing_quad_query {
    INode* node = nullptr;
    TimeValue time = 0;
    Matrix3 offset;
    // Set for morphing objects, whose points are written with the full object matrix applied. For
    // others the quad is measured without the object's scale.
    uint8_t keep_scale = 0;
    uint8_t save_parent = 0;
};

struct facing_quad_size {
    float width, height;
    Point3 axis;
};

// Returns the signed distance along the axis, which is a true length if the axis has unit length.
float project_on_axis(Point3& projection, const Point3& v, const Point3& axis)
{
    float l = DotProd(v, axis);
    projection = axis * l;
    return l;
}

// The extents of the node's quad along its own axes at the query's time (host units).
// Sized from every distinct corner of the mesh (a quad has 4; more are taken too).
void qfx_facing_quad(facing_quad_size& size, const facing_quad_query& query)
{
    // This result stands when there is no mesh or no usable corner: zero size and the z axis.
    size = { 0.0f, 0.0f, Point3(0, 0, 1) };
    INode* node = query.node;
    TimeValue t = query.time;
    render_mesh rm;
    if (!get_render_mesh(node, t, &rm))
        return;
    Matrix3 m = qfx_object_tm(node, t, query.save_parent != 0);
    if (!query.keep_scale)
        m = without_scale(m);
    // The rows of this matrix are the directions along which the quad is measured: the object
    // matrix seen relative to the node's offset. They are normalized so that a kept scale does not
    // count twice.
    Matrix3 a = Inverse(without_scale(query.offset)) * m;
    Point3 axes[3];
    for (int i = 0; i < 3; i++)
        axes[i] = safe_normalize(a.GetRow(i));
    // Room for three corners per face, the most that can be distinct, so qfx_add_unique_vertex
    // cannot run out of space here.
    int capacity = 3 * rm.mesh->getNumFaces(), count = 0;
    std::vector<Point3> pts(static_cast<size_t>(capacity));
    for (const Face& f : rm.mesh->faces)
        for (uint32_t v : f.v)
            if (v < static_cast<uint32_t>(rm.mesh->getNumVerts()))
                qfx_add_unique_vertex(pts.data(), capacity, count, rm.mesh->verts[v] * m);
    // The unused tail has to go before the box is taken, because its points would be counted as
    // corners.
    pts.resize(static_cast<size_t>(count));
    if (pts.empty())
        return;
    Point3 mn, mx;
    box_of(pts, &mn, &mx);
    // Extents are differences, so measuring from the middle does not change them.
    Point3 centre = (mn + mx) * 0.5f;
    float lo[3] = {}, hi[3] = {};
    for (size_t i = 0; i < pts.size(); i++)
        for (int k = 0; k < 3; k++) {
            Point3 proj;
            float l = project_on_axis(proj, pts[i] - centre, axes[k]);
            if (i == 0 || l > hi[k])
                hi[k] = l;
            if (i == 0 || l < lo[k])
                lo[k] = l;
        }
    // A flat quad has almost no extent along one of the first two axes. Taking the larger finds
    // its width whichever way it lies: extents of 0 and 4 give 4.
    float e0 = hi[0] - lo[0], e1 = hi[1] - lo[1];
    size.width = e0 > e1 ? e0 : e1;
    size.height = hi[2] - lo[2];
    size.axis = axes[2];
}

} // namespace

// Starts from an inverted box, so the first point sets both limits; that is why the two tests are
// separate and not joined by an else. With no points the inverted box is returned.
void qfx_bounding_box(Box3& box, const Point3* points, int count)
{
    box.pmin = Point3(999999.0f, 999999.0f, 999999.0f);
    box.pmax = Point3(-999999.0f, -999999.0f, -999999.0f);
    for (int i = 0; i < count; i++)
        for (int a = 0; a < 3; a++) {
            if (points[i][a] < box.pmin[a])
                box.pmin[a] = points[i][a];
            if (points[i][a] > box.pmax[a])
                box.pmax[a] = points[i][a];
        }
}

// Compares for exact equality and returns the index of the point, old or new. It returns -1 for a
// new point when the table is full; a known point is still found then. The search is linear, which
// suits small tables.
int qfx_add_unique_vertex(Point3* table, int capacity, int& count, const Point3& point)
{
    for (int i = 0; i < count; i++)
        if (table[i] == point)
            return i;
    if (count >= capacity)
        return -1;
    table[count] = point;
    return count++;
}

// Writes one SFXO chunk or nothing: checks up to begin_chunk just return, and later failures
// rewind the file. Materials collected on the way stay in the material table even when the object
// is refused.
bool qfx_write_mesh_object(INode* node, qfx_file& f, Interface* ip, Interval stretch, int fps, qfx_counts& counts)
{
    Object* obj = node->EvalWorldState(ip->GetTime(), TRUE).obj;
    if (!obj || obj->SuperClassID() != GEOMOBJECT_CLASS_ID)
        return false;
    const TimeValue start = stretch.Start(), end = stretch.End();
    // Ticks per sample: 15 per second gives 320, 30 gives 160. The rate must lie between 1 and
    // 4800, as a zero step would break the next division.
    const int step = static_cast<int>(4800.0 / fps);
    // Both ends are sampled: 3200 ticks at a step of 320 give 11 frames.
    const int frames = (end - start) / step + 1;

    // Properties.
    uint32_t flags = 0;
    bool save_parent = false;
    for (const std::string& line : qfx_property_lines(node)) {
        // The rate has already been read by the caller and arrives as a parameter.
        if (line.compare(0, 3, "fps") == 0)
            continue;
        if (line == "save-parent") {
            save_parent = true;
            continue;
        }
        for (const keyword_flag& k : qfx_object_keywords)
            if (line == k.keyword) {
                flags |= k.flag;
                break;
            }
    }
    if ((flags & 0x1) && (flags & 0x800)) {
        qfx_node_error(node, "Object is marked as both facing and facing-rod!");
        return false;
    }
    // The mask 0x801 joins 0x1 and 0x800, so facing covers both the facing and the facing-rod
    // object.
    const bool morph = (flags & 0x4) != 0, facing = (flags & 0x801) != 0;

    // Materials: the ids written, and what a face's material id stands for.
    Mtl* mtl = node->GetMtl();
    bool multi = false;
    std::vector<int32_t> ids;               // file ids, in list order
    std::vector<int> list_index;            // per sub-material: its place in `ids`, -1 unusable
    std::vector<int> table_index;           // per sub-material: its table entry, -1 none
    std::string name;
    if (mtl) {
        ULONG a = mtl->ClassID().PartA();
        if (a == StdMat.PartA() || a == QStdMat.PartA()) {
            int r = qfx_collect_material(mtl, &name);
            // An unusable material does not refuse the object; its faces are written with material
            // -1. Other failures end the export of this node.
            if (r != QFX_MTL_OK && r != QFX_MTL_UNUSABLE) {
                qfx_material_failure(node, r, name, "Object material is not StdMat or QStdMat!");
                return false;
            }
            int e = qfx_find_material(mtl);
            table_index.push_back(r == QFX_MTL_OK ? e : -1);
        } else if (a == MULTI_CLASS_ID.PartA()) {
            multi = true;
            for (int i = 0; i < mtl->NumSubMtls(); i++) {
                Mtl* sub = mtl->GetSubMtl(i);
                if (!sub) {  // an empty slot: its faces have no material
                    table_index.push_back(-1);
                    continue;
                }
                int r = qfx_collect_material(sub, &name);
                if (r != QFX_MTL_OK && r != QFX_MTL_UNUSABLE) {
                    qfx_material_failure(node, r, name, "Object sub-material is not StdMat or QStdMat!");
                    return false;
                }
                table_index.push_back(r == QFX_MTL_OK ? qfx_find_material(sub) : -1);
            }
        } else {
            qfx_node_error(node, "Object material is not StdMat or MultiMat!");
            return false;
        }
    }
    // Gives each usable slot its place in the written list. Table entries 4, -1, 7 become places
    // 0, -1, 1, and ids receives the file ids of entries 4 and 7. A material used in two slots is
    // listed twice.
    for (int e : table_index) {
        list_index.push_back(e < 0 ? -1 : static_cast<int>(ids.size()));
        if (e >= 0)
            ids.push_back(qfx_material_entry(e).file_id);
    }

    // Has to live until the function returns, because mesh refers to what it holds. Each later
    // sample loads a mesh of its own.
    render_mesh first;
    if (!get_render_mesh(node, start, &first)) {
        qfx_node_error(node, "Cannot get geometric object's mesh!");
        return false;
    }
    Mesh& mesh = *first.mesh;
    if (mesh.getNumFaces() == 0) {
        qfx_node_warning(node, "Geometric object's mesh contains no faces.");
        return false;
    }
    Matrix3 object_tm = qfx_object_tm(node, start, save_parent);
    // Needed before the face pass, which compares each face's winding with its stored normal.
    mesh.buildNormals();
    Matrix3 offset = qfx_offset_matrix(node);

    // Tells how the movement is stored: keyed motion is written once after the samples, other
    // motion as one transform per sample.
    qfx_motion motion;
    if (!qfx_prepare_motion(node, start, end, morph, &motion))
        return false;

    // Face pass.
    const int nv = mesh.getNumVerts();
    // Vertices are numbered in the order in which faces first use them, and those used by no face
    // are left out. If the first face uses host vertices 5, 2, 9, they become 0, 1, 2, and
    // to_source holds 5, 2, 9 for the way back.
    std::vector<int32_t> to_unique(static_cast<size_t>(nv), -1);
    std::vector<int32_t> to_source;
    std::vector<Point3> unique;
    std::vector<effect_face> faces;
    faces.reserve(static_cast<size_t>(mesh.getNumFaces()));
    // Colours are looked up by face number, so they count just when the colour map has as many
    // faces as the mesh.
    const bool has_colours = mesh.getNumMaps() > 0 && mesh.Map(0).getNumFaces() == mesh.getNumFaces();
    for (int fi = 0; fi < mesh.getNumFaces(); fi++) {
        const Face& hf = mesh.faces[static_cast<size_t>(fi)];
        if (hf.v[0] >= static_cast<uint32_t>(nv) || hf.v[1] >= static_cast<uint32_t>(nv) ||
            hf.v[2] >= static_cast<uint32_t>(nv))
            continue;
        int32_t material = -1;
        uint8_t two_sided = 0;
        if (mtl) {
            int s = multi ? hf.getMatID() : 0;
            if (multi && mtl->NumSubMtls() > 0)
                s = s % mtl->NumSubMtls();  // the host wraps a face's id over the slots
            // table_index and list_index have one entry for each slot, so testing the first also
            // covers the second.
            if (s >= 0 && s < static_cast<int>(table_index.size()) && table_index[static_cast<size_t>(s)] >= 0) {
                material = list_index[static_cast<size_t>(s)];
                two_sided = qfx_material_entry(table_index[static_cast<size_t>(s)]).two_sided;
            }
        }
        // A facing object gets one side even if its material is two-sided.
        if (flags & 0x1)
            two_sided = 0;
        Point3 p0 = mesh.verts[hf.v[0]], p1 = mesh.verts[hf.v[1]], p2 = mesh.verts[hf.v[2]];
        // Positive when the host's corner order agrees with its face normal.
        float d = DotProd(CrossProd(p1 - p0, p2 - p0), mesh.getFaceNormal(fi));
        for (int side = 0; side < (two_sided ? 2 : 1); side++) {
            // Counts records, not host faces, so a two-sided face uses up two places. Exactly
            // QFX_MAX_FACE_RECORDS are allowed.
            if (faces.size() == static_cast<size_t>(QFX_MAX_FACE_RECORDS)) {
                qfx_node_errorf(node, "Object has too many faces! (> %d)", QFX_MAX_FACE_RECORDS);
                return false;
            }
            effect_face r;
            // The first side is reversed when d is positive, and the second side is the opposite.
            // With d = 0 the first keeps the host order and the second is reversed, so the two
            // sides always differ.
            r.reversed = (d > 0.0f) != (side == 1) ? 1 : 0;
            r.source = fi;
            r.material = material;
            r.smoothing = hf.smGroup;
            Point3 c[3];
            for (int j = 0; j < 3; j++) {
                uint32_t hv = hf.v[r.reversed ? 2 - j : j];
                if (to_unique[hv] < 0) {
                    Point3 p = mesh.verts[hv];
                    // Morphing objects store points already moved by the object matrix. Others
                    // keep object space, and their movement is written separately. The matrix is
                    // in host units, so it has to be applied before the conversion.
                    if (morph)
                        p = p * object_tm;
                    qfx_convert_point(p);
                    to_unique[hv] = static_cast<int32_t>(unique.size());
                    unique.push_back(p);
                    to_source.push_back(static_cast<int32_t>(hv));
                }
                r.vertices[j] = to_unique[hv];
                c[j] = unique[static_cast<size_t>(r.vertices[j])];
            }
            // Computed from converted points in the record's order, so the back of a two-sided
            // face gets the opposite normal.
            r.normal = safe_normalize(CrossProd(c[1] - c[0], c[2] - c[1]));
            r.centre = (c[0] + c[1] + c[2]) * (1.0f / 3.0f);
            r.radius = 0.0f;
            for (const Point3& cj : c) {
                float l = Length(r.centre - cj);
                if (l > r.radius)
                    r.radius = l;
            }
            for (int j = 0; j < 3; j++) {
                // Flag 0x10 forces white over painted colours; without the flag and without
                // painted colours, a corner is mid grey.
                Point3 col(0.5f, 0.5f, 0.5f);
                if (flags & 0x10) {
                    col = Point3(1, 1, 1);
                } else if (has_colours) {
                    const MeshMap& cm = mesh.Map(0);
                    uint32_t ci = cm.tf[static_cast<size_t>(fi)].t[r.reversed ? 2 - j : j];
                    if (ci < static_cast<uint32_t>(cm.getNumVerts()))
                        col = cm.tv[ci];
                }
                r.colours[3 * j] = col.x;
                r.colours[3 * j + 1] = col.y;
                r.colours[3 * j + 2] = col.z;
            }
            // These coordinates of the start mesh feed the group averages below. They are not part
            // of the written face record; the sample loop writes them.
            record_uvs(r, mesh);
            faces.push_back(r);
        }
    }

    // Normal groups.
    std::vector<effect_normal_group> groups;
    for (size_t ri = 0; ri < faces.size(); ri++) {
        effect_face& r = faces[ri];
        for (int j = 0; j < 3; j++) {
            int taken = -1;
            // A face without smoothing bits never joins a group, so each of its corners starts a
            // new one.
            if (r.smoothing != 0) {
                for (size_t g = 0; g < groups.size() && taken < 0; g++) {
                    const effect_normal_group& ng = groups[g];
                    // The group keeps the smoothing bits of the face that started it. If that face
                    // has 0x1, a face with 0x3 joins, but a later one with 0x2 does not, although
                    // it shares a bit with the second.
                    if (ng.vertex != r.vertices[j] || (ng.smoothing & r.smoothing) == 0)
                        continue;
                    bool agree = true;
                    // The new face must lean less than 90 degrees away from each member, not just
                    // from the first. This also keeps the two sides of a two-sided face apart,
                    // whose normals are opposite.
                    for (int32_t m : ng.members)
                        agree = agree && DotProd(faces[static_cast<size_t>(m)].normal, r.normal) > 0.0f;
                    if (agree)
                        taken = static_cast<int>(g);
                }
            }
            if (taken >= 0) {
                effect_normal_group& ng = groups[static_cast<size_t>(taken)];
                ng.members.push_back(static_cast<int32_t>(ri));
                ng.u += r.uv[2 * j];
                ng.v += r.uv[2 * j + 1];
            } else {
                taken = static_cast<int>(groups.size());
                groups.push_back({ r.smoothing, r.vertices[j], r.uv[2 * j], r.uv[2 * j + 1], { static_cast<int32_t>(ri) } });
            }
            r.groups[j] = taken;
        }
    }
    uint32_t members = 0;
    // Turns sums into averages: u values of 0.2 and 0.4 give 0.3. A group starts with one member,
    // so the divisor is at least 1.
    for (effect_normal_group& g : groups) {
        g.u /= static_cast<float>(g.members.size());
        g.v /= static_cast<float>(g.members.size());
        members += static_cast<uint32_t>(g.members.size());
    }

    Point3 mn, mx;
    box_of(unique, &mn, &mx);
    Point3 centre = (mn + mx) * 0.5f;
    // Half the box diagonal, which encloses all points at the start: a flat box of 6 by 8 gives 5.
    float radius = Length(mx - centre);

    // The chunk.
    size_t chunk = f.begin_chunk("SFXO");
    qfx_write_names(f, node);
    f.u8(save_parent ? 1 : 0);
    f.u32(static_cast<uint32_t>(unique.size()));
    f.u32(static_cast<uint32_t>(faces.size()));
    for (const effect_face& r : faces) {
        for (int32_t v : r.vertices)
            f.i32(v);
        for (float c : r.colours)
            f.f32(c);
        f.point(r.normal);
        f.point(r.centre);
        f.f32(r.radius);
        f.i32(r.material);
        f.u32(r.smoothing);
        for (int32_t g : r.groups)
            f.i32(g);
    }
    f.u32(static_cast<uint32_t>(fps));
    // Seconds from the start of the exported range: 960 ticks after it gives 0.2.
    f.f32(static_cast<float>(start - qfx_range_start) / 4800.0f);
    f.f32(static_cast<float>(end - qfx_range_start) / 4800.0f);
    f.u32(static_cast<uint32_t>(frames));
    f.u32(static_cast<uint32_t>(ids.size()));
    for (int32_t id : ids)
        f.i32(id);
    f.point(centre);
    f.f32(radius);
    f.u32(flags);
    f.u32(static_cast<uint32_t>(groups.size()));
    for (const effect_normal_group& g : groups) {
        f.u32(g.smoothing);
        f.i32(g.vertex);
        f.f32(g.u);
        f.f32(g.v);
        f.u32(static_cast<uint32_t>(g.members.size()));
        for (int32_t m : g.members)
            f.i32(m);
    }
    // Tells the reader whether transforms stand in each sample or in one part after the last.
    f.u8(motion.keyed ? 1 : 0);

    std::vector<Point3> points(unique.size());
    for (int k = 0; k < frames; k++) {
        TimeValue t = start + k * step;
        // The first sample holds vertices and texture coordinates in any case. Later ones repeat
        // vertices for morphing objects and coordinates when flag 0x100 is set.
        bool block = morph || k == 0, uvs = (flags & 0x100) || k == 0;
        // A morphing object needs no transform, since its points already contain the movement.
        bool transform = !morph && !motion.keyed;
        if (block || uvs) {
            render_mesh rm;
            if (!get_render_mesh(node, t, &rm)) {
                f.rewind(chunk);
                qfx_node_error(node, "Cannot get geometric object's mesh!");
                return false;
            }
            if (rm.mesh->getNumFaces() == 0) {
                f.rewind(chunk);
                qfx_node_warning(node, "Geometric object's mesh contains no faces.");
                return false;
            }
            // All samples share the vertex numbers and faces written above, so the counts must not
            // change. The test also keeps the to_source lookups inside the new mesh.
            if (rm.mesh->getNumVerts() != nv || rm.mesh->getNumFaces() != mesh.getNumFaces()) {
                f.rewind(chunk);
                qfx_node_error(node, "This object can't be morphed!");
                return false;
            }
            if (block) {
                Matrix3 tm = qfx_object_tm(node, t, save_parent);
                for (size_t i = 0; i < unique.size(); i++) {
                    Point3 p = rm.mesh->verts[static_cast<size_t>(to_source[i])];
                    if (morph)
                        p = p * tm;
                    qfx_convert_point(p);
                    points[i] = p;
                }
                Point3 bmn, bmx;
                box_of(points, &bmn, &bmx);
                qfx_write_vertex_block(f, points, (bmn + bmx) * 0.5f);
                // The quad's size follows its vertex block directly, so a reader finds it in just
                // those samples that have one.
                if (facing) {
                    facing_quad_query query;
                    query.node = node;
                    query.time = t;
                    query.offset = offset;
                    query.keep_scale = morph ? 1 : 0;
                    query.save_parent = save_parent ? 1 : 0;
                    facing_quad_size q;
                    qfx_facing_quad(q, query);
                    float w = q.width, h = q.height;
                    qfx_convert_length(w);
                    qfx_convert_length(h);
                    f.f32(w);
                    f.f32(h);
                    // The rod's axis is written once, in the first sample, even if the object
                    // morphs.
                    if ((flags & 0x800) && k == 0) {
                        Point3 axis = q.axis;
                        qfx_convert_point(axis);
                        f.point(safe_normalize(axis));
                    }
                }
            }
            if (uvs) {
                // Overwrites the coordinates in the records, which is why the group averages had
                // to be finished earlier.
                for (effect_face& r : faces) {
                    record_uvs(r, *rm.mesh);
                    for (float v : r.uv)
                        f.f32(v);
                }
            }
        }
        if (transform)
            qfx_write_sampled_transform(f, node, t, save_parent);
    }
    if (motion.keyed)
        qfx_write_transform_part(f, node, start, end, save_parent, counts);
    f.end_chunk(chunk);

    // Counted after the chunk is complete, so a refused object does not enter these totals.
    counts.add(qfx_counts::objects, 1);
    counts.add(qfx_counts::faces, static_cast<uint32_t>(faces.size()));
    counts.add(qfx_counts::material_refs, static_cast<uint32_t>(ids.size()));
    counts.add(qfx_counts::normal_groups, static_cast<uint32_t>(groups.size()));
    counts.add(qfx_counts::group_members, members);
    counts.add(qfx_counts::object_samples, static_cast<uint32_t>(frames));
    counts.add(qfx_counts::uv_frames, (flags & 0x100) ? static_cast<uint32_t>(frames) : 1);
    if (!morph && !motion.keyed)
        counts.add(qfx_counts::transform_samples, static_cast<uint32_t>(frames));
    return true;
}
