// Space warps and particle emitters: the global warp list, warp evaluation, and the
// emission, stepping and catch-up of particles.
#include "qsdk/geom/anim_fx.h"

#include "qsdk/geom/fx_reader.h"
#include "qsdk/gr/gr_3d.h"
#include "qsdk/math/math_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct {
    bool on = false;
    fx_space_warp* head = nullptr;
} warp_list;

constexpr float FX_SUBSTEP = 1.0f / 30.0f;
// A simulation of more sub-steps than this (over 5 minutes) ends in one last step:
// only a file whose emission starts far before its first frame asks for that much.
constexpr int FX_MAX_SUBSTEPS = 10000;
constexpr float FX_TICKS_PER_FRAME = 320.0f;  // at 15 frames per second

// The whole frame at or below v, held to the int range (past it, saturated): callers
// compare it with i < n - 1, never i + 1 < n, which would overflow.
int floor_int(float v)
{
    return math_float_to_int_checked(std::floor(static_cast<double>(v)));
}

vector lerp(const vector& a, const vector& b, float u)
{
    return a * (1.0f - u) + b * u;
}

float lerp(float a, float b, float u)
{
    return a * (1.0f - u) + b * u;
}

// e^x for the warps' decay: a power of two times a polynomial on the rest (the
// classic single-precision reduction), written so that a loop over particles
// compiles to vector instructions. Within 2 units in the last place of the true
// value between -87 and 88 (beyond them it holds those ends); NaN stays NaN. The
// same on every machine.
inline float fx_exp(float v)
{
    bool nan = v != v;
    float x = nan ? 0.0f : v;
    x = x < -87.0f ? -87.0f : (x > 88.0f ? 88.0f : x);
    float t = x * 1.44269504088896341f + 0.5f;
    // the floor of t in integers: one subtraction of the comparison, so that a
    // vector loop carries one value on rather than the two a select would keep
    int32_t i = static_cast<int32_t>(t);
    i -= static_cast<int32_t>(static_cast<float>(i) > t);
    float fi = static_cast<float>(i);
    x = x - fi * 0.693359375f;
    x = x - fi * -2.12194440e-4f;
    float z = x * x;
    float y = 1.9875691500e-4f;
    y = y * x + 1.3981999507e-3f;
    y = y * x + 8.3334519073e-3f;
    y = y * x + 4.1665795894e-2f;
    y = y * x + 1.6666665459e-1f;
    y = y * x + 5.0000001201e-1f;
    y = y * z + x + 1.0f;
    int32_t bits = (i + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, 4);
    return nan ? v : y * scale;
}

// Carries a placement given in a prop's frame into the frame the prop stands in;
// unchanged when the target has no such prop.
void onto_prop(qmesh* target, int index, vector* position, quaternion* rotation)
{
    vector p;
    matrix o;
    if (!fx_get_prop_transform(target, index, &p, &o))
        return;
    matrix own;
    rotation->get_matrix(&own);
    *position = position->rotate_by_transpose(o) + p;
    rotation->set_from_matrix(own * o);
}

constexpr float FX_FORCE_SCALE = 0.0001f * 0.0625f;

// One bound warp as the particle step uses it.
struct warp_term {
    int32_t kind;
    float px, py, pz, nx, ny, nz, strength, decay;
};

// One sub-step of a simulation: the bound warps it runs under and its length. A
// step or a catch-up lays its sub-steps out first and then carries every block of
// particles through all of them, so each particle is read from and written back to
// its slot once per update however many sub-steps the update holds.
struct sub_step {
    space_warp_record records[FX_MAX_BOUND_WARPS];
    warp_term terms[FX_MAX_BOUND_WARPS];
    int count;  // bound warps
    bool noise;  // a warp with noise: the particles go one by one
    bool still;  // an unknown warp: nothing moves in this sub-step
    float dt;
};

