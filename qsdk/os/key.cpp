// Keyboard input from the main window's key messages.
#include "qsdk/os/key.h"

#include "platform/win32/win32_sysinfo.h"
#include "platform/win32/win32_window.h"
#include "qsdk/os/os.h"
#include "qsdk/os/os_window.h"

#include <atomic>
#include <cstring>

namespace {

struct queued_key {
    uint16_t code;
    uint32_t time;
};

std::atomic<bool> started{ false };
CRITICAL_SECTION key_lock;
int layout = 0;
bool merge_right = false;
bool num_lock_handling = false;
bool num_lock_restore = false;
bool repeat_keys = false;
bool grave_modifier = false;

uint8_t down_state[KEY_NUM_SCAN_CODES];
uint32_t down_time[KEY_NUM_SCAN_CODES];
uint32_t held_time[KEY_NUM_SCAN_CODES];
uint32_t last_query[KEY_NUM_SCAN_CODES];
int presses[KEY_NUM_SCAN_CODES];
int releases[KEY_NUM_SCAN_CODES];
int last_pressed = 0;
int last_released = 0;
uint32_t last_key_time = 0;

queued_key key_queue[KEY_QUEUE_SIZE];
int queue_read = 0;
int queue_write = 0;

// US layout over set-1 scan codes; 255 means no character.
constexpr int ASCII_TABLE_SIZE = 128;
uint8_t unshifted[ASCII_TABLE_SIZE];
uint8_t shifted[ASCII_TABLE_SIZE];

void fill_tables()
{
    std::memset(unshifted, 255, sizeof(unshifted));
    std::memset(shifted, 255, sizeof(shifted));
    struct run {
        int first;
        const char* plain;
        const char* shift;
    } runs[] = {
        { 2, "1234567890-=", "!@#$%^&*()_+" },
        { 16, "qwertyuiop[]", "QWERTYUIOP{}" },
        { 30, "asdfghjkl;'`", "ASDFGHJKL:\"~" },
        { 43, "\\zxcvbnm,./", "|ZXCVBNM<>?" },
    };
    for (const run& r : runs) {
        for (int i = 0; r.plain[i]; i++) {
            unshifted[r.first + i] = static_cast<uint8_t>(r.plain[i]);
            shifted[r.first + i] = static_cast<uint8_t>(r.shift[i]);
        }
    }
    unshifted[55] = '*';
    unshifted[57] = ' ';
    shifted[57] = ' ';
}

uint32_t now_ms()
{
    return timer_get_time(1000);
}

bool valid(int scan_code)
{
    return scan_code >= 0 && scan_code < KEY_NUM_SCAN_CODES;
}

// Called inside the lock.
void push_locked(int code, uint32_t time)
{
    int next = (queue_write + 1) % KEY_QUEUE_SIZE;
    if (next == queue_read)
        return;  // full: dropped
    key_queue[queue_write].code = static_cast<uint16_t>(code);
    key_queue[queue_write].time = time;
    queue_write = next;
}

int modifiers_locked()
{
    int bits = 0;
    if (down_state[KEY_LSHIFT] || down_state[KEY_RSHIFT])
        bits |= KEY_SHIFTED;
    if (down_state[KEY_LALT] || down_state[KEY_RALT])
        bits |= KEY_ALTED;
    if (down_state[KEY_LCTRL] || down_state[KEY_RCTRL])
        bits |= KEY_CTRLED;
    if (grave_modifier && down_state[KEY_GRAVE])
        bits |= KEY_GRAVED;
    return bits;
}

void flush_locked()
{
    queue_read = queue_write = 0;
    std::memset(key_queue, 0, sizeof(key_queue));
    uint32_t now = now_ms();
    for (int i = 0; i < KEY_NUM_SCAN_CODES; i++) {
        down_state[i] = 0;
        down_time[i] = now;
        last_query[i] = now;
        held_time[i] = 0;
        presses[i] = 0;
        releases[i] = 0;
    }
}

int scan_of(uintptr_t wParam, intptr_t lParam)
{
    int scan = static_cast<int>((static_cast<uint32_t>(lParam) >> 16) & 255);
    if (static_cast<uint32_t>(lParam) & (1u << 24))
        scan += 128;
    if (wParam == VK_SNAPSHOT)
        scan = KEY_PRINT_SCRN;
    if (merge_right) {
        if (scan == KEY_RSHIFT)
            scan = KEY_LSHIFT;
        else if (scan == KEY_RALT)
            scan = KEY_LALT;
    }
    return scan;
}

} // namespace

