// The main window, its message thread, message listeners and the keyboard hook.
#include "qsdk/os/os_window.h"

#include "qsdk/os/key.h"
#include "qsdk/os/os.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

char mutex_name[OS_NAME_SIZE];
char class_name[OS_NAME_SIZE];
char title_text[OS_NAME_SIZE];
bool windowed = true;
// Written by the window thread and read by others; null before the window exists and after it is
// destroyed.
std::atomic<HWND> main_window{ nullptr };
HANDLE window_thread = nullptr;
DWORD window_thread_id = 0;
std::atomic<bool> started{ false };
std::atomic<bool> active{ false };
std::atomic<bool> quit{ false };
// True from the window's creation until the message loop ends; os_shutdown reads it to decide
// whether WM_DESTROY must be posted.
std::atomic<bool> thread_running{ false };
std::atomic<int> thread_priority{ THREAD_PRIORITY_NORMAL };
os_message_handler handlers[OS_MAX_MESSAGE_HANDLERS];
std::atomic<int> num_handlers{ 0 };
CRITICAL_SECTION window_section;
// Set once and kept, so a later os_start reuses the section; os_lock_window and os_unlock_window
// do nothing until then.
bool section_ready = false;
HHOOK keyboard_hook = nullptr;
HANDLE single_copy_mutex = nullptr;
std::atomic<os_paint_hook> paint_hook{ nullptr };
// Keeps a second os_start from registering os_shutdown at exit again.
bool shutdown_registered = false;

void copy_name(char* out, const char* text)
{
    std::snprintf(out, OS_NAME_SIZE, "%s", text ? text : "");
}

// Must run on the window thread, because Windows delivers a window's messages to the thread that
// created it.
bool os_create_window()
{
    WNDCLASSA wc{};
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_BYTEALIGNCLIENT;
    wc.lpfnWndProc = os_window_proc;
    wc.hIcon = LoadIconA(nullptr, "APP_ICON");
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = GetStockObject(windowed ? BLACK_BRUSH : NULL_BRUSH);
    wc.lpszClassName = class_name;
    RegisterClassA(&wc);  // a class made by an earlier start stays registered
    HWND window;
    if (windowed) {
        window = CreateWindowExA(0, class_name, title_text, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                                 CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, nullptr, nullptr);
        if (!window)
            return false;
        ShowWindow(window, SW_SHOWDEFAULT);
    } else {
        // Centres the 32 by 32 popup: on a 1920 by 1080 screen it lands at 944, 524.
        int x = (GetSystemMetrics(SM_CXSCREEN) - 32) / 2;
        int y = (GetSystemMetrics(SM_CYSCREEN) - 32) / 2;
        window = CreateWindowExA(0, class_name, title_text, WS_POPUP, x, y, 32, 32, nullptr, nullptr, nullptr,
                                 nullptr);
        if (!window)
            return false;
        ShowCursor(0);
        ClipCursor(nullptr);
        SetActiveWindow(window);
        SetForegroundWindow(window);
    }
    // Stored before UpdateWindow, which sends WM_PAINT straight to os_window_proc, so a paint hook
    // can already get the window. It is also set before the start event, after which os_start
    // reads it.
    main_window = window;
    if (windowed)
        UpdateWindow(window);
    return true;
}

DWORD os_window_thread(void* start_event)
{
    if (!os_create_window())
        return 0;  // the starter waits out its time and finds no window
    thread_running = true;
    SetEvent(static_cast<HANDLE>(start_event));
    for (;;) {
        // Waits outside the section, so os_lock_window callers are not held up while no messages
        // come.
        WaitMessage();
        EnterCriticalSection(&window_section);
        MSG message;
        // Drains the queue completely, since WaitMessage does not wake for messages that an
        // earlier peek already saw and left there. The section is held throughout, which is how
        // os_lock_window keeps the handlers out.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // A posted WM_DESTROY is only the request from os_post_quit. DestroyWindow works only
            // on the creating thread, so the real destruction happens here and sends its own
            // WM_DESTROY to os_window_proc.
            if (message.message == WM_DESTROY) {
                DestroyWindow(main_window.load());  // the procedure sees WM_DESTROY
                main_window = nullptr;
                // the section stays: other threads may be waiting for it, and it is
                // deleted only at shutdown, after this thread has been joined
                LeaveCriticalSection(&window_section);
                thread_running = false;
                return 0;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        LeaveCriticalSection(&window_section);
    }
}

} // namespace

