// Animated characters: ".tha" motions in a shared table of 800 slots, base
// characters (skeleton, up to four level-of-detail meshes with per-vertex bone
// weights, attach points, motion list) in a table of 64, character instances that
// play and blend up to 16 motions and skin the meshes, and ray tests against the
// skinned triangles (and against static meshes).
//
// Time in motions is counted in ticks: 4800 per second, 160 per frame at 30 frames
// per second. One thread: the tables and the skinning scratch are shared.
#pragma once

#include "qsdk/geom/mesh.h"
#include "qsdk/math/matrix.h"
#include "qsdk/math/quaternion.h"
#include "qsdk/math/vector.h"

#include <cstddef>
#include <cstdint>
#include <memory>

// Motions --------------------------------------------------------------------------------

constexpr int MOTION_MAX = 800;
constexpr int MOTION_NAME_SIZE = 64;      // 63 characters and the zero
constexpr int MOTION_TAG_NAME_SIZE = 16;  // 15 characters and the zero
constexpr int MOTION_NUM_TAGS = 2;
constexpr int MOTION_TICKS_PER_SECOND = 4800;
constexpr int MOTION_TICKS_PER_FRAME = 160;
// The first version whose morph is keyed (bytes between a box's corners); earlier
// ones store whole frames of floats.
constexpr uint32_t MOTION_KEYED_MORPH_VERSION = 8;
// Bytes of the fixed header, of one rotation key, of one position key and of a
// track's head (weight and the two key counts).
constexpr size_t MOTION_HEADER_SIZE = 80;
constexpr size_t MOTION_ROTATION_KEY_SIZE = 16;
constexpr size_t MOTION_POSITION_KEY_SIZE = 40;
constexpr size_t MOTION_TRACK_HEAD_SIZE = 8;
// A bone whose track weight is below this takes no part in the motion.
constexpr float MOTION_MIN_WEIGHT = 0.00001f;
// Bone tracks the loader checks: the most bones a skeleton has.
constexpr int MOTION_MAX_TRACKS = 50;

// What a caller keeps for one bone's track of one motion between samplings to
// shorten the next: where the keys were found last, and the angle between the two
// rotation keys there, which stays the same while the time stays between them. It
// starts all zero (nothing known) and is then left to the samplings of that track;
// the key indices may be anything, but the angle belongs to the track.
struct motion_track_hint {
    uint16_t rotation_key;  // the later key of the pair found last (0: none)
    uint16_t position_key;
    uint16_t angle_key;     // the pair whose angle is kept (0: none)
    float angle;            // acos of the keys' dot product
    float inverse_sine;     // 1 / sin(angle)
};

struct motion_tag {
    char name[MOTION_TAG_NAME_SIZE];  // empty when the tag is not set
    int32_t time;                     // ticks
};

// One slot of the motion table: a ".tha" file read whole and sampled in place.
// Every offset of the file has been checked when it was loaded: `num_tracks` bone
// tracks (from bone 0 on) lie wholly inside the data, and so do the morph tables,
// whose vertex indices are all below `morph_vertex_limit`.
struct motion {
    char name[MOTION_NAME_SIZE];
    motion_tag tags[MOTION_NUM_TAGS];
    uint32_t size;
    uint8_t owns_data;
    uint32_t references;
    int32_t uses;
    uint8_t* data;
    int num_tracks;
    uint32_t morph_vertex_limit;  // largest morph vertex index + 1 (0 without a morph)
    uint8_t keys_in_order;        // every checked track's key times never decrease

    // The data, loaded on first use (null when the file is missing or malformed).
    const uint8_t* get_data();
    bool is_loaded() const { return data != nullptr; }
    void add_use() { uses++; }
    void remove_use()
    {
        if (uses > 0)
            uses--;
    }
    // True when the loaded file has a track for each of `num_bones` bones and its
    // morph drives only vertices below `num_vertices`.
    bool fits(int num_bones, int num_vertices) const;

