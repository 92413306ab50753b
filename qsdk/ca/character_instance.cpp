// Character instances: playing, blending and skinning. Each instance plays up to
// 16 motions of its base character; cycles share one phase so that cycles of
// different lengths stay in step; the lead action damps the cycles and shows its
// morph. Poses and skinning matrices are cached per frame stamp.
#include "qsdk/ca/character.h"

#include "qsdk/gr/gr.h"
#include "qsdk/math/math_util.h"

#include <cmath>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

character_instance* current_instance = nullptr;

// Morphed rest positions during skinning, sized by the mesh being skinned.
std::vector<vector> morph_scratch;

// Four floats that the compiler keeps in one vector register (GCC and Clang vector
// extension); arithmetic works lane by lane.
typedef float lane4 __attribute__((vector_size(16)));
constexpr float TICKS_PER_SECOND = 30.0f * 160.0f;

motion* motion_of(const character_instance* in, int slot)
{
    return in->base->motions[in->active[slot].motion].m;
}

bool is_action(const character_instance* in, int slot)
{
    return in->base->motions[in->active[slot].motion].kind == 0;
}

lane4 lanes(const vector& v)
{
    return lane4{ v.x, v.y, v.z, 0.0f };
}

void store(vector* out, const lane4& v)
{
    *out = vector(v[0], v[1], v[2]);
}

// out = a, then b: matrix43::set_product with each row in four lanes. Lane by lane the
// operations are the same in the same order (r.x * b.rvec + r.y * b.uvec, + r.z *
// b.fvec, + b.position weighted 0 for the rotation rows and 1 for the position), so
// the result is the same bit for bit.
void compose(matrix43* out, const matrix43& a, const matrix43& b)
{
    const lane4 r = lanes(b.orient.rvec), u = lanes(b.orient.uvec), f = lanes(b.orient.fvec), p = lanes(b.position);
    auto row = [&](const vector& v, float w) {
        return lane4{ v.x, v.x, v.x, v.x } * r + lane4{ v.y, v.y, v.y, v.y } * u + lane4{ v.z, v.z, v.z, v.z } * f +
               p * w;
    };
    const lane4 rows[4] = { row(a.orient.rvec, 0.0f), row(a.orient.uvec, 0.0f), row(a.orient.fvec, 0.0f),
                            row(a.position, 1.0f) };
    store(&out->orient.rvec, rows[0]);
    store(&out->orient.uvec, rows[1]);
    store(&out->orient.fvec, rows[2]);
    store(&out->position, rows[3]);
}

// The blend of n rotations and positions with weights summing to 1.
matrix43 blend_transforms(int n, const float* w, const quaternion* q, const vector* p)
{
    matrix43 out;
    if (n == 1) {
        out.set(q[0], p[0]);
        return out;
    }
    if (n == 2) {
        quaternion r;
        quaternion_slerp(&r, q[0], q[1], w[1]);
        out.set(r, p[0] * w[0] + p[1] * w[1]);
        return out;
    }
    // The running blend starts from the identity: its first step, slerp(identity,
    // q0, 1), is q0 itself (up to sign, the same rotation), so it starts there.
    vector position = p[0] * w[0];
    quaternion r = q[0];
    float sum = w[0];
    for (int k = 1; k < n; k++) {
        position += p[k] * w[k];
        sum += w[k];
        quaternion next;
        quaternion_slerp(&next, r, q[k], w[k] / sum);
        r = next;
    }
    out.set(r, position);
    if (out.orient.rvec.x == 0.0f)
        out.orient.rvec.x = 0.000001f;
    return out;
}

// Skinning works on each bone's matrix as four columns of four lanes (rvec, uvec,
// fvec, position; the fourth lane 0), 64 bytes per bone. A vertex p moved by one
// bone with weight w is taken in two halves,
//     (x * rvec + z * fvec) * w   and   (y * uvec + position) * w,
// each summed over the vertex's influences in order; the two sums added give the
// skinned position. Two halves of four lanes are one register of eight where the
// processor has them, and the four-lane form does the same operations lane by lane
// in the same order, so every machine gets the same results bit for bit.
struct alignas(32) skin_matrix {
    lane4 column[4];
};

