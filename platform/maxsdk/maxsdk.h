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
#include "platform/win32/win32_window.h"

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
using USHORT = unsigned short;
enum IOResult { IO_OK = 0, IO_END = 1, IO_ERROR = 2 };
class ISave;
class ILoad;
using ChannelMask = ULONG;
using PartID = ULONG;
using RefMessage = ULONG;
using RefResult = int;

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
    // Scales to unit length; a zero quaternion becomes the identity.
    MAXAPI Quat& Normalize();
    constexpr Quat Conjugate() const { return { -x, -y, -z, w }; }
    constexpr bool operator==(const Quat&) const = default;
};
constexpr float DotProd(const Quat& a, const Quat& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
}
// The logarithm of a unit quaternion: half its rotation angle times its unit axis
// (w is 0); the exponential is the inverse of it.
MAXAPI Quat LogN(const Quat& q);
MAXAPI Quat Exp(const Quat& q);
// The logarithm of the rotation that takes p to q: LogN(p^-1 q), with q on p's side
// of the sphere.
MAXAPI Quat LnDif(const Quat& p, const Quat& q);
// The arc from a to b at fraction u (the shorter way round).
MAXAPI Quat Slerp(const Quat& a, const Quat& b, float u);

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
    // In a scene file: the four rows, 12 f32 little-endian. Load leaves the matrix as
    // it was when the chunk holds fewer bytes.
    MAXAPI IOResult Save(ISave* isave) const;
    MAXAPI IOResult Load(ILoad* iload);
    // A rotation applied before this matrix, and a scale applied after it.
    MAXAPI void PreRotateMatrix(const Quat& q);
    MAXAPI void ApplyScaling(const Point3& s);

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
// Splits a matrix made as scale, then rotation, then translation: the translation
// row, the rotation of the unscaled axes and the axes' lengths (the last one negated
// when the axes mirror).
MAXAPI void DecomposeMatrix(const Matrix3& m, Point3& p, Quat& q, Point3& s);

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

// Controllers and their keys ---------------------------------------------------------

// Super class ids of controllers, by the value they animate.
constexpr SClass_ID CTRL_FLOAT_CLASS_ID = 0x9003;
constexpr SClass_ID CTRL_MATRIX3_CLASS_ID = 0x9008;
constexpr SClass_ID CTRL_POSITION_CLASS_ID = 0x900B;
constexpr SClass_ID CTRL_ROTATION_CLASS_ID = 0x900C;
constexpr SClass_ID CTRL_SCALE_CLASS_ID = 0x900D;

// The host's controllers. Keyed ones evaluate as follows (u the fraction of the way
// from key k to key k+1, dt their distance in ticks); before the first key a track
// holds the first key's value, after the last the last one's, and without keys the
// value last set with SetValue.
// - Bezier float, position, scale: the cubic Bezier through val_k, val_k + outtan_k *
//   dt / 3, val_k+1 + intan_k+1 * dt / 3, val_k+1 (tangents are value per tick, used
//   as stored whatever their type); a step out tangent holds val_k up to key k+1.
// - linear position: val_k + (val_k+1 - val_k) * u.
// - TCB rotation: keys hold absolute rotations; the arc between two keys bends by
//   the Kochanek-Bartels tangents of tension, continuity and bias in logarithm space
//   (spherical quadrangle form), spacing-corrected; a first key leaves and a last key
//   arrives along the chord, so two keys turn at an even rate. Eases are kept, not
//   applied.
constexpr Class_ID BEZIER_FLOAT_CLASS_ID(0x2007, 0);
constexpr Class_ID LININTERP_POSITION_CLASS_ID(0x2002, 0);
constexpr Class_ID BEZIER_POSITION_CLASS_ID(0x2008, 0);
constexpr Class_ID TCB_ROTATION_CLASS_ID(0x442313, 0);
constexpr Class_ID BEZIER_SCALE_CLASS_ID(0x2010, 0);
constexpr Class_ID PRS_CONTROL_CLASS_ID(0x2005, 0);

