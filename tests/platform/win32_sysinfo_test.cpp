// System information from the running system, and the test overrides.
#include "platform/win32/win32_sysinfo.h"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>

namespace {

// Both overrides persist between calls, so each is set back to 0 after its check. Only EXPECT
// checks stand between setting and resetting; they do not return early on failure, so the reset is
// reached.
TEST(win32_sysinfo, version_memory_and_cpuid)
{
    OSVERSIONINFOA info;
    // The Win32 contract has the caller fill in the structure size before the call.
    info.dwOSVersionInfoSize = sizeof(info);
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_NT);
    EXPECT_GT(info.dwMajorVersion, 0u);
    win32_set_platform_id(VER_PLATFORM_WIN32_WINDOWS);
    GetVersionExA(&info);
    EXPECT_EQ(info.dwPlatformId, VER_PLATFORM_WIN32_WINDOWS);
    win32_set_platform_id(0);

    MEMORYSTATUS memory;
    GlobalMemoryStatus(&memory);
    struct sysinfo si;
    ASSERT_EQ(sysinfo(&si), 0);
    // sysinfo counts memory in units of mem_unit bytes; widening before the multiplication keeps
    // the product from overflowing a narrower type.
    EXPECT_EQ(static_cast<uint64_t>(memory.dwTotalPhys), static_cast<uint64_t>(si.totalram) * si.mem_unit);
    EXPECT_LE(memory.dwMemoryLoad, 100u);
    // The low 32 bits of this value are all zero, so a total cut to 32 bits would read 0.
    win32_set_total_physical_memory(5ull << 32);  // more than 32 bits hold
    GlobalMemoryStatus(&memory);
    EXPECT_EQ(static_cast<uint64_t>(memory.dwTotalPhys), 5ull << 32);
    win32_set_total_physical_memory(0);

#if defined(__x86_64__)
    uint32_t r[4];
    ASSERT_TRUE(win32_cpuid(0, r));
    EXPECT_GE(r[0], 1u);  // the highest standard leaf
    ASSERT_TRUE(win32_cpuid(1, r));
    EXPECT_NE((r[0] >> 8) & 15, 0u);  // a family
    ASSERT_TRUE(win32_cpuid(0x7FFFFFFF, r));  // above the highest: zeros
    EXPECT_EQ(r[0] | r[1] | r[2] | r[3], 0u);
#endif
}

} // namespace