// The vertices of one influence count N, four lanes at a time.
template <int N>
void skin_group(vector* positions, const vector* source, const skin_matrix* matrices, const skin_influences* group,
                int count)
{
    for (int i = 0; i < count; i++) {
        const skin_influences& s = group[i];
        const vector& p = source[s.vertex];
        const lane4 x = { p.x, p.x, p.x, p.x }, y = { p.y, p.y, p.y, p.y }, z = { p.z, p.z, p.z, p.z };
        lane4 lo = {}, hi = {};
        for (int k = 0; k < N; k++) {
            const lane4* c = matrices[s.bones[k]].column;
            const lane4 w = { s.weights[k], s.weights[k], s.weights[k], s.weights[k] };
            const lane4 a = (x * c[0] + z * c[2]) * w;
            const lane4 b = (y * c[1] + c[3]) * w;
            lo = k == 0 ? a : lo + a;
            hi = k == 0 ? b : hi + b;
        }
        const lane4 sum = lo + hi;
        positions[s.vertex] = vector(sum[0], sum[1], sum[2]);
    }
}

#if defined(__x86_64__)
// The same in eight lanes: the low half of each register is the first half above,
// the high half the second ((y, position) in the place of (x, fvec), the weight in
// both). The position is multiplied by 1, which leaves it exactly as it is.
template <int N>
__attribute__((target("avx"))) void skin_group_wide(vector* positions, const vector* source,
                                                    const skin_matrix* matrices, const skin_influences* group,
                                                    int count)
{
    const __m128 one = _mm_set1_ps(1.0f);
    for (int i = 0; i < count; i++) {
        const skin_influences& s = group[i];
        const vector& p = source[s.vertex];
        const __m256 xy = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_broadcast_ss(&p.x)), _mm_broadcast_ss(&p.y), 1);
        const __m256 zo = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_broadcast_ss(&p.z)), one, 1);
        uint32_t bones;
        std::memcpy(&bones, s.bones, sizeof(bones));  // four bytes in one load, little-endian
        __m256 acc = _mm256_setzero_ps();
        for (int k = 0; k < N; k++) {
            const float* m = reinterpret_cast<const float*>(matrices[(bones >> (8 * k)) & 0xff].column);
            // (x * rvec | y * uvec) + (z * fvec | 1 * position)
            __m256 t = _mm256_add_ps(_mm256_mul_ps(xy, _mm256_load_ps(m)), _mm256_mul_ps(zo, _mm256_load_ps(m + 8)));
            t = _mm256_mul_ps(t, _mm256_broadcast_ss(&s.weights[k]));
            acc = k == 0 ? t : _mm256_add_ps(acc, t);
        }
        alignas(16) float sum[4];
        _mm_store_ps(sum, _mm_add_ps(_mm256_castps256_ps128(acc), _mm256_extractf128_ps(acc, 1)));
        positions[s.vertex] = vector(sum[0], sum[1], sum[2]);
    }
    // code without 256-bit registers follows: leave their upper halves clear
    _mm256_zeroupper();
}

bool has_avx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}
#endif

// The vertices of one influence count, in eight lanes where the processor can.
template <int N>
void skin_vertices(vector* positions, const vector* source, const skin_matrix* matrices,
                   const skin_influences* group, int count)
{
#if defined(__x86_64__)
    if (has_avx()) {
        skin_group_wide<N>(positions, source, matrices, group, count);
        return;
    }
#endif
    skin_group<N>(positions, source, matrices, group, count);
}

} // namespace

character_instance* character_instance_current()
{
    return current_instance;
}

character_instance::character_instance(base_character* character)
    : num_active(0), frame_stamp(1), refresh_toggle(0), hold_slot(-1), lead_slot(-1), phase(0.0f),
      heaviest_slot(-1), tag_flags{ 0, 0 }, held(0), base(character)
{
    for (int i = 0; i < CHARACTER_MAX_BONES; i++) {
        pose[i] = identity_matrix43;
        skinning[i] = identity_matrix43;
        overrides[i].pose_stamp = 0;
        overrides[i].skinning_stamp = 0;
        overrides[i].rotation = identity_matrix;
        overrides[i].enabled = 0;
        overrides[i].blend = 0.0f;
    }
    std::memset(active, 0, sizeof(active));
    std::memset(hints, 0, sizeof(hints));
    std::memset(hint_data, 0, sizeof(hint_data));
    if (!current_instance) {
        next = prev = this;
    } else {
        // before the current entry: at the list's end
        next = current_instance;
        prev = current_instance->prev;
        prev->next = this;
        current_instance->prev = this;
    }
    current_instance = this;
}

