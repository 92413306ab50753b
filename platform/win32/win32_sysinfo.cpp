// The OS version, CPUID and memory status from the running system.
#include "platform/win32/win32_sysinfo.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

// Answers version, memory and CPUID queries from the running system at the time of each call,
// unless an override is set. The three overrides are independent atomics in which 0 or null means
// none, so setting that value brings the real answer back.
std::atomic<DWORD> platform_override{ 0 };
std::atomic<uint64_t> memory_override{ 0 };
std::atomic<win32_cpuid_function> cpuid_override{ nullptr };

} // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info)
{
    if (!info)
        return 0;
    // Saved across the memset so that the caller finds its size field unchanged.
    DWORD size = info->dwOSVersionInfoSize;
    std::memset(info, 0, sizeof(*info));
    info->dwOSVersionInfoSize = size;
    utsname name;
    if (uname(&name) == 0) {
        // Parts missing from the release text stay 0, and whatever follows the numbers is ignored:
        // "6.8.0-45-generic" gives 6, 8 and 0.
        unsigned major = 0, minor = 0, patch = 0;
        std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch);
        info->dwMajorVersion = major;
        info->dwMinorVersion = minor;
        info->dwBuildNumber = patch;
        // Two parts of at most 60 characters and a blank make 121, which fits the 128 bytes with
        // the terminator.
        std::snprintf(info->szCSDVersion, sizeof(info->szCSDVersion), "%.60s %.60s", name.sysname, name.release);
    }
    DWORD platform = platform_override.load();
    info->dwPlatformId = platform ? platform : VER_PLATFORM_WIN32_NT;
    return 1;
}

void win32_set_platform_id(DWORD platform_id)
{
    platform_override = platform_id;
}

void GlobalMemoryStatus(MEMORYSTATUS* status)
{
    if (!status)
        return;
    std::memset(status, 0, sizeof(*status));
    status->dwLength = sizeof(*status);
    struct sysinfo info;
    if (sysinfo(&info) == 0) {
        // sysinfo counts memory in blocks of mem_unit bytes; a 0 is taken as single bytes. The
        // 64-bit type also makes the products below 64 bits wide.
        uint64_t unit = info.mem_unit ? info.mem_unit : 1;
        status->dwTotalPhys = static_cast<size_t>(info.totalram * unit);
        status->dwAvailPhys = static_cast<size_t>(info.freeram * unit);
        status->dwTotalPageFile = static_cast<size_t>(info.totalswap * unit);
        status->dwAvailPageFile = static_cast<size_t>(info.freeswap * unit);
        // The load is the share in use: 4 GB free of 16 gives 100 - 25 = 75. The test avoids a
        // division by zero.
        if (status->dwTotalPhys)
            status->dwMemoryLoad =
                static_cast<DWORD>(100 - (100 * static_cast<uint64_t>(status->dwAvailPhys)) / status->dwTotalPhys);
    }
    // Replaces the total alone; the load and the free size remain the system's.
    if (uint64_t set = memory_override.load())
        status->dwTotalPhys = static_cast<size_t>(set);
}

void win32_set_total_physical_memory(uint64_t bytes)
{
    memory_override = bytes;
}

bool win32_cpuid(uint32_t leaf, uint32_t registers[4])
{
    if (win32_cpuid_function f = cpuid_override.load())
        return f(leaf, registers);
    registers[0] = registers[1] = registers[2] = registers[3] = 0;
#if defined(__x86_64__) || defined(__i386__)
    // Basic and extended leaves have separate upper limits, and the top bit selects which one
    // applies: 0x80000002 is compared with the highest extended leaf.
    unsigned highest = __get_cpuid_max(leaf & 0x80000000u, nullptr);
    if (highest == 0)
        return false;
    // Asked beyond its limit, a processor may return another leaf's data, so the zeros set above
    // are the answer.
    if (leaf > highest)
        return true;
    __cpuid_count(leaf, 0, registers[0], registers[1], registers[2], registers[3]);
    return true;
#else
    return false;
#endif
}

void win32_set_cpuid(win32_cpuid_function function)
{
    cpuid_override = function;
}
