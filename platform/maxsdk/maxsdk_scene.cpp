// The host's scene objects: parameter blocks, meshes, objects and primitives,
// materials and nodes.
#include "platform/maxsdk/maxsdk.h"
#include "platform/win32/win32_number.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// Holds the scene's objects, meshes, materials and node tree, and turns boxes and spheres into
// triangle meshes on request. Creation functions put sizes into an object's parameter block;
// ConvertToType has build_mesh read them back and returns a new TriObject, which the caller ends
// with DeleteMe. This counter tells how many such copies are alive. A TriObject answers with
// itself instead, so a result is not always a copy. Nodes own their object, while parent and child
// links are plain pointers; world transforms are found by climbing the parents.
std::atomic<int> live_converted{ 0 };

// Lines of a user-property text: "key = value"; keys without regard to case.
bool find_user_prop(const std::string& buffer, const std::string& key, std::string* value)
{
    size_t pos = 0;
    while (pos <= buffer.size()) {
        // Either character ends a line, so a CR LF pair gives an empty line between, which is
        // skipped for having no equals sign. The first line with the key wins.
        size_t end = buffer.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = buffer.size();
        std::string line = buffer.substr(pos, end - pos);
        pos = end + 1;
        size_t eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        size_t kb = line.find_first_not_of(" \t");
        // With the equals sign in column 0, eq - 1 would wrap to the largest size_t; 0 is used
        // instead, and the kb >= eq test then drops the line.
        size_t ke = line.find_last_not_of(" \t", eq == 0 ? 0 : eq - 1);
        if (kb == std::string::npos || kb >= eq || ke == std::string::npos || ke < kb)
            continue;
        // For " Mass = 12 ", kb is 1 and ke is 4, giving "Mass"; vb is 8 and ve is 9, giving "12".
        std::string k = line.substr(kb, ke - kb + 1);
        // Lengths are compared first, since strncasecmp over k's length alone would let "Mass"
        // match a longer key such as "MassScale".
        if (k.size() != key.size() || strncasecmp(k.c_str(), key.c_str(), k.size()) != 0)
            continue;
        // The search starts after the first equals sign, so later ones belong to the value: "a =
        // b=c" gives "b=c". A key with nothing behind it counts as found, with an empty value.
        size_t vb = line.find_first_not_of(" \t", eq + 1);
        size_t ve = line.find_last_not_of(" \t");
        *value = (vb == std::string::npos || ve < vb) ? std::string() : line.substr(vb, ve - vb + 1);
        return true;
    }
    return false;
}

} // namespace

// Parameter blocks -------------------------------------------------------------------

const IParamBlock::value* IParamBlock::find(int id, int tab_index) const
{
    // Negative numbers must go before the casts, which would turn them into huge indexes.
    if (id < 0 || tab_index < 0 || static_cast<size_t>(id) >= values_.size())
        return nullptr;
    const auto& tab = values_[static_cast<size_t>(id)];
    return static_cast<size_t>(tab_index) < tab.size() ? &tab[static_cast<size_t>(tab_index)] : nullptr;
}

IParamBlock::value& IParamBlock::make(int id, int tab_index)
{
    // Skipped ids get empty rows: setting id 2 in an empty block makes NumParams 3, yet find still
    // gives null for 0 and 1. The caller has ruled out negative numbers, and the returned
    // reference lasts until the next growth.
    if (values_.size() <= static_cast<size_t>(id))
        values_.resize(static_cast<size_t>(id) + 1);
    auto& tab = values_[static_cast<size_t>(id)];
    if (tab.size() <= static_cast<size_t>(tab_index))
        tab.resize(static_cast<size_t>(tab_index) + 1);
    return tab[static_cast<size_t>(tab_index)];
}

BOOL IParamBlock::GetValue(int id, TimeValue, float& v, Interval&, int tab_index) const
{
    const value* p = find(id, tab_index);
    // v is left as it was, so a caller can put a default there first, as build_mesh does with its
    // 16 segments.
    if (!p)
        return FALSE;
    v = p->is_int ? static_cast<float>(p->i) : p->f;
    return TRUE;
}

BOOL IParamBlock::GetValue(int id, TimeValue, int& v, Interval&, int tab_index) const
{
    const value* p = find(id, tab_index);
    if (!p)
        return FALSE;
    // a float parameter read as an int is cut toward zero and held to the int range
    v = p->is_int ? p->i : win32_float_to_int_checked(p->f);
    return TRUE;
}

