// Processor identification, clock speed and small OS services.
#include "qsdk/os/cpu_info.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_sysinfo.h"
#include "platform/win32/win32_window.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <strings.h>

namespace {

void put_registers(char* out, const uint32_t* registers, int count)
{
    for (int r = 0; r < count; r++)
        for (int b = 0; b < 4; b++)
            out[r * 4 + b] = static_cast<char>((registers[r] >> (8 * b)) & 0xFF);
}

int measure_mhz()
{
    HANDLE process = GetCurrentProcess();
    HANDLE thread = GetCurrentThread();
    DWORD old_class = GetPriorityClass(process);
    int old_priority = GetThreadPriority(thread);
    SetPriorityClass(process, REALTIME_PRIORITY_CLASS);
    SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
    Sleep(100);
    uint64_t c0, c1;
    // repeats while the counter reads backwards (a move to another processor)
    do {
        DWORD t = timeGetTime();
        c0 = win32_read_time_stamp_counter();
        while (static_cast<int32_t>(timeGetTime() - (t + 100)) < 0)
            Sleep(1);  // sleeping also lets a test clock move on
        c1 = win32_read_time_stamp_counter();
    } while (c1 < c0);
    if (old_class)
        SetPriorityClass(process, old_class);
    SetThreadPriority(thread, old_priority);
    return cpu_mhz_from_cycles(c1 - c0);
}

} // namespace

int cpu_mhz_from_cycles(uint64_t cycles)
{
    uint64_t rounded = (cycles + 833333) / 1666667 * 1666667;
    uint64_t mhz = rounded / 100000;
    return mhz > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(mhz);
}

void cpu_detect(int* family_out, bool* mmx_out, bool* three_d_now_out, bool* katmai_out, bool* tsc_out, char* name,
                int* mhz_out)
{
    int family = 0;
    bool mmx = false, three_d_now = false, katmai = false, tsc = false;
    char text[CPU_NAME_SIZE] = {};
    if (mhz_out)
        *mhz_out = 0;

    uint32_t r[4];
    uint32_t signature = 0x400, features = 0;
    char vendor[13] = {};
    if (win32_cpuid(0, r)) {
        uint32_t ordered[3] = { r[1], r[3], r[2] };  // EBX, EDX, ECX
        put_registers(vendor, ordered, 3);
        if (r[0] >= 1 && win32_cpuid(1, r)) {
            signature = r[0];
            features = r[3];
        }
    }
    family = static_cast<int>((signature >> 8) & 15);
    if (family < 5) {
        family = 4;
        std::snprintf(text, sizeof(text), "Not Pentium Compatible");
    } else {
        tsc = (features >> 4) & 1;
        mmx = true;  // every processor of family 5 or later
        katmai = family > 5 && ((features >> 25) & 1);
        if (strcasecmp(vendor, "AuthenticAMD") == 0) {
            uint32_t highest = win32_cpuid(0x80000000u, r) ? r[0] : 0;
            if (highest < 0x80000005u) {
                std::snprintf(text, sizeof(text), "AMD-K%d, MMX:%s", family, mmx ? "Yes" : "No");
            } else {
                win32_cpuid(0x80000001u, r);
                three_d_now = (r[3] >> 31) & 1;
                for (uint32_t leaf = 0; leaf < 3; leaf++) {
                    win32_cpuid(0x80000002u + leaf, r);
                    put_registers(text + 16 * leaf, r, 4);
                }
                text[48] = 0;
            }
        } else if (strcasecmp(vendor, "GenuineIntel") == 0) {
            if (family == 5)
                std::snprintf(text, sizeof(text), "Intel Pentium%s", mmx ? " w/ MMX" : "");
            else if (family == 6)
                std::snprintf(text, sizeof(text), "%s",
                              katmai ? "Intel Pentium III" : mmx ? "Intel Pentium II w/ MMX" : "Intel Pentium Pro");
            else
                std::snprintf(text, sizeof(text), "Intel i%d86", family);
        } else {
            std::snprintf(text, sizeof(text), mmx ? "%d86 w/ MMX Compatible" : "%d86 Compatible", family);
        }
        if (mhz_out && tsc)
            *mhz_out = measure_mhz();
    }
    if (family_out)
        *family_out = family;
    if (mmx_out)
        *mmx_out = mmx;
    if (three_d_now_out)
        *three_d_now_out = three_d_now;
    if (katmai_out)
        *katmai_out = katmai;
    if (tsc_out)
        *tsc_out = tsc;
    if (name)
        std::memcpy(name, text, sizeof(text));
}

void os_seed_random(int seed)
{
    win32_srand(seed == -1 ? static_cast<unsigned>(std::time(nullptr)) : static_cast<unsigned>(seed));
    for (int i = 0; i < 3; i++)
        win32_rand();
}

uint64_t os_read_time_stamp()
{
    return win32_read_time_stamp_counter();
}

void os_get_clipboard_text(char* buffer, int max_length)
{
    if (!buffer)
        return;
    buffer[0] = 0;
    if (max_length < 0 || !OpenClipboard(nullptr))
        return;
    if (HANDLE data = GetClipboardData(CF_TEXT)) {
        if (const char* text = static_cast<const char*>(GlobalLock(data))) {
            size_t n = strnlen(text, static_cast<size_t>(max_length));
            std::memcpy(buffer, text, n);
            buffer[n] = 0;
            GlobalUnlock(data);
        }
    }
    CloseClipboard();
}

void os_get_date_text(char* buffer)
{
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(buffer, 9, "%m/%d/%y", &local);
}
