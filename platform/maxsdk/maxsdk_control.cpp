// Controllers: keyed tracks (Bezier float, position and scale, linear position, TCB
// rotation), their key interface, and the transform controller of a node.
#include "platform/maxsdk/maxsdk_internal.h"

#include <algorithm>
#include <cmath>

namespace {

// Evaluates animation tracks at a given time and combines them into a node's local matrix. The
// keyed_control template owns the key list and its editing, while its subclasses compute the value
// between two keys that segment finds by binary search. That search needs keys in time order:
// AppendKey keeps the order, but after SetKey or SetNumKeys changes it the caller must call
// SortKeys. PRSControl asks its position, rotation and scale tracks for their values through
// Control::GetValue, and falls back on its base matrix for an absent track.
Point3 log_vector(const Quat& q)
{
    return { q.x, q.y, q.z };
}

// The way back from log_vector: with w at 0 the vector is a pure quaternion, whose exponential is
// a rotation.
Quat exp_vector(const Point3& v)
{
    return Exp({ v.x, v.y, v.z, 0 });
}

// The fraction of the way from t0 to t1 (t0 < t1), in double so that no tick
// difference overflows.
float fraction(TimeValue t, TimeValue t0, TimeValue t1)
{
    // With keys in time order, segment gives two keys with t0 < t1, so the divisor is not zero.
    // For keys at 0 and 4800, t = 1200 gives 0.25.
    double u = (static_cast<double>(t) - t0) / (static_cast<double>(t1) - t0);
    return static_cast<float>(u < 0.0 ? 0.0 : u > 1.0 ? 1.0 : u);
}

float bezier(float p0, float p1, float p2, float p3, float u)
{
    // The four weights sum to 1. At u = 0 only p0 counts and at u = 1 only p3; at 0.5 they are
    // 1/8, 3/8, 3/8 and 1/8.
    float v = 1.0f - u;
    return v * v * v * p0 + 3.0f * v * v * u * p1 + 3.0f * v * u * u * p2 + u * u * u * p3;
}

// One class for every keyed track: the key record type K, the value type V and how
// a segment is evaluated (`value`) differ; the key list, its order, the key
// interface, the value of a track without keys and getting and setting are shared.
template <class K, class V>
class keyed_control : public Control, public IKeyControl {
public:
    // The kind must be the one that K's constructor sets, because the casts from IKey to K rest on
    // comparing the two.
    keyed_control(SClass_ID super_class, Class_ID class_id, key_kind kind, V constant = V())
        : Control(super_class, class_id), constant_(constant), kind_(kind)
    {
    }

    virtual V value(TimeValue t) const = 0;

    // The caller's pointer must address a V; nothing here can check that, so it has to pick the
    // type by the super class.
    void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod) override
    {
        if (!val)
            return;
        *static_cast<V*>(val) = value(t);
        narrow(t, valid);
    }

    void SetValue(TimeValue t, void* val, int, GetSetMethod) override
    {
        if (!val)
            return;
        V v = *static_cast<V*>(val);
        if (keys_.empty())
            constant_ = v;
        else
            key_at(t, K()).val = v;
    }

    // The cast matters: IKeyControl is the second base and has its own address within the object,
    // and GetKeyControlInterface casts the void pointer straight back to that type.
    void* GetInterface(ULONG id) override { return id == I_KEYCONTROL ? static_cast<IKeyControl*>(this) : nullptr; }

    int GetNumKeys() override { return static_cast<int>(keys_.size()); }

    void SetNumKeys(int n) override
    {
        if (n < 0 || static_cast<size_t>(n) > MAX_KEYS) {
            assert1(__LINE__, __FILE__);
            return;
        }
        // Added keys copy the last one, time included, or are default keys at time 0 in an empty
        // track. Callers then fill them in with SetKey.
        K filler = keys_.empty() ? K() : keys_.back();
        keys_.resize(static_cast<size_t>(n), filler);
    }

    void GetKey(int i, IKey* key) override
    {
        if (!usable(i, key))
            return;
        *static_cast<K*>(key) = keys_[static_cast<size_t>(i)];
    }

    void SetKey(int i, IKey* key) override
    {
        if (!usable(i, key))
            return;
        // The key stays at index i even if its time changed, so the list may be out of order until
        // SortKeys runs.
        keys_[static_cast<size_t>(i)] = *static_cast<K*>(key);
    }

    int AppendKey(IKey* key) override
    {
        if (!key || key->kind() != kind_ || keys_.size() >= MAX_KEYS) {
            assert1(__LINE__, __FILE__);
            return -1;
        }
        const K& k = *static_cast<K*>(key);
        // Finds the first key not before the new one. With keys at 0, 100 and 200, a key at 100
        // replaces index 1 and a key at 150 is inserted at index 2.
        auto at = std::lower_bound(keys_.begin(), keys_.end(), k.time,
                                   [](const K& a, TimeValue t) { return a.time < t; });
        if (at != keys_.end() && at->time == k.time)
            *at = k;
        else
            at = keys_.insert(at, k);
        return static_cast<int>(at - keys_.begin());
    }

