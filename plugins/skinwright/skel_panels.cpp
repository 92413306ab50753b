// The modifier's rollup pages, their handlers, the pick-by-name callbacks and the
// vertex sub-object operations.
#include "plugins/skinwright/skelmod.h"
#include "platform/win32/win32_number.h"

#include <cstring>
#include <strings.h>

namespace {

// Adds half a percent before the conversion, so that a truncating conversion gives the nearest
// whole percent: 0.376 becomes 37.6, then 38.1, and shows as 38. The spinners hold this integer
// while bones and vertices keep the float weight.
int percent(float weight)
{
    return win32_float_to_int_checked(weight * 100.0f + 0.5f);
}

// A vertex's weight for a bone in percent; 0 without an influence of it (slots read up
// to the first whose weight is not above 0).
int vertex_percent(const skin_vertex& v, int bone)
{
    for (const skin_influence& s : v.influence) {
        // Written as a negated "above 0" so that a NaN weight ends the search as well; a plain "0
        // or less" test would let it through.
        if (!(s.weight > 0.0f))
            break;
        if (s.bone == bone)
            return percent(s.weight);
    }
    return 0;
}

// Compares with case, up to MESH_NAME_SIZE characters, against the names in the bone table and not
// against what the nodes are called now.
bool bone_name_taken(Skinwright* mod, const char* name)
{
    int n = mod->get_num_bones();
    for (int i = 0; i < n; i++)
        if (std::strncmp(mod->bones[i].name, name, MESH_NAME_SIZE) == 0)
            return true;
    return false;
}

// The filter decides which nodes the dialog lists, proc turns the picked ones into bones. Several
// nodes can be picked at once. The modifier is borrowed, not owned.
class AddBonesPick : public HitByNameDlgCallback {
public:
    explicit AddBonesPick(Skinwright* m) : mod(m) {}
    const char* dialogTitle() override { return "Add Bones"; }
    const char* buttonText() override { return "Add"; }
    BOOL singleSelect() override { return FALSE; }
    BOOL useFilter() override { return TRUE; }
    int filter(INode* node) override
    {
        // the nodes the modifier is applied to depend on it
        ModContextList list;
        INodeTab nodes;
        // A node that carries this modifier would depend on itself if it became one of the
        // modifier's bones, so the nodes of the modifier's contexts are turned away first.
        mod->GetModContexts(list, nodes);
        for (INode* n : nodes)
            if (n == node)
                return FALSE;
        const char* name = node->GetName();
        if (bone_name_taken(mod, name))
            return FALSE;
        // Looks at the first five characters, with case: "Bip01 Spine" and "Dummy07" are left out,
        // while "bip01" and "MyDummy" are listed.
        return std::strncmp(name, "Bip01", 5) != 0 && std::strncmp(name, "Dummy", 5) != 0;
    }
    BOOL useProc() override { return TRUE; }
    void proc(INodeTab& picked) override
    {
        int taken = 0;
        for (INode* node : picked) {
            // Counts the picks tried and not the bones gained, so one use of the dialog tries at
            // most SKIN_MAX_BONES nodes. A negative index from add_bone_node gives the node no row
            // to label.
            if (taken++ >= SKIN_MAX_BONES)
                break;
            int index = mod->add_bone_node(node);
            if (index >= 0 && mod->mesh_page)
                SetDlgItemText(mod->mesh_page, IDC_BONE_CHECK + index, node->GetName());
        }
        // Parents are linked once, after the whole batch, because a bone's parent may stand later
        // in the picked list than the bone itself. The rows are refreshed last, from the finished
        // table.
        mod->build_parent_list();
        mod->updateui();
    }
    BOOL doCustomHilite() override { return TRUE; }
    BOOL doHilite(INode*) override { return FALSE; }
    BOOL showHiddenAndFrozen() override { return FALSE; }
    Skinwright* mod;
};

class DropBonesPick : public HitByNameDlgCallback {
public:
    explicit DropBonesPick(Skinwright* m) : mod(m) {}
    const char* dialogTitle() override { return "Drop Bones"; }
    const char* buttonText() override { return "Drop"; }
    BOOL useFilter() override { return TRUE; }
    int filter(INode* node) override
    {
        // Matches by node pointer and not by name, so a node renamed since it was added is still
        // found.
        int n = mod->get_num_bones();
        for (int i = 0; i < n; i++)
            if (mod->bones[i].node == node)
                return TRUE;
        return FALSE;
    }
    BOOL useProc() override { return TRUE; }
    void proc(INodeTab& picked) override
    {
        for (INode* node : picked) {
            // The count is read again and the search restarted for each picked node, so no index
            // is carried over a delete_bone call. Leaving the inner loop right after the deletion
            // keeps the old count from being used on the changed table.
            int n = mod->get_num_bones();
            for (int i = 0; i < n; i++)
                if (mod->bones[i].node == node) {
                    mod->delete_bone(i);
                    break;
                }
        }
        mod->build_parent_list();
        mod->updateui();
    }
    BOOL doCustomHilite() override { return TRUE; }
    BOOL doHilite(INode*) override { return FALSE; }
    Skinwright* mod;
};

class AttachmentPick : public HitByNameDlgCallback {
public:
    explicit AttachmentPick(Skinwright* m) : mod(m) {}
    const char* dialogTitle() override { return "Select Dummies and Collision Spheres"; }
    const char* buttonText() override { return "Select"; }
    BOOL useFilter() override { return TRUE; }
    int filter(INode* node) override
    {
        // This is the object as it comes out of the node's modifiers at the current time, so a
        // sphere that they have turned into another class is no longer recognised by
        // SPHERE_CLASS_ID.
        Object* obj = node->EvalWorldState(GetCOREInterface()->GetTime()).obj;
        if (!obj)
            return FALSE;
        const char* name = node->GetName();
        // The two name tests go opposite ways, both without regard to case. A dummy helper is
        // listed unless its name starts with "dummy", so "Dummy01" is left out and "muzzle"
        // offered; a sphere is listed if its name starts with "csphere", so "CSphere_head" is
        // offered and "Sphere01" left out.
        if (obj->SuperClassID() == HELPER_CLASS_ID && obj->ClassID() == DUMMY_CLASS_ID)
            return strncasecmp(name, "dummy", 5) != 0;
        if (obj->SuperClassID() == GEOMOBJECT_CLASS_ID && obj->ClassID() == SPHERE_CLASS_ID)
            return strncasecmp(name, "csphere", 7) == 0;
        return FALSE;
    }
    BOOL useProc() override { return TRUE; }
    void proc(INodeTab& picked) override
    {
        // The picks replace the former list instead of adding to it. Those past
        // SKIN_MAX_ATTACHMENTS are left out without a message.
        mod->attachment_count = 0;
        for (INode* node : picked)
            if (mod->attachment_count < SKIN_MAX_ATTACHMENTS)
                mod->attachments[mod->attachment_count++] = node;
    }
    BOOL doCustomHilite() override { return TRUE; }
    // The listed nodes start out marked, so accepting the dialog unchanged takes them; the two
    // bone dialogs start with nothing marked.
    BOOL doHilite(INode*) override { return TRUE; }
    Skinwright* mod;
};

// Appends three controls per bone, with ids made of a base plus the row: row 2 has IDC_BONE_CHECK
// + 2, IDC_WEIGHT_EDIT + 2 and IDC_WEIGHT_SPIN + 2. The handlers subtract the base to get the row
// back, so the three runs of SKIN_MAX_BONES ids must not overlap each other or another control of
// the page. Both parameter pages use the same row ids; the page's window tells them apart.
std::vector<dialog_item> bone_rows(std::vector<dialog_item> items)
{
    for (int i = 0; i < SKIN_MAX_BONES; i++) {
        items.push_back({ IDC_BONE_CHECK + i, control_kind::check_box, "none" });
        items.push_back({ IDC_WEIGHT_EDIT + i, control_kind::edit, "" });
        items.push_back({ IDC_WEIGHT_SPIN + i, control_kind::spinner, "" });
    }
    return items;
}

// Activation and mouse messages of a page go to the host's panel, whichever page
// gets them; true when the message was one of those (the page then answers FALSE).
bool host_panel_message(IObjParam* ip, HWND page, UINT message, WPARAM wparam, LPARAM lparam)
{
    switch (message) {
    case WM_MOUSEACTIVATE:
        if (ip)
            ip->RealizeParamPanel();
        // Counts as dealt with even while there is no host interface, so the page's own switch
        // does not see the message in that case either.
        return true;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
        if (ip)
            ip->RollupMouseMessage(page, message, wparam, lparam);
        return true;
    default:
        return false;
    }
}

// Null until page_for_message has stored the pointer on WM_INITDIALOG, since a new window's user
// data starts as zero.
Skinwright* page_modifier(HWND page)
{
    return reinterpret_cast<Skinwright*>(GetWindowLongPtr(page, GWLP_USERDATA));
}

bool key_held(int key)
{
    // The high bit says that the key is down now. The low bit, which can report an earlier press,
    // is masked out.
    return (GetAsyncKeyState(key) & 0x8000) != 0;
}

// What every page does before its own messages: the first message hands the page its
// modifier (answered TRUE) and the host's panel messages go to the host (answered
// FALSE). The modifier when the page is to answer the message itself, else null with
// the answer in *answer.
Skinwright* page_for_message(HWND page, UINT message, WPARAM wparam, LPARAM lparam, const char* trace,
                             INT_PTR* answer)
{
    *answer = FALSE;
    if (message == WM_INITDIALOG) {
        // Here lparam is the modifier pointer that BeginEditParams passed to AddRollupPage. Later
        // messages don't carry it, so it is kept in the window.
        SetWindowLongPtr(page, GWLP_USERDATA, lparam);
        *answer = TRUE;
        return nullptr;
    }
    Skinwright* mod = page_modifier(page);
    // Windows sends some messages, WM_SETFONT among them, before WM_INITDIALOG. The page has no
    // modifier at that point and answers FALSE.
    if (!mod)
        return nullptr;
    skin_trace("%s", trace);
    if (host_panel_message(mod->ip, page, message, wparam, lparam))
        return nullptr;
    return mod;
}

// A click on the check box of bone row `row`: without Control held the page's other
// rows are unchecked and their bones let go; the row's bone takes the box's state.
// `selected` is the page's own selection flag of a bone.
void select_bone_row(Skinwright* mod, HWND page, int row, uint8_t skin_bone::*selected)
{
    // With rows 0 and 3 checked, a plain click on row 5 leaves 5 alone, and a click with Control
    // held leaves 0, 3 and 5. The loop runs over the whole table, not just the rows in use, so no
    // flag stays set past the bone count. CheckDlgButton raises no click message, so clearing the
    // boxes does not lead back here.
    if (!key_held(VK_CONTROL))
        for (int i = 0; i < SKIN_MAX_BONES; i++)
            if (i != row) {
                CheckDlgButton(page, IDC_BONE_CHECK + i, BST_UNCHECKED);
                mod->bones[i].*selected = 0;
            }
    mod->bones[row].*selected = IsDlgButtonChecked(page, IDC_BONE_CHECK + row) == BST_CHECKED ? 1 : 0;
}

} // namespace