    // Header words (0 for a motion without data).
    int32_t get_start();
    int32_t get_end();
    bool has_morph();
    // The bone's weight at a time in ticks; with raw the track's weight alone,
    // otherwise ramped in and out. 0 for a bone without a track.
    float weight_at(int bone, int32_t time, bool raw);
    // The bone's rotation and position at a time; identity and zero for a bone
    // without keys or without a track.
    quaternion rotation_at(int bone, int32_t time);
    vector position_at(int bone, int32_t time);
    // The same with what the last calls for this bone's track left in `hint`; the
    // answers are those of the calls without a hint, bit for bit.
    quaternion rotation_at(int bone, int32_t time, motion_track_hint* hint);
    vector position_at(int bone, int32_t time, motion_track_hint* hint);
    // Writes the morphed positions of the motion's morph vertices at a time into
    // positions[0..count); with a remap of remap_count entries target = remap[target]
    // (a target at or past remap_count, or a negative entry, is skipped). Targets at or
    // past count are skipped.
    void apply_morph(vector* positions, int count, int32_t time, const int16_t* remap = nullptr,
                     int remap_count = 0);
    // The root's translation per second over the whole motion (zero when it has no
    // length).
    vector get_root_velocity();
    // slerp(identity, root rotation, seconds / length), normalised; the identity
    // when the motion has no length.
    quaternion get_root_rotation(float seconds);
};

// The slot whose name equals the given one, both cut at their last dot and compared
// without regard to case; otherwise the first free slot, reset and named (the name
// is kept whole). Null when every slot is named or the name does not fit 63
// characters.
motion* motion_find_or_alloc(const char* name);
// motion_find_or_alloc, then one more reference.
motion* motion_get(const char* name);
// Loads the slot's file (its name cut at the first dot, then ".tha", under every
// path): the byte size read, or 0 when the slot already has data, the file cannot be
// opened, or its header, tracks or morph tables do not hold within it (the slot then
// keeps no data). With a buffer the file is read into it when it fits `buffer_size`
// (the slot does not own it), otherwise into a new block that the slot owns.
uint32_t motion_load(motion* m, uint8_t* buffer = nullptr, uint32_t buffer_size = 0);
// The slot of that name takes the caller's block (new[]-allocated; the slot owns it
// from now on). When the slot already has data, no slot can be had, or the block
// does not hold a motion, the block is freed and the result is null.
motion* motion_set_data(const char* name, uint8_t* block, uint32_t size);
// With free: frees owned data and empties the slot; without: nothing.
void motion_release(motion* m, bool free);
// Empties the name of every slot (start of the character system).
void motion_clear_names();
// Frees the data of every named slot that owns it and empties its name.
void motion_free_all_data();
// A block of `size` bytes for motion data (new[]).
uint8_t* motion_alloc_data(uint32_t size);
// The acceleration curve of rotation keys: eases in over the first a of the
// interval and out over the last b.
float motion_ease(float t, float a, float b);
// Slot i of the table (0..799), for tests and reports.
motion* motion_slot(int index);

// Base characters -------------------------------------------------------------------------

constexpr int MAX_BASE_CHARACTERS = 64;
constexpr int CHARACTER_NAME_SIZE = 68;  // 67 characters and the zero
constexpr int CHARACTER_MAX_BONES = 50;
constexpr int CHARACTER_MAX_ATTACH_POINTS = 32;
constexpr int CHARACTER_MAX_MOTIONS = 172;
constexpr int CHARACTER_MAX_LODS = 4;
constexpr int CHARACTER_INFLUENCES = 4;
// Bytes of one bone record of a BONE section: name, quaternion, position, parent.
constexpr size_t CHARACTER_BONE_RECORD_SIZE = MESH_NAME_SIZE + 16 + 12 + 4;

// base_character flags.
constexpr uint32_t CHARACTER_IN_USE = 1;
constexpr uint32_t CHARACTER_KEPT_BY_LOADER = 2;
constexpr uint32_t CHARACTER_MESHES_LOADED = 4;
constexpr uint32_t CHARACTER_PERMANENT = 8;  // never set here; character_free_all spares it
constexpr uint32_t CHARACTER_KEEP = 16;

struct character_bone {
    char name[MESH_NAME_SIZE];  // lower case
    matrix43 base;              // the bind transform, from the file's rotation and position
    int32_t parent;             // -1 for the root
};

// Four weights (as weight x 255), then the four bones they name. Skinning stops at
// the first zero weight.
struct vertex_bone_weights {
    uint8_t weights[CHARACTER_INFLUENCES];
    uint8_t bones[CHARACTER_INFLUENCES];
};

// One vertex's influences up to its first zero weight, each weight as a fraction
// (the byte x 1/255), for skinning.
struct skin_influences {
    int32_t vertex;
    uint8_t bones[CHARACTER_INFLUENCES];
    float weights[CHARACTER_INFLUENCES];
};

