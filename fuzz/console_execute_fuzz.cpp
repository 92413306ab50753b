// Fuzz target: console_execute on any line, with commands that take arguments of
// every kind (argument errors end a command; nothing else may happen).
#include "fuzz/fuzz_support.h"

#include "qsdk/console/console.h"

#include <cstring>
#include <string>

namespace {

// Unsigned, so the total that takes in every parsed result wraps instead of overflowing.
unsigned sink = 0;

void args_handler()
{
    if (!console_run)
        return;
    static const int masks[] = { ARG_ANY, ARG_INT | ARG_NONE, ARG_STRING, ARG_FLOAT, ARG_TRUE | ARG_FALSE, ARG_HEX };
    // Eight passes over six masks: passes 5 to 7 also accept a missing argument, so pass 7 asks
    // for masks[1], an integer or none, again. Odd passes set the second parameter.
    for (int i = 0; i < 8; i++) {
        console_get_arg(masks[i % 6] | (i > 4 ? ARG_NONE : 0), i & 1);
        sink += static_cast<unsigned>(console_arg_int) + static_cast<unsigned char>(console_arg_text[0]) +
                static_cast<unsigned char>(console_arg_rest[0]);
        // Ends the loop once the arguments have run out; pass 1 is the first whose mask allows
        // that.
        if (console_arg_type & ARG_NONE)
            break;
    }
}

void var_handler()
{
    if (console_run)
        console_get_arg(ARG_INT | ARG_NONE);
    if (console_status)
        console_printf("value %d\n", console_arg_int);
}

console_command commands[] = {
    { "args", "Takes arguments", args_handler },
    { "var", "A variable", var_handler },
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    console_init(false);
    std::string text(reinterpret_cast<const char*>(data), size);
    // each line of the input is one command line
    size_t start = 0;
    // With <=, empty input still executes one empty line, and so does the end of text after a
    // final newline: "a\n" gives "a" and "".
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        // Without this, end + 1 would wrap npos to 0 and the loop would never finish.
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        console_execute(line.c_str());
        start = end + 1;
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    auto seed = [&](const char* name, const std::string& text) {
        return fuzz_write_seed(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    return seed("args.txt", "args 0x1F 3.5 -2 off \"quoted text\" , + - 100%\n? var\nhelp args\nvar 7 tail\n") &&
           seed("lists.txt", "?\nhelp\nman\nunknown command\n\"open quote\n");
}
#endif
