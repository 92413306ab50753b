// The windowing and input services the engine's window layer, keyboard and console
// use, standing in headless: threads and events, per-thread message queues, windows
// of our own (no display), the named mutex (a locked file), keyboard state and
// keyboard hooks fed by a test injector, the clipboard, and GDI text output that is
// recorded instead of drawn.
#pragma once

#include "platform/win32/win32.h"

#include <string>
#include <vector>

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using BYTE = uint8_t;
using SHORT = int16_t;
using COLORREF = uint32_t;
using ATOM = uint16_t;
struct win32_object;
using HANDLE = win32_object*;
using HHOOK = win32_object*;
using HINSTANCE = void*;
using HICON = void*;
using HCURSOR = void*;
using HBRUSH = void*;
using HGDIOBJ = void*;
using HDC = void*;
using WNDPROC = LRESULT (*)(HWND, UINT, WPARAM, LPARAM);
using HOOKPROC = LRESULT (*)(int, WPARAM, LPARAM);
using LPTHREAD_START_ROUTINE = DWORD (*)(void*);

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD ERROR_ALREADY_EXISTS = 183;

// Messages.
constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_SETFOCUS = 0x0007;
constexpr UINT WM_KILLFOCUS = 0x0008;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ACTIVATEAPP = 0x001C;
constexpr UINT WM_DISPLAYCHANGE = 0x007E;
constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_SYSKEYDOWN = 0x0104;
constexpr UINT WM_SYSKEYUP = 0x0105;
constexpr UINT WM_SYSCOMMAND = 0x0112;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_QUERYNEWPALETTE = 0x030F;
constexpr UINT WM_PALETTEISCHANGING = 0x0310;
constexpr UINT WM_PALETTECHANGED = 0x0311;
constexpr UINT WM_USER = 0x0400;
constexpr WPARAM SC_SCREENSAVE = 0xF140;
constexpr WPARAM WA_INACTIVE = 0;
constexpr WPARAM WA_ACTIVE = 1;
constexpr WPARAM WA_CLICKACTIVE = 2;

// Window classes and styles.
constexpr UINT CS_VREDRAW = 0x0001;
constexpr UINT CS_HREDRAW = 0x0002;
constexpr UINT CS_BYTEALIGNCLIENT = 0x1000;
constexpr DWORD WS_POPUP = 0x80000000u;
constexpr DWORD WS_OVERLAPPEDWINDOW = 0x00CF0000u;
constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);
constexpr int SW_SHOWDEFAULT = 10;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;
// The stand-in's screen, and the size of a window made with CW_USEDEFAULT.
constexpr int WIN32_SCREEN_WIDTH = 1024;
constexpr int WIN32_SCREEN_HEIGHT = 768;
constexpr int WIN32_DEFAULT_WINDOW_WIDTH = 640;
constexpr int WIN32_DEFAULT_WINDOW_HEIGHT = 480;

struct WNDCLASSA {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

struct RECT {
    int left, top, right, bottom;
};

struct SIZE {
    int cx, cy;
};

struct PAINTSTRUCT {
    HDC hdc;
    RECT rcPaint;
};

// Threads, events, handles ---------------------------------------------------------

HANDLE CreateThread(void* security, size_t stack_size, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* thread_id);
HANDLE CreateEventA(void* security, BOOL manual_reset, BOOL initial_state, const char* name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
// Waits for a thread to end or an event to be signalled: WAIT_OBJECT_0 or WAIT_TIMEOUT.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// Closes a handle. A thread handle closed before its thread ended lets the thread run
// on (detached), as on the original platform.
BOOL CloseHandle(HANDLE handle);
DWORD GetCurrentThreadId();
DWORD GetLastError();
void SetLastError(DWORD error);

// Priorities are recorded, not applied: the stand-in never changes how Linux
// schedules. GetCurrentThread and GetCurrentProcess answer pseudo handles.
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr DWORD NORMAL_PRIORITY_CLASS = 0x20;
constexpr DWORD REALTIME_PRIORITY_CLASS = 0x100;
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
BOOL SetThreadPriority(HANDLE thread, int priority);
int GetThreadPriority(HANDLE thread);
BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
DWORD GetPriorityClass(HANDLE process);

// A named mutex held as a lock on a file named after it in the temporary folder
// (per user). When another live handle anywhere holds that name, the call answers a
// handle and GetLastError() is ERROR_ALREADY_EXISTS. The lock goes with the handle.
HANDLE CreateMutexA(void* security, BOOL initial_owner, const char* name);

// Windows and messages ------------------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA* window_class);
// A window of our own (no display). It belongs to the calling thread, whose queue
// receives its messages. Null when the class is not registered.
HWND CreateWindowExA(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND parent, void* menu, HINSTANCE instance, void* parameter);
BOOL DestroyWindow(HWND window);
BOOL ShowWindow(HWND window, int command);
// Sends WM_PAINT to the window procedure at once.
BOOL UpdateWindow(HWND window);
// Posts WM_PAINT.
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL SetWindowTextA(HWND window, const char* text);
int GetWindowTextA(HWND window, char* buffer, int size);
// The window of that class and title (either may be null for any), or null.
HWND FindWindowA(const char* class_name, const char* title);
BOOL SetForegroundWindow(HWND window);
HWND SetActiveWindow(HWND window);
HWND GetForegroundWindow();
BOOL GetClientRect(HWND window, RECT* rect);
BOOL IsWindow(HWND window);
int GetSystemMetrics(int index);
HICON LoadIconA(HINSTANCE instance, const char* name);
HCURSOR LoadCursorA(HINSTANCE instance, const char* name);
#define IDC_ARROW (reinterpret_cast<const char*>(32512))
HGDIOBJ GetStockObject(int object);
int ShowCursor(BOOL show);
BOOL ClipCursor(const RECT* rect);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Posts to the queue of the window's thread (null window: the calling thread's).
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exit_code);
// Takes the next message of the calling thread's queue, waiting for one; 0 for WM_QUIT.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last);
constexpr UINT PM_NOREMOVE = 0;
constexpr UINT PM_REMOVE = 1;
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
// Waits until the calling thread's queue holds a message.
BOOL WaitMessage();
BOOL TranslateMessage(const MSG* message);
// Calls the window procedure of the message's window.
LRESULT DispatchMessageA(const MSG* message);
// The time of the last message the calling thread took (timeGetTime's clock).
DWORD GetMessageTime();

