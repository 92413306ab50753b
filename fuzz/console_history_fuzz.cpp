// Fuzz target: the console's history reader on any "console_history" file. Every
// entry it keeps is a terminated text that fits its slot.
#include "fuzz/fuzz_support.h"

#include "qsdk/console/console.h"
#include "qsdk/qfile/qfile.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

void noop()
{
}

console_command noop_command("noop", "", noop);

// A folder of our own that holds the history file.
const std::string& work_dir()
{
    static std::string dir = [] {
        char pattern[] = "/tmp/tarn-history-fuzz-XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

void start(const std::string& dir, bool save)
{
    if (!file_is_started())
        file_init((dir + "/").c_str(), false);
    console_init(save);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    start(work_dir(), false);
    std::string path = work_dir() + "/console_history";
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp)
        return 0;
    std::fwrite(data, 1, size, fp);
    std::fclose(fp);
    console_load_history();
    if (console_history_last() < -1 || console_history_last() >= CONSOLE_HISTORY_SIZE)
        std::abort();
    for (int i = 0; i <= console_history_last(); i++)
        if (std::strlen(console_history_entry(i)) >= CONSOLE_HISTORY_LENGTH)
            std::abort();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    // histories written by the console itself
    start(dir, true);
    const char* lines[] = { "noop", "noop one two", "noop \"quoted\"", "noop 1", "noop 2", "noop 3",
                            "noop 4", "noop 5", "noop 6" };
    bool ok = true;
    for (int n : { 1, 3, 9 }) {
        for (int i = 0; i < n; i++) {
            console_set_input(lines[i]);
            ok = ok && console_enter() == 0;
        }
        std::string from = dir + "/console_history";
        std::string to = dir + "/history" + std::to_string(n);
        ok = ok && std::rename(from.c_str(), to.c_str()) == 0;
    }
    return ok;
}
#endif
