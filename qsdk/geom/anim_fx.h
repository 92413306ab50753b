// Animated effects: ".qfx" files loaded into anim_fx records (mesh and chain
// elements with morph frames, transforms and keys, lights, particle emitters, space
// warps, dummies, cameras, selection sets and one material modifier, with their
// materials and the pools of records they point into), the effect cache of 200
// slots (anim_mesh_*), playing copies (anim_fx_instance, 15 effect frames per
// second), the global space-warp list and the 50-slot dynamic light pool.
//
// Every record that an element takes from a pool lies inside the pool's announced
// count; a file whose chunks ask for more, whose counts cannot fit its bytes, or
// whose indices point outside their tables is refused (anim_fx::read answers false).
#pragma once

#include "qsdk/geom/material.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct anim_fx;
class file_object;
struct fx_reader;
struct qmesh;

// File format ------------------------------------------------------------------------

constexpr int32_t FX_VERSION_MIN = 0x30000;
constexpr int32_t FX_VERSION_WRITTEN = 0x40006;
constexpr int32_t FX_VERSION_REFUSED_FIRST = 0x40000;  // 0x40000 .. 0x40004: re-export
constexpr int32_t FX_VERSION_REFUSED_LAST = 0x40004;
constexpr int FX_NUM_COUNTS = 28;

// The 28 header counts, in file order.
enum fx_count {
    FX_COUNT_MESHES, FX_COUNT_LIGHTS, FX_COUNT_DUMMIES, FX_COUNT_EMITTERS, FX_COUNT_WARPS, FX_COUNT_CAMERAS,
    FX_COUNT_SELECTION_SETS, FX_COUNT_MATERIALS, FX_COUNT_MAP_BLEND, FX_COUNT_SELF_ILLUMINATION, FX_COUNT_OPACITY,
    FX_COUNT_FACES, FX_COUNT_MATERIAL_REFS, FX_COUNT_SHADING_VERTICES, FX_COUNT_FACE_REFS, FX_COUNT_FRAMES,
    FX_COUNT_UV_SETS, FX_COUNT_TRANSFORMS, FX_COUNT_KEY_SETS, FX_COUNT_POSITION_KEYS, FX_COUNT_ROTATION_KEYS,
    FX_COUNT_SCALE_KEYS, FX_COUNT_LIGHT_FRAMES, FX_COUNT_DUMMY_FRAMES, FX_COUNT_PARTICLE_FRAMES,
    FX_COUNT_WARP_FRAMES, FX_COUNT_CAMERA_FRAMES, FX_COUNT_SELECTION_MEMBERS,
};

// Limits of records that own no bytes of their own in the file (a keyed element's
// frames, a flat emitter's particle array): beyond them a file is refused.
constexpr int32_t FX_MAX_FRAMELESS_RECORDS = 1 << 20;
constexpr int32_t FX_MAX_PARTICLES = 1 << 16;  // one emitter's capacity
constexpr int64_t FX_MAX_DERIVED_SAMPLES = 1 << 24;

constexpr float FX_FRAMES_PER_SECOND = 15.0f;
constexpr float FX_TICKS_PER_SECOND = 4800.0f;

constexpr int FX_NAME_SIZE = 65;       // 64 characters kept
constexpr int FX_MEMBER_NAME_SIZE = 256;  // 255 characters kept
constexpr int FX_FILE_NAME_SIZE = 64;  // the effect's name: 63 characters
constexpr int FX_WARP_FILE_NAME_SIZE = 68;  // 67 characters

// Object flags of mesh and chain elements.
constexpr uint32_t FX_OBJECT_FACING = 0x1;
constexpr uint32_t FX_OBJECT_NO_INTERP = 0x2;
constexpr uint32_t FX_OBJECT_MORPH = 0x4;
constexpr uint32_t FX_OBJECT_FIRE = 0x8;
constexpr uint32_t FX_OBJECT_FULLBRIGHT = 0x10;
constexpr uint32_t FX_OBJECT_SEETHROUGH = 0x20;
constexpr uint32_t FX_OBJECT_CORONA = 0x40;
constexpr uint32_t FX_OBJECT_SKY = 0x80;
constexpr uint32_t FX_OBJECT_DUMP_UVS = 0x100;
constexpr uint32_t FX_OBJECT_SHOWN = 0x400;
constexpr uint32_t FX_OBJECT_FACING_ROD = 0x800;
constexpr uint32_t FX_OBJECT_ADDITIVE = 0x1000;
constexpr uint32_t FX_OBJECT_ALPHA_MAP = 0x2000;

