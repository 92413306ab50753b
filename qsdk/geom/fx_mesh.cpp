// Effect mesh and chain elements: key evaluation and the per-frame vertices of a
// playing element.
#include "qsdk/geom/anim_fx.h"

#include "qsdk/geom/fx_reader.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/math/math_util.h"

#include <cmath>
#include <cstring>

namespace {

// Seconds to ticks of 1/4800 second, cut toward zero.
int32_t ticks(float seconds)
{
    // Half a second gives 0.5 * 30 * 160 = 2400 ticks.
    return math_float_to_int_checked(static_cast<double>(seconds * 30.0f * 160.0f));
}

// Cubic Bezier through keys that must be sorted by time, with the end values held outside their
// range. The out and in values are weighted like the key values, so they are control points in the
// same space, not offsets from their key.
vector bezier(const fx_position_key* keys, int n, int32_t t)
{
    if (n <= 0)
        return zero_vector;
    if (t <= keys[0].time)
        return keys[0].value;
    if (t >= keys[n - 1].time)
        return keys[n - 1].value;
    // Finds the first key later than t. With keys at 0, 100 and 200 and t 100, k ends at 2, so u
    // is 0 and the result is exactly the middle key's value. A single key was already answered by
    // the two tests above.
    int k = 1;
    while (k < n - 1 && keys[k].time <= t)
        k++;
    const fx_position_key& a = keys[k - 1];
    const fx_position_key& b = keys[k];
    // a.time <= t < b.time here, so the span is never 0
    float u = math_key_fraction(t, a.time, b.time);
    float v = 1.0f - u;
    return a.value * (v * v * v) + a.out * (3.0f * u * v * v) + b.in * (3.0f * u * u * v) + b.value * (u * u * u);
}

vector scaled(const vector& v, const vector& s)
{
    return { v.x * s.x, v.y * s.y, v.z * s.z };
}

// v scaled, rotated by the rotation's matrix (back out of its frame) and moved.
vector carry(const vector& v, const vector& scale, const matrix& rotation, const vector& position)
{
    // Scaling comes before the rotation, so it acts along the axes of the unrotated mesh.
    return scaled(v, scale).rotate_by_transpose(rotation) + position;
}

} // namespace

// Turns linear progress into progress that speeds up over the first share a, runs evenly, and
// slows down over the last share b. With a and b both 0.25, k is 2/3 and u 0.5 stays 0.5; with
// both 0.5, k is 1 and u 0.25 becomes 0.125.
float fx_ease(float u, float a, float b)
{
    if (u == 0.0f || u == 1.0f)
        return u;
    float sum = a + b;
    if (sum == 0.0f)
        return u;
    // Shares that add up to more than 1 would overlap, so they are shrunk in proportion until they
    // just meet.
    if (sum > 1.0f) {
        a /= sum;
        b /= sum;
    }
    float k = 1.0f / (2.0f - a - b);
    if (u < a)
        return k / a * u * u;
    // The test for a zero b keeps it out of the division below.
    if (u < 1.0f - b || b == 0.0f)
        return k * (2.0f * u - a);
    return 1.0f - k / b * (1.0f - u) * (1.0f - u);
}

// Each component is offset plus packed value times scale: offset 10, scale 0.5 and packed -4 give
// 8.
vector fx_decompress_vertex(const int16_t* packed, const vector& offset, const vector& scale)
{
    return { offset.x + static_cast<float>(packed[0]) * scale.x, offset.y + static_cast<float>(packed[1]) * scale.y,
        offset.z + static_cast<float>(packed[2]) * scale.z };
}

vector fx_key_set::position_at(int32_t t) const
{
    return bezier(position, num_position, t);
}

// Without keys this gives a zero vector, which would flatten a mesh to a point, so
// fx_mesh_instance::update checks num_scale before it asks.
vector fx_key_set::scale_at(int32_t t) const
{
    return bezier(scale, num_scale, t);
}

quaternion fx_key_set::rotation_at(int32_t t) const
{
    int n = num_rotation;
    if (n <= 0)
        return identity_quaternion;
    if (n == 1)
        return rotation[0].rotation.decoded();
    int k;
    float u;
    // Times outside the keys use the first or last pair with u at 0 or 1, values that fx_ease
    // returns unchanged, so the end rotation is held.
    if (t <= rotation[0].time) {
        k = 1;
        u = 0.0f;
    } else if (t >= rotation[n - 1].time) {
        k = n - 1;
        u = 1.0f;
    } else {
        k = 1;
        while (k < n - 1 && rotation[k].time <= t)
            k++;
        u = math_key_fraction(t, rotation[k - 1].time, rotation[k].time);
    }
    // The easing of a span comes from both its ends: ease_out of the earlier key and ease_in of
    // the later one. A stored 127 stands for a share of 1.
    u = fx_ease(u, rotation[k - 1].ease_out / 127.0f, rotation[k].ease_in / 127.0f);
    compressed_quaternion q;
    compressed_quaternion_slerp(&q, rotation[k - 1].rotation, rotation[k].rotation, u);
    return q.decoded();
}