// The warps' share of one sub-step for m particles of a block: each warp adds its
// acceleration to ax, ay, az. Each warp kind runs as its own plain loop over floats.
void add_warps(const warp_term* warps, int nw, int m, const float* x, const float* y, const float* z, float* ax,
    float* ay, float* az)
{
    const float K = FX_FORCE_SCALE;
    for (int k = 0; k < nw; k++) {
        const warp_term t = warps[k];
        if (t.kind == FX_WARP_PLANAR) {
            float fx = t.nx * t.strength, fy = t.ny * t.strength, fz = t.nz * t.strength;
            if (t.decay != 0.0f) {
                for (int i = 0; i < m; i++) {
                    float d = t.nx * (x[i] - t.px) + t.ny * (y[i] - t.py) + t.nz * (z[i] - t.pz);
                    float e = fx_exp(-t.decay * d);
                    ax[i] += fx * e * K;
                    ay[i] += fy * e * K;
                    az[i] += fz * e * K;
                }
            } else {
                float gx = fx * K, gy = fy * K, gz = fz * K;
                for (int i = 0; i < m; i++) {
                    ax[i] += gx;
                    ay[i] += gy;
                    az[i] += gz;
                }
            }
        } else if (t.decay != 0.0f) {
            for (int i = 0; i < m; i++) {
                float ox = x[i] - t.px, oy = y[i] - t.py, oz = z[i] - t.pz;
                float l = std::sqrt(ox * ox + oy * oy + oz * oz);
                bool bad = l == 0.0f || l != l;  // the zero-safe normalisation's (1, 0, 0)
                float r = 1.0f / l;
                float gx = (bad ? 1.0f : ox * r) * t.strength;
                float gy = (bad ? 0.0f : oy * r) * t.strength;
                float gz = (bad ? 0.0f : oz * r) * t.strength;
                float e = fx_exp(-t.decay * l);
                ax[i] += gx * e * K;
                ay[i] += gy * e * K;
                az[i] += gz * e * K;
            }
        } else {
            for (int i = 0; i < m; i++) {
                float ox = x[i] - t.px, oy = y[i] - t.py, oz = z[i] - t.pz;
                float l = std::sqrt(ox * ox + oy * oy + oz * oz);
                bool bad = l == 0.0f || l != l;
                float r = 1.0f / l;
                float gx = (bad ? 1.0f : ox * r) * t.strength;
                float gy = (bad ? 0.0f : oy * r) * t.strength;
                float gz = (bad ? 0.0f : oz * r) * t.strength;
                ax[i] += gx * K;
                ay[i] += gy * K;
                az[i] += gz * K;
            }
        }
    }
}

// Advances every live particle through the given sub-steps under gravity and warps
// without noise, the same arithmetic as advance_particle, a block of particles at a
// time in separate arrays so that each pass is a plain loop over floats. A free
// slot keeps what it holds.
void advance_blocks(particle* ps, int n, const sub_step* steps, int count, float gravity_y)
{
    constexpr int B = 256;
    alignas(32) float x[B], y[B], z[B], vx[B], vy[B], vz[B], ax[B], ay[B], az[B];
    for (int base = 0; base < n; base += B) {
        int m = n - base < B ? n - base : B;
        particle* p = ps + base;
        for (int i = 0; i < m; i++) {
            x[i] = p[i].position.x;
            y[i] = p[i].position.y;
            z[i] = p[i].position.z;
            vx[i] = p[i].velocity.x;
            vy[i] = p[i].velocity.y;
            vz[i] = p[i].velocity.z;
        }
        for (int s = 0; s < count; s++) {
            const sub_step& st = steps[s];
            if (st.still)
                continue;
            for (int i = 0; i < m; i++) {
                ax[i] = 0.0f;
                ay[i] = gravity_y;
                az[i] = 0.0f;
            }
            add_warps(st.terms, st.count, m, x, y, z, ax, ay, az);
            const float dt = st.dt, half_dt = 0.5f * dt;
            for (int i = 0; i < m; i++) {
                float nvx = vx[i] + ax[i] * dt, nvy = vy[i] + ay[i] * dt, nvz = vz[i] + az[i] * dt;
                x[i] += (vx[i] + nvx) * half_dt;
                y[i] += (vy[i] + nvy) * half_dt;
                z[i] += (vz[i] + nvz) * half_dt;
                vx[i] = nvx;
                vy[i] = nvy;
                vz[i] = nvz;
            }
        }
        for (int i = 0; i < m; i++) {
            if (p[i].age < 0.0f)
                continue;
            p[i].position = vector(x[i], y[i], z[i]);
            p[i].velocity = vector(vx[i], vy[i], vz[i]);
        }
    }
}

} // namespace