    void SortKeys() override
    {
        // Stable, so keys that share a time keep their relative order.
        std::stable_sort(keys_.begin(), keys_.end(), [](const K& a, const K& b) { return a.time < b.time; });
    }

protected:
    static constexpr size_t MAX_KEYS = 100000;
    std::vector<K> keys_;
    V constant_;

    // The segment that t falls in: -1 before the first key (or without keys), n - 1
    // at or after the last; else k with key k at or before t and key k + 1 after it.
    int segment(TimeValue t) const
    {
        if (keys_.empty() || t < keys_.front().time)
            return -1;
        // With keys at 0, 100 and 200: t = 0 gives 0, t = 150 gives 1 and t = 200 gives 2. A key
        // exactly at t therefore starts the segment.
        auto after = std::upper_bound(keys_.begin(), keys_.end(), t,
                                      [](TimeValue v, const K& a) { return v < a.time; });
        return static_cast<int>(after - keys_.begin()) - 1;
    }

    // The instant t when the value moves there, else the stretch it holds over.
    void narrow(TimeValue t, Interval& valid) const
    {
        // Both end keys count as moving, since the value may change right beside them. Outside
        // that range, or with fewer than two keys, the caller's interval is left as it came.
        if (keys_.size() > 1 && t >= keys_.front().time && t <= keys_.back().time)
            valid = Interval(t, t);
    }

    // The key at t, or a new one made from the track's value there.
    K& key_at(TimeValue t, const K& made)
    {
        for (K& k : keys_)
            if (k.time == t)
                return k;
        // SetValue passes a default record and then writes only val, so a key made this way has
        // zero flags and, on a Bezier track, zero tangents.
        K copy = made;
        copy.time = t;
        int i = AppendKey(&copy);
        return keys_[static_cast<size_t>(i < 0 ? 0 : i)];
    }

private:
    key_kind kind_;

    bool usable(int i, IKey* key) const
    {
        // Key records have no virtual functions, so comparing kinds is what makes the static_cast
        // in GetKey and SetKey valid.
        if (!key || key->kind() != kind_ || i < 0 || static_cast<size_t>(i) >= keys_.size()) {
            assert1(__LINE__, __FILE__);
            return false;
        }
        return true;
    }
};

class bezier_float_control : public keyed_control<IBezFloatKey, float> {
public:
    bezier_float_control() : keyed_control(CTRL_FLOAT_CLASS_ID, BEZIER_FLOAT_CLASS_ID, key_kind::bez_float) {}

    float value(TimeValue t) const override
    {
        int k = segment(t);
        if (k < 0)
            return keys_.empty() ? constant_ : keys_.front().val;
        if (static_cast<size_t>(k) + 1 >= keys_.size())
            return keys_.back().val;
        const IBezFloatKey& a = keys_[static_cast<size_t>(k)];
        const IBezFloatKey& b = keys_[static_cast<size_t>(k) + 1];
        // Only the left key's out type is looked at. The hold ends at b's time, because segment
        // then moves on to the next pair.
        if (GetOutTanType(a.flags) == BEZKEY_STEP)
            return a.val;
        // Tangents are per tick, so a third of the distance places the inner control points. Over
        // 4800 ticks this is 1600, and an outtan of 0.001 lifts the first one by 1.6. Control
        // points spaced evenly in time let the time fraction serve as the curve parameter.
        float third = static_cast<float>((static_cast<double>(b.time) - a.time) / 3.0);
        return bezier(a.val, a.val + a.outtan * third, b.val + b.intan * third, b.val, fraction(t, a.time, b.time));
    }


};

// Bezier position and scale share their evaluation; only the record differs.
template <class K>
class bezier_point3_control : public keyed_control<K, Point3> {
public:
    bezier_point3_control(SClass_ID super_class, Class_ID class_id, key_kind kind, Point3 constant)
        : keyed_control<K, Point3>(super_class, class_id, kind, constant)
    {
    }

    Point3 value(TimeValue t) const override
    {
        // The base class depends on K, so its members are found only through this->.
        const auto& keys = this->keys_;
        int k = this->segment(t);
        if (k < 0)
            return keys.empty() ? this->constant_ : keys.front().val;
        if (static_cast<size_t>(k) + 1 >= keys.size())
            return keys.back().val;
        const K& a = keys[static_cast<size_t>(k)];
        const K& b = keys[static_cast<size_t>(k) + 1];
        if (GetOutTanType(a.flags) == BEZKEY_STEP)
            return a.val;
        float third = static_cast<float>((static_cast<double>(b.time) - a.time) / 3.0);
        float u = fraction(t, a.time, b.time);
        Point3 p1 = a.val + a.outtan * third, p2 = b.val + b.intan * third;
        Point3 out;
        // The axes are evaluated separately but share one u, so they stay in step.
        for (int i = 0; i < 3; i++)
            out[i] = bezier(a.val[i], p1[i], p2[i], b.val[i], u);
        return out;
    }


};

