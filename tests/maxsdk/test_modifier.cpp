// A small modifier module for the host's tests: it lifts a mesh by an amount and moves
// it along x by the frame, keeps a count of evaluations per application, saves its
// settings in chunks, and has one page (a spinner, a check box, two buttons) whose
// procedure traces what it receives.
#include "platform/maxsdk/maxsdk.h"

#include <cstdio>

#define PLUGIN_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

constexpr Class_ID LIFTER_CLASS_ID(0x7E570001, 0x2);
constexpr int PAGE_LIFT = 201;
constexpr int IDC_LIFT_EDIT = 1001, IDC_LIFT_SPIN = 1002, IDC_WAVE = 1003, IDC_RESET = 1004, IDC_PICK = 1005;
constexpr USHORT CHUNK_LIFT = 1, CHUNK_WAVE = 2;

HINSTANCE module_handle;

// Cuts the text to 95 characters and a terminator. The long is passed before the double, so a
// format that uses both must name them in that order; surplus arguments are ignored.
void trace(const char* format, long a = 0, double b = 0.0)
{
    char line[96];
    std::snprintf(line, sizeof(line), format, a, b);
    OutputDebugStringA(line);
}

// Per application: the evaluations of that node.
class lift_data : public LocalModData {
public:
    // The copy takes the count with it, so an application cloned after three evaluations goes on
    // at four.
    LocalModData* Clone() override { return new lift_data(*this); }
    int evaluations = 0;
};

class lifter;
// Declared ahead because pick_targets::proc needs it while lifter is still an incomplete type.
void set_target(lifter* mod, INode* node);

class pick_targets : public HitByNameDlgCallback {
public:
    explicit pick_targets(lifter* m) : mod(m) {}
    lifter* mod;
    const char* dialogTitle() override { return "Pick Targets"; }
    const char* buttonText() override { return "Pick"; }
    BOOL useFilter() override { return TRUE; }
    // rfind from position 0 can match only at the start of the name: "Dummy01" answers 0 and is
    // left out, while "MyDummy" and "dummy01" answer 1 and are listed.
    int filter(INode* node) override { return std::string(node->GetName()).rfind("Dummy", 0) != 0; }
    BOOL useProc() override { return TRUE; }
    // Uses just the first node. An empty pick passes null, so reference 1 is set to nothing
    // instead of keeping the previous node.
    void proc(INodeTab& nodes) override
    {
        trace("picked %ld", static_cast<long>(nodes.size()));
        set_target(mod, nodes.empty() ? nullptr : nodes[0]);
    }
    BOOL doCustomHilite() override { return TRUE; }
    BOOL doHilite(INode* node) override { return node->GetName()[0] == 'b'; }
};

INT_PTR lift_proc(HWND page, UINT message, WPARAM w, LPARAM l);

// References: 0 a parameter block, 1 the first node picked.
class lifter : public Modifier {
public:
    // Goes through MakeRefByID so that the reference is registered; SetReference then stores the
    // pointer in block. The field initialisers have run by now, so their nullptr can't overwrite
    // it.
    lifter() { MakeRefByID(FOREVER, 0, max_host::create_parameter_block(1)); }
    // Must happen in this destructor: once it has finished, virtual calls no longer reach the
    // overrides here that know the two references.
    ~lifter() override { DeleteAllRefsFromMe(); }
    int NumRefs() override { return 2; }
    ReferenceTarget* GetReference(int i) override
    {
        if (i == 0)
            return block;
        return i == 1 ? target : nullptr;
    }
    // Only stores the pointer, and other indices are ignored. The casts are unchecked, so index 0
    // must come with a parameter block and index 1 with a node.
    void SetReference(int i, ReferenceTarget* r) override
    {
        if (i == 0)
            block = static_cast<IParamBlock*>(r);
        else if (i == 1)
            target = static_cast<INode*>(r);
    }
    RefResult NotifyRefChanged(Interval, ReferenceTarget* r, PartID&, RefMessage message) override
    {
        // The test for a non-null r keeps a message without a target from matching an empty
        // reference 1. After this, GetReference(1) answers null and the deleted node is not
        // touched again.
        if (message == REFMSG_TARGET_DELETED && r == target && r) {
            trace("target deleted");
            target = nullptr;
        }
        return REF_SUCCEED;
    }

    Class_ID ClassID() override { return LIFTER_CLASS_ID; }
    void GetClassName(TSTR& s) override { s = "Lifter"; }
    // Topology is read but not changed, so it appears here and not in ChannelsChanged. A modifier
    // that edits faces would have to add it there too.
    ChannelMask ChannelsUsed() override { return GEOM_CHANNEL | TOPO_CHANNEL; }
    ChannelMask ChannelsChanged() override { return GEOM_CHANNEL; }
    // The x offset depends on the frame, so a result holds for the single tick t. A wider interval
    // would let a cached mesh be shown at a time it was not computed for.
    Interval LocalValidity(TimeValue t) override { return Interval(t, t); }