// Tangent types of Bezier keys, in the key flags: in type in bits 7 to 9, out type
// in bits 10 to 12.
constexpr int BEZKEY_SMOOTH = 0, BEZKEY_LINEAR = 1, BEZKEY_STEP = 2, BEZKEY_FAST = 3, BEZKEY_SLOW = 4,
              BEZKEY_USER = 5, BEZKEY_FLAT = 6;
constexpr DWORD BEZKEY_IN_SHIFT = 7, BEZKEY_OUT_SHIFT = 10;
constexpr int GetInTanType(DWORD flags)
{
    return static_cast<int>((flags >> BEZKEY_IN_SHIFT) & 7);
}
constexpr int GetOutTanType(DWORD flags)
{
    return static_cast<int>((flags >> BEZKEY_OUT_SHIFT) & 7);
}
constexpr DWORD SetInTanType(DWORD flags, int type)
{
    return (flags & ~(7u << BEZKEY_IN_SHIFT)) | (static_cast<DWORD>(type) & 7) << BEZKEY_IN_SHIFT;
}
constexpr DWORD SetOutTanType(DWORD flags, int type)
{
    return (flags & ~(7u << BEZKEY_OUT_SHIFT)) | (static_cast<DWORD>(type) & 7) << BEZKEY_OUT_SHIFT;
}

// Key records. Each knows its kind, so a controller hands a key only to a record of
// its own kind (another is an assertion and stays as it was).
enum class key_kind { bez_float, bez_point3, bez_scale, lin_point3, tcb_rot };
struct IKey {
    TimeValue time = 0;
    DWORD flags = 0;
    key_kind kind() const { return kind_; }

protected:
    explicit IKey(key_kind k) : kind_(k) {}

private:
    key_kind kind_;
};
struct IBezFloatKey : IKey {
    IBezFloatKey() : IKey(key_kind::bez_float) {}
    float val = 0.0f, intan = 0.0f, outtan = 0.0f;
};
struct IBezPoint3Key : IKey {
    IBezPoint3Key() : IKey(key_kind::bez_point3) {}
    Point3 val, intan, outtan;
};
struct IBezScaleKey : IKey {
    IBezScaleKey() : IKey(key_kind::bez_scale) {}
    Point3 val{ 1, 1, 1 }, intan, outtan;
};
struct ILinPoint3Key : IKey {
    ILinPoint3Key() : IKey(key_kind::lin_point3) {}
    Point3 val;
};
struct ITCBRotKey : IKey {
    ITCBRotKey() : IKey(key_kind::tcb_rot) {}
    float tens = 0.0f, cont = 0.0f, bias = 0.0f, easeIn = 0.0f, easeOut = 0.0f;
    Quat val;  // the rotation at the key (absolute)
};

// A controller's keys, reached through GetInterface(I_KEYCONTROL). Indices outside
// 0 .. GetNumKeys() - 1 are assertions and change nothing.
constexpr ULONG I_KEYCONTROL = 0x1060;
class MAXAPI IKeyControl {
public:
    virtual ~IKeyControl();
    virtual int GetNumKeys() = 0;
    // Keeps the first n keys, or adds keys at the last key's time.
    virtual void SetNumKeys(int n) = 0;
    virtual void GetKey(int i, IKey* key) = 0;
    virtual void SetKey(int i, IKey* key) = 0;
    // Adds a key and answers its index (keys stay in time order; a key at the time
    // of another replaces it).
    virtual int AppendKey(IKey* key) = 0;
    virtual void SortKeys() = 0;
};

enum GetSetMethod { CTRL_ABSOLUTE, CTRL_RELATIVE };

// An animation controller. GetValue and SetValue take the value by the super class:
// float, Point3 (position and scale) or Quat; a transform controller's GetValue takes
// a Matrix3 and, with CTRL_RELATIVE, puts its matrix before the one it holds (the
// parent's). `valid` is narrowed to the instant t when the value moves there.
class MAXAPI Control {
public:
    Control(SClass_ID super_class, Class_ID class_id);
    virtual ~Control();
    SClass_ID SuperClassID() const { return super_class_; }
    Class_ID ClassID() const { return class_id_; }
    // IKeyControl for I_KEYCONTROL on a keyed controller, else null.
    virtual void* GetInterface(ULONG id);
    virtual void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) = 0;
    // Without keys: the constant value. With keys: the value of the key at t (a new
    // key when none is there).
    virtual void SetValue(TimeValue t, void* val, int commit = 1, GetSetMethod method = CTRL_ABSOLUTE) = 0;
    // The tracks of a transform controller (null on others, and for an absent track).
    virtual Control* GetPositionController() { return nullptr; }
    virtual Control* GetRotationController() { return nullptr; }
    virtual Control* GetScaleController() { return nullptr; }
    virtual BOOL SetPositionController(Control*) { return FALSE; }
    virtual BOOL SetRotationController(Control*) { return FALSE; }
    virtual BOOL SetScaleController(Control*) { return FALSE; }

