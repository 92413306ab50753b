// The table parser: every value notation, comments and lines, tokens, lists, the
// fatal parse errors with their line numbers and excerpts, the writers, and the
// CRC-32 variant.
#include "qsdk/parse/parse.h"

#include "qsdk/qfile/qfile.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Feeds short tables to parse_state and checks both the values read and where the cursor stops.
// Reads on one parser follow each other through its text, so their order matters, and opening a
// new text starts again from its beginning. Errors are fatal: parse_failure and expect_fatal catch
// the message so that a test can search it. The writers are checked by their exact text and by
// reading it back, and the CRC by a slower calculation of the same sum.
parse_state* parser_of(parse_state* p, const char* text)
{
    p->open_text(text, "test.tbl");
    return p;
}

// The fatal text of a parse that must fail.
template <typename F>
std::string parse_failure(const char* text, F&& read)
{
    // The parser is made and opened outside the guarded call, so only the read under test can
    // supply the fatal text.
    parse_state p;
    p.open_text(text, "bad.tbl");
    return tarn::expect_fatal([&] { read(p); });
}

TEST(parse, floats_and_integers)
{
    struct case_ {
        const char* text;
        float value;
        // What is left at the cursor after the number. It shows where reading stopped: \"1e3\"
        // gives 1 and leaves \"e3\", since exponents are not part of the notation, while a lone
        // point is consumed and gives 0.
        const char* rest;
    } floats[] = {
        { "-.5", -0.5f, "" },   { "3", 3.0f, "" },       { "0x10", 16.0f, "" }, { "1e3", 1.0f, "e3" },
        { "  2.25;", 2.25f, ";" }, { "-12.5", -12.5f, "" }, { ".", 0.0f, "" },
    };
    for (const auto& c : floats) {
        parse_state p;
        parser_of(&p, c.text);
        EXPECT_FLOAT_EQ(p.read_float(), c.value) << c.text;
        EXPECT_STREQ(p.text() + p.offset(), c.rest) << c.text;
    }
    // Digits build up modulo 2 to the 32nd, so 4294967295 has all bits set and reads as -1. The
    // sign goes before the hex prefix: \"-0x10\" is -16.
    struct int_case {
        const char* text;
        int value;
    } ints[] = { { "42", 42 }, { "-42", -42 }, { "0xff", 255 }, { "0XAbC", 0xABC }, { "-0x10", -16 },
                 { "4294967295", -1 } };  // wraps without overflow
    for (const auto& c : ints) {
        parse_state p;
        EXPECT_EQ(parser_of(&p, c.text)->read_int(), c.value) << c.text;
    }
    parse_state p;
    EXPECT_EQ(parser_of(&p, "0xFFFFFFFF 7")->read_uint(), 0xFFFFFFFFu);
    EXPECT_EQ(p.read_uint(), 7u);
    // A prefix with no digits after it is an error, not a zero.
    EXPECT_NE(parse_failure("0x", [](parse_state& s) { s.read_uint(); }).find("Expected a uint"), std::string::npos);
    EXPECT_NE(parse_failure("abc", [](parse_state& s) { s.read_int(); }).find("Expected an integer"), std::string::npos);
}