// Warp list ---------------------------------------------------------------------------------

void space_warp_list_init()
{
    warp_list.on = true;
    warp_list.head = nullptr;
}

void space_warp_list_shutdown()
{
    warp_list.on = false;
    warp_list.head = nullptr;
}

void space_warp_list_link(fx_space_warp* w)
{
    if (w->next)
        return;
    fx_space_warp* head = warp_list.head;
    if (!head) {
        w->next = w->prev = w;
        warp_list.head = w;
        return;
    }
    w->prev = head->prev;
    w->next = head;
    head->prev->next = w;
    head->prev = w;
}

fx_space_warp::~fx_space_warp()
{
    if (!next)
        return;
    if (next == this) {
        if (warp_list.head == this)
            warp_list.head = nullptr;
    } else {
        prev->next = next;
        next->prev = prev;
        if (warp_list.head == this)
            warp_list.head = next;
    }
    next = prev = nullptr;
}

fx_space_warp* fx_space_warp_find(const char* name, const char* file_name)
{
    if (!warp_list.on || !warp_list.head || !name || !file_name)
        return nullptr;
    fx_space_warp* w = warp_list.head;
    do {
        if (std::strcmp(w->file_name, file_name) == 0 && std::strcmp(w->name, name) == 0)
            return w;
        w = w->next;
    } while (w != warp_list.head);
    return nullptr;
}

fx_space_warp* space_warp_list_head()
{
    return warp_list.head;
}

int space_warp_list_count()
{
    if (!warp_list.head)
        return 0;
    int n = 0;
    const fx_space_warp* w = warp_list.head;
    do {
        n++;
        w = w->next;
    } while (w != warp_list.head);
    return n;
}

void particle_system_init()
{
    space_warp_list_init();
}

// Warp instances ------------------------------------------------------------------------------

void space_warp_instance::update(float t)
{
    if (last_time > 0.0f) {
        previous_position = position;
        previous_rotation = rotation;
    }
    int n = element ? element->num_frames : 0;
    if (!(placement & FX_WARP_PLACED) && n > 0) {
        int i = floor_int(t);
        if (i < 0)
            i = 0;
        if (i < n - 1) {
            float u = t - static_cast<float>(i);
            if (u < 0.0f)
                u = 0.0f;
            position = lerp(element->frames[i].position, element->frames[i + 1].position, u);
            quaternion_slerp(&rotation, element->frames[i].rotation, element->frames[i + 1].rotation, u);
        } else {
            position = element->frames[n - 1].position;
            rotation = element->frames[n - 1].rotation;
        }
        if (placement & FX_WARP_PROP) {
            onto_prop(attach_target, static_cast<int>(placement & FX_WARP_PROP_INDEX), &position, &rotation);
        }
    }
    if (last_time <= 0.0f) {
        previous_position = position;
        previous_rotation = rotation;
    }
    last_time = t < static_cast<float>(n) ? t : static_cast<float>(n - 1);
}

