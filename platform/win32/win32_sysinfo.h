// System information: the OS version, the processor's identification through
// CPUID, and the memory status, read from the running system.
#pragma once

#include "platform/win32/win32.h"

#include <cstddef>

constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
};

// The kernel's version (major, minor, patch as build) on the NT platform id, with
// the system's name and release as the service-pack text. A platform id that a test
// sets (0: the real answer) is answered instead.
BOOL GetVersionExA(OSVERSIONINFOA* info);
void win32_set_platform_id(DWORD platform_id);

struct MEMORYSTATUS {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    size_t dwTotalPhys;
    size_t dwAvailPhys;
    size_t dwTotalPageFile;
    size_t dwAvailPageFile;
    size_t dwTotalVirtual;
    size_t dwAvailVirtual;
};

// Physical memory from the system (sizes in bytes, full width).
void GlobalMemoryStatus(MEMORYSTATUS* status);
// Tests set the physical memory size reported (0: the real one).
void win32_set_total_physical_memory(uint64_t bytes);

// The processor's CPUID: registers EAX, EBX, ECX, EDX of a leaf (sub-leaf 0). A leaf
// above the processor's highest answers zeros. False when there is no CPUID.
bool win32_cpuid(uint32_t leaf, uint32_t registers[4]);
// Tests replace the processor: a function answering the leaves (null: the real one).
using win32_cpuid_function = bool (*)(uint32_t leaf, uint32_t registers[4]);
void win32_set_cpuid(win32_cpuid_function function);
