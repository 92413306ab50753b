// Extreme values in every numeric directive of the scene description, run through
// hostrun with each plug-in: the sanitizers see no undefined behaviour, every run
// ends with one of hostrun's exit codes (a value the scene reader or a directive
// refuses is named by its line), and what effectwright writes, the viewer loads.
#include "tests/effectwright/sample_effect.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

// Directives of every numeric kind beyond the sample effect: primitives with their
// segments, the node's and the object's transforms, mesh corners with texture faces,
// smoothing and material ids, the material settings and keys, keyed tracks of every
// kind, spot lights with keys, a spherical warp, the particle parameters, closed
// curves, rates and widths in properties, and the cancel button.
const char* const more_effect = R"(
end
material shiny standard shiny.tga self_illum 0.25 shader 40 60 reflection env.tga 0.5
playback shiny 160 1.5 2
self_illum_key shiny 0 0.5
self_illum_key shiny 4800 1
node ball
  object sphere 12 8
  position 1 2 3
  rotation 0 0 1 30
  scale 1 2 3
  offset_position 0.5 0.5 0.5
  offset_rotation 1 0 0 10
  offset_scale 1 1 2
  material shiny
  key scale 0 1 1 1 in 0 0 0 out 0.001 0 0 types 0 3
  key scale 4800 2 2 2 in 0.001 0 0 out 0 0 0 types 4 1
  prop fps = 30
node sheet
  object mesh
  vertex 0 0 0
  vertex 10 0 0
  vertex 10 10 0
  tvertex 0 0
  tvertex 1 0
  tvertex 1 1
  face 0 1 2 smooth 3 matid 2 tface 0 1 2
  material shiny
  prop dump-UVs
  key visibility 0 1 in 0 out 0
  key visibility 2400 0
  key visibility 3200 1
node spot
  object light
  light at 0 spot 1 1 1 2 300 near overshoot
  light at 4800 spot 0.5 0.5 0.5 1 150 off
node glim
  object light
  light directional 1 0.5 0.5 2 80
node pull
  object warp spherical 0.5 0.25 0.1 2 3
node puffs
  object particles
  bind pull
  iparam 0 100
  iparam 5 0
  iparam 6 320
  iparam 7 960
  iparam 12 1
  iparam 13 1
  iparam 14 1
  fparam 24 2.5
  fparam 2 1.5
  material shiny
node loop
  object shape
  spline_point 0 0 0
  spline_point 5 5 0
  spline_point 10 0 0
  spline_point 0 0 5
  prop fps = 10
  prop width = 2
select ball sheet spot glim pull puffs loop
cancel_at 1000000
)";

const char* const shape_scene = R"(material stone standard stone.tga two_sided self_illum 0.5 shader 10 20
material shiny standard shiny.tga reflection env.tga 0.25
material both multi stone shiny
node slab
  object mesh
  vertex 0 0 0
  vertex 10 0 0
  vertex 10 10 0
  vertex 0 10 0
  tvertex 0 0
  tvertex 1 0
  tvertex 1 1
  tvertex 0 1
  face 0 1 2 smooth 1 matid 0 tface 0 1 2
  face 2 3 0 smooth 2 matid 1 tface 2 3 0
  material both
  position 5 5 5
  rotation 0 0 1 45
  scale 1 2 1
  offset_position 1 0 0
  offset_rotation 0 1 0 15
  offset_scale 2 2 2
  prop LOD1 = slab_med,40
  key position 0 1 2 3
node slab_med
  object box 10 20 30
  material stone
node csphere_a parent slab
  object sphere 12.5 12
node hook parent slab
  object dummy
  position 1 1 1
node rail
  object box 1 2 3
  material stone
  key linear_position 0 0 0 0
  key linear_position 3200 10 0 0
range 0 3200
select slab slab_med csphere_a hook rail
cancel_at 1000000
)";

const char* const skin_scene = R"(material skin standard guard.tga
node body
  object mesh
  vertex 10 0 0
  vertex 0 10 0
  vertex -10 0 0
  vertex 10 0 20
  vertex 0 10 20
  vertex -10 0 20
  face 0 1 4 smooth 1
  face 0 4 3 smooth 1
  face 1 2 5 smooth 1
  face 1 5 4 smooth 1
  material skin
  position 5 -3 2
node hips
  object point
  key position 0 0 0 0
  key position 3200 30 0 0 in 0.01 0 0 types 0 3
node chest parent hips
  object point
  position 0 0 20
  key rotation 0 0 1 0 0 tcb 25 25 25 ease 10 10
  key rotation 3200 1 0 0 45
node hand parent chest
  object dummy
  position 10 0 10
range 0 3200
skin body
bones hips chest
hierarchy
weight hips 100 0 1 2
weight chest 60 3 4 5
view 1 0 0
paint chest 40 15 3
motion rate 15
motion ramp_in 3
motion ramp_out 4
motion weight hips 80
motion facial on
time 1600
attach hand
export qcm
export mvf
)";

