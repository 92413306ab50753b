// Text utilities: formatting, dyn_string, text_file line ends, text_buffer.
#include "qsdk/parse/text.h"

#include "qsdk/math/vector.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Exercises the text helpers from plain character buffers up to dyn_string, text_file and
// text_buffer, with dyn_array at the end. Sizes given to the helpers include the terminator, and
// the cases lie close to those limits: text that just fits, is cut or is refused. The file tests
// write real files in a scratch directory and compare the lines or bytes that come back. A file
// being written must be deleted before its bytes are read.
TEST(text, trimming_and_blanks)
{
    char out[64];
    EXPECT_TRUE(str_is_blank(" \t\n"));
    EXPECT_TRUE(str_is_blank(""));
    EXPECT_FALSE(str_is_blank(" x "));
    EXPECT_FALSE(str_is_blank("\r"));  // a carriage return is not a blank here

    // The result counts the terminator as well: \"ab c \" has 5 characters, so 6 were copied.
    EXPECT_EQ(str_skip_leading_blanks(out, " \t\nab c "), 6);
    EXPECT_STREQ(out, "ab c ");
    str_copy_trim_right(out, " ab c \t\n");
    EXPECT_STREQ(out, " ab c");
    str_trim_copy(out, "\t a b \n");
    EXPECT_STREQ(out, "a b");
    str_trim_copy(out, " \t ");
    EXPECT_STREQ(out, "");
    // in place works too
    char text[] = "  moved";
    // Source and target are the same array here. The text only moves towards the front, so copying
    // has to go forwards to read each character before it is overwritten.
    str_skip_leading_blanks(text, text);
    EXPECT_STREQ(text, "moved");
}

TEST(text, case_and_search)
{
    const char* text = "Data\\Models\\Crate.Q3D";
    // Five characters of \"Data\\\" and seven of \"Models\\\" put the match at 12. The result
    // points into the text that was searched.
    EXPECT_EQ(str_find_nocase(text, "crate.q3d"), text + 12);
    EXPECT_EQ(str_find_nocase(text, "missing"), nullptr);
    EXPECT_EQ(str_find_nocase(text, ""), text);
    // the search sees at most 511 characters of each text
    std::string long_text = std::string(600, 'a') + "needle";
    EXPECT_EQ(str_find_nocase(long_text.c_str(), "needle"), nullptr);

    // An array and not a literal, because the case is changed in place.
    char word[] = "MiXeD 1";
    EXPECT_STREQ(str_to_lower(word), "mixed 1");
    EXPECT_STREQ(str_to_upper(word), "MIXED 1");
    // Appending moves the terminator along by one, so the array needs spare room.
    char grow[8] = "ab";
    str_append_char(grow, 'c');
    EXPECT_STREQ(grow, "abc");
    EXPECT_EQ(str_compare_nocase("ABC", "abc"), 0);
    EXPECT_LT(str_compare_nocase("abc", "abd"), 0);
    EXPECT_LT(str_compare_nocase("", "a"), 0);
}

TEST(text, value_formatting)
{
    char out[128];
    str_from_int(out, sizeof(out), -42);
    EXPECT_STREQ(out, "-42");
    str_from_hex(out, sizeof(out), 255);
    EXPECT_STREQ(out, "0xff");
    // Negative numbers are shown by their 32 bits, without a sign.
    str_from_hex2(out, sizeof(out), -1);
    EXPECT_STREQ(out, "0xffffffff");
    str_from_float(out, sizeof(out), 1.23456f, 2);
    EXPECT_STREQ(out, "1.23");
    str_format_vector(out, sizeof(out), vector(1.0f, -2.5f, 0.125f), 3);
    EXPECT_STREQ(out, "< 1.000, -2.500, 0.125 >");
    // A size of 3 leaves room for two digits and the terminator.
    str_from_int(out, 3, 12345);  // cut to the size given
    EXPECT_STREQ(out, "12");
}

TEST(text, byte_counts)
{
    struct case_ {
        int bytes;
        const char* text;
    } cases[] = {
        { 0, "0 bytes" },       { 998, "998 bytes" },     { 999, "0.98 KB" },
        { 1024, "1.00 KB" },    { 1023999, "0.98 MB" },   { 1022976, "999.00 KB" },
        { 1048576, "1.00 MB" }, { 2147483647, "2048.00 MB" },
    };
    for (auto& c : cases) {
        char out[64];
        str_format_bytes(out, sizeof(out), c.bytes);
        EXPECT_STREQ(out, c.text) << c.bytes;
        EXPECT_EQ(dyn_string_from_bytes(c.bytes), c.text);
    }
}