void key_init(int layout_, bool turn_num_lock_off, bool merge_right_keys)
{
    if (started)
        return;
    fill_tables();
    timer_init();
    merge_right = merge_right_keys;
    layout = layout_;
    repeat_keys = true;
    InitializeCriticalSection(&key_lock);
    EnterCriticalSection(&key_lock);
    last_key_time = now_ms();
    flush_locked();
    LeaveCriticalSection(&key_lock);
    num_lock_handling = turn_num_lock_off;
    num_lock_restore = false;
    if (num_lock_handling && key_num_lock_init() < 0)
        num_lock_handling = false;
    // The handler at every start: the window layer forgets its handlers when it shuts
    // down, and a handler already registered is not added twice.
    os_add_message_handler(key_message_handler);
    static bool registered = false;  // the exit step once, also when started again
    if (!registered) {
        registered = true;
        win32_atexit(key_shutdown);
    }
    started = true;
}

void key_shutdown()
{
    if (!started)
        return;
    if (num_lock_restore)
        key_num_lock_on();
    num_lock_restore = false;
    started = false;
    // the window thread may be inside the handler: take the lock once more so that
    // it has left before the section goes
    EnterCriticalSection(&key_lock);
    LeaveCriticalSection(&key_lock);
    DeleteCriticalSection(&key_lock);
}

void key_flush()
{
    if (!started)
        return;
    EnterCriticalSection(&key_lock);
    flush_locked();
    LeaveCriticalSection(&key_lock);
}

void key_clear(int scan_code)
{
    if (!started || !valid(scan_code))
        return;
    EnterCriticalSection(&key_lock);
    uint32_t now = now_ms();
    down_state[scan_code] = 0;
    down_time[scan_code] = now;
    last_query[scan_code] = now;
    held_time[scan_code] = 0;
    presses[scan_code] = 0;
    releases[scan_code] = 0;
    LeaveCriticalSection(&key_lock);
}

void key_message_handler(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    if (!started)
        return;
    int age = static_cast<int32_t>(timeGetTime() - GetMessageTime());
    if (age < 0)
        age = 0;
    switch (message) {
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
        key_flush();
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        key_on_keydown(wParam, lParam, age);
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        key_on_keyup(wParam, lParam, age);
        break;
    default:
        break;
    }
}

void key_on_keydown(uintptr_t wParam, intptr_t lParam, int age_ms)
{
    key_event(scan_of(wParam, lParam), true, age_ms);
}

void key_on_keyup(uintptr_t wParam, intptr_t lParam, int age_ms)
{
    int scan = scan_of(wParam, lParam);
    // the system sends only the release of Print Screen
    if (scan == KEY_PRINT_SCRN)
        key_event(scan, true, age_ms);
    key_event(scan, false, age_ms);
}

int key_remap_layout(int scan_code)
{
    switch (layout) {
    case 1:
        return scan_code == 86 ? 43 : scan_code;
    case 2:
        switch (scan_code) {
        case 16: return 30;
        case 30: return 16;
        case 17: return 44;
        case 44: return 17;
        case 39: return 50;
        case 50: return 51;
        case 51: return 39;
        default: return scan_code;
        }
    case 3:
        return scan_code == 21 ? 44 : scan_code == 44 ? 21 : scan_code;
    case 4:
        return scan_code == 0 ? 30 : scan_code;
    default:
        return scan_code;
    }
}

void key_event(int scan_code, bool down, int age_ms)
{
    if (!started || !valid(scan_code))
        return;
    int k = key_remap_layout(scan_code);
    if (k == KEY_PAUSE && num_lock_handling)
        key_num_lock_off();
    EnterCriticalSection(&key_lock);
    uint32_t t = now_ms() - static_cast<uint32_t>(age_ms > 0 ? age_ms : 0);
    if (down) {
        last_pressed = k;
        last_key_time = t;
        bool queue = true;
        if (!down_state[k]) {
            down_time[k] = t;
            presses[k]++;
            down_state[k] = 1;
        } else if (!repeat_keys || k == KEY_ESC) {
            queue = false;  // an auto-repeat that is not queued
        }
        if (queue && k != 170) {
            int code = k | modifiers_locked();
            if (code != 0)
                push_locked(code, t);
        }
    } else {
        releases[k]++;
        last_released = k;
        down_state[k] = 0;
        if (static_cast<int32_t>(t - down_time[k]) >= 0)
            held_time[k] += t - down_time[k];
        else
            held_time[k] = 0;
    }
    LeaveCriticalSection(&key_lock);
}