character_instance::~character_instance()
{
    while (num_active > 0)
        remove_motion(active[0].motion);
    if (next == this) {
        current_instance = nullptr;
    } else {
        prev->next = next;
        next->prev = prev;
        if (current_instance == this)
            current_instance = next;
    }
}

void character_system_start()
{
    character_reset_all();
    motion_clear_names();
    current_instance = nullptr;
    character_install_qmesh_ops();
}

void character_system_shutdown()
{
    while (current_instance)
        delete current_instance;
    character_free_all();
    motion_free_all_data();
    std::vector<vector>().swap(morph_scratch);
}

// Motions of an instance ------------------------------------------------------------------

int character_instance::find_motion(int motion_index) const
{
    for (int i = 0; i < num_active; i++) {
        if (active[i].motion == motion_index)
            return i;
    }
    return -1;
}

int character_instance::add_motion(int motion_index)
{
    int slot = find_motion(motion_index);
    if (slot >= 0)
        return slot;
    // the index is checked before anything is appended
    if (num_active >= CHARACTER_MAX_ACTIVE_MOTIONS || !base || motion_index < 0 || motion_index >= base->num_motions)
        return -1;
    slot = num_active++;
    active[slot] = { motion_index, 0, 0.0f };
    motion* m = base->motions[motion_index].m;
    int vertices = base->num_lod_meshes > 0 && base->lod_meshes[0].sub ? base->lod_meshes[0].sub->num_vertices : 0;
    if (!m->get_data() || !m->fits(base->num_bones, vertices))
        return -1;  // the slot waits with weight 0 for the next update to remove it
    m->add_use();
    return slot;
}

void character_instance::remove_motion(int motion_index)
{
    int slot = find_motion(motion_index);
    if (slot < 0)
        return;
    motion_of(this, slot)->remove_use();
    for (int i = slot; i + 1 < num_active; i++)
        active[i] = active[i + 1];
    num_active--;
    for (int32_t* s : { &hold_slot, &lead_slot, &heaviest_slot }) {
        if (*s == slot)
            *s = -1;
        else if (*s > slot)
            (*s)--;
    }
}

int character_instance::set_motion_weight(int motion_index, float weight)
{
    int slot = add_motion(motion_index);
    if (slot >= 0) {
        held = 0;
        active[slot].weight = weight;
    }
    return slot;
}

void character_instance::play_motion(int motion_index, float weight, bool hold_at_end)
{
    if (!base || motion_index < 0 || motion_index >= base->num_motions || base->motions[motion_index].kind == 1 ||
        !(weight > 0.0f))
        return;
    int slot = add_motion(motion_index);
    if (slot < 0)
        return;
    held = 0;
    active[slot].weight = weight;
    active[slot].time = motion_of(this, slot)->get_start();
    if (hold_at_end)
        hold_slot = slot;
    if (lead_slot < 0)
        lead_slot = slot;
}

int character_instance::stop_motion(int motion_index)
{
    int slot = find_motion(motion_index);
    if (slot >= 0) {
        active[slot].weight = 0.0f;
        lead_slot = -1;
    }
    return slot;
}

void character_instance::stop_cycles()
{
    hold_slot = -1;
    held = 0;
    for (int i = 0; i < num_active; i++) {
        if (base->motions[active[i].motion].kind == 1)
            active[i].weight = 0.0f;
    }
}

void character_instance::stop_actions()
{
    hold_slot = -1;
    lead_slot = -1;
    held = 0;
    for (int i = 0; i < num_active; i++) {
        if (is_action(this, i))
            active[i].weight = 0.0f;
    }
}

float character_instance::get_time_left(int motion_index) const
{
    int slot = find_motion(motion_index);
    if (slot < 0)
        return 0.0f;
    int64_t left = static_cast<int64_t>(motion_of(this, slot)->get_end()) - active[slot].time;
    return left > 0 ? static_cast<float>(left) / MOTION_TICKS_PER_SECOND : 0.0f;
}

float character_instance::get_motion_length(int motion_index) const
{
    if (!base || motion_index < 0 || motion_index >= base->num_motions)
        return 0.0f;
    motion* m = base->motions[motion_index].m;
    int64_t length = static_cast<int64_t>(m->get_end()) - m->get_start();
    return length > 0 ? static_cast<float>(length) / MOTION_TICKS_PER_SECOND : 0.0f;
}

