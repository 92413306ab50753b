// The skeletal modifier: binds a mesh to up to 50 bone nodes, keeps four weighted
// bone influences per vertex, deforms the mesh by the bones' transforms, keeps its
// data in the host's scene file, shows its panels, and exports the character mesh
// (".qcm") and the bones' motion (".mvf"). The module exports only the host's plug-in
// entry points; everything here is internal.
#pragma once

#include "plugins/common/export_common.h"

#include <memory>
#include <string>

constexpr Class_ID SKINWRIGHT_CLASS_ID(0x5E105005, 0x286F5E43);
constexpr uint32_t QCM_FILE_VERSION = 0x00010000;
constexpr int SKIN_MAX_BONES = 50;
constexpr int SKIN_MAX_VERTICES = 90000;
constexpr int SKIN_INFLUENCES = 4;
constexpr int SKIN_MAX_ATTACHMENTS = 64;
constexpr int SKIN_NUM_TAGS = 5;
constexpr int SKIN_TAG_NAME_SIZE = 256;
constexpr int SKIN_NUM_REFS = 1 + SKIN_MAX_BONES;
constexpr int SKIN_VERSION_MAJOR = 1;
constexpr int SKIN_VERSION_MINOR = 53;
// An influence below this (after normalising) takes no part in the deformation.
constexpr float SKIN_MIN_WEIGHT = 0.01f;

// Dialog resources and controls.
constexpr int IDD_MESH_PARAMS = 101;
constexpr int IDD_MVF_PARAMS = 102;
constexpr int IDD_VERSION = 104;
constexpr int IDC_WEIGHT_EDIT = 1000;     // + row
constexpr int IDC_WEIGHT_SPIN = 1050;     // + row
constexpr int IDC_BONE_CHECK = 1100;      // + row
constexpr int IDC_ADD_BONES = 1150;
constexpr int IDC_DROP_BONES = 1151;
constexpr int IDC_EXPORT_QCM = 1152;
constexpr int IDC_TRANSFORMS = 1153;      // on the mesh page
constexpr int IDC_EXPORT_MVF = 1153;      // on the movement page
constexpr int IDC_HIERARCHY = 1154;
constexpr int IDC_VERSION_TEXT = 1155;
constexpr int IDC_RAMP_IN_EDIT = 1157;
constexpr int IDC_RAMP_IN_SPIN = 1158;
constexpr int IDC_RAMP_OUT_EDIT = 1159;
constexpr int IDC_RAMP_OUT_SPIN = 1160;
constexpr int IDC_FRAME_RATE_EDIT = 1161;
constexpr int IDC_FRAME_RATE_SPIN = 1162;
constexpr int IDC_FACIAL = 1166;
constexpr int IDC_DEATH = 1167;
constexpr int IDC_NORMALIZE = 1205;

// Scene-file chunk ids of the modifier.
constexpr USHORT SKIN_CHUNK_BONE_COUNT = 1000;
constexpr USHORT SKIN_CHUNK_VERTEX_COUNT = 1001;
constexpr USHORT SKIN_CHUNK_HEADER = 1002;
constexpr USHORT SKIN_CHUNK_MVF = 1003;
// All weights in one chunk (u32 count, then 4 x {f32, s32} per vertex), written in
// place of the per-vertex chunks when their ids would pass 65535; older loaders skip
// it.
constexpr USHORT SKIN_CHUNK_WEIGHTS = 1004;
constexpr USHORT SKIN_CHUNK_BONE_NAME = 2000;
constexpr USHORT SKIN_CHUNK_BIND_TM = 3000;
constexpr USHORT SKIN_CHUNK_MESH_TM = 4000;
constexpr USHORT SKIN_CHUNK_OLD_WEIGHTS = 5000;
constexpr USHORT SKIN_CHUNK_OLD_ANIM_WEIGHT = 6000;
constexpr USHORT SKIN_CHUNK_OLD_RAMPS = 7000;
constexpr USHORT SKIN_CHUNK_TAGS = 8000;
constexpr USHORT SKIN_CHUNK_OLD_PARENT = 9000;
constexpr USHORT SKIN_CHUNK_OLD_TAG_COUNT = 10000;
constexpr USHORT SKIN_CHUNK_OLD_TAG = 11000;
constexpr USHORT SKIN_CHUNK_OLD_FPS = 13000;
constexpr USHORT SKIN_CHUNK_OLD_14000 = 14000;
constexpr USHORT SKIN_CHUNK_OLD_CUTSCENE = 15000;
constexpr USHORT SKIN_CHUNK_OLD_DEATH = 16000;
constexpr USHORT SKIN_CHUNK_BONE = 17000;
constexpr USHORT SKIN_CHUNK_VERTEX = 18000;
// Vertices whose weights fit chunks of their own (ids 18000 to 65535).
constexpr int SKIN_MAX_VERTEX_CHUNKS = 65536 - SKIN_CHUNK_VERTEX;
constexpr uint32_t SKIN_TAG_THBN = 0x5448424E;  // "THBN"