// Has to run before BeginEditParams asks the host for pages by these ids; DllMain does it on its
// first call. Controls with the id -1 are fixed text and frames that no handler looks up.
void skin_add_dialog_resources(HINSTANCE module)
{
    max_host::add_dialog_resource(module, IDD_MESH_PARAMS,
                                  bone_rows({ { IDC_EXPORT_QCM, control_kind::button, "E&xport" },
                                              { IDC_NORMALIZE, control_kind::button, "&Normalize" },
                                              { IDC_ADD_BONES, control_kind::button, "&Add Bones" },
                                              { IDC_DROP_BONES, control_kind::button, "&Drop Bones" },
                                              { IDC_TRANSFORMS, control_kind::button, "&Transforms" },
                                              { IDC_HIERARCHY, control_kind::button, "&Hierarchy" },
                                              { -1, control_kind::label, "Vertex Weights" } }));
    max_host::add_dialog_resource(module, IDD_MVF_PARAMS,
                                  bone_rows({ { IDC_EXPORT_MVF, control_kind::button, "E&xport" },
                                              { IDC_DEATH, control_kind::check_box, "&Death" },
                                              { IDC_FACIAL, control_kind::check_box, "&Facial" },
                                              { -1, control_kind::label, "Ramp in:" },
                                              { IDC_RAMP_IN_EDIT, control_kind::edit, "" },
                                              { IDC_RAMP_IN_SPIN, control_kind::spinner, "" },
                                              { -1, control_kind::label, "Ramp out:" },
                                              { IDC_RAMP_OUT_EDIT, control_kind::edit, "" },
                                              { IDC_RAMP_OUT_SPIN, control_kind::spinner, "" },
                                              { -1, control_kind::label, "Frame rate:" },
                                              { IDC_FRAME_RATE_EDIT, control_kind::edit, "" },
                                              { IDC_FRAME_RATE_SPIN, control_kind::spinner, "" },
                                              { -1, control_kind::label, "Animation Weights" } }));
    max_host::add_dialog_resource(module, IDD_VERSION,
                                  { { -1, control_kind::group, "" },
                                    { IDC_VERSION_TEXT, control_kind::label, "version stuff" } });
}