bool character_instance::tag_passed(const char* tag_name)
{
    if (heaviest_slot < 0 || !tag_name)
        return false;
    motion* m = motion_of(this, heaviest_slot);
    for (int t = 0; t < MOTION_NUM_TAGS; t++) {
        if (m->tags[t].name[0] && std::strcmp(m->tags[t].name, tag_name) == 0) {
            if (!tag_flags[t])
                return false;
            tag_flags[t] = 0;
            return true;
        }
    }
    return false;
}

// Update ----------------------------------------------------------------------------------

void character_instance::update(float elapsed_seconds)
{
    if (held || num_active == 0 || !base || base->num_motions == 0)
        return;
    if (!(elapsed_seconds > 0.0f))
        elapsed_seconds = 0.0f;  // NaN and negative steps stand still
    if (elapsed_seconds > CHARACTER_MAX_ELAPSED)
        elapsed_seconds = CHARACTER_MAX_ELAPSED;
    frame_stamp++;
    int64_t dt = math_float_to_int_checked(elapsed_seconds * TICKS_PER_SECOND);
    heaviest_slot = -1;

    float rate = 0.0f;
    float total = 0.0f;
    float heaviest_weight = 0.0f;
    for (int i = 0; i < num_active; i++) {
        if (is_action(this, i))
            continue;
        motion* m = motion_of(this, i);
        int64_t length = static_cast<int64_t>(m->get_end()) - m->get_start();
        // a cycle without length has no speed of its own
        if (length > 0)
            rate += active[i].weight / static_cast<float>(length);
        total += active[i].weight;
        if (active[i].weight > heaviest_weight) {
            heaviest_weight = active[i].weight;
            heaviest_slot = i;
        }
    }

    auto advance_action = [&](int i) {
        int64_t t = static_cast<int64_t>(active[i].time) + dt;
        // the end is clamped below; keep the sum inside 32 bits until then
        active[i].time = static_cast<int32_t>(t > INT32_MAX ? INT32_MAX : t);
    };

    if (total == 0.0f || !std::isfinite(rate / total)) {
        phase = 0.0f;
        for (int i = 0; i < num_active; i++) {
            if (is_action(this, i) && active[i].weight != 0.0f)
                advance_action(i);
        }
    } else {
        bool wrapped = false;
        phase += rate / total * static_cast<float>(dt);
        if (!(phase < 1.0f)) {
            // one step, however many times the phase went round
            phase -= std::floor(phase);
            if (!(phase >= 0.0f && phase < 1.0f))
                phase = 0.0f;
            wrapped = true;
        }
        for (int i = 0; i < num_active; i++) {
            active_motion& a = active[i];
            if (a.weight == 0.0f)
                continue;
            motion* m = motion_of(this, i);
            if (!is_action(this, i)) {
                int32_t old = a.time;
                int64_t start = m->get_start();
                int64_t length = static_cast<int64_t>(m->get_end()) - start;
                a.time = static_cast<int32_t>(
                    math_float_to_int_checked(std::floor(static_cast<double>(length) * phase) + static_cast<double>(start)));
                if (i == heaviest_slot) {
                    for (int t = 0; t < MOTION_NUM_TAGS; t++) {
                        int32_t tag = m->tags[t].time;
                        if (!m->tags[t].name[0])
                            continue;
                        bool passed = wrapped ? (tag > old || tag < a.time) : (old < tag && tag <= a.time);
                        if (passed)
                            tag_flags[t] = 1;
                    }
                }
            } else {
                advance_action(i);
                if (lead_slot < 0) {
                    lead_slot = i;
                } else if (lead_slot != i) {
                    int root = base->root_bone;
                    bool lead_raw = !is_action(this, lead_slot);
                    float mine = m->weight_at(root, a.time, false);
                    float lead = motion_of(this, lead_slot)->weight_at(root, active[lead_slot].time, lead_raw);
                    if (lead < mine)
                        lead_slot = i;
                }
            }
        }
    }

    for (int i = 0; i < num_active; i++) {
        if (!is_action(this, i))
            continue;
        int32_t end = motion_of(this, i)->get_end();
        if (active[i].time < end)
            continue;
        if (i == hold_slot) {
            active[i].time = end;
            held = 1;
            continue;
        }
        if (i == lead_slot)
            lead_slot = -1;
        active[i].weight = 0.0f;
        active[i].time = end;
    }
    for (int i = 0; i < num_active;) {
        if (active[i].weight == 0.0f)
            remove_motion(active[i].motion);
        else
            i++;
    }
}

