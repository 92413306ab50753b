// How a mesh object or chain carries its motion: vertices per sample, the whole
// transform per sample (an animated ancestor), or key tracks of its own controllers.
#include "tools/effectwright/effectwright.h"

#include "platform/win32/win32_number.h"

#include <cmath>
#include <cstring>

namespace {

// One prepared key. prepare_track fills in and out with the host's raw tangents, and fix_tangents
// then turns them into offsets from value, which is the form write_vector_keys expects.
struct qfx_key {
    TimeValue time;
    Point3 value, in, out;
    int in_type, out_type;
};

// The keys of one track inside the range are prepared here, one track at a time
// (it grows with the track; a track of any length fits).
std::vector<qfx_key> key_scratch;

// key_scratch is declared above key_scratch_ready in the same file, so it is already constructed
// when this runs during static initialisation. Moving the flag above the vector would break that.
void init_key_scratch()
{
    key_scratch.reserve(100);
}

const bool key_scratch_ready = (init_key_scratch(), true);

// Tells whether one track has the wanted controller class and at least one key. A null controller
// leaves *examine_next alone, so the caller goes on to the next track. A controller of another
// class clears it, which ends the look at that node.
bool keyed_with_keys(Control* c, Class_ID need, bool* examine_next)
{
    if (!c)
        return false;
    if (c->ClassID() != need) {
        *examine_next = false;
        return false;
    }
    IKeyControl* keys = GetKeyControlInterface(c);
    return keys && keys->GetNumKeys() > 0;
}

// First and last key index inside [start, end]; count 0 when none.
int keys_in_range(Control* c, TimeValue start, TimeValue end, int* first)
{
    *first = -1;
    IKeyControl* keys = GetKeyControlInterface(c);
    if (!keys)
        return 0;
    int last = -1;
    // The break relies on keys stored in time order, and the result counts a contiguous run of
    // indices. With keys at 0, 100, 200 and 300 and a range of 100 to 200, first is 1, last is 2
    // and the count is 2. Both range ends are inclusive.
    for (int i = 0; i < keys->GetNumKeys(); i++) {
        IBezPoint3Key probe;
        ITCBRotKey rot;
        IBezScaleKey scale;
        // GetKey fills a structure of the controller's own key type, so the buffer has to match
        // the class. Afterwards only the time, common to all three through IKey, is read.
        IKey* k = c->ClassID() == TCB_ROTATION_CLASS_ID ? static_cast<IKey*>(&rot)
                  : c->ClassID() == BEZIER_SCALE_CLASS_ID ? static_cast<IKey*>(&scale)
                                                          : static_cast<IKey*>(&probe);
        keys->GetKey(i, k);
        if (k->time > end)
            break;
        if (k->time >= start) {
            last = i;
            if (*first < 0)
                *first = i;
        }
    }
    return last < 0 ? 0 : last - *first + 1;
}

Matrix3 keyed_node_tm(INode* node, TimeValue t, bool save_parent)
{
    // The object transform is the object offset followed by the node transform, so multiplying by
    // the inverse offset on the left leaves the node transform alone. The offset is written
    // separately by qfx_write_transform_part and would count twice if it stayed in here.
    Matrix3 m = Inverse(qfx_offset_matrix(node)) * node->GetObjectTM(t);
    if (save_parent && node->GetParentNode())
        m = m * Inverse(node->GetParentNode()->GetNodeTM(t));
    return m;
}

// Turns the tangents of a whole track into Bezier handle offsets, according to each key's tangent
// type. It needs the keys in time order. Neighbours are read for value and time alone, which this
// loop does not change, so working in place is fine.
void fix_tangents(std::vector<qfx_key>& keys)
{
    size_t n = keys.size();
    for (size_t i = 0; i < n; i++) {
        qfx_key k = keys[i];
        // The first key has no predecessor and the last no successor. Forced to linear, with the
        // key standing in for its own missing neighbour, the outer handle comes out as zero.
        if (i == 0)
            k.in_type = BEZKEY_LINEAR;
        if (i == n - 1)
            k.out_type = BEZKEY_LINEAR;
        const qfx_key& prev = i == 0 ? k : keys[i - 1];
        const qfx_key& next = i == n - 1 ? k : keys[i + 1];
        switch (k.in_type) {
        // A linear handle reaches a third of the way to the neighbour: from value 0 to value 3 the
        // offset is 1. The fast type doubles that to 2, and the slow type gives 0.
        case BEZKEY_LINEAR: k.in = (prev.value - k.value) * (1.0f / 3.0f); break;
        case BEZKEY_FAST: k.in = (prev.value - k.value) * (1.0f / 3.0f) * 2.0f; break;
        case BEZKEY_SLOW: k.in = Point3(); break;
        // A smooth tangent is a slope over time, so a third of the gap to the neighbour scales it
        // to an offset: with keys 480 ticks apart it is multiplied by 160. Other types keep the
        // host's tangent as it is.
        case BEZKEY_SMOOTH: k.in = k.in * (static_cast<float>(k.time - prev.time) / 3.0f); break;
        default: break;
        }
        switch (k.out_type) {
        case BEZKEY_LINEAR: k.out = (next.value - k.value) * (1.0f / 3.0f); break;
        case BEZKEY_FAST: k.out = (next.value - k.value) * (1.0f / 3.0f) * 2.0f; break;
        case BEZKEY_SLOW: k.out = Point3(); break;
        case BEZKEY_SMOOTH: k.out = k.out * (static_cast<float>(next.time - k.time) / 3.0f); break;
        default: break;
        }
        keys[i] = k;
    }
}

// Position (scale = false) or scale track: the keys inside [start, end], values from
// the node transform at each key's time, tangents fixed.
void prepare_track(INode* node, Control* c, TimeValue start, TimeValue end, bool scale, bool save_parent)
{
    // The scratch is shared by the tracks, so a prepared track has to be written out before the
    // next one is prepared.
    key_scratch.clear();
    IKeyControl* keys = GetKeyControlInterface(c);
    if (!keys)
        return;
    for (int i = 0; i < keys->GetNumKeys(); i++) {
        IBezPoint3Key pk;
        IBezScaleKey sk;
        // GetKey writes through k into pk or sk, and the tangents are read from that same
        // structure further down.
        IKey* k = scale ? static_cast<IKey*>(&sk) : static_cast<IKey*>(&pk);
        keys->GetKey(i, k);
        if (k->time < start || k->time > end)
            continue;
        qfx_key q;
        q.time = k->time;
        Point3 p, s;
        Quat r;
        Matrix3 m = keyed_node_tm(node, k->time, save_parent);
        // Values come from the evaluated node transform, not from the key, so with save_parent
        // they are relative to the parent. Tangents and their types still come from the key
        // itself.
        DecomposeMatrix(m, p, r, s);
        q.value = scale ? s : p;
        q.in = scale ? sk.intan : pk.intan;
        q.out = scale ? sk.outtan : pk.outtan;
        q.in_type = GetInTanType(k->flags);
        q.out_type = GetOutTanType(k->flags);
        key_scratch.push_back(q);
    }
    fix_tangents(key_scratch);
}

// Scale values and their handles go through the axis exchange without the unit or
// the signs (a scale is a factor, not a position).
Point3 scale_axes(Point3 p)
{
    return { p.x, p.z, p.y };
}

// Writes the prepared keys: times from `start`, values and the Bezier control points
// the engine evaluates (value + tangent), in game space.
void write_vector_keys(qfx_file& f, bool scale)
{
    for (const qfx_key& k : key_scratch) {
        Point3 v = k.value, in = k.value + k.in, out = k.value + k.out;
        if (scale) {
            // The handles are added after the value is converted, with y and z exchanged to match:
            // a handle of (1, 2, 3) is added as (1, 3, 2). For positions the full control points
            // are converted instead, since they are points themselves.
            qfx_abs_point(v);
            in = v + scale_axes(k.in);
            out = v + scale_axes(k.out);
        } else {
            qfx_convert_point(v);
            qfx_convert_point(in);
            qfx_convert_point(out);
        }
        f.i32(k.time);
        f.point(v);
        f.point(in);
        f.point(out);
    }
}

// Eases of the host run from 0 to 50; the engine keeps a signed byte of 127ths.
float ease_value(float host)
{
    // A host ease of 25 gives 63.5 and 50 gives 127. Results outside 0 to 127 are clamped to the
    // nearer end.
    float v = host / 50.0f * 127.0f;
    return v < 0.0f ? 0.0f : v > 127.0f ? 127.0f : v;
}

} // namespace

