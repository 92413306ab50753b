// The system report for the console.
#include "qsdk/console/console.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_sysinfo.h"
#include "qsdk/os/cpu_info.h"
#include "qsdk/parse/text.h"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr size_t RAM_BLOCK = 4u << 20;
// RAM_BLOCK holds exactly 16 of these pieces, and the copy loop's "% 16" relies on that; change
// the three together.
constexpr size_t RAM_COPY = 256u << 10;
constexpr int RAM_MAX_COPIES = 1 << 20;  // ends the loop also when the clock stands

} // namespace

void os_system_info(text_buffer* report, bool measure_ram_speed)
{
    int family = 0, mhz = 0;
    bool mmx = false, three_d_now = false, katmai = false, tsc = false;
    char name[CPU_NAME_SIZE];
    cpu_detect(&family, &mmx, &three_d_now, &katmai, &tsc, name, &mhz);
    report->printf("CPU Type: %s\n", name);
    report->printf("CPU Speed: %d Mhz\n", mhz);
    char extensions[64];
    std::snprintf(extensions, sizeof(extensions), "%s%s%s%s", family > 5 ? "[PPro] " : "", mmx ? "[MMX] " : "",
                  three_d_now ? "[3DNow] " : "", katmai ? "[Katmai] " : "");
    report->printf("CPU Extensions: %s\n", extensions);

    MEMORYSTATUS memory;
    GlobalMemoryStatus(&memory);
    // Rounds to the nearest multiple of 4 MB: 127.5 MB plus 2 MB is 129.5 MB, which holds 32 whole
    // units of 4 MB and prints as 128. The sum is made in 64 bits so that it cannot wrap just
    // below 4 GB.
    uint64_t megabytes = ((static_cast<uint64_t>(memory.dwTotalPhys) + (2u << 20)) >> 22) * 4;
    char ram[32];
    std::snprintf(ram, sizeof(ram), "%llu MB", static_cast<unsigned long long>(megabytes));
    report->printf("Total RAM: %s\n", ram);

    if (measure_ram_speed) {
        std::unique_ptr<char[]> from(new char[RAM_BLOCK]), to(new char[RAM_BLOCK]);
        // Gives the copies defined bytes to read and touches the source pages before the clock
        // starts.
        std::memset(from.get(), 1, RAM_BLOCK);
        LARGE_INTEGER start, end, frequency;
        QueryPerformanceCounter(&start);
        DWORD t = timeGetTime();
        int copies = 0;
        // Runs for about one second. The unsigned difference stays right when the millisecond
        // timer wraps to 0.
        while (timeGetTime() - t < 1000 && copies < RAM_MAX_COPIES) {
            std::memcpy(to.get() + (copies % 16) * RAM_COPY, from.get() + (copies % 16) * RAM_COPY, RAM_COPY);
            copies++;
        }
        QueryPerformanceCounter(&end);
        QueryPerformanceFrequency(&frequency);
        // With a frequency of 10000000, 8000 copies in 10000000 ticks are 8000 per second, and
        // four copies make one MB: 2000 MB/s. The multiplication comes before the division, in 64
        // bits, to keep precision.
        int64_t elapsed = end.QuadPart - start.QuadPart;
        // copies per second of 256 KB each, in MB per second; no time measured: 0
        int64_t speed = elapsed > 0 ? copies * frequency.QuadPart / elapsed / 4 : 0;
        report->printf("RAM Speed: %d MB/s\n", static_cast<int>(speed > 0x7FFFFFFF ? 0x7FFFFFFF : speed));
    }
}

void os_system_info_command()
{
    if (console_run) {
        char memory[2048];
        text_buffer report(memory, sizeof(memory), 0);
        // The speed test stays off here, as it would hold up the console's thread for about a
        // second.
        os_system_info(&report, false);
        console_output(report.text(), nullptr);
    }
    if (console_help)
        console_printf("Shows system info\n");
}