// Gives 0 for both when there are no rotation keys. The first and last entries are the range only
// because keys are in time order.
void fx_key_set::rotation_time_range(int32_t* first, int32_t* last) const
{
    *first = num_rotation ? rotation[0].time : 0;
    *last = num_rotation ? rotation[num_rotation - 1].time : 0;
}

// Instances --------------------------------------------------------------------------

void fx_mesh_instance::init(const fx_mesh* mesh)
{
    // Only the pointer is kept, so the element must outlive the instance's use of it.
    element = mesh;
    position = mesh->center;
    attach = 0;
    own_translation = zero_vector;
    own_rotation = identity_matrix;
    world_position = zero_vector;
    world_orientation = identity_matrix;
    vertices.reset(mesh->num_vertices > 0 ? new vector[static_cast<size_t>(mesh->num_vertices)]() : nullptr);
    uvs.reset(mesh->num_faces > 0 ? new float[static_cast<size_t>(mesh->num_faces) * 6]() : nullptr);
    visible = 0;
}

// Drops the arrays but leaves element set, so init has to allocate them again before the next
// update.
void fx_mesh_instance::free()
{
    vertices.reset();
    uvs.reset();
}

// Rebuilds vertices, position and UVs from the element's own data each time, so nothing
// accumulates between calls. The shape comes from morph frames, sampled transforms or keys, in
// that order of choice, and the attachment is applied last.
void fx_mesh_instance::update(float frame)
{
    const fx_mesh* m = element;
    if (!m)
        return;
    int n = m->num_frames;
    float fps = m->fps();
    // Converts the effect's frame to this element's own: at 2 seconds, with start_time 1 and 15
    // frames per second, f is 15.
    float f = (frame / FX_FRAMES_PER_SECOND - m->start_time) * fps;
    // an element without frames has nothing to show
    if (!(f >= 0.0f) || f > static_cast<float>(n) || n <= 0) {
        visible = 0;
        return;
    }
    float fi = std::floor(f);
    int i = math_float_to_int_checked(fi);
    int j = i + 1;
    float u = (m->object_flags & FX_OBJECT_NO_INTERP) ? 0.0f : f - fi;
    bool between = j < n;
    int last = n - 1;
    // From the last frame on there is nothing to blend towards. With 10 frames, f 9.5 and f 10
    // both show frame 9.
    if (!between) {
        i = last;
        u = 0.0f;
    }
    bool morph = (m->object_flags & FX_OBJECT_MORPH) != 0;
    bool billboard = (m->object_flags & (FX_OBJECT_FACING | FX_OBJECT_FACING_ROD)) != 0;
    const fx_frame& f0 = m->frames[0];
    int nv = m->num_vertices;
    if (morph) {
        const fx_frame& a = m->frames[i];
        // Each morph frame is packed with its own offset and scale, so both are unpacked before
        // they are blended. Without a next frame, b is the same frame as a, which keeps the index
        // in range.
        const fx_frame& b = m->frames[between ? j : i];
        for (int k = 0; k < nv; k++) {
            vector va = fx_decompress_vertex(a.vertices + k * 3, a.offset, a.scale);
            vector vb = fx_decompress_vertex(b.vertices + k * 3, b.offset, b.scale);
            vertices[k] = va * (1.0f - u) + vb * u;
        }
        position = a.offset * (1.0f - u) + b.offset * u;
        width = a.width * (1.0f - u) + b.width * u;
        height = a.height * (1.0f - u) + b.height * u;
    } else if (!m->has_keys()) {
        const fx_transform& ta = m->transforms[i];
        const fx_transform& tb = m->transforms[between ? j : i];
        matrix ra, rb;
        ta.rotation.get_matrix(&ra);
        tb.rotation.get_matrix(&rb);
        for (int k = 0; k < nv; k++) {
            vector v = fx_decompress_vertex(f0.vertices + k * 3, f0.offset, f0.scale);
            // Blends the two transformed points, not the transforms, so a vertex moves in a
            // straight line between samples.
            vertices[k] = carry(v, ta.scale, ra, ta.position) * (1.0f - u) + carry(v, tb.scale, rb, tb.position) * u;
        }
        position = carry(f0.offset, ta.scale, ra, ta.position) * (1.0f - u) +
                   carry(f0.offset, tb.scale, rb, tb.position) * u;
        // A negative width in frame 0 leaves width and height untouched. The absolute value below
        // keeps the size positive under a mirroring scale.
        if (billboard && f0.width >= 0.0f) {
            vector s = ta.scale * (1.0f - u) + tb.scale * u;
            width = std::fabs(f0.width * s.x);
            height = std::fabs(f0.height * s.y);
        }
    } else {
        int32_t t;
        // Key times count from the element's start. Past the last frame t stays at the full
        // length: 30 frames at 15 per second from start 0 give 9600 ticks.
        if (between)
            t = ticks(frame / FX_FRAMES_PER_SECOND) - ticks(m->start_time);
        else
            t = ticks(m->start_time + (fps > 0.0f ? static_cast<float>(n) / fps : 0.0f)) - ticks(m->start_time);
        // keyed elements of newer files hold no transform: the neutral one stands in
        const fx_transform neutral;
        const fx_transform& t0 = m->transforms ? m->transforms[0] : neutral;
        const fx_key_set* keys = m->keys;
        // Each track falls back by itself when it has no keys: position and scale to the first
        // transform, rotation to the base rotation.
        vector kp = keys && keys->num_position ? keys->position_at(t) : t0.position;
        quaternion kr = keys && keys->num_rotation ? keys->rotation_at(t) : m->base_rotation;
        vector ks = keys && keys->num_scale ? keys->scale_at(t) : t0.scale;
        matrix mr, mb;
        kr.get_matrix(&mr);
        m->base_rotation.get_matrix(&mb);
        for (int k = 0; k < nv; k++) {
            vector v = fx_decompress_vertex(f0.vertices + k * 3, f0.offset, f0.scale);
            // The keyed transform is applied first and the base transform around it; swapping them
            // would change the result.
            vertices[k] = carry(carry(v, ks, mr, kp), m->base_scale, mb, m->base_position);
        }
        position = carry(carry(f0.offset, ks, mr, kp), m->base_scale, mb, m->base_position);
        if (billboard && f0.width >= 0.0f) {
            width = std::fabs(f0.width * ks.x * m->base_scale.x);
            height = std::fabs(f0.height * ks.y * m->base_scale.y);
        }
    }
    // Visibility is not blended but taken from the earlier frame of the pair.
    visible = (m->frames[i < last ? i : last].flags & FX_FRAME_VISIBLE) ? 1 : 0;
    if (uvs && m->num_uv_sets > 0) {
        size_t values = static_cast<size_t>(m->num_faces) * 6;
        int sets = m->num_uv_sets;
        // With this flag the UV sets go with the frames. Given 4 sets, frame 3 blends set 3 with
        // itself and later frames copy set 3; without the flag, set 0 is used throughout.
        if ((m->object_flags & FX_OBJECT_DUMP_UVS) && between && i < sets) {
            const float* a = m->uv_sets[i];
            const float* b = m->uv_sets[j < sets ? j : sets - 1];
            for (size_t k = 0; k < values; k++)
                uvs[k] = a[k] * (1.0f - u) + b[k] * u;
        } else {
            const float* src = (m->object_flags & FX_OBJECT_DUMP_UVS) ? m->uv_sets[sets - 1] : m->uv_sets[0];
            std::memcpy(uvs.get(), src, values * sizeof(float));
        }
    }
    // An own transform takes precedence over a prop. Both work on the finished vertices, and
    // position moves along so that it stays with the mesh.
    if (attach & FX_ATTACH_OWN_TRANSFORM) {
        for (int k = 0; k < nv; k++)
            vertices[k] = vertices[k].rotate_by_transpose(own_rotation) + own_translation;
        position = position.rotate_by_transpose(own_rotation) + own_translation;
    } else if (attach & FX_ATTACH_PROP) {
        vector p;
        matrix o;
        if (fx_get_prop_transform(attach_target, static_cast<int>(attach & FX_ATTACH_PROP_INDEX), &p, &o)) {
            for (int k = 0; k < nv; k++)
                vertices[k] = vertices[k].rotate_by_transpose(o) + p;
            position = position.rotate_by_transpose(o) + p;
        }
    }
}

