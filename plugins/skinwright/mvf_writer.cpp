// The movement file: the bones' rotation and position keys over the animation range,
// relative to their parents, with the root's travel taken out unless the motion is a
// death, and optionally the sampled positions of the vertices that move.
#include "plugins/skinwright/skelmod.h"
#include "platform/win32/win32_number.h"

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

namespace {

char mvf_file_name[EXPORT_HOST_NAME_SIZE];  // kept between exports

// The values of one export that the samplers share.
struct mvf_export_state {
    // mvf_build_file resets this struct and fills it in the order step, root, range, root_x and
    // root_y, delta. The samplers read it without checks, so they must not run before that is
    // done.
    int step = 160;
    Interval range;
    // The root's x and y at the start of the range, in scene space, before export_point converts
    // anything.
    float root_x = 0.0f, root_y = 0.0f;
    Matrix3 delta;
    // Until find_root_bone has answered, -1 matches no bone index, so no bone is treated as the
    // root.
    int root = -1;
} state;

// Ticks between samples for the wanted rate, counted against 30 frames a second. With 160 ticks a
// frame, a rate of 15 gives 320 and a rate of 7 gives 685, the fraction being dropped. A rate
// below 1 counts as 1, and the result is at least 1, because sample_times advances by it and other
// code divides by it.
int sampling_step(const Skinwright* mod)
{
    int rate = mod->frame_rate >= 1 ? mod->frame_rate : 1;
    int step = static_cast<int>((30.0 / rate) * GetTicksPerFrame());
    return step > 0 ? step : 1;
}

// Node transforms of this export by node and time: every bone's transform is taken
// for its own keys and again for its children's, and each is its local transform
// after its parent's, so one evaluation of each node's controller per time serves all.
std::map<std::pair<INode*, TimeValue>, Matrix3> world_cache;

// Works up the hierarchy by recursion until it meets a node without a parent or a transform
// controller, which the host evaluates itself. Results stay in world_cache, keyed by node pointer,
// so the cache has to be emptied whenever the scene may have changed; mvf_build_file does this
// before it samples.
Matrix3 world_tm(INode* node, TimeValue t)
{
    auto key = std::make_pair(node, t);
    auto it = world_cache.find(key);
    if (it != world_cache.end())
        return it->second;
    INode* parent = node->GetParentNode();
    Control* tmc = node->GetTMController();
    Matrix3 m;
    if (!parent || !tmc) {
        m = node->GetNodeTM(t);
    } else {
        // With CTRL_RELATIVE the controller applies its local value on top of what m already
        // holds, so m must contain the parent's transform at the same time before the call.
        m = world_tm(parent, t);
        Interval valid = FOREVER;
        tmc->GetValue(t, &m, valid, CTRL_RELATIVE);
    }
    world_cache.emplace(key, m);
    return m;
}

// A world transform is the local one times the parent's, so multiplying by the parent's inverse on
// the right leaves the local part. The root is kept in world space even if it has a parent,
// because root_x, root_y and delta are measured there. A bone without a usable parent also stays
// in world space.
Matrix3 relative_tm(Skinwright* mod, int bone, TimeValue t)
{
    const skin_bone& b = mod->bones[bone];
    Matrix3 tm = b.node ? world_tm(b.node, t) : Matrix3();
    if (b.parent >= 0 && b.parent < mod->get_num_bones() && bone != state.root && mod->bones[b.parent].node)
        tm = tm * Inverse(world_tm(mod->bones[b.parent].node, t));
    return tm;
}

// Scale has to go before the conversion, since a quaternion can hold only a turn and scaled axes
// would distort it.
Quat rotation_of(const Matrix3& m)
{
    Matrix3 r = m;
    r.NoScale();
    Quat q(r);
    q.Normalize();
    return q;
}

// The point is taken by value because export_point converts it in place; the caller's copy stays
// in scene space and can still be used for further sums.
void write_point(byte_writer& out, Point3 p)
{
    export_point(p);
    export_write_point(out, p);
}

// The export's refusal box ("Export Error"); callers format the text.
void refuse_motion(const char* text)
{
    MessageBox(GetActiveWindow(), text, "Export Error", MB_OK | MB_ICONERROR);
}

bool finite(const Point3& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

bool finite(const Quat& q)
{
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// Every value the keys put in the file is a finite float (converted as written).
bool finite_keys(const std::vector<mvf_rot_key>& rot, const std::vector<mvf_pos_key>& pos)
{
    for (const mvf_rot_key& k : rot)
        if (!finite(rotation_of(k.tm)) || !finite(k.a) || !finite(k.b))
            return false;
    for (const mvf_pos_key& k : pos) {
        // These are the same three sums that mvf_build_file writes. They are tested after adding
        // and converting, since two finite floats can add up to an infinite one.
        Point3 points[3] = { k.value, k.value + k.in, k.value + k.out };
        for (Point3& p : points) {
            export_point(p);
            if (!finite(p))
                return false;
        }
    }
    return true;
}

// A warning does not stop the export: the bone is written with the keys it has. The node's name
// serves as the box's title.
void missing_key_warning(INode* node, const char* text)
{
    MessageBox(GetActiveWindow(), text, node ? node->GetName() : "", MB_OK | MB_ICONWARNING);
}

// The sample times: start, start + step, ... while below end, and end.
std::vector<TimeValue> sample_times(Interval range, int step)
{
    std::vector<TimeValue> times;
    // The counter has 64 bits so that the last addition cannot overflow when the range ends near
    // the largest TimeValue. A range of 0 to 500 with step 160 gives 0, 160, 320, 480 and 500, so
    // the last gap may be shorter than the others.
    for (int64_t t = range.Start(); t < range.End(); t += step)
        times.push_back(static_cast<TimeValue>(t));
    // Added outside the loop, so a range whose start equals its end still yields one time.
    times.push_back(range.End());
    return times;
}

// How far t lies through the range: 400 in a range of 0 to 1600 gives 0.25. A range without length
// answers 1 instead of dividing by zero.
float fraction_of(TimeValue t, Interval range)
{
    int64_t length = static_cast<int64_t>(range.End()) - range.Start();
    if (length <= 0)
        return 1.0f;
    return static_cast<float>(static_cast<double>(t - static_cast<int64_t>(range.Start())) / length);
}

// A bone with a TCB rotation controller that has keys is exported at those keys' times; any other
// is sampled at every step. In both cases the rotation comes from the evaluated transforms, and a
// host key supplies just its time and its TCB and ease values.
void rotation_keys(Skinwright* mod, int bone, std::vector<mvf_rot_key>& keys)
{
    keys.clear();
    INode* node = mod->bones[bone].node;
    Control* tmc = node ? node->GetTMController() : nullptr;
    // The list stays empty here, and the bone is then written with a rotation count of zero.
    if (!tmc) {
        assert1(__LINE__, __FILE__);
        return;
    }
    Control* rot = tmc->GetRotationController();
    IKeyControl* ikeys = rot && rot->ClassID() == TCB_ROTATION_CLASS_ID ? GetKeyControlInterface(rot) : nullptr;
    if (ikeys && ikeys->GetNumKeys() > 0) {
        // The checks of the first and last key below and the tangent code both take neighbours by
        // index, so the keys must be in time order.
        ikeys->SortKeys();
        for (int i = 0; i < ikeys->GetNumKeys(); i++) {
            ITCBRotKey k;
            ikeys->GetKey(i, &k);
            if (!state.range.InInterval(k.time))
                continue;
            mvf_rot_key r;
            mvf_sample_rotation_key(mod, &r, bone, k.time, &k);
            keys.push_back(r);
        }
        if (keys.empty() || keys.front().time != state.range.Start())
            missing_key_warning(node, "Bone missing rotation key at start frame.");
        if (keys.empty() || keys.back().time != state.range.End())
            missing_key_warning(node, "Bone missing rotation key at end frame.");
        // Returns even if every host key lay outside the range: such a bone gets both warnings and
        // no keys, and is not sampled instead.
        return;
    }
    for (TimeValue t : sample_times(state.range, state.step)) {
        mvf_rot_key r;
        mvf_sample_rotation_key(mod, &r, bone, t, nullptr);
        keys.push_back(r);
    }
}

// The counterpart of rotation_keys for Bezier position controllers. It also works out how far
// through the range each key lies, which mvf_sample_position_key needs to take out the root's
// travel.
void position_keys(Skinwright* mod, int bone, std::vector<mvf_pos_key>& keys)
{
    keys.clear();
    INode* node = mod->bones[bone].node;
    Control* tmc = node ? node->GetTMController() : nullptr;
    // No assertion is needed here, since mvf_build_file calls rotation_keys for the same bone
    // first and that has already raised it.
    if (!tmc)
        return;
    Control* pos = tmc->GetPositionController();
    IKeyControl* ikeys = pos && pos->ClassID() == BEZIER_POSITION_CLASS_ID ? GetKeyControlInterface(pos) : nullptr;
    if (ikeys && ikeys->GetNumKeys() > 0) {
        ikeys->SortKeys();
        for (int i = 0; i < ikeys->GetNumKeys(); i++) {
            IBezPoint3Key k;
            ikeys->GetKey(i, &k);
            if (!state.range.InInterval(k.time))
                continue;
            mvf_pos_key p;
            mvf_sample_position_key(mod, &p, bone, k.time, fraction_of(k.time, state.range), &k);
            keys.push_back(p);
        }
        if (keys.empty() || keys.front().time != state.range.Start())
            missing_key_warning(node, "Bone missing translation key at start frame.");
        if (keys.empty() || keys.back().time != state.range.End())
            missing_key_warning(node, "Bone missing translation key at end frame.");
        return;
    }
    std::vector<TimeValue> times = sample_times(state.range, state.step);
    for (size_t i = 0; i < times.size(); i++) {
        mvf_pos_key p;
        float fraction = i + 1 == times.size() ? 1.0f : fraction_of(times[i], state.range);
        mvf_sample_position_key(mod, &p, bone, times[i], fraction, nullptr);
        keys.push_back(p);
    }
}

// Larger values wrap instead of stopping at 255: an integer of 300 is stored as 44.
uint8_t low_byte(double v)
{
    return static_cast<uint8_t>(win32_float_to_int_checked(v) & 0xFF);
}

} // namespace

// host_key is null for a sampled time, which then gets fixed TCB values and no ease. The rotation
// is read from the scene in either case.
void mvf_sample_rotation_key(Skinwright* mod, mvf_rot_key* key, int bone, TimeValue t, const ITCBRotKey* host_key)
{
    key->time = t;
    key->tm = relative_tm(mod, bone, t);
    if (host_key) {
        key->tension = host_key->tens;
        key->continuity = host_key->cont;
        key->bias = host_key->bias;
        key->ease_in = host_key->easeIn;
        key->ease_out = host_key->easeOut;
    } else {
        key->tension = key->continuity = key->bias = 0.25f;
        key->ease_in = key->ease_out = 0.0f;
    }
    // Placeholders: the real values depend on the neighbouring keys, so mvf_rotation_tangents sets
    // them once the bone's list is complete.
    key->a = key->b = Quat();
}

// Bones other than the root keep their offset from the parent unchanged. From the root, a share of
// the travel and the starting x and y are taken out, so this relies on state.delta, root_x and
// root_y being set.
void mvf_sample_position_key(Skinwright* mod, mvf_pos_key* key, int bone, TimeValue t, float fraction,
                             const IBezPoint3Key* host_key)
{
    key->time = t;
    Matrix3 tm = relative_tm(mod, bone, t);
    if (bone == state.root) {
        // The travel is removed in proportion to time: if delta moves 200 along x, a key at
        // fraction 0.25 loses 50. A death keeps its travel.
        if (!mod->death)
            tm = tm * TransMatrix(state.delta.GetTrans() * -fraction);
        Point3 p = tm.GetTrans();
        // Done for deaths too, so that the root starts above the origin. Only x and y are shifted,
        // which leaves the starting height in the keys.
        p.x -= state.root_x;
        p.y -= state.root_y;
        tm.SetTrans(p);
    }
    key->value = tm.GetTrans();
    // Offsets from value, not positions; mvf_position_tangents computes them from the types set
    // below.
    key->in = key->out = Point3();
    if (host_key) {
        key->in_type = GetInTanType(host_key->flags);
        key->out_type = GetOutTanType(host_key->flags);
    } else {
        key->in_type = key->out_type = BEZKEY_LINEAR;
    }
}

// Normalising first keeps each component within -1 to 1, so a component of 1 is stored as 16383
// and one of -1 as -16383. A reader divides by 16383 to get it back.
void mvf_write_quat(byte_writer& out, Quat q)
{
    q.Normalize();
    export_quat(q);
    q = q.Conjugate();  // the file's turning sense, as in the character mesh
    for (float c : { q.x, q.y, q.z, q.w })
        out.i16(static_cast<int16_t>(win32_float_to_int_checked(c * 16383.0f, INT16_MIN, INT16_MAX)));
}

// Computes the two control rotations of each key from its neighbours and its tension, continuity
// and bias. All rotations are extracted beforehand into q, so that each serves as centre and as
// neighbour without being converted again.
void mvf_rotation_tangents(mvf_rot_key* keys, int n)
{
    std::vector<Quat> q(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
        q[static_cast<size_t>(i)] = rotation_of(keys[i].tm);
    for (int i = 0; i < n; i++) {
        const Quat& qi = q[static_cast<size_t>(i)];
        // The ends wrap round: the first key takes the last as its predecessor, and the last takes
        // the first as its successor. A single key is its own neighbour on both sides.
        int pi = i == 0 ? n - 1 : i - 1;
        int xi = i == n - 1 ? 0 : i + 1;
        Quat qp = q[static_cast<size_t>(pi)], qx = q[static_cast<size_t>(xi)];
        // q and -q describe the same turn. Flipping a neighbour with a negative dot product makes
        // LnDif measure the shorter way round.
        if (DotProd(qp, qi) < 0.0f)
            qp = Quat(-qp.x, -qp.y, -qp.z, -qp.w);
        if (DotProd(qx, qi) < 0.0f)
            qx = Quat(-qx.x, -qx.y, -qx.z, -qx.w);
        Quat g1 = LnDif(qp, qi), g2 = LnDif(qi, qx);
        float a = 0.0f, b = 2.0f;
        // For an inner key a and b weigh the time before and after it and add up to 2. Keys at 0,
        // 160 and 800 give h = 400, a = 0.4 and b = 1.6; evenly spaced keys give 1 and 1. The two
        // end keys keep 0 and 2.
        if (i > 0 && i < n - 1) {
            float h = static_cast<float>(keys[i + 1].time - keys[i - 1].time) * 0.5f;
            // keys at one time have no time between them to spread the tangent over
            a = h > 0.0f ? static_cast<float>(keys[i].time - keys[i - 1].time) / h : 1.0f;
            b = h > 0.0f ? static_cast<float>(keys[i + 1].time - keys[i].time) / h : 1.0f;
        }
        float c = keys[i].continuity, T = (1.0f - keys[i].tension) * 0.5f, d = keys[i].bias, e = std::fabs(c);
        // Continuity pulls both weights towards 1: with a = 0.4, b = 1.6 and a continuity of 0.25,
        // fp is 0.55 and fn is 1.45. At a continuity of 1 or -1 the spacing no longer matters.
        float fp = a + e * (1.0f - a), fn = b + e * (1.0f - b);
        // For an evenly spaced inner key with the sampled defaults, T is 0.375 and k1 to k4 come
        // to about 0.648, -0.352, 0.586 and -0.789.
        float k1 = 1.0f - T * (1.0f - c) * (1.0f + d) * fp;
        float k2 = -T * (1.0f + c) * (1.0f - d) * fp;
        float k3 = T * (1.0f + c) * (1.0f + d) * fn;
        float k4 = T * (1.0f - c) * (1.0f - d) * fn - 1.0f;
        auto mix = [&](float ka, float kb) {
            return Quat(0.5f * (ka * g1.x + kb * g2.x), 0.5f * (ka * g1.y + kb * g2.y), 0.5f * (ka * g1.z + kb * g2.z),
                        0.5f * (ka * g1.w + kb * g2.w));
        };
        keys[i].a = qi * Exp(mix(k3, k4));
        keys[i].b = qi * Exp(mix(k1, k2));
    }
}

// Turns each key's tangent types into offsets from its value. Neighbours are read for their time
// and value alone, which the loop leaves unchanged, so the order in which keys are handled does
// not matter.
void mvf_position_tangents(mvf_pos_key* keys, int n)
{
    for (int i = 0; i < n; i++) {
        mvf_pos_key& k = keys[i];
        const mvf_pos_key& p = keys[i > 0 ? i - 1 : i];
        const mvf_pos_key& x = keys[i < n - 1 ? i + 1 : i];
        // The outer side of an end key becomes linear, which gives a zero offset because the key
        // is its own neighbour there. Smooth needs a key on both sides, so the inner side falls
        // back to fast.
        if (i == 0) {
            k.in_type = BEZKEY_LINEAR;
            if (k.out_type == BEZKEY_SMOOTH)
                k.out_type = BEZKEY_FAST;
        }
        if (i == n - 1) {
            k.out_type = BEZKEY_LINEAR;
            if (k.in_type == BEZKEY_SMOOTH)
                k.in_type = BEZKEY_FAST;
        }
        // a neighbour at the same time (the ends are their own neighbours) gives no slope
        float dp = static_cast<float>(k.time - p.time), dn = static_cast<float>(x.time - k.time);
        Point3 vp = dp != 0.0f ? (p.value - k.value) * (1.0f / dp) : Point3();
        Point3 vn = dn != 0.0f ? (x.value - k.value) * (1.0f / dn) : Point3();
        // Scales the smooth slopes to Bezier offsets. For keys at 0, 160 and 320 with values 0, 30
        // and 90, w is about 26.7 and the middle key gets -15 and +15, a sixth of the distance
        // between its neighbours.
        float w = static_cast<float>(x.time - p.time) * 0.25f / 3.0f;
        switch (k.in_type) {
        case BEZKEY_SMOOTH: k.in = (vp - vn) * w; break;
        case BEZKEY_FAST: k.in = (p.value - k.value) * (2.0f / 3.0f); break;
        case BEZKEY_SLOW: k.in = Point3(); break;
        // Tangent types without a case of their own are handled as linear: a third of the way to
        // the neighbour.
        default: k.in = (p.value - k.value) * (1.0f / 3.0f); break;
        }
        switch (k.out_type) {
        case BEZKEY_SMOOTH: k.out = (vn - vp) * w; break;
        case BEZKEY_FAST: k.out = (x.value - k.value) * (2.0f / 3.0f); break;
        case BEZKEY_SLOW: k.out = Point3(); break;
        default: k.out = (x.value - k.value) * (1.0f / 3.0f); break;
        }
    }
}

// The comparison is exact, so the smallest difference from the first frame counts as movement. The
// track must be contiguous in memory, and a single frame gives false.
bool vertex_moves(const Point3* track, int count)
{
    for (int i = 1; i < count; i++)
        if (track[i].x != track[0].x || track[i].y != track[0].y || track[i].z != track[0].z)
            return true;
    return false;
}

bool mvf_write_facial(Skinwright* mod, byte_writer& out)
{
    Interface* ip = GetCOREInterface();
    INode* node = ip->GetSelNodeCount() > 0 ? ip->GetSelNode(0) : nullptr;
    if (!node) {
        assert1(__LINE__, __FILE__);
        // No moving vertices and no frames: the block keeps its two leading counts, so the file's
        // layout stays the same.
        out.u32(0);
        out.u32(0);
        return false;
    }
    int64_t length = static_cast<int64_t>(state.range.End()) - state.range.Start();
    // Agrees with sample_times: a length of 500 with step 160 gives 4.125, rounded up to 5 frames.
    // The last frame's time is cut back to the end of the range below.
    int frames = static_cast<int>(std::ceil(static_cast<double>(length) / state.step + 1.0));
    if (frames < 1) {
        assert1(__LINE__, __FILE__);
        frames = 1;
    }
    std::vector<Point3> samples;  // frame by frame
    int nv = -1;
    for (int k = 0; k < frames; k++) {
        int64_t t = std::min<int64_t>(state.range.Start() + static_cast<int64_t>(k) * state.step, state.range.End());
        // Evaluated for its effect on the modifier; the result is dropped and the vertices are
        // read from input_copy afterwards, so this must come first in each pass.
        node->EvalWorldState(static_cast<TimeValue>(t));
        int count = mod->input_copy->getNumVerts();
        // The first frame fixes the vertex count for the whole block. Later frames with fewer
        // vertices are filled with a default point, and extra vertices are ignored.
        if (nv < 0) {
            nv = count;
            samples.resize(static_cast<size_t>(nv) * static_cast<size_t>(frames));
        }
        for (int v = 0; v < nv; v++) {
            Point3 p = v < count ? mod->input_copy->getVert(v) : Point3();
            export_point(p);
            // Each vertex's frames lie side by side, as vertex_moves expects: with 5 frames,
            // vertex 2 in frame 3 is at index 13.
            samples[static_cast<size_t>(v) * static_cast<size_t>(frames) + static_cast<size_t>(k)] = p;
        }
    }
    std::vector<uint32_t> moving;
    for (int v = 0; v < nv; v++)
        if (vertex_moves(&samples[static_cast<size_t>(v) * static_cast<size_t>(frames)], frames))
            moving.push_back(static_cast<uint32_t>(v));
    out.u32(static_cast<uint32_t>(moving.size()));
    out.u32(static_cast<uint32_t>(frames));
    for (uint32_t v : moving) {
        out.u32(v);
        for (int k = 0; k < frames; k++) {
            const Point3& p = samples[static_cast<size_t>(v) * static_cast<size_t>(frames) + static_cast<size_t>(k)];
            out.f32(p.x);
            out.f32(p.y);
            out.f32(p.z);
        }
    }
    return true;
}

// Builds the whole file in memory. When it answers false, out may already hold the beginning of a
// file, so the caller must not save it.
bool mvf_build_file(Skinwright* mod, byte_writer& out)
{
    state = mvf_export_state();
    world_cache.clear();
    state.step = sampling_step(mod);
    state.root = mod->find_root_bone();
    if (state.root < 0 || !mod->bones[state.root].node) {
        assert1(__LINE__, __FILE__);
        MessageBox(GetActiveWindow(), "No root bone found.  We warned you\nabout this before, export can not continue.",
                   "Export Error", MB_OK | MB_ICONERROR);
        return false;
    }
    char text[EXPORT_MESSAGE_SIZE];
    int nb = mod->get_num_bones();
    // Checked for all bones before anything is written, because the key functions and the refusal
    // texts below rely on a complete set of nodes.
    for (int b = 0; b < nb; b++)
        if (!mod->bones[b].node) {
            // a bone whose node was not found again when the scene was loaded
            export_format(text, sizeof(text), "Bone %s is not in the scene.\nExport can not continue.",
                          mod->bones[b].name);
            refuse_motion(text);
            return false;
        }
    Interface* ip = GetCOREInterface();
    state.range = ip->GetAnimRange();
    // Sampled tracks and the facial block take a record every step over the range:
    // a range of more than the key pools hold is refused before anything is sampled.
    // (the sample times: every step from the start while below the end, then the end)
    int64_t length = static_cast<int64_t>(state.range.End()) - state.range.Start();
    // Length over step, rounded up, plus one for the start: 500 with step 160 gives 5, the number
    // sample_times returns.
    int64_t samples = (length + state.step - 1) / state.step + 1;
    if (samples > MVF_MAX_KEYS) {
        export_format(text, sizeof(text), "The animation range is too long: it would take %lld samples a bone (at most %d).",
                      static_cast<long long>(samples), MVF_MAX_KEYS);
        refuse_motion(text);
        return false;
    }
    out.bytes("QMVF", 4);
    out.u32(MVF_VERSION);
    out.i32(state.range.Start());
    out.i32(state.range.End());
    INode* root = mod->bones[state.root].node;
    Matrix3 s = root->GetNodeTM(state.range.Start());
    Matrix3 e = root->GetNodeTM(state.range.End());
    s.Orthogonalize();
    e.Orthogonalize();
    state.root_x = s.GetTrans().x;
    state.root_y = s.GetTrans().y;
    // The end transform relative to the start, so delta times s gives e again. It has to be set
    // before the first position_keys call, which spreads its translation over the root's keys.
    state.delta = e * Inverse(s);
    Quat dq = rotation_of(state.delta);
    export_quat(dq);
    dq = dq.Conjugate();
    Point3 travel = state.delta.GetTrans();
    export_point(travel);
    if (!finite(dq) || !finite(travel)) {
        export_format(text, sizeof(text), "Bone %s moves beyond what a movement file holds.", mod->bones[state.root].name);
        refuse_motion(text);
        return false;
    }
    for (float c : { dq.x, dq.y, dq.z, dq.w })
        out.f32(c);
    // Passes the unconverted translation, since write_point converts by itself; travel has already
    // been converted for the check above.
    write_point(out, state.delta.GetTrans());

    out.u32(static_cast<uint32_t>(nb));
    // The totals are known only after the last bone, so two zeros hold their place and are patched
    // after the loop, rotations first.
    size_t totals_at = out.size();
    out.u32(0);
    out.u32(0);
    uint32_t rotation_total = 0, position_total = 0;
    std::vector<mvf_rot_key> rot;
    std::vector<mvf_pos_key> pos;
    for (int b = 0; b < nb; b++) {
        rotation_keys(mod, b, rot);
        position_keys(mod, b, pos);
        // Tangents need the bone's complete list, so they are computed between collecting the keys
        // and checking them; the finite check covers their results too.
        if (!rot.empty())
            mvf_rotation_tangents(rot.data(), static_cast<int>(rot.size()));
        if (!pos.empty())
            mvf_position_tangents(pos.data(), static_cast<int>(pos.size()));
        // The earlier test limits sampled tracks only. A bone exported from its host keys can have
        // any number of them, so it is counted here.
        if (rot.size() > MVF_MAX_KEYS || pos.size() > MVF_MAX_KEYS)
            export_format(text, sizeof(text), "Bone %s has more than %d keys in the animation range.", mod->bones[b].name,
                          MVF_MAX_KEYS);
        else if (!finite_keys(rot, pos))
            export_format(text, sizeof(text), "Bone %s moves beyond what a movement file holds.", mod->bones[b].name);
        else
            text[0] = 0;
        if (text[0]) {
            refuse_motion(text);
            return false;
        }
        // The weight is stored in tenths, with a half added for rounding: 0.75 becomes 8.
        out.u8(low_byte(mod->bones[b].anim_weight * 10.0f + 0.5f));
        out.u32(static_cast<uint32_t>(rot.size()));
        for (const mvf_rot_key& k : rot) {
            out.i32(k.time);
            mvf_write_quat(out, rotation_of(k.tm));
            mvf_write_quat(out, k.a);
            mvf_write_quat(out, k.b);
            // An ease of 50 is stored as 127.
            out.u8(low_byte(k.ease_in * 2.54f));
            out.u8(low_byte(k.ease_out * 2.54f));
        }
        out.u32(static_cast<uint32_t>(pos.size()));
        for (const mvf_pos_key& k : pos) {
            out.i32(k.time);
            write_point(out, k.value);
            // The file holds the tangent ends as positions, so each offset is added in scene space
            // before the conversion.
            write_point(out, k.value + k.in);
            write_point(out, k.value + k.out);
        }
        rotation_total += static_cast<uint32_t>(rot.size());
        position_total += static_cast<uint32_t>(pos.size());
    }
    out.patch_u32(totals_at, rotation_total);
    out.patch_u32(totals_at + 4, position_total);
    out.i32(mod->ramp_in);
    out.i32(mod->ramp_out);
    for (const skin_tag& t : mod->tags) {
        // Each tag is a name of fixed length without its field's last byte, followed by its time
        // in ticks; no count is written ahead of them.
        out.bytes(t.name, SKIN_TAG_NAME_SIZE - 1);
        // a frame loaded far out wraps to 32 bits rather than overflow
        out.i32(static_cast<int32_t>(static_cast<int64_t>(t.frame) * GetTicksPerFrame()));
    }
    // The facial block evaluates the node directly and does not use the cache, so the node
    // pointers need not be kept any longer.
    world_cache.clear();
    if (mod->facial) {
        // The result can be ignored: without a selected node the function writes the same two
        // zeros as the branch below.
        mvf_write_facial(mod, out);
    } else {
        out.u32(0);
        out.u32(0);
    }
    return true;
}

bool Skinwright::export_mvf_file()
{
    if (!skin_ask_export_name(mvf_page, "MoVement File (*.mvf)\0*.mvf\0All Files (*.*)\0*.*\0\0",
                              "Save Tarnhold Animation", "mvf", mvf_file_name, sizeof(mvf_file_name)))
        return false;
    byte_writer out;
    // Saving is attempted only after the build has succeeded, so a refused motion does not reach
    // skin_save_export.
    return mvf_build_file(this, out) && skin_save_export(mvf_file_name, out);
}