TEST(parse, vectors_matrices_colors_and_booleans)
{
    parse_state p;
    vector v;
    // Commas between components are optional, with or without blanks round them, and a component
    // may be hex or begin with its point.
    parser_of(&p, "<1 2 3> <1, 2, 3> < -1.5 , 0x2, .25 >");
    for (int i = 0; i < 2; i++) {
        p.read_vector(&v);
        EXPECT_EQ(v.x, 1.0f);
        EXPECT_EQ(v.z, 3.0f);
    }
    p.read_vector(&v);
    EXPECT_EQ(v.x, -1.5f);
    EXPECT_EQ(v.y, 2.0f);
    EXPECT_EQ(v.z, 0.25f);

    matrix m;
    // The rows may be separated by a comma or by blanks alone; this text uses both in one matrix.
    parser_of(&p, "[ <1 0 0>, <0 1 0> <0 0 1> ]");
    p.read_matrix(&m);
    EXPECT_EQ(m.rvec.x, 1.0f);
    EXPECT_EQ(m.uvec.y, 1.0f);
    EXPECT_EQ(m.fvec.z, 1.0f);

    color c;
    // Unlike in vectors, the commas are required here: the failure table below has \"{255 0 0}\"
    // stopping at the first missing one.
    parser_of(&p, "{255, 0, 0} {1,2,3,4}");
    p.read_color(&c);
    EXPECT_EQ(c, color(255, 0, 0, 0));  // a missing alpha is 0
    p.read_color(&c);
    EXPECT_EQ(c, color(1, 2, 3, 4));

    parser_of(&p, "YES No true FALSE");
    EXPECT_TRUE(p.read_bool());
    EXPECT_FALSE(p.read_bool());
    EXPECT_TRUE(p.read_bool());
    EXPECT_FALSE(p.read_bool());

    struct failure {
        const char* text;
        // Chooses the reader: 0 color, 1 vector, 2 matrix, and anything else boolean. A new kind
        // needs its own branch in the lambda below, or it would be read as a boolean.
        int kind;
        const char* expected;
    } failures[] = {
        { "{255 0 0}", 0, "Expected \",\" but" },
        { "{1,2,3", 0, "Expected a color terminator" },
        { "1 2 3", 1, "Expected a vector but" },
        { "<1 2 3", 1, "Expected a vector terminator" },
        { "<1 2 3>", 2, "Expected a matrix but" },
        { "[<1 2 3> <1 2 3> <1 2 3>", 2, "Expected a matrix terminator" },
        { "maybe", 3, "Expected a boolean value" },
    };
    for (const auto& f : failures) {
        // The targets are local to the lambda because their contents do not matter once the read
        // has failed; only the message is examined.
        std::string text = parse_failure(f.text, [&](parse_state& s) {
            color cc;
            vector vv;
            matrix mm;
            if (f.kind == 0)
                s.read_color(&cc);
            else if (f.kind == 1)
                s.read_vector(&vv);
            else if (f.kind == 2)
                s.read_matrix(&mm);
            else
                s.read_bool();
        });
        EXPECT_NE(text.find(f.expected), std::string::npos) << f.text << "\n" << text;
    }
}

TEST(parse, comments_and_line_counting_are_the_same_for_crlf_and_lf)
{
    for (const char* eol : { "\r\n", "\n", "\r" }) {
        std::string text = std::string("// first line") + eol + "/* two" + eol + "lines */ 5" + eol + eol + "oops";
        parse_state p;
        p.open_text(text.c_str(), "lines.tbl");
        EXPECT_EQ(p.read_int(), 5);
        EXPECT_EQ(p.line(), 3);
        std::string fatal = tarn::expect_fatal([&] { p.read_int(); });
        EXPECT_NE(fatal.find("Parsing file \"lines.tbl\", at line #5\nExpected an integer but found this text:\n\n[oops]"),
                  std::string::npos)
            << fatal;
    }
    parse_state p;
    parser_of(&p, "1 // comment at the end");
    p.read_int();
    // The comment runs to the end of the text with no line end to close it, so nothing is left to
    // stop at and the result is 0.
    EXPECT_EQ(p.skip_white(), 0);
    EXPECT_TRUE(p.at_end());
    parser_of(&p, "1 /* unterminated");
    p.read_int();
    // A block comment that is not closed swallows the rest of the text quietly; it raises no parse
    // error.
    p.skip_white();
    EXPECT_TRUE(p.at_end());
}

TEST(parse, error_excerpts_are_cut_and_cleaned)
{
    std::string text = std::string(50, 'a') + "\x01" + std::string(50, 'b');
    parse_state p;
    p.open_text(text.c_str(), "x.tbl");
    // The cursor is left on the token itself, not after it, which is why the control character
    // opens the excerpt below.
    p.seek_token("\x01");
    std::string fatal = tarn::expect_fatal([&] { p.read_int(); });
    // An excerpt shows at most 40 characters on either side of the cursor. Here that is the
    // control character, replaced by \\x16, and 39 of the 50 b's; the prior text keeps the 40 a's
    // nearest to the cursor.
    std::string after = "[\x16" + std::string(39, 'b') + "]";
    std::string before = "[" + std::string(40, 'a') + "]";
    EXPECT_NE(fatal.find("found this text:\n\n" + after + "\n\nPrior text was this:\n\n" + before + "\n"), std::string::npos)
        << fatal;
}