void Skinwright::BeginEditParams(IObjParam* iface, ULONG, Modifier*)
{
    skin_trace("\nbegineditparams\n");
    ip = iface;
    // Owned by the modifier: ActivateSubobjSel lends it to the host, and EndEditParams or the
    // destructor deletes it.
    select_mode = new SelectModBoxCMode(this, ip);
    int n = get_num_bones();
    for (int i = 0; i < n; i++) {
        // A bone without a node keeps the name already in the table, there being nothing to
        // refresh it from.
        if (!bones[i].node)
            continue;
        std::string name = bones[i].node->GetName();
        if (name.size() > EXPORT_HOST_NAME_SIZE - 1)
            name.resize(EXPORT_HOST_NAME_SIZE - 1);
        // An over-long name is reported but not refused: skin_copy_bone_name then takes its first
        // EXPORT_NAME_LENGTH characters. The warning comes up again whenever the panel opens,
        // until the node is renamed.
        if (name.size() > static_cast<size_t>(EXPORT_NAME_LENGTH))
            skin_bone_name_warning(name.c_str());
        skin_copy_bone_name(bones[i].name, name.c_str());
    }
    LPARAM self = reinterpret_cast<LPARAM>(this);
    mesh_page = ip->AddRollupPage(skin_module(), MAKEINTRESOURCE(IDD_MESH_PARAMS), meshdp, "Mesh Parameters", self);
    ip->RegisterDlgWnd(mesh_page);
    mvf_page = ip->AddRollupPage(skin_module(), MAKEINTRESOURCE(IDD_MVF_PARAMS), mvfdp, "MVF Parameters", self);
    ip->RegisterDlgWnd(mvf_page);
    // This page shares meshdp with the mesh page, which is why the spinner branch there checks
    // which page sent the message.
    version_page = ip->AddRollupPage(skin_module(), MAKEINTRESOURCE(IDD_VERSION), meshdp, "Version", self);
    ip->RegisterDlgWnd(version_page);
    char text[64];
    export_format(text, sizeof(text), "V%d.%d - Quarrix", SKIN_VERSION_MAJOR, SKIN_VERSION_MINOR);
    SetDlgItemText(version_page, IDC_VERSION_TEXT, text);
    // The order matters: the spinners are bound to controls on the pages, and updateui at the end
    // fills the spinners, so the pages come first and the refresh last.
    setspinners();
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_BEGIN_EDIT);
    SetAFlag(A_MOD_BEING_EDITED);
    updateui();
}