void IParamBlock::SetValue(int id, float v, int tab_index)
{
    if (id < 0 || tab_index < 0)
        return;
    value& p = make(id, tab_index);
    // The last SetValue decides the type, so writing a float over an int parameter turns it into a
    // float one.
    p.is_int = false;
    p.f = v;
}

void IParamBlock::SetValue(int id, int v, int tab_index)
{
    if (id < 0 || tab_index < 0)
        return;
    value& p = make(id, tab_index);
    p.is_int = true;
    p.i = v;
}

// Meshes ----------------------------------------------------------------------------

MeshMap& Mesh::Map(int channel)
{
    // A channel out of range falls back to 0 here, while the const overload answers an empty map.
    if (channel < 0 || channel >= MAX_MESHMAPS)
        channel = 0;
    if (maps.size() <= static_cast<size_t>(channel))
        maps.resize(static_cast<size_t>(channel) + 1);
    return maps[static_cast<size_t>(channel)];
}

const MeshMap& Mesh::Map(int channel) const
{
    // One shared empty map, so that a reference can be returned without adding a channel to a
    // const mesh.
    static const MeshMap empty;
    if (channel < 0 || static_cast<size_t>(channel) >= maps.size())
        return empty;
    return maps[static_cast<size_t>(channel)];
}

BOOL Mesh::mapSupport(int channel) const
{
    return Map(channel).getNumFaces() > 0;
}

void Mesh::buildNormals()
{
    // Normals run parallel to the faces, one each, so this must be called again after faces or
    // vertices change.
    face_normals.resize(faces.size());
    for (size_t i = 0; i < faces.size(); i++) {
        const Face& f = faces[i];
        bool inside = f.v[0] < verts.size() && f.v[1] < verts.size() && f.v[2] < verts.size();
        if (!inside) {
            // A face that points past the vertices keeps its place with a default normal, so the
            // indexes still line up.
            face_normals[i] = {};
            continue;
        }
        Point3 a = verts[f.v[0]], b = verts[f.v[1]], c = verts[f.v[2]];
        // Counter-clockwise corners give a normal toward the viewer: (0,0,0), (1,0,0), (0,1,0)
        // have edges (1,0,0) and (-1,1,0), and their cross product is (0,0,1).
        face_normals[i] = Normalize(CrossProd(b - a, c - b));
    }
}

int BitArray::NumberSet() const
{
    int n = 0;
    for (bool b : bits_)
        n += b ? 1 : 0;
    return n;
}

void Mesh::DeepCopy(const Mesh* from, ChannelMask channels)
{
    // Copying from itself would be wasted work, and a null source leaves the mesh as it is.
    if (!from || from == this)
        return;
    if (channels & TOPO_CHANNEL)
        faces = from->faces;
    if (channels & GEOM_CHANNEL)
        verts = from->verts;
    // Normals come from both corners and positions, so either channel brings them along.
    if (channels & (TOPO_CHANNEL | GEOM_CHANNEL))
        face_normals = from->face_normals;
    if (channels & TEXMAP_CHANNEL)
        maps = from->maps;
    if (channels & SELECT_CHANNEL)
        vertSel = from->vertSel;
    if (channels & SUBSEL_TYPE_CHANNEL)
        selLevel = from->selLevel;
    if (channels & DISP_ATTRIB_CHANNEL)
        dispFlags = from->dispFlags;
}

void Mesh::buildBoundingBox()
{
    // Starting from a fresh box lets it shrink when vertices have moved inward or gone.
    box = Box3();
    for (const Point3& v : verts)
        for (int i = 0; i < 3; i++) {
            box.pmin[i] = std::min(box.pmin[i], v[i]);
            box.pmax[i] = std::max(box.pmax[i], v[i]);
        }
}

// Objects ---------------------------------------------------------------------------

Object::Object(SClass_ID super_class, Class_ID class_id) : super_class_(super_class), class_id_(class_id) {}

Object::~Object() = default;

int Object::CanConvertToType(Class_ID type) const
{
    // Just boxes and spheres have a mesh recipe in build_mesh; other plain objects answer no, even
    // for their own class.
    return type == TRIOBJ_CLASS_ID && (class_id_ == BOXOBJ_CLASS_ID || class_id_ == SPHERE_CLASS_ID);
}

Object* Object::ConvertToType(TimeValue, Class_ID type)
{
    if (!CanConvertToType(type))
        return nullptr;
    auto* tri = new TriObject();
    build_mesh(tri->mesh);
    // Marks the result as the caller's own copy, which DeleteMe checks. Each conversion builds a
    // separate mesh, so edits to it do not reach the source object.
    tri->converted_ = true;
    live_converted++;
    return tri;
}