void space_warp_instance::evaluate(space_warp_record* record, float t) const
{
    int n = element ? element->num_frames : 0;
    if (n <= 0) {
        *record = space_warp_record{};
        return;
    }
    int i = floor_int(t);
    float u = t - static_cast<float>(i);
    // frames before the first stand for the first
    if (i < 0) {
        i = 0;
        u = 0.0f;
    }
    matrix m;
    if (i < n - 1) {
        record->position = lerp(previous_position, position, u);
        quaternion q;
        quaternion_slerp(&q, previous_rotation, rotation, u);
        q.get_matrix(&m);
        const fx_warp_frame& a = element->frames[i];
        const fx_warp_frame& b = element->frames[i + 1];
        record->strength = lerp(a.strength, b.strength, u);
        record->decay = lerp(a.decay, b.decay, u);
        record->noise_strength = lerp(a.noise_strength, b.noise_strength, u);
        record->noise_frequency = lerp(a.noise_frequency, b.noise_frequency, u);
        record->noise_scale = lerp(a.noise_scale, b.noise_scale, u);
    } else {
        const fx_warp_frame& a = element->frames[n - 1];
        record->position = a.position;
        a.rotation.get_matrix(&m);
        record->strength = a.strength;
        record->decay = a.decay;
        record->noise_strength = a.noise_strength;
        record->noise_frequency = a.noise_frequency;
        record->noise_scale = a.noise_scale;
    }
    record->direction = vector(0.0f, 1.0f, 0.0f).rotate_by_transpose(m);
    record->direction.normalize_safe();
}

// Emitter instances ---------------------------------------------------------------------------

fx_particle_emitter_instance::fx_particle_emitter_instance() = default;
fx_particle_emitter_instance::~fx_particle_emitter_instance() = default;

void fx_particle_emitter_instance::init(const fx_particle_emitter* emitter)
{
    element = emitter;
    flags = 0;
    placement &= ~(FX_PLACE_CULLED | FX_PLACE_HIDDEN | FX_PLACE_BY_CALLER | FX_PLACE_PROP);
    world_position = previous_position = zero_vector;
    world_orientation = identity_matrix;
    age = 0.0f;
    for (int i = 0; i < FX_MAX_BOUND_WARPS; i++) {
        warps[i].reset();
        if (i < emitter->num_warps() && emitter->warps[i])
            warps[i] = std::make_unique<space_warp_instance>(emitter->warps[i]);
    }
    particles.reset(emitter->capacity > 0 ? new particle[static_cast<size_t>(emitter->capacity)] : nullptr);
    num_live = 0;
    last_frame = emitter->emission_start < 0 ? static_cast<float>(emitter->emission_start) : 0.0f;
    accumulator = catch_up_time = 0.0f;
}

void fx_particle_emitter_instance::evaluate(float f)
{
    const fx_particle_emitter* e = element;
    int n = e->num_frames;
    if (n > 0) {
        int i = floor_int(f);
        if (i < 0)
            i = 0;
        const fx_particle_frame* a;
        const fx_particle_frame* b;
        float u;
        if (i < n - 1) {
            a = &e->frames[i];
            b = &e->frames[i + 1];
            u = f - static_cast<float>(i);
        } else {
            a = b = &e->frames[n - 1];
            u = 0.0f;
        }
        if (!(placement & FX_PLACE_BY_CALLER)) {
            local_offset = lerp(a->position, b->position, u);
            quaternion_slerp(&local_rotation, a->rotation, b->rotation, u);
        }
        size = lerp(a->size, b->size, u);
        width = lerp(a->width, b->width, u);
        height = lerp(a->height, b->height, u);
        speed = lerp(a->speed, b->speed, u);
        speed_variation = lerp(a->speed_variation, b->speed_variation, u);
    }
    if (e->material >= 0 && e->owner && e->material < e->owner->num_materials)
        opacity = e->owner->materials[e->material].track3_at(f);
    if (!(placement & FX_PLACE_BY_CALLER) && (placement & FX_PLACE_PROP)) {
        onto_prop(attach_target, static_cast<int>(placement & FX_PLACE_PROP_INDEX), &local_offset, &local_rotation);
    }
}

bool fx_particle_emitter_instance::culling_sphere(vector* center, float* radius) const
{
    const fx_particle_emitter* e = element;
    *center = local_offset.rotate_by_transpose(world_orientation) + world_position;
    float reach = (e->life_variation + 1.0f) * static_cast<float>(e->life) / FX_TICKS_PER_SECOND;
    float s = e->max_speed, v = e->max_speed_variation;
    vector extent = vector(v, v + s, v) * reach;
    if (e->shape == FX_SHAPE_RECTANGLE)
        *radius = (vector(width * 0.5f, 0.0f, height * 0.5f) + extent).length();
    else if (e->shape == FX_SHAPE_SPHERE)
        *radius = extent.length() + width;
    else
        return false;
    return true;
}