// Keyboard state and hooks ---------------------------------------------------------

constexpr int VK_BACK = 0x08;
constexpr int VK_TAB = 0x09;
constexpr int VK_RETURN = 0x0D;
constexpr int VK_SHIFT = 0x10;
constexpr int VK_CONTROL = 0x11;
constexpr int VK_MENU = 0x12;
constexpr int VK_PAUSE = 0x13;
constexpr int VK_ESCAPE = 0x1B;
constexpr int VK_SNAPSHOT = 0x2C;
constexpr int VK_NUMLOCK = 0x90;
constexpr int WH_KEYBOARD = 2;
constexpr int HC_ACTION = 0;

// The system's key table: bit 0x80 down, bit 0x01 toggled (Num Lock on).
BOOL GetKeyboardState(BYTE* state);
BOOL SetKeyboardState(const BYTE* state);
// Bit 15 set while the key is down.
SHORT GetAsyncKeyState(int virtual_key);
// Installs a keyboard hook (WH_KEYBOARD only); the newest hook is called first.
HHOOK SetWindowsHookExA(int type, HOOKPROC procedure, HINSTANCE module, DWORD thread_id);
BOOL UnhookWindowsHookEx(HHOOK hook);
// Calls the hook after `hook` in the chain; 0 at its end.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);

// The test injector: one key press (down) or release as the keyboard driver would
// deliver it. The hooks see it first (lParam: repeat count 1, the scan code in bits
// 16 to 23, bit 24 extended, bit 29 Alt held, bit 30 previously down, bit 31
// released); a hook that answers non-zero swallows it and the call returns false.
// Otherwise the key table changes and WM_KEYDOWN / WM_KEYUP (WM_SYSKEYDOWN /
// WM_SYSKEYUP while Alt is held) is posted to the foreground window, and the call
// returns true.
bool win32_inject_key(int virtual_key, int scan_code, bool extended, bool down);

// Clipboard -----------------------------------------------------------------------

constexpr UINT CF_TEXT = 1;
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The clipboard's text as global memory (GlobalLock gives the text), or null.
HANDLE GetClipboardData(UINT format);
void* GlobalLock(HANDLE memory);
BOOL GlobalUnlock(HANDLE memory);
// Tests put text on the clipboard (null empties it).
void win32_set_clipboard_text(const char* text);
// Whether the clipboard is open now (tests check it is always closed again).
bool win32_clipboard_is_open();

// GDI text output, recorded -------------------------------------------------------

constexpr COLORREF win32_rgb(int r, int g, int b)
{
    return static_cast<COLORREF>(r | (g << 8) | (b << 16));
}
HDC GetDC(HWND window);
int ReleaseDC(HWND window, HDC dc);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HBRUSH CreateSolidBrush(COLORREF color);
BOOL DeleteObject(HGDIOBJ object);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);
COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF SetBkColor(HDC dc, COLORREF color);
int SetBkMode(HDC dc, int mode);
BOOL TextOutA(HDC dc, int x, int y, const char* text, int length);
// Every character is 8 pixels wide and 16 high.
constexpr int WIN32_CHAR_WIDTH = 8;
constexpr int WIN32_CHAR_HEIGHT = 16;
BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size);

struct win32_gdi_record {
    bool is_text;  // else a filled rectangle
    int x, y;      // text position
    RECT rect;     // filled rectangle
    COLORREF color;
    std::string text;
};
// Takes the records made since the last call.
std::vector<win32_gdi_record> win32_take_gdi_records();
