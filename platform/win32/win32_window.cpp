// Threads, message queues, windows, the named mutex, keyboard state and hooks, the
// clipboard and recorded GDI output, all in process and headless.
#include "platform/win32/win32_window.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace {

// Models threads, events, windows, messages, hooks, clipboard and drawing with in-process data, so
// nothing reaches a display. Handles are pointers to win32_object records tagged with a kind, and
// window handles point to window_record entries. PostMessageA and win32_inject_key append to a
// queue per thread id, from which GetMessageA takes messages for DispatchMessageA to pass to the
// window's procedure. One non-recursive mutex, window_lock, guards queues, windows, classes, hooks
// and keys, so window and hook procedures are called only after it is released. Drawing calls add
// to a list that win32_take_gdi_records empties.
struct thread_state {
    std::mutex lock;
    std::condition_variable done_signal;
    bool done = false;
    DWORD id = 0;
    int priority = THREAD_PRIORITY_NORMAL;
};

// A manual-reset event stays signalled until ResetEvent; otherwise the first waiter to get through
// clears it. Both flags belong to `lock` once the event is shared.
struct event_state {
    std::mutex lock;
    std::condition_variable signal;
    bool signalled = false;
    bool manual_reset = false;
};

} // namespace

// One record serves each kind of handle, and `kind` decides which members mean something: THREAD
// uses thread and runner, EVENT event, MUTEX lock_fd, HOOK hook and MEMORY memory. Check the kind
// before touching a member, since the pointers are null in the other kinds.
struct win32_object {
    enum kind_t { THREAD, EVENT, MUTEX, HOOK, MEMORY, PSEUDO_THREAD, PSEUDO_PROCESS };
    explicit win32_object(kind_t k) : kind(k) {}
    kind_t kind;
    // Shared with the running thread itself, so the state survives a handle that is closed early.
    std::shared_ptr<thread_state> thread;
    std::thread runner;
    std::shared_ptr<event_state> event;
    // Stays -1 for an unnamed mutex, which has no lock file.
    int lock_fd = -1;
    HOOKPROC hook = nullptr;
    std::string memory;
};