void fx_particle_emitter_instance::update(float frame, const vector* position, const matrix* orientation,
    bool wrapped, bool no_cull)
{
    const fx_particle_emitter* e = element;
    if (!e)
        return;
    float f = frame - static_cast<float>(e->start_frame);
    if (!(f >= 0.0f))
        return;
    if (age > 0.0f)
        previous_position = world_position;
    if (position)
        world_position = *position;
    if (orientation)
        world_orientation = *orientation;
    if (age == 0.0f)
        previous_position = world_position;
    evaluate(f);
    for (auto& w : warps) {
        if (w)
            w->update(f);
    }
    float frames = wrapped ? static_cast<float>(e->owner ? e->owner->num_frames : 0) - last_frame + f : f - last_frame;
    // an interval that runs backwards (a wrap this emitter did not see) counts as none
    float dt = frames > 0.0f ? frames / FX_FRAMES_PER_SECOND : 0.0f;
    age += last_frame >= 0.0f ? dt : f / FX_FRAMES_PER_SECOND;
    for (int32_t i = 0; i < e->capacity; i++) {
        particle& p = particles[i];
        if (p.age < 0.0f)
            continue;
        p.age += dt;
        if (!(p.age < p.life)) {
            p.age = -1.0f;
            num_live--;
        }
    }
    // a resting update (no time passed) gives no velocity rather than a division by 0
    vector velocity = dt > 0.0f ? (world_position - previous_position) / dt : zero_vector;
    catch_up_time += dt;
    if (!no_cull && !(e->flags & FX_EMITTER_NO_CULL)) {
        vector center;
        float radius;
        if (!culling_sphere(&center, &radius)) {
            placement |= FX_PLACE_CULLED;
            return;
        }
        if (gr_cull_sphere(&center, radius)) {
            placement |= FX_PLACE_CULLED;
            emit(f, dt, velocity);
            last_frame = f;
            return;
        }
    }
    if (placement & FX_PLACE_CULLED) {
        placement &= ~FX_PLACE_CULLED;
        catch_up(f, velocity);
    } else {
        step(f, dt);
    }
    catch_up_time = 0.0f;
    emit(f, dt, velocity);
    last_frame = f;
}

namespace {

// Birth rate of emitter frame k (frames before the first take the first; after the
// last, the last).
float rate_at(const fx_particle_emitter* e, int64_t k)
{
    if (e->num_frames <= 0)
        return 0.0f;
    if (k < 0)
        k = 0;
    if (k >= e->num_frames)
        k = e->num_frames - 1;
    return e->frames[k].birth_rate;
}

// Particles born over emitter frames L to f.
double births(const fx_particle_emitter* e, float L, float f)
{
    if (!(L < f))
        return 0.0;
    double l = L, fl = std::floor(static_cast<double>(f)), cl = std::ceil(static_cast<double>(L));
    if (cl > f)
        return rate_at(e, static_cast<int64_t>(std::floor(l))) * (f - l) * FX_TICKS_PER_FRAME;
    double sum = 0.0;
    if (cl != l)
        sum += rate_at(e, static_cast<int64_t>(std::floor(l))) * (cl - l) * FX_TICKS_PER_FRAME;
    // whole frames below 0 all take frame 0's rate: counted at once
    if (cl < 0.0) {
        double below = std::min(0.0, fl) - cl;
        sum += rate_at(e, 0) * below * FX_TICKS_PER_FRAME;
        cl = std::min(0.0, fl);
    }
    for (int64_t k = static_cast<int64_t>(cl); k < static_cast<int64_t>(fl); k++)
        sum += rate_at(e, k) * FX_TICKS_PER_FRAME;
    if (fl != f)
        sum += rate_at(e, static_cast<int64_t>(fl)) * (f - fl) * FX_TICKS_PER_FRAME;
    return sum;
}

} // namespace