// Emitter flags.
constexpr int32_t FX_EMITTER_FULL_BRIGHT = 0x1;
constexpr int32_t FX_EMITTER_GRAVITY = 0x2;
constexpr int32_t FX_EMITTER_LIFE_MAPS = 0x4;
constexpr int32_t FX_EMITTER_INHERIT_VELOCITY = 0x8;
constexpr int32_t FX_EMITTER_RANDOM_SPIN = 0x10;
constexpr int32_t FX_EMITTER_NO_CULL = 0x20;
constexpr int32_t FX_EMITTER_SHOWN = 0x80;
constexpr int32_t FX_EMITTER_STREAKS = 0x100;

// Shared records -----------------------------------------------------------------------

// The head of every element.
struct fx_element {
    char name[FX_NAME_SIZE] = "Unknown";
    char parent_name[FX_NAME_SIZE] = "Unknown";
    anim_fx* owner = nullptr;
};

struct fx_transform {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    vector scale{ 1.0f, 1.0f, 1.0f };
};

// Position and scale keys: the handles are Bezier control points.
struct fx_position_key {
    int32_t time;  // ticks of 1/4800 second from the element's start
    vector value, in, out;
};
using fx_scale_key = fx_position_key;

struct fx_rotation_key {
    int32_t time;
    compressed_quaternion rotation;
    int8_t unused[3];
    int8_t ease_in, ease_out;  // / 127 gives a fraction
};

struct fx_key_set {
    uint16_t num_position = 0, num_rotation = 0, num_scale = 0;
    fx_position_key* position = nullptr;
    fx_rotation_key* rotation = nullptr;
    fx_scale_key* scale = nullptr;

    // Bezier through the keys; (0, 0, 0) without keys, the end values outside them.
    vector position_at(int32_t t) const;
    vector scale_at(int32_t t) const;
    // Eased spherical interpolation; the identity without keys.
    quaternion rotation_at(int32_t t) const;
    // Times of the first and last rotation keys (0, 0 without any).
    void rotation_time_range(int32_t* first, int32_t* last) const;
};

// e(u, a, b): the ease curve of rotation keys.
float fx_ease(float u, float a, float b);
// A packed vertex: offset + value * scale, component by component.
vector fx_decompress_vertex(const int16_t* packed, const vector& offset, const vector& scale);

// Mesh and chain elements ----------------------------------------------------------------

struct fx_shading_vertex;

struct fx_face {
    int32_t vertex[3] = {};
    int32_t material = -1;
    float u[3] = {}, v[3] = {};
    uint8_t r[3] = {}, g[3] = {}, b[3] = {};
    vector normal{ 0.0f, 0.0f, 0.0f };
    vector center{ 0.0f, 0.0f, 0.0f };
    float radius = 0.0f;
    uint32_t flags = 0;
    uint32_t smoothing = 0;
    fx_shading_vertex* shading[3] = {};
};

struct fx_shading_vertex {
    uint32_t smoothing = 0;
    int32_t vertex = 0;
    uint32_t normal_done = 0;
    vector normal{ 0.0f, 0.0f, 0.0f };
    uint8_t color_done = 0;
    uint8_t r = 0, g = 0, b = 0;
    float u = 0.0f, v = 0.0f;
    int32_t num_faces = 0;
    fx_face** faces = nullptr;
};

constexpr uint32_t FX_FRAME_VISIBLE = 0x80000000u;

struct fx_frame {
    uint32_t flags = 0;
    const int16_t* vertices = nullptr;  // vertex count x 3
    vector offset{ 0.0f, 0.0f, 0.0f };
    vector scale{ 1.0f, 1.0f, 1.0f };
    float width = -1.0f, height = -1.0f;
};

constexpr int32_t FX_MESH_OBJECT = 0;
constexpr int32_t FX_MESH_CHAIN = 1;