namespace {

// Ids start at 1 because 0 in this_thread_id means that none has been given yet.
std::atomic<DWORD> next_thread_id{ 1 };
thread_local DWORD this_thread_id = 0;
thread_local std::shared_ptr<thread_state> this_thread_state;
thread_local DWORD last_error = 0;
thread_local DWORD last_message_time = 0;
// The pseudo handles are static objects recognised by address. CloseHandle refuses them, since
// they must not be deleted.
win32_object pseudo_thread(win32_object::PSEUDO_THREAD);
win32_object pseudo_process(win32_object::PSEUDO_PROCESS);
std::atomic<DWORD> priority_class{ NORMAL_PRIORITY_CLASS };

// Numbers a thread on first use. That covers threads not started by CreateThread, such as the main
// one; CreateThread sets the id before the thread's own code runs.
DWORD current_id()
{
    if (this_thread_id == 0)
        this_thread_id = next_thread_id++;
    return this_thread_id;
}

// Builds a state on demand for a thread that CreateThread did not start, so that priorities work
// through GetCurrentThread there too.
std::shared_ptr<thread_state> current_state()
{
    if (!this_thread_state) {
        this_thread_state = std::make_shared<thread_state>();
        this_thread_state->id = current_id();
    }
    return this_thread_state;
}

// Message queues, one per thread id, and the windows.
struct window_record {
    std::string class_name;
    std::string title;
    DWORD style = 0;
    RECT rect{};
    WNDPROC procedure = nullptr;
    DWORD thread = 0;
    // DestroyWindow clears this but leaves the record in `windows`. The address is therefore not
    // reused, and an old handle cannot come to mean a newer window.
    bool alive = true;
};

struct queue {
    std::deque<MSG> messages;
    std::condition_variable arrived;
};

std::mutex window_lock;  // the queues, windows, classes, hooks and key table
// References to map entries stay valid while other threads add queues, which WaitMessage needs as
// it holds one while it sleeps.
std::map<DWORD, queue> queues;
std::map<std::string, WNDCLASSA> classes;  // by lower-case name
std::vector<std::unique_ptr<window_record>> windows;
HWND foreground = nullptr;
std::vector<win32_object*> hooks;  // oldest first
BYTE key_table[256];

std::string lower(const char* text)
{
    std::string s = text ? text : "";
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Compares addresses without following the handle, so a null, foreign or destroyed window gives
// null. The caller must hold window_lock, and the result is good only as long as it does.
window_record* find_window(HWND window)
{
    for (auto& w : windows)
        if (w.get() == window && w->alive)
            return w.get();
    return nullptr;
}

// The caller must hold window_lock. A queue comes into being with its first message, so messages
// posted before a thread first looks are waiting for it.
void post_locked(DWORD thread, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    queue& q = queues[thread];
    q.messages.push_back({ window, message, wParam, lParam, timeGetTime() });
    q.arrived.notify_all();
}

// Clipboard and GDI.
std::mutex clipboard_lock;
// Separates "no text" from "empty text": win32_set_clipboard_text with "" still lets
// GetClipboardData return a handle, with null it does not.
bool clipboard_has_text = false;
std::string clipboard_text;
bool clipboard_open = false;
win32_object clipboard_memory(win32_object::MEMORY);

std::mutex gdi_lock;
std::vector<win32_gdi_record> gdi_records;
COLORREF text_color = 0;

COLORREF brush_color(HBRUSH brush)
{
    // a solid brush carries its colour + 1 as its value; stock brushes are small
    uintptr_t v = reinterpret_cast<uintptr_t>(brush);
    // CreateSolidBrush adds 0x101, so black (0) travels as 0x101 and comes back as 0. Stock
    // objects are their index plus one, and values up to 0x100 are read as colour 0.
    return v > 0x100 ? static_cast<COLORREF>(v - 0x101) : 0;
}

} // namespace

// Threads, events, handles ---------------------------------------------------------

HANDLE CreateThread(void*, size_t, LPTHREAD_START_ROUTINE start, void* parameter, DWORD, DWORD* thread_id)
{
    if (!start)
        return nullptr;
    auto state = std::make_shared<thread_state>();
    // The id is chosen before the thread starts, so the caller and the new thread agree on it.
    state->id = next_thread_id++;
    auto* object = new win32_object(win32_object::THREAD);
    object->thread = state;
    // The thread starts at once. It captures the shared state and not `object`, which CloseHandle
    // may delete while the thread is still running.
    object->runner = std::thread([state, start, parameter] {
        this_thread_id = state->id;
        this_thread_state = state;
        start(parameter);
        {
            // The queue and its unread messages go before `done` is set, so whoever waits for the
            // thread finds them already gone.
            std::lock_guard<std::mutex> guard(window_lock);
            queues.erase(state->id);
        }
        std::lock_guard<std::mutex> guard(state->lock);
        state->done = true;
        state->done_signal.notify_all();
    });
    if (thread_id)
        *thread_id = state->id;
    return object;
}

HANDLE CreateEventA(void*, BOOL manual_reset, BOOL initial_state, const char*)
{
    auto* object = new win32_object(win32_object::EVENT);
    object->event = std::make_shared<event_state>();
    object->event->manual_reset = manual_reset != 0;
    object->event->signalled = initial_state != 0;
    return object;
}

BOOL SetEvent(HANDLE event)
{
    if (!event || event->kind != win32_object::EVENT)
        return 0;
    std::lock_guard<std::mutex> guard(event->event->lock);
    event->event->signalled = true;
    // Wakes all waiters. With an auto-reset event the first to get the lock clears the flag, and
    // the others find it false and sleep on.
    event->event->signal.notify_all();
    return 1;
}

BOOL ResetEvent(HANDLE event)
{
    if (!event || event->kind != win32_object::EVENT)
        return 0;
    std::lock_guard<std::mutex> guard(event->event->lock);
    event->event->signalled = false;
    return 1;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds)
{
    if (!handle)
        return WAIT_FAILED;
    // Fixed once, so that spurious wake-ups do not lengthen the wait. With 0 milliseconds the
    // state is merely polled.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    // Waits for the `done` flag and leaves the std::thread unjoined; joining is CloseHandle's
    // part, so several threads can wait on one handle.
    if (handle->kind == win32_object::THREAD) {
        std::unique_lock<std::mutex> guard(handle->thread->lock);
        auto ended = [&] { return handle->thread->done; };
        if (milliseconds == INFINITE)
            handle->thread->done_signal.wait(guard, ended);
        else if (!handle->thread->done_signal.wait_until(guard, deadline, ended))
            return WAIT_TIMEOUT;
        return WAIT_OBJECT_0;
    }
    if (handle->kind == win32_object::EVENT) {
        event_state& e = *handle->event;
        std::unique_lock<std::mutex> guard(e.lock);
        auto set = [&] { return e.signalled; };
        if (milliseconds == INFINITE)
            e.signal.wait(guard, set);
        else if (!e.signal.wait_until(guard, deadline, set))
            return WAIT_TIMEOUT;
        // Cleared under the same lock that saw it set, so one SetEvent lets a single waiter pass.
        if (!e.manual_reset)
            e.signalled = false;
        return WAIT_OBJECT_0;
    }
    return WAIT_FAILED;
}

BOOL CloseHandle(HANDLE handle)
{
    if (!handle || handle == &pseudo_thread || handle == &pseudo_process || handle == &clipboard_memory)
        return 0;
    // Destroying a joinable std::thread terminates the program, so it is joined or detached first.
    // Once `done` is set the thread has left its start routine and the join is brief; a thread
    // still running, perhaps the caller itself, is detached and goes on.
    if (handle->kind == win32_object::THREAD && handle->runner.joinable()) {
        bool done;
        {
            std::lock_guard<std::mutex> guard(handle->thread->lock);
            done = handle->thread->done;
        }
        if (done)
            handle->runner.join();
        else
            handle->runner.detach();
    }
    if (handle->kind == win32_object::MUTEX && handle->lock_fd >= 0)
        close(handle->lock_fd);  // the lock goes with the descriptor
    delete handle;
    return 1;
}

DWORD GetCurrentThreadId()
{
    return current_id();
}

DWORD GetLastError()
{
    return last_error;
}

void SetLastError(DWORD error)
{
    last_error = error;
}

HANDLE GetCurrentThread()
{
    return &pseudo_thread;
}

HANDLE GetCurrentProcess()
{
    return &pseudo_process;
}

// The priority is only remembered for GetThreadPriority; the scheduler is not told.
BOOL SetThreadPriority(HANDLE thread, int priority)
{
    if (thread == &pseudo_thread)
        current_state()->priority = priority;
    else if (thread && thread->kind == win32_object::THREAD)
        thread->thread->priority = priority;
    else
        return 0;
    return 1;
}

int GetThreadPriority(HANDLE thread)
{
    if (thread == &pseudo_thread)
        return current_state()->priority;
    if (thread && thread->kind == win32_object::THREAD)
        return thread->thread->priority;
    return THREAD_PRIORITY_NORMAL;
}

BOOL SetPriorityClass(HANDLE process, DWORD value)
{
    if (process != &pseudo_process)
        return 0;
    priority_class = value;
    return 1;
}

DWORD GetPriorityClass(HANDLE process)
{
    return process == &pseudo_process ? priority_class.load() : 0;
}

// Represents a named mutex by an exclusive flock on a file in /tmp that carries the user id and
// the name. The kernel drops the lock when the holder ends, even by a crash, so a file left behind
// blocks nobody. A handle is returned whether or not the name was taken.
HANDLE CreateMutexA(void*, BOOL, const char* name)
{
    auto* object = new win32_object(win32_object::MUTEX);
    // Cleared first, because GetLastError is the only sign by which the caller can tell a new name
    // from one already held.
    SetLastError(0);
    if (!name || !*name)
        return object;
    std::string file = "/tmp/tarn-mutex-" + std::to_string(getuid()) + "-";
    // Keeps slashes and other special characters out of the path: "Global\Tool 1" becomes
    // "Global_Tool_1".
    for (const char* p = name; *p; p++)
        file += (std::isalnum(static_cast<unsigned char>(*p)) || *p == '-' || *p == '_') ? *p : '_';
    // O_CLOEXEC keeps a program started from here from inheriting the descriptor, which would hold
    // the lock after this process has ended.
    object->lock_fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // LOCK_NB answers at once instead of waiting. The lock belongs to this particular open, so a
    // second handle to the name conflicts within one process as well.
    if (object->lock_fd >= 0 && flock(object->lock_fd, LOCK_EX | LOCK_NB) != 0)
        SetLastError(ERROR_ALREADY_EXISTS);  // another live handle holds the name
    return object;
}

// Windows and messages ------------------------------------------------------------

ATOM RegisterClassA(const WNDCLASSA* window_class)
{
    if (!window_class || !window_class->lpszClassName || !window_class->lpfnWndProc)
        return 0;
    std::lock_guard<std::mutex> guard(window_lock);
    std::string name = lower(window_class->lpszClassName);
    // Names are compared in lower case, so registering "Main" after "MAIN" fails.
    if (classes.count(name))
        return 0;
    classes[name] = *window_class;
    // The count already includes the new class: the first one gets 1.
    return static_cast<ATOM>(classes.size());
}

HWND CreateWindowExA(DWORD, const char* class_name, const char* title, DWORD style, int x, int y, int width,
                     int height, HWND, void*, HINSTANCE, void*)
{
    std::lock_guard<std::mutex> guard(window_lock);
    auto found = classes.find(lower(class_name));
    if (found == classes.end())
        return nullptr;
    auto w = std::make_unique<window_record>();
    w->class_name = class_name;
    w->title = title ? title : "";
    w->style = style;
    // A default x also sets y, and a default width also sets the height, so the caller's y or
    // height is then ignored.
    if (x == CW_USEDEFAULT)
        x = y = 0;
    if (width == CW_USEDEFAULT) {
        width = WIN32_DEFAULT_WINDOW_WIDTH;
        height = WIN32_DEFAULT_WINDOW_HEIGHT;
    }
    // Stored as edges, not sizes: x 10 and width 640 give a right edge of 650.
    w->rect = { x, y, x + width, y + height };
    w->procedure = found->second.lpfnWndProc;
    // Ties the window to its creator, whose queue receives the messages posted to it.
    w->thread = current_id();
    // Taken before the move. The record stays at its heap address when the vector grows, so the
    // handle remains valid.
    HWND handle = w.get();
    windows.push_back(std::move(w));
    foreground = handle;
    return handle;
}

BOOL DestroyWindow(HWND window)
{
    WNDPROC procedure;
    {
        std::lock_guard<std::mutex> guard(window_lock);
        window_record* w = find_window(window);
        if (!w)
            return 0;
        procedure = w->procedure;
    }
    // The window is still alive here, so the procedure can use its handle. The lock is free
    // because the procedure may call back, for instance PostQuitMessage, which takes it again.
    procedure(window, WM_DESTROY, 0, 0);
    std::lock_guard<std::mutex> guard(window_lock);
    // Looked up afresh, since things may have changed while the lock was free.
    if (window_record* w = find_window(window))
        w->alive = false;
    if (foreground == window)
        foreground = nullptr;
    return 1;
}

BOOL ShowWindow(HWND window, int)
{
    // There is nothing to show, so the result only tells whether the window exists.
    std::lock_guard<std::mutex> guard(window_lock);
    return find_window(window) != nullptr;
}

BOOL UpdateWindow(HWND window)
{
    WNDPROC procedure;
    {
        std::lock_guard<std::mutex> guard(window_lock);
        window_record* w = find_window(window);
        if (!w)
            return 0;
        procedure = w->procedure;
    }
    // Paints at once on the calling thread, past the queue, unlike InvalidateRect, which posts the
    // message.
    procedure(window, WM_PAINT, 0, 0);
    return 1;
}

BOOL InvalidateRect(HWND window, const RECT*, BOOL)
{
    // The rectangle is not kept, and each call queues a WM_PAINT of its own.
    return PostMessageA(window, WM_PAINT, 0, 0);
}

BOOL SetWindowTextA(HWND window, const char* text)
{
    std::lock_guard<std::mutex> guard(window_lock);
    window_record* w = find_window(window);
    if (!w)
        return 0;
    w->title = text ? text : "";
    return 1;
}

int GetWindowTextA(HWND window, char* buffer, int size)
{
    std::lock_guard<std::mutex> guard(window_lock);
    window_record* w = find_window(window);
    if (!w || !buffer || size < 1)
        return 0;
    // Cuts the title to fit, and the result counts what was copied: with size 5, "Tarnhold"
    // becomes "Tarn" and gives 4.
    std::snprintf(buffer, static_cast<size_t>(size), "%s", w->title.c_str());
    return static_cast<int>(std::strlen(buffer));
}

// Returns the oldest living window that matches. A null class or title matches anything; the class
// is compared without regard to case, the title exactly.
HWND FindWindowA(const char* class_name, const char* title)
{
    std::lock_guard<std::mutex> guard(window_lock);
    for (auto& w : windows) {
        if (!w->alive)
            continue;
        if (class_name && strcasecmp(w->class_name.c_str(), class_name) != 0)
            continue;
        if (title && w->title != title)
            continue;
        return w.get();
    }
    return nullptr;
}

BOOL SetForegroundWindow(HWND window)
{
    std::lock_guard<std::mutex> guard(window_lock);
    if (!find_window(window))
        return 0;
    foreground = window;
    return 1;
}

// Shares `foreground` with SetForegroundWindow. An unknown window changes nothing, and the
// previous one is returned either way.
HWND SetActiveWindow(HWND window)
{
    std::lock_guard<std::mutex> guard(window_lock);
    HWND previous = foreground;
    if (find_window(window))
        foreground = window;
    return previous;
}

HWND GetForegroundWindow()
{
    std::lock_guard<std::mutex> guard(window_lock);
    return foreground;
}

// Gives the window's whole size moved to the origin; nothing is taken off for a border or title
// bar.
BOOL GetClientRect(HWND window, RECT* rect)
{
    std::lock_guard<std::mutex> guard(window_lock);
    window_record* w = find_window(window);
    if (!w || !rect)
        return 0;
    *rect = { 0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top };
    return 1;
}

BOOL IsWindow(HWND window)
{
    std::lock_guard<std::mutex> guard(window_lock);
    return find_window(window) != nullptr;
}

int GetSystemMetrics(int index)
{
    return index == SM_CXSCREEN ? WIN32_SCREEN_WIDTH : index == SM_CYSCREEN ? WIN32_SCREEN_HEIGHT : 0;
}

HICON LoadIconA(HINSTANCE, const char*)
{
    return &pseudo_process;  // any non-null value: there is nothing to draw
}

HCURSOR LoadCursorA(HINSTANCE, const char*)
{
    return &pseudo_process;
}

HGDIOBJ GetStockObject(int object)
{
    // The added one keeps object 0 from looking like a null handle.
    return reinterpret_cast<HGDIOBJ>(static_cast<uintptr_t>(object + 1));
}

int ShowCursor(BOOL show)
{
    static std::atomic<int> count{ 0 };
    return show ? ++count : --count;
}

BOOL ClipCursor(const RECT*)
{
    return 1;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM)
{
    return 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    std::lock_guard<std::mutex> guard(window_lock);
    // Without a window the message goes to the calling thread's own queue, which PostQuitMessage
    // relies on.
    DWORD thread = current_id();
    if (window) {
        window_record* w = find_window(window);
        if (!w)
            return 0;
        thread = w->thread;
    }
    post_locked(thread, window, message, wParam, lParam);
    return 1;
}

void PostQuitMessage(int exit_code)
{
    // WM_QUIT lines up behind what is already queued, so earlier messages are still handled before
    // the loop ends, and only the calling thread's loop ends.
    PostMessageA(nullptr, WM_QUIT, static_cast<WPARAM>(exit_code), 0);
}

// Takes the oldest message of the calling thread; the window and range filters are not applied.
// Without PM_REMOVE the message stays and the next call returns it again.
BOOL PeekMessageA(MSG* message, HWND, UINT, UINT, UINT remove)
{
    std::lock_guard<std::mutex> guard(window_lock);
    queue& q = queues[current_id()];
    if (q.messages.empty())
        return 0;
    *message = q.messages.front();
    if (remove & PM_REMOVE)
        q.messages.pop_front();
    last_message_time = message->time;
    return 1;
}

BOOL WaitMessage()
{
    std::unique_lock<std::mutex> guard(window_lock);
    queue& q = queues[current_id()];
    // The wait releases window_lock while asleep, without which no thread could post. A message
    // that is already queued ends it at once.
    q.arrived.wait(guard, [&] { return !q.messages.empty(); });
    return 1;
}

// Alternates between taking and sleeping until a message is there. WM_QUIT is removed and stored
// like the others but returns 0, which ends the usual loop.
BOOL GetMessageA(MSG* message, HWND window, UINT first, UINT last)
{
    for (;;) {
        if (PeekMessageA(message, window, first, last, PM_REMOVE))
            return message->message != WM_QUIT;
        WaitMessage();
    }
}

BOOL TranslateMessage(const MSG*)
{
    return 0;
}

LRESULT DispatchMessageA(const MSG* message)
{
    WNDPROC procedure;
    {
        std::lock_guard<std::mutex> guard(window_lock);
        // A message without a window, such as WM_QUIT, or for one destroyed since it was posted,
        // finds no record and is dropped.
        window_record* w = find_window(message->hwnd);
        if (!w)
            return 0;
        procedure = w->procedure;
    }
    return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

DWORD GetMessageTime()
{
    return last_message_time;
}

// Keyboard state and hooks ---------------------------------------------------------

BOOL GetKeyboardState(BYTE* state)
{
    if (!state)
        return 0;
    std::lock_guard<std::mutex> guard(window_lock);
    std::memcpy(state, key_table, sizeof(key_table));
    return 1;
}

BOOL SetKeyboardState(const BYTE* state)
{
    if (!state)
        return 0;
    std::lock_guard<std::mutex> guard(window_lock);
    std::memcpy(key_table, state, sizeof(key_table));
    return 1;
}

SHORT GetAsyncKeyState(int virtual_key)
{
    if (virtual_key < 0 || virtual_key > 255)
        return 0;
    std::lock_guard<std::mutex> guard(window_lock);
    // Bit 0x80 of a table entry means that the key is down. It moves to the sign bit of the
    // result, so a held key reads as negative; the toggle bit is not passed on.
    return (key_table[virtual_key] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

HHOOK SetWindowsHookExA(int type, HOOKPROC procedure, HINSTANCE, DWORD)
{
    // Only keyboard hooks are offered. The thread argument is not used, so a hook sees the
    // injected keys of all threads.
    if (type != WH_KEYBOARD || !procedure)
        return nullptr;
    auto* hook = new win32_object(win32_object::HOOK);
    hook->hook = procedure;
    std::lock_guard<std::mutex> guard(window_lock);
    hooks.push_back(hook);
    return hook;
}

BOOL UnhookWindowsHookEx(HHOOK hook)
{
    std::lock_guard<std::mutex> guard(window_lock);
    for (size_t i = 0; i < hooks.size(); i++) {
        // The handle is compared by address before it is deleted, so one already removed gives 0
        // without being touched.
        if (hooks[i] == hook) {
            hooks.erase(hooks.begin() + static_cast<std::ptrdiff_t>(i));
            delete hook;
            return 1;
        }
    }
    return 0;
}

// With hooks A and then B installed, B runs first, its call here reaches A, and A's call finds
// nothing older and returns 0. The procedure is copied under the lock and run after it, since it
// will usually call this function itself.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam)
{
    HOOKPROC next = nullptr;
    {
        std::lock_guard<std::mutex> guard(window_lock);
        // the chain runs newest first: the next one is the one installed before
        for (size_t i = hooks.size(); i-- > 0;) {
            if (hooks[i] == hook) {
                if (i > 0)
                    next = hooks[i - 1]->hook;
                break;
            }
        }
    }
    return next ? next(code, wParam, lParam) : 0;
}

// Plays one key press or release. The newest hook sees it before the key table changes, and a
// non-zero answer from it swallows the key: no table change, no message, and false. Otherwise the
// table is updated and the message goes to the foreground window's thread. True is returned even
// when there is no such window.
bool win32_inject_key(int virtual_key, int scan_code, bool extended, bool down)
{
    if (virtual_key < 0 || virtual_key > 255)
        return false;
    HOOKPROC first = nullptr;
    LPARAM lParam;
    {
        std::lock_guard<std::mutex> guard(window_lock);
        bool was_down = (key_table[virtual_key] & 0x80) != 0;
        // For the Alt key itself the new state counts, for other keys whether Alt is held.
        bool alt = virtual_key == VK_MENU ? down : (key_table[VK_MENU] & 0x80) != 0;
        // Packs the layout of Windows key messages: repeat count 1, scan code from bit 16,
        // extended key in bit 24, Alt in 29, previous state in 30 and release in 31. Scan code
        // 0x1E gives 0x001E0001 when first pressed and 0xC01E0001 when released.
        uint32_t bits = 1u | (static_cast<uint32_t>(scan_code & 0xFF) << 16) | (extended ? 1u << 24 : 0) |
                        (alt ? 1u << 29 : 0) | (was_down ? 1u << 30 : 0) | (down ? 0 : 1u << 31);
        // Passing through int32_t carries bit 31 into a wider LPARAM as its sign, so a release is
        // negative.
        lParam = static_cast<LPARAM>(static_cast<int32_t>(bits));
        if (!hooks.empty())
            first = hooks.back()->hook;
    }
    if (first && first(HC_ACTION, static_cast<WPARAM>(virtual_key), lParam) != 0)
        return false;
    std::lock_guard<std::mutex> guard(window_lock);
    // Read again, because the hook ran without the lock and may have called SetKeyboardState.
    bool was_down = (key_table[virtual_key] & 0x80) != 0;
    if (down) {
        // The toggle bit flips only when the key was up, so repeats of a held key leave it alone.
        // From 0x00 a press gives 0x81, the release 0x01 and the next press 0x80.
        if (!was_down)
            key_table[virtual_key] ^= 0x01;
        key_table[virtual_key] |= 0x80;
    } else {
        key_table[virtual_key] &= static_cast<BYTE>(~0x80);
    }
    // When Alt itself is released its table bit is already clear, so the second test is what still
    // makes this a WM_SYSKEYUP.
    bool alt = (key_table[VK_MENU] & 0x80) != 0 || (virtual_key == VK_MENU);
    UINT message = alt ? (down ? WM_SYSKEYDOWN : WM_SYSKEYUP) : (down ? WM_KEYDOWN : WM_KEYUP);
    if (window_record* w = find_window(foreground))
        post_locked(w->thread, foreground, message, static_cast<WPARAM>(virtual_key), lParam);
    return true;
}

// Clipboard -----------------------------------------------------------------------

BOOL OpenClipboard(HWND)
{
    std::lock_guard<std::mutex> guard(clipboard_lock);
    // One opening at a time for the whole process, with no owner recorded: a second call fails
    // even on the same thread.
    if (clipboard_open)
        return 0;
    clipboard_open = true;
    return 1;
}

BOOL CloseClipboard()
{
    std::lock_guard<std::mutex> guard(clipboard_lock);
    bool was_open = clipboard_open;
    clipboard_open = false;
    return was_open;
}

BOOL EmptyClipboard()
{
    std::lock_guard<std::mutex> guard(clipboard_lock);
    if (!clipboard_open)
        return 0;
    clipboard_has_text = false;
    clipboard_text.clear();
    return 1;
}

HANDLE GetClipboardData(UINT format)
{
    std::lock_guard<std::mutex> guard(clipboard_lock);
    if (!clipboard_open || format != CF_TEXT || !clipboard_has_text)
        return nullptr;
    // Copies the text into the one shared memory object. A pointer from GlobalLock thus keeps its
    // contents when the clipboard changes, but the next successful call here overwrites them.
    clipboard_memory.memory = clipboard_text;
    return &clipboard_memory;
}

void* GlobalLock(HANDLE memory)
{
    if (!memory || memory->kind != win32_object::MEMORY)
        return nullptr;
    // Points into the object's own string and counts no locks, so GlobalUnlock has nothing to
    // undo.
    return memory->memory.data();
}

BOOL GlobalUnlock(HANDLE memory)
{
    return memory && memory->kind == win32_object::MEMORY;
}

void win32_set_clipboard_text(const char* text)
{
    std::lock_guard<std::mutex> guard(clipboard_lock);
    clipboard_has_text = text != nullptr;
    clipboard_text = text ? text : "";
}

bool win32_clipboard_is_open()
{
    std::lock_guard<std::mutex> guard(clipboard_lock);
    return clipboard_open;
}

// GDI -----------------------------------------------------------------------------

HDC GetDC(HWND window)
{
    // The window handle doubles as its device context. FillRect and TextOutA ignore it, so the
    // output of all windows goes into one list.
    return window;
}

int ReleaseDC(HWND, HDC)
{
    return 1;
}

HDC BeginPaint(HWND window, PAINTSTRUCT* paint)
{
    if (paint) {
        paint->hdc = window;
        GetClientRect(window, &paint->rcPaint);
    }
    return window;
}

BOOL EndPaint(HWND, const PAINTSTRUCT*)
{
    return 1;
}

HBRUSH CreateSolidBrush(COLORREF color)
{
    return reinterpret_cast<HBRUSH>(static_cast<uintptr_t>(color) + 0x101);
}

BOOL DeleteObject(HGDIOBJ)
{
    return 1;
}

int FillRect(HDC, const RECT* rect, HBRUSH brush)
{
    if (!rect)
        return 0;
    std::lock_guard<std::mutex> guard(gdi_lock);
    gdi_records.push_back({ false, 0, 0, *rect, brush_color(brush), {} });
    return 1;
}

COLORREF SetTextColor(HDC, COLORREF color)
{
    std::lock_guard<std::mutex> guard(gdi_lock);
    // One colour serves all device contexts; TextOutA stores the current value with each text, so
    // later changes leave earlier records alone.
    COLORREF previous = text_color;
    text_color = color;
    return previous;
}

COLORREF SetBkColor(HDC, COLORREF color)
{
    return color;
}

int SetBkMode(HDC, int mode)
{
    return mode;
}

BOOL TextOutA(HDC, int x, int y, const char* text, int length)
{
    if (!text || length < 0)
        return 0;
    std::lock_guard<std::mutex> guard(gdi_lock);
    // The length alone decides how much is copied, so the text needs no terminator.
    gdi_records.push_back({ true, x, y, {}, text_color, std::string(text, static_cast<size_t>(length)) });
    return 1;
}

BOOL GetTextExtentPoint32A(HDC, const char*, int length, SIZE* size)
{
    if (!size)
        return 0;
    // Each character has the same fixed width, so the text itself is not read; a negative length
    // counts as 0.
    size->cx = WIN32_CHAR_WIDTH * (length > 0 ? length : 0);
    size->cy = WIN32_CHAR_HEIGHT;
    return 1;
}

std::vector<win32_gdi_record> win32_take_gdi_records()
{
    std::lock_guard<std::mutex> guard(gdi_lock);
    std::vector<win32_gdi_record> taken;
    // Swapping under the lock hands over the list without copying it and leaves an empty one for
    // the next drawing calls.
    taken.swap(gdi_records);
    return taken;
}