void fx_particle_emitter_instance::emit(float f, float dt, const vector& velocity)
{
    const fx_particle_emitter* e = element;
    if (!(f < static_cast<float>(e->num_frames)) || !(f > static_cast<float>(e->emission_start)))
        return;
    accumulator = static_cast<float>(accumulator + births(e, last_frame, f));
    float whole = std::floor(accumulator);
    if (!(whole >= 1.0f))
        return;
    accumulator -= whole;
    int n = whole > static_cast<float>(e->capacity) ? e->capacity : static_cast<int>(whole);
    int m = 0;
    for (int32_t slot = 0; slot < e->capacity && m < n; slot++) {
        if (particles[slot].age >= 0.0f)
            continue;
        spawn(slot, (whole - static_cast<float>(m)) / whole, dt, velocity);
        m++;
    }
}

void fx_particle_emitter_instance::spawn(int slot, float fraction, float dt, const vector& velocity)
{
    if (flags & FX_EMITTER_ENDED)
        return;
    const fx_particle_emitter* e = element;
    particle& p = particles[slot];
    p.position = p.velocity = zero_vector;
    if (e->shape == FX_SHAPE_SPHERE) {
        vector d;
        d.set_random_direction();
        p.velocity = (d * (speed + math_frand_range(-speed_variation, speed_variation)))
                         .rotate_by_transpose(world_orientation);
        p.position = (d * width + local_offset).rotate_by_transpose(world_orientation);
    } else if (e->shape == FX_SHAPE_RECTANGLE) {
        float v = speed_variation;
        vector vel(0.0f, -speed, 0.0f);
        if (v != 0.0f) {
            float x = math_frand_range(-v, v);
            float y = math_frand_range(-v, v) - speed;
            float z = math_frand_range(-v, v);
            vel = vector(x, y, z);
        }
        matrix local;
        local_rotation.get_matrix(&local);
        p.velocity = vel.rotate_by_transpose(local).rotate_by_transpose(world_orientation);
        float x = math_frand_range(-width / 2.0f, width / 2.0f);
        float z = math_frand_range(-height / 2.0f, height / 2.0f);
        p.position = (vector(x, 0.0f, z).rotate_by_transpose(local) + local_offset).rotate_by_transpose(world_orientation);
    }
    if (e->flags & FX_EMITTER_INHERIT_VELOCITY)
        p.velocity += velocity;
    p.position += previous_position + (world_position - previous_position) * fraction;
    p.age = math_frand_range(0.0f, fraction * dt);
    p.position += p.velocity * p.age;
    float life = static_cast<float>(e->life);
    p.life = (life + math_frand_range(-life * e->life_variation, life * e->life_variation)) / FX_TICKS_PER_SECOND;
    p.spin = (e->flags & FX_EMITTER_RANDOM_SPIN) ? math_frand_range(0.0f, 6.2831855f) : 0.0f;
    num_live++;
}

void fx_particle_emitter_instance::advance_particle(int slot, const space_warp_record* records, int warp_count,
    float dt)
{
    particle& p = particles[slot];
    if (p.age < 0.0f)
        return;
    vector a(0.0f, 0.0f, 0.0f);
    if (element->flags & FX_EMITTER_GRAVITY)
        a.y = -9.8f;
    for (int w = 0; w < warp_count; w++) {
        const space_warp_record& r = records[w];
        int32_t kind = warps[w] && warps[w]->element ? warps[w]->element->kind : -1;
        vector offset, force;
        float d;
        if (kind == FX_WARP_PLANAR) {
            d = vector_distance_to_plane(p.position, r.direction, r.position);
            offset = r.direction * d;
            force = r.direction * r.strength;
        } else if (kind == FX_WARP_SPHERICAL) {
            offset = p.position - r.position;
            d = offset.length();
            vector unit = offset;
            unit.normalize_safe();
            force = unit * r.strength;
        } else {
            return;  // an unknown warp leaves the particle as it is for this step
        }
        if (r.decay != 0.0f)
            force *= fx_exp(-r.decay * d);
        if (r.noise_strength != 0.0f) {
            vector q = offset / 0.0254f;
            float phase = r.noise_frequency * age * 48.0f;
            float s = r.noise_scale;
            vector n(noise_3d(phase * s, q.y * s, q.z * s), noise_3d(q.x * s, phase * s, q.z * s),
                noise_3d(q.x * s, q.y * s, phase * s));
            force += n * r.noise_strength;
        }
        a += force * FX_FORCE_SCALE;
    }
    vector v = p.velocity + a * dt;
    p.position += (p.velocity + v) * (0.5f * dt);
    p.velocity = v;
}