void Skinwright::EndEditParams(IObjParam* iface, ULONG, Modifier*)
{
    skin_trace("\nendeditparams\n");
    ClearAFlag(A_MOD_BEING_EDITED);
    NotifyDependents(FOREVER, PART_GEOM, REFMSG_END_EDIT);
    // Cleared before the pages go, so that a message reaching a page during the teardown finds no
    // host interface and skips its redraws. The rest of the method works through `iface`.
    ip = nullptr;
    // The host has to let go of the mode before the object is deleted below.
    if (iface)
        iface->DeleteMode(select_mode);
    delete select_mode;
    select_mode = nullptr;
    // Released while the pages that hold the controls still exist.
    deletespinners();
    // Goes over the addresses of the fields so that the fields themselves become null; updateui
    // takes a null mesh_page to mean that the panel is closed.
    for (HWND* page : { &mesh_page, &mvf_page, &version_page }) {
        if (*page && iface) {
            iface->UnRegisterDlgWnd(*page);
            iface->DeleteRollupPage(*page);
        }
        *page = nullptr;
    }
}

void Skinwright::setspinners()
{
    skin_trace("setspinners\n");
    for (int i = 0; i < SKIN_MAX_BONES; i++) {
        // The last three arguments are the lowest, highest and starting value. A vertex weight
        // starts at 0 and an animation weight at 100, which matches the 1.0 the constructor gives
        // each bone.
        mesh_spinners[i] = SetupIntSpinner(mesh_page, IDC_WEIGHT_SPIN + i, IDC_WEIGHT_EDIT + i, 0, 100, 0);
        mvf_spinners[i] = SetupIntSpinner(mvf_page, IDC_WEIGHT_SPIN + i, IDC_WEIGHT_EDIT + i, 0, 100, 100);
    }
    ramp_in_spinner = SetupIntSpinner(mvf_page, IDC_RAMP_IN_SPIN, IDC_RAMP_IN_EDIT, 0, 10, 3);
    ramp_out_spinner = SetupIntSpinner(mvf_page, IDC_RAMP_OUT_SPIN, IDC_RAMP_OUT_EDIT, 0, 10, 3);
    // Load holds a frame rate from a scene file to the same 1 to 30, so a change of this range
    // belongs in both places.
    frame_rate_spinner = SetupIntSpinner(mvf_page, IDC_FRAME_RATE_SPIN, IDC_FRAME_RATE_EDIT, 1, 30, 15);
}

