// Our stand-in for the modelling host that the export and modifier plug-ins run in.
// It is one shared library: the scene, the selection, the message-box script and the
// progress bar exist once per process, and the plug-ins (loadable modules that link
// this library) and the program that loads them see the same host. The classes keep
// the host's names and shapes, so plug-in code reads as it would inside the host.
//
// Conventions of the host: positions in inches, z up; matrices hold four rows and
// transform row vectors (p * M: rows 0 to 2 are the axes, row 3 the translation);
// time in ticks of 1/4800 second. Everything runs headless; message boxes answer from
// a script and are recorded.
#pragma once

#include "platform/win32/win32.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#define MAXAPI __attribute__((visibility("default")))

using HINSTANCE = void*;
using ULONG = unsigned long;
using TimeValue = int;
using SClass_ID = ULONG;
using CStr = std::string;
using TSTR = CStr;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The host's version word: LibVersion of every plug-in must answer it.
constexpr ULONG VERSION_3DSMAX = 0x10680800;

constexpr int TICKS_PER_SECOND = 4800;
constexpr int MAX_FRAME_RATE = 30;
MAXAPI int GetTicksPerFrame();
MAXAPI int GetFrameRate();

// Super class ids.
constexpr SClass_ID GEOMOBJECT_CLASS_ID = 0x10;
constexpr SClass_ID CAMERA_CLASS_ID = 0x20;
constexpr SClass_ID LIGHT_CLASS_ID = 0x30;
constexpr SClass_ID SHAPE_CLASS_ID = 0x40;
constexpr SClass_ID HELPER_CLASS_ID = 0x50;
constexpr SClass_ID SCENE_EXPORT_CLASS_ID = 0xA20;
constexpr SClass_ID OSM_CLASS_ID = 0x810;  // object-space modifiers
constexpr SClass_ID WSM_OBJECT_CLASS_ID = 0x980;  // space warps
constexpr SClass_ID MATERIAL_CLASS_ID = 0xC00;
constexpr SClass_ID TEXMAP_CLASS_ID = 0xC10;

class Class_ID {
public:
    constexpr Class_ID() = default;
    constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
    constexpr ULONG PartA() const { return a_; }
    constexpr ULONG PartB() const { return b_; }
    constexpr bool operator==(const Class_ID&) const = default;

private:
    ULONG a_ = 0, b_ = 0;
};

// Class ids of the host's own objects and materials.
constexpr Class_ID TRIOBJ_CLASS_ID(0x0009, 0);
constexpr Class_ID SPHERE_CLASS_ID(0x11, 0);
constexpr Class_ID BOXOBJ_CLASS_ID(0x10, 0);
constexpr Class_ID DUMMY_CLASS_ID(0x876234, 0);
constexpr Class_ID POINTHELP_CLASS_ID(0x2ec82081, 0x045a6271);
constexpr Class_ID OMNI_LIGHT_CLASS_ID(0x1011, 0);
constexpr Class_ID SIMPLE_CAM_CLASS_ID(0x1001, 0);
constexpr Class_ID DMTL_CLASS_ID(2, 0);           // standard material
constexpr Class_ID MULTI_CLASS_ID(0x200, 0);      // multi-material
constexpr Class_ID BMTEX_CLASS_ID(0x240, 0);      // bitmap texture
constexpr Class_ID CHECKER_CLASS_ID(0x200, 0x111);  // a procedural texture

// Math -------------------------------------------------------------------------------