    // An object that is absent or can't become a triangle mesh passes through unchanged, uncounted
    // and untraced.
    void ModifyObject(TimeValue t, ModContext& mc, ObjectState* os, INode*) override
    {
        if (!os->obj || !os->obj->CanConvertToType(TRIOBJ_CLASS_ID))
            return;
        auto* tri = static_cast<TriObject*>(os->obj->ConvertToType(t, TRIOBJ_CLASS_ID));
        // Made on the first evaluation and kept in the context, so each application has its own
        // count even when several share this modifier.
        if (!mc.localData)
            mc.localData = new lift_data();
        static_cast<lift_data*>(mc.localData)->evaluations++;
        // Dividing as floats keeps part frames: with 160 ticks to a frame, tick 240 gives 1.5. At
        // frame 10 with a lift of 1, a vertex at the origin ends at (10, 0, 1).
        float frames = static_cast<float>(t) / static_cast<float>(GetTicksPerFrame());
        for (Point3& v : tri->mesh.verts)
            v += Point3(frames, 0, lift);
        trace("modify %ld", static_cast<lift_data*>(mc.localData)->evaluations);
    }

    void NotifyInputChanged(Interval, PartID part, RefMessage, ModContext*) override
    {
        trace("input changed %ld", static_cast<long>(part));
    }

    // The base class writes first and Load reads in the same order. The flag goes out as one byte
    // holding 0 or 1, so the stored form does not depend on the size of bool.
    IOResult Save(ISave* isave) override
    {
        Modifier::Save(isave);
        ULONG n = 0;
        isave->BeginChunk(CHUNK_LIFT);
        isave->Write(&lift, sizeof(lift), &n);
        isave->EndChunk();
        isave->BeginChunk(CHUNK_WAVE);
        uint8_t b = wave ? 1 : 0;
        isave->Write(&b, 1, &n);
        isave->EndChunk();
        return IO_OK;
    }

    IOResult Load(ILoad* iload) override
    {
        if (Modifier::Load(iload) != IO_OK)
            return IO_ERROR;
        IOResult r;
        ULONG n = 0;
        // Runs until OpenChunk answers something other than IO_OK; IO_END is the normal finish. A
        // chunk with another id is closed unread, and a setting whose chunk is absent keeps its
        // present value.
        while ((r = iload->OpenChunk()) == IO_OK) {
            uint8_t b = 0;
            if (iload->CurChunkID() == CHUNK_LIFT && iload->Read(&lift, sizeof(lift), &n) != IO_OK)
                r = IO_ERROR;
            if (iload->CurChunkID() == CHUNK_WAVE) {
                if (iload->Read(&b, 1, &n) != IO_OK)
                    r = IO_ERROR;
                wave = b != 0;
            }
            // Closed before the error is returned, so that every opened chunk is also closed when
            // a read fails.
            iload->CloseChunk();
            if (r == IO_ERROR)
                return IO_ERROR;
        }
        return r == IO_END ? IO_OK : IO_ERROR;
    }

    void BeginEditParams(IObjParam* ip, ULONG, Modifier*) override
    {
        this->ip = ip;
        // The last argument reaches lift_proc as l in WM_INITDIALOG, which is how the procedure
        // finds this modifier.
        page = ip->AddRollupPage(module_handle, MAKEINTRESOURCE(PAGE_LIFT), lift_proc, "Lift",
                                 reinterpret_cast<LPARAM>(this));
        ip->RegisterDlgWnd(page);
        // The spinner starts at the current lift and runs from 0 to 100. The pointer is kept
        // because the reset button sets it directly.
        spinner = SetupFloatSpinner(page, IDC_LIFT_SPIN, IDC_LIFT_EDIT, 0.0f, 100.0f, lift);
        CheckDlgButton(page, IDC_WAVE, wave ? BST_CHECKED : BST_UNCHECKED);
    }

    // Undoes BeginEditParams in reverse: the spinner belongs to a control on the page, so it is
    // released before the page is deleted.
    void EndEditParams(IObjParam* ip, ULONG, Modifier*) override
    {
        ReleaseISpinner(spinner);
        spinner = nullptr;
        ip->UnRegisterDlgWnd(page);
        ip->DeleteRollupPage(page);
        page = nullptr;
        this->ip = nullptr;
    }

    float lift = 1.0f;
    bool wave = false;
    IParamBlock* block = nullptr;
    INode* target = nullptr;
    // This pointer, page and spinner are set only between BeginEditParams and EndEditParams;
    // lift_proc relies on them while the page is open.
    IObjParam* ip = nullptr;
    HWND page = nullptr;
    ISpinnerControl* spinner = nullptr;
};