TEST(parse, tokens)
{
    parse_state p;
    parser_of(&p, "$name: one\n$size: 2\n$name: two");
    EXPECT_TRUE(p.seek_token("$size"));
    EXPECT_EQ(p.line(), 2);
    EXPECT_FALSE(p.seek_token("two", "$name"));  // the stop comes first
    EXPECT_TRUE(p.find_token("$name"));
    EXPECT_TRUE(p.find_token("$size"));  // lies before the cursor: found from the start
    int offset = p.offset();
    // A search that fails must put the cursor back, so a caller can try for an optional token and
    // carry on from the same place.
    EXPECT_FALSE(p.find_token("$absent"));
    EXPECT_EQ(p.offset(), offset);
    EXPECT_TRUE(p.find_required("$SIZE") == false);  // tokens are found case-sensitively
    // The required form goes past the token it finds, so the colon comes next.
    EXPECT_TRUE(p.seek_required("$size"));
    EXPECT_TRUE(p.optional_token(":"));
    // This only looks: the 2 is still there for read_int on the next line.
    EXPECT_TRUE(p.at_token("2"));
    EXPECT_EQ(p.read_int(), 2);
    EXPECT_TRUE(p.optional_token("$NAME"));  // optional tokens ignore case
    p.required_token(":");
    // The word two is next but has no quotes round it, so the quoted form does not accept it.
    EXPECT_FALSE(p.optional_quoted_token("two"));
    parser_of(&p, "\"Mode\" rest");
    EXPECT_TRUE(p.optional_quoted_token("mode"));
    std::string fatal = tarn::expect_fatal([&] { p.required_token("$x"); });
    EXPECT_NE(fatal.find("Expected \"$x\" but"), std::string::npos);
}

TEST(parse, strings_xstr_and_multiline)
{
    parse_state p;
    char buffer[16];
    parser_of(&p, "\"hello\" [brackets] XSTR(12, \"Hello\") $text: first\r\n  second  \r\n$end");
    // The string readers return the length without the terminator, 5 for hello. With other
    // delimiters given, the brackets take the place of the quotes and are left out too.
    EXPECT_EQ(p.read_string(buffer, sizeof(buffer)), 5);
    EXPECT_STREQ(buffer, "hello");
    EXPECT_EQ(p.read_string(buffer, sizeof(buffer), '[', ']'), 8);
    // The result is the number in front of the text, 12, and not a length.
    EXPECT_EQ(p.read_xstr(buffer, sizeof(buffer)), 12);
    EXPECT_STREQ(buffer, "Hello");
    p.required_token("$text:");
    dyn_string text;
    // Blanks and line ends are trimmed at both ends, but the \\r\\n and the indent inside are kept
    // as they stand. The terminator is consumed too, which the at_end check shows.
    p.read_multiline(&text, "$end");
    EXPECT_STREQ(text.c_str(), "first\r\n  second");
    EXPECT_TRUE(p.at_end());

    parser_of(&p, "a\r\nb\nc $stop");
    // Each line end becomes one blank, and a \\r\\n pair counts as one, so the three lines give
    // \"a b c\".
    p.read_multiline_joined(&text, "$stop");
    EXPECT_STREQ(text.c_str(), "a b c");

    // A quoted string has to close on the line where it opened.
    EXPECT_NE(parse_failure("\"open\nline\"", [](parse_state& s) { char b[16]; s.read_string(b, 16); })
                  .find("Expected a string terminator"),
              std::string::npos);
    // Eight characters need nine bytes with the terminator, so a buffer of 8 is one too small. The
    // message gives the length without the terminator.
    EXPECT_NE(parse_failure("\"12345678\"", [](parse_state& s) { char b[8]; s.read_string(b, 8); })
                  .find("Not enough storage provided (8) for parsed C string (len=8)"),
              std::string::npos);
    EXPECT_NE(parse_failure("text without end", [](parse_state& s) { dyn_string d; s.read_multiline(&d, "$end"); })
                  .find("Expected multiline terminator \"$end\""),
              std::string::npos);
}

// Lets an integer list hold names: read_int_list gets this function and uses it for a quoted
// element. The number goes into the element's slot and true is returned; for an unknown name the
// slot is left alone and false is returned. The comparison is exact, so \"Red\" is not known.
bool resolve_color_name(int* slot, int, const char* text)
{
    if (std::strcmp(text, "red") != 0)
        return false;
    *slot = 0xFF0000;
    return true;
}