struct Point3 {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    constexpr Point3() = default;
    constexpr Point3(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
    constexpr float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    constexpr float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
    constexpr Point3 operator+(const Point3& b) const { return { x + b.x, y + b.y, z + b.z }; }
    constexpr Point3 operator-(const Point3& b) const { return { x - b.x, y - b.y, z - b.z }; }
    constexpr Point3 operator-() const { return { -x, -y, -z }; }
    constexpr Point3 operator*(float s) const { return { x * s, y * s, z * s }; }
    constexpr Point3& operator+=(const Point3& b) { return *this = *this + b; }
    constexpr Point3& operator-=(const Point3& b) { return *this = *this - b; }
    constexpr bool operator==(const Point3&) const = default;
};
// The cross product: the host spells it `a ^ b`.
constexpr Point3 operator^(const Point3& a, const Point3& b)
{
    return { a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x };
}
constexpr float DotProd(const Point3& a, const Point3& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Point3 CrossProd(const Point3& a, const Point3& b)
{
    return a ^ b;
}
MAXAPI float Length(const Point3& p);
constexpr float LengthSquared(const Point3& p)
{
    return DotProd(p, p);
}
// The unit vector along p; a zero vector stays zero (never NaN).
MAXAPI Point3 Normalize(const Point3& p);

struct Point2 {
    float x = 0.0f, y = 0.0f;
};

// A rotation: the unit quaternion (x, y, z, w).
struct Quat {
    float x = 0.0f, y = 0.0f, z = 0.0f, w = 1.0f;
    constexpr Quat() = default;
    constexpr Quat(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    // The rotation part of a matrix without scale: the quaternion whose rotation
    // maps p to p * m.
    MAXAPI explicit Quat(const class Matrix3& m);
    // Rotation by the right-hand rule: `angle` radians about `axis`.
    MAXAPI static Quat from_axis_angle(const Point3& axis, float angle);
    // Applies this rotation after `b` (b first, then this), as matrices m(b) * m(this).
    MAXAPI Quat operator*(const Quat& b) const;
    // The row-vector matrix of the rotation (translation zero).
    MAXAPI void MakeMatrix(class Matrix3& m) const;
};

class Matrix3 {
public:
    Matrix3() = default;  // identity
    // Matrix3(1) is the identity too; Matrix3(0) all zeros.
    MAXAPI explicit Matrix3(int init);
    MAXAPI Matrix3(const Point3& r0, const Point3& r1, const Point3& r2, const Point3& r3);

    Point3 GetRow(int i) const { return rows_[i & 3]; }
    void SetRow(int i, const Point3& p) { rows_[i & 3] = p; }
    Point3 GetTrans() const { return rows_[3]; }
    void SetTrans(const Point3& p) { rows_[3] = p; }
    MAXAPI void IdentityMatrix();
    // Scales the three axis rows to unit length.
    MAXAPI void NoScale();
    // Makes the axis rows perpendicular (Gram-Schmidt, keeping row 0's direction).
    MAXAPI void Orthogonalize();
    // Rotation and scale applied after this matrix.
    MAXAPI void Scale(const Point3& s);
    MAXAPI void SetRotate(const Quat& q);
    // p * this: p as a point (with the translation).
    MAXAPI Point3 PointTransform(const Point3& p) const;
    // p * this without the translation.
    MAXAPI Point3 VectorTransform(const Point3& p) const;
    // a * b applies a first, then b.
    MAXAPI Matrix3 operator*(const Matrix3& b) const;
    // True when the axes form a left-handed frame (a negative scale mirrors).
    MAXAPI bool Parity() const;

private:
    Point3 rows_[4] = { { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 }, { 0, 0, 0 } };
};
inline Point3 operator*(const Point3& p, const Matrix3& m)
{
    return m.PointTransform(p);
}
inline Point3 VectorTransform(const Matrix3& m, const Point3& p)
{
    return m.VectorTransform(p);
}
// The inverse of an affine matrix (a singular one gives the identity).
MAXAPI Matrix3 Inverse(const Matrix3& m);
// Translation, rotation and scale as matrices.
MAXAPI Matrix3 TransMatrix(const Point3& p);
MAXAPI Matrix3 ScaleMatrix(const Point3& s);

class Interval {
public:
    constexpr Interval() = default;  // empty
    constexpr Interval(TimeValue start, TimeValue end) : start_(start), end_(end) {}
    constexpr TimeValue Start() const { return start_; }
    constexpr TimeValue End() const { return end_; }
    constexpr bool InInterval(TimeValue t) const { return t >= start_ && t <= end_; }
    constexpr void SetInfinite()
    {
        start_ = INT32_MIN;
        end_ = INT32_MAX;
    }

private:
    TimeValue start_ = INT32_MIN + 1, end_ = INT32_MIN + 1;
};
constexpr Interval FOREVER(INT32_MIN, INT32_MAX);

// Parameters ----------------------------------------------------------------------

// Numbered parameters of an object, material or map, each an int or a float
// (animated parameters keep their value at every time here).
class MAXAPI IParamBlock {
public:
    int NumParams() const { return static_cast<int>(values_.size()); }
    // False for a parameter that does not exist; `valid` is narrowed to FOREVER.
    BOOL GetValue(int id, TimeValue t, float& v, Interval& valid, int tab_index = 0) const;
    BOOL GetValue(int id, TimeValue t, int& v, Interval& valid, int tab_index = 0) const;
    // Sets (making room for) parameter `id` at `tab_index`.
    void SetValue(int id, float v, int tab_index = 0);
    void SetValue(int id, int v, int tab_index = 0);

private:
    struct value {
        bool is_int = false;
        float f = 0.0f;
        int i = 0;
    };
    std::vector<std::vector<value>> values_;
    const value* find(int id, int tab_index) const;
    value& make(int id, int tab_index);
};

// Meshes ---------------------------------------------------------------------------

class MAXAPI Face {
public:
    uint32_t v[3] = {};
    uint32_t smGroup = 0;
    uint32_t flags = 0;  // the material id in the top 16 bits
    uint16_t getMatID() const { return static_cast<uint16_t>(flags >> 16); }
    void setMatID(uint16_t id) { flags = (flags & 0xFFFFu) | static_cast<uint32_t>(id) << 16; }
    void setVerts(uint32_t a, uint32_t b, uint32_t c)
    {
        v[0] = a;
        v[1] = b;
        v[2] = c;
    }
};

struct TVFace {
    uint32_t t[3] = {};
};

// One map channel: 0 vertex colours, 1 and up texture coordinates.
struct MeshMap {
    std::vector<TVFace> tf;  // one per face, or none
    std::vector<Point3> tv;
    int getNumFaces() const { return static_cast<int>(tf.size()); }
    int getNumVerts() const { return static_cast<int>(tv.size()); }
};

constexpr int MAX_MESHMAPS = 100;

class MAXAPI Mesh {
public:
    int getNumVerts() const { return static_cast<int>(verts.size()); }
    int getNumFaces() const { return static_cast<int>(faces.size()); }
    Point3 getVert(int i) const { return verts[static_cast<size_t>(i)]; }
    // The channel's data; channels that were never set are empty.
    MeshMap& Map(int channel);
    const MeshMap& Map(int channel) const;
    BOOL mapSupport(int channel) const;
    int getNumMaps() const { return static_cast<int>(maps.size()); }
    // Builds the face normals (and the flag that they are built).
    void buildNormals();
    // A face's unit normal from its winding (a, b, c counter-clockwise seen from
    // the front); built by buildNormals. A degenerate face has the zero normal.
    Point3 getFaceNormal(int face) const { return face_normals[static_cast<size_t>(face)]; }
    bool normals_built() const { return face_normals.size() == faces.size(); }

    std::vector<Point3> verts;
    std::vector<Face> faces;
    std::vector<MeshMap> maps;
    std::vector<Point3> face_normals;
};

// Objects --------------------------------------------------------------------------

class Object;
class INode;

// The evaluation of a node's pipeline at a time.
struct ObjectState {
    Object* obj = nullptr;
};

// A scene object: geometry, helper, light, camera, shape, space warp... The host
// owns the objects of its scene; an object made for a caller (ConvertToType of a
// primitive) belongs to the caller, who releases it with DeleteMe.
class MAXAPI Object {
public:
    Object(SClass_ID super_class, Class_ID class_id);
    virtual ~Object();
    SClass_ID SuperClassID() const { return super_class_; }
    Class_ID ClassID() const { return class_id_; }
    virtual int CanConvertToType(Class_ID type) const;
    // A triangle-mesh object at time t: this object when it is one, else a new
    // object that the caller releases with DeleteMe. Null when it cannot convert.
    virtual Object* ConvertToType(TimeValue t, Class_ID type);
    void DeleteMe();
    // The object's parameters (a sphere's radius is parameter 0).
    IParamBlock* GetParamBlock() { return &params_; }
    // A primitive's mesh, made for conversion; empty for objects without geometry.
    virtual void build_mesh(Mesh& mesh) const;
    // Number of objects made by ConvertToType not yet released (for tests).
    static int live_converted_count();

protected:
    IParamBlock params_;
    bool converted_ = false;

private:
    SClass_ID super_class_;
    Class_ID class_id_;
};

// An editable mesh.
class MAXAPI TriObject : public Object {
public:
    TriObject();
    Mesh& GetMesh() { return mesh; }
    int CanConvertToType(Class_ID type) const override;
    Object* ConvertToType(TimeValue t, Class_ID type) override;
    void build_mesh(Mesh& m) const override;
    Mesh mesh;
};

// Primitives that convert to meshes: a box (length along y, width along x, height
// along z, base on the pivot; params 0 length, 1 width, 2 height) and a sphere
// (param 0 radius, 1 segments), both with texture coordinates and one smoothing group.
MAXAPI Object* CreateBoxObject(float length, float width, float height);
MAXAPI Object* CreateSphereObject(float radius, int segments);
// Objects without geometry of their own: super class and class id say what they are.
MAXAPI Object* CreatePlainObject(SClass_ID super_class, Class_ID class_id);

// Materials -------------------------------------------------------------------------

class MAXAPI MtlBase {
public:
    MtlBase(SClass_ID super_class, Class_ID class_id);
    virtual ~MtlBase();
    SClass_ID SuperClassID() const { return super_class_; }
    Class_ID ClassID() const { return class_id_; }
    const CStr& GetName() const { return name_; }
    void SetName(const CStr& name) { name_ = name; }

private:
    SClass_ID super_class_;
    Class_ID class_id_;
    CStr name_;
};

class MAXAPI Texmap : public MtlBase {
public:
    explicit Texmap(Class_ID class_id) : MtlBase(TEXMAP_CLASS_ID, class_id) {}
};

class MAXAPI BitmapTex : public Texmap {
public:
    BitmapTex() : Texmap(BMTEX_CLASS_ID) {}
    // The bitmap's file name as the artist picked it (may hold a folder).
    const char* GetMapName() const { return map_name_.c_str(); }
    void SetMapName(const char* name) { map_name_ = name ? name : ""; }

private:
    CStr map_name_;
};

// A material's shader (the extended standard material's): named float parameters.
class MAXAPI Shader {
public:
    float GetGlossiness(TimeValue) const { return glossiness; }
    float GetSpecularLevel(TimeValue) const { return specular_level; }
    float glossiness = 0.0f;
    float specular_level = 0.0f;
};

// Standard map channels.
constexpr int ID_AM = 0, ID_DI = 1, ID_SP = 2, ID_SH = 3, ID_SS = 4, ID_SI = 5, ID_OP = 6, ID_FI = 7, ID_BU = 8,
              ID_RL = 9, ID_RR = 10, ID_DP = 11;
constexpr int NTEXMAPS = 12;

// Transparency types.
constexpr int TRANSP_SUBTRACTIVE = 0;
constexpr int TRANSP_ADDITIVE = 1;
constexpr int TRANSP_FILTER = 2;

// Materials: the standard material and its extended form (shader, maps block), and
// the multi-material with its sub-material slots (a slot may be empty).
class MAXAPI Mtl : public MtlBase {
public:
    explicit Mtl(Class_ID class_id);
    ~Mtl() override;
    int NumSubTexmaps() const { return NTEXMAPS; }
    // The map of a channel, null when none.
    Texmap* GetSubTexmap(int i) const;
    void SetSubTexmap(int i, Texmap* map);
    int NumSubMtls() const { return static_cast<int>(subs_.size()); }
    Mtl* GetSubMtl(int i) const;
    void SetSubMtl(int i, Mtl* m);
    // Standard-material properties.
    float GetSelfIllum(TimeValue) const { return self_illum_; }
    void SetSelfIllum(float v) { self_illum_ = v; }
    BOOL GetTwoSided() const { return two_sided_; }
    void SetTwoSided(BOOL v) { two_sided_ = v; }
    int GetTransparencyType() const { return transparency_type_; }
    void SetTransparencyType(int v) { transparency_type_ = v; }
    // The extended material's shader and its parameter blocks (block 3: the maps
    // block, parameter 0 map enabled and 2 map amount, indexed by channel).
    Shader* GetShader() { return &shader_; }
    int StdIDToChannel(int std_id) const { return std_id; }
    IParamBlock* GetParamBlock(int i);

private:
    Texmap* maps_[NTEXMAPS] = {};
    std::vector<Mtl*> subs_;
    float self_illum_ = 0.0f;
    BOOL two_sided_ = FALSE;
    int transparency_type_ = TRANSP_FILTER;
    Shader shader_;
    IParamBlock blocks_[4];
};

// Scene nodes -----------------------------------------------------------------------

class MAXAPI INode {
public:
    INode();
    ~INode();
    const char* GetName() const { return name_.c_str(); }
    void SetName(const char* name) { name_ = name ? name : ""; }
    INode* GetParentNode() const { return parent_; }
    BOOL IsRootNode() const { return parent_ == nullptr; }
    int NumberOfChildren() const { return static_cast<int>(children_.size()); }
    INode* GetChildNode(int i) const;
    // Moves the node below `parent` (the root when null).
    void AttachChild(INode* child);

    // The node's world transform (its local transform after its parent's).
    Matrix3 GetNodeTM(TimeValue t) const;
    // The object's transform: the object offset, then the node transform.
    Matrix3 GetObjectTM(TimeValue t) const;
    void SetNodeTM(TimeValue t, const Matrix3& local);  // relative to the parent
    Matrix3 GetLocalTM() const { return local_; }
    Point3 GetObjOffsetPos() const { return offset_pos_; }
    Quat GetObjOffsetRot() const { return offset_rot_; }
    Point3 GetObjOffsetScale() const { return offset_scale_; }
    void SetObjOffsetPos(const Point3& p) { offset_pos_ = p; }
    void SetObjOffsetRot(const Quat& q) { offset_rot_ = q; }
    void SetObjOffsetScale(const Point3& s) { offset_scale_ = s; }

    // The evaluated object (the node's own object here: no modifier stack yet).
    ObjectState EvalWorldState(TimeValue t);
    Object* GetObjectRef() const { return object_; }
    // The node owns its object.
    void SetObjectRef(Object* object);

    Mtl* GetMtl() const { return mtl_; }
    void SetMtl(Mtl* m) { mtl_ = m; }

    // User properties: lines "key = value" (blank around '=' ignored, keys compared
    // without regard to case).
    void GetUserPropBuffer(TSTR& buffer) const { buffer = user_props_; }
    void SetUserPropBuffer(const TSTR& buffer) { user_props_ = buffer; }
    BOOL GetUserPropString(const TSTR& key, TSTR& value) const;
    BOOL GetUserPropInt(const TSTR& key, int& value) const;
    BOOL GetUserPropFloat(const TSTR& key, float& value) const;
    BOOL UserPropExists(const TSTR& key) const;

    BOOL Selected() const { return selected_; }
    BOOL IsHidden() const { return hidden_; }
    void Hide(BOOL hidden) { hidden_ = hidden; }

    // The host's side: the selection flag, and letting go of all children.
    void set_selected(BOOL selected) { selected_ = selected; }
    void detach_children();

private:
    CStr name_;
    INode* parent_ = nullptr;
    std::vector<INode*> children_;
    Matrix3 local_;
    Point3 offset_pos_;
    Quat offset_rot_;
    Point3 offset_scale_{ 1, 1, 1 };
    Object* object_ = nullptr;
    Mtl* mtl_ = nullptr;
    TSTR user_props_;
    BOOL selected_ = FALSE;
    BOOL hidden_ = FALSE;
};

// Scene-file chunks -----------------------------------------------------------------

using USHORT = unsigned short;
enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };

// What a plug-in keeps in the host's scene file: nested chunks, each a u16 id, a u32
// size (its 6-byte header included, little-endian) and its bytes or sub-chunks.
class MAXAPI ISave {
public:
    void BeginChunk(USHORT id);
    // Closes the innermost open chunk (a stray call is an assertion).
    void EndChunk();
    IOResult Write(const void* data, ULONG size, ULONG* written);
    // The bytes so far (complete once every chunk is closed).
    const std::vector<uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    std::vector<size_t> open_;
};

// Reads chunks back over bytes that the caller keeps alive. Sizes are checked against
// the enclosing chunk: a chunk that does not fit is an error, never read past.
class MAXAPI ILoad {
public:
    ILoad(const uint8_t* data, size_t size);
    // Enters the next chunk at this level: IO_END when none is left, IO_ERROR for a
    // malformed header.
    IOResult OpenChunk();
    USHORT CurChunkID() const;
    // Leaves the current chunk (skipping what was not read).
    IOResult CloseChunk();
    // Reads from the current chunk: IO_ERROR (nothing read) when it holds fewer bytes.
    IOResult Read(void* data, ULONG size, ULONG* read);

private:
    struct level {
        size_t end;
        USHORT id;
    };
    const uint8_t* data_;
    size_t pos_ = 0;
    std::vector<level> open_;
    size_t size_;
};

// Windows of the host ----------------------------------------------------------------

constexpr UINT MB_OKCANCEL = 0x00000001;
constexpr UINT MB_YESNOCANCEL = 0x00000003;
constexpr UINT MB_YESNO = 0x00000004;
constexpr UINT MB_ICONQUESTION = 0x00000020;
constexpr UINT MB_ICONINFORMATION = 0x00000040;
constexpr UINT MB_DEFBUTTON2 = 0x00000100;
constexpr UINT MB_APPLMODAL = 0x00000000;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// A message box inside the host: recorded, and answered by the next scripted answer
// (each box uses one up) when that is one of its buttons, else by the box's default
// button (the first, or the second with MB_DEFBUTTON2).
MAXAPI int MessageBox(HWND owner, const char* text, const char* caption, UINT type);
// The window that has the focus (the host's main window here).
MAXAPI HWND GetActiveWindow();
// The host's assertion report: recorded with the line and the source; the caller
// goes on.
MAXAPI void assert1(int line, const char* file);
// Custom and common controls: recorded as initialised.
MAXAPI void InitCustomControls(HINSTANCE module);
MAXAPI void InitCommonControls();

// The common Save dialog: answered from the host's script of file names.
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
struct OPENFILENAMEA {
    DWORD lStructSize = sizeof(OPENFILENAMEA);
    HWND hwndOwner = nullptr;
    const char* lpstrFilter = nullptr;
    char* lpstrFile = nullptr;  // in: the proposed name; out: the chosen one
    DWORD nMaxFile = 0;
    const char* lpstrTitle = nullptr;
    const char* lpstrDefExt = nullptr;
    DWORD Flags = 0;
};
// TRUE with the next scripted name in lpstrFile; FALSE (cancelled) when the script
// is used up, its name is empty or does not fit in nMaxFile.
MAXAPI BOOL GetSaveFileNameA(OPENFILENAMEA* ofn);

// The host interface -----------------------------------------------------------------

using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

struct progress_record {
    int percent;
    bool show_percent;
    std::string title;
};

class MAXAPI Interface {
public:
    HWND GetMAXHWnd() const;
    INode* GetRootNode() const;
    INode* GetINodeByName(const char* name) const;
    int GetSelNodeCount() const;
    INode* GetSelNode(int i) const;
    TimeValue GetTime() const;
    Interval GetAnimRange() const;
    // The transform axis of a node's sub-object `sub_index`: its pivot, and whether
    // the host's reference system is the node's local one.
    Matrix3 GetTransformAxis(INode* node, int sub_index, BOOL* local = nullptr) const;
    // Named selection sets.
    int GetNumNamedSelSets() const;
    const char* GetNamedSelSetName(int set) const;
    int GetNamedSelSetItemCount(int set) const;
    INode* GetNamedSelSetItem(int set, int item) const;
    // The scene's file properties (Comments and the like), null when unset.
    const char* GetFileProperty(const char* name) const;

    BOOL ProgressStart(const char* title, BOOL show_bar, LPTHREAD_START_ROUTINE fn, void* arg);
    void ProgressUpdate(int percent, BOOL show_percent = TRUE, const char* title = nullptr);
    void ProgressEnd();
    BOOL GetCancel() const;
    void SetCancel(BOOL cancel);
};

// The one host interface of the process.
MAXAPI Interface* GetCOREInterface();
class ExpInterface {};

// Plug-in classes ---------------------------------------------------------------------

class MAXAPI ClassDesc {
public:
    virtual ~ClassDesc();
    virtual int IsPublic() = 0;
    virtual void* Create(BOOL loading = FALSE) = 0;
    virtual const char* ClassName() = 0;
    virtual SClass_ID SuperClassID() = 0;
    virtual Class_ID ClassID() = 0;
    virtual const char* Category() = 0;
};

class MAXAPI SceneExport {
public:
    virtual ~SceneExport();
    virtual int ExtCount() = 0;
    virtual const char* Ext(int n) = 0;
    virtual const char* LongDesc() = 0;
    virtual const char* ShortDesc() = 0;
    virtual const char* AuthorName() = 0;
    virtual const char* CopyrightMessage() = 0;
    virtual const char* OtherMessage1() = 0;
    virtual const char* OtherMessage2() = 0;
    virtual unsigned int Version() = 0;
    virtual void ShowAbout(HWND owner) = 0;
    virtual int DoExport(const char* name, ExpInterface* ei, Interface* ip, BOOL suppress_prompts = FALSE,
                         DWORD options = 0) = 0;
    virtual BOOL SupportsOptions(int ext, DWORD options);
};

constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;

// The plug-in entry points, as a module exports them.
extern "C" {
using max_lib_description_fn = const char* (*)();
using max_lib_number_classes_fn = int (*)();
using max_lib_class_desc_fn = ClassDesc* (*)(int);
using max_lib_version_fn = ULONG (*)();
using max_dll_main_fn = BOOL (*)(HINSTANCE, ULONG, void*);
}

// ---------------------------------------------------------------------------------------
// The host's side: the scene, its script and its record, for host programs and tests.

struct message_box_record {
    std::string caption;
    std::string text;
    UINT type;
    int answer;
};

// The scene: nodes below the root, materials and maps (all owned by the host).
namespace max_host {

// Empties the scene, selection, named sets, properties, record and script; the
// reference system goes back to world, the time to 0 and the range to 0..100 frames.
MAXAPI void reset();

// Scene building. Names need not be unique (the first match wins in lookups).
MAXAPI INode* create_node(const char* name, Object* object, INode* parent = nullptr);
MAXAPI Mtl* create_material(Class_ID class_id, const char* name);
MAXAPI BitmapTex* create_bitmap(const char* file_name);
MAXAPI Texmap* create_texmap(Class_ID class_id, const char* name);
// Selection in the order of the calls.
MAXAPI void select(INode* node);
MAXAPI void clear_selection();
MAXAPI void add_named_set(const char* name, const std::vector<INode*>& nodes);
MAXAPI void set_file_property(const char* name, const char* value);
MAXAPI void set_transform_axis_local(bool local);
MAXAPI void set_time(TimeValue t);
MAXAPI void set_anim_range(Interval range);
// The host's cancel button is pressed at the progress update numbered `update`
// (counted from 1); 0 never.
MAXAPI void set_cancel_at_update(int update);

// Message boxes: scripted answers (IDOK, IDCANCEL, IDYES, IDNO) taken in order.
MAXAPI void set_answers(const std::vector<int>& answers);
MAXAPI const std::vector<message_box_record>& message_boxes();
// Save dialogs: the scripted file names in order ("" cancels) and the titles of the
// dialogs shown.
MAXAPI void set_save_file_names(const std::vector<std::string>& names);
MAXAPI const std::vector<std::string>& save_dialogs();
MAXAPI const std::vector<progress_record>& progress_updates();
MAXAPI int progress_starts();
MAXAPI int progress_ends();
MAXAPI int assertion_count();
MAXAPI bool custom_controls_initialised();
// Each box is also printed to standard output as it is shown when set.
MAXAPI void set_print_boxes(bool print);

// Text forms of box types and answers ("MB_YESNO|MB_ICONQUESTION", "IDYES").
MAXAPI std::string box_type_text(UINT type);
MAXAPI std::string answer_text(int answer);
// "IDYES", "yes", "y"... -> IDYES; 0 when not an answer.
MAXAPI int parse_answer(const char* text);

// A plug-in module loaded the way the host loads one: dlopen, the entry point
// called with DLL_PROCESS_ATTACH, the version word checked. Unloads when destroyed.
class MAXAPI plugin_module {
public:
    plugin_module() = default;
    ~plugin_module();
    plugin_module(const plugin_module&) = delete;
    plugin_module& operator=(const plugin_module&) = delete;

    // False with error() telling why (not loadable, an entry point missing, a
    // version word other than VERSION_3DSMAX).
    bool load(const char* path);
    void unload();
    const std::string& error() const { return error_; }
    const char* description() const;
    int class_count() const;
    ClassDesc* class_desc(int i) const;
    // The first public class of the super class, null when none.
    ClassDesc* find_class(SClass_ID super_class) const;

private:
    void* handle_ = nullptr;
    std::string error_;
    max_lib_description_fn description_ = nullptr;
    max_lib_number_classes_fn number_classes_ = nullptr;
    max_lib_class_desc_fn class_desc_ = nullptr;
    max_dll_main_fn dll_main_ = nullptr;
};

// Builds the scene from the text scene description (see the README): false with a
// message naming the line when the text is malformed. `export_options` receive the
// description's export settings.
struct scene_options {
    bool suppress_prompts = false;
};
MAXAPI bool load_scene_text(const std::string& text, scene_options* options, std::string* error);

} // namespace max_host
