// Fuzz target: the table parser on any text. Reads are chosen by the character at
// the cursor; a malformed value ends the run through the fatal error box, which
// throws here.
#include "fuzz/fuzz_support.h"

#include "qsdk/os/os.h"
#include "qsdk/parse/parse.h"

#include <cstring>
#include <string>

namespace {

// A type of its own, so the catch in the entry point takes only the parser's fatal stop and lets
// other exceptions through.
struct parse_stop {};

// Throwing unwinds out of the reader that failed, so no further reads follow on that input.
void throw_on_fatal(const char*)
{
    throw parse_stop{};
}

// Name callback for read_int_list. The slot gets index plus length, so "two" at index 2 stores 5;
// a name starting with 'x' returns false, so both answers reach the parser.
bool any_name(int* slot, int index, const char* text)
{
    *slot = index + static_cast<int>(std::strlen(text));
    return text[0] != 'x';
}

void run(parse_state& p)
{
    // The count passed to read_flags is 3, which leaves out the closing null.
    static const char* const flags[] = { "lit", "solid", "glow", nullptr };
    int ints[8];
    float floats[8];
    dyn_string strings[4];
    char buffer[64];
    vector v;
    matrix m;
    color c;
    dyn_string d;
    // every pass consumes at least one character or ends: at most size + 1 passes
    for (int pass = 0; pass < 100000 && !p.at_end(); pass++) {
        // Taken before the white space is skipped, so a pass that only moves over blanks still
        // counts as progress.
        int before = p.offset();
        char ch = p.skip_white();
        switch (ch) {
        case '<': p.read_vector(&v); break;
        case '[': p.read_matrix(&m); break;
        case '{': p.read_color(&c); break;
        case '(':
            // The pass number rotates the three list readers, and the same input always gets the
            // same choice: a list met on pass 4 is read as floats.
            if (pass % 3 == 0)
                p.read_int_list(ints, 8, any_name);
            else if (pass % 3 == 1)
                p.read_float_list(floats, 8);
            else
                p.read_string_list(strings, 4);
            break;
        case '"': p.read_string(buffer, sizeof(buffer)); break;
        case 'X': p.read_xstr(buffer, sizeof(buffer)); break;
        case '$':
            if (p.optional_token("$flags:"))
                p.read_flags(flags, 3);
            else if (p.optional_token("$text:"))
                p.read_multiline_joined(&d, "$end");
            else
                p.read_until(buffer, sizeof(buffer), ":", "\n");
            break;
        // Only the first letter is looked at, so a word such as "table" goes to read_bool too.
        case 't': case 'f': case 'y': case 'n': case 'T': case 'F': case 'Y': case 'N': p.read_bool(); break;
        case '-': case '.': p.read_float(); break;
        default:
            // Signed numbers never get here, as '-' is taken by the float case above; "0x1F" does,
            // by its leading 0.
            if (ch >= '0' && ch <= '9')
                p.read_int();
            else
                p.get_line(&d);
        }
        // A reader that consumed nothing would meet the same character again, so the line is
        // dropped; if even that does not move the cursor, the loop stops.
        if (p.offset() == before)
            p.skip_line();
        if (p.offset() == before)
            break;
    }
    // Reached only when no read threw; the search starts wherever the loop left the cursor.
    p.find_token("$end");
    p.compute_crc();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    os_set_fatal_error_hook(throw_on_fatal);
    // The input has no terminator, so it is copied into a string. It is handed on as a C string,
    // so the parser sees nothing past the first zero byte.
    std::string text(reinterpret_cast<const char*>(data), size);
    parse_state p;
    p.open_text(text.c_str(), "fuzz.tbl");
    try {
        run(p);
    } catch (const parse_stop&) {
    }
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    auto seed = [&](const char* name, const std::string& text) {
        return fuzz_write_seed(dir, name, std::vector<uint8_t>(text.begin(), text.end()));
    };
    // Made with the program's own vector and matrix writers, so this seed holds their output
    // format.
    std::string written = std::string("$pos: ") + parse_vector_string(vector(1.5f, -2, 0.25f), 3).c_str() + "\r\n" +
                          "$orient: " + parse_matrix_string(identity_matrix, 2).c_str() + "\r\n";
    return seed("written.tbl", written) &&
           seed("values.tbl", "// comment\n$flags: (\"lit\" \"glow\")\n{255, 0, 0, 128} (1 \"two\" -3) (0.5 .25)\n"
                              "true no 0x1F -.5 XSTR(12, \"Hello\")\n/* block\ncomment */ $text: some words\r\n$end\n") &&
           seed("strings.tbl", "(\"a\" \"b\") \"quoted\" $name: value\n");
}
#endif