TEST(text, thousands)
{
    struct case_ {
        int value;
        // Counts the terminator: \"123,456\" has 7 characters, so 8 is enough and 7 is not. The
        // sign needs room too, so -1000 does not fit in 6.
        int size;
        const char* text;  // null: does not fit
    } cases[] = {
        { 0, 16, "0" },
        { 999, 16, "999" },
        { 1000, 16, "1,000" },
        { 123456, 16, "123,456" },
        { -1000, 16, "-1,000" },
        { -1234567, 16, "-1,234,567" },
        { 2147483647, 16, "2,147,483,647" },
        { -2147483647 - 1, 16, "-2,147,483,648" },
        { 123456, 8, "123,456" },
        { 123456, 7, nullptr },
        { -1000, 6, nullptr },
    };
    for (auto& c : cases) {
        // Filled beforehand to show that a refused number leaves the buffer alone. The array is
        // larger than any size in the table, so the limit tested is the one passed in.
        char out[32] = "untouched";
        char* result = str_format_thousands(out, c.size, c.value);
        if (c.text) {
            EXPECT_EQ(result, out);
            EXPECT_STREQ(out, c.text) << c.value;
        } else {
            EXPECT_EQ(result, nullptr) << c.value;
            EXPECT_STREQ(out, "untouched");
        }
    }
}

TEST(text, fields)
{
    char out[128];
    // The value ends at column 20: 2 of indent, 6 of label, 8 blanks and 4 digits. The left form
    // below starts the value at column 20 instead, with 12 blanks after the label.
    str_format_field_right(out, 2, 20, "Faces:", "%d", 1500);
    EXPECT_STREQ(out, "  Faces:        1500");
    str_format_field_left(out, 2, 20, "Faces:", "%d", 1500);
    EXPECT_STREQ(out, "  Faces:            1500");
    // a label that reaches the column still gets one blank
    str_format_field_right(out, 0, 4, "Vertices:", "%d", 7);
    EXPECT_STREQ(out, "Vertices: 7");
    str_format_field_left(out, 0, 4, "Vertices:", "%s", "x");
    EXPECT_STREQ(out, "Vertices: x");
}

TEST(dyn_string, comparison_ignores_case_and_empty_sorts_first)
{
    dyn_string abc("ABC");
    EXPECT_TRUE(abc == "abc");
    EXPECT_TRUE("abc" == abc);
    EXPECT_TRUE(abc == dyn_string("aBc"));
    dyn_string empty;
    EXPECT_TRUE(empty < "a");
    EXPECT_TRUE(empty == "");
    // A null pointer compares as an empty text, so callers need no check of their own. The cast
    // picks the overload for texts.
    EXPECT_TRUE(empty == static_cast<const char*>(nullptr));
    EXPECT_TRUE(empty == dyn_string(""));
    EXPECT_TRUE(dyn_string("b") > "A");
    EXPECT_TRUE(dyn_string("a") <= "A");
    EXPECT_TRUE(dyn_string("a") >= "A");
    EXPECT_TRUE(dyn_string("a") != "b");
}

TEST(dyn_string, find_and_parts)
{
    dyn_string s("abcb");
    EXPECT_EQ(s.find("b"), 1);
    // The flag asks for the last match instead of the first, and case is ignored in the search.
    EXPECT_EQ(s.find("B", true), 3);
    EXPECT_EQ(s.find(""), 0);
    EXPECT_EQ(s.find(nullptr), 0);
    EXPECT_EQ(s.find("x"), -1);
    EXPECT_EQ(s.find("abcbx"), -1);

    dyn_string t("Hello, world");
    EXPECT_EQ(t.substring(7), "world");
    // The second number is the index of the last character and is included, so 0 to 4 gives five
    // characters. In mid it is a count instead: 7 and 3 give \"wor\".
    EXPECT_EQ(t.substring(0, 4), "Hello");
    EXPECT_EQ(t.left(5), "Hello");
    EXPECT_EQ(t.left(100), "Hello, world");
    EXPECT_TRUE(t.left(0).is_empty());
    EXPECT_EQ(t.right(5), "world");
    EXPECT_TRUE(t.right(-1).is_empty());
    EXPECT_EQ(t.mid(7, 3), "wor");
    EXPECT_EQ(t.mid(7, 300), "world");
    EXPECT_TRUE(t.mid(50, 3).is_empty());
    EXPECT_EQ(t.at(1), 'e');
    EXPECT_EQ(t.at(-1), 0);
    // The text has 12 characters, so index 12 is just past the last one. Outside the text at()
    // gives 0 on both sides.
    EXPECT_EQ(t.at(12), 0);
}

