// Animation controllers, their keys and the node transform controller.
#pragma once

#include "platform/maxsdk/maxsdk_math.h"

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