void os_start(const char* application_name, const char* title, bool install_keyboard_hook, bool windowed_)
{
    if (started)
        return;
    windowed = windowed_;
    copy_name(mutex_name, application_name);
    copy_name(class_name, application_name);
    copy_name(title_text, title);
    quit = false;

    if (!windowed) {
        // the lock is kept for the program's life, so a later copy finds it
        single_copy_mutex = CreateMutexA(nullptr, 1, mutex_name);
        // CreateMutexA succeeds even when the mutex already exists, so only the last error tells
        // the copies apart; no other system call may come between the two.
        if (GetLastError() == ERROR_ALREADY_EXISTS) {
            if (HWND other = FindWindowA(class_name, title_text))
                SetForegroundWindow(other);
            std::exit(1);
        }
    }

    if (!section_ready) {
        InitializeCriticalSection(&window_section);
        section_ready = true;
    }
    HANDLE start_event = CreateEventA(nullptr, 0, 0, nullptr);
    window_thread = CreateThread(nullptr, 0, os_window_thread, start_event, 0, &window_thread_id);
    WaitForSingleObject(start_event, OS_START_WAIT_MS);
    CloseHandle(start_event);
    started = main_window.load() != nullptr;

    if (install_keyboard_hook)
        keyboard_hook = SetWindowsHookExA(WH_KEYBOARD, os_keyboard_hook, nullptr, 0);
    if (!shutdown_registered) {
        shutdown_registered = true;
        win32_atexit(os_shutdown);
    }
}

bool os_is_started()
{
    return started;
}

HWND os_get_window()
{
    return main_window;
}

bool os_is_active()
{
    return active;
}

bool os_is_quit()
{
    return quit;
}

bool os_add_message_handler(os_message_handler handler)
{
    if (!handler)
        return false;
    int n = num_handlers.load();
    // a handler registered again (a module started once more) is called once a message
    for (int i = 0; i < n; i++)
        if (handlers[i] == handler)
            return true;
    // A full table refuses the handler, but one that is already registered still gets true from
    // the loop above.
    if (n >= OS_MAX_MESSAGE_HANDLERS)
        return false;
    handlers[n] = handler;
    num_handlers = n + 1;  // published after the slot is written
    return true;
}

void os_set_title(const char* title)
{
    // The copy is kept even without a window, so os_get_title answers the new text either way.
    copy_name(title_text, title);
    if (HWND window = main_window.load())
        SetWindowTextA(window, title_text);
}

const char* os_get_title()
{
    return title_text;
}

void os_lock_window()
{
    // A critical section can be entered again by its owner, so a handler running on the window
    // thread may call this too. Each lock needs its own unlock.
    if (section_ready)
        EnterCriticalSection(&window_section);
}

void os_unlock_window()
{
    if (section_ready)
        LeaveCriticalSection(&window_section);
}

void os_post_quit()
{
    // Posts instead of destroying directly, so any thread may call it; the message loop does the
    // rest.
    if (HWND window = main_window.load())
        PostMessageA(window, WM_DESTROY, 0, 0);
}

void os_sleep(int milliseconds)
{
    // A negative time would become a huge unsigned wait, so it is treated as 0.
    Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0);
}

