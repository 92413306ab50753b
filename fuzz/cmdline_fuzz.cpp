// Fuzz target: the command-line tokenizer and option matching on any text. The
// unknown-option check ends through the fatal error box, which throws here.
#include "fuzz/fuzz_support.h"

#include "qsdk/os/cmdline.h"
#include "qsdk/os/os.h"

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

cmdline_option flag("-voodoo", nullptr, false);
cmdline_option value("-level", nullptr, true);

struct stop {};

void throw_on_fatal(const char*)
{
    throw stop{};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    os_set_fatal_error_hook(throw_on_fatal);
    std::string text(reinterpret_cast<const char*>(data), size);
    bool check = size > 0 && (data[0] & 1);
    try {
        cmdline_reparse(text.c_str(), check);
    } catch (const stop&) {
    }
    // every argument is a terminated text within the length limit
    if (cmdline_num_args() > CMDLINE_MAX_ARGS)
        std::abort();
    for (int i = 0; i < cmdline_num_args(); i++)
        if (std::strlen(cmdline_get_arg(i)) > CMDLINE_MAX_ARG_LENGTH)
            std::abort();
    for (int i = 0; cmdline_get_free_arg(i); i++)
        ;
    (void)value.get_int();
    (void)value.get_float();
    cmdline_reset();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    auto seed = [&](const char* name, const std::string& text) {
        return fuzz_write_seed(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    return seed("options.txt", "prog -voodoo -level 3 free \"a quoted run\" end") &&
           seed("open.txt", "-level \"never closed\t-x") && seed("unknown.txt", "-W -level -voodoo");
}
#endif