void set_target(lifter* mod, INode* node)
{
    // Assigning target directly would skip the registration that makes the node's deletion arrive
    // in NotifyRefChanged.
    mod->MakeRefByID(FOREVER, 1, node);
}

INT_PTR lift_proc(HWND page, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_INITDIALOG) {
        SetWindowLongPtr(page, GWLP_USERDATA, l);
        trace("init");
        return TRUE;
    }
    // Until WM_INITDIALOG has stored the pointer the user data is zero, so earlier messages are
    // left unhandled.
    auto* mod = reinterpret_cast<lifter*>(GetWindowLongPtr(page, GWLP_USERDATA));
    if (!mod)
        return FALSE;
    switch (message) {
    case WM_COMMAND:
        trace("command %ld", LOWORD(w));
        if (LOWORD(w) == IDC_WAVE) {
            mod->wave = IsDlgButtonChecked(page, IDC_WAVE) == BST_CHECKED;
            // The high bit says that the key is down at this moment; the other bits are masked
            // off.
            if (GetAsyncKeyState(VK_CONTROL) & 0x8000)
                trace("with control");
        } else if (LOWORD(w) == IDC_RESET) {
            mod->lift = 0.0f;
            // FALSE asks the spinner not to notify, so no CC_SPINNER_CHANGE follows. That is why
            // lift is set and the dependents are told by hand here.
            mod->spinner->SetValue(0.0f, FALSE);
            EnableWindow(GetDlgItem(page, IDC_RESET), FALSE);
            mod->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        } else if (LOWORD(w) == IDC_PICK) {
            // Can live on the stack because the dialog is modal: its callbacks run before
            // DoHitByNameDialog returns.
            pick_targets pick(mod);
            trace("pick answered %ld", mod->ip->DoHitByNameDialog(&pick));
        }
        return TRUE;
    case CC_SPINNER_BUTTONDOWN:
        trace("spinner down");
        return TRUE;
    case CC_SPINNER_CHANGE: {
        auto* s = reinterpret_cast<ISpinnerControl*>(l);
        // Reads the spinner that sent the message, passed in l, and stores the value before
        // notifying, so that a re-evaluation sees the new lift.
        mod->lift = s->GetFVal();
        trace("spinner %ld at %g", LOWORD(w), static_cast<double>(mod->lift));
        mod->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        return TRUE;
    }
    case CC_SPINNER_BUTTONUP:
        trace("spinner up");
        return TRUE;
    case WM_DESTROY:
        trace("destroy");
        return TRUE;
    default:
        return FALSE;
    }
}

class lifter_desc : public ClassDesc {
public:
    int IsPublic() override { return 1; }
    // The caller takes ownership of the new modifier; the flag is ignored.
    void* Create(BOOL) override { return new lifter(); }
    const char* ClassName() override { return "Lifter"; }
    SClass_ID SuperClassID() override { return OSM_CLASS_ID; }
    Class_ID ClassID() override { return LIFTER_CLASS_ID; }
    const char* Category() override { return "Host Tests"; }
};

lifter_desc desc;

} // namespace

// The handle is kept because BeginEditParams needs it to find the page. The page is added on
// process attach only, so thread notifications don't register it again.
PLUGIN_ENTRY BOOL DllMain(HINSTANCE module, ULONG reason, void*)
{
    module_handle = module;
    if (reason == DLL_PROCESS_ATTACH)
        max_host::add_dialog_resource(module, PAGE_LIFT,
                                      { { 1000, control_kind::label, "Lift:" },
                                        { IDC_LIFT_EDIT, control_kind::edit, "" },
                                        { IDC_LIFT_SPIN, control_kind::spinner, "" },
                                        { IDC_WAVE, control_kind::check_box, "&Wave" },
                                        { IDC_RESET, control_kind::button, "&Reset" },
                                        { IDC_PICK, control_kind::button, "&Pick" },
                                        { 1007, control_kind::spinner, "" },
                                        { 1008, control_kind::edit, "" } });
    return TRUE;
}

PLUGIN_ENTRY const char* LibDescription()
{
    return "Host test modifier";
}

PLUGIN_ENTRY int LibNumberClasses()
{
    return 1;
}

// Index 0 is the only valid one, matching the count from LibNumberClasses; a new class needs both
// changed. The descriptor is a static of this module, so callers must not delete it.
PLUGIN_ENTRY ClassDesc* LibClassDesc(int i)
{
    return i == 0 ? &desc : nullptr;
}

PLUGIN_ENTRY ULONG LibVersion()
{
    return VERSION_3DSMAX;
}
