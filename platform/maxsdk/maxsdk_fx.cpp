// Effect scene objects: views, morphing meshes, shapes, lights; the property-set
// view of the file properties; animated material values.
#include "platform/maxsdk/maxsdk.h"

#include <algorithm>

View::~View() = default;

// Only objects whose superclass is GEOMOBJECT_CLASS_ID give a mesh. For those, a new Mesh is
// filled by build_mesh and needDelete is TRUE, so the caller must delete it. Others return null
// with needDelete FALSE.
Mesh* Object::GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete)
{
    needDelete = FALSE;
    if (SuperClassID() != GEOMOBJECT_CLASS_ID)
        return nullptr;
    auto* mesh = new Mesh();
    build_mesh(*mesh);
    needDelete = TRUE;
    return mesh;
}

INode* INode::GetBoundWarp(int i) const
{
    return i >= 0 && i < NumBoundWarps() ? warps_[static_cast<size_t>(i)] : nullptr;
}

// Relies on keys being in ascending tick order. Times outside the keys hold the nearest end value,
// and a track without keys gives `constant`.
float float_track::at(TimeValue t) const
{
    if (keys.empty())
        return constant;
    if (t <= keys.front().first)
        return keys.front().second;
    if (t >= keys.back().first)
        return keys.back().second;
    size_t k = 1;
    // The end checks above leave t strictly between the first and last key, so the loop stops in
    // range with a.first < t <= b.first, and the divisor below is above zero. Keys (0, 1.0) and
    // (100, 3.0) at t = 25 give u = 0.25 and the value 1.5.
    while (keys[k].first < t)
        k++;
    const auto& a = keys[k - 1];
    const auto& b = keys[k];
    // tick differences in 64 bits: keys may lie the whole tick range apart
    float u = static_cast<float>(static_cast<int64_t>(t) - a.first) /
              static_cast<float>(static_cast<int64_t>(b.first) - a.first);
    return a.second + (b.second - a.second) * u;
}

// Morphing meshes ----------------------------------------------------------------------

bool MorphObject::add_target(TimeValue t, const std::vector<Point3>& verts)
{
    if (static_cast<int>(verts.size()) != mesh.getNumVerts())
        return false;
    // Finds the first target at or after t. An equal tick is overwritten and otherwise the new one
    // goes in front of it, so ticks stay ascending and unique, as the search in GetRenderMesh
    // needs.
    auto at = std::find_if(targets_.begin(), targets_.end(), [t](const auto& e) { return e.first >= t; });
    if (at != targets_.end() && at->first == t)
        at->second = verts;
    else
        targets_.insert(at, { t, verts });
    return true;
}

Mesh* MorphObject::GetRenderMesh(TimeValue t, INode*, View&, BOOL& needDelete)
{
    // Works on a copy, so the editable mesh keeps its built positions. The caller owns the copy on
    // each path, including the early return without targets, which keeps the face normals too.
    auto* m = new Mesh(mesh);
    needDelete = TRUE;
    if (targets_.empty())
        return m;
    if (t <= targets_.front().first) {
        m->verts = targets_.front().second;
    } else if (t >= targets_.back().first) {
        m->verts = targets_.back().second;
    } else {
        size_t k = 1;
        while (targets_[k].first < t)
            k++;
        const auto& a = targets_[k - 1];
        const auto& b = targets_[k];
        // tick differences in 64 bits: targets may lie the whole tick range apart
        float u = static_cast<float>(static_cast<int64_t>(t) - a.first) /
                  static_cast<float>(static_cast<int64_t>(b.first) - a.first);
        // Indexing both targets by the mesh's vertex number relies on add_target having refused
        // other vertex counts.
        for (size_t i = 0; i < m->verts.size(); i++)
            m->verts[i] = a.second[i] + (b.second[i] - a.second[i]) * u;
    }
    // The copied normals belong to the unmorphed positions, so they are dropped once the vertices
    // have been replaced.
    m->face_normals.clear();
    return m;
}

// Shapes ----------------------------------------------------------------------------

ShapeObject::ShapeObject() : Object(SHAPE_CLASS_ID, Class_ID(0x12, 0)) {}

BOOL ShapeObject::CurveClosed(TimeValue, int c) const
{
    return c >= 0 && c < NumberOfCurves() && curves_[static_cast<size_t>(c)].closed;
}

// A bad curve index or fewer than two points gives 0, which InterpPiece3D takes as nothing to
// evaluate. Four points make 3 pieces when open and 4 when closed.
int ShapeObject::NumberOfPieces(TimeValue, int c) const
{
    if (c < 0 || c >= NumberOfCurves())
        return 0;
    const curve& k = curves_[static_cast<size_t>(c)];
    int n = static_cast<int>(k.points.size());
    if (n < 2)
        return 0;
    return k.closed ? n : n - 1;
}

