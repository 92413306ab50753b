// Keyboard input: turns the main window's key messages into key states, press and
// release counts, held times and a small queue of pressed keys with modifiers.
//
// A key code holds the keyboard's set-1 scan code in its low byte (extended keys
// count 128 more; Print Screen is 183) and the modifier bits KEY_SHIFTED, KEY_ALTED,
// KEY_CTRLED and KEY_GRAVED. Every call except key_is_down does nothing (or answers
// 0, 255 or 0.0) before key_init. Messages arrive on the window thread; the state is
// guarded by the keyboard's own critical section.
#pragma once

#include <cstdint>

constexpr int KEY_SHIFTED = 0x1000;
constexpr int KEY_ALTED = 0x2000;
constexpr int KEY_CTRLED = 0x4000;
constexpr int KEY_GRAVED = 0x0800;  // the key left of 1 held, while switched on
constexpr int KEY_NUM_SCAN_CODES = 256;
constexpr int KEY_QUEUE_SIZE = 16;   // holds at most 15 keys

constexpr int KEY_ESC = 1;
constexpr int KEY_BACKSP = 14;
constexpr int KEY_TAB = 15;
constexpr int KEY_ENTER = 28;
constexpr int KEY_LCTRL = 29;
constexpr int KEY_GRAVE = 41;
constexpr int KEY_LSHIFT = 42;
constexpr int KEY_RSHIFT = 54;
constexpr int KEY_LALT = 56;
constexpr int KEY_F3 = 61;
constexpr int KEY_PAUSE = 197;
constexpr int KEY_RCTRL = 157;
constexpr int KEY_RALT = 184;
constexpr int KEY_PRINT_SCRN = 183;
constexpr int KEY_HOME = 199;
constexpr int KEY_UP = 200;
constexpr int KEY_PAGEUP = 201;
constexpr int KEY_END = 207;
constexpr int KEY_DOWN = 208;
constexpr int KEY_PAGEDOWN = 209;
constexpr int KEY_INSERT = 210;
constexpr int KEY_V = 47;
constexpr int KEY_A = 30;

// Starts the module once: layout 0 to 4 (key_remap_layout), Num Lock switched off
// while running when asked (and back on at exit), right Shift and right Alt merged
// into the left ones when asked. Registers its message handler with the window layer
// and its shutdown at exit.
void key_init(int layout, bool turn_num_lock_off, bool merge_right_keys);
void key_shutdown();
// Clears the queue, the states and the counts.
void key_flush();
// Clears one key's record (codes outside 0 to 255 are refused).
void key_clear(int scan_code);

// The window-message handler (WM_KEYDOWN / UP, WM_SYSKEYDOWN / UP, focus changes).
void key_message_handler(uint32_t message, uintptr_t wParam, intptr_t lParam);
void key_on_keydown(uintptr_t wParam, intptr_t lParam, int age_ms);
void key_on_keyup(uintptr_t wParam, intptr_t lParam, int age_ms);
// One press or release of a scan code that happened age_ms ago (codes outside 0 to
// 255 are refused).
void key_event(int scan_code, bool down, int age_ms);
int key_remap_layout(int scan_code);

// The next queued key code, 0 when the queue is empty.
int key_next_pressed();
bool key_checkch();
// Waits (sleeping) until a key is queued and returns it; 0 when the module is not
// started or stops, or when the window layer has quit, so that no key can come.
int key_getch();
// Puts a code into the queue (dropped when it is full).
void key_push(int code);

bool key_is_down(int scan_code);
// Presses / releases since the last call (which resets them); 0 outside 0 to 255.
int key_press_count(int scan_code);
int key_up_count(int scan_code);
// The part of the time since the last query that the key was down, 0.0 to 1.0.
float key_down_fraction(int scan_code);
int key_get_modifiers();
// The key's character in the US layout (shifted with KEY_SHIFTED), or 255.
int key_to_ascii(int code);
bool key_is_modifier(int code);
void key_grave_modifier_on();
void key_grave_modifier_off();

void key_num_lock_on();
void key_num_lock_off();
bool key_num_lock_is_on();
// 0, or -1 on the NT platform (where the Num Lock handling is switched off).
int key_num_lock_init();
// The last pressed and released scan codes.
int key_last_pressed();
int key_last_released();