bool qfx_has_animated_ancestor(INode* node)
{
    // The walk starts at the parent, so the node's own keys do not count, and it stops before the
    // scene root. An ancestor without a transform controller is passed over.
    for (INode* a = node->GetParentNode(); a && !a->IsRootNode(); a = a->GetParentNode()) {
        Control* tm = a->GetTMController();
        if (!tm)
            continue;
        bool examine = true;
        if (keyed_with_keys(tm->GetPositionController(), BEZIER_POSITION_CLASS_ID, &examine))
            return true;
        if (examine && keyed_with_keys(tm->GetRotationController(), TCB_ROTATION_CLASS_ID, &examine))
            return true;
        if (examine && keyed_with_keys(tm->GetScaleController(), BEZIER_SCALE_CLASS_ID, &examine))
            return true;
    }
    return false;
}

bool qfx_prepare_motion(INode* node, TimeValue start, TimeValue end, bool morph, qfx_motion* motion)
{
    motion->morph = morph;
    // Vertex samples take precedence, then an animated ancestor selects sampled transforms. In
    // both cases the node's own tracks are not written as keys, so the checks below are skipped
    // and the node is accepted.
    motion->keyed = !morph && !qfx_has_animated_ancestor(node);
    if (!motion->keyed)
        return true;
    Control* tm = node->GetTMController();
    struct track {
        Control* c;
        Class_ID need;
        const char* wrong;
        const char* one;
        const char* many;
    } tracks[3] = {
        { tm ? tm->GetPositionController() : nullptr, BEZIER_POSITION_CLASS_ID,
          "Translation controller must be a bezier controller!", "Only one translation key found between frames %d and %d!",
          "Too many translation keys between frames %d and %d! (%d, at most %d)" },
        { tm ? tm->GetRotationController() : nullptr, TCB_ROTATION_CLASS_ID,
          "Rotation controller must be a TCB controller!", "Only one rotation key found between frames %d and %d!",
          "Too many rotation keys between frames %d and %d! (%d, at most %d)" },
        { tm ? tm->GetScaleController() : nullptr, BEZIER_SCALE_CLASS_ID,
          "Scale controller must be a bezier controller!", "Only one scale key found between frames %d and %d!",
          "Too many scale keys between frames %d and %d! (%d, at most %d)" },
    };
    // The first failing track shows its error and refuses the node. A missing controller passes,
    // and so does a track without keys in the range, because qfx_write_transform_part makes up one
    // key for it. Exactly one key in the range is refused.
    for (const track& k : tracks) {
        if (!k.c)
            continue;
        if (k.c->ClassID() != k.need) {
            qfx_node_error(node, k.wrong);
            return false;
        }
        int first;
        int n = keys_in_range(k.c, start, end, &first);
        int tpf = GetTicksPerFrame();
        // Ticks become frame numbers for the messages: at 160 ticks per frame, tick 4800 is frame
        // 30. Fractions are cut off.
        int from = static_cast<int>(static_cast<float>(start) / tpf), to = static_cast<int>(static_cast<float>(end) / tpf);
        if (n == 1) {
            qfx_node_errorf(node, k.one, from, to);
            return false;
        }
        // the engine keeps a track's key count in 16 bits
        if (n > QFX_MAX_KEYS) {
            qfx_node_errorf(node, k.many, from, to, n, QFX_MAX_KEYS);
            return false;
        }
    }
    return true;
}

