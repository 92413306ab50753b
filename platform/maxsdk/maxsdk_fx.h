// What effect scenes hold besides meshes: views to render through, morphing meshes,
// shapes with curves, lights and their evaluated state, space warps and particle
// systems (plain objects with parameter blocks, told apart by their ids).
#pragma once

#include "platform/maxsdk/maxsdk_node.h"

// Views ------------------------------------------------------------------------------

// What a render mesh is made for: the screen's size and the world-to-view matrix.
class MAXAPI View {
public:
    virtual ~View();
    virtual void* GetInterface(ULONG) { return nullptr; }
    virtual Point2 ViewToScreen(Point3 p) = 0;
    virtual BOOL CheckForRenderAbort() { return FALSE; }
    virtual int Execute(int, ULONG = 0, ULONG = 0, ULONG = 0) { return 0; }
    float screenW = 0.0f, screenH = 0.0f;
    Matrix3 worldToView;
};

// Morphing meshes ----------------------------------------------------------------------

// An editable mesh whose vertices move: targets (tick, one position per vertex) in
// time order; the render mesh at t blends the two targets around t linearly, holds
// the first before it and the last after it, and is the mesh as built without any.
class MAXAPI MorphObject : public TriObject {
public:
    Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete) override;
    // False when the target's vertex count is not the mesh's.
    bool add_target(TimeValue t, const std::vector<Point3>& verts);
    int target_count() const { return static_cast<int>(targets_.size()); }

private:
    std::vector<std::pair<TimeValue, std::vector<Point3>>> targets_;
};

// Shapes ----------------------------------------------------------------------------

constexpr int PARAM_SIMPLE = 0, PARAM_NORMALIZED = 1;

// A shape of polyline curves: curve c has NumberOfPieces pieces between its points
// (one more when closed, back to the first point); InterpPiece3D is the point at
// `param` (0 to 1, held there) along a piece, in object space.
class MAXAPI ShapeObject : public Object {
public:
    ShapeObject();
    int NumberOfCurves() const { return static_cast<int>(curves_.size()); }
    BOOL CurveClosed(TimeValue t, int curve) const;
    int NumberOfPieces(TimeValue t, int curve) const;
    Point3 InterpPiece3D(TimeValue t, int curve, int piece, float param, int ptype = PARAM_SIMPLE) const;
    // The host's side: a new curve (its index), and points added to a curve.
    int add_curve(bool closed);
    void add_point(int curve, const Point3& p);

private:
    struct curve {
        bool closed = false;
        std::vector<Point3> points;
    };
    std::vector<curve> curves_;
};

// Lights -----------------------------------------------------------------------------

enum LightType { OMNI_LGT = 0, SPOT_LGT = 1, DIRECT_LGT = 2, AMBIENT_LGT = 3 };
constexpr Class_ID SPOT_LIGHT_CLASS_ID(0x1012, 0);

// A light's state at a time. Shape 0 rectangle, 1 circle (spots).
struct LightState {
    LightType type = OMNI_LGT;
    Color color{ 1.0f, 1.0f, 1.0f };
    float intens = 1.0f;
    float hotsize = 43.0f, fallsize = 45.0f;
    BOOL useNearAtten = FALSE;
    float nearAttenStart = 0.0f, nearAttenEnd = 0.0f;
    BOOL useAtten = TRUE;
    float attenStart = 0.0f, attenEnd = 100.0f;
    int shape = 1;
    BOOL overshoot = FALSE;
    BOOL on = TRUE;
};

// A light: a state, or keys of states (tick, state) in time order; between two keys
// colour, intensity and attenuation blend linearly and the rest is the earlier key's.
// EvalLightState fails at the ticks marked to fail (for tests of the callers).
class MAXAPI LightObject : public Object {
public:
    explicit LightObject(Class_ID class_id = OMNI_LIGHT_CLASS_ID);
    virtual RefResult EvalLightState(TimeValue t, Interval& valid, LightState* ls);
    void set_state(const LightState& s) { state_ = s; }
    void add_key(TimeValue t, const LightState& s);
    void fail_at(TimeValue t) { failing_.push_back(t); }

private:
    LightState state_;
    std::vector<std::pair<TimeValue, LightState>> keys_;
    std::vector<TimeValue> failing_;
};

// Space warps and particle systems -----------------------------------------------------

// Super class of space-warp objects (the warp itself, bound to nodes by the host).
constexpr SClass_ID WSM_OBJECT_SUPER_CLASS_ID = 0x830;
// The particle system that effects export (a geometry object of its own class).
constexpr Class_ID EFFECT_PARTICLE_CLASS_ID(0x75704D00, 0x7A1B199A);
// A planar or spherical force field (parameters: 0 strength, 1 decay, 2 kind,
// 4 noise strength, 5 noise frequency, 6 noise scale).
constexpr Class_ID FORCE_WARP_CLASS_ID(0x4A8E2F10, 0x1C0B5D37);