// Joins the window thread before clearing the state, so no handler is running when the count drops
// to 0. The caller must not be the window thread, which would wait for itself, nor hold
// os_lock_window, which the loop needs to reach WM_DESTROY. Released handles are nulled, so the
// call at exit after an explicit one finds nothing left to release.
void os_shutdown()
{
    if (window_thread) {
        if (thread_running)
            os_post_quit();
        // a thread that never made its window has already ended
        WaitForSingleObject(window_thread, INFINITE);
        CloseHandle(window_thread);
        window_thread = nullptr;
    }
    if (keyboard_hook) {
        UnhookWindowsHookEx(keyboard_hook);
        keyboard_hook = nullptr;
    }
    if (single_copy_mutex) {
        CloseHandle(single_copy_mutex);
        single_copy_mutex = nullptr;
    }
    main_window = nullptr;
    started = false;
    // Modules have to register their handlers again after a restart.
    num_handlers = 0;
}

void os_set_paint_hook(os_paint_hook hook)
{
    paint_hook = hook;
}

int os_window_thread_priority()
{
    return thread_priority;
}

// A nonzero return swallows the key. Bit 29 of lParam says that Alt is held; Ctrl has no such bit,
// so its present state is asked for.
LRESULT os_keyboard_hook(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HC_ACTION) {
        bool alt = (static_cast<uint32_t>(lParam) & (1u << 29)) != 0;
        bool ctrl = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0;
        if (wParam == VK_ESCAPE && ctrl)
            return 1;  // Ctrl+Esc
        if ((wParam == VK_ESCAPE || wParam == VK_TAB) && alt)
            return 1;  // Alt+Esc, Alt+Tab
    }
    return CallNextHookEx(keyboard_hook, code, wParam, lParam);
}

// The handlers run first and cannot stop a message, so a registered key_message_handler has
// updated the key states before the default case asks for Alt.
LRESULT os_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    int n = num_handlers.load();
    for (int i = 0; i < n; i++)
        handlers[i](message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
    case WM_CLOSE:
    case WM_QUIT:
        // Only records the request: returning 0 to WM_CLOSE keeps the default procedure from
        // destroying the window, which stays until WM_DESTROY is posted.
        quit = true;
        return 0;
    case WM_ACTIVATE:
    case WM_ACTIVATEAPP: {
        // WM_ACTIVATE keeps the state in the low word and a minimized flag in the high word, hence
        // the mask.
        bool now_active = message == WM_ACTIVATEAPP ? wParam != 0
                                                    : ((wParam & 0xFFFF) == WA_ACTIVE || (wParam & 0xFFFF) == WA_CLICKACTIVE);
        // One switch can bring both messages; the exchange lets only a real change touch the
        // thread priority.
        if (now_active != active.exchange(now_active)) {
            int priority = now_active ? THREAD_PRIORITY_HIGHEST : THREAD_PRIORITY_NORMAL;
            SetThreadPriority(GetCurrentThread(), priority);
            thread_priority = priority;
        }
        return 0;
    }
    case WM_PAINT:
        if (windowed) {
            if (os_paint_hook hook = paint_hook.load())
                hook();
        }
        return 0;
    case WM_DISPLAYCHANGE:
    case WM_PALETTEISCHANGING:
    case WM_PALETTECHANGED:
    // Answering the system keys here keeps the default procedure from acting on them, for example
    // closing the window on Alt+F4.
    case WM_SYSKEYDOWN:
    case WM_SYSKEYUP:
    case WM_TIMER:
        return 0;
    case WM_QUERYNEWPALETTE:
        return 1;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits of wParam internally, so they are masked off before
        // comparing.
        if ((wParam & 0xFFF0) == SC_SCREENSAVE)
            return 0;  // the screen saver never starts
        return DefWindowProcA(window, message, wParam, lParam);
    default:
        // Drops the remaining messages while Alt is down, such as the WM_SYSCHAR of Alt with a
        // letter, which could otherwise reach the window menu.
        if (key_is_down(KEY_LALT) || key_is_down(KEY_RALT))
            return 0;
        return DefWindowProcA(window, message, wParam, lParam);
    }
}