// Writes the object offset, then the position, rotation and scale tracks, each as a key count
// followed by its keys. A key takes 40 bytes in all three tracks. Call it for nodes that
// qfx_prepare_motion marked as keyed, since that is where controller classes and key counts are
// checked.
void qfx_write_transform_part(qfx_file& f, INode* node, TimeValue start, TimeValue end, bool save_parent,
                              qfx_counts& counts)
{
    Point3 op, os;
    Quat oq;
    DecomposeMatrix(qfx_offset_matrix(node), op, oq, os);
    qfx_convert_point(op);
    qfx_convert_quat(oq);
    qfx_abs_point(os);
    f.point(op);
    f.quat(oq);
    f.point(os);

    Control* tm = node->GetTMController();
    Control* pos = tm ? tm->GetPositionController() : nullptr;
    Control* rot = tm ? tm->GetRotationController() : nullptr;
    Control* scl = tm ? tm->GetScaleController() : nullptr;
    Point3 p0, s0;
    Quat q0;
    // The pose at the start of the range supplies the value of any track that has no keys there.
    DecomposeMatrix(keyed_node_tm(node, start, save_parent), p0, q0, s0);

    // A track without keys in the range is one key at the element's start, whose time
    // field holds the start tick itself (real keys count from the start).
    auto synthesised = [&](bool scale) {
        // With zero handles both control points written equal the value. The key bypasses
        // fix_tangents, so its type fields are not consulted.
        key_scratch.assign(1, qfx_key{ start, scale ? s0 : p0, Point3(), Point3(), 0, 0 });
    };
    // The loop visits position (0) and scale (2), and the rotation track is written at the end of
    // the first pass. That keeps the order position, rotation, scale in the file.
    for (int which = 0; which < 3; which += 2) {
        bool scale = which == 2;
        Control* c = scale ? scl : pos;
        int first;
        if (c && keys_in_range(c, start, end, &first) > 0) {
            prepare_track(node, c, start, end, scale, save_parent);
            for (qfx_key& k : key_scratch)
                k.time -= start;
        } else {
            synthesised(scale);
        }
        f.u32(static_cast<uint32_t>(key_scratch.size()));
        write_vector_keys(f, scale);
        counts.add(scale ? qfx_counts::scale_keys : qfx_counts::position_keys,
                   static_cast<uint32_t>(key_scratch.size()));
        if (which == 0) {
            // rotation keys, straight from the host's keys
            int first_rot;
            int n = rot ? keys_in_range(rot, start, end, &first_rot) : 0;
            IKeyControl* keys = rot ? GetKeyControlInterface(rot) : nullptr;
            if (n > 0 && keys) {
                f.u32(static_cast<uint32_t>(n));
                for (int i = first_rot; i < first_rot + n; i++) {
                    ITCBRotKey k;
                    keys->GetKey(i, &k);
                    // The rotation is taken from the node transform at the key's time, like the
                    // vector values, while tension, continuity, bias and eases come from the
                    // host's key.
                    Quat q(keyed_node_tm(node, k.time, save_parent));
                    q.Normalize();
                    qfx_convert_quat(q);
                    f.i32(k.time - start);
                    f.quat(q);
                    f.f32(k.tens);
                    f.f32(k.cont);
                    f.f32(k.bias);
                    f.f32(ease_value(k.easeIn));
                    f.f32(ease_value(k.easeOut));
                }
            } else {
                // Setting n to 1 keeps the rotation count in step with the single key written
                // here. The five zeros fill the places of tension, continuity, bias and the two
                // eases.
                n = 1;
                Quat q = q0;
                q.Normalize();
                qfx_convert_quat(q);
                f.u32(1);
                f.i32(start);
                f.quat(q);
                for (int i = 0; i < 5; i++)
                    f.f32(0.0f);
            }
            counts.add(qfx_counts::rotation_keys, static_cast<uint32_t>(n));
        }
    }
    counts.add(qfx_counts::keyed_objects, 1);
}