TEST(dyn_string, assignment_joining_and_trimming)
{
    dyn_string s;
    EXPECT_TRUE(s.is_empty());
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0);
    s.assign_text("abcdef", 3);
    EXPECT_STREQ(s.c_str(), "abc");
    s = "xyz";  // same length: the block is reused
    EXPECT_STREQ(s.c_str(), "xyz");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.is_empty());
    s = 'q';
    EXPECT_STREQ(s.c_str(), "q");

    dyn_string a("foo"), b("bar");
    EXPECT_STREQ((a + b).c_str(), "foobar");
    EXPECT_STREQ((a + "!").c_str(), "foo!");
    EXPECT_STREQ(("<" + a).c_str(), "<foo");
    EXPECT_STREQ((a + '.').c_str(), "foo.");
    EXPECT_STREQ(('.' + a).c_str(), ".foo");
    EXPECT_STREQ((a + static_cast<const char*>(nullptr)).c_str(), "foo");
    // The text being added is the string's own, so the old characters must still be there when
    // they are copied, even if the string moves to a larger block.
    a += a;
    EXPECT_STREQ(a.c_str(), "foofoo");
    a += a.c_str() + 3;  // a text inside the string itself
    EXPECT_STREQ(a.c_str(), "foofoofoo");

    dyn_string padded(" \t padded \n");
    padded.trim();
    EXPECT_STREQ(padded.c_str(), "padded");
    dyn_string blank(" \t\n ");
    EXPECT_TRUE(blank.is_blank());
    blank.trim();
    EXPECT_TRUE(blank.is_empty());
    dyn_string mixed("MiXed");
    mixed.to_lower();
    EXPECT_STREQ(mixed.c_str(), "mixed");
    mixed.to_upper();
    EXPECT_STREQ(mixed.c_str(), "MIXED");

    dyn_string copy(mixed);
    dyn_string moved(std::move(copy));
    EXPECT_STREQ(moved.c_str(), "MIXED");
    // A plain number asks for room and adds no characters; a negative one is accepted and gives an
    // empty string.
    dyn_string room(-5);
    EXPECT_TRUE(room.is_empty());
    EXPECT_FLOAT_EQ(dyn_string("2.5").to_float(), 2.5f);
    EXPECT_FLOAT_EQ(dyn_string().to_float(), 0.0f);
}

TEST(dyn_string, from_values)
{
    EXPECT_STREQ(dyn_string_from_int(-7).c_str(), "-7");
    EXPECT_STREQ(dyn_string_from_hex(4096).c_str(), "0x1000");
    EXPECT_STREQ(dyn_string_from_hex2(10).c_str(), "0xa");
    EXPECT_STREQ(dyn_string_from_float(0.5f, 3).c_str(), "0.500");
    EXPECT_STREQ(dyn_string_from_vector(vector(0.0f, 1.0f, 2.0f), 1).c_str(), "< 0.0, 1.0, 2.0 >");
}

// Reads a whole file through text_file and returns its lines. The style is taken right after
// opening, since it is already known before the first line is read. line_size is the caller's
// buffer with its terminator, so a small one makes long lines come back in pieces.
std::vector<std::string> read_lines(const std::string& path, int buffer_size, int line_size = 256,
                                    uint32_t* style = nullptr)
{
    text_file file;
    EXPECT_EQ(file.open_read(path.c_str(), buffer_size), 0);
    if (style)
        *style = file.flags() & text_file::STYLE_MASK;
    std::vector<std::string> lines;
    std::vector<char> line(static_cast<size_t>(line_size));
    // Only a null result ends the loop. An empty line is a valid pointer to an empty text, so it
    // is kept in the list.
    while (file.read_line(line.data(), line_size))
        lines.push_back(line.data());
    return lines;
}