struct skin_influence {
    float weight;
    int32_t bone;
};

struct skin_vertex {
    skin_influence influence[SKIN_INFLUENCES];
    Point3 rest;
};

struct skin_bone {
    char name[MESH_NAME_SIZE];
    INode* node;
    int32_t parent;
    Matrix3 bind;
    Matrix3 meshinv;
    uint8_t mesh_selected;
    float anim_weight;
    uint8_t mvf_selected;
};

struct skin_tag {
    char name[SKIN_TAG_NAME_SIZE];
    int32_t frame;
};

class Skinwright : public Modifier {
public:
    Skinwright();
    ~Skinwright() override;
    Skinwright(const Skinwright&) = delete;
    Skinwright& operator=(const Skinwright&) = delete;

    // Host operations.
    void GetClassName(TSTR& s) override { s = "Skinwright"; }
    Class_ID ClassID() override { return SKINWRIGHT_CLASS_ID; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    void DeleteThis() override;
    void BeginEditParams(IObjParam* ip, ULONG flags, Modifier* prev) override;
    void EndEditParams(IObjParam* ip, ULONG flags, Modifier* next) override;
    int NumSubs() override { return 1; }
    ReferenceTarget* SubAnim(int i) override;
    TSTR SubAnimName(int i) override;
    IOResult Save(ISave* isave) override;
    IOResult Load(ILoad* iload) override;
    int NumRefs() override { return SKIN_NUM_REFS; }
    ReferenceTarget* GetReference(int i) override;
    void SetReference(int i, ReferenceTarget* target) override;
    RefResult NotifyRefChanged(Interval change, ReferenceTarget* target, PartID& part, RefMessage message) override;
    Modifier* Clone() override;
    int HitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                ModContext* mc) override;
    int Display(TimeValue t, INode* node, ViewExp* vpt, int flags, ModContext* mc) override;
    TSTR GetObjectName() override;
    void SelectSubComponent(HitRecord* hit, BOOL selected, BOOL all, BOOL invert = FALSE) override;
    void ClearSelection(int level) override;
    int SubObjectIndex(HitRecord* hit) override;
    void ActivateSubobjSel(int level, XFormModes& modes) override;
    void GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext* mc) override;
    int NumSubObjTypes() override { return 1; }
    ISubObjType* GetSubObjType(int i) override;
    Interval LocalValidity(TimeValue t) override;
    ChannelMask ChannelsUsed() override { return TOPO_CHANNEL | GEOM_CHANNEL | SELECT_CHANNEL | SUBSEL_TYPE_CHANNEL; }
    ChannelMask ChannelsChanged() override { return GEOM_CHANNEL | SELECT_CHANNEL | SUBSEL_TYPE_CHANNEL; }
    void NotifyInputChanged(Interval change, PartID part, RefMessage message, ModContext* mc) override;
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) override;
    Class_ID InputType() override { return triObjectClassID; }

    // Bone count (the parameter block's integer 0).
    int get_num_bones();
    void set_num_bones(int n);

    // Bones and weights.
    void build_parent_list();
    int add_bone_node(INode* node);
    void delete_bone(int bone);
    void set_bone_transforms();
    void set_vertex_weight(int vertex, int bone, float weight);
    void update_selected_vertices(int bone, float weight);
    int normalize_vweights();
    void select_verts_from_bones();
    void reinit_vweights();
    void load_old_skool_weights(ILoad* iload, int bone);
    // The influences the deformation uses for vertex v: normalised weights in slot
    // order up to the first below SKIN_MIN_WEIGHT; the count of them (0 when the
    // weights sum below SKIN_MIN_WEIGHT: the vertex is not moved).
    int used_influences(int v, skin_influence* out, bool* unmoved) const;
    // The one root bone (first with a negative parent index), -1 when there is none;
    // `roots` receives how many there are.
    // After loading: drops parent links of the first n bones that make no tree (past
    // the count, to the bone itself, in a cycle) and tells the artist which bones lost theirs.
    void drop_bad_parent_links(int n);
    int find_root_bone(int* roots = nullptr) const;

    // Panels.
    void pick_add_bones();
    void pick_drop_bones();
    void pick_attachments();
    void setspinners();
    void deletespinners();
    void updateui(TimeValue t = 0);
    void update_weight_spinners();
    static INT_PTR meshdp(HWND page, UINT message, WPARAM wparam, LPARAM lparam);
    static INT_PTR mvfdp(HWND page, UINT message, WPARAM wparam, LPARAM lparam);

    // Exports.
    bool export_qcm_file();
    bool export_mvf_file();

    // The modifier's data.
    CommandMode* select_mode = nullptr;
    int vertex_count = 0;
    int attachment_count = 0;
    int frame_rate = 10;
    int ramp_in = 3;
    int ramp_out = 3;
    uint8_t death = 0;
    uint8_t facial = 0;
    uint8_t topology_changed = 1;
    uint8_t geometry_changed = 1;
    IObjParam* ip = nullptr;
    IParamBlock* pblock = nullptr;
    std::unique_ptr<skin_vertex[]> vertices;
    skin_bone bones[SKIN_MAX_BONES];
    ISpinnerControl* mesh_spinners[SKIN_MAX_BONES] = {};
    ISpinnerControl* mvf_spinners[SKIN_MAX_BONES] = {};
    ISpinnerControl* ramp_in_spinner = nullptr;
    ISpinnerControl* ramp_out_spinner = nullptr;
    ISpinnerControl* frame_rate_spinner = nullptr;
    bool evaluated = false;  // the deformation has run (HitTest needs its output)
    std::unique_ptr<Mesh> input_copy;
    std::unique_ptr<Mesh> output_copy;
    HWND mesh_page = nullptr;
    HWND mvf_page = nullptr;
    HWND version_page = nullptr;
    INode* attachments[SKIN_MAX_ATTACHMENTS] = {};
    skin_tag tags[SKIN_NUM_TAGS];
};