int key_next_pressed()
{
    if (!started)
        return 0;
    EnterCriticalSection(&key_lock);
    int code = 0;
    if (queue_read != queue_write) {
        code = key_queue[queue_read].code;
        queue_read = (queue_read + 1) % KEY_QUEUE_SIZE;
    }
    LeaveCriticalSection(&key_lock);
    return code;
}

bool key_checkch()
{
    if (!started)
        return false;
    EnterCriticalSection(&key_lock);
    bool any = queue_read != queue_write;
    LeaveCriticalSection(&key_lock);
    return any;
}

int key_getch()
{
    // sleeps between looks, and gives up when no key can come any more
    while (started && !key_checkch()) {
        if (os_is_quit())
            return 0;
        Sleep(5);
    }
    return key_next_pressed();
}

void key_push(int code)
{
    if (!started)
        return;
    EnterCriticalSection(&key_lock);
    int next = (queue_write + 1) % KEY_QUEUE_SIZE;
    if (next != queue_read) {
        key_queue[queue_write].code = static_cast<uint16_t>(code);  // the entry's time stays
        queue_write = next;
    }
    LeaveCriticalSection(&key_lock);
}

bool key_is_down(int scan_code)
{
    return valid(scan_code) && down_state[scan_code] != 0;
}

int key_press_count(int scan_code)
{
    if (!started || !valid(scan_code))
        return 0;
    EnterCriticalSection(&key_lock);
    int n = presses[scan_code];
    presses[scan_code] = 0;
    LeaveCriticalSection(&key_lock);
    return n;
}

int key_up_count(int scan_code)
{
    if (!started || !valid(scan_code))
        return 0;
    EnterCriticalSection(&key_lock);
    int n = releases[scan_code];
    releases[scan_code] = 0;
    LeaveCriticalSection(&key_lock);
    return n;
}

float key_down_fraction(int scan_code)
{
    if (!started || !valid(scan_code))
        return 0.0f;
    EnterCriticalSection(&key_lock);
    uint32_t now = now_ms();
    int32_t dt = static_cast<int32_t>(now - last_query[scan_code]);
    last_query[scan_code] = now;
    float fraction;
    if (dt > 1) {
        if (down_state[scan_code]) {
            // a press and release earlier in the interval counts too
            fraction = static_cast<float>(held_time[scan_code] + (now - down_time[scan_code])) /
                       static_cast<float>(dt);
            down_time[scan_code] = now;
        } else {
            fraction = static_cast<float>(held_time[scan_code]) / static_cast<float>(dt);
        }
        held_time[scan_code] = 0;
    } else {
        down_time[scan_code] = now;
        fraction = down_state[scan_code] ? 1.0f : 0.0f;
    }
    LeaveCriticalSection(&key_lock);
    // a press older than the last query, or held time counted twice, never reports
    // more than the whole interval
    if (!(fraction >= 0.0f))
        fraction = 0.0f;
    return fraction > 1.0f ? 1.0f : fraction;
}

int key_get_modifiers()
{
    if (!started)
        return 0;
    EnterCriticalSection(&key_lock);
    int bits = modifiers_locked();
    LeaveCriticalSection(&key_lock);
    return bits;
}

int key_to_ascii(int code)
{
    if (!started || code < 0)
        return 255;
    int scan = code & 255;
    if (scan >= 127)
        return 255;
    return (code & KEY_SHIFTED) ? shifted[scan] : unshifted[scan];
}

bool key_is_modifier(int code)
{
    switch (code) {
    case KEY_LCTRL:
    case KEY_GRAVE:
    case KEY_LSHIFT:
    case KEY_RSHIFT:
    case KEY_LALT:
    case KEY_RCTRL:
    case KEY_RALT:
        return true;
    default:
        return false;
    }
}

void key_grave_modifier_on()
{
    grave_modifier = true;
}

void key_grave_modifier_off()
{
    grave_modifier = false;
}

void key_num_lock_on()
{
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_NUMLOCK] |= 1;
    SetKeyboardState(state);
}

void key_num_lock_off()
{
    BYTE state[256];
    GetKeyboardState(state);
    state[VK_NUMLOCK] &= static_cast<BYTE>(~1);
    SetKeyboardState(state);
}

bool key_num_lock_is_on()
{
    BYTE state[256];
    GetKeyboardState(state);
    return (state[VK_NUMLOCK] & 1) != 0;
}

int key_num_lock_init()
{
    OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExA(&info);
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT)
        return -1;
    if (key_num_lock_is_on()) {
        num_lock_restore = true;
        key_num_lock_off();
    }
    return 0;
}

int key_last_pressed()
{
    return last_pressed;
}

int key_last_released()
{
    return last_released;
}
