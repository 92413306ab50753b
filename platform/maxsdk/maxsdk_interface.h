// The host interface that plug-ins call, and the plug-in classes and entry points.
#pragma once

#include "platform/maxsdk/maxsdk_node.h"
#include "platform/maxsdk/maxsdk_panels.h"

// The host interface -----------------------------------------------------------------

using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

// File properties as the property sets carry them: a property by id, a value of
// a type (VT_LPSTR: a text).
constexpr int PROPSET_SUMMARYINFO = 1;
constexpr ULONG PRSPEC_PROPID = 1;
constexpr ULONG PIDSI_TITLE = 2, PIDSI_SUBJECT = 3, PIDSI_AUTHOR = 4, PIDSI_KEYWORDS = 5, PIDSI_COMMENTS = 6;
constexpr USHORT VT_EMPTY = 0, VT_LPSTR = 30;
struct PROPSPEC {
    ULONG ulKind = PRSPEC_PROPID;
    ULONG propid = 0;
};
struct PROPVARIANT {
    USHORT vt = VT_EMPTY;
    const char* pszVal = nullptr;
};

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
    // The same through the property sets: the index of a property of a set (the
    // summary set holds the Comments as PIDSI_COMMENTS), or -1; its value.
    int FindProperty(int property_set, const PROPSPEC* spec) const;
    const PROPVARIANT* GetPropertyVariant(int property_set, int index) const;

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

    // Command modes and the sub-object level of the modifier being edited.
    void PushCommandMode(class CommandMode* mode);
    void DeleteMode(class CommandMode* mode);
    int GetSubObjectLevel() const;
    void RedrawViews(TimeValue t, DWORD flags, class ReferenceTarget*) { RedrawViews(t, flags); }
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
