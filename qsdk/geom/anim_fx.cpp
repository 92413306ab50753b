// Effects: the loaded record's bookkeeping, playback of instances, the effect
// camera and the prop-point hook.
#include "qsdk/geom/anim_fx.h"

#include "qsdk/geom/fx_reader.h"
#include "qsdk/gr/gr.h"
#include "qsdk/math/math_util.h"

#include <cmath>

namespace {

// The one camera record that all instances share. The owner is a plain pointer, so an instance has
// to give the record up before it goes away.
struct {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    const anim_fx_instance* owner = nullptr;
} fx_camera_record;

fx_prop_transform_fn prop_transform_hook = nullptr;

} // namespace

void fx_set_prop_transform_hook(fx_prop_transform_fn fn)
{
    prop_transform_hook = fn;
}

bool fx_get_prop_transform(qmesh* target, int index, vector* position, matrix* orientation)
{
    // On false the outputs may be unset, since the hook is not even called without a target;
    // callers use them only after true.
    return target && prop_transform_hook && prop_transform_hook(target, index, position, orientation);
}

anim_fx::~anim_fx()
{
    clear();
}

// Elements hold plain pointers into the pools, so both go together. Name, frame count, flags and
// version keep their values.
void anim_fx::clear()
{
    // elements first (warps leave the global list), then materials, then the pools
    meshes.reset();
    lights.reset();
    emitters.reset();
    dummies.reset();
    warps.reset();
    cameras.reset();
    selection_sets.reset();
    modifier.reset();
    materials.reset();
    num_meshes = num_lights = num_emitters = num_dummies = num_warps = num_cameras = num_selection_sets = 0;
    num_materials = 0;
    map_blend.allocate(0);
    self_illumination.allocate(0);
    opacity.allocate(0);
    faces.allocate(0);
    material_refs.allocate(0);
    shading_vertices.allocate(0);
    face_refs.allocate(0);
    frames.allocate(0);
    uv_sets.allocate(0);
    transforms.allocate(0);
    key_sets.allocate(0);
    position_keys.allocate(0);
    rotation_keys.allocate(0);
    scale_keys.allocate(0);
    light_frames.allocate(0);
    dummy_frames.allocate(0);
    particle_frames.allocate(0);
    warp_frames.allocate(0);
    camera_frames.allocate(0);
    selection_members.allocate(0);
}

void anim_fx::preload_textures() const
{
    for (int32_t i = 0; i < num_materials; i++) {
        for (const material_map& map : materials[i].maps) {
            // A negative index marks a map without a bitmap.
            if (map.bitmap >= 0)
                gr_preload_bitmap(map.bitmap);
        }
    }
}