class linear_position_control : public keyed_control<ILinPoint3Key, Point3> {
public:
    linear_position_control()
        : keyed_control(CTRL_POSITION_CLASS_ID, LININTERP_POSITION_CLASS_ID, key_kind::lin_point3)
    {
    }

    Point3 value(TimeValue t) const override
    {
        int k = segment(t);
        if (k < 0)
            return keys_.empty() ? constant_ : keys_.front().val;
        if (static_cast<size_t>(k) + 1 >= keys_.size())
            return keys_.back().val;
        const ILinPoint3Key& a = keys_[static_cast<size_t>(k)];
        const ILinPoint3Key& b = keys_[static_cast<size_t>(k) + 1];
        return a.val + (b.val - a.val) * fraction(t, a.time, b.time);
    }


};

class tcb_rotation_control : public keyed_control<ITCBRotKey, Quat> {
public:
    tcb_rotation_control() : keyed_control(CTRL_ROTATION_CLASS_ID, TCB_ROTATION_CLASS_ID, key_kind::tcb_rot) {}

    Quat value(TimeValue t) const override
    {
        int k = segment(t);
        if (k < 0)
            return keys_.empty() ? constant_ : keys_.front().val;
        size_t n = keys_.size();
        if (static_cast<size_t>(k) + 1 >= n)
            return keys_.back().val;
        size_t i = static_cast<size_t>(k);
        // the keys around the segment: q[1] and q[2] bound it, q[0] and q[3] are the
        // neighbours that shape its tangents when they exist
        Quat q[4];
        // With three keys and t in the first segment, i is 0: there is no earlier neighbour, but 0
        // + 2 < 3 gives a later one. The skip below also keeps i + j - 1 from wrapping at i = 0, j
        // = 0.
        bool has[4] = { i > 0, true, true, i + 2 < n };
        for (int j = 0; j < 4; j++) {
            if (!has[j])
                continue;
            q[j] = keys_[i + static_cast<size_t>(j) - 1].val;
            q[j].Normalize();
        }
        // q[1] is the anchor; each other key takes the side of its neighbour
        auto follow = [&q, &has](int j, int to) {
            // A quaternion and its negative are the same rotation; taking the sign nearer to the
            // neighbour keeps the step between them on the short arc.
            if (has[j] && DotProd(q[j], q[to]) < 0.0f)
                q[j] = { -q[j].x, -q[j].y, -q[j].z, -q[j].w };
        };
        follow(0, 1);
        follow(2, 1);
        // Must come after q[2] has settled its sign, since q[3] is compared with it.
        follow(3, 2);
        Point3 chord = log_vector(LnDif(q[1], q[2]));
        // Where a neighbour is missing the tangent stays equal to the chord, so the matching inner
        // point below falls on the key itself.
        Point3 leave = chord, arrive = chord;
        if (has[0])
            leave = tangent(i, log_vector(LnDif(q[0], q[1])), chord, true);
        if (has[3])
            arrive = tangent(i + 1, chord, log_vector(LnDif(q[2], q[3])), false);
        Quat a = q[1] * exp_vector((leave - chord) * 0.5f);
        Quat b = q[2] * exp_vector((chord - arrive) * 0.5f);
        float u = fraction(t, keys_[i].time, keys_[i + 1].time);
        // The blend weight is 0 at both ends, so the curve passes through the keys, and peaks at
        // 0.5 midway, where the inner points pull hardest.
        Quat out = Slerp(Slerp(q[1], q[2], u), Slerp(a, b, u), 2.0f * u * (1.0f - u));
        return out.Normalize();
    }


private:
    // The Kochanek-Bartels tangent at inner key i from the steps arriving (g1) and
    // leaving (g2): the leaving one (`out`) or the arriving one, corrected for
    // uneven spacing of the neighbouring keys.
    Point3 tangent(size_t i, const Point3& g1, const Point3& g2, bool out) const
    {
        const ITCBRotKey& k = keys_[i];
        float tm = 1.0f - k.tens, c = k.cont, b = k.bias;
        double dt_in = static_cast<double>(keys_[i].time) - keys_[i - 1].time;
        double dt_out = static_cast<double>(keys_[i + 1].time) - keys_[i].time;
        // Keys 100 ticks before and 300 after give 1.5 for the leaving tangent and 0.5 for the
        // arriving one; even spacing gives 1. Callers ask only for keys that have neighbours on
        // both sides.
        float spacing = static_cast<float>(2.0 * (out ? dt_out : dt_in) / (dt_in + dt_out));
        // With tension, continuity and bias at 0 this is the mean of g1 and g2, and tension 1
        // makes it zero. Continuity enters with the opposite sign in the arriving form, so a
        // nonzero value can make the two tangents differ and put a corner at the key.
        if (out)
            return (g1 * (tm * (1 + c) * (1 + b) * 0.5f) + g2 * (tm * (1 - c) * (1 - b) * 0.5f)) * spacing;
        return (g1 * (tm * (1 - c) * (1 + b) * 0.5f) + g2 * (tm * (1 + c) * (1 - b) * 0.5f)) * spacing;
    }
};

} // namespace