void qfx_write_sampled_transform(qfx_file& f, INode* node, TimeValue t, bool save_parent)
{
    Point3 p, s;
    Quat q;
    // The object offset is already part of this transform, so unlike the keyed form no separate
    // offset is written.
    DecomposeMatrix(qfx_object_tm(node, t, save_parent), p, q, s);
    qfx_convert_point(p);
    qfx_convert_quat(q);
    qfx_abs_point(s);
    f.point(p);
    f.quat(q);
    f.point(s);
}

// Changes the caller's points: on return they are relative to centre. Centre and points are
// written without axis or unit conversion, so both must already be in the space the file needs.
void qfx_write_vertex_block(qfx_file& f, std::vector<Point3>& points, const Point3& centre)
{
    // The starting extent of 0.1 keeps the scale above zero for flat or empty input, so the
    // division below is defined.
    Point3 extent(0.1f, 0.1f, 0.1f);
    for (Point3& p : points) {
        for (int a = 0; a < 3; a++) {
            // The extent is the largest distance from centre on each axis, whichever side it lies
            // on. With centre 10 and points at 4 and 12 the distances are 6 and 2, so the extent
            // is 6.
            float d = std::fabs(p[a] - centre[a]);
            p[a] = p[a] - centre[a];
            if (d > extent[a])
                extent[a] = d;
        }
    }
    // Copying the bit pattern gives exactly this float, with no rounding from a decimal literal.
    uint32_t bits = 0x38000100u;
    float inv;
    std::memcpy(&inv, &bits, 4);
    Point3 scale = extent * inv;
    f.point(centre);
    f.point(scale);
    for (const Point3& p : points)
        for (int a = 0; a < 3; a++) {
            // Each value is the centred coordinate counted in steps of scale, so value times scale
            // plus centre gives the position back, up to rounding. The limits passed are symmetric
            // and fit 16 bits.
            f.i16(static_cast<int16_t>(win32_float_to_int_checked(p[a] / scale[a], -32767, 32767)));
        }
}
