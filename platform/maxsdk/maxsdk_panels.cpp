// Dialog pages as records: rollup pages made from the modules' dialog resources, their
// controls and spinners, the window calls of dialog code, the artist's hand (clicks,
// spinner drags, held keys, picks by name) and the trace lines of the plug-ins.
#include "platform/maxsdk/maxsdk_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <utility>

namespace {

// Keeps dialog pages, their controls, scripted picks and counters in one process-wide record, and
// runs window calls, spinner handles and simulated user actions against it. A page is built from a
// resource registered beforehand under the same module and number; its address then serves as the
// window handle, as a control's address does for the control. Calls look the window up again in
// the list of open pages instead of trusting the handle. Spinner values pass through store, which
// limits, rounds and shows them, and messages go to the page's procedure through send.
struct panel_state {
    std::map<std::pair<HINSTANCE, int>, std::vector<dialog_item>> resources;
    std::vector<std::unique_ptr<dialog_page>> pages;
    int spinners = 0;
    int redraws = 0;
    bool control_held = false, shift_held = false;
    std::deque<std::vector<std::string>> picks;
    std::vector<pick_dialog_record> pick_records;
    std::vector<std::string> debug;
};

panel_state& panels()
{
    // Built on first use, so it is ready even for calls made during static initialisation, and
    // still there for calls made while the process exits.
    static auto* state = new panel_state();  // lives as long as the process
    return *state;
}

// The handle is compared and not dereferenced, so null, a control's address or the handle of a
// closed page may be passed in.
dialog_page* page_of(HWND window)
{
    for (auto& p : panels().pages)
        if (p.get() == window)
            return p.get();
    return nullptr;
}

// The control that a window names, and the page it is on.
dialog_control* control_of(HWND window, dialog_page** page = nullptr)
{
    // A control is known by the address of its element in the page's vector, so that vector must
    // not grow or be reordered once the page is open.
    for (auto& p : panels().pages)
        for (dialog_control& c : p->controls)
            if (&c == window) {
                if (page)
                    *page = p.get();
                return &c;
            }
    return nullptr;
}

// Where two controls of a page share an id, the first in resource order is found.
dialog_control* item_of(HWND page, int id)
{
    dialog_page* p = page_of(page);
    if (!p)
        return nullptr;
    for (dialog_control& c : p->controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

// The procedure may close the page while it handles the message, so callers look the page up again
// before they use it afterwards.
INT_PTR send(dialog_page* page, UINT message, WPARAM w, LPARAM l)
{
    return page && page->proc ? page->proc(page, message, w, l) : 0;
}

std::string number_text(const dialog_control& c)
{
    if (!c.is_float)
        return std::to_string(c.ivalue);
    char text[32];
    // %g keeps six significant digits: 0.5 shows as 0.5, and 1234567 as 1.23457e+06.
    std::snprintf(text, sizeof(text), "%g", static_cast<double>(c.fvalue));
    return text;
}

// The spinner's value held within its limits, shown in its edit (blank while
// indeterminate).
void store(HWND page, dialog_control& c, float v)
{
    // A NaN would pass through clamp unchanged, as its comparisons are false. Both infinities also
    // end at the lower limit here.
    if (!std::isfinite(v))
        v = c.min;
    v = std::clamp(v, c.min, c.max);
    // Integer limits are whole numbers themselves, so rounding after the clamp cannot step outside
    // them. Halves go away from zero: 2.5 becomes 3.
    if (!c.is_float)  // an integer spinner holds whole numbers only
        v = static_cast<float>(std::round(static_cast<double>(v)));
    c.fvalue = v;
    double r = std::round(static_cast<double>(v));
    // Casting a float beyond the int range is undefined, so the ends are held: a float spinner at
    // 3e9 keeps that fvalue while its ivalue is 2147483647.
    c.ivalue = r >= 2147483647.0 ? 2147483647 : r <= -2147483648.0 ? -2147483647 - 1 : static_cast<int>(r);
    if (dialog_control* edit = item_of(page, c.edit_id))
        edit->text = c.indeterminate ? std::string() : number_text(c);
}

} // namespace

void drop_dialog_resources(HINSTANCE module)
{
    auto& r = panels().resources;
    // erase returns the iterator after the removed entry; advancing the removed one would be
    // undefined. Pages already open are not touched, since they hold their own copies of the
    // controls.
    for (auto it = r.begin(); it != r.end();)
        it = it->first.first == module ? r.erase(it) : std::next(it);
}

// Pages go without a WM_DESTROY, unlike in DeleteRollupPage, so no plug-in code runs during the
// reset.
void reset_panels()
{
    panel_state& s = panels();
    s.pages.clear();  // the resources stay: they belong to the loaded modules
    s.spinners = 0;
    s.redraws = 0;
    s.control_held = s.shift_held = false;
    s.picks.clear();
    s.pick_records.clear();
    s.debug.clear();
}

// Spinners ---------------------------------------------------------------------------

dialog_control* ISpinnerControl::control() const
{
    // Looked up at each call instead of keeping a pointer, so a handle that outlives its page
    // finds null. The kind test keeps the id of another control from being used as a spinner.
    dialog_control* c = item_of(page_, id_);
    return c && c->kind == control_kind::spinner ? c : nullptr;
}

void ISpinnerControl::SetLimits(int min, int max, BOOL limit_current)
{
    limits(static_cast<float>(min), static_cast<float>(max), limit_current, false);
}

void ISpinnerControl::SetLimits(float min, float max, BOOL limit_current)
{
    limits(min, max, limit_current, true);
}

void ISpinnerControl::limits(float min, float max, BOOL limit_current, bool is_float)
{
    dialog_control* c = control();
    // Written as a negated comparison so that NaN limits are refused too; clamp needs min not
    // above max.
    if (!c || !(min <= max))
        return;
    c->is_float = is_float;
    c->min = min;
    c->max = max;
    // The kind is set before this, so the current value is rounded by the new rule. Without
    // limit_current it may stay outside the limits until the next store.
    if (limit_current)
        store(page_, *c, c->fvalue);
}

void ISpinnerControl::SetValue(int v, BOOL notify)
{
    // A float holds whole numbers exactly up to 16777216, so larger ints may be rounded on the
    // way.
    SetValue(static_cast<float>(v), notify);
}

void ISpinnerControl::SetValue(float v, BOOL notify)
{
    dialog_control* c = control();
    if (!c)
        return;
    store(page_, *c, v);
    // Sent after the store, so the handler reads the new value, and sent even when the value did
    // not change. The high word 0 says that no drag is going on.
    if (notify)
        send(page_of(page_), CC_SPINNER_CHANGE, MAKEWPARAM(static_cast<WORD>(id_), 0), reinterpret_cast<LPARAM>(this));
}

int ISpinnerControl::GetIVal() const
{
    dialog_control* c = control();
    // For a float spinner this is the rounded value: 2.6 answers 3.
    return c ? c->ivalue : 0;
}

float ISpinnerControl::GetFVal() const
{
    dialog_control* c = control();
    return c ? c->fvalue : 0.0f;
}

void ISpinnerControl::SetIndeterminate(BOOL on)
{
    if (dialog_control* c = control()) {
        c->indeterminate = on != FALSE;
        // The number itself is kept while indeterminate; storing it again blanks the edit, or
        // brings the text back when the state ends.
        store(page_, *c, c->fvalue);
    }
}

BOOL ISpinnerControl::IsIndeterminate() const
{
    dialog_control* c = control();
    return c && c->indeterminate ? TRUE : FALSE;
}

void ISpinnerControl::Enable(BOOL on)
{
    // This stops the simulated hand (spin refuses a disabled spinner), but SetValue from code
    // still works.
    if (dialog_control* c = control())
        c->enabled = on != FALSE;
}

BOOL ISpinnerControl::IsEnabled() const
{
    dialog_control* c = control();
    return c && c->enabled ? TRUE : FALSE;
}

void ISpinnerControl::LinkToEdit(HWND edit, int)
{
    dialog_control* c = control();
    dialog_page* page = nullptr;
    dialog_control* e = control_of(edit, &page);
    // The edit is remembered by id and later searched for on the spinner's own page, so one from
    // another page would lead to the wrong control.
    if (!c || !e || page != page_of(page_))
        return;
    c->edit_id = e->id;
    // Shows the present value at once instead of at the next change.
    store(page_, *c, c->fvalue);
}

ISpinnerControl* GetISpinner(HWND control)
{
    dialog_page* page = nullptr;
    dialog_control* c = control_of(control, &page);
    if (!c || c->kind != control_kind::spinner)
        return nullptr;
    // Each call makes a new handle that the caller owns, even for the same control. It must go
    // back through ReleaseISpinner, which keeps this count level.
    panels().spinners++;
    return new ISpinnerControl(page, c->id);
}

void ReleaseISpinner(ISpinnerControl* spinner)
{
    if (!spinner)
        return;
    panels().spinners--;
    delete spinner;
}

namespace {

template <class T>
ISpinnerControl* setup_spinner(HWND page, int spin_id, int edit_id, T min, T max, T value, int edit_type)
{
    ISpinnerControl* s = GetISpinner(GetDlgItem(page, spin_id));
    if (!s)
        return nullptr;
    // Limits come first so that the value is held to the right range, and the link comes before
    // the value so that the edit shows it. With limits 5 to 10 and value 15, a fresh spinner's 0
    // becomes 5 at the link, then SetValue makes it 10. No message is sent.
    s->SetLimits(min, max, FALSE);
    s->LinkToEdit(GetDlgItem(page, edit_id), edit_type);
    s->SetValue(value, FALSE);
    return s;
}

} // namespace

ISpinnerControl* SetupIntSpinner(HWND page, int spin_id, int edit_id, int min, int max, int value)
{
    return setup_spinner(page, spin_id, edit_id, min, max, value, EDITTYPE_INT);
}

ISpinnerControl* SetupFloatSpinner(HWND page, int spin_id, int edit_id, float min, float max, float value)
{
    return setup_spinner(page, spin_id, edit_id, min, max, value, EDITTYPE_FLOAT);
}

// Window calls -----------------------------------------------------------------------

HWND GetDlgItem(HWND page, int id)
{
    return item_of(page, id);
}

BOOL CheckDlgButton(HWND page, int id, UINT check)
{
    dialog_control* c = item_of(page, id);
    if (!c || c->kind != control_kind::check_box)
        return FALSE;
    // Any state other than BST_CHECKED clears the box.
    c->checked = check == BST_CHECKED;
    return TRUE;
}

UINT IsDlgButtonChecked(HWND page, int id)
{
    dialog_control* c = item_of(page, id);
    return c && c->checked ? BST_CHECKED : BST_UNCHECKED;
}

BOOL SetDlgItemText(HWND page, int id, const char* text)
{
    dialog_control* c = item_of(page, id);
    if (!c)
        return FALSE;
    // Text put into a linked edit does not change the spinner's value, and the next store
    // overwrites it.
    c->text = text ? text : "";
    return TRUE;
}

UINT GetDlgItemText(HWND page, int id, char* text, int size)
{
    dialog_control* c = item_of(page, id);
    if (!text || size <= 0)
        return 0;
    // One place is kept for the zero: "Sphere" with size 5 gives "Sphe" and answers 4. An unknown
    // id gives an empty string.
    size_t n = c ? std::min(c->text.size(), static_cast<size_t>(size - 1)) : 0;
    if (n)
        std::memcpy(text, c->text.data(), n);
    text[n] = '\0';
    return static_cast<UINT>(n);
}

BOOL EnableWindow(HWND window, BOOL enable)
{
    dialog_control* c = control_of(window);
    if (!c)
        return FALSE;
    // The answer is the state before the call, TRUE for a control that was disabled. A page handle
    // is not a control, so it gives FALSE and changes nothing.
    BOOL was_disabled = c->enabled ? FALSE : TRUE;
    c->enabled = enable != FALSE;
    return was_disabled;
}

BOOL IsWindowEnabled(HWND window)
{
    dialog_control* c = control_of(window);
    // An open page counts as enabled, since pages have no such flag.
    return (c && c->enabled) || page_of(window) ? TRUE : FALSE;
}

LONG_PTR SetWindowLongPtr(HWND page, int index, LONG_PTR value)
{
    dialog_page* p = page_of(page);
    if (!p || index != GWLP_USERDATA)
        return 0;
    // Answers the previous value, which is 0 for a new page.
    return std::exchange(p->user_data, value);
}

LONG_PTR GetWindowLongPtr(HWND page, int index)
{
    dialog_page* p = page_of(page);
    return p && index == GWLP_USERDATA ? p->user_data : 0;
}

short GetAsyncKeyState(int key)
{
    panel_state& s = panels();
    bool held = (key == VK_CONTROL && s.control_held) || (key == VK_SHIFT && s.shift_held);
    // As a short this is negative, so both a sign test and a mask with 0x8000 see the held key.
    return held ? static_cast<short>(0x8000) : 0;
}

void OutputDebugStringA(const char* text)
{
    panels().debug.push_back(text ? text : "");
}

HitByNameDlgCallback::~HitByNameDlgCallback() = default;

// Pages of the host interface ----------------------------------------------------------

HWND Interface::AddRollupPage(HINSTANCE module, const char* resource, DLGPROC proc, const char* title, LPARAM param,
                              DWORD, int)
{
    panel_state& s = panels();
    // a resource named by number: the pointer's low 16 bits, the rest zero
    auto number = reinterpret_cast<uintptr_t>(resource);
    // A larger value is a real string pointer, and resources are registered here by number alone.
    // MAKEINTRESOURCE(101) arrives as 101 and is looked up as such.
    if (number > 0xFFFF)
        return nullptr;
    auto it = s.resources.find({ module, static_cast<int>(number) });
    if (it == s.resources.end())
        return nullptr;
    auto page = std::make_unique<dialog_page>();
    page->title = title ? title : "";
    page->resource = static_cast<int>(number);
    page->module = module;
    page->proc = proc;
    for (const dialog_item& item : it->second) {
        dialog_control c;
        c.id = item.id;
        c.kind = item.kind;
        // Copied into the control, so the page does not depend on the lifetime of the resource's
        // text.
        c.text = item.text ? item.text : "";
        page->controls.push_back(c);
    }
    dialog_page* p = page.get();
    // Listed before WM_INITDIALOG goes out; otherwise GetDlgItem or a spinner setup in the handler
    // would not find the page.
    s.pages.push_back(std::move(page));
    send(p, WM_INITDIALOG, 0, param);
    return p;
}

void Interface::DeleteRollupPage(HWND page)
{
    dialog_page* p = page_of(page);
    if (!p)
        return;
    // Sent while the page is still listed, so the handler can read its controls and user data for
    // the last time.
    send(p, WM_DESTROY, 0, 0);
    auto& pages = panels().pages;
    // The index is searched for after the message, since the handler may have opened or closed
    // pages.
    for (size_t i = 0; i < pages.size(); i++)
        if (pages[i].get() == p) {
            pages.erase(pages.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
}

void Interface::RegisterDlgWnd(HWND page)
{
    if (dialog_page* p = page_of(page))
        p->registered = true;
}

int Interface::UnRegisterDlgWnd(HWND page)
{
    dialog_page* p = page_of(page);
    // TRUE comes once per registration; a second call answers FALSE.
    if (!p || !p->registered)
        return FALSE;
    p->registered = false;
    return TRUE;
}

void Interface::RedrawViews(TimeValue, DWORD)
{
    panels().redraws++;
}

BOOL Interface::DoHitByNameDialog(HitByNameDlgCallback* cb)
{
    if (!cb)
        return FALSE;
    panel_state& s = panels();
    pick_dialog_record record;
    record.title = cb->dialogTitle() ? cb->dialogTitle() : "";
    record.button = cb->buttonText() ? cb->buttonText() : "";
    std::vector<INode*> offered;
    for (INode* node : scene_nodes()) {
        if (node->IsHidden() && !cb->showHiddenAndFrozen())
            continue;
        // The filter is asked only when useFilter says so, and not about hidden nodes already left
        // out.
        if (cb->useFilter() && !cb->filter(node))
            continue;
        offered.push_back(node);
        record.offered.push_back(node->GetName());
        if (cb->doCustomHilite() && cb->doHilite(node))
            record.highlighted.push_back(node->GetName());
    }
    INodeTab picked;
    if (!s.picks.empty()) {
        // One script entry answers one dialog, and names that were not offered are passed over. A
        // name given twice takes the next node of that name: with two nodes "Box01", the entry
        // Box01, Box01 picks both.
        for (const std::string& name : s.picks.front())
            for (INode* node : offered)
                if (name == node->GetName() && std::find(picked.begin(), picked.end(), node) == picked.end()) {
                    picked.push_back(node);
                    break;
                }
        // The entry is used up even when none of its names matched.
        s.picks.pop_front();
    }
    // The first in script order stays, not the first in the scene.
    if (cb->singleSelect() && picked.size() > 1)
        picked.erase(picked.begin() + 1, picked.end());
    for (INode* node : picked)
        record.picked.push_back(node->GetName());
    // Recorded before the callback runs and also for a cancelled dialog, so changes the procedure
    // makes to the table do not show in the record.
    s.pick_records.push_back(record);
    if (picked.empty())
        return FALSE;
    if (cb->useProc())
        cb->proc(picked);
    return TRUE;
}

// The host's side ---------------------------------------------------------------------

namespace max_host {

void add_dialog_resource(HINSTANCE module, int resource, const std::vector<dialog_item>& items)
{
    // A second registration under the same module and number replaces the first; open pages keep
    // their controls.
    panels().resources[{ module, resource }] = items;
}

std::vector<HWND> rollup_pages()
{
    // A copy in opening order, so the caller may close pages while walking it.
    std::vector<HWND> out;
    for (auto& p : panels().pages)
        out.push_back(p.get());
    return out;
}

HWND find_page(const char* title)
{
    for (auto& p : panels().pages)
        if (title && p->title == title)
            return p.get();
    return nullptr;
}

dialog_page* page_record(HWND page)
{
    return page_of(page);
}

dialog_control* control_record(HWND page, int id)
{
    return item_of(page, id);
}

bool click(HWND page, int id)
{
    dialog_control* c = item_of(page, id);
    if (!c || !c->enabled || (c->kind != control_kind::button && c->kind != control_kind::check_box))
        return false;
    // Flipped before the message, so the handler reads the new state.
    if (c->kind == control_kind::check_box)
        c->checked = !c->checked;
    send(page_of(page), WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), BN_CLICKED), reinterpret_cast<LPARAM>(c));
    return true;
}

namespace {

bool spin(HWND page, int id, float value, bool drag)
{
    dialog_control* c = item_of(page, id);
    if (!c || !c->enabled || c->kind != control_kind::spinner)
        return false;
    dialog_page* p = page_of(page);
    // A handle of its own on the stack, left out of the spinner count. It ends with this call, so
    // a handler must neither keep nor release it, and should tell spinners apart by id.
    ISpinnerControl handle(p, id);
    WORD w = static_cast<WORD>(id);
    auto l = reinterpret_cast<LPARAM>(&handle);
    // The old value still stands when this arrives. A drag sends BUTTONDOWN, one CHANGE with high
    // word 1, then BUTTONUP; typing sends one CHANGE with high word 0.
    if (drag)
        send(p, CC_SPINNER_BUTTONDOWN, MAKEWPARAM(w, 0), l);
    // the page may have gone in the meantime: every step looks the control up again
    if (dialog_control* again = item_of(page, id))
        store(page, *again, value);
    send(page_of(page), CC_SPINNER_CHANGE, MAKEWPARAM(w, drag ? 1 : 0), l);
    if (drag)
        send(page_of(page), CC_SPINNER_BUTTONUP, MAKEWPARAM(w, 1), l);
    return true;
}

} // namespace

bool drag_spinner(HWND page, int id, float value)
{
    return spin(page, id, value, true);
}

bool type_spinner(HWND page, int id, float value)
{
    return spin(page, id, value, false);
}

void set_keys_held(bool control, bool shift)
{
    panels().control_held = control;
    panels().shift_held = shift;
}

int spinners_held()
{
    return panels().spinners;
}

int redraw_count()
{
    return panels().redraws;
}

const std::vector<std::string>& debug_lines()
{
    // A reference to the live list: later trace lines appear in it and reset_panels empties it.
    return panels().debug;
}

void set_picks(const std::vector<std::vector<std::string>>& picks)
{
    // Entries left from an earlier script are discarded.
    panels().picks.assign(picks.begin(), picks.end());
}

const std::vector<pick_dialog_record>& pick_dialogs()
{
    return panels().pick_records;
}

} // namespace max_host