private:
    SClass_ID super_class_;
    Class_ID class_id_;
};

inline IKeyControl* GetKeyControlInterface(Control* c)
{
    return c ? static_cast<IKeyControl*>(c->GetInterface(I_KEYCONTROL)) : nullptr;
}

// A node's transform controller: a local matrix (relative to the parent) and up to
// three tracks. Without tracks it is the matrix as set; a track present replaces the
// matrix's translation, rotation or scale by its value at the time. The controller
// does not own its tracks (the host does).
class MAXAPI PRSControl : public Control {
public:
    PRSControl();
    void GetValue(TimeValue t, void* val, Interval& valid, GetSetMethod method = CTRL_ABSOLUTE) override;
    void SetValue(TimeValue t, void* val, int commit = 1, GetSetMethod method = CTRL_ABSOLUTE) override;
    Control* GetPositionController() override { return pos_; }
    Control* GetRotationController() override { return rot_; }
    Control* GetScaleController() override { return scale_; }
    // Each refuses (FALSE) a controller of another super class; null removes the track.
    BOOL SetPositionController(Control* c) override;
    BOOL SetRotationController(Control* c) override;
    BOOL SetScaleController(Control* c) override;
    // The local matrix at t.
    Matrix3 local_tm(TimeValue t, Interval* valid = nullptr);

private:
    Matrix3 base_;
    Control* pos_ = nullptr;
    Control* rot_ = nullptr;
    Control* scale_ = nullptr;
};

// A new keyed controller of one of the classes above (owned by the host, freed by
// max_host::reset); null for another class id.
MAXAPI Control* CreateController(Class_ID class_id);

// Parameters ----------------------------------------------------------------------

// What a modifier may hold references to: nodes and parameter blocks.
class MAXAPI ReferenceTarget {
public:
    virtual ~ReferenceTarget();
};

// Numbered parameters of an object, material or map, each an int or a float
// (animated parameters keep their value at every time here).
class MAXAPI IParamBlock : public ReferenceTarget {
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

// The channels of an object that a modifier reads or changes.
constexpr ChannelMask TOPO_CHANNEL = 0x01, GEOM_CHANNEL = 0x02, TEXMAP_CHANNEL = 0x04, MTL_CHANNEL = 0x08,
                      SELECT_CHANNEL = 0x10, SUBSEL_TYPE_CHANNEL = 0x20, DISP_ATTRIB_CHANNEL = 0x40;
constexpr PartID PART_TOPO = TOPO_CHANNEL, PART_GEOM = GEOM_CHANNEL, PART_TEXMAP = TEXMAP_CHANNEL,
                 PART_SELECT = SELECT_CHANNEL, PART_SUBSEL_TYPE = SUBSEL_TYPE_CHANNEL;

// A row of bits (a mesh's vertex selection). Indices outside the row read as clear
// and are not set.
class MAXAPI BitArray {
public:
    void SetSize(int n) { bits_.assign(n > 0 ? static_cast<size_t>(n) : 0, false); }
    int GetSize() const { return static_cast<int>(bits_.size()); }
    void Set(int i, bool on = true)
    {
        if (i >= 0 && static_cast<size_t>(i) < bits_.size())
            bits_[static_cast<size_t>(i)] = on;
    }
    void Clear(int i) { Set(i, false); }
    void ClearAll() { bits_.assign(bits_.size(), false); }
    void SetAll() { bits_.assign(bits_.size(), true); }
    bool operator[](int i) const { return i >= 0 && static_cast<size_t>(i) < bits_.size() && bits_[static_cast<size_t>(i)]; }
    int NumberSet() const;

private:
    std::vector<bool> bits_;
};

struct Box3 {
    Point3 pmin{ 1e30f, 1e30f, 1e30f }, pmax{ -1e30f, -1e30f, -1e30f };
    bool IsEmpty() const { return pmin.x > pmax.x; }
};

// Selection levels and display flags of a mesh.
constexpr DWORD MESH_OBJECT = 1, MESH_VERTEX = 2, MESH_FACE = 4;
constexpr DWORD DISP_VERTTICKS = 0x0001, DISP_SELVERTS = 0x0004;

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
    // Copies the channels of `from` that the mask names: TOPO faces, GEOM vertices,
    // TEXMAP the map channels, SELECT the vertex selection, SUBSEL_TYPE the selection
    // level, DISP_ATTRIB the display flags. Face normals go with faces or vertices.
    void DeepCopy(const Mesh* from, ChannelMask channels);
    // The box around the vertices (empty without vertices).
    void buildBoundingBox();
    Box3 getBoundingBox() const { return box; }
    void SetDispFlag(DWORD f) { dispFlags |= f; }
    void ClearDispFlag(DWORD f) { dispFlags &= ~f; }