TEST(text_file, line_end_styles)
{
    struct case_ {
        const char* bytes;
        uint32_t style;
        // A line end at the end of the file closes the last line and does not add an empty one.
        // The empty file gives no lines at all, and a text without any line end is classed as
        // mixed.
        std::vector<std::string> lines;
    } cases[] = {
        { "one\r\ntwo\r\n\r\nthree", text_file::STYLE_CRLF, { "one", "two", "", "three" } },
        { "one\ntwo\n\nthree\n", text_file::STYLE_LF, { "one", "two", "", "three" } },
        { "one\rtwo\r", text_file::STYLE_CR, { "one", "two" } },
        // mixed: a pair ends a line and leaves an empty one
        { "one\ntwo\r\nthree", text_file::STYLE_MIXED, { "one", "two", "", "three" } },
        { "no line end", text_file::STYLE_MIXED, { "no line end" } },
        { "", text_file::STYLE_MIXED, {} },
    };
    tarn::scratch_dir dir;
    int i = 0;
    for (auto& c : cases) {
        std::string path = dir / ("case" + std::to_string(i++) + ".txt");
        tarn::write_file(path, c.bytes);
        uint32_t style = 99;
        EXPECT_EQ(read_lines(path, 4096, 256, &style), c.lines) << c.bytes;
        EXPECT_EQ(style, c.style) << c.bytes;
    }
}

TEST(text_file, pairs_straddling_a_refill_and_small_buffers)
{
    tarn::scratch_dir dir;
    std::string content;
    std::vector<std::string> expected;
    for (int i = 0; i < 50; i++) {
        // The number of x's runs from 0 to 6 over and over, so the pairs fall at changing
        // distances from the end of the buffer.
        std::string line = "line" + std::to_string(i) + std::string(static_cast<size_t>(i % 7), 'x');
        content += line + "\r\n";
        expected.push_back(line);
    }
    tarn::write_file(dir / "pairs.txt", content);
    // every buffer size puts some pair across a refill (the first buffer full always
    // holds a whole pair, from which the style is judged)
    for (int size : { 7, 8, 9, 10, 11, 12, 13, 64 })
        EXPECT_EQ(read_lines(dir / "pairs.txt", size), expected) << "buffer " << size;

    // a line longer than the caller's buffer comes back in pieces
    tarn::write_file(dir / "long.txt", "abcdefgh\r\nij\r\n");
    // A size of 4 gives three characters at a time. The rest of the line, \"gh\", ends at the
    // pair, and no empty piece follows it.
    EXPECT_EQ(read_lines(dir / "long.txt", 4096, 4), (std::vector<std::string>{ "abc", "def", "gh", "ij" }));
    text_file file;
    ASSERT_EQ(file.open_read((dir / "long.txt").c_str(), 4096), 0);
    char one[1] = { 'x' };
    EXPECT_STREQ(file.read_line(one, 1), "");  // a size of 1 gives the empty text
    char rest[16];
    EXPECT_STREQ(file.read_line(rest, sizeof(rest)), "abcdefgh");  // and consumes nothing
}

TEST(text_file, missing_file_and_closed_reads)
{
    text_file file;
    EXPECT_EQ(file.open_read("no\\such\\file.txt", 64), 1);
    EXPECT_FALSE(file.is_open());
    char line[8];
    EXPECT_EQ(file.read_line(line, sizeof(line)), nullptr);
    EXPECT_EQ(text_file_open_for_read("no\\such\\file.txt", 64), nullptr);
    // Opening for writing fails here as well: the directories in the path do not exist.
    EXPECT_EQ(text_file_open_for_write("no\\such\\file.txt", false, 64), nullptr);
}

