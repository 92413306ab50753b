// Helpers shared by the converter's tests: a converted file's bytes, the run time
// masked out of a log, and a fixed-size name field of a mesh file.
#pragma once

#include "qsdk/geom/mesh_bytes.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace grind_test {

inline std::vector<uint8_t> bytes_of(const std::string& path)
{
    std::string text = tarn::read_file(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The log's "Total time" line says how long the run took: masked, to compare logs.
inline std::string mask_time(const std::string& text)
{
    return std::regex_replace(text, std::regex("Total time : [0-9]+:[0-9][0-9](:[0-9][0-9])?\n"),
                              "Total time : @\n");
}

inline std::string fixed_name(mesh_byte_reader& in, size_t field)
{
    std::vector<char> buffer(field);
    EXPECT_TRUE(in.name(buffer.data(), field));
    return buffer.data();
}

}  // namespace grind_test