    std::vector<Point3> verts;
    std::vector<Face> faces;
    std::vector<MeshMap> maps;
    std::vector<Point3> face_normals;
    BitArray vertSel;
    DWORD selLevel = MESH_OBJECT;
    DWORD dispFlags = 0;
    Box3 box;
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

class MAXAPI INode : public ReferenceTarget {
public:
    INode();
    ~INode() override;
    const char* GetName() const { return name_.c_str(); }
    void SetName(const char* name) { name_ = name ? name : ""; }
    INode* GetParentNode() const { return parent_; }
    BOOL IsRootNode() const { return parent_ == nullptr; }
    int NumberOfChildren() const { return static_cast<int>(children_.size()); }
    INode* GetChildNode(int i) const;
    // Moves the node below `parent` (the root when null).
    void AttachChild(INode* child);

    // The node's world transform (its local transform at t after its parent's).
    Matrix3 GetNodeTM(TimeValue t) const;
    // The object's transform: the object offset, then the node transform.
    Matrix3 GetObjectTM(TimeValue t) const;
    // Sets the local matrix of the transform controller (relative to the parent; a
    // track present still decides its part).
    void SetNodeTM(TimeValue t, const Matrix3& local);
    Matrix3 GetLocalTM(TimeValue t = 0) const;
    // The node's transform controller (always there; it starts without tracks).
    Control* GetTMController() const { return tm_.get(); }
    // Visibility at t: the visibility track's value, 1.0 without one.
    float GetVisibility(TimeValue t) const;
    Control* GetVisController() const { return vis_; }
    // A float controller (the host owns it), or null for none.
    void SetVisController(Control* c);
    Point3 GetObjOffsetPos() const { return offset_pos_; }
    Quat GetObjOffsetRot() const { return offset_rot_; }
    Point3 GetObjOffsetScale() const { return offset_scale_; }
    void SetObjOffsetPos(const Point3& p) { offset_pos_ = p; }
    void SetObjOffsetRot(const Quat& q) { offset_rot_ = q; }
    void SetObjOffsetScale(const Point3& s) { offset_scale_ = s; }