struct fx_mesh : fx_element {
    uint16_t element_flags = 0;  // bit 0 save-parent, bit 1 has keys, bits 2.. fps x 4
    int32_t kind = FX_MESH_OBJECT;
    vector center{ 0.0f, 0.0f, 0.0f };
    float radius = 0.0f;
    int32_t num_frames = 0;
    float start_time = 0.0f, end_time = 0.0f;
    int32_t num_vertices = 0, num_faces = 0;
    fx_face* faces = nullptr;
    int32_t num_materials = 0;
    int32_t* materials = nullptr;
    int32_t num_shading_vertices = 0;
    fx_shading_vertex* shading_vertices = nullptr;
    fx_frame* frames = nullptr;
    std::unique_ptr<int16_t[]> vertex_data;
    int32_t num_uv_sets = 0;
    float** uv_sets = nullptr;  // slots from the pool, each face count x 6 floats
    std::unique_ptr<float[]> uv_data;
    fx_transform* transforms = nullptr;
    fx_key_set* keys = nullptr;
    vector base_position{ 0.0f, 0.0f, 0.0f };
    quaternion base_rotation;
    vector base_scale{ 1.0f, 1.0f, 1.0f };
    float chain_width = 0.0f;
    int32_t glow_bitmap = -1;
    uint32_t object_flags = 0;
    vector rod_axis{ 1.0f, 0.0f, 0.0f };

    float fps() const { return static_cast<float>(element_flags >> 2); }
    bool has_keys() const { return (element_flags & 2) != 0; }
    bool save_parent() const { return (element_flags & 1) != 0; }

    bool read(fx_reader& in);
    bool read_chain(fx_reader& in);
};

constexpr uint32_t FX_ATTACH_HIDDEN = 0x80000000u;
constexpr uint32_t FX_ATTACH_OWN_TRANSFORM = 0x40000000u;
constexpr uint32_t FX_ATTACH_PROP = 0x20000000u;
constexpr uint32_t FX_ATTACH_PROP_INDEX = 0x1FFFFFFFu;

struct fx_mesh_instance {
    const fx_mesh* element = nullptr;
    vector position{ 0.0f, 0.0f, 0.0f };
    float width = 0.0f, height = 0.0f;
    qmesh* attach_target = nullptr;
    uint32_t attach = 0;
    vector own_translation{ 0.0f, 0.0f, 0.0f };
    matrix own_rotation = identity_matrix;
    vector world_position{ 0.0f, 0.0f, 0.0f };
    matrix world_orientation = identity_matrix;
    std::unique_ptr<vector[]> vertices;
    std::unique_ptr<float[]> uvs;
    uint8_t visible = 0;

    void init(const fx_mesh* mesh);
    void free();
    void update(float frame);
    void draw(float frame, const vector* world_pos, const matrix* world_orient);
};

// Lights and the dynamic light pool --------------------------------------------------------

struct fx_light_frame {
    vector position{ 0.0f, 0.0f, 0.0f };
    float r = 0.0f, g = 0.0f, b = 0.0f;
    float intensity = 0.0f;
    float attenuation_end = 0.0f;
    uint32_t flags = 1;  // bit 0 on
};

struct fx_light : fx_element {
    uint32_t element_flags = 0;  // bit 0 save-parent, bit 1 on
    float intensity = 0.0f, attenuation_end = 0.0f, r = 0.0f, g = 0.0f, b = 0.0f;
    vector position{ 0.0f, 0.0f, 0.0f };
    int32_t num_frames = 0;
    fx_light_frame* frames = nullptr;

    bool read(fx_reader& in);
};

constexpr uint32_t FX_LIGHT_HIDDEN = 0x80000000u;
constexpr uint32_t FX_LIGHT_ON = 0x40000000u;
constexpr uint32_t FX_LIGHT_PLACED = 0x20000000u;
constexpr uint32_t FX_LIGHT_PROP = 0x10000000u;
constexpr uint32_t FX_LIGHT_PROP_INDEX = 0x0FFFFFFFu;

struct fx_light_instance {
    const fx_light* element = nullptr;
    qmesh* attach_target = nullptr;
    uint32_t placement = 0;
    vector local_position{ 0.0f, 0.0f, 0.0f };
    vector world_position{ 0.0f, 0.0f, 0.0f };
    float intensity = 1.0f, r = 0.0f, g = 0.0f, b = 0.0f, attenuation_end = 0.0f;
    int32_t slot = -1;

    fx_light_instance() = default;
    ~fx_light_instance();
    fx_light_instance(const fx_light_instance&) = delete;
    fx_light_instance& operator=(const fx_light_instance&) = delete;

    void init(const fx_light* light);
    void update(float frame, const vector* world_pos, const matrix* world_orient);
};