int anim_fx::get_draw_item_count() const
{
    // capacities are at most FX_MAX_PARTICLES each; the sum is kept in 64 bits and
    // cut to what an int can name
    int64_t n = static_cast<int64_t>(num_meshes) + num_emitters + num_lights + num_dummies;
    // This sum must match the ranges that get_draw_item walks through, because draw_item uses it
    // as the bound for its index.
    for (int32_t i = 0; i < num_emitters; i++)
        n += emitters[i].capacity;
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

// Takes the kinds off the index one after another: meshes, particle slots, lights, dummies,
// emitters. With 2 meshes and emitters of capacity 10 and 5, item 14 leaves 12 after the meshes
// and 2 after the first emitter, so it is slot 2 of emitter 1; item 17 is the first light or
// whatever follows. The index is not checked here.
void anim_fx::get_draw_item(int i, int* kind, int* index, int* sub) const
{
    *sub = 0;
    if (i < num_meshes) {
        *kind = 0;
        *index = i;
        return;
    }
    int64_t k = static_cast<int64_t>(i) - num_meshes;
    for (int32_t e = 0; e < num_emitters; e++) {
        if (k < emitters[e].capacity) {
            *kind = 1;
            *index = e;
            *sub = static_cast<int>(k);
            return;
        }
        k -= emitters[e].capacity;
    }
    if (k < num_lights) {
        *kind = 2;
        *index = static_cast<int>(k);
        return;
    }
    k -= num_lights;
    if (k < num_dummies) {
        *kind = 3;
        *index = static_cast<int>(k);
        return;
    }
    // What remains is taken for an emitter without a test, which holds only for an index below the
    // draw item count.
    k -= num_dummies;
    *kind = 4;
    *index = static_cast<int>(k);
}

// Instances ------------------------------------------------------------------------------

anim_fx_instance::~anim_fx_instance()
{
    // A dead owner left in the record would keep every other instance from taking the camera in
    // play.
    if (fx_camera_record.owner == this)
        fx_camera_record.owner = nullptr;
    // The effect's mesh count bounds the loop, so the effect must outlive its instances.
    if (meshes && fx) {
        for (int32_t i = 0; i < fx->num_meshes; i++)
            meshes[i].free();
    }
}

void anim_fx_instance::init(anim_fx* effect)
{
    if (fx_camera_record.owner == this)
        fx_camera_record.owner = nullptr;
    fx = effect;
    // Parks the instance at the end of the effect: with only the finished bit set, play answers
    // false and draw_item draws nothing until a start call.
    frame = static_cast<float>(effect->num_frames);
    time = frame / FX_FRAMES_PER_SECOND;
    flags = FX_PLAY_FINISHED;
    set_time = 0.0f;
    meshes.reset(effect->num_meshes ? new fx_mesh_instance[static_cast<size_t>(effect->num_meshes)] : nullptr);
    for (int32_t i = 0; i < effect->num_meshes; i++)
        meshes[i].init(&effect->meshes[i]);
    lights.reset(effect->num_lights ? new fx_light_instance[static_cast<size_t>(effect->num_lights)] : nullptr);
    for (int32_t i = 0; i < effect->num_lights; i++)
        lights[i].init(&effect->lights[i]);
    emitters.reset(effect->num_emitters ? new fx_particle_emitter_instance[static_cast<size_t>(effect->num_emitters)]
                                        : nullptr);
    for (int32_t i = 0; i < effect->num_emitters; i++)
        emitters[i].init(&effect->emitters[i]);
    dummies.reset(effect->num_dummies ? new fx_dummy_instance[static_cast<size_t>(effect->num_dummies)] : nullptr);
    for (int32_t i = 0; i < effect->num_dummies; i++)
        dummies[i].init(&effect->dummies[i]);
}

int anim_fx_instance::live_particles() const
{
    int n = 0;
    // Testing fx in the loop condition makes an instance that was never initialised count 0.
    for (int32_t i = 0; fx && i < fx->num_emitters; i++)
        n += emitters[i].num_live;
    return n;
}

void anim_fx_instance::start_looping()
{
    flags = (flags | FX_PLAY_LOOP) & ~FX_PLAY_FINISHED;
    time = frame = 0.0f;
}

void anim_fx_instance::start_once(bool keep_drawing)
{
    // The set-time and no-cull bits survive a start; they belong to the caller's setup, not to one
    // run.
    flags &= ~(FX_PLAY_ENDED | FX_PLAY_LOOP | FX_PLAY_FINISHED | FX_PLAY_DRAW_AFTER_FINISH);
    if (keep_drawing)
        flags |= FX_PLAY_DRAW_AFTER_FINISH;
    time = frame = 0.0f;
}

void anim_fx_instance::stop()
{
    // Dropping the draw-after-finish bit together with setting finished is what makes draw_item go
    // quiet as well.
    flags = (flags & ~(FX_PLAY_LOOP | FX_PLAY_DRAW_AFTER_FINISH)) | FX_PLAY_FINISHED;
    time = frame = 0.0f;
}

void anim_fx_instance::end_emission()
{
    // Play comes here on each step past the end of an effect that does not loop; the emitters need
    // marking only once.
    if (flags & FX_PLAY_ENDED)
        return;
    flags |= FX_PLAY_ENDED;
    for (int32_t i = 0; fx && i < fx->num_emitters; i++)
        emitters[i].flags |= FX_EMITTER_ENDED;
}

// Changes the instance's own bit only; unlike end_emission it does not touch the emitters' flags.
void anim_fx_instance::set_ended(bool ended)
{
    if (ended)
        flags |= FX_PLAY_ENDED;
    else
        flags &= ~FX_PLAY_ENDED;
}

// One step has three parts: advance the clock, wrap or end at the last frame, then either update
// all elements or, once ended, run only the emitters until their last particle is gone. The call
// that finds none left marks the instance finished and answers false.
bool anim_fx_instance::play(float elapsed, const vector* position, const matrix* orientation)
{
    if (!fx || (flags & FX_PLAY_FINISHED))
        return false;
    time += elapsed;
    // With the set-time bit the frame comes from set_time, while the running time goes on being
    // counted.
    frame = ((flags & FX_PLAY_SET_TIME) ? set_time : time) * FX_FRAMES_PER_SECOND;
    bool wrapped = false;
    if (frame >= static_cast<float>(fx->num_frames)) {
        float length = static_cast<float>(fx->num_frames) / FX_FRAMES_PER_SECOND;
        // An effect without length cannot loop, as the remainder by zero is not a number; it ends
        // instead.
        if ((flags & FX_PLAY_LOOP) && length > 0.0f) {
            // one step where repeated subtraction would take as many passes as
            // lengths fit into the time
            if (time >= length) {
                // An effect of 30 frames lasts 2 seconds: at 4.5 seconds the remainder is 0.5,
                // which gives frame 7.5.
                time = std::fmod(time, length);
                wrapped = true;
            }
            frame = time * FX_FRAMES_PER_SECOND;
        } else {
            // This sets the ended bit, so the same call already goes past the update branch below.
            end_emission();
        }
    }
    bool no_cull = (flags & FX_PLAY_NO_CULL) != 0;
    if (!(flags & FX_PLAY_ENDED)) {
        for (int32_t i = 0; i < fx->num_lights; i++)
            lights[i].update(frame, position, orientation);
        for (int32_t i = 0; i < fx->num_meshes; i++)
            meshes[i].update(frame);
        // The wrapped flag tells the emitter that the frame has jumped back, which the frame
        // number alone does not say.
        for (int32_t i = 0; i < fx->num_emitters; i++)
            emitters[i].update(frame, position, orientation, wrapped, no_cull);
        for (int32_t i = 0; i < fx->num_dummies; i++)
            dummies[i].update(frame, position, orientation);
        // The first instance to take the camera keeps it until it lets go. This return skips the
        // rest of the branch, so element updates belong above it.
        if (fx_camera_record.owner && fx_camera_record.owner != this)
            return true;
        // Given up before asking again: when none of the cameras covers this frame the record
        // stays free for another instance.
        fx_camera_record.owner = nullptr;
        for (int32_t i = 0; i < fx->num_cameras; i++) {
            fx_camera_frame record;
            // Cameras are asked in file order, and the first whose path covers the frame wins.
            if (fx->cameras[i].at(&record, frame)) {
                fx_camera_record.position = record.position;
                fx_camera_record.rotation = record.rotation;
                fx_camera_record.owner = this;
                break;
            }
        }
        return true;
    }
    if (fx_camera_record.owner == this)
        fx_camera_record.owner = nullptr;
    // While the remaining particles die out, lights, meshes and dummies are no longer updated and
    // keep their last state.
    if (live_particles() > 0) {
        for (int32_t i = 0; i < fx->num_emitters; i++)
            emitters[i].update(frame, position, orientation, wrapped, no_cull);
        return true;
    }
    flags |= FX_PLAY_FINISHED;
    // An instance that goes on drawing after its finish shows its meshes at this end frame.
    frame = static_cast<float>(fx->num_frames);
    return false;
}

void anim_fx_instance::draw_item(int i, const vector* position, const matrix* orientation)
{
    if (!fx || i < 0 || i >= fx->get_draw_item_count())
        return;
    bool keep = (flags & FX_PLAY_DRAW_AFTER_FINISH) != 0;
    if ((flags & FX_PLAY_FINISHED) && !keep)
        return;
    int kind, index, sub;
    fx->get_draw_item(i, &kind, &index, &sub);
    if (kind == 0) {
        // Between end and finish the meshes disappear while particles are still drawn, unless the
        // instance keeps drawing. Lights, dummies and emitters have item numbers but draw nothing
        // here.
        if ((flags & FX_PLAY_ENDED) && !keep)
            return;
        meshes[index].draw(frame, position, orientation);
    } else if (kind == 1) {
        emitters[index].draw_particle(sub, frame);
    }
}

void anim_fx_get_camera(vector* position, quaternion* rotation)
{
    // Both outputs are filled in either case, so callers need no test for an owner.
    if (fx_camera_record.owner) {
        *position = fx_camera_record.position;
        *rotation = fx_camera_record.rotation;
    } else {
        *position = zero_vector;
        *rotation = identity_quaternion;
    }
}

const anim_fx_instance* anim_fx_camera_owner()
{
    return fx_camera_record.owner;
}

// Dummies and cameras --------------------------------------------------------------------

void fx_dummy_instance::init(const fx_dummy* dummy)
{
    element = dummy;
    // Clears only the three state bits; the prop index in the low bits and the attach target stay.
    placement &= ~(FX_DUMMY_HIDDEN | FX_DUMMY_PLACED | FX_DUMMY_PROP);
    position = zero_vector;
    rotation = identity_quaternion;
}

void fx_dummy_instance::update(float frame, const vector*, const matrix*)
{
    // A placed dummy keeps the position and rotation it has; the frames no longer move it.
    if (!element || (placement & FX_DUMMY_PLACED))
        return;
    int n = element->num_frames();
    if (n <= 0)
        return;
    float fi = std::floor(frame);
    int i = math_float_to_int_checked(fi);
    if (i < 0)
        i = 0;
    if (i < n - 1) {  // i + 1 < n would overflow at a frame past the int range
        float u = frame - fi;
        if (u < 0.0f)
            u = 0.0f;
        // Frame 3.25 mixes three quarters of record 3 with one quarter of record 4. From the last
        // record on there is no successor, and the branch below holds that record.
        position = element->frames[i].position * (1.0f - u) + element->frames[i + 1].position * u;
        quaternion_slerp(&rotation, element->frames[i].rotation, element->frames[i + 1].rotation, u);
    } else {
        position = element->frames[n - 1].position;
        rotation = element->frames[n - 1].rotation;
    }
    if (placement & FX_DUMMY_PROP) {
        vector p;
        matrix m;
        // When the lookup fails the dummy stays where its frames put it.
        if (fx_get_prop_transform(attach_target, static_cast<int>(placement & FX_DUMMY_PROP_INDEX), &p, &m)) {
            matrix own;
            rotation.get_matrix(&own);
            // The frame's position is relative to the prop point, so it is turned by the prop's
            // matrix before its position is added. The order in the rotation product matters too:
            // own first, then the prop's.
            position = position.rotate_by_transpose(m) + p;
            rotation.set_from_matrix(own * m);
        }
    }
}

bool fx_camera::at(fx_camera_frame* record, float frame) const
{
    float fi = std::floor(frame);
    // Written as a negated comparison so that a frame that is not a number is refused as well.
    if (!(fi >= static_cast<float>(first_frame)))
        return false;
    // frames a and a + 1 must both lie on the path
    double a = static_cast<double>(fi) - first_frame;
    // With first_frame 10 and 5 records, frame 12.5 mixes records 2 and 3, while frame 14 is
    // refused because record 5 does not exist. A path of fewer than two records never answers.
    if (a + 1.0 >= static_cast<double>(num_frames))
        return false;
    // The cast comes after both bounds, so the value is known to fit an int.
    int ia = static_cast<int>(a);
    float u = frame - fi;
    record->position = frames[ia].position * (1.0f - u) + frames[ia + 1].position * u;
    quaternion_slerp(&record->rotation, frames[ia].rotation, frames[ia + 1].rotation, u);
    return true;
}
