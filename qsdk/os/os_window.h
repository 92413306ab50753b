// The engine's window layer: the one main window of a program with its message loop
// on a thread of its own, listeners of the window's messages, a single running copy
// of a full-screen program, and an optional keyboard hook that keeps the
// task-switching key combinations away from the system.
#pragma once

#include "platform/win32/win32_window.h"

constexpr int OS_MAX_MESSAGE_HANDLERS = 32;
constexpr int OS_NAME_SIZE = 128;  // application name and title, with the zero
constexpr int OS_START_WAIT_MS = 5000;

using os_message_handler = void (*)(uint32_t message, uintptr_t wParam, intptr_t lParam);

// Starts the layer once: names (cut at 127 characters), the single-copy check of a
// full-screen program (a second copy brings the first one's window to the front and
// exits with code 1), the window thread with its window (waiting at most 5000 ms for
// it), the keyboard hook when asked, and os_shutdown at exit. Started is reported
// only once the window exists.
void os_start(const char* application_name, const char* title, bool install_keyboard_hook, bool windowed);
bool os_is_started();
HWND os_get_window();
bool os_is_active();
// True once a close, destroy or quit message arrived.
bool os_is_quit();
// Appends a handler (at most 32; more are refused; one already there stays where it
// is). Handlers run on the window thread before the window procedure, in the order
// of registration. os_shutdown forgets them all.
bool os_add_message_handler(os_message_handler handler);
void os_set_title(const char* title);
const char* os_get_title();
// Keep message handling out while touching state that the handlers change.
void os_lock_window();
void os_unlock_window();
// Posts WM_DESTROY to the main window, which ends the window thread.
void os_post_quit();
void os_sleep(int milliseconds);
// Ends the window thread (posting WM_DESTROY when it still runs), joins it, removes
// the hook, and releases the single-copy lock.
void os_shutdown();

// What WM_PAINT asks of the console in a windowed program; the console installs it.
using os_paint_hook = void (*)();
void os_set_paint_hook(os_paint_hook hook);

LRESULT os_keyboard_hook(int code, WPARAM wParam, LPARAM lParam);
LRESULT os_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The window thread's priority as the layer last set it.
int os_window_thread_priority();
