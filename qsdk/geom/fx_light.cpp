// Effect lights and the dynamic light pool.
#include "qsdk/geom/anim_fx.h"

#include "qsdk/geom/fx_reader.h"
#include "qsdk/math/math_util.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>

// One pool shared by every effect light. A slot's index is its handle, and a slot is free exactly
// when its type is DYNAMIC_LIGHT_FREE; the other fields of a free slot are leftovers and mean
// nothing.
dynamic_light dynamic_lights[DYNAMIC_LIGHT_MAX];
static_assert(sizeof(dynamic_lights) / sizeof(dynamic_lights[0]) == DYNAMIC_LIGHT_MAX);

namespace {

// Nothing in the engine frees the whole pool before the first effect plays, so the
// slots are built free: otherwise no effect light could ever take one.
struct pool_start {
    pool_start() { dynamic_light_free_all(); }
} pool_started;

// Gives the lowest free index, or -1 when the pool is full. It does not claim the slot: the caller
// does that by setting the type.
int first_free()
{
    for (int i = 0; i < DYNAMIC_LIGHT_MAX; i++) {
        if (dynamic_lights[i].type == DYNAMIC_LIGHT_FREE)
            return i;
    }
    return -1;
}

} // namespace

// Writing the type is what takes the slot. Fields not set here, such as orientation and parameter,
// keep what the slot held before.
int dynamic_light_alloc_point(const vector& position, float intensity, float attenuation_start,
    float attenuation_end, float r, float g, float b)
{
    int i = first_free();
    if (i < 0)
        return -1;
    dynamic_light& l = dynamic_lights[i];
    l.type = DYNAMIC_LIGHT_POINT;
    l.on = 1;
    l.position = position;
    l.intensity = intensity;
    l.attenuation_start = attenuation_start;
    l.attenuation_end = attenuation_end;
    l.r = r;
    l.g = g;
    l.b = b;
    return i;
}

int dynamic_light_alloc(const vector& position, float intensity, float attenuation_end, float r, float g, float b)
{
    return dynamic_light_alloc_point(position, intensity, 0.0f, attenuation_end, r, g, b);
}

// Takes a slot as a point light first and then overwrites its type, so the full-pool case is
// handled in one place. A positive kind gives type 1, zero or a negative one gives type 4.
int dynamic_light_alloc_directed(const vector& position, float intensity, float parameter_1, float parameter_2,
    float attenuation_start, float attenuation_end, float r, float g, float b, int kind)
{
    int i = dynamic_light_alloc_point(position, intensity, attenuation_start, attenuation_end, r, g, b);
    if (i < 0)
        return -1;
    dynamic_lights[i].type = kind > 0 ? 1 : 4;
    dynamic_lights[i].parameter[0] = parameter_1;
    dynamic_lights[i].parameter[1] = parameter_2;
    return i;
}

// The order of the reads is the layout of the file, so none of them can be moved. The type has to
// come first because it decides whether a third parameter follows.
void dynamic_light::read(file_object* file)
{
    constexpr int NAME_SINCE = 0x30007;
    type = file->read_u8(0, 0);
    file->read_quaternion(&orientation);
    file->read_vector(&position);
    r = file->read_float();
    g = file->read_float();
    b = file->read_float();
    intensity = file->read_float();
    parameter[0] = file->read_float();
    parameter[1] = file->read_float();
    if (type == 4)
        parameter[2] = file->read_float();
    on = file->read_u8(0, 1);
    attenuation_start = file->read_float();
    attenuation_end = file->read_float();
    flag = file->read_u8(0, 1);
    file->read_counted_string(name, FX_NAME_SIZE, NAME_SINCE, "");
}

void dynamic_light_free(int index)
{
    // An index of -1 from a failed allocation passes through harmlessly, and so does a slot that
    // is already free.
    if (index >= 0 && index < DYNAMIC_LIGHT_MAX && dynamic_lights[index].type < DYNAMIC_LIGHT_FREE)
        dynamic_lights[index].type = DYNAMIC_LIGHT_FREE;
}

