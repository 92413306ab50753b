// Object-space modifiers, their applications and their data.
#pragma once

#include "platform/maxsdk/maxsdk_chunks.h"
#include "platform/maxsdk/maxsdk_interface.h"
#include "platform/maxsdk/maxsdk_node.h"
#include "platform/maxsdk/maxsdk_viewport.h"

// Modifiers --------------------------------------------------------------------------

constexpr RefMessage REFMSG_CHANGE = 0x00F0;
constexpr RefMessage REFMSG_TARGET_DELETED = 0x0020;
constexpr RefMessage REFMSG_TEST_DEPENDENCY = 263;
constexpr RefMessage REFMSG_BEGIN_EDIT = 0x0110;
constexpr RefMessage REFMSG_END_EDIT = 0x0111;
constexpr RefResult REF_FAIL = 0;
constexpr RefResult REF_SUCCEED = 1;
constexpr RefMessage REFMSG_SUBANIM_STRUCTURE_CHANGED = 0x0140;

// Flags of an animatable (SetAFlag): the modifier is being edited in the panel.
constexpr DWORD A_MOD_BEING_EDITED = 0x0400;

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

    // Sub-animatables: what the track view shows below the modifier.
    virtual int NumSubs() { return 0; }
    virtual ReferenceTarget* SubAnim(int) { return nullptr; }
    virtual TSTR SubAnimName(int) { return TSTR(); }
    virtual TSTR GetObjectName() { return TSTR("Modifier"); }
    // A new modifier of the same class (what it copies is the modifier's own choice);
    // the host takes it.
    virtual Modifier* Clone() { return nullptr; }

    // Sub-object editing. Levels count from 1 (0 is the object level); the host calls
    // ActivateSubobjSel when the level changes, HitTest and Display while the modifier
    // is edited, SelectSubComponent with the hits the artist picked.
    virtual int NumSubObjTypes() { return 0; }
    virtual ISubObjType* GetSubObjType(int) { return nullptr; }
    virtual void ActivateSubobjSel(int, XFormModes&) {}
    virtual void SelectSubComponent(HitRecord*, BOOL, BOOL, BOOL = FALSE) {}
    virtual void ClearSelection(int) {}
    virtual int SubObjectIndex(HitRecord*) { return 0; }
    virtual void GetSubObjectCenters(SubObjAxisCallback*, TimeValue, INode*, ModContext*) {}
    virtual int HitTest(TimeValue, INode*, int, int, int, IPoint2*, ViewExp*, ModContext*) { return 0; }
    virtual int Display(TimeValue, INode*, ViewExp*, int, ModContext*) { return 0; }
    void SetAFlag(DWORD f) { aflags_ |= f; }
    void ClearAFlag(DWORD f) { aflags_ &= ~f; }
    BOOL TestAFlag(DWORD f) const { return (aflags_ & f) != 0; }

private:
    CStr name_;
    BOOL enabled_ = TRUE;
    int notified_ = 0;
    DWORD aflags_ = 0;
};