namespace {

// Lays out one sub-step of dt under the given world-space warp records.
sub_step make_sub_step(const fx_particle_emitter_instance& em, const space_warp_record* records, int warp_count,
    float dt)
{
    sub_step st{};
    st.count = warp_count;
    st.dt = dt;
    for (int w = 0; w < warp_count; w++) {
        int32_t kind = em.warps[w] && em.warps[w]->element ? em.warps[w]->element->kind : -1;
        // an unknown warp leaves every particle as it is for this step
        if (kind != FX_WARP_PLANAR && kind != FX_WARP_SPHERICAL)
            st.still = true;
        const space_warp_record& r = records[w];
        st.records[w] = r;
        st.noise = st.noise || r.noise_strength != 0.0f;
        st.terms[w] = { kind, r.position.x, r.position.y, r.position.z, r.direction.x, r.direction.y, r.direction.z,
            r.strength, r.decay };
    }
    return st;
}

// Carries every live particle of the instance through the sub-steps in order.
void advance_sub_steps(fx_particle_emitter_instance& em, const sub_step* steps, int count)
{
    const fx_particle_emitter* e = em.element;
    float gravity_y = (e->flags & FX_EMITTER_GRAVITY) ? -9.8f : 0.0f;
    int s = 0;
    while (s < count) {
        if (steps[s].still) {
            s++;
        } else if (steps[s].noise) {
            // noise needs the whole record per particle: one particle at a time
            for (int32_t i = 0; i < e->capacity; i++)
                em.advance_particle(i, steps[s].records, steps[s].count, steps[s].dt);
            s++;
        } else {
            int run = s + 1;
            while (run < count && !steps[run].noise)
                run++;
            advance_blocks(em.particles.get(), e->capacity, steps + s, run - s, gravity_y);
            s = run;
        }
    }
}

} // namespace

void fx_particle_emitter_instance::advance_all(const space_warp_record* records, int warp_count, float dt)
{
    sub_step st = make_sub_step(*this, records, warp_count, dt);
    advance_sub_steps(*this, &st, 1);
}

namespace {

// Evaluates the bound warps at frame t and carries them into world space, placed at
// `where` instead of the emitter's world position.
int world_warps(const fx_particle_emitter_instance& em, float t, const vector& where, space_warp_record* out)
{
    int n = em.element->num_warps();
    for (int w = 0; w < n; w++) {
        if (!em.warps[w]) {
            out[w] = space_warp_record{};
            continue;
        }
        em.warps[w]->evaluate(&out[w], t);
        out[w].position = out[w].position.rotate_by_transpose(em.world_orientation) + where;
        if (em.warps[w]->element->kind != FX_WARP_SPHERICAL)
            out[w].direction = out[w].direction.rotate_by_transpose(em.world_orientation);
    }
    return n;
}

// Sub-steps gathered for one pass over the particles; a long simulation goes in
// several passes of up to 16 sub-steps.
struct sub_step_batch {
    fx_particle_emitter_instance& em;
    sub_step steps[16];
    int count = 0;

    explicit sub_step_batch(fx_particle_emitter_instance& instance) : em(instance) {}

    void add(const space_warp_record* records, int warp_count, float dt)
    {
        steps[count++] = make_sub_step(em, records, warp_count, dt);
        if (count == 16)
            flush();
    }
    void flush()
    {
        if (count > 0)
            advance_sub_steps(em, steps, count);
        count = 0;
    }
};

} // namespace