constexpr int DYNAMIC_LIGHT_MAX = 50;
constexpr uint8_t DYNAMIC_LIGHT_POINT = 0;
constexpr uint8_t DYNAMIC_LIGHT_FREE = 255;

struct dynamic_light {
    uint8_t type = DYNAMIC_LIGHT_POINT;
    quaternion orientation;
    vector position{ 0.0f, 0.0f, 0.0f };
    float r = 0.0f, g = 0.0f, b = 0.0f;
    float intensity = 1.0f;
    float parameter[3] = {};
    uint8_t on = 0;
    float attenuation_start = 0.0f, attenuation_end = 40.0f;
    uint8_t flag = 0;
    char name[FX_NAME_SIZE] = {};

    void reset() { *this = dynamic_light{}; }
    // Reads one stored light record at the file's version: the third parameter only for
    // type 4, the name only from version 0x30007 (else empty). A short file leaves the
    // typed reads' defaults.
    void read(file_object* file);
};

// The pool's 50 slots; a slot of type 255 is free. Every slot is free at start-up.
extern dynamic_light dynamic_lights[DYNAMIC_LIGHT_MAX];
int dynamic_light_alloc_point(const vector& position, float intensity, float attenuation_start,
    float attenuation_end, float r, float g, float b);
int dynamic_light_alloc(const vector& position, float intensity, float attenuation_end, float r, float g, float b);
int dynamic_light_alloc_directed(const vector& position, float intensity, float parameter_1, float parameter_2,
    float attenuation_start, float attenuation_end, float r, float g, float b, int kind);
// Frees a slot in use; an index outside the pool is ignored.
void dynamic_light_free(int index);
void dynamic_light_free_all();
int dynamic_light_count_used();

// Particle emitters --------------------------------------------------------------------------

struct fx_space_warp;
struct space_warp_instance;

struct fx_particle_frame {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    float width = 0.0f, height = 0.0f, size = 0.0f;
    float speed = 0.0f, speed_variation = 0.0f;  // stored x 12
    float birth_rate = 0.0f;  // particles per tick
};

constexpr int FX_MAX_BOUND_WARPS = 3;
constexpr int32_t FX_SHAPE_RECTANGLE = 0;
constexpr int32_t FX_SHAPE_SPHERE = 1;

struct fx_particle_emitter : fx_element {
    fx_space_warp* warps[FX_MAX_BOUND_WARPS] = {};
    uint32_t warp_word = 0;  // bit 31 save-parent, bits 0..30 bound warp count
    int32_t capacity = 0;
    int32_t emission_start = 0;
    int32_t life = 0;  // ticks
    float life_variation = 0.0f;
    int32_t shape = FX_SHAPE_RECTANGLE;
    int32_t flags = 0;
    float shrink_birth = 0.0f, shrink_death = 1.0f;
    float fade_birth = 0.0f, fade_death = 1.0f;
    float streak_length = 0.0f;
    int32_t material = -1;
    int32_t start_frame = 0, num_frames = 0;
    fx_particle_frame* frames = nullptr;
    float max_speed = -100000000.0f, max_speed_variation = 0.0f;

    int num_warps() const { return static_cast<int>(warp_word & 0x7FFFFFFFu); }
    bool read(fx_reader& in);
};

struct particle {
    float age = -1.0f;  // -1: a free slot
    float life = 0.0f;
    float spin = 0.0f;
    vector position{ 0.0f, 0.0f, 0.0f };
    vector velocity{ 0.0f, 0.0f, 0.0f };
};

// What the particle step receives of one bound warp, in world space.
struct space_warp_record {
    vector position{ 0.0f, 0.0f, 0.0f };
    vector direction{ 0.0f, 1.0f, 0.0f };
    float strength = 0.0f, decay = 0.0f, noise_strength = 0.0f, noise_frequency = 0.0f, noise_scale = 0.0f;
};

constexpr uint32_t FX_EMITTER_ENDED = 1;
constexpr uint32_t FX_PLACE_CULLED = 0x80000000u;
constexpr uint32_t FX_PLACE_HIDDEN = 0x40000000u;
constexpr uint32_t FX_PLACE_BY_CALLER = 0x20000000u;
constexpr uint32_t FX_PLACE_PROP = 0x10000000u;
constexpr uint32_t FX_PLACE_PROP_INDEX = 0x0FFFFFFFu;