    // The evaluated object: the node's own object, or, with modifiers, a triangle
    // mesh made from it and passed up the stack (the node keeps that one until it is
    // evaluated again). Hidden nodes evaluate alike, whatever evalHidden says.
    ObjectState EvalWorldState(TimeValue t, BOOL evalHidden = TRUE);
    // The modifier stack, in the order of application (0 works on the object first).
    int NumModifiers() const { return static_cast<int>(stack_.size()); }
    class Modifier* GetModifier(int i) const;
    class ModContext* GetModContext(int i) const;
    // The host's side: puts a modifier on top of the stack with a new context.
    void add_modifier(class Modifier* mod);
    // Tells the stack's modifiers from `first` up that their input changed.
    void notify_stack(int first, Interval change, PartID part, RefMessage message);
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
    // Lets go of one child (which is then below no node).
    void detach_child(INode* child);

private:
    CStr name_;
    INode* parent_ = nullptr;
    std::vector<INode*> children_;
    std::unique_ptr<PRSControl> tm_;
    Control* vis_ = nullptr;
    struct stack_entry {
        class Modifier* mod;
        std::unique_ptr<class ModContext> mc;
    };
    std::vector<stack_entry> stack_;
    std::unique_ptr<class TriObject> pipeline_;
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
    // The id of the chunk that OpenChunk would enter next, 0 when none is whole.
    USHORT PeekNextChunkID() const;
    // Leaves the current chunk (skipping what was not read).
    IOResult CloseChunk();
    // Reads from the current chunk: IO_ERROR (nothing read) when it holds fewer bytes.
    IOResult Read(void* data, ULONG size, ULONG* read);
    // The rest of the current chunk as text, up to its first zero byte (a string
    // chunk); IO_ERROR outside a chunk.
    IOResult ReadCStringChunk(CStr& text);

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

// Dialog pages of the host ------------------------------------------------------------
//
// Rollup pages are plain records: each holds the controls of the plug-in's dialog
// resource with their texts, check states, enabled flags and spinner values. Nothing
// is drawn; a test reads the records and drives them through max_host (clicks,
// spinner drags), and the page's dialog procedure receives the messages it would get
// from the windows.

using WORD = uint16_t;
using INT_PTR = intptr_t;
using LONG_PTR = intptr_t;
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr UINT WM_MOUSEACTIVATE = 0x0021;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_MOUSEMOVE = 0x0200;
constexpr UINT WM_LBUTTONDOWN = 0x0201;
constexpr UINT WM_LBUTTONUP = 0x0202;
// Spinner notifications: wParam's low word is the spinner id, lParam the spinner.
// CHANGE's high word is TRUE while the button is dragged; BUTTONUP's is TRUE when the
// drag was accepted.
constexpr UINT CC_SPINNER_CHANGE = WM_USER + 0x600;
constexpr UINT CC_SPINNER_BUTTONDOWN = WM_USER + 0x601;
constexpr UINT CC_SPINNER_BUTTONUP = WM_USER + 0x602;
constexpr WORD BN_CLICKED = 0;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr int GWLP_USERDATA = -21;
constexpr int EDITTYPE_INT = 1;
constexpr int EDITTYPE_FLOAT = 2;

constexpr WORD LOWORD(WPARAM w)
{
    return static_cast<WORD>(w & 0xFFFF);
}
constexpr WORD HIWORD(WPARAM w)
{
    return static_cast<WORD>((w >> 16) & 0xFFFF);
}
constexpr WPARAM MAKEWPARAM(WORD lo, WORD hi)
{
    return static_cast<WPARAM>(lo) | static_cast<WPARAM>(hi) << 16;
}
// A dialog resource named by its number.
inline const char* MAKEINTRESOURCE(int id)
{
    return reinterpret_cast<const char*>(static_cast<uintptr_t>(static_cast<WORD>(id)));
}

enum class control_kind { button, check_box, edit, spinner, label, group };

// One control of a dialog resource, as the plug-in describes it.
struct dialog_item {
    int id;
    control_kind kind;
    const char* text;
};

// A control of an open page. A spinner keeps its value as an int and a float (the
// one its limits were last set as is the kind), its limits, the indeterminate state
// and the edit it shows its value in.
struct dialog_control {
    int id = 0;
    control_kind kind = control_kind::label;
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool is_float = false;
    int ivalue = 0;
    float fvalue = 0.0f;
    float min = -1e30f, max = 1e30f;
    bool indeterminate = false;
    int edit_id = -1;
};

struct dialog_page {
    std::string title;
    int resource = 0;
    HINSTANCE module = nullptr;
    DLGPROC proc = nullptr;
    std::vector<dialog_control> controls;
    LONG_PTR user_data = 0;
    bool registered = false;  // RegisterDlgWnd was called for it
};

// A spinner as the plug-in holds it (GetISpinner or SetupIntSpinner; give it back
// with ReleaseISpinner). Once its page is gone every call does nothing (and answers 0).
class MAXAPI ISpinnerControl {
public:
    ISpinnerControl(HWND page, int id) : page_(page), id_(id) {}
    // Integer limits make an integer spinner (its value is rounded to whole numbers).
    void SetLimits(int min, int max, BOOL limit_current = TRUE);
    void SetLimits(float min, float max, BOOL limit_current = TRUE);
    // The value, held within the limits; with notify the page's procedure receives
    // CC_SPINNER_CHANGE.
    void SetValue(int v, BOOL notify);
    void SetValue(float v, BOOL notify);
    int GetIVal() const;
    float GetFVal() const;
    void SetIndeterminate(BOOL on = TRUE);
    BOOL IsIndeterminate() const;
    void Enable(BOOL on = TRUE);
    void Disable() { Enable(FALSE); }
    BOOL IsEnabled() const;
    void LinkToEdit(HWND edit, int type);
    void SetScale(float) {}

private:
    HWND page_;
    int id_;
    dialog_control* control() const;
    void limits(float min, float max, BOOL limit_current, bool is_float);
};

MAXAPI ISpinnerControl* GetISpinner(HWND control);
MAXAPI void ReleaseISpinner(ISpinnerControl* spinner);
// GetISpinner of the page's spinner `spin_id`, its limits and value, linked to edit
// `edit_id`; null when the page has no such spinner.
MAXAPI ISpinnerControl* SetupIntSpinner(HWND page, int spin_id, int edit_id, int min, int max, int value);
MAXAPI ISpinnerControl* SetupFloatSpinner(HWND page, int spin_id, int edit_id, float min, float max, float value);

// The window calls the pages' code makes. An unknown window or id does nothing and
// answers 0 (or null).
MAXAPI HWND GetDlgItem(HWND page, int id);
MAXAPI BOOL CheckDlgButton(HWND page, int id, UINT check);
MAXAPI UINT IsDlgButtonChecked(HWND page, int id);
MAXAPI BOOL SetDlgItemText(HWND page, int id, const char* text);
// Copies at most size - 1 characters and a zero; answers the count copied.
MAXAPI UINT GetDlgItemText(HWND page, int id, char* text, int size);
MAXAPI BOOL EnableWindow(HWND window, BOOL enable);
MAXAPI BOOL IsWindowEnabled(HWND window);
// GWLP_USERDATA of a page.
MAXAPI LONG_PTR SetWindowLongPtr(HWND page, int index, LONG_PTR value);
MAXAPI LONG_PTR GetWindowLongPtr(HWND page, int index);
// Bit 15 set while the key is held: the host's key script (max_host::set_keys_held),
// which the plug-ins see in place of the engine's keyboard.
MAXAPI short GetAsyncKeyState(int key);
// Trace lines of the plug-ins: collected, nothing reads them back but tests.
MAXAPI void OutputDebugStringA(const char* text);

// The pick-by-name dialog: the host offers the scene's nodes that pass the
// callback's filter (hidden ones only when it shows them), highlights those it asks
// for, and hands the picked nodes to its procedure.
class INodeTab : public std::vector<INode*> {
public:
    void DisposeTemporary() {}
};

class MAXAPI HitByNameDlgCallback {
public:
    virtual ~HitByNameDlgCallback();
    virtual const char* dialogTitle() { return ""; }
    virtual const char* buttonText() { return ""; }
    virtual BOOL singleSelect() { return FALSE; }
    virtual BOOL useFilter() { return FALSE; }
    virtual int filter(INode*) { return TRUE; }
    virtual BOOL useProc() { return FALSE; }
    virtual void proc(INodeTab&) {}
    virtual BOOL doCustomHilite() { return FALSE; }
    virtual BOOL doHilite(INode*) { return FALSE; }
    virtual BOOL showHiddenAndFrozen() { return FALSE; }
};

struct pick_dialog_record {
    std::string title, button;
    std::vector<std::string> offered, highlighted, picked;
};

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