TEST(text_file, writing_turns_every_line_end_into_a_pair)
{
    tarn::scratch_dir dir;
    // The names below have no path, so the scratch directory has to be the current one.
    dir.enter();
    text_file* file = text_file_open_for_write("Out.txt", false, 256);
    ASSERT_NE(file, nullptr);
    // write_line adds no line end of its own: after \"a\\nb\" the file ends in b, and the next
    // line end comes from the third call. Single \\r and \\n and the pair each come out as one
    // pair.
    EXPECT_EQ(file->write_line("a\nb"), 0);
    EXPECT_EQ(file->write_line(""), 0);
    EXPECT_EQ(file->write_line("\r\nc\rd\n"), 0);
    EXPECT_EQ(file->printf("%d-%s\n", 7, "x"), 0);
    EXPECT_EQ(file->put_char('\n'), 0);
    EXPECT_EQ(file->put_char('z'), 0);
    // Deleting writes out what is still buffered and closes the file, so it has to come before the
    // bytes are compared.
    delete file;
    EXPECT_EQ(tarn::read_file(dir / "Out.txt"), "a\r\nb\r\nc\r\nd\r\n7-x\r\n\r\nz");

    text_file* more = text_file_open_for_write("Out.txt", true, 16);
    ASSERT_NE(more, nullptr);
    // The old text ended in z without a line end, so the appended mark joins that line and reads
    // back as \"z!\".
    more->write_line("!");
    delete more;
    EXPECT_EQ(tarn::read_file(dir / "Out.txt"), "a\r\nb\r\nc\r\nd\r\n7-x\r\n\r\nz!");
    // appending writes exactly the name given too: another case is a file of its own
    text_file* other = text_file_open_for_write("OUT.TXT", true, 16);
    ASSERT_NE(other, nullptr);
    other->write_line("?");
    delete other;
    EXPECT_EQ(tarn::read_file(dir / "OUT.TXT"), "?");
    // and it reads back as it was written
    EXPECT_EQ(read_lines(dir / "Out.txt", 4096),
              (std::vector<std::string>{ "a", "b", "c", "d", "7-x", "", "z!" }));
}

TEST(text_buffer, line_limit_keeps_the_last_lines)
{
    // The null pointer makes the buffer allocate its own memory; the last number is the limit on
    // lines.
    text_buffer buffer(nullptr, 256, 3);
    for (int i = 1; i <= 5; i++)
        buffer.printf("line %d\n", i);
    // The text after the last line end counts as a line even when it is empty. The limit of 3
    // therefore leaves two finished lines, 7 characters each, and a cleared buffer still has one
    // line.
    EXPECT_EQ(buffer.line_count(), 3);
    EXPECT_STREQ(buffer.text(), "line 4\nline 5\n");
    EXPECT_EQ(buffer.length(), 14);
    buffer.clear();
    EXPECT_STREQ(buffer.text(), "");
    EXPECT_EQ(buffer.line_count(), 1);
}

TEST(text_buffer, overflow_leaves_only_the_overrun_text)
{
    char memory[20];
    text_buffer buffer(memory, sizeof(memory), 0);
    buffer.append("0123456789");
    buffer.append("012345678");  // 10 + 9 + 1 = 20, not below the capacity
    // The whole text is replaced, the part that had fitted included. The notice takes 16 bytes
    // with its terminator, so these 20 can hold it.
    EXPECT_STREQ(buffer.text(), "Buffer overrun!");
    EXPECT_EQ(buffer.text(), memory);  // borrowed memory

    text_buffer tiny(nullptr, 1, 0);  // allocates at least 17 bytes
    tiny.append("this does not fit at all");
    EXPECT_STREQ(tiny.text(), "Buffer overrun!");
}

TEST(dyn_array, grows_and_keeps_elements)
{
    dyn_array<int> a;
    EXPECT_EQ(a.size(), 0);
    for (int i = 0; i < 100; i++)
        ASSERT_TRUE(a.add(i * 3));
    EXPECT_EQ(a.size(), 100);
    EXPECT_GE(a.capacity(), 100);
    EXPECT_TRUE(a.reserve(500));
    // Reserving gives exactly the room asked for, and the elements are checked afterwards because
    // they may have been moved to a new block.
    EXPECT_EQ(a.capacity(), 500);
    for (int i = 0; i < 100; i++)
        ASSERT_EQ(a.at(i), i * 3);
    // The array holds 100 elements, so room for 10 is refused instead of dropping the other 90.
    EXPECT_FALSE(a.reserve(10));  // never below the count

    dyn_array<const char*> pointers;  // pointer-sized elements on 64-bit
    static const char* names[] = { "a", "b" };
    pointers.add(names[0]);
    pointers.add(names[1]);
    EXPECT_STREQ(pointers.at(1), "b");
}

} // namespace
