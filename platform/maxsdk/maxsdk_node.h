// Scene objects (meshes, primitives, plain objects) and the nodes that hold them.
#pragma once

#include "platform/maxsdk/maxsdk_control.h"
#include "platform/maxsdk/maxsdk_mesh.h"
#include "platform/maxsdk/maxsdk_mtl.h"
#include "platform/maxsdk/maxsdk_params.h"

class Modifier;
class ModContext;
class View;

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
    // The mesh to render at t as seen through `view`: a new mesh (needDelete TRUE,
    // the caller deletes it) built from the object; null for objects without geometry.
    virtual Mesh* GetRenderMesh(TimeValue t, INode* inode, View& view, BOOL& needDelete);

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

    // The object's transform after the space warps bound to the node (warps here
    // deform particles and points, never a node's transform: the object transform).
    Matrix3 GetObjTMAfterWSM(TimeValue t) const { return GetObjectTM(t); }
    // Space warps bound to the node, in binding order (the host's side binds them).
    int NumBoundWarps() const { return static_cast<int>(warps_.size()); }
    INode* GetBoundWarp(int i) const;
    void bind_warp(INode* warp) { warps_.push_back(warp); }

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
    std::vector<INode*> warps_;
    TSTR user_props_;
    BOOL selected_ = FALSE;
    BOOL hidden_ = FALSE;
};
