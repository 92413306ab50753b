// effectwright: the modelling host's exporter of animated effects (".qfx"). The
// host's selection becomes one file: a header with 28 counts, one chunk per exported
// node (mesh objects, chains, lights, warps, particle systems, dummies, the camera,
// the material modifier), one MATL chunk per material used and one SELS chunk per
// named selection set whose name begins with "$". The whole file is built in memory
// and written under a temporary name, renamed over the target once complete.
#pragma once

#include "platform/maxsdk/maxsdk.h"

#include <cstdint>
#include <string>
#include <vector>

// Output buffer -------------------------------------------------------------------------

class qfx_file {
public:
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u32(uint32_t v);
    void i32(int32_t v) { u32(static_cast<uint32_t>(v)); }
    void i16(int16_t v);
    void f32(float v);
    void point(const Point3& p);
    void quat(const Quat& q);
    void text(const char* s);  // characters and a terminating zero
    // Chunk framing: the tag and a zero length; end_chunk patches the length (bytes
    // from the length word to the end). rewind drops a chunk that failed.
    size_t begin_chunk(const char tag[4]);
    void end_chunk(size_t start);
    void rewind(size_t start) { bytes_.resize(start); }
    size_t size() const { return bytes_.size(); }
    void patch_u32(size_t at, uint32_t v);
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    void clear() { bytes_.clear(); }
    void reserve(size_t n) { bytes_.reserve(n); }
    // Floats written so far that are infinite or not a number (the engine takes none):
    // a writer's part holds none when the count did not change while it wrote.
    size_t nonfinite() const { return nonfinite_; }

private:
    std::vector<uint8_t> bytes_;
    size_t nonfinite_ = 0;
};

// Counts ------------------------------------------------------------------------------------

// The 28 counts in record order (file order in qfx_counts::write).
struct qfx_counts {
    uint32_t n[28] = {};
    enum field {
        objects = 0, lights = 1, particles = 2, dummies = 3, warps = 4, cameras = 5, selection_sets = 6,
        materials = 7, blend_values = 8, self_illum_values = 9, opacity_values = 10, faces = 11,
        material_refs = 12, normal_groups = 13, group_members = 14, dummy_samples = 15, object_samples = 16,
        uv_frames = 17, transform_samples = 18, keyed_objects = 19, position_keys = 20, rotation_keys = 21,
        scale_keys = 22, warp_samples = 23, particle_samples = 24, light_samples = 25, camera_samples = 26,
        selection_members = 27
    };
    void clear();
    void write(qfx_file& f) const;
    void add(field k, uint32_t v) { n[k] += v; }
};

// Export state shared by the writers ----------------------------------------------------------

constexpr int QFX_TICKS_PER_SAMPLE = 320;  // 15 export frames per second
constexpr uint32_t QFX_VERSION = 0x00040006;
// Longest element name the engine keeps whole (longer ones would never resolve).
constexpr size_t QFX_MAX_NAME = 64;
// Highest sampling rate of a mesh object or chain: one sample a tick.
constexpr int QFX_MAX_FPS = 4800;
// A mesh object holds at most this many face records (a two-sided face takes two).
constexpr int QFX_MAX_FACE_RECORDS = 10000;
// Most samples of one mesh object or chain, of all of them in one effect, and most
// export frames of the range: the engine's effect reader refuses more than that.
constexpr int64_t QFX_MAX_SAMPLES = 1 << 20;
// Most keys of one position, rotation or scale track the engine takes.
constexpr int QFX_MAX_KEYS = 0xFFFF;
// Most particles of one particle system the engine takes.
constexpr int QFX_MAX_PARTICLES = 1 << 16;
// Most samples of a dummy: the engine keeps their count in 15 bits.
constexpr int64_t QFX_MAX_DUMMY_SAMPLES = 0x7FFF;

struct qfx_written_warp {
    INode* node;
    std::string name;
};

extern int qfx_frame_count;
extern TimeValue qfx_range_start, qfx_range_end;
extern INode* qfx_camera_node;
extern INode* qfx_material_modifier_node;
extern std::vector<qfx_written_warp> qfx_written_warps;  // newest first