void Skinwright::deletespinners()
{
    skin_trace("deletespinners\n");
    for (int i = 0; i < SKIN_MAX_BONES; i++) {
        ReleaseISpinner(mesh_spinners[i]);
        ReleaseISpinner(mvf_spinners[i]);
        // Nulled because updateui, update_weight_spinners and the page handlers test these
        // pointers before using them.
        mesh_spinners[i] = mvf_spinners[i] = nullptr;
    }
    for (ISpinnerControl** s : { &ramp_in_spinner, &ramp_out_spinner, &frame_rate_spinner }) {
        ReleaseISpinner(*s);
        *s = nullptr;
    }
}

void Skinwright::updateui(TimeValue)
{
    skin_trace("updateui\n");
    // The pages are opened and closed together, so one of them stands for all. Callers may
    // therefore refresh without knowing whether the panel is open.
    if (!mesh_page)
        return;
    int n = get_num_bones();
    for (int i = 0; i < SKIN_MAX_BONES; i++) {
        bool used = i < n;
        if (used) {
            SetDlgItemText(mesh_page, IDC_BONE_CHECK + i, bones[i].name);
            SetDlgItemText(mvf_page, IDC_BONE_CHECK + i, bones[i].name);
            if (mvf_spinners[i]) {
                // FALSE sets the number without telling the page. A notification would come back
                // as CC_SPINNER_CHANGE and be taken for an edit by the artist.
                mvf_spinners[i]->SetValue(percent(bones[i].anim_weight), FALSE);
                mvf_spinners[i]->SetIndeterminate(FALSE);
            }
        } else {
            for (ISpinnerControl* s : { mesh_spinners[i], mvf_spinners[i] })
                if (s)
                    s->SetIndeterminate(TRUE);
            for (HWND page : { mesh_page, mvf_page }) {
                SetDlgItemText(page, IDC_BONE_CHECK + i, "none");
                CheckDlgButton(page, IDC_BONE_CHECK + i, BST_UNCHECKED);
            }
        }
        // With 4 bones, rows 0 to 3 are enabled on both pages and the rows from 4 on are greyed.
        for (HWND page : { mesh_page, mvf_page })
            for (int id : { IDC_BONE_CHECK + i, IDC_WEIGHT_EDIT + i, IDC_WEIGHT_SPIN + i })
                EnableWindow(GetDlgItem(page, id), used ? TRUE : FALSE);
    }
    update_weight_spinners();
    CheckDlgButton(mvf_page, IDC_DEATH, death ? BST_CHECKED : BST_UNCHECKED);
    CheckDlgButton(mvf_page, IDC_FACIAL, facial ? BST_CHECKED : BST_UNCHECKED);
    if (ramp_in_spinner)
        ramp_in_spinner->SetValue(ramp_in, FALSE);
    if (ramp_out_spinner)
        ramp_out_spinner->SetValue(ramp_out, FALSE);
    if (frame_rate_spinner)
        frame_rate_spinner->SetValue(frame_rate, FALSE);
}