struct fx_particle_emitter_instance {
    const fx_particle_emitter* element = nullptr;
    std::unique_ptr<space_warp_instance> warps[FX_MAX_BOUND_WARPS];
    uint32_t flags = 0;
    uint32_t placement = 0;
    qmesh* attach_target = nullptr;
    float age = 0.0f;
    vector world_position{ 0.0f, 0.0f, 0.0f };
    vector previous_position{ 0.0f, 0.0f, 0.0f };
    matrix world_orientation = identity_matrix;
    vector local_offset{ 0.0f, 0.0f, 0.0f };
    quaternion local_rotation;
    float width = 0.0f, height = 0.0f, size = 0.0f, speed = 0.0f, speed_variation = 0.0f;
    float opacity = 0.0f;
    std::unique_ptr<particle[]> particles;
    int32_t num_live = 0;
    float last_frame = 0.0f, accumulator = 0.0f, catch_up_time = 0.0f;

    fx_particle_emitter_instance();
    ~fx_particle_emitter_instance();
    fx_particle_emitter_instance(const fx_particle_emitter_instance&) = delete;
    fx_particle_emitter_instance& operator=(const fx_particle_emitter_instance&) = delete;

    void init(const fx_particle_emitter* emitter);
    void update(float frame, const vector* position, const matrix* orientation, bool wrapped, bool no_cull);
    void evaluate(float f);
    void emit(float f, float dt, const vector& velocity);
    void spawn(int slot, float fraction, float dt, const vector& velocity);
    void step(float f, float dt);
    void catch_up(float f, const vector& velocity);
    void advance_particle(int slot, const space_warp_record* warps, int warp_count, float dt);
    // Every live particle by dt (the step's and the catch-up's inner loop).
    void advance_all(const space_warp_record* warps, int warp_count, float dt);
    void draw_particle(int slot, float frame);
    // The emitter's world culling sphere radius and centre (false: an unknown shape).
    bool culling_sphere(vector* center, float* radius) const;
};

// Turns the global space-warp list on; the converter's start-up calls it.
void particle_system_init();

// Space warps ----------------------------------------------------------------------------------

struct fx_warp_frame {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    float strength = 0.0f, decay = 0.0f, noise_strength = 0.0f, noise_frequency = 0.0f, noise_scale = 0.0f;
};

constexpr int32_t FX_WARP_PLANAR = 0;
constexpr int32_t FX_WARP_SPHERICAL = 1;

struct fx_space_warp : fx_element {
    fx_space_warp* next = nullptr;
    fx_space_warp* prev = nullptr;
    char file_name[FX_WARP_FILE_NAME_SIZE] = {};
    int32_t kind = 0;
    int32_t num_frames = 0;
    fx_warp_frame* frames = nullptr;

    fx_space_warp() = default;
    ~fx_space_warp();
    fx_space_warp(const fx_space_warp&) = delete;
    fx_space_warp& operator=(const fx_space_warp&) = delete;

    bool read(fx_reader& in);
};

// Switches the list on and empties it.
void space_warp_list_init();
// Switches the list off and empties it (tests).
void space_warp_list_shutdown();
// The first warp of that name in that file (exact comparisons); null while the list
// is off or empty.
fx_space_warp* fx_space_warp_find(const char* name, const char* file_name);
// The list's head and its length (0 when empty).
fx_space_warp* space_warp_list_head();
int space_warp_list_count();

constexpr uint32_t FX_WARP_PLACED = 0x20000000u;
constexpr uint32_t FX_WARP_PROP = 0x40000000u;
constexpr uint32_t FX_WARP_PROP_INDEX = 0x1FFFFFFFu;

struct space_warp_instance {
    const fx_space_warp* element = nullptr;
    qmesh* attach_target = nullptr;
    uint32_t placement = 0;
    float last_time = 0.0f;
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    vector previous_position{ 0.0f, 0.0f, 0.0f };
    quaternion previous_rotation;

    explicit space_warp_instance(const fx_space_warp* warp) : element(warp) {}
    void update(float t);
    void evaluate(space_warp_record* record, float t) const;
};

// Dummies, cameras, selection sets, material modifier ---------------------------------------

struct fx_dummy_frame {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
};

struct fx_dummy : fx_element {
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;
    uint16_t word = 0;  // bit 15 save-parent, bits 0..14 frame count
    fx_dummy_frame* frames = nullptr;