// Poses -------------------------------------------------------------------------------

void character_instance::update_bones(int count, const uint8_t* order)
{
    for (int k = 0; k < count; k++) {
        int b = order[k];
        bone_override& o = overrides[b];
        if (o.pose_stamp == frame_stamp)
            continue;
        matrix43 local = identity_matrix43;
        if (num_active > 0) {
            float d = 1.0f;
            if (lead_slot >= 0 && active[lead_slot].weight != 0.0f)
                d = (10.0f - motion_of(this, lead_slot)->weight_at(b, active[lead_slot].time, false)) * 0.1f;
            float w[CHARACTER_MAX_ACTIVE_MOTIONS];
            quaternion q[CHARACTER_MAX_ACTIVE_MOTIONS];
            vector p[CHARACTER_MAX_ACTIVE_MOTIONS];
            int kept = 0;
            float sum = 0.0f;
            for (int i = 0; i < num_active; i++) {
                const active_motion& a = active[i];
                if (a.weight == 0.0f)
                    continue;
                motion* m = motion_of(this, i);
                float c = is_action(this, i) ? m->weight_at(b, a.time, false) * a.weight
                                              : m->weight_at(b, a.time, true) * a.weight * d;
                if (!(c > 0.0f))
                    continue;
                w[kept] = c;
                if (hint_data[i] != m->data) {
                    std::memset(hints[i], 0, sizeof(hints[i]));
                    hint_data[i] = m->data;
                }
                q[kept] = m->rotation_at(b, a.time, &hints[i][b]);
                p[kept] = m->position_at(b, a.time, &hints[i][b]);
                sum += c;
                kept++;
            }
            if (kept > 0) {
                for (int i = 0; i < kept; i++)
                    w[i] /= sum;
                local = blend_transforms(kept, w, q, p);
            }
        }
        int parent = base->bones[b].parent;
        if (parent < 0)
            pose[b] = local;
        else
            compose(&pose[b], local, pose[parent]);
        o.pose_stamp = frame_stamp;
        if (o.enabled) {
            vector position = pose[b].position;
            quaternion from;
            from.set_from_matrix(pose[b].orient);
            quaternion to;
            to.set_from_matrix(o.rotation);
            quaternion r;
            quaternion_slerp(&r, from, to, o.blend);
            pose[b].set(r, position);
        }
    }
}

matrix43 character_instance::get_bone_transform(int index)
{
    if (index < 0 || !base)
        return identity_matrix43;
    if (index >= base->num_bones) {
        int a = index - base->num_bones;
        if (a >= base->num_attach_points)
            return identity_matrix43;
        const character_attach_point& point = base->attach_points[a];
        matrix43 parent = get_bone_transform(point.parent);  // parents are bones (checked on load)
        matrix43 out;
        out.set_product(point.local, parent);
        return out;
    }
    if (overrides[index].pose_stamp != frame_stamp) {
        uint8_t chain[CHARACTER_MAX_BONES];
        int n = 0;
        // the skeleton is a tree (checked on load), so the walk ends at the root
        for (int b = index; b >= 0 && n < CHARACTER_MAX_BONES; b = base->bones[b].parent)
            chain[n++] = static_cast<uint8_t>(b);
        uint8_t order[CHARACTER_MAX_BONES];
        for (int i = 0; i < n; i++)
            order[i] = chain[n - 1 - i];
        update_bones(n, order);
    }
    return pose[index];
}

void character_instance::set_bone_override(int index, const matrix& rotation, int chain, float falloff)
{
    if (!base || index < 0)
        return;
    int bone = index;
    if (index >= base->num_bones) {
        int a = index - base->num_bones;
        if (a >= base->num_attach_points)
            return;
        bone = base->attach_points[a].parent;
    }
    float blend = 1.0f;
    for (int step = 0; step <= chain && bone >= 0; step++) {
        overrides[bone].enabled = 1;
        overrides[bone].rotation = rotation;
        overrides[bone].blend = blend;
        blend *= falloff;
        bone = base->bones[bone].parent;
    }
}

// Skinning ----------------------------------------------------------------------------

