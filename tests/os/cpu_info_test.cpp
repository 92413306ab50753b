// Processor identification over made-up processors, the clock arithmetic, and the
// small OS services.
#include "qsdk/os/cpu_info.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_sysinfo.h"
#include "platform/win32/win32_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>

namespace {

// The made-up processor that fake_cpuid answers from. It is a global because the callback receives
// just a leaf number and a register array, so a test assigns it before calling cpu_detect. A null
// vendor stands for a processor without the CPUID instruction.
struct fake_cpu {
    const char* vendor;
    uint32_t signature, features, highest_extended, extended_edx;
    const char* brand;
} cpu;

void fill(uint32_t r[4], const char* text)
{
    // Exactly four registers of text, with no terminator added.
    std::memcpy(r, text, 16);
}

bool fake_cpuid(uint32_t leaf, uint32_t r[4])
{
    // Leaves not handled below therefore answer with zeros instead of stale register values.
    r[0] = r[1] = r[2] = r[3] = 0;
    if (!cpu.vendor)
        return false;  // no CPUID at all
    if (leaf == 0) {
        r[0] = 1;
        // CPUID returns the vendor text in EBX, EDX, ECX order, so GenuineIntel is stored as Genu
        // in r[1], ineI in r[3] and ntel in r[2].
        std::memcpy(&r[1], cpu.vendor, 4);
        std::memcpy(&r[3], cpu.vendor + 4, 4);
        std::memcpy(&r[2], cpu.vendor + 8, 4);
    } else if (leaf == 1) {
        r[0] = cpu.signature;
        r[3] = cpu.features;
    } else if (leaf == 0x80000000u) {
        r[0] = cpu.highest_extended;
    } else if (leaf == 0x80000001u) {
        r[3] = cpu.extended_edx;
    } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
        // Each leaf carries 16 of the 48 brand characters; 0x80000003 starts at offset 16. The
        // pointer is not checked, so a row with a null brand relies on cpu_detect not asking for
        // these leaves, even the row that reports 0x80000004 as its highest.
        fill(r, cpu.brand + 16 * (leaf - 0x80000002u));
    }
    return true;
}

TEST(cpu_detect, processors_by_vendor_and_family)
{
    // Padded with blanks to fill the three brand leaves. The expected name is this same array, so
    // trailing blanks are kept.
    static const char brand[49] = "AMD Athlon(tm) Processor                        ";
    // The family is bits 8 to 11 of the signature: 0x543 gives 5 and 0xF29 gives 15. Feature bit 4
    // (0x10) reports the time stamp counter and bit 25 drives katmai, while extended bit 31 drives
    // three_d_now. No row sets the MMX feature bit, so the expected mmx values follow from the
    // family. The 0x480 row expects no tsc although its bit is set.
    struct case_ {
        fake_cpu cpu;
        int family;
        bool mmx, three_d_now, katmai, tsc;
        const char* name;
    } cases[] = {
        { { nullptr, 0, 0, 0, 0, nullptr }, 4, false, false, false, false, "Not Pentium Compatible" },
        { { "GenuineIntel", 0x480, 0x10, 0, 0, nullptr }, 4, false, false, false, false, "Not Pentium Compatible" },
        { { "GenuineIntel", 0x543, 0x10, 0, 0, nullptr }, 5, true, false, false, true, "Intel Pentium w/ MMX" },
        { { "GenuineIntel", 0x672, 1u << 25, 0, 0, nullptr }, 6, true, false, true, false, "Intel Pentium III" },
        { { "GenuineIntel", 0x652, 0, 0, 0, nullptr }, 6, true, false, false, false, "Intel Pentium II w/ MMX" },
        { { "GenuineIntel", 0xF29, 0x10, 0, 0, nullptr }, 15, true, false, false, true, "Intel i1586" },
        { { "AuthenticAMD", 0x580, 0x10, 0x80000004u, 0, nullptr }, 5, true, false, false, true, "AMD-K5, MMX:Yes" },
        { { "authenticamd", 0x621, 0x10, 0x80000008u, 1u << 31, brand }, 6, true, true, false, true, brand },
        { { "CyrixInstead", 0x520, 0, 0, 0, nullptr }, 5, true, false, false, false, "586 w/ MMX Compatible" },
    };
    win32_set_cpuid(fake_cpuid);
    for (const case_& c : cases) {
        cpu = c.cpu;
        // Outputs start with values that differ from most expected ones, so a result left
        // unwritten shows up. The x fill does the same for the name's terminator. The null last
        // argument leaves out the clock speed.
        int family = -1;
        bool mmx = true, three_d_now = true, katmai = true, tsc = true;
        char name[CPU_NAME_SIZE];
        std::memset(name, 'x', sizeof(name));
        cpu_detect(&family, &mmx, &three_d_now, &katmai, &tsc, name, nullptr);
        EXPECT_EQ(family, c.family) << c.name;
        EXPECT_EQ(mmx, c.mmx) << c.name;
        EXPECT_EQ(three_d_now, c.three_d_now) << c.name;
        EXPECT_EQ(katmai, c.katmai) << c.name;
        EXPECT_EQ(tsc, c.tsc) << c.name;
        EXPECT_STREQ(name, c.name);
    }
    // Later tests must query the real processor again.
    win32_set_cpuid(nullptr);
}

TEST(cpu_detect, clock_speed)
{
    // Cycles are divided by 100000, as for a count taken over a tenth of a second: 45000000 gives
    // 450.
    EXPECT_EQ(cpu_mhz_from_cycles(45000000), 450);
    EXPECT_EQ(cpu_mhz_from_cycles(46600000), 466);
    EXPECT_EQ(cpu_mhz_from_cycles(0), 0);
    EXPECT_EQ(cpu_mhz_from_cycles(400000000000ull), 4000000);  // beyond 32 bits

    // under the test clock the wait sleeps the clock forward (1 GHz counter)
    win32_set_test_clock(123456789);
    int family = 0, mhz = -1;
    bool tsc = false;
    cpu_detect(&family, nullptr, nullptr, nullptr, &tsc, nullptr, &mhz);
    // The answer depends on the machine running the test, since the fake processor is no longer
    // installed. At 1 GHz a tenth of a second is 100000000 cycles, hence 1000.
    if (tsc) {
        EXPECT_EQ(mhz, 1000);
    }
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), NORMAL_PRIORITY_CLASS);  // restored
    EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    win32_clear_test_clock();
}

TEST(os_services, seed_clipboard_and_date)
{
    // Seeding through the OS service also discards three numbers: its first result equals the
    // fourth after a plain win32_srand(1).
    os_seed_random(1);
    int a = win32_rand();
    win32_srand(1);
    win32_rand();
    win32_rand();
    win32_rand();
    EXPECT_EQ(a, win32_rand());

    char text[8];
    win32_set_clipboard_text("clip board text");
    // The size excludes the terminator, so 7 characters plus the null fill the 8-byte buffer.
    os_get_clipboard_text(text, 7);
    EXPECT_STREQ(text, "clip bo");
    EXPECT_FALSE(win32_clipboard_is_open());
    // An empty clipboard must still overwrite the earlier text with an empty string, and the
    // clipboard must be closed on this path too.
    win32_set_clipboard_text(nullptr);
    os_get_clipboard_text(text, 7);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(win32_clipboard_is_open());

    char date[16];
    os_get_date_text(date);
    char expected[16];
    std::time_t now = std::time(nullptr);
    std::strftime(expected, sizeof(expected), "%D", std::localtime(&now));
    EXPECT_STREQ(date, expected);
    EXPECT_GT(os_read_time_stamp(), 0u);
}

} // namespace