TEST(parse, lists_flags_and_types)
{
    parse_state p;
    int ints[4];
    float floats[3];
    dyn_string strings[2];
    parser_of(&p, "( 1 \"red\" -3 ) (0.5 2) (\"a\" \"b\") ()");
    // The name takes up one slot like a number does, so the count is 3 and -3 lands at index 2.
    EXPECT_EQ(p.read_int_list(ints, 4, resolve_color_name), 3);
    EXPECT_EQ(ints[1], 0xFF0000);
    EXPECT_EQ(ints[2], -3);
    // A list may be shorter than the array; the count tells how many of the three floats were
    // filled.
    EXPECT_EQ(p.read_float_list(floats, 3), 2);
    EXPECT_EQ(floats[0], 0.5f);
    EXPECT_EQ(p.read_string_list(strings, 2), 2);
    EXPECT_STREQ(strings[1].c_str(), "b");
    EXPECT_EQ(p.read_int_list(ints, 4), 0);

    // The position in the table is the bit for read_flags and the result for read_type. \"SOLID\"
    // is bit 1 and \"glow\" bit 2, so the flags are 2 + 4 = 6, and the type glow is 2.
    const char* flags[] = { "lit", "solid", "glow", nullptr, "hidden" };
    parser_of(&p, "(\"SOLID\" \"glow\") \"glow\"");
    EXPECT_EQ(p.read_flags(flags, 5), 6u);
    EXPECT_EQ(p.read_type(flags, 3), 2);

    struct failure {
        const char* text;
        int kind;
        const char* expected;
    } failures[] = {
        { "(1 2 3", 0, "Expected an integer list terminator" },
        { "(1 2 3 4 5)", 0, "Expected an integer list terminator" },  // more than the array holds
        { "(\"blue\")", 0, "Expected an integer list element" },
        { "1 2", 0, "Expected an integer list but" },
        { "(\"a\" \"b\" \"c\")", 1, "Expected a string list terminator" },
        { "(\"hidden\")", 2, "Expected a valid flag name" },  // past the null that ends the table
        { "\"none\"", 3, "Expected a valid type string" },
        { "(1 2 3 4)", 4, "Expected a float list terminator" },
    };
    for (const auto& f : failures) {
        std::string text = parse_failure(f.text, [&](parse_state& s) {
            // These arrays have exactly the sizes passed to the readers, so the rows with one
            // element too many also test that reading stops at the limit.
            int values[4];
            dyn_string names[2];
            float fl[3];
            if (f.kind == 0)
                s.read_int_list(values, 4);
            else if (f.kind == 1)
                s.read_string_list(names, 2);
            else if (f.kind == 2)
                s.read_flags(flags, 5);
            else if (f.kind == 3)
                s.read_type(flags, 3);
            else
                s.read_float_list(fl, 3);
        });
        EXPECT_NE(text.find(f.expected), std::string::npos) << f.text << "\n" << text;
    }
}