    // Rollup pages: a page of the module's dialog resource (registered with
    // max_host::add_dialog_resource), whose procedure gets WM_INITDIALOG with `param`
    // before this answers; null when the module has no such resource.
    HWND AddRollupPage(HINSTANCE module, const char* resource, DLGPROC proc, const char* title, LPARAM param = 0,
                       DWORD flags = 0, int category = 0);
    // The procedure gets WM_DESTROY, then the page and its controls are gone.
    void DeleteRollupPage(HWND page);
    void RegisterDlgWnd(HWND page);
    int UnRegisterDlgWnd(HWND page);
    void RollupMouseMessage(HWND, UINT, WPARAM, LPARAM) {}
    void RealizeParamPanel() {}
    // Counted (max_host::redraw_count); nothing draws.
    void RedrawViews(TimeValue t, DWORD flags = 0);
    void ForceCompleteRedraw() { RedrawViews(0); }
    // TRUE when the artist picked something (the host's pick script): the callback's
    // proc has then received the picks.
    BOOL DoHitByNameDialog(HitByNameDlgCallback* callback);
};
using IObjParam = Interface;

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

// Modifiers --------------------------------------------------------------------------

constexpr RefMessage REFMSG_CHANGE = 0x00F0;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x0020;
constexpr RefMessage REFMSG_TEST_DEPENDENCY = 263;
constexpr RefMessage REFMSG_BEGIN_EDIT = 0x0110;
constexpr RefMessage REFMSG_END_EDIT = 0x0111;
constexpr RefResult REF_FAIL = 0;
constexpr RefResult REF_SUCCEED = 1;

// What a modifier keeps for one of its applications; the host deletes it with the
// application.
class MAXAPI LocalModData {
public:
    virtual ~LocalModData();
    virtual LocalModData* Clone() = 0;
};

// One application of a modifier: in one node's modifier stack.
class MAXAPI ModContext {
public:
    ModContext() = default;
    ~ModContext();
    ModContext(const ModContext&) = delete;
    ModContext& operator=(const ModContext&) = delete;
    LocalModData* localData = nullptr;
};

class ModContextList : public std::vector<ModContext*> {};

// The chunk of the host's own modifier data (written by Modifier::Save before the
// modifier's chunks; ids below 1000 are the host's).
constexpr USHORT MODIFIER_BASE_CHUNK = 0x0100;

// An object-space modifier. The host owns the modifiers in its scene (it deletes
// them with DeleteThis at reset); one modifier may sit in several nodes' stacks, each
// application with its own ModContext.
class MAXAPI Modifier {
public:
    Modifier();
    virtual ~Modifier();
    virtual Class_ID ClassID() = 0;
    virtual SClass_ID SuperClassID() { return OSM_CLASS_ID; }
    virtual void GetClassName(TSTR& s) { s = "Modifier"; }
    virtual void DeleteThis() { delete this; }
    virtual ChannelMask ChannelsUsed() = 0;
    virtual ChannelMask ChannelsChanged() = 0;
    // The pipeline carries a triangle mesh: a modifier gets one whatever it asks for.
    virtual Class_ID InputType() { return TRIOBJ_CLASS_ID; }
    virtual Interval LocalValidity(TimeValue) { return FOREVER; }
    // Changes the object in os (the pipeline's own copy) for time t.
    virtual void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode* node) = 0;
    // What is below the modifier in a stack changed.
    virtual void NotifyInputChanged(Interval, PartID, RefMessage, ModContext*) {}
    // The host's data (name, enabled) as chunk MODIFIER_BASE_CHUNK; a plug-in calls
    // these first from its own Save and Load. Load skips a missing base chunk.
    virtual IOResult Save(ISave* isave);
    virtual IOResult Load(ILoad* iload);
    virtual void BeginEditParams(IObjParam*, ULONG, Modifier*) {}
    virtual void EndEditParams(IObjParam*, ULONG, Modifier*) {}