    int num_frames() const { return word & 0x7FFF; }
    bool read(fx_reader& in);
};

constexpr uint32_t FX_DUMMY_HIDDEN = 0x80000000u;
constexpr uint32_t FX_DUMMY_PLACED = 0x40000000u;
constexpr uint32_t FX_DUMMY_PROP = 0x20000000u;
constexpr uint32_t FX_DUMMY_PROP_INDEX = 0x1FFFFFFFu;

struct fx_dummy_instance {
    const fx_dummy* element = nullptr;
    qmesh* attach_target = nullptr;
    uint32_t placement = 0;
    vector position{ 0.0f, 0.0f, 0.0f };
    quaternion rotation;

    void init(const fx_dummy* dummy);
    void update(float frame, const vector* world_pos, const matrix* world_orient);
};

using fx_camera_frame = fx_dummy_frame;

struct fx_camera : fx_element {
    int32_t first_frame = 0, last_frame = 0;
    int32_t num_frames = 0;
    fx_camera_frame* frames = nullptr;

    bool read(fx_reader& in);
    // The position and rotation at effect frame f; false outside the camera's path.
    bool at(fx_camera_frame* record, float frame) const;
};

struct fx_selection_member {
    uint32_t kind = 0;  // 0 mesh or chain element, 1 particle emitter
    fx_element* element = nullptr;  // null when unresolved
};

struct fx_selection_set {
    char name[FX_NAME_SIZE] = {};
    int32_t num_members = 0;
    fx_selection_member* members = nullptr;

    bool read(fx_reader& in);
};

struct fx_material_modifier : fx_element {
    int32_t material = -1;

    bool read(fx_reader& in);
};

// The effect ------------------------------------------------------------------------------------

// A pool of records taken in chunk order; never grows.
template <typename T>
struct fx_pool {
    std::unique_ptr<T[]> data;
    int32_t count = 0;
    int32_t used = 0;

    // Allocates exactly n records (none for n <= 0).
    void allocate(int32_t n)
    {
        count = n > 0 ? n : 0;
        used = 0;
        data.reset(count > 0 ? new T[static_cast<size_t>(count)]() : nullptr);
    }
    // The next n records; false (nothing taken) when fewer remain or n < 0.
    bool take(int64_t n, T** out)
    {
        *out = nullptr;
        if (n < 0 || n > static_cast<int64_t>(count) - used)
            return false;
        if (n > 0)
            *out = data.get() + used;
        used += static_cast<int32_t>(n);
        return true;
    }
};

constexpr uint32_t FX_KEPT = 1;

struct anim_fx {
    char name[FX_FILE_NAME_SIZE] = {};
    int32_t file_flags = 0;
    int32_t num_meshes = 0;
    std::unique_ptr<fx_mesh[]> meshes;
    int32_t num_lights = 0;
    std::unique_ptr<fx_light[]> lights;
    int32_t num_emitters = 0;
    std::unique_ptr<fx_particle_emitter[]> emitters;
    int32_t num_dummies = 0;
    std::unique_ptr<fx_dummy[]> dummies;
    int32_t num_warps = 0;
    std::unique_ptr<fx_space_warp[]> warps;
    int32_t num_cameras = 0;
    std::unique_ptr<fx_camera[]> cameras;
    int32_t num_selection_sets = 0;
    std::unique_ptr<fx_selection_set[]> selection_sets;
    std::unique_ptr<fx_material_modifier> modifier;
    int32_t num_frames = 0;
    int32_t num_materials = 0;
    std::unique_ptr<material[]> materials;
    fx_pool<float> map_blend, self_illumination, opacity;
    fx_pool<fx_face> faces;
    fx_pool<int32_t> material_refs;
    fx_pool<fx_shading_vertex> shading_vertices;
    fx_pool<fx_face*> face_refs;
    fx_pool<fx_frame> frames;
    fx_pool<float*> uv_sets;
    fx_pool<fx_transform> transforms;
    fx_pool<fx_key_set> key_sets;
    fx_pool<fx_position_key> position_keys;
    fx_pool<fx_rotation_key> rotation_keys;
    fx_pool<fx_scale_key> scale_keys;
    fx_pool<fx_light_frame> light_frames;
    fx_pool<fx_dummy_frame> dummy_frames;
    fx_pool<fx_particle_frame> particle_frames;
    fx_pool<fx_warp_frame> warp_frames;
    fx_pool<fx_camera_frame> camera_frames;
    fx_pool<fx_selection_member> selection_members;
    uint32_t flags = 0;
    int32_t version = 0;