TEST(parse, lines)
{
    parse_state p;
    parser_of(&p, "first line\r\nsecond\nthird, then stop\n  fourth");
    dyn_string line;
    EXPECT_TRUE(p.get_line(&line));
    EXPECT_STREQ(line.c_str(), "first line");
    char small[4];
    EXPECT_FALSE(p.get_line(small, sizeof(small)));  // "second" does not fit: nothing moves
    char buffer[32];
    // The larger buffer still gets \"second\", which proves that the refused call above consumed
    // nothing.
    EXPECT_TRUE(p.get_line(buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "second");
    EXPECT_EQ(p.read_until(buffer, sizeof(buffer), ",", nullptr), 5);
    EXPECT_STREQ(buffer, "third");
    p.skip_line();
    EXPECT_EQ(p.line(), 4);
    EXPECT_TRUE(p.read_line(&line));
    // The two blanks before the word are gone: read_line drops the indent.
    EXPECT_STREQ(line.c_str(), "fourth");
    EXPECT_FALSE(p.get_line(&line));
    // At the end of the text the string is emptied, so the previous line cannot be taken for a new
    // one.
    EXPECT_STREQ(line.c_str(), "");
}

TEST(parse, writers)
{
    char buffer[256];
    parse_write_bool(buffer, true);
    EXPECT_STREQ(buffer, "true");
    EXPECT_STREQ(parse_bool_string(false).c_str(), "false");
    parse_write_vector(buffer, vector(1, -2, 0.5f), 2);
    EXPECT_STREQ(buffer, "< 1.00, -2.00, 0.50 >");
    EXPECT_STREQ(parse_vector_string(vector(1, 2, 3), 0).c_str(), "< 1, 2, 3 >");
    parse_write_matrix(buffer, identity_matrix, 1);
    // The matrix text begins with a line end and a tab, and only the last row carries the closing
    // bracket.
    EXPECT_STREQ(buffer, "\n\t[ < 1.0, 0.0, 0.0 >\n\t  < 0.0, 1.0, 0.0 >\n\t  < 0.0, 0.0, 1.0 > ]");
    EXPECT_STREQ(parse_matrix_string(identity_matrix, 0).c_str(), "\n\t[ < 1, 0, 0 >\n\t  < 0, 1, 0 >\n\t  < 0, 0, 1 > ]");

    // what the writers write, the parser reads
    parse_state p;
    // The two texts are simply joined; the line end that opens the matrix is enough to separate
    // them. The values chosen are exact at the decimals asked for, so they can be compared for
    // equality.
    std::string text = std::string(parse_vector_string(vector(1.5f, -2, 3), 3).c_str()) +
                       parse_matrix_string(identity_matrix, 2).c_str();
    p.open_text(text.c_str());
    vector v;
    matrix m;
    p.read_vector(&v);
    p.read_matrix(&m);
    EXPECT_EQ(v.x, 1.5f);
    EXPECT_EQ(m.fvec.z, 1.0f);
}

TEST(parse, multiline_writer_cuts_at_blanks)
{
    tarn::scratch_dir dir;
    // The scratch directory is given as the root, so the plain name m.txt used below ends up
    // inside it.
    file_init((dir.path() + "/").c_str(), false);
    file_add_path("", ".txt", 0);
    std::string long_text = std::string(65, 'a') + " " + std::string(10, 'b') + " tail";  // 81 characters
    std::string unbroken = std::string(75, 'c') + " d";
    {
        file_object file;
        ASSERT_EQ(file.open("m.txt", FILE_MODE_WRITE), FILE_OK);
        parse_write_multiline(long_text.c_str(), &file);
        parse_write_multiline(unbroken.c_str(), &file);
        parse_write_multiline("", &file);
        EXPECT_EQ(file.close(), FILE_OK);
    }
    // The first text is cut at the blank after the a's, and that blank becomes the line end. The
    // 75 c's have no earlier blank, so they stay whole and the cut comes at the blank behind them.
    // An empty text writes its terminator and the blank line alone.
    std::string expected = std::string(65, 'a') + "\n" + std::string(10, 'b') + " tail\n$end text\n\n" +
                           std::string(75, 'c') + "\nd\n$end text\n\n$end text\n\n";
    EXPECT_EQ(tarn::read_file(dir / "m.txt"), expected);

    parse_state p;
    EXPECT_EQ(p.open("m.txt", FILE_ALL_PATHS), FILE_ERROR_NOT_FOUND);  // made after registration
    // The full path is found even though its file name is given in capitals.
    EXPECT_EQ(p.open((dir.path() + "/M.TXT").c_str(), FILE_ALL_PATHS), FILE_OK);
    EXPECT_EQ(p.size(), static_cast<int>(expected.size()));
    std::string fatal = tarn::expect_fatal([] { parse_state q; q.open_or_die("absent.txt", FILE_ALL_PATHS); });
    EXPECT_NE(fatal.find("Unable to open parse file absent.txt"), std::string::npos);
    file_shutdown();
}

TEST(crc32, the_variant_without_inversions)
{
    crc32_state crc;
    // The register starts at 0 and is not inverted at the end, so no input gives 0, and \"abc\"
    // can follow without a reset.
    EXPECT_EQ(crc.update("", 0), 0u);
    EXPECT_EQ(crc.update("abc", 3), 0xCA6598D0u);
    // against a bit-by-bit evaluation of the same register
    std::string data = "table files and packages";
    uint32_t reference = 0;
    for (unsigned char c : data) {
        // Bytes enter at the low end and bits leave from there, so the polynomial is in its
        // reflected form and the shift goes right.
        reference ^= c;
        for (int bit = 0; bit < 8; bit++)
            reference = (reference >> 1) ^ ((reference & 1) ? 0xEDB88320u : 0);
    }
    // The register still holds the sum of \"abc\" and has to be cleared. The 24 characters then go
    // in as 10 and 14, which shows that the sum carries over from one call to the next.
    crc.reset();
    crc.update(data.data(), 10);
    EXPECT_EQ(crc.update(data.data() + 10, static_cast<int>(data.size()) - 10), reference);
    parse_state p;
    p.open_text("abc");
    EXPECT_EQ(p.compute_crc(), 0xCA6598D0u);
}

} // namespace