struct character_attach_point {
    const mesh_dummy* dummy;    // the record of mesh 0 it comes from: a dummy ...
    const mesh_csphere* sphere; // ... or a collision sphere
    matrix43 local;
    int32_t parent;             // bone index, -1 for none
    const char* name() const { return dummy ? dummy->name : sphere->name; }
};

struct base_character;
struct character_instance;
struct mesh_ray_query;
struct mesh_ray_hit;

// One level-of-detail mesh of a character: a THCM file with exactly one submesh and
// one weight record per vertex of that submesh.
struct character_mesh {
    std::unique_ptr<mesh_file> file;
    submesh* sub = nullptr;
    std::unique_ptr<vertex_bone_weights[]> weights;
    int num_weights = 0;
    // The weights again, the vertices grouped by how many influences they have: group
    // n (0 to 4) is influences[influence_groups[n], influence_groups[n + 1]), each group
    // in vertex order. Built with the weights; null while there are none.
    std::unique_ptr<skin_influences[]> influences;
    int influence_groups[CHARACTER_INFLUENCES + 2] = {};

    // Reads a THCM file found under every path. The first file of a character also
    // gives the skeleton; later files' BONE sections are skipped. False, with nothing
    // kept, when it cannot be opened or is malformed (see read_bytes).
    bool read(base_character* character, const char* file_name);
    // The same over the file's bytes. Refused: a wrong magic, no SUBM or more than
    // one, a skeleton of no bones or more than 50, several roots, a parent outside
    // the skeleton or a cycle of parents, a WAIT count other than the vertex count, a
    // bone index of a used weight (before the first zero) at or past the bone count, a
    // normal naming no vertex,
    // and anything the static reader refuses.
    bool read_bytes(base_character* character, const char* file_name, const uint8_t* data, size_t size);
    // Reads a WAIT section's body into the weights; false when its count differs
    // from the submesh's vertex count or the data ends.
    bool read_weights(mesh_byte_reader& in);
    // Builds `influences` from the weights.
    void group_influences();
    void free();
    submesh* get_submesh() const { return sub; }
    const vertex_bone_weights* get_weights() const { return weights.get(); }
    void preload_textures() const;
    // Ray or swept-sphere test against the triangles skinned in the instance's pose
    // (no morph). True when a face was hit during the call.
    bool ray_test(character_instance* instance, mesh_ray_query* query, mesh_ray_hit* hit, bool reset);
};

struct character_motion_entry {
    motion* m;
    uint8_t kind;  // 0 an action, any other value a cycle
};

struct base_character {
    char name[CHARACTER_NAME_SIZE];
    uint32_t flags;
    int num_bones;
    character_bone bones[CHARACTER_MAX_BONES];
    uint8_t bone_order[CHARACTER_MAX_BONES];  // roots first, then by depth, ties in bone order
    int root_bone;                            // the one bone without a parent, -1 before loading
    int num_motions;
    character_motion_entry motions[CHARACTER_MAX_MOTIONS];
    int num_attach_points;
    character_attach_point attach_points[CHARACTER_MAX_ATTACH_POINTS];
    int num_lod_meshes;
    character_mesh lod_meshes[CHARACTER_MAX_LODS];

    // Reads a BONE section's body. Declines (false, nothing read) when the skeleton is
    // already loaded; refuses (false, `*refused` set) a count of 0 or above 50, a
    // parent outside the skeleton, several roots or a cycle.
    bool read_bones(mesh_byte_reader& in, bool* refused);
    // Reads "name.qcm" and then "name_b.qcm", "name_c.qcm", "name_d.qcm" until one
    // is missing; attach points from mesh 0. False when the first file does not load
    // or a later file that exists is malformed.
    bool load_lod_meshes();
    // Index in the motion list of the named motion with this kind, appending it (and
    // loading its file) when it is new. -1 when the list is full; no motion slot at
    // all stops the program ("Couldn't load skeleton!").
    int add_motion(const char* name, uint8_t kind);
    // Puts a tag into the first empty tag slot of the listed motion at frame x 160
    // ticks; nothing when both are set or the index names no motion.
    void set_motion_tag(int motion_index, const char* tag_name, int frame);
    // The first bone whose name contains the text (case matters), -1 when none.
    int find_bone_containing(const char* text) const;
    // Frees the meshes, releases the motions no other character lists (with the flag)
    // and resets the slot.
    void release(bool free_motions);
    void reset();
};