struct keyword_flag {
    uint32_t flag;
    const char* keyword;
};
extern const keyword_flag qfx_object_keywords[10];
extern const keyword_flag qfx_chain_keywords[3];
extern const keyword_flag qfx_scene_keywords[1];

constexpr Class_ID StdMat(2, 0);
constexpr Class_ID QStdMat(0x5E9A30D6, 0x0EFB3EAF);
constexpr Class_ID QFX_PARTICLE_CLASS_ID(0x75704D00, 0x7A1B199A);

// Conversions and node messages ---------------------------------------------------------------

void qfx_convert_point(Point3& p);
void qfx_convert_length(float& l);
void qfx_convert_quat(Quat& q);
void qfx_abs_point(Point3& p);
bool qfx_node_warning(INode* node, const char* message);
void qfx_node_error(INode* node, const char* message);
// The message formatted first.
void qfx_node_errorf(INode* node, const char* format, ...) __attribute__((format(printf, 2, 3)));

// True when a node's "fps" can be sampled (1 to QFX_MAX_FPS); otherwise shows
// "Invalid framerate: n" and answers false.
bool qfx_check_fps(INode* node, int fps);
// True when a node sampled every `step` ticks over [start, end] stays within `most`
// samples; otherwise shows a node error and answers false.
bool qfx_check_samples(INode* node, TimeValue start, TimeValue end, int step, int64_t most = QFX_MAX_SAMPLES);

// Property lines: the user-property text split at tab, carriage return and line feed.
std::vector<std::string> qfx_property_lines(INode* node);
bool qfx_has_line(const std::vector<std::string>& lines, const char* line);
// The name of the node's parent as written: empty for a node below the scene root.
std::string qfx_parent_name(INode* node);
// Node and parent names, as every node chunk begins.
void qfx_write_names(qfx_file& f, INode* node);
// Transform at t without object offset, relative to the parent with save-parent.
Matrix3 qfx_node_tm(INode* node, TimeValue t, bool save_parent);
// Object transform at t (object offset included), relative to the parent with save-parent.
Matrix3 qfx_object_tm(INode* node, TimeValue t, bool save_parent);
// The node's object offset (position, rotation, scale) as a transform.
Matrix3 qfx_offset_matrix(INode* node);
// Translation and rotation of a transform in game space (the scale dropped).
void qfx_write_pose(qfx_file& f, const Matrix3& m);

// Materials --------------------------------------------------------------------------------

struct qfx_material_map {
    std::string name;
    int32_t start_frame = 0;
    float rate = 0.0f;
    int32_t end_condition = 0;
};

struct qfx_material {
    Mtl* material = nullptr;
    int32_t file_id = -1;
    int32_t kind = -1;  // 0 one bitmap, 1 two blended, 2 colour only, -1 refused
    int32_t red = 0, green = 0, blue = 0;
    qfx_material_map map[2];
    uint8_t two_sided = 0;
    uint8_t additive = 0;
    float shader_value[2] = {};
    float reflection_amount = 0.0f;
    std::string reflection_map;
    Texmap* blend_map = nullptr;  // the two-map texture of kind 1
};

// Results of qfx_collect_material.
enum {
    QFX_MTL_OK = 0, QFX_MTL_UNUSABLE = 1, QFX_MTL_NAME_TOO_LONG = 2, QFX_MTL_NOT_STANDARD = 3, QFX_MTL_FULL = 4,
    QFX_MTL_UNKNOWN_IMAGE = 5  // a bitmap of a kind the engine's bitmap manager cannot load
};
constexpr int QFX_MAX_MATERIALS = 128;