// Draws what the last update left in the instance, so update must run first. A null position or
// orientation keeps the one from an earlier call.
void fx_mesh_instance::draw(float frame, const vector* world_pos, const matrix* world_orient)
{
    if (!element || !visible || (attach & FX_ATTACH_HIDDEN))
        return;
    if (world_pos)
        world_position = *world_pos;
    if (world_orient)
        world_orientation = *world_orient;
    if (element->kind == FX_MESH_OBJECT) {
        if (element->object_flags & (FX_OBJECT_FACING | FX_OBJECT_FACING_ROD))
            gr_render_fx_mesh_billboards(this, frame);
        else
            gr_render_fx_mesh(this, frame);
        if (element->glow_bitmap > 0)
            gr_render_fx_billboard(this);
    } else if (element->kind == FX_MESH_CHAIN) {
        bool pushed = !world_position.is_zero();
        if (pushed)
            gr_push_instance(&world_position, &world_orientation);
        gr_chain chain;
        // the chain record holds 16 points: a longer chain is drawn by its first 16
        chain.count = element->num_vertices < GR_CHAIN_MAX_POINTS ? element->num_vertices : GR_CHAIN_MAX_POINTS;
        for (int k = 0; k < chain.count; k++)
            chain.points[k] = vertices[k];
        chain.bitmap = element->glow_bitmap;
        chain.width = element->chain_width;
        gr_draw_chain(&chain, gr_mode_glow);
        // Popped only if it was pushed, to keep the instance stack balanced for the next thing
        // drawn.
        if (pushed)
            gr_pop_instance();
    }
}
