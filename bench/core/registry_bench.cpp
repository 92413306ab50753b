// Reading 100 values of one key: the registry (over its text store) against libinih
// parsing the same file. The registry re-reads the store only when the file changed,
// so it is measured both ways: with the file unchanged between rounds (as a program
// reads its settings), and with the store re-parsed for every batch of 100 reads.
#include "bench/paired.h"
#include "qsdk/os/registry.h"

#include <ini.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <utime.h>

namespace {

constexpr int VALUES = 100;
std::string names[VALUES];
DWORD found[VALUES];
volatile DWORD sink;

int bench_ini_handler(void*, const char* section, const char* name, const char* value)
{
    if (std::strcmp(section, "HKEY_CURRENT_USER\\Software\\Bench\\Settings") != 0)
        return 1;
    // values look like "dword:0000002a"; pick the named slot as the registry does
    for (int i = 0; i < VALUES; i++) {
        if (strcasecmp(names[i].c_str(), name) == 0) {
            found[i] = static_cast<DWORD>(std::strtoul(value + 6, nullptr, 16));
            break;
        }
    }
    return 1;
}

} // namespace

int main()
{
    char dir_pattern[] = "/tmp/tarn-registry-bench-XXXXXX";
    if (!mkdtemp(dir_pattern))
        return 1;
    std::string store = std::string(dir_pattern) + "/registry";
    setenv("TARN_REGISTRY", store.c_str(), 1);
    registry_set_root("Bench", nullptr);
    for (int i = 0; i < VALUES; i++) {
        names[i] = "Setting" + std::to_string(i);
        if (registry_write_dword("Settings", names[i].c_str(), static_cast<DWORD>(i * 7)) != 0)
            return 1;
    }
    auto ours = [&] {
        DWORD total = 0;
        for (int i = 0; i < VALUES; i++) {
            DWORD v;
            registry_read_dword("Settings", names[i].c_str(), &v, 0);
            total += v;
        }
        sink = total;
    };
    auto peer = [&] {
        ini_parse(store.c_str(), bench_ini_handler, nullptr);
        DWORD total = 0;
        for (int i = 0; i < VALUES; i++)
            total += found[i];
        sink = total;
    };
    // one timed sample is 200 batches of 100 reads; the line shows ns per batch
    constexpr int BATCHES = 200;
    tarn_bench::run_pairs(
        "100 values, store unchanged", "libinih", 31,
        [&] {
            for (int b = 0; b < BATCHES; b++)
                ours();
        },
        [&] {
            for (int b = 0; b < BATCHES; b++)
                peer();
        },
        1e9 / BATCHES, "ns");
    // A new write before each batch (outside the clock) makes the registry parse the
    // store again at its first read; both sides read the file as it was just written.
    int n = 0;
    auto timed_after_write = [&](auto read) {
        return [&, read] {
            registry_write_dword("Other", "Counter", static_cast<DWORD>(n++));
            return tarn_bench::seconds_of(read);
        };
    };
    tarn_bench::run_timed_pairs("100 values, store just written", "ours", "libinih", 31, timed_after_write(ours),
                                timed_after_write(peer), 1e9, "ns");
    std::remove(store.c_str());
    std::remove((store + ".lock").c_str());
    rmdir(dir_pattern);
    return 0;
}
