// Reading 100 values of one key: the registry (over its text store) against libinih
// on the same file. The registry re-reads the store only when the file changed on
// disk (a change made by the registry itself keeps what it wrote), so it is measured
// with the file unchanged between rounds (as a program reads its settings) and with
// a value written before each batch of 100 reads. Two libinih peers:
//  - re-parsing: the file parsed for every batch, its handler keeping the wanted
//    values (found through a hash table of their lower-cased names);
//  - parsed once: what a libinih user writes, the file parsed into a hash table of
//    lower-cased "section\nname" to value, then each read a look-up in it; parsed
//    once before the rounds when the store is unchanged (it never sees a change made
//    by another process), again after each write when the store was just written.
#include "bench/paired.h"
#include "qsdk/os/registry.h"

#include <ini.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <unordered_map>

namespace {

constexpr int VALUES = 100;
constexpr const char* SECTION = "HKEY_CURRENT_USER\\Software\\Bench\\Settings";
std::string names[VALUES];
DWORD found[VALUES];
std::unordered_map<std::string, int> slot_of;  // lower-cased value name to its slot
volatile DWORD sink;

void lower_into(std::string* out, const char* text)
{
    out->clear();
    for (const char* p = text; *p; p++)
        out->push_back(*p >= 'A' && *p <= 'Z' ? static_cast<char>(*p - 'A' + 'a') : *p);
}

// values look like "dword:0000002a"
DWORD dword_of(const char* value)
{
    return static_cast<DWORD>(std::strtoul(value + 6, nullptr, 16));
}

int slot_handler(void*, const char* section, const char* name, const char* value)
{
    if (strcasecmp(section, SECTION) != 0)
        return 1;
    static std::string key;
    lower_into(&key, name);
    auto at = slot_of.find(key);
    if (at != slot_of.end())
        found[at->second] = dword_of(value);
    return 1;
}

// The libinih user's table: lower-cased "section\nname" to the value's text.
using ini_table = std::unordered_map<std::string, std::string>;

int table_handler(void* user, const char* section, const char* name, const char* value)
{
    static std::string key, part;
    lower_into(&key, section);
    key += '\n';
    lower_into(&part, name);
    key += part;
    (*static_cast<ini_table*>(user))[key] = value;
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
        std::string lower;
        lower_into(&lower, names[i].c_str());
        slot_of[lower] = i;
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
    auto reparsing = [&] {
        ini_parse(store.c_str(), slot_handler, nullptr);
        DWORD total = 0;
        for (int i = 0; i < VALUES; i++)
            total += found[i];
        sink = total;
    };
    ini_table table;
    auto parse_once = [&] {
        table.clear();
        ini_parse(store.c_str(), table_handler, &table);
    };
    auto look_up = [&] {
        static std::string key, part;
        DWORD total = 0;
        for (int i = 0; i < VALUES; i++) {
            lower_into(&key, SECTION);
            key += '\n';
            lower_into(&part, names[i].c_str());
            key += part;
            auto at = table.find(key);
            total += at == table.end() ? 0 : dword_of(at->second.c_str());
        }
        sink = total;
    };
    // one timed sample is 200 batches of 100 reads; the line shows ns per batch
    constexpr int BATCHES = 200;
    auto batches = [&](auto read) {
        return [&, read] {
            for (int b = 0; b < BATCHES; b++)
                read();
        };
    };
    tarn_bench::run_pairs("100 values, store unchanged", "libinih re-parsing", 31, batches(ours), batches(reparsing),
                          1e9 / BATCHES, "ns");
    parse_once();
    tarn_bench::run_pairs("100 values, store unchanged", "libinih parsed once", 31, batches(ours), batches(look_up),
                          1e9 / BATCHES, "ns");
    // A new write before each batch (outside the clock); both sides read the file as
    // it was just written.
    int n = 0;
    auto timed_after_write = [&](auto read) {
        return [&, read] {
            registry_write_dword("Other", "Counter", static_cast<DWORD>(n++));
            return tarn_bench::seconds_of(read);
        };
    };
    tarn_bench::run_timed_pairs("100 values, store just written", "ours", "libinih re-parsing", 31,
                                timed_after_write(ours), timed_after_write(reparsing), 1e9, "ns");
    tarn_bench::run_timed_pairs("100 values, store just written", "ours", "libinih parsed once", 31,
                                timed_after_write(ours), timed_after_write([&] {
                                    parse_once();
                                    look_up();
                                }),
                                1e9, "ns");
    std::remove(store.c_str());
    std::remove((store + ".lock").c_str());
    rmdir(dir_pattern);
    return 0;
}
