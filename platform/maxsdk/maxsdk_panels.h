// The host's windows: message boxes, the save dialog, rollup pages, spinners and the
// pick-by-name dialog.
#pragma once

#include "platform/maxsdk/maxsdk_base.h"

class INode;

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
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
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
// is used up, its name is empty or does not fit in nMaxFile. The flags act as the
// dialog's do: OFN_FILEMUSTEXIST refuses a file that is not there and
// OFN_PATHMUSTEXIST one whose folder is not there (a warning box each, then FALSE:
// the artist gives up); OFN_OVERWRITEPROMPT asks before an existing file is chosen
// (MB_YESNO, No gives FALSE).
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