    // References: the host asks for them by index (max_host::delete_node tells the
    // modifier of a referenced node that goes through NotifyRefChanged with
    // REFMSG_TARGET_DELETED).
    virtual int NumRefs() { return 0; }
    virtual ReferenceTarget* GetReference(int) { return nullptr; }
    virtual void SetReference(int, ReferenceTarget*) {}
    virtual RefResult NotifyRefChanged(Interval, ReferenceTarget*, PartID&, RefMessage) { return REF_SUCCEED; }
    // Sets reference i through SetReference; REF_FAIL for an index outside NumRefs.
    RefResult MakeRefByID(Interval valid, int i, ReferenceTarget* target);
    // Sets every reference to null.
    void DeleteAllRefsFromMe();

    // The applications of the modifier: one context and one node each, in the order
    // the nodes were made.
    void GetModContexts(ModContextList& list, INodeTab& nodes);
    // Tells what is above the modifier in each stack (their NotifyInputChanged) and
    // counts the notification.
    RefResult NotifyDependents(Interval change, PartID part, RefMessage message);
    int dependents_notified() const { return notified_; }
    const CStr& GetName() const { return name_; }
    void SetName(const CStr& name) { name_ = name; }
    BOOL IsEnabled() const { return enabled_; }
    void EnableMod() { enabled_ = TRUE; }
    void DisableMod() { enabled_ = FALSE; }

private:
    CStr name_;
    BOOL enabled_ = TRUE;
    int notified_ = 0;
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
    // version word other than VERSION_3DSMAX). The host knows the module's classes
    // (load_modifier finds them) until it unloads.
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
    std::vector<ClassDesc*> classes_;  // known to the host while the module is loaded
};