Point3 ShapeObject::InterpPiece3D(TimeValue t, int c, int piece, float param, int) const
{
    int pieces = NumberOfPieces(t, c);
    if (pieces == 0 || piece < 0 || piece >= pieces)
        return {};
    const curve& k = curves_[static_cast<size_t>(c)];
    size_t n = k.points.size();
    const Point3& a = k.points[static_cast<size_t>(piece)];
    // The modulo matters only for the last piece of a closed curve: with 4 points, piece 3 runs
    // from point 3 to point (3 + 1) % 4 = 0.
    const Point3& b = k.points[(static_cast<size_t>(piece) + 1) % n];
    float u = std::clamp(param, 0.0f, 1.0f);
    return a + (b - a) * u;
}

int ShapeObject::add_curve(bool closed)
{
    curves_.push_back({ closed, {} });
    return NumberOfCurves() - 1;
}

void ShapeObject::add_point(int c, const Point3& p)
{
    if (c >= 0 && c < NumberOfCurves())
        curves_[static_cast<size_t>(c)].points.push_back(p);
}

// Lights -----------------------------------------------------------------------------

LightObject::LightObject(Class_ID class_id) : Object(LIGHT_CLASS_ID, class_id) {}

// Keeps keys_ in ascending tick order with one state per tick, which EvalLightState depends on. A
// second key at the same tick replaces the first.
void LightObject::add_key(TimeValue t, const LightState& s)
{
    auto at = std::find_if(keys_.begin(), keys_.end(), [t](const auto& e) { return e.first >= t; });
    if (at != keys_.end() && at->first == t)
        at->second = s;
    else
        keys_.insert(at, { t, s });
}

// On REF_FAIL neither `valid` nor `ls` is written, so callers must check the result before reading
// them.
RefResult LightObject::EvalLightState(TimeValue t, Interval& valid, LightState* ls)
{
    if (!ls || std::find(failing_.begin(), failing_.end(), t) != failing_.end())
        return REF_FAIL;
    // With keys the result is claimed for this one tick only, even where an end key is held. Only
    // a light without keys is valid FOREVER.
    valid = Interval(t, t);
    if (keys_.empty()) {
        *ls = state_;
        valid = FOREVER;
    } else if (t <= keys_.front().first) {
        *ls = keys_.front().second;
    } else if (t >= keys_.back().first) {
        *ls = keys_.back().second;
    } else {
        size_t k = 1;
        while (keys_[k].first < t)
            k++;
        const LightState& a = keys_[k - 1].second;
        const LightState& b = keys_[k].second;
        float u = static_cast<float>(static_cast<int64_t>(t) - keys_[k - 1].first) /
                  static_cast<float>(static_cast<int64_t>(keys_[k].first) - keys_[k - 1].first);
        *ls = a;
        // `ls` already holds the whole earlier key, so only the fields assigned from here on are
        // blended. Intensities 1 and 3 at ticks 0 and 100 give 1.5 at tick 25.
        ls->color = { a.color.r + (b.color.r - a.color.r) * u, a.color.g + (b.color.g - a.color.g) * u,
                      a.color.b + (b.color.b - a.color.b) * u };
        ls->intens = a.intens + (b.intens - a.intens) * u;
        ls->attenEnd = a.attenEnd + (b.attenEnd - a.attenEnd) * u;
    }
    return REF_SUCCEED;
}

// File properties ----------------------------------------------------------------------

namespace {

const char* summary_property_name(ULONG id)
{
    switch (id) {
    case PIDSI_TITLE: return "Title";
    case PIDSI_SUBJECT: return "Subject";
    case PIDSI_AUTHOR: return "Author";
    case PIDSI_KEYWORDS: return "Keywords";
    case PIDSI_COMMENTS: return "Comments";
    default: return nullptr;
    }
}

} // namespace

// The index returned is the property id itself, which GetPropertyVariant turns back into a name. A
// property that has no stored value gives -1, like an unsupported set or id.
int Interface::FindProperty(int property_set, const PROPSPEC* spec) const
{
    if (property_set != PROPSET_SUMMARYINFO || !spec || spec->ulKind != PRSPEC_PROPID)
        return -1;
    const char* name = summary_property_name(spec->propid);
    return name && GetFileProperty(name) ? static_cast<int>(spec->propid) : -1;
}

const PROPVARIANT* Interface::GetPropertyVariant(int property_set, int index) const
{
    // One value per thread is reused, so the returned pointer is good only until the next call on
    // that thread, and a failing call clears it as well. The text is not copied: it belongs to the
    // host's property table.
    thread_local PROPVARIANT value;
    value = PROPVARIANT();
    if (property_set != PROPSET_SUMMARYINFO || index < 0)
        return nullptr;
    const char* name = summary_property_name(static_cast<ULONG>(index));
    const char* text = name ? GetFileProperty(name) : nullptr;
    if (!text)
        return nullptr;
    value.vt = VT_LPSTR;
    value.pszVal = text;
    return &value;
}