// The first selected vertex sets the spinners, and each later one marks those it disagrees with as
// indeterminate. Two vertices with 30 and 50 percent of a bone leave its spinner indeterminate;
// with 30 and 30 it shows 30. The comparison is in whole percent, so smaller differences don't
// count.
void Skinwright::update_weight_spinners()
{
    skin_trace("update_weight_spinners\n");
    const BitArray& sel = output_copy->vertSel;
    // The selection belongs to the output mesh and the weights to the modifier's own table, so the
    // shorter of the two bounds the loop.
    int limit = vertex_count < sel.GetSize() ? vertex_count : sel.GetSize();
    bool first = true;
    for (int v = 0; v < limit; v++) {
        if (!sel[v])
            continue;
        for (int b = 0; b < SKIN_MAX_BONES; b++) {
            ISpinnerControl* s = mesh_spinners[b];
            if (!s)
                continue;
            int value = vertex_percent(vertices[v], b);
            if (first) {
                s->SetValue(value, FALSE);
                s->SetIndeterminate(FALSE);
            } else if (s->GetIVal() != value) {
                s->SetIndeterminate(TRUE);
            }
        }
        first = false;
    }
    // Still set when no selected vertex was found; the spinners then go back to a plain 0 instead
    // of keeping the last selection's values.
    if (first)
        for (ISpinnerControl* s : mesh_spinners)
            if (s) {
                s->SetValue(0, FALSE);
                s->SetIndeterminate(FALSE);
            }
}

void Skinwright::pick_add_bones()
{
    // The callback lives on the stack, which is enough because the dialog is modal and has
    // finished with it when the call returns.
    AddBonesPick pick(this);
    if (ip)
        ip->DoHitByNameDialog(&pick);
}

void Skinwright::pick_drop_bones()
{
    DropBonesPick pick(this);
    if (ip)
        ip->DoHitByNameDialog(&pick);
}

void Skinwright::pick_attachments()
{
    // Emptied before the dialog opens, so cancelling it, which leaves proc uncalled, does not keep
    // the attachments of an earlier pick. With no panel open the host's core interface shows the
    // dialog instead.
    attachment_count = 0;
    AttachmentPick pick(this);
    if (Interface* iface = ip ? ip : GetCOREInterface())
        iface->DoHitByNameDialog(&pick);
}