void character_instance::skin_mesh(vector* positions, const character_mesh* mesh, vector* normals, uint8_t* colours,
                                   const uint8_t* bone_colours, bool no_morph)
{
    if (!base)
        return;
    if (mesh != &base->lod_meshes[0])
        no_morph = true;
    update_bones(base->num_bones, base->bone_order);
    for (int b = 0; b < base->num_bones; b++) {
        if (overrides[b].skinning_stamp != frame_stamp) {
            compose(&skinning[b], base->bones[b].base, pose[b]);
            overrides[b].skinning_stamp = frame_stamp;
        }
    }
    // a mesh with a submesh has its influences (they are built with its weights)
    if (!positions || !mesh || !mesh->sub || !mesh->influences)
        return;
    const submesh* sub = mesh->sub;
    const vertex_bone_weights* weights = mesh->weights.get();
    int n = sub->num_vertices;
    const vector* source = sub->vertices;

    if (!no_morph && lead_slot >= 0) {
        bool copied = false;
        auto morph_with = [&](int slot) {
            if (!copied) {
                morph_scratch.assign(source, source + n);
                copied = true;
            }
            motion_of(this, slot)->apply_morph(morph_scratch.data(), n, active[slot].time);
        };
        if (motion_of(this, lead_slot)->has_morph()) {
            morph_with(lead_slot);
        } else {
            for (int i = 0; i < num_active; i++) {
                if (is_action(this, i) && active[i].weight > 0.0f && motion_of(this, i)->has_morph())
                    morph_with(i);
            }
        }
        if (copied)
            source = morph_scratch.data();
    }

    // The matrices in a local table that the output writes cannot alias.
    skin_matrix matrices[CHARACTER_MAX_BONES];
    for (int b = 0; b < base->num_bones; b++) {
        const matrix43& m = skinning[b];
        matrices[b].column[0] = lane4{ m.orient.rvec.x, m.orient.rvec.y, m.orient.rvec.z, 0.0f };
        matrices[b].column[1] = lane4{ m.orient.uvec.x, m.orient.uvec.y, m.orient.uvec.z, 0.0f };
        matrices[b].column[2] = lane4{ m.orient.fvec.x, m.orient.fvec.y, m.orient.fvec.z, 0.0f };
        matrices[b].column[3] = lane4{ m.position.x, m.position.y, m.position.z, 0.0f };
    }
    // Each group has a fixed number of influences, so its loop has no branch per
    // influence; the weights are fractions already. Every vertex is in one group.
    const skin_influences* all = mesh->influences.get();
    const int* group = mesh->influence_groups;
    for (int i = group[0]; i < group[1]; i++)
        positions[all[i].vertex] = zero_vector;
    skin_vertices<1>(positions, source, matrices, all + group[1], group[2] - group[1]);
    skin_vertices<2>(positions, source, matrices, all + group[2], group[3] - group[2]);
    skin_vertices<3>(positions, source, matrices, all + group[3], group[4] - group[3]);
    skin_vertices<4>(positions, source, matrices, all + group[4], group[5] - group[4]);
    if (normals) {
        for (int i = 0; i < sub->num_normals; i++) {
            vector out = zero_vector;
            const vertex_bone_weights& w = weights[sub->normal_vertices[i]];
            const vector& nrm = sub->normals[i];
            for (int k = 0; k < CHARACTER_INFLUENCES && w.weights[k] != 0; k++) {
                const matrix& m = skinning[w.bones[k]].orient;
                out += (m.rvec * nrm.x + m.uvec * nrm.y + m.fvec * nrm.z) *
                       (static_cast<float>(w.weights[k]) / 255.0f);
            }
            normals[i] = out;
        }
    }
    if (colours && bone_colours) {
        for (int v = 0; v < n; v++) {
            const vertex_bone_weights& w = weights[v];
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                // every pair counts; a slot past the used ones may name no bone (255)
                for (int k = 0; k < CHARACTER_INFLUENCES; k++)
                    if (w.bones[k] < base->num_bones)
                        sum += bone_colours[3 * w.bones[k] + c] * w.weights[k];
                // weights that sum past 255 saturate rather than wrap
                colours[3 * v + c] = static_cast<uint8_t>(sum / 255 > 255 ? 255 : sum / 255);
            }
        }
    }
}

void character_instance::preload_textures() const
{
    if (!base)
        return;
    for (int i = 0; i < base->num_lod_meshes; i++)
        base->lod_meshes[i].preload_textures();
}