void Object::DeleteMe()
{
    // A TriObject converted to itself may still belong to a node; deleting it here would make the
    // node delete it a second time.
    if (!converted_) {
        // the scene's own objects belong to their nodes
        assert1(__LINE__, __FILE__);
        return;
    }
    live_converted--;
    // The object is gone after this, so neither this method nor the caller may touch it again.
    delete this;
}

int Object::live_converted_count()
{
    return live_converted.load();
}

void Object::build_mesh(Mesh& mesh) const
{
    // Cleared first, so a class without a recipe ends with an empty mesh.
    mesh = Mesh();
    Interval valid;
    if (class_id_ == BOXOBJ_CLASS_ID) {
        // Parameters that were not set leave these zeros in place.
        float l = 0, w = 0, h = 0;
        params_.GetValue(0, 0, l, valid);
        params_.GetValue(1, 0, w, valid);
        params_.GetValue(2, 0, h, valid);
        // The bits of i choose the side: bit 0 for x, bit 1 for y, bit 2 for z. The base is
        // centred on the origin at z = 0. With width 10, length 20 and height 5, corner 5 is (5,
        // -10, 5).
        for (int i = 0; i < 8; i++)
            mesh.verts.push_back({ (i & 1) ? w / 2 : -w / 2, (i & 2) ? l / 2 : -l / 2, (i & 4) ? h : 0.0f });
        // the six sides as quads, counter-clockwise seen from outside:
        // bottom, top, front (-y), right (+x), back (+y), left (-x)
        static const uint32_t sides[6][4] = { { 0, 2, 3, 1 }, { 4, 5, 7, 6 }, { 0, 1, 5, 4 },
                                              { 1, 3, 7, 5 }, { 3, 2, 6, 7 }, { 2, 0, 4, 6 } };
        MeshMap& map = mesh.Map(1);
        for (int s = 0; s < 6; s++) {
            // Corners are shared between sides but texture vertices are not: each side adds four
            // of its own to show the whole 0 to 1 square. Side 2 starts at 8.
            uint32_t t0 = static_cast<uint32_t>(map.tv.size());
            map.tv.push_back({ 0, 0, 0 });
            map.tv.push_back({ 1, 0, 0 });
            map.tv.push_back({ 1, 1, 0 });
            map.tv.push_back({ 0, 1, 0 });
            const uint32_t* q = sides[s];
            // Both triangles share the diagonal 0-2 and keep the quad's direction: top side 4, 5,
            // 7, 6 becomes 4, 5, 7 and 7, 6, 4.
            uint32_t tri[2][3] = { { 0, 1, 2 }, { 2, 3, 0 } };
            for (auto& t : tri) {
                Face f;
                f.setVerts(q[t[0]], q[t[1]], q[t[2]]);
                // A separate bit per side, from 2 for side 0 to 64 for side 5, so no two sides
                // share a smoothing group and the edges stay hard.
                f.smGroup = 1u << (s + 1);
                f.setMatID(static_cast<uint16_t>(s));
                mesh.faces.push_back(f);
                map.tf.push_back({ { t0 + t[0], t0 + t[1], t0 + t[2] } });
            }
        }
    } else if (class_id_ == SPHERE_CLASS_ID) {
        float r = 0;
        int segs = 16;
        params_.GetValue(0, 0, r, valid);
        params_.GetValue(1, 0, segs, valid);
        // Four segments give two rings, the least that leaves one circle of vertices between the
        // poles.
        if (segs < 4)
            segs = 4;
        if (segs > 200)
            segs = 200;
        // Integer division, so an odd count loses its half: 5 segments give 2 rings. The default
        // 16 gives 8 rings, 114 vertices and 224 faces.
        int rings = segs / 2;
        const float pi = 3.14159265358979f;
        MeshMap& map = mesh.Map(1);
        mesh.verts.push_back({ 0, 0, r });
        map.tv.push_back({ 0.5f, 1, 0 });
        // The steps 0 and rings are the poles, which are single vertices added outside the loop.
        for (int i = 1; i < rings; i++) {
            float phi = pi * static_cast<float>(i) / static_cast<float>(rings);
            for (int j = 0; j < segs; j++) {
                float theta = 2 * pi * static_cast<float>(j) / static_cast<float>(segs);
                mesh.verts.push_back({ r * std::sin(phi) * std::cos(theta), r * std::sin(phi) * std::sin(theta),
                                       r * std::cos(phi) });
                map.tv.push_back({ static_cast<float>(j) / static_cast<float>(segs),
                                   1.0f - static_cast<float>(i) / static_cast<float>(rings), 0 });
            }
        }
        mesh.verts.push_back({ 0, 0, -r });
        map.tv.push_back({ 0.5f, 0, 0 });
        // The 1 skips the top pole, and the remainder closes the circle: with 16 segments ring(2,
        // 3) is 20, and ring(1, 16) is 1 again.
        auto ring = [segs](int i, int j) { return static_cast<uint32_t>(1 + (i - 1) * segs + (j % segs)); };
        uint32_t bottom = static_cast<uint32_t>(mesh.verts.size() - 1);
        auto add = [&mesh, &map](uint32_t a, uint32_t b, uint32_t c) {
            Face f;
            f.setVerts(a, b, c);
            f.smGroup = 1;
            mesh.faces.push_back(f);
            // Texture vertices were pushed in step with the mesh vertices, so the same three
            // indexes serve both. Adding one without the other would break this.
            map.tf.push_back({ { a, b, c } });
        };
        for (int j = 0; j < segs; j++) {
            add(0, ring(1, j), ring(1, j + 1));
            // Each square between two circles becomes two triangles. With two rings there is a
            // single circle, so the loop does not run and the caps meet.
            for (int i = 1; i + 1 < rings; i++) {
                add(ring(i, j), ring(i + 1, j), ring(i + 1, j + 1));
                add(ring(i + 1, j + 1), ring(i, j + 1), ring(i, j));
            }
            // The order is turned round compared with the top cap, so that these faces look
            // outward too.
            add(ring(rings - 1, j + 1), ring(rings - 1, j), bottom);
        }
    }
}

