// Reading 100 values of one key: the registry (over its text store) against libinih
// on the same file, read as a program using libinih reads its settings: the file
// parsed once into a hash table of lower-cased "section\nname" to the value's text,
// then each read one look-up of the lower-cased section and name and the value's
// number read from its text. Two rows:
//  - store unchanged: the same file through every round (the registry re-reads the
//    store only when the file changed on disk; the table never looks at the file);
//  - store just written: before each batch of 100 reads (outside the clock) one of
//    the 100 values is written anew through the registry, which keeps what it
//    wrote, and put into the peer's table, as a program using libinih that wrote
//    the value itself does.
// Every batch's 100 values are checked on both sides against the values written
// (outside the clock), and before the last timed pair what each side read is wiped
// so that the check after it sees that pair's reads: a side that reads another
// value ends the program with exit code 1.
#include "bench/paired.h"
#include "qsdk/os/registry.h"

#include <ini.h>

#include <algorithm>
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
DWORD expected[VALUES];  // the values last written
DWORD ours_got[VALUES], peer_got[VALUES];
DWORD ours_want[VALUES], peer_want[VALUES];  // the values last written when each side last read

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

// The libinih user's table: lower-cased "section\nname" to the value's text.
using ini_table = std::unordered_map<std::string, std::string>;

void key_into(std::string* key, std::string* part, const char* section, const char* name)
{
    lower_into(key, section);
    *key += '\n';
    lower_into(part, name);
    *key += *part;
}

int table_handler(void* user, const char* section, const char* name, const char* value)
{
    static std::string key, part;
    key_into(&key, &part, section, name);
    (*static_cast<ini_table*>(user))[key] = value;
    return 1;
}

// What a side read wrong, empty when every value is the one written before the read.
std::string wrong_reads(const DWORD* got, const DWORD* want)
{
    for (int i = 0; i < VALUES; i++)
        if (got[i] != want[i])
            return tarn_bench::text_of("it read %s as %u, written %u", names[i].c_str(), static_cast<unsigned>(got[i]),
                                       static_cast<unsigned>(want[i]));
    return {};
}

// Checks a side's batch just read (`got`) against the values last written, and keeps
// those as what its last read must give (`want`).
void check(const char* row, const char* side, const DWORD* got, DWORD* want)
{
    std::copy(expected, expected + VALUES, want);
    const std::string wrong = wrong_reads(got, want);
    if (wrong.empty())
        return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s: a run of %s is wrong: %s\n", program_invocation_short_name, row, side, wrong.c_str());
    std::exit(1);
}

// The last timed pair's reads of a side, wiped to a number never written.
tarn_bench::last_run_check reads_check(DWORD* got, const DWORD* want)
{
    return { [got] { std::fill(got, got + VALUES, 0xA5A5A5A5u); }, [got, want] { return wrong_reads(got, want); } };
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
        expected[i] = static_cast<DWORD>(i * 7);
        if (registry_write_dword("Settings", names[i].c_str(), expected[i]) != 0)
            return 1;
    }
    auto ours = [&] {
        for (int i = 0; i < VALUES; i++)
            registry_read_dword("Settings", names[i].c_str(), &ours_got[i], 0xFFFFFFFFu);
    };
    ini_table table;
    if (ini_parse(store.c_str(), table_handler, &table) != 0) {
        std::printf("libinih does not read %s\n", store.c_str());
        return 1;
    }
    auto look_up = [&] {
        static std::string key, part;
        for (int i = 0; i < VALUES; i++) {
            key_into(&key, &part, SECTION, names[i].c_str());
            auto at = table.find(key);
            peer_got[i] = at == table.end() ? 0xFFFFFFFFu : dword_of(at->second.c_str());
        }
    };

    // One timed sample of the unchanged store is 200 batches of 100 reads; the line
    // shows ns per batch.
    constexpr int BATCHES = 200;
    const char* unchanged = "100 values, store unchanged";
    tarn_bench::run_timed_pairs(
        unchanged, "ours", "libinih parsed once", 31,
        [&] {
            const double t = tarn_bench::seconds_of([&] {
                for (int b = 0; b < BATCHES; b++)
                    ours();
            });
            check(unchanged, "ours", ours_got, ours_want);
            return t;
        },
        [&] {
            const double t = tarn_bench::seconds_of([&] {
                for (int b = 0; b < BATCHES; b++)
                    look_up();
            });
            check(unchanged, "libinih", peer_got, peer_want);
            return t;
        },
        reads_check(ours_got, ours_want), reads_check(peer_got, peer_want), 1e9 / BATCHES, "ns");

    // Before each batch (outside the clock) one value gets a new number: written to
    // the file through the registry (which keeps what it wrote), and put into the
    // peer's table as its program would after writing it.
    const char* written = "100 values, store just written";
    int n = 0;
    auto write_next = [&] {
        const int i = n % VALUES;
        expected[i] = static_cast<DWORD>(1000 + n++);
        tarn_bench::require(registry_write_dword("Settings", names[i].c_str(), expected[i]) == 0,
                            "%s: the write of %s failed", written, names[i].c_str());
        static std::string key, part;
        char text[32];
        std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(expected[i]));
        key_into(&key, &part, SECTION, names[i].c_str());
        table[key] = text;
    };
    tarn_bench::run_timed_pairs(
        written, "ours", "libinih table updated by its writer", 31,
        [&] {
            write_next();
            const double t = tarn_bench::seconds_of(ours);
            check(written, "ours", ours_got, ours_want);
            return t;
        },
        [&] {
            write_next();
            const double t = tarn_bench::seconds_of(look_up);
            check(written, "libinih", peer_got, peer_want);
            return t;
        },
        reads_check(ours_got, ours_want), reads_check(peer_got, peer_want), 1e9, "ns");
    // The file holds what the table holds.
    ini_table reread;
    ini_parse(store.c_str(), table_handler, &reread);
    for (const auto& [key, value] : table)
        tarn_bench::require(reread[key] == value, "%s: the file holds %s, the table %s", written, reread[key].c_str(),
                            value.c_str());
    std::remove(store.c_str());
    std::remove((store + ".lock").c_str());
    rmdir(dir_pattern);
    return 0;
}