INT_PTR Skinwright::meshdp(HWND page, UINT message, WPARAM wparam, LPARAM lparam)
{
    INT_PTR answer = FALSE;
    Skinwright* mod = page_for_message(page, message, wparam, lparam, "meshdp.", &answer);
    if (!mod)
        return answer;
    IObjParam* ip = mod->ip;
    switch (message) {
    case CC_SPINNER_BUTTONDOWN:
        if (ip)
            ip->RedrawViews(ip->GetTime());
        return TRUE;
    case CC_SPINNER_BUTTONUP:
        if (ip) {
            ip->RedrawViews(ip->GetTime());
            ip->ForceCompleteRedraw();
        }
        return TRUE;
    case CC_SPINNER_CHANGE: {
        int row = LOWORD(wparam) - IDC_WEIGHT_SPIN;
        // Turns away spinners outside the weight rows, and messages from the version page, which
        // has no weight rows.
        if (row < 0 || row >= SKIN_MAX_BONES || page != mod->mesh_page)
            return FALSE;
        auto* spin = reinterpret_cast<ISpinnerControl*>(lparam);
        if (!spin)
            spin = mod->mesh_spinners[row];
        if (!spin)
            return FALSE;
        // The selected vertices are about to get one common weight, so a mixed display ends here.
        // A spinner at 45 passes 0.45 on.
        spin->SetIndeterminate(FALSE);
        mod->update_selected_vertices(row, static_cast<float>(spin->GetIVal()) * 0.01f);
        // Dependents are told before the views are redrawn, so that the redraw works from the
        // changed weights.
        mod->NotifyDependents(FOREVER, PART_GEOM, REFMSG_CHANGE);
        if (ip)
            ip->RedrawViews(ip->GetTime());
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        switch (id) {
        case IDC_ADD_BONES:
            mod->pick_add_bones();
            return TRUE;
        case IDC_DROP_BONES:
            mod->pick_drop_bones();
            return TRUE;
        case IDC_EXPORT_QCM:
            mod->export_qcm_file();
            return TRUE;
        case IDC_TRANSFORMS:
            mod->set_bone_transforms();
            return TRUE;
        case IDC_HIERARCHY:
            mod->build_parent_list();
            return TRUE;
        case IDC_NORMALIZE:
            mod->normalize_vweights();
            // Normalizing changes weights without going through the spinners, which would
            // otherwise go on showing the old values.
            mod->update_weight_spinners();
            return TRUE;
        default:
            break;
        }
        int row = id - IDC_BONE_CHECK;
        if (row >= 0 && row < SKIN_MAX_BONES) {
            select_bone_row(mod, page, row, &skin_bone::mesh_selected);
            // Comes after select_bone_row, so the vertices are chosen by the new bone selection
            // and not by the one before the click.
            if (key_held(VK_SHIFT))
                mod->select_verts_from_bones();
            if (ip)
                ip->ForceCompleteRedraw();
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

INT_PTR Skinwright::mvfdp(HWND page, UINT message, WPARAM wparam, LPARAM lparam)
{
    INT_PTR answer = FALSE;
    Skinwright* mod = page_for_message(page, message, wparam, lparam, "mvfdp.", &answer);
    if (!mod)
        return answer;
    IObjParam* ip = mod->ip;
    switch (message) {
    case CC_SPINNER_CHANGE: {
        int id = LOWORD(wparam);
        auto* spin = reinterpret_cast<ISpinnerControl*>(lparam);
        int row = id - IDC_WEIGHT_SPIN;
        if (row >= 0 && row < SKIN_MAX_BONES) {
            if (!spin)
                spin = mod->mvf_spinners[row];
            if (!spin)
                return FALSE;
            int value = spin->GetIVal();
            // The moved row changes whether its bone is selected or not, and the selected bones
            // follow it. With bones 1 and 4 selected, moving row 2 to 60 gives 0.6 to 1, 2 and 4.
            // The other spinners are set without notification, so one change does not set off a
            // chain of them.
            mod->bones[row].anim_weight = static_cast<float>(value) * 0.01f;
            for (int i = 0; i < SKIN_MAX_BONES; i++)
                if (mod->bones[i].mvf_selected) {
                    mod->bones[i].anim_weight = static_cast<float>(value) * 0.01f;
                    if (mod->mvf_spinners[i])
                        mod->mvf_spinners[i]->SetValue(value, FALSE);
                }
            return TRUE;
        }
        // Here the id picks the modifier's own spinner and lparam is not used; an id that is none
        // of the three, or a spinner not set up, gives null and the answer FALSE.
        ISpinnerControl* own = id == IDC_RAMP_IN_SPIN    ? mod->ramp_in_spinner
                               : id == IDC_RAMP_OUT_SPIN ? mod->ramp_out_spinner
                               : id == IDC_FRAME_RATE_SPIN ? mod->frame_rate_spinner
                                                           : nullptr;
        if (!own)
            return FALSE;
        int value = own->GetIVal();
        if (id == IDC_RAMP_IN_SPIN)
            mod->ramp_in = value;
        else if (id == IDC_RAMP_OUT_SPIN)
            mod->ramp_out = value;
        else
            mod->frame_rate = value;
        return TRUE;
    }
    case WM_COMMAND: {
        int id = LOWORD(wparam);
        if (id == IDC_EXPORT_MVF) {
            mod->export_mvf_file();
            return TRUE;
        }
        if (id == IDC_FACIAL) {
            mod->facial = IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0;
            return TRUE;
        }
        if (id == IDC_DEATH) {
            mod->death = IsDlgButtonChecked(page, id) == BST_CHECKED ? 1 : 0;
            return TRUE;
        }
        int row = id - IDC_BONE_CHECK;
        if (row >= 0 && row < SKIN_MAX_BONES) {
            select_bone_row(mod, page, row, &skin_bone::mvf_selected);
            if (ip)
                ip->ForceCompleteRedraw();
            return TRUE;
        }
        return FALSE;
    }
    default:
        return FALSE;
    }
}

// Vertex sub-object operations ----------------------------------------------------------

void Skinwright::SelectSubComponent(HitRecord* hit, BOOL selected, BOOL all, BOOL invert)
{
    skin_trace("selectsubcomponent\n");
    if (!hit)
        return;
    BitArray& sel = output_copy->vertSel;
    // hitInfo is the vertex index that HitTest logged with the hit.
    int v = static_cast<int>(hit->hitInfo);
    if (all && invert)
        sel.Set(v, !sel[v]);
    else
        sel.Set(v, selected != FALSE);
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

void Skinwright::ClearSelection(int)
{
    skin_trace("clearselection\n");
    output_copy->vertSel.ClearAll();
    NotifyDependents(FOREVER, PART_SELECT, REFMSG_CHANGE);
}

int Skinwright::SubObjectIndex(HitRecord* hit)
{
    skin_trace("subobjectindex\n");
    return hit ? static_cast<int>(hit->hitInfo) : 0;
}

void Skinwright::ActivateSubobjSel(int, XFormModes& modes)
{
    // Resetting the modes first leaves selecting as the one mode offered at this level. The
    // pointer stays valid until EndEditParams deletes the mode.
    modes = XFormModes();
    modes.select = select_mode;
    NotifyDependents(FOREVER, PART_SUBSEL_TYPE | PART_SELECT, REFMSG_CHANGE);
}

void Skinwright::GetSubObjectCenters(SubObjAxisCallback* cb, TimeValue t, INode* node, ModContext*)
{
    if (!cb || !node)
        return;
    Point3 sum;
    int n = 0;
    for (int v = 0; v < output_copy->getNumVerts(); v++)
        if (output_copy->vertSel[v]) {
            sum += output_copy->getVert(v);
            n++;
        }
    // The average of the selected vertices in object space, moved to world space on the next line.
    // With nothing selected the default point is used, which avoids dividing by zero.
    Point3 centre = n > 0 ? sum * (1.0f / static_cast<float>(n)) : Point3();
    cb->Center(node->GetObjectTM(t).PointTransform(centre), 0);
}

int Skinwright::HitTest(TimeValue t, INode* node, int, int crossing, int flags, IPoint2* p, ViewExp* vpt,
                        ModContext* mc)
{
    if (!evaluated || !vpt || !node || !p)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    HitRegion region;
    MakeHitRegion(region, POINT_RGN, crossing, 4, p);
    DWORD saved = gw->getRndLimits();
    // Picking changes the window's render limits for the duration of the test: pick mode on,
    // lighting off. The saved value is put back before returning, or later drawing would go on in
    // pick mode.
    gw->setRndLimits((saved | GW_PICK) & ~GW_ILLUM);
    gw->setTransform(node->GetObjectTM(t));
    SubObjHitList hits;
    mesh_vertex_hit_test(*output_copy, gw, &region, static_cast<DWORD>(flags) | SUBHIT_VERTS, hits);
    // The vertex index logged here comes back as hitInfo in SelectSubComponent and SubObjectIndex.
    for (const MeshSubHitRec& h : hits)
        vpt->LogHit(node, mc, h.dist, static_cast<ULONG>(h.index));
    gw->setRndLimits(saved);
    return static_cast<int>(hits.size());
}

int Skinwright::Display(TimeValue t, INode* node, ViewExp* vpt, int, ModContext*)
{
    skin_trace("display\n");
    // Markers are drawn while the panel is open and the vertex level, number 1, is active.
    if (!ip || ip->GetSubObjectLevel() != 1 || !vpt || !node)
        return 0;
    GraphicsWindow* gw = vpt->getGW();
    gw->setTransform(node->GetObjectTM(t));
    for (int v = 0; v < output_copy->getNumVerts(); v++) {
        float s = 0.0f;
        if (v < vertex_count)
            for (const skin_influence& inf : vertices[v].influence) {
                if (!(inf.weight > 0.0f))
                    break;
                if (inf.bone >= 0 && inf.bone < SKIN_MAX_BONES && bones[inf.bone].mesh_selected)
                    s += inf.weight;
            }
        Point3 p = output_copy->getVert(v);
        // Shades from blue to red by the summed weight of the bones selected on the mesh page: a
        // sum of 0.25 gives red 0.25 and blue 0.75. A vertex past the weight table has the sum 0
        // and is pure blue.
        gw->setColor(LINE_COLOR, s, 0.0f, 1.0f - s);
        gw->marker(&p, PLUS_SIGN_MRKR);
        if (output_copy->vertSel[v])
            gw->marker(&p, HOLLOW_BOX_MRKR);
    }
    return 0;
}