// True for a bitmap name of an image kind the engine's bitmap manager loads (by its
// extension: .tga, .pcx, .qbm, .qaf, .m2v); it stops on any other.
bool qfx_known_image_kind(const std::string& file);
void qfx_reset_materials();
int qfx_material_count();
const qfx_material& qfx_material_entry(int index);
int qfx_find_material(Mtl* material);
int qfx_collect_material(Mtl* material, std::string* name);
// Shows the node error of a failed collection (results 2 to 5); `not_standard` is
// the message of result 3.
void qfx_material_failure(INode* node, int result, const std::string& name, const char* not_standard);
Mtl* qfx_node_sub_material(INode* node, int index);
bool qfx_write_material(int index, qfx_file& f, qfx_counts& counts);
bool qfx_write_selection_set(Interface* ip, int set, qfx_file& f, qfx_counts& counts);

// Motion (keys and sampled transforms) ---------------------------------------------------------

struct qfx_motion {
    bool morph = false;
    bool keyed = false;
};
// Decides how the node's motion is carried and checks its tracks over [start, end];
// false (with a node error shown) when the node is refused.
bool qfx_prepare_motion(INode* node, TimeValue start, TimeValue end, bool morph, qfx_motion* motion);
bool qfx_has_animated_ancestor(INode* node);
// The transform part of a keyed node, key times relative to `start`.
void qfx_write_transform_part(qfx_file& f, INode* node, TimeValue start, TimeValue end, bool save_parent,
                              qfx_counts& counts);
// The sampled transform at t: translation, rotation, scale (40 bytes).
void qfx_write_sampled_transform(qfx_file& f, INode* node, TimeValue t, bool save_parent);
// Axis-aligned box of points (starting from +-999999 on every axis).
void qfx_bounding_box(Box3& box, const Point3* points, int count);
// Index of the point in a table of distinct points, appended when new; -1 when new
// and the table is full.
int qfx_add_unique_vertex(Point3* table, int capacity, int& count, const Point3& point);
// Quantised vertex block: centre, scale and the values (6 bytes per vertex).
void qfx_write_vertex_block(qfx_file& f, std::vector<Point3>& points, const Point3& centre);

// Writers ---------------------------------------------------------------------------------------

bool qfx_export_node(INode* node, qfx_file& f, Interface* ip, qfx_counts* counts);
bool qfx_write_mesh_object(INode* node, qfx_file& f, Interface* ip, Interval stretch, int fps, qfx_counts& counts);
bool qfx_write_chain(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts);
bool qfx_write_light(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts);
bool qfx_write_warp(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts);
bool qfx_write_particles(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts);
bool qfx_write_dummy(INode* node, qfx_file& f, Interface* ip, qfx_counts& counts);
bool qfx_write_camera(INode* node, qfx_file& f, Interface* ip, Interval stretch, int rate, qfx_counts& counts);
bool qfx_write_material_modifier(INode* node, qfx_file& f, Interface* ip);

// The view render meshes are asked through: screen 640 x 480, identity transform.
class IdentityView : public View {
public:
    IdentityView();
    Point2 ViewToScreen(Point3 p) override { return { p.x, p.y }; }
};

// The exporter classes ------------------------------------------------------------------------

class QfxExporter : public SceneExport {
public:
    int ExtCount() override { return 1; }
    const char* Ext(int) override { return "qfx"; }
    const char* LongDesc() override;
    const char* ShortDesc() override;
    const char* AuthorName() override { return "Tarnhold tools"; }
    const char* CopyrightMessage() override { return "Tarnhold tools"; }
    const char* OtherMessage1() override { return ""; }
    const char* OtherMessage2() override { return ""; }
    unsigned int Version() override { return 406; }
    void ShowAbout(HWND) override {}
    int DoExport(const char* name, ExpInterface* ei, Interface* ip, BOOL suppress_prompts = FALSE,
                 DWORD options = 0) override;
};

class QfxExporterClassDesc : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    void* Create(BOOL loading = FALSE) override;
    const char* ClassName() override { return "QFX Effect Exp"; }
    SClass_ID SuperClassID() override { return SCENE_EXPORT_CLASS_ID; }
    Class_ID ClassID() override { return Class_ID(0x3356733C, 0x0D765BB8); }
    const char* Category() override { return "Quarrix Tools"; }
};