std::unique_ptr<Control> make_keyed_control(Class_ID class_id)
{
    if (class_id == BEZIER_FLOAT_CLASS_ID)
        return std::make_unique<bezier_float_control>();
    if (class_id == BEZIER_POSITION_CLASS_ID)
        return std::make_unique<bezier_point3_control<IBezPoint3Key>>(CTRL_POSITION_CLASS_ID, class_id,
                                                                       key_kind::bez_point3, Point3());
    // A scale track starts at 1, 1, 1, so one without keys leaves the node's size alone instead of
    // collapsing it to zero.
    if (class_id == BEZIER_SCALE_CLASS_ID)
        return std::make_unique<bezier_point3_control<IBezScaleKey>>(CTRL_SCALE_CLASS_ID, class_id,
                                                                      key_kind::bez_scale, Point3(1, 1, 1));
    if (class_id == LININTERP_POSITION_CLASS_ID)
        return std::make_unique<linear_position_control>();
    if (class_id == TCB_ROTATION_CLASS_ID)
        return std::make_unique<tcb_rotation_control>();
    return nullptr;
}

IKeyControl::~IKeyControl() = default;

Control::Control(SClass_ID super_class, Class_ID class_id) : super_class_(super_class), class_id_(class_id) {}

Control::~Control() = default;

void* Control::GetInterface(ULONG)
{
    return nullptr;
}

// The transform controller -----------------------------------------------------------

PRSControl::PRSControl() : Control(CTRL_MATRIX3_CLASS_ID, PRS_CONTROL_CLASS_ID) {}

Matrix3 PRSControl::local_tm(TimeValue t, Interval* valid)
{
    // Without tracks the matrix is returned exactly as set, with no rounding from taking it apart,
    // and valid is untouched.
    if (!pos_ && !rot_ && !scale_)
        return base_;
    Interval ignored = FOREVER;
    Interval& v = valid ? *valid : ignored;
    Point3 p, s;
    Quat q;
    // Splitting the base first gives each part a starting value, which stays in use where its
    // track is absent.
    DecomposeMatrix(base_, p, q, s);
    if (pos_)
        pos_->GetValue(t, &p, v);
    if (rot_)
        rot_->GetValue(t, &q, v);
    if (scale_)
        scale_->GetValue(t, &s, v);
    Matrix3 r;
    q.MakeMatrix(r);
    // Row vectors meet the leftmost matrix first: scale, then rotate, then move. With the
    // translation earlier, the position would be rotated and scaled too.
    return ScaleMatrix(s) * r * TransMatrix(p);
}

void PRSControl::GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method)
{
    if (!val)
        return;
    Matrix3& m = *static_cast<Matrix3*>(val);
    Matrix3 local = local_tm(t, &valid);
    // In the relative case m still holds the parent's matrix here, and the point passes through
    // the local matrix before it.
    m = method == CTRL_RELATIVE ? local * m : local;
}

void PRSControl::SetValue(TimeValue, void* val, int, GetSetMethod)
{
    // Only the base changes, at whatever time is given; a track that is present still overrides
    // its part in local_tm.
    if (val)
        base_ = *static_cast<Matrix3*>(val);
}

BOOL PRSControl::SetPositionController(Control* c)
{
    // The super class decides what GetValue writes through its void pointer. A rotation track here
    // would write a Quat into the Point3 that local_tm passes.
    if (c && c->SuperClassID() != CTRL_POSITION_CLASS_ID)
        return FALSE;
    pos_ = c;
    return TRUE;
}

BOOL PRSControl::SetRotationController(Control* c)
{
    // The reverse case: a position or scale track would fill only part of the Quat.
    if (c && c->SuperClassID() != CTRL_ROTATION_CLASS_ID)
        return FALSE;
    rot_ = c;
    return TRUE;
}

BOOL PRSControl::SetScaleController(Control* c)
{
    // Position tracks also yield a Point3 but are refused, so a place cannot be taken for a scale.
    if (c && c->SuperClassID() != CTRL_SCALE_CLASS_ID)
        return FALSE;
    scale_ = c;
    return TRUE;
}