// Deletes a node: modifiers referring to it hear REFMSG_TARGET_DELETED first; its
// children move to its parent (keeping their local transforms); it leaves the
// selection and the named sets.
MAXAPI void delete_node(INode* node);
// A parameter block of `count` parameters, owned by the host (freed at reset).
MAXAPI IParamBlock* create_parameter_block(int count);

// Modifiers: the host takes `mod` (it owns every modifier it was given) and puts it
// on top of the node's stack. Reset deletes them: reset before unloading the module
// that made them.
MAXAPI void add_modifier(INode* node, Modifier* mod);
// The node's object changed: the whole stack hears of it.
MAXAPI void notify_object_changed(INode* node, PartID part);
// A modifier in the host's scene file: a block chunk holding its super class and
// class id and its own chunks (Save). load_modifier makes it through the class
// descriptor of a loaded module and hands it to the host; null with `error` telling
// why (malformed block, unknown class, a Load that failed).
constexpr USHORT MODIFIER_BLOCK_CHUNK = 0x2100;
constexpr USHORT MODIFIER_CLASS_CHUNK = 0x2101;
constexpr USHORT MODIFIER_DATA_CHUNK = 0x2102;
MAXAPI bool save_modifier(ISave* isave, Modifier* mod);
MAXAPI Modifier* load_modifier(ILoad* iload, std::string* error);

// Dialog resources of a module, by number (the module's resource script): a module
// adds them from DllMain; they stay until it unloads.
MAXAPI void add_dialog_resource(HINSTANCE module, int resource, const std::vector<dialog_item>& items);
// The open rollup pages in the order they were added, and their records.
MAXAPI std::vector<HWND> rollup_pages();
MAXAPI HWND find_page(const char* title);
MAXAPI dialog_page* page_record(HWND page);
MAXAPI dialog_control* control_record(HWND page, int id);
// The artist's hand: false (nothing sent) for a missing or disabled control.
// A click on a check box toggles it first; the page gets WM_COMMAND BN_CLICKED.
MAXAPI bool click(HWND page, int id);
// A drag: BUTTONDOWN, the value (held within the limits), CHANGE, BUTTONUP.
MAXAPI bool drag_spinner(HWND page, int id, float value);
// A value typed into the spinner's edit: the value and CHANGE only.
MAXAPI bool type_spinner(HWND page, int id, float value);
MAXAPI void set_keys_held(bool control, bool shift);
MAXAPI int spinners_held();
MAXAPI int redraw_count();
MAXAPI const std::vector<std::string>& debug_lines();
// Pick-by-name dialogs: one list of node names per dialog, in order (an empty list,
// or none left, cancels); names not offered are passed over.
MAXAPI void set_picks(const std::vector<std::vector<std::string>>& picks);
MAXAPI const std::vector<pick_dialog_record>& pick_dialogs();

// Builds the scene from the text scene description (see the README): false with a
// message naming the line when the text is malformed. `export_options` receive the
// description's export settings.
struct scene_options {
    bool suppress_prompts = false;
};
MAXAPI bool load_scene_text(const std::string& text, scene_options* options, std::string* error);

} // namespace max_host