// The loaded character of that name, else a new one; a character that cannot be
// loaded stops the program. keep sets CHARACTER_KEPT_BY_LOADER.
base_character* character_load(const char* name, bool keep);
// The slot whose name equals the text without regard to case, or null.
base_character* character_find(const char* name);
// Loads a character into the first free slot: null (the slot stays free and
// unnamed) when its files do not load; all 64 in use stops the program.
base_character* character_alloc(const char* name);
// True when a slot in use has the name (cut at its first dot; case ignored).
bool character_is_loaded(const char* name);
void character_free(base_character* character);
void character_free_all();
void character_free_unkept();
void character_keep_all();
void character_keep(base_character* character);
void character_free_all_unkept_by_loader();
// Resets every slot without releasing anything.
void character_reset_all();
// Bone index of the name (case ignored), else bone count + i for the first attach
// point of that name, else -1.
int character_find_bone(const base_character* character, const char* name);
// Slot i of the table (0..63).
base_character* character_slot(int index);
// The level of a character to draw, or -1 for none. Selector -2: the last level; 0 to
// 2: that level when the character has it; any other: by distance, the first level
// whose switch distance (the first distance of that level file's submesh, "beyond it
// the next level"; none stored is the largest float) exceeds the distance, level 0
// when the character has fewer than two levels or the distance passes them all.
int qmesh_choose_character_lod(const base_character* character, int selector, float distance);

// Character instances --------------------------------------------------------------------

constexpr int CHARACTER_MAX_ACTIVE_MOTIONS = 16;
// The longest step one update takes, in seconds: a day. NaN and negative steps are 0.
constexpr float CHARACTER_MAX_ELAPSED = 86400.0f;

struct active_motion {
    int32_t motion;  // index in the base character's motion list
    int32_t time;    // ticks
    float weight;    // 0 marks a slot that the next update removes
};

struct bone_override {
    uint16_t pose_stamp;
    uint16_t skinning_stamp;
    matrix rotation;
    uint8_t enabled;
    float blend;
};

struct character_instance {
    matrix43 pose[CHARACTER_MAX_BONES];      // each bone in the character's frame
    matrix43 skinning[CHARACTER_MAX_BONES];  // base transform, then pose
    int num_active;
    active_motion active[CHARACTER_MAX_ACTIVE_MOTIONS];
    bone_override overrides[CHARACTER_MAX_BONES];
    // Per active slot and bone, what the last sampling of the slot's motion found,
    // and whose data that was (a slot that plays another motion starts afresh).
    motion_track_hint hints[CHARACTER_MAX_ACTIVE_MOTIONS][CHARACTER_MAX_BONES];
    const uint8_t* hint_data[CHARACTER_MAX_ACTIVE_MOTIONS];
    uint16_t frame_stamp;
    uint8_t refresh_toggle;
    int32_t hold_slot;
    int32_t lead_slot;
    float phase;
    int32_t heaviest_slot;
    uint8_t tag_flags[MOTION_NUM_TAGS];
    uint8_t held;
    base_character* base;
    character_instance* next;
    character_instance* prev;

    // Links the new instance into the instance list as its current entry.
    explicit character_instance(base_character* character);
    ~character_instance();
    character_instance(const character_instance&) = delete;
    character_instance& operator=(const character_instance&) = delete;

    int find_motion(int motion_index) const;
    // The slot playing the motion, adding it with weight 0 when it is new; -1 when
    // 16 are active, the index names no motion of the list, or its file does not
    // load or does not fit the character.
    int add_motion(int motion_index);
    void remove_motion(int motion_index);
    int set_motion_weight(int motion_index, float weight);
    void play_motion(int motion_index, float weight, bool hold_at_end);
    int stop_motion(int motion_index);
    void stop_cycles();
    void stop_actions();
    float get_time_left(int motion_index) const;
    float get_motion_length(int motion_index) const;
    bool tag_passed(const char* tag_name);

