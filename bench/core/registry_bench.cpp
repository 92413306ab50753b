// Reading 100 values of one key: the registry (over its text store) against libinih
// on the same file, read as a program using libinih reads its settings: the file
// parsed once into a hash table of lower-cased "section\nname" to the value's text,
// then each read one look-up of the lower-cased section and name and the value's
// number read from its text. Two rows:
//  - store unchanged: the same file through every round (the registry re-reads the
//    store only when the file changed on disk; the table never looks at the file);
//  - store just written: before each pair of batches of 100 reads (outside the
//    clock) one of the 100 values is written anew through the registry, which keeps
//    what it wrote, and put into the peer's table, as a program using libinih that
//    wrote the value itself does; each side's batch is its first read after it.
// Batch b reads the values starting at the (b + s)-th (value i + b + s into the
// side's i-th slot, s the start of the round's input: in the unchanged store's rows
// the rounds rotate among three starts, both sides of a pair on the same, so a side
// giving its first round's reads again is wrong; in the written store's row the
// values themselves change), so each batch of a round fills the slots otherwise, and each notes its
// b-th slot in the side's trace (one copy a batch). Around every round (outside
// the clock) what each side read and noted is wiped to a number never written and
// then checked against the values written: a side that reads another value, or
// skips a batch, ends the program with exit code 1 naming it.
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
// One timed sample of the unchanged store is BATCHES batches of 100 reads.
constexpr int BATCHES = 200;
DWORD ours_got[VALUES], peer_got[VALUES];
DWORD ours_want[VALUES], peer_want[VALUES];  // the values last written when each side last read
DWORD ours_trace[BATCHES], peer_trace[BATCHES];  // each batch's b-th slot
int ours_batches = 1, peer_batches = 1;  // batches in each side's last round
constexpr DWORD MARKER = 0xA5A5A5A5u;  // never written
// The first value that batch 0 of a round reads: that of the round's input.
constexpr int INPUTS = 3, INPUT_START[INPUTS] = { 0, 37, 71 };
int start = 0;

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

// What a side read wrong in its last round of `batches` batches, empty when every
// value is the one written before the read.
std::string wrong_reads(const DWORD* got, const DWORD* want, const DWORD* trace, int batches)
{
    const int last = batches - 1;
    for (int i = 0; i < VALUES; i++) {
        const int value = (i + last + start) % VALUES;
        if (got[i] != want[value])
            return tarn_bench::text_of("its last batch read %s as %u, written %u", names[value].c_str(),
                                       static_cast<unsigned>(got[i]), static_cast<unsigned>(want[value]));
    }
    for (int b = 0; b < batches; b++) {
        const int value = (b % VALUES + b + start) % VALUES;
        if (trace[b] != want[value])
            return tarn_bench::text_of("its batch %d read %s as %u, written %u", b, names[value].c_str(),
                                       static_cast<unsigned>(trace[b]), static_cast<unsigned>(want[value]));
    }
    return {};
}

// A side's reads and trace, wiped to a number never written before each round, then
// checked against the values written when the side read.
tarn_bench::run_check reads_check(DWORD* got, const DWORD* want, DWORD* trace, const int* batches)
{
    return { [got, trace] {
                std::fill(got, got + VALUES, MARKER);
                std::fill(trace, trace + BATCHES, MARKER);
            },
             [got, want, trace, batches] { return wrong_reads(got, want, trace, *batches); } };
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
    auto ours = [&](int b) {
        for (int i = 0; i < VALUES; i++)
            registry_read_dword("Settings", names[(i + b + start) % VALUES].c_str(), &ours_got[i], 0xFFFFFFFFu);
        ours_trace[b] = ours_got[b % VALUES];
    };
    ini_table table;
    if (ini_parse(store.c_str(), table_handler, &table) != 0) {
        std::printf("libinih does not read %s\n", store.c_str());
        return 1;
    }
    auto look_up = [&](int b) {
        static std::string key, part;
        for (int i = 0; i < VALUES; i++) {
            key_into(&key, &part, SECTION, names[(i + b + start) % VALUES].c_str());
            auto at = table.find(key);
            peer_got[i] = at == table.end() ? 0xFFFFFFFFu : dword_of(at->second.c_str());
        }
        peer_trace[b] = peer_got[b % VALUES];
    };

    // The line shows ns per batch.
    const char* unchanged = "100 values, store unchanged";
    std::copy(expected, expected + VALUES, ours_want);
    std::copy(expected, expected + VALUES, peer_want);
    ours_batches = peer_batches = BATCHES;
    tarn_bench::run_timed_pairs_on(
        unchanged, "ours", "libinih parsed once", 31,
        tarn_bench::run_inputs{ INPUTS, [](int k) { start = INPUT_START[k]; } },
        [&] {
            return tarn_bench::seconds_of([&] {
                for (int b = 0; b < BATCHES; b++)
                    ours(b);
            });
        },
        [&] {
            return tarn_bench::seconds_of([&] {
                for (int b = 0; b < BATCHES; b++)
                    look_up(b);
            });
        },
        reads_check(ours_got, ours_want, ours_trace, &ours_batches),
        reads_check(peer_got, peer_want, peer_trace, &peer_batches), 1e9 / BATCHES, "ns");

    // Before each pair (outside the clock) one value gets a new number: written to
    // the file through the registry (which keeps what it wrote), and put into the
    // peer's table as its program would after writing it; each side's batch of the
    // pair is the first read after the write (the peer reads only its table).
    const char* written = "100 values, store just written";
    ours_batches = peer_batches = 1;
    start = 0;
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
    tarn_bench::run_timed_pairs_on(
        written, "ours", "libinih table updated by its writer", 31,
        tarn_bench::run_inputs{ INPUTS,
                                [&](int) {
                                    write_next();
                                    std::copy(expected, expected + VALUES, ours_want);
                                    std::copy(expected, expected + VALUES, peer_want);
                                } },
        [&] { return tarn_bench::seconds_of([&] { ours(0); }); },
        [&] { return tarn_bench::seconds_of([&] { look_up(0); }); },
        reads_check(ours_got, ours_want, ours_trace, &ours_batches),
        reads_check(peer_got, peer_want, peer_trace, &peer_batches), 1e9, "ns");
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