TriObject::TriObject() : Object(GEOMOBJECT_CLASS_ID, TRIOBJ_CLASS_ID) {}

int TriObject::CanConvertToType(Class_ID type) const
{
    return type == TRIOBJ_CLASS_ID;
}

Object* TriObject::ConvertToType(TimeValue, Class_ID type)
{
    // The object itself, not a copy: the caller should call DeleteMe only when the result differs
    // from the object it asked.
    return type == TRIOBJ_CLASS_ID ? this : nullptr;
}

void TriObject::build_mesh(Mesh& m) const
{
    m = mesh;
}

Object* CreateBoxObject(float length, float width, float height)
{
    auto* o = new Object(GEOMOBJECT_CLASS_ID, BOXOBJ_CLASS_ID);
    // Ids 0, 1 and 2 must stay in the order in which build_mesh reads them: length along y, width
    // along x, height along z.
    o->GetParamBlock()->SetValue(0, length);
    o->GetParamBlock()->SetValue(1, width);
    o->GetParamBlock()->SetValue(2, height);
    return o;
}

Object* CreateSphereObject(float radius, int segments)
{
    auto* o = new Object(GEOMOBJECT_CLASS_ID, SPHERE_CLASS_ID);
    o->GetParamBlock()->SetValue(0, radius);
    // Stored as an int next to the float radius, each by its own SetValue overload. The segment
    // count is limited when the mesh is built, not here.
    o->GetParamBlock()->SetValue(1, segments);
    return o;
}

Object* CreatePlainObject(SClass_ID super_class, Class_ID class_id)
{
    return new Object(super_class, class_id);
}

// Materials --------------------------------------------------------------------------

MtlBase::MtlBase(SClass_ID super_class, Class_ID class_id) : super_class_(super_class), class_id_(class_id) {}

MtlBase::~MtlBase() = default;

Mtl::Mtl(Class_ID class_id) : MtlBase(MATERIAL_CLASS_ID, class_id) {}

Mtl::~Mtl() = default;

Texmap* Mtl::GetSubTexmap(int i) const
{
    return i >= 0 && i < NTEXMAPS ? maps_[i] : nullptr;
}

void Mtl::SetSubTexmap(int i, Texmap* map)
{
    if (i >= 0 && i < NTEXMAPS)
        maps_[i] = map;
}

Mtl* Mtl::GetSubMtl(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < subs_.size() ? subs_[static_cast<size_t>(i)] : nullptr;
}

void Mtl::SetSubMtl(int i, Mtl* m)
{
    // The upper bound limits how far one call can grow the list.
    if (i < 0 || i > 9999)
        return;
    if (subs_.size() <= static_cast<size_t>(i))
        subs_.resize(static_cast<size_t>(i) + 1, nullptr);
    subs_[static_cast<size_t>(i)] = m;
}

IParamBlock* Mtl::GetParamBlock(int i)
{
    // The blocks live inside the material, so the pointer ends with it and must not be deleted.
    return i >= 0 && i < 4 ? &blocks_[i] : nullptr;
}