    anim_fx() = default;
    ~anim_fx();
    anim_fx(const anim_fx&) = delete;
    anim_fx& operator=(const anim_fx&) = delete;

    // Loads the file under the path id: false when it cannot be opened, the name has
    // 64 characters or more, the magic or version is wrong, or the data does not
    // hold. Versions 0x40000 to 0x40004 stop the program with the fatal error box.
    bool read(const char* file_name, int path_id);
    // The same over a file's bytes (the name is stored and names the warps' file).
    bool read_bytes(const char* file_name, const uint8_t* data, size_t size);

    void keep() { flags |= FX_KEPT; }
    bool is_kept() const { return (flags & FX_KEPT) != 0; }
    // Asks the renderer to build the textures of every material map with a bitmap.
    void preload_textures() const;
    // Meshes + all emitters' capacities + emitters + lights + dummies.
    int get_draw_item_count() const;
    // Kind 0 mesh (index), 1 particle slot (emitter index, slot in sub), 2 light,
    // 3 dummy, 4 emitter.
    void get_draw_item(int i, int* kind, int* index, int* sub) const;

private:
    void clear();
};

// Flags of anim_fx_instance.
constexpr uint32_t FX_PLAY_ENDED = 1;
constexpr uint32_t FX_PLAY_LOOP = 2;
constexpr uint32_t FX_PLAY_FINISHED = 4;
constexpr uint32_t FX_PLAY_DRAW_AFTER_FINISH = 8;
constexpr uint32_t FX_PLAY_SET_TIME = 16;
constexpr uint32_t FX_PLAY_NO_CULL = 32;

struct anim_fx_instance {
    uint32_t flags = FX_PLAY_FINISHED;
    float set_time = 0.0f;
    anim_fx* fx = nullptr;
    float time = 0.0f;
    float frame = 0.0f;
    std::unique_ptr<fx_mesh_instance[]> meshes;
    std::unique_ptr<fx_light_instance[]> lights;
    std::unique_ptr<fx_particle_emitter_instance[]> emitters;
    std::unique_ptr<fx_dummy_instance[]> dummies;

    anim_fx_instance() = default;
    ~anim_fx_instance();
    anim_fx_instance(const anim_fx_instance&) = delete;
    anim_fx_instance& operator=(const anim_fx_instance&) = delete;

    // Stores the effect, creates the element instances and leaves the instance
    // finished until a start call.
    void init(anim_fx* effect);
    // Advances by `elapsed` seconds; position and orientation (either may be null)
    // place the effect in the world. False once finished.
    bool play(float elapsed, const vector* position, const matrix* orientation);
    void draw_item(int i, const vector* position, const matrix* orientation);
    void end_emission();
    bool is_ended() const { return (flags & FX_PLAY_ENDED) != 0; }
    void set_ended(bool ended);
    void start_looping();
    void start_once(bool keep_drawing);
    void stop();
    // Particles alive over every emitter instance.
    int live_particles() const;
};

// The camera record: filled by the instance whose camera answered last.
void anim_fx_get_camera(vector* position, quaternion* rotation);
// The owning instance, or null.
const anim_fx_instance* anim_fx_camera_owner();

// Attachment to other handles' prop points: the handle layer installs the lookup
// of a prop point's transform (position and orientation in the effect's frame).
// Without it attached elements stay where their frames put them.
using fx_prop_transform_fn = bool (*)(qmesh* target, int index, vector* position, matrix* orientation);
void fx_set_prop_transform_hook(fx_prop_transform_fn fn);

// The effect cache -----------------------------------------------------------------------------

constexpr int ANIM_MESH_MAX = 200;

// The cached effect of that name (case ignored), else a newly loaded one. A failed
// load, or a full cache, stops the program with the fatal error box.
anim_fx* anim_mesh_load(const char* name, int path_id);
// Deletes a cached effect and closes the gap; an effect not in the cache is left alone.
void anim_mesh_free(anim_fx* fx);
void anim_mesh_free_all();
void anim_mesh_keep(anim_fx* fx);
void anim_mesh_keep_all();
// Deletes every effect without the kept bit; the kept ones keep their order.
void anim_mesh_purge();
int anim_mesh_count();
anim_fx* anim_mesh_get(int index);