// Trace lines to the debugger output.
void skin_trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The module's instance handle (for the dialog resources).
HINSTANCE skin_module();
// The module's dialog resources (pages 101, 102, 104).
void skin_add_dialog_resources(HINSTANCE module);
// "Artist Error" for a bone name over 23 characters.
void skin_bone_name_warning(const char* name);
// The host's node name cut to the bone name field.
void skin_copy_bone_name(char* field, const char* name);

// The save dialog of an export (overwriting only when confirmed, in an existing
// folder): the name chosen into `path` (`path_size` bytes); false when cancelled.
bool skin_ask_export_name(HWND owner, const char* filter, const char* title, const char* extension, char* path,
                          DWORD path_size);
// Writes the built file to `path` in one piece (an earlier file stays whole when this
// fails); false, with the "Export Error" box shown, when it cannot be written.
bool skin_save_export(const char* path, const byte_writer& out);

// Character mesh writer: the sections in order (refused sections leave no bytes).
bool qcm_write_submesh(Skinwright* mod, byte_writer& out, export_counts& counts, Point3* centre);
bool qcm_write_bones(Skinwright* mod, byte_writer& out, export_counts& counts, const Point3& centre);
bool qcm_write_weights(Skinwright* mod, byte_writer& out, export_counts& counts, int vertex_count);
bool qcm_write_attachments(Skinwright* mod, byte_writer& out, export_counts& counts);
// A rotation as the files hold it: converted to game space and in the engine's
// turning sense, the inverse of the host's (the engine's matrix of a quaternion is
// the transpose of the host's Quat::MakeMatrix).
void qcm_write_quat(byte_writer& out, Quat q);
// The weight byte of a weight: w x 255.5 cut toward zero, held to 0..255, 0 below 2.
uint8_t qcm_weight_byte(float weight);
// The whole file into `out`; false (nothing usable) when the mesh or the skeleton is
// refused (their message has been shown).
bool qcm_build_file(Skinwright* mod, byte_writer& out);

// Movement file.
struct mvf_rot_key {
    int32_t time;
    Matrix3 tm;
    float tension, continuity, bias, ease_in, ease_out;
    Quat a, b;
};
struct mvf_pos_key {
    int32_t time;
    Point3 value, in, out;
    int32_t in_type, out_type;
};
constexpr int MVF_MAX_KEYS = 4096;
constexpr uint32_t MVF_VERSION = 5;
void mvf_sample_rotation_key(Skinwright* mod, mvf_rot_key* key, int bone, TimeValue t, const ITCBRotKey* host_key);
void mvf_sample_position_key(Skinwright* mod, mvf_pos_key* key, int bone, TimeValue t, float fraction,
                             const IBezPoint3Key* host_key);
void mvf_write_quat(byte_writer& out, Quat q);
bool mvf_write_facial(Skinwright* mod, byte_writer& out);
bool vertex_moves(const Point3* track, int count);
// The whole file into `out`; false after its message when there is no root bone.
bool mvf_build_file(Skinwright* mod, byte_writer& out);
// The rotation tangents of n records (control quaternions A and B) and the position
// tangents of n records.
void mvf_rotation_tangents(mvf_rot_key* keys, int n);
void mvf_position_tangents(mvf_pos_key* keys, int n);