// Nodes -----------------------------------------------------------------------------

INode::INode() : tm_(std::make_unique<PRSControl>()) {}

INode::~INode()
{
    // Only the object is freed. Links to parent and children are the work of detach_child and
    // detach_children, which must run first if those relatives live on.
    delete object_;
}

INode* INode::GetChildNode(int i) const
{
    return i >= 0 && static_cast<size_t>(i) < children_.size() ? children_[static_cast<size_t>(i)] : nullptr;
}

void INode::AttachChild(INode* child)
{
    if (!child || child == this)
        return;
    // Leaving the old parent first keeps the child in one list at a time; attaching again to the
    // same parent moves it to the end. Its local transform stays, so its world place may change.
    if (INode* old = child->parent_) {
        auto& c = old->children_;
        for (size_t i = 0; i < c.size(); i++)
            if (c[i] == child) {
                c.erase(c.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
    }
    // The child must not be an ancestor of this node, since GetNodeTM climbs the parents until it
    // meets null.
    child->parent_ = this;
    children_.push_back(child);
}

void INode::detach_child(INode* child)
{
    auto it = std::find(children_.begin(), children_.end(), child);
    // A node that is not a child here keeps its parent.
    if (it == children_.end())
        return;
    child->parent_ = nullptr;
    children_.erase(it);
}

void INode::detach_children()
{
    for (INode* child : children_)
        child->parent_ = nullptr;
    children_.clear();
}

Matrix3 INode::GetNodeTM(TimeValue t) const
{
    Matrix3 local = tm_->local_tm(t);
    // The local matrix stands on the left, so it acts on a point first and the parents' transforms
    // follow.
    return parent_ ? local * parent_->GetNodeTM(t) : local;
}

Matrix3 INode::GetLocalTM(TimeValue t) const
{
    return tm_->local_tm(t);
}

float INode::GetVisibility(TimeValue t) const
{
    // Stays in force when no controller is set: the node is fully visible.
    float v = 1.0f;
    Interval valid = FOREVER;
    if (vis_)
        vis_->GetValue(t, &v, valid);
    return v;
}

void INode::SetVisController(Control* c)
{
    // Null removes the controller; one of another kind is ignored and the old one stays.
    if (!c || c->SuperClassID() == CTRL_FLOAT_CLASS_ID)
        vis_ = c;
}

Matrix3 INode::GetObjectTM(TimeValue t) const
{
    Matrix3 offset = ScaleMatrix(offset_scale_);
    Matrix3 rot;
    offset_rot_.MakeMatrix(rot);
    // Scale acts first, then rotation, then the move. With scale 2, no rotation and an offset of
    // 10 along x, the point x = 1 goes to 2 and then 12, before the node's own transform. Children
    // do not inherit this offset.
    offset = offset * rot * TransMatrix(offset_pos_);
    return offset * GetNodeTM(t);
}

void INode::SetNodeTM(TimeValue t, const Matrix3& local)
{
    Matrix3 m = local;
    // The controller holds the transform relative to the parent, so GetNodeTM of a child answers
    // this matrix multiplied by its parent's.
    tm_->SetValue(t, &m);
}


void INode::SetObjectRef(Object* object)
{
    // Setting the same object again must not free it. Otherwise the node takes ownership and the
    // old object goes, so pointers to it end here; null just frees it.
    if (object_ != object)
        delete object_;
    object_ = object;
}

BOOL INode::GetUserPropString(const TSTR& key, TSTR& value) const
{
    // When the key is missing, value is not written.
    return find_user_prop(user_props_, key, &value) ? TRUE : FALSE;
}

BOOL INode::GetUserPropInt(const TSTR& key, int& value) const
{
    std::string text;
    if (!find_user_prop(user_props_, key, &text))
        return FALSE;
    // the leading whole number of the text, held to the int range
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    // "12abc" gives 12 and "3000000000" gives 2147483647. Text without a leading number gives 0,
    // still with TRUE, since the key was found.
    value = v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
    return TRUE;
}

BOOL INode::GetUserPropFloat(const TSTR& key, float& value) const
{
    std::string text;
    if (!find_user_prop(user_props_, key, &text))
        return FALSE;
    // Text that does not start with a number gives 0 here as well.
    value = static_cast<float>(std::atof(text.c_str()));
    return TRUE;
}

BOOL INode::UserPropExists(const TSTR& key) const
{
    std::string text;
    // A key with an empty value exists too.
    return find_user_prop(user_props_, key, &text) ? TRUE : FALSE;
}