void dynamic_light_free_all()
{
    for (dynamic_light& l : dynamic_lights)
        l.type = DYNAMIC_LIGHT_FREE;
}

int dynamic_light_count_used()
{
    int n = 0;
    for (const dynamic_light& l : dynamic_lights)
        n += l.type != DYNAMIC_LIGHT_FREE;
    return n;
}

fx_light_instance::~fx_light_instance()
{
    if (slot >= 0)
        dynamic_light_free(slot);
}

void fx_light_instance::init(const fx_light* light)
{
    // An instance that is initialised again gives back its old slot first; otherwise that slot
    // would stay taken with no owner.
    if (slot >= 0)
        dynamic_light_free(slot);
    element = light;
    local_position = light->position;
    world_position = zero_vector;
    // Only these four flags are cleared; the other bits of placement stay as they were.
    placement &= ~(FX_LIGHT_HIDDEN | FX_LIGHT_ON | FX_LIGHT_PLACED | FX_LIGHT_PROP);
    intensity = 1.0f;
    r = light->r;
    g = light->g;
    b = light->b;
    attenuation_end = light->attenuation_end;
    // With a full pool slot is -1. The instance then still animates its own values, but update
    // writes them to no light.
    slot = dynamic_light_alloc(local_position, 1.0f, light->attenuation_end, light->r, light->g, light->b);
}

void fx_light_instance::update(float frame, const vector* world_pos, const matrix* world_orient)
{
    if (!element || (placement & FX_LIGHT_HIDDEN))
        return;
    int n = element->num_frames;
    if (n > 0) {
        float fi = std::floor(frame);
        int i = math_float_to_int_checked(fi);
        // For 10 frames, frame 3.25 gives i 3, j 4 and u 0.25, so intensities 2 and 4 blend to
        // 2.5. Frame 12.5 gives 9 for both i and j, and the last frame is held whatever u is.
        if (i < 0)
            i = 0;
        float u = frame - fi;
        // past the last frame (up to the int range's end, where i + 1 would overflow)
        int j = i < n - 1 ? i + 1 : n - 1;
        if (i >= n - 1)
            i = n - 1;
        const fx_light_frame& a = element->frames[i];
        // The on flag cannot be blended and is taken from this later frame: at 3.25 it is frame 4
        // that decides.
        const fx_light_frame& b2 = element->frames[j];
        if (!(placement & FX_LIGHT_PLACED))
            local_position = a.position * (1.0f - u) + b2.position * u;
        intensity = a.intensity * (1.0f - u) + b2.intensity * u;
        attenuation_end = a.attenuation_end * (1.0f - u) + b2.attenuation_end * u;
        r = a.r * (1.0f - u) + b2.r * u;
        g = a.g * (1.0f - u) + b2.g * u;
        b = a.b * (1.0f - u) + b2.b * u;
        // a light that found no slot in the pool lights nothing: it is never on
        if ((b2.flags & 1) && slot >= 0)
            placement |= FX_LIGHT_ON;
        else
            placement &= ~FX_LIGHT_ON;
        // The position was worked out afresh from the frames above, so the prop's transform does
        // not pile up from one update to the next. If the prop gives no transform, the blended
        // position stands.
        if (!(placement & FX_LIGHT_PLACED) && (placement & FX_LIGHT_PROP)) {
            vector p;
            matrix o;
            if (fx_get_prop_transform(attach_target, static_cast<int>(placement & FX_LIGHT_PROP_INDEX), &p, &o))
                local_position = local_position.rotate_by_transpose(o) + p;
        }
    }
    // Without a new position the last one is kept, which is zero after init. A missing orientation
    // just means no rotation for this update.
    if (world_pos)
        world_position = *world_pos;
    vector world = world_orient ? local_position.rotate_by_transpose(*world_orient) : local_position;
    world = world + world_position;
    if (slot >= 0) {
        dynamic_light& l = dynamic_lights[slot];
        l.position = world;
        l.intensity = intensity;
        l.attenuation_end = attenuation_end;
        l.r = r;
        l.g = g;
        l.b = b;
    }
}