    // Advances the motions by a step in seconds (NaN and negative steps count as 0,
    // steps above CHARACTER_MAX_ELAPSED as that).
    void update(float elapsed_seconds);
    // A bone's pose (attach points after the bones); identity for a negative index
    // or an attach point that does not exist.
    matrix43 get_bone_transform(int index);
    // Turns a bone (an attach point stands for its parent bone) toward a rotation,
    // and `chain` parents above it with the blend falling off each step; stops at the
    // root. An index that names no bone writes nothing.
    void set_bone_override(int index, const matrix& rotation, int chain, float falloff);
    // Poses every bone and refreshes the skinning matrices; with positions, writes the
    // mesh's skinned vertices (positions holds the submesh's vertex count), with
    // normals its skinned normals (the normal count), with colours and bone_colours
    // (3 bytes per bone) a colour per vertex. Only the level-0 mesh morphs.
    void skin_mesh(vector* positions, const character_mesh* mesh, vector* normals = nullptr,
                   uint8_t* colours = nullptr, const uint8_t* bone_colours = nullptr, bool no_morph = false);
    void preload_textures() const;

    // Poses the bones of `order` whose pose is older than the frame stamp.
    void update_bones(int count, const uint8_t* order);
};

// The instance list's current entry (null when there is none).
character_instance* character_instance_current();
// Resets the character and motion tables; no current instance. Installs the
// character operations of the mesh handles (character_install_qmesh_ops).
void character_system_start();
// Puts the character operations into the mesh handles (qmesh_set_character_ops): from
// then on qmesh_create_character loads "name" or "name.qcm" (null when it does not
// load) and character handles play, pose, collide and box through this module. Also
// installs the static meshes' ray test (qmesh_set_static_collide).
void character_install_qmesh_ops();
// Destroys every instance, frees every character and all motion data.
void character_system_shutdown();

// Ray collision ---------------------------------------------------------------------------

constexpr uint32_t MESH_RAY_FIRST_HIT = 1;  // the first face hit ends the query
constexpr uint32_t MESH_RAY_LOCAL = 2;      // start and delta are in the object's frame
// Characters use the swept-sphere tests above this radius, the segment tests below.
constexpr float CHARACTER_RAY_SPHERE_RADIUS = 0.025f;

struct mesh_ray_query {
    vector position;     // the object in the outer frame
    matrix orientation;
    vector start;        // outer frame, or the object's with MESH_RAY_LOCAL
    vector delta;        // end - start
    float radius;
    uint32_t flags;
    vector local_start;  // working copies in the object's frame
    vector local_delta;
};

// Sets the query's working segment in the object's frame.
void mesh_ray_to_object_frame(mesh_ray_query* query);

struct mesh_ray_hit {
    float fraction;  // 0 to 1 along delta; 1 when nothing was hit
    vector point;    // object frame
    vector normal;   // unit, object frame
    const mesh_face* face;
};

// Static meshes use the swept-sphere tests from this radius on, the segment tests
// below it.
constexpr float MESH_RAY_SPHERE_RADIUS = 0.0001f;

// Every top-level list of a static mesh, each at its coarsest level. A query not yet
// in the mesh's frame is moved there (the caller's query changes and gets
// MESH_RAY_LOCAL). True when a face was hit during the call.
bool mesh_file_ray_test(const mesh_file* mesh, mesh_ray_query* query, mesh_ray_hit* hit, bool reset);
// One top-level list at its coarsest level; false for a list index outside the mesh.
// A face whose material has MATERIAL_TWO_SIDED is hit from behind too (the normal
// then faces the query).
bool mesh_file_ray_test_lod_list(const mesh_file* mesh, int list, mesh_ray_query* query, mesh_ray_hit* hit,
                                 bool reset);
// One static face (vertices: its submesh's, local_start relative to the submesh's
// centre): the segment test below MESH_RAY_SPHERE_RADIUS, else the swept sphere.
bool mesh_face_ray_test(const mesh_face* face, const vector* vertices, const mesh_ray_query* query, mesh_ray_hit* hit,
                        bool two_sided);
bool mesh_face_segment_test(const mesh_face* face, const vector* vertices, const mesh_ray_query* query,
                            mesh_ray_hit* hit, bool two_sided);
// A sphere that touches an edge answers a normal from the contact toward the start.
bool mesh_face_sphere_test(const mesh_face* face, const vector* vertices, const mesh_ray_query* query,
                           mesh_ray_hit* hit, bool two_sided);

// One character face with its skinned corners a, b, c, tested against the segment
// from local_start to `end` (the best hit so far); keeps a nearer hit.
bool character_face_ray_test(const mesh_face* face, const vector& a, const vector& b, const vector& c,
                             const mesh_ray_query* query, mesh_ray_hit* hit, const vector& end);
// The skinned positions of the last ray test (shared scratch).
const vector* character_skinned_positions();