const char* const extremes[] = { "1e30",        "-1e30", "3.4e29",     "-3.4e29", "1e-30", "0",    "-0",
                                 "2147483647",  "-2147483648", "4294967295", "65536",  "65535", "-1",   "1e10",
                                 "-1e10",       "32768", "0.5",        "1e9" };

bool is_number(const std::string& word)
{
    if (word.empty())
        return false;
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return *end == 0;
}

struct numeric_token {
    size_t line, begin, length;
};

// Every word of the text that reads as a number, with its place.
std::vector<numeric_token> numeric_tokens(const std::vector<std::string>& lines)
{
    std::vector<numeric_token> out;
    for (size_t l = 0; l < lines.size(); l++) {
        const std::string& s = lines[l];
        size_t i = 0;
        while (i < s.size()) {
            if (s[i] == ' ' || s[i] == '\t') {
                i++;
                continue;
            }
            if (s[i] == '#')
                break;
            size_t end = s.find_first_of(" \t", i);
            if (end == std::string::npos)
                end = s.size();
            std::string word = s.substr(i, end - i);
            // "prop key = n,d" keeps its number after the comma
            size_t comma = word.find(',');
            if (comma != std::string::npos && is_number(word.substr(comma + 1)))
                out.push_back({ l, i + comma + 1, word.size() - comma - 1 });
            else if (is_number(word))
                out.push_back({ l, i, word.size() });
            i = end;
        }
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

struct sweep_result {
    int runs = 0, exported = 0, refused = 0, bad_line = 0;
};

// Runs hostrun with the plug-in over the scene, each run changing three numeric words
// to extreme values: one of the first half and one of the second in order (so every
// word is changed once) and one picked at random.
sweep_result sweep(const char* plugin, const std::string& scene, const char* output, unsigned seed)
{
    tarn::scratch_dir dir;
    std::mt19937 random(seed);
    std::vector<std::string> lines = split_lines(scene);
    std::vector<numeric_token> tokens = numeric_tokens(lines);
    EXPECT_GT(tokens.size(), 20u);
    sweep_result result;
    size_t half = (tokens.size() + 1) / 2;
    for (size_t k = 0; k < half; k++) {
        std::vector<std::string> changed = lines;
        std::string what;
        // later words first, so that an earlier word's place on its line still holds
        std::vector<size_t> picks = { k, std::min(k + half, tokens.size() - 1),
                                      static_cast<size_t>(random() % tokens.size()) };
        std::sort(picks.rbegin(), picks.rend());
        picks.erase(std::unique(picks.begin(), picks.end()), picks.end());
        for (size_t pick : picks) {
            const numeric_token& t = tokens[pick];
            const char* value = extremes[random() % (sizeof(extremes) / sizeof(extremes[0]))];
            std::string& line = changed[t.line];
            size_t end = line.find_first_of(" \t", t.begin);
            line.replace(t.begin, (end == std::string::npos ? line.size() : end) - t.begin, value);
            what += "line " + std::to_string(t.line + 1) + ": " + line + "\n";
        }
        std::string text;
        for (const std::string& l : changed)
            text += l + "\n";
        SCOPED_TRACE(std::string(plugin) + "\n" + what);
        tarn::write_file(dir / "scene.txt", text);
        std::remove((dir / output).c_str());
        auto r = tarn::run("/usr/bin/timeout", { "120", tarn::program_path("hostrun"), tarn::program_path(plugin),
                                                  "scene.txt", output },
                           dir.path());
        result.runs++;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1 || r.exit_code == 2) << r.exit_code << r.out << r.err;
        if (r.exit_code == 2) {
            result.bad_line++;
            // one line naming the scene file and its line
            EXPECT_NE(r.err.find("hostrun: scene.txt: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("line "), std::string::npos) << r.err;
        } else if (r.exit_code == 1) {
            result.refused++;
        } else {
            result.exported++;
        }
        // what effectwright writes, the engine's effect reader loads and plays
        if (r.exit_code == 0 && std::string(plugin) == "effectwright.so") {
            auto v = tarn::run(tarn::program_path("tarnview"), { "--stats", "--time", "0.15", output }, dir.path());
            EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
            EXPECT_EQ(v.err.find("runtime error"), std::string::npos) << v.err;
        }
    }
    return result;
}

TEST(scene_sweep, extreme_values_in_effect_scenes)
{
    sweep_result r = sweep("effectwright.so", std::string(fx_sample::scene) + more_effect, "fx.qfx", 41);
    // the sweep reaches all three outcomes: exported, refused by the exporter, refused by the reader
    EXPECT_GT(r.exported, 0);
    EXPECT_GT(r.refused + r.bad_line, 0);
}

TEST(scene_sweep, extreme_values_in_mesh_scenes)
{
    sweep_result r = sweep("shapewright.so", shape_scene, "slab.q3d", 42);
    EXPECT_GT(r.exported, 0);
    EXPECT_GT(r.bad_line, 0);
}

TEST(scene_sweep, extreme_values_in_skinned_scenes_and_modifier_directives)
{
    sweep_result r = sweep("skinwright.so", skin_scene, "guard.qcm", 43);
    EXPECT_GT(r.exported, 0);
    EXPECT_GT(r.bad_line, 0);
}

} // namespace