void fx_particle_emitter_instance::step(float f, float dt)
{
    const fx_particle_emitter* e = element;
    if (!(dt > 0.0f) || num_live <= 0)
        return;
    int nw = e->num_warps();
    if (nw == 0) {
        advance_all(nullptr, 0, dt);
        return;
    }
    space_warp_record records[FX_MAX_BOUND_WARPS];
    sub_step_batch batch(*this);
    int substeps = 0;
    auto piece = [&](float at, float seconds) {
        world_warps(*this, at, world_position, records);
        while (seconds > 0.0f) {
            float s = seconds < FX_SUBSTEP ? seconds : FX_SUBSTEP;
            if (++substeps >= FX_MAX_SUBSTEPS)
                s = seconds;
            batch.add(records, nw, s);
            seconds -= s;
        }
    };
    float L = last_frame;
    if (!(L < f) || !(std::floor(f) < static_cast<float>(e->num_frames))) {
        // a wrapped interval, or one past the emitter's frames: one piece at the
        // current frame
        piece(f, dt);
        batch.flush();
        return;
    }
    double cl = std::ceil(static_cast<double>(L)), fl = std::floor(static_cast<double>(f));
    if (cl > f) {
        piece(static_cast<float>(std::floor(L)), (f - L) / FX_FRAMES_PER_SECOND);
        batch.flush();
        return;
    }
    if (cl != L)
        piece(static_cast<float>(std::floor(L)), static_cast<float>(cl - L) / FX_FRAMES_PER_SECOND);
    if (cl < 0.0) {
        // frames below 0 all stand for frame 0: one piece
        double below = std::min(0.0, fl) - cl;
        piece(0.0f, static_cast<float>(below) / FX_FRAMES_PER_SECOND);
        cl = std::min(0.0, fl);
    }
    for (int64_t k = static_cast<int64_t>(cl); k < static_cast<int64_t>(fl); k++)
        piece(static_cast<float>(k), 1.0f / FX_FRAMES_PER_SECOND);
    if (fl != f)
        piece(static_cast<float>(fl), (f - static_cast<float>(fl)) / FX_FRAMES_PER_SECOND);
    batch.flush();
}

void fx_particle_emitter_instance::catch_up(float f, const vector& velocity)
{
    const fx_particle_emitter* e = element;
    particle* begin = particles.get();
    particle* end = begin + (e->capacity > 0 ? e->capacity : 0);
    std::sort(begin, end, [](const particle& a, const particle& b) {
        bool fa = a.age < 0.0f, fb = b.age < 0.0f;
        if (fa != fb)
            return fb;  // live ones first
        return a.age > b.age;
    });
    float longest = (e->life_variation + 1.0f) * static_cast<float>(e->life) / FX_TICKS_PER_SECOND;
    if (num_live <= 0)
        catch_up_time = 0.0f;
    if (!(catch_up_time <= longest))
        catch_up_time = longest;
    int nw = e->num_warps();
    space_warp_record records[FX_MAX_BOUND_WARPS];
    sub_step_batch batch(*this);
    int substeps = 0;
    while (catch_up_time > 0.0f) {
        if (nw > 0) {
            int64_t frame = static_cast<int64_t>(math_float_to_int_checked(f - catch_up_time));
            int64_t count = e->num_frames;
            // no frames: the warps stay at their first
            int64_t k = count > 0 ? frame % count : 0;
            if (k < 0)
                k += count;
            // the emitter's past positions are not kept: the warps stand where the
            // emitter was by its current velocity
            world_warps(*this, static_cast<float>(k), world_position - velocity * catch_up_time, records);
        }
        float s = catch_up_time < FX_SUBSTEP ? catch_up_time : FX_SUBSTEP;
        if (++substeps >= FX_MAX_SUBSTEPS)
            s = catch_up_time;
        batch.add(records, nw, s);
        catch_up_time -= s;
        if (catch_up_time < 0.0f)
            catch_up_time = 0.0f;
    }
    batch.flush();
}

void fx_particle_emitter_instance::draw_particle(int slot, float frame)
{
    if (element && slot >= 0 && slot < element->capacity)
        gr_render_particle(this, slot, frame);
}
