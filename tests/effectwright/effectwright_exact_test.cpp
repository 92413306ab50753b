// The effects exporter held to exact numbers: frame counts and sample times for given
// ranges and rates, the count record's file order, the bytes of each chunk kind read
// field by field, the conversions to game space, the key tangents, the quantisation of
// vertices, material colours and name limits, and the members of selection sets. Every
// expected value below is worked out by hand from the scene it exports.
#include "platform/maxsdk/maxsdk.h"
#include "tests/support/le_fields.h"
#include "tests/support/plugin_suite.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {


using fields = tarn::le_fields;

// A chunk of the file: its tag, the offset of its body and the offset just past it.
struct chunk {
    std::string tag;
    size_t body, end;
};

std::vector<chunk> chunks_of(const std::vector<uint8_t>& b)
{
    std::vector<chunk> out;
    size_t at = 128;
    while (at + 8 <= b.size()) {
        fields f{ b, at + 4 };
        uint32_t length = f.u32();
        out.push_back({ std::string(reinterpret_cast<const char*>(&b[at]), 4), at + 8, at + 4 + length });
        if (length < 4)
            break;
        at += 4 + length;
    }
    EXPECT_EQ(at, b.size()) << "chunks do not end at the end of the file";
    return out;
}

const float inch = 0.0254f;
// The 32-bit float nearest to 1/32767, by its bits.
float quantum()
{
    uint32_t bits = 0x38000100;
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void expect_floats(const std::vector<float>& got, const std::vector<float>& want, float tolerance,
                   const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_NEAR(got[i], want[i], tolerance) << what << " [" << i << "]";
}

class effectwright_exact : public tarn::plugin_suite {
protected:
    static void SetUpTestSuite() { load_plugin("effectwright.so"); }

    // Builds the scene, exports it (answers for the boxes) and gives the answer.
    int run(const std::string& text, const std::vector<int>& answers = {})
    {
        max_host::reset();
        std::remove(out_.c_str());
        std::string error;
        EXPECT_TRUE(max_host::load_scene_text(text, nullptr, &error)) << error;
        return export_scene(out_, answers);
    }
    std::vector<uint8_t> bytes() const { return file_bytes(out_); }
    std::vector<std::string> boxes() const { return box_texts(); }
    // Exports and gives the one chunk of a tag (the test fails when there is not one).
    std::vector<uint8_t> file_;
    chunk only(const std::string& text, const char* tag)
    {
        EXPECT_EQ(run(text), 1) << ::testing::PrintToString(boxes());
        file_ = bytes();
        chunk found{ "", 0, 0 };
        int n = 0;
        for (const chunk& c : chunks_of(file_))
            if (c.tag == tag) {
                found = c;
                n++;
            }
        EXPECT_EQ(n, 1) << tag;
        return found;
    }

    tarn::scratch_dir dir_;
    std::string out_ = dir_ / "exact.qfx";
};

// Frame count -----------------------------------------------------------------------------------

TEST_F(effectwright_exact, frame_count_is_range_times_15_over_4800_cut)
{
    struct {
        int start, end;
        int frames;  // -1: refused
    } cases[] = {
        { 0, 319, -1 }, { 0, 320, 1 }, { 0, 16000, 50 }, { 0, 639, 1 }, { 0, 640, 2 },
        { 480, 799, -1 }, { 480, 800, 1 }, { 480, 4800, 13 },
    };
    for (auto c : cases) {
        std::string scene = "range " + std::to_string(c.start) + " " + std::to_string(c.end) +
                            "\nnode m\n  object dummy\nselect m\n";
        int result = run(scene);
        if (c.frames < 0) {
            EXPECT_EQ(result, 0) << c.start << ".." << c.end;
            EXPECT_EQ(boxes(), (std::vector<std::string>{ "Error!|Animation range must contain > 0 frames!" }));
            EXPECT_FALSE(tarn::file_exists(out_)) << c.start << ".." << c.end;
            continue;
        }
        ASSERT_EQ(result, 1) << c.start << ".." << c.end;
        std::vector<uint8_t> b = bytes();
        fields f{ b, 0 };
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 4), "QSFX");
        f.at = 4;
        EXPECT_EQ(f.u32(), 0x00040006u);
        EXPECT_EQ(f.u32(), 0u);
        EXPECT_EQ(f.u32(), static_cast<uint32_t>(c.frames)) << c.start << ".." << c.end;
    }
}

// The count record -------------------------------------------------------------------------------

// Every kind of element but the mesh object, in unequal numbers so that no two counts
// agree, over 0..4800 (16 samples of 320 ticks): each count lands in its own file
// position. 5 chains (one with 2 position keys, one with 3 scale keys), 4 lights, 2
// dummies, 1 particle system bound to 3 warps, a camera visible from 3200 (samples 10
// to 15), one "$" set of 6 members.
TEST_F(effectwright_exact, count_record_in_file_order)
{
    std::string scene = "range 0 4800\nmaterial spark standard spark.tga\n";
    for (int i = 0; i < 3; i++)
        scene += "node w" + std::to_string(i) + "\n  object warp planar 0.0001 0.5 0.25 1 2\n";
    scene += R"(node sparks
  object particles
  bind w0
  bind w1
  bind w2
  iparam 0 50
  iparam 5 1
  iparam 7 10
  fparam 17 0.1
  fparam 18 0.9
  fparam 22 1
  material spark
node cam
  object camera
  key visibility 0 0 in 0 out 0
  key visibility 2880 0 in 0 out 0
  key visibility 3200 1 in 0 out 0
  key visibility 4800 1 in 0 out 0
)";
    for (int i = 0; i < 4; i++)
        scene += "node lamp" + std::to_string(i) + "\n  object light\n  light omni 1 1 1 1 100\n";
    for (int i = 0; i < 2; i++)
        scene += "node marker" + std::to_string(i) + "\n  object dummy\n";
    for (int i = 0; i < 5; i++) {
        scene += "node trail" + std::to_string(i) +
                 "\n  object shape\n  spline_point 0 0 0\n  spline_point 10 0 0\n  prop width = 1\n";
        if (i == 1)
            scene += "  key position 0 0 0 0\n  key position 4800 0 0 5\n";
        if (i == 2)
            scene += "  key scale 0 1 1 1\n  key scale 2400 2 2 2\n  key scale 4800 1 1 1\n";
    }
    scene += "select lamp0 lamp1 lamp2 lamp3 marker0 marker1 sparks cam trail0 trail1 trail2 trail3 trail4\n"
             "selset $fx sparks trail0 trail1 trail2 trail3 trail4\n";
    ASSERT_EQ(run(scene), 1) << ::testing::PrintToString(boxes());
    std::vector<uint8_t> b = bytes();
    fields f{ b, 16 };
    std::vector<uint32_t> counts;
    for (int i = 0; i < 28; i++)
        counts.push_back(f.u32());
    // objects, lights, dummies, particle systems, warps, cameras, selection sets,
    // materials, blend / self-illumination / opacity values, faces, material refs,
    // normal groups, members, object samples, uv frames, transform samples, keyed
    // objects, position / rotation / scale keys, light, dummy, particle, warp and
    // camera samples, selection-set members
    std::vector<uint32_t> expected = { 5, 4, 2, 1, 3, 1, 1, 1, 0, 1, 1, 0, 0, 0, 0, 80, 0, 0, 5, 6, 5, 7,
                                       64, 32, 16, 48, 6, 6 };
    EXPECT_EQ(counts, expected);
    std::vector<std::string> tags;
    for (const chunk& c : chunks_of(b))
        tags.push_back(c.tag);
    // the warps bound to the particle system come just before it; materials, then sets
    std::vector<std::string> order = { "ALGT", "ALGT", "ALGT", "ALGT", "DMMY", "DMMY", "WARP", "WARP", "WARP",
                                       "PART", "CMRA", "CHNE", "CHNE", "CHNE", "CHNE", "CHNE", "MATL", "SELS" };
    EXPECT_EQ(tags, order);
}

// Dummy and light --------------------------------------------------------------------------------

// A dummy at host (1, 2, 3) below a dummy at (10, 0, 0), over a range from tick 100:
// samples every 320 ticks counted from the range's start (the effect's frame 0), so
// 4700 / 320 + 1 = 15 of them, as every other sampler of the exporter counts.
TEST_F(effectwright_exact, dummy_chunk_bytes_and_point_conversion)
{
    struct {
        const char* prop;
        int save_parent;
        float host[3];  // the written translation before conversion
    } cases[] = {
        { "", 0, { 11, 2, 3 } },
        { "prop save-parent\n", 1, { 1, 2, 3 } },
    };
    for (auto c : cases) {
        std::string scene = std::string("range 100 4800\nnode base\n  object dummy\n  position 10 0 0\n"
                                        "node marker parent base\n  object dummy\n  position 1 2 3\n") +
                            c.prop + "select marker\n";
        chunk k = only(scene, "DMMY");
        fields f{ file_, k.body };
        EXPECT_EQ(f.str(), "marker");
        EXPECT_EQ(f.str(), "base");
        EXPECT_EQ(f.u8(), c.save_parent);
        std::vector<float> pose = { -c.host[0] * inch, c.host[2] * inch, -c.host[1] * inch, 0, 0, 0, 1 };
        expect_floats(f.floats(7), pose, 1e-6f, "fixed pose");
        ASSERT_EQ(f.u32(), 15u);
        for (int i = 0; i < 15; i++)
            expect_floats(f.floats(7), pose, 1e-6f, "sample " + std::to_string(i));
        EXPECT_EQ(f.at, k.end);
    }
}

// A lamp keyed at 0 and 4800 over 0..4800: 16 samples at 0, 320, ... 4800; attenuation
// ends in metres, intensity and colour as the light gives them.
TEST_F(effectwright_exact, light_chunk_bytes_and_sample_times)
{
    const char* scene = R"(range 0 4800
node lamp
  object light
  position 10 20 30
  light at 0 omni 1 0.5 0.25 1.5 200
  light at 4800 omni 0.25 0.5 1 3 100
select lamp
)";
    chunk k = only(scene, "ALGT");
    fields f{ file_, k.body };
    EXPECT_EQ(f.str(), "lamp");
    f.str();
    EXPECT_EQ(f.u8(), 0);
    std::vector<float> at_host = { -10 * inch, 30 * inch, -20 * inch };
    expect_floats(f.floats(3), at_host, 1e-6f, "position");
    EXPECT_NEAR(f.f32(), 200 * inch, 1e-5f);
    EXPECT_FLOAT_EQ(f.f32(), 1.5f);
    expect_floats(f.floats(3), { 1, 0.5f, 0.25f }, 1e-6f, "colour");
    EXPECT_EQ(f.u8(), 1);
    ASSERT_EQ(f.u32(), 16u);
    for (int i = 0; i < 16; i++) {
        expect_floats(f.floats(3), at_host, 1e-6f, "sample position");
        float atten = f.f32(), intensity = f.f32();
        std::vector<float> colour = f.floats(3);
        EXPECT_EQ(f.u8(), 1);
        if (i == 0) {  // tick 0
            EXPECT_NEAR(atten, 200 * inch, 1e-5f);
            EXPECT_FLOAT_EQ(intensity, 1.5f);
            expect_floats(colour, { 1, 0.5f, 0.25f }, 1e-6f, "colour at 0");
        }
        if (i == 15) {  // tick 4800
            EXPECT_NEAR(atten, 100 * inch, 1e-5f);
            EXPECT_FLOAT_EQ(intensity, 3.0f);
            expect_floats(colour, { 0.25f, 0.5f, 1 }, 1e-6f, "colour at 4800");
        }
    }
    EXPECT_EQ(f.at, k.end);
}

// The light's warnings, in their order; Cancel on any one writes nothing of the light.
TEST_F(effectwright_exact, light_warnings_in_order)
{
    const std::string ambient = "Node Warning!|lamp: This light is ambient.  Is this correct?";
    const std::string near = "Node Warning!|lamp: This light has near attenuation. These values will be ignored.";
    const std::string rect = "Node Warning!|lamp: This light is a rectangle spot.  It will be treated as a circle.";
    const std::string over = "Node Warning!|lamp: This light has overshoot. This value will be ignored.";
    struct {
        const char* light;
        std::vector<std::string> boxes;
    } cases[] = {
        { "spot 1 1 1 1 10", {} },
        { "spot 1 1 1 1 10 rectangle", { rect } },
        { "omni 1 1 1 1 10 rectangle", {} },
        { "ambient 1 1 1 1 10 near overshoot", { ambient, near, over } },
        { "spot 1 1 1 1 10 overshoot rectangle near", { near, rect, over } },
    };
    for (const auto& c : cases) {
        std::string scene = std::string("range 0 320\nnode lamp\n  object light\n  light ") + c.light +
                            "\nselect lamp\n";
        ASSERT_EQ(run(scene), 1) << c.light;
        EXPECT_EQ(boxes(), c.boxes) << c.light;
        // cancelling the first warning skips the light
        if (!c.boxes.empty()) {
            // the light was the only node selected, so the export as a whole fails
            // last and writes nothing
            EXPECT_EQ(run(scene, { IDCANCEL }), 0) << c.light;
            EXPECT_EQ(boxes(), (std::vector<std::string>{ c.boxes[0],
                                                          "Node Error!|lamp: Failed to process.  Skipping object.",
                                                          "Error!|No effect was exported: every selected node was refused." }))
                << c.light;
            EXPECT_FALSE(tarn::file_exists(out_)) << c.light;
            // beside a dummy the file is written, with the dummy alone: no light
            // chunk and a light count of 0
            ASSERT_EQ(run(scene + "node m\n  object dummy\nselect m\n", { IDCANCEL }), 1) << c.light;
            EXPECT_EQ(boxes(), (std::vector<std::string>{ c.boxes[0],
                                                          "Node Error!|lamp: Failed to process.  Skipping object." }))
                << c.light;
            ASSERT_TRUE(tarn::file_exists(out_)) << c.light;
            std::vector<uint8_t> b = bytes();
            std::vector<std::string> tags;
            for (const chunk& k : chunks_of(b))
                tags.push_back(k.tag);
            EXPECT_EQ(tags, (std::vector<std::string>{ "DMMY" })) << c.light;
            fields counts{ b, 16 };
            EXPECT_EQ(counts.u32(), 0u) << "objects";
            EXPECT_EQ(counts.u32(), 0u) << "lights";
            EXPECT_EQ(counts.u32(), 1u) << "dummies";
        }
    }
}

// Mesh objects --------------------------------------------------------------------------------

const char* const triangle = R"(node tri
  object mesh
  vertex 0 0 0
  vertex 10 0 0
  vertex 0 10 0
  face 0 1 2
)";

// One triangle without material over 0..4800 at the default rate: every field of its
// chunk, worked out from the three host vertices.
TEST_F(effectwright_exact, single_triangle_chunk_field_by_field)
{
    chunk k = only(std::string("range 0 4800\n") + triangle + "select tri\n", "SFXO");
    fields f{ file_, k.body };
    EXPECT_EQ(f.str(), "tri");
    f.str();
    EXPECT_EQ(f.u8(), 0);
    EXPECT_EQ(f.u32(), 3u);  // unique vertices
    ASSERT_EQ(f.u32(), 1u);  // face records
    // the host normal is +z and agrees with the winding: reversed, corners host 2, 1, 0
    // -> unique 0 = (0,10,0), 1 = (10,0,0), 2 = (0,0,0), in game space
    const float a = 10 * inch;
    EXPECT_EQ(f.u32(), 0u);
    EXPECT_EQ(f.u32(), 1u);
    EXPECT_EQ(f.u32(), 2u);
    expect_floats(f.floats(9), std::vector<float>(9, 0.5f), 0, "colours");
    // (c1 - c0) x (c2 - c1) with c0 = (0,0,-a), c1 = (-a,0,0), c2 = 0: +y
    expect_floats(f.floats(3), { 0, 1, 0 }, 1e-6f, "normal");
    expect_floats(f.floats(3), { -a / 3, 0, -a / 3 }, 1e-6f, "centre");
    EXPECT_NEAR(f.f32(), a * std::sqrt(5.0f) / 3, 1e-6f);  // radius: the corners c0 and c1
    EXPECT_EQ(f.i32(), -1);                                  // no material
    EXPECT_EQ(f.u32(), 0u);                                  // smoothing bits
    EXPECT_EQ(f.u32(), 0u);                                  // no smoothing: a group per corner
    EXPECT_EQ(f.u32(), 1u);
    EXPECT_EQ(f.u32(), 2u);
    EXPECT_EQ(f.u32(), 15u);  // fps
    EXPECT_EQ(f.f32(), 0.0f);
    EXPECT_EQ(f.f32(), 1.0f);
    ASSERT_EQ(f.u32(), 16u);  // frames: 4800 / 320 + 1
    EXPECT_EQ(f.u32(), 0u);   // materials
    expect_floats(f.floats(3), { -a / 2, 0, -a / 2 }, 1e-6f, "bounds centre");
    EXPECT_NEAR(f.f32(), a / 2 * std::sqrt(2.0f), 1e-6f);
    EXPECT_EQ(f.u32(), 0u);  // flags
    ASSERT_EQ(f.u32(), 3u);  // normal groups
    for (uint32_t g = 0; g < 3; g++) {
        EXPECT_EQ(f.u32(), 0u);
        EXPECT_EQ(f.u32(), g);
        EXPECT_EQ(f.f32(), 0.0f);
        EXPECT_EQ(f.f32(), 0.0f);
        ASSERT_EQ(f.u32(), 1u);
        EXPECT_EQ(f.u32(), 0u);
    }
    EXPECT_EQ(f.u8(), 1);  // keyed: no ancestor is animated
    // first sample: vertex block about the box centre, extents (a/2, 0.1, a/2)
    expect_floats(f.floats(3), { -a / 2, 0, -a / 2 }, 1e-6f, "sample centre");
    float q = quantum();
    std::vector<float> scale = f.floats(3);
    EXPECT_FLOAT_EQ(scale[0], scale[2]);
    EXPECT_FLOAT_EQ(scale[0] / q, a / 2);
    EXPECT_FLOAT_EQ(scale[1], 0.1f * q);
    // game vertices less the centre, over the scale, cut: x +-a/2 and z +-a/2 at the
    // extent give 32767 or one less (float rounding of the quotient), y gives 0
    int16_t stored[9];
    for (auto& s : stored)
        s = f.s16();
    int16_t sign[9] = { 1, 0, -1, -1, 0, 1, 1, 0, 1 };
    for (int i = 0; i < 9; i++) {
        if (sign[i] == 0)
            EXPECT_EQ(stored[i], 0) << i;
        else
            EXPECT_GE(sign[i] * stored[i], 32766) << i;
    }
    expect_floats(f.floats(6), std::vector<float>(6, 0.0f), 0, "uvs");  // no texture faces
    // the other 15 records are empty; the transform part follows
    expect_floats(f.floats(10), { 0, 0, 0, 0, 0, 0, 1, 1, 1, 1 }, 0, "object offset");
    for (int track = 0; track < 3; track++) {
        ASSERT_EQ(f.u32(), 1u) << "track " << track;
        f.at += 40;
    }
    EXPECT_EQ(f.at, k.end);
}

// Sampling rates: step = 4800 / fps cut, frames = range / step + 1; texture frames
// count every sample only with "dump-UVs".
TEST_F(effectwright_exact, sampling_rate_sets_step_and_frames)
{
    struct {
        const char* props;
        uint32_t fps, frames, uv_frames;
    } cases[] = {
        { "", 15, 16, 1 },
        { "prop fps = 30\n", 30, 31, 1 },
        { "prop fps = 7\n", 7, 8, 1 },  // step 685: 7 x 685 = 4795
        { "prop fps = 1\n", 1, 2, 1 },
        { "prop fps = 16\n", 16, 17, 1 },  // step 300
        { "prop fps = 13\n", 13, 14, 1 },  // step 369: 13 x 369 = 4797
        { "prop fps = 7\nprop dump-UVs\n", 7, 8, 8 },
        { "prop fps = 4800\n", 4800, 4801, 1 },  // the highest rate: step 1
    };
    for (auto c : cases) {
        chunk k = only(std::string("range 0 4800\n") + triangle + c.props + "select tri\n", "SFXO");
        fields f{ file_, k.body };
        f.str();
        f.str();
        f.u8();
        f.u32();
        f.at += 4 + 96;
        EXPECT_EQ(f.u32(), c.fps) << c.props;
        f.f32();
        f.f32();
        EXPECT_EQ(f.u32(), c.frames) << c.props;
        fields h{ file_, 16 + 4 * 15 };
        EXPECT_EQ(h.u32(), c.frames) << c.props;
        EXPECT_EQ(h.u32(), c.uv_frames) << c.props;
    }
    run(std::string("range 0 4800\n") + triangle + "prop fps = 0\nselect tri\n");
    EXPECT_EQ(boxes(), (std::vector<std::string>{ "Node Error!|tri: Invalid framerate: 0",
                                                  "Node Error!|tri: Failed to process.  Skipping object.",
                                                  "Error!|No effect was exported: every selected node was refused." }));
    run(std::string("range 0 4800\n") + triangle + "prop fps = 4801\nselect tri\n");
    EXPECT_EQ(boxes(), (std::vector<std::string>{ "Node Error!|tri: Invalid framerate: 4801",
                                                  "Node Error!|tri: Failed to process.  Skipping object.",
                                                  "Error!|No effect was exported: every selected node was refused." }));
}

// Visibility: a stretch opens on the first visible sample and ends on the first hidden
// one; its start and end are seconds from the range's start.
TEST_F(effectwright_exact, visibility_stretches_give_chunks_with_their_times)
{
    struct {
        const char* range;
        const char* keys;
        std::vector<std::vector<float>> stretches;  // start, end, frames
    } cases[] = {
        { "0 4800", "0 0|320 1|640 1|960 0|4800 0", { { 320 / 4800.0f, 0.2f, 3 } } },
        { "0 4800", "0 1|320 0|640 0|960 1|1280 1|1600 0|4800 0",
          { { 0, 320 / 4800.0f, 2 }, { 0.2f, 1600 / 4800.0f, 3 } } },
        { "0 4800", "0 0|4480 0|4800 1", { { 1.0f, 1.0f, 1 } } },
        { "0 4800", "0 0|4800 0", {} },
        // from tick 480: samples at 480, 800, 1120 ...; the stretch [1120, 4800] is
        // (1120 - 480) / 4800 to (4800 - 480) / 4800 s, 3680 / 320 + 1 = 12 frames
        { "480 4800", "480 0|800 0|1120 1|4800 1", { { 640 / 4800.0f, 4320 / 4800.0f, 12 } } },
    };
    for (const auto& c : cases) {
        std::string scene = std::string("range ") + c.range + "\n" + triangle;
        std::string keys = c.keys;
        size_t from = 0;
        while (from <= keys.size()) {
            size_t bar = keys.find('|', from);
            if (bar == std::string::npos)
                bar = keys.size();
            scene += "  key visibility " + keys.substr(from, bar - from) + " in 0 out 0\n";
            from = bar + 1;
        }
        scene += "select tri\n";
        ASSERT_EQ(run(scene), 1) << c.keys;
        std::vector<std::vector<float>> got;
        for (const chunk& k : chunks_of(bytes())) {
            if (k.tag != "SFXO")
                continue;
            std::vector<uint8_t> b = bytes();
            fields f{ b, k.body };
            f.str();
            f.str();
            f.u8();
            f.u32();
            uint32_t faces = f.u32();
            f.at += 96 * faces + 4;
            float s = f.f32(), e = f.f32();
            got.push_back({ s, e, static_cast<float>(f.u32()) });
        }
        EXPECT_EQ(got, c.stretches) << c.keys;
    }
}

// Normal groups: corners that share a vertex and a smoothing bit, on faces whose normals
// point the same way (dot above 0), share a group. Counted through the count record's
// normal groups and their members.
TEST_F(effectwright_exact, normal_groups_by_vertex_bits_and_normals)
{
    const std::string quad = "  vertex 0 0 0\n  vertex 10 0 0\n  vertex 10 10 0\n  vertex 0 10 0\n";
    const std::string cube_vertices = quad + "  vertex 0 0 10\n  vertex 10 0 10\n  vertex 10 10 10\n  vertex 0 10 10\n";
    std::string cube_faces;
    for (const char* f : { "0 3 2", "0 2 1", "4 5 6", "4 6 7", "0 1 5", "0 5 4", "3 7 6", "3 6 2", "0 4 7",
                           "0 7 3", "1 2 6", "1 6 5" })
        cube_faces += std::string("  face ") + f + " smooth 1\n";
    struct {
        std::string mesh;
        uint32_t faces, groups, members;
    } cases[] = {
        // flat quad, one smoothing group: the two vertices of the shared edge share
        { quad + "  face 0 1 2 smooth 1\n  face 0 2 3 smooth 1\n", 2, 4, 6 },
        // no common bit: every corner its own group
        { quad + "  face 0 1 2 smooth 1\n  face 0 2 3 smooth 2\n", 2, 6, 6 },
        { quad + "  face 0 1 2 smooth 3\n  face 0 2 3 smooth 6\n", 2, 4, 6 },
        // smoothing 0 never shares
        { quad + "  face 0 1 2\n  face 0 2 3\n", 2, 6, 6 },
        // folded back onto each other: normals opposite, no sharing
        { quad + "  face 0 1 2 smooth 1\n  face 0 2 1 smooth 1\n", 2, 6, 6 },
        // a cube in one group: sides meet at right angles (dot 0), 3 groups per corner
        { cube_vertices + cube_faces, 12, 24, 36 },
    };
    for (const auto& c : cases) {
        ASSERT_EQ(run("range 0 320\nnode m\n  object mesh\n" + c.mesh + "select m\n"), 1);
        std::vector<uint8_t> b = bytes();
        fields h{ b, 16 + 4 * 11 };
        EXPECT_EQ(h.u32(), c.faces) << c.mesh;
        h.u32();
        EXPECT_EQ(h.u32(), c.groups) << c.mesh;
        EXPECT_EQ(h.u32(), c.members) << c.mesh;
    }
    // the flat quad's groups in order: record 0 makes groups 0, 1, 2 (host vertices 2, 1,
    // 0); record 1 (host 3, 2, 0) makes group 3 and joins groups 0 and 2
    chunk k = only("range 0 320\nnode m\n  object mesh\n" + quad +
                       "  face 0 1 2 smooth 1\n  face 0 2 3 smooth 1\nselect m\n",
                   "SFXO");
    fields f{ file_, k.body };
    f.str();
    f.str();
    f.u8();
    EXPECT_EQ(f.u32(), 4u);
    ASSERT_EQ(f.u32(), 2u);
    fields r1{ file_, f.at + 96 };
    EXPECT_EQ(r1.u32(), 3u);
    EXPECT_EQ(r1.u32(), 0u);
    EXPECT_EQ(r1.u32(), 2u);
    r1.at = f.at + 96 + 84;
    EXPECT_EQ(r1.u32(), 3u);
    EXPECT_EQ(r1.u32(), 0u);
    EXPECT_EQ(r1.u32(), 2u);
    f.at += 2 * 96 + 4 + 4 + 4 + 4 + 4 + 12 + 4 + 4;
    ASSERT_EQ(f.u32(), 4u);
    std::vector<std::vector<uint32_t>> groups;
    for (int g = 0; g < 4; g++) {
        std::vector<uint32_t> one = { f.u32(), f.u32() };
        f.f32();
        f.f32();
        uint32_t n = f.u32();
        for (uint32_t m = 0; m < n; m++)
            one.push_back(f.u32());
        groups.push_back(one);
    }
    // smoothing bits, vertex, members
    EXPECT_EQ(groups, (std::vector<std::vector<uint32_t>>{ { 1, 0, 0, 1 }, { 1, 1, 0 }, { 1, 2, 0, 1 }, { 1, 3, 1 } }));
}

// Two-sided materials add a back record right after each face (the corners the other
// way round, the normal turned); "facing" objects are never two-sided; "fullbright"
// makes every corner colour 1.0.
TEST_F(effectwright_exact, two_sided_and_fullbright_records)
{
    struct {
        const char* props;
        uint32_t records;
        float colour;
    } cases[] = {
        { "", 2, 0.5f },
        { "  prop facing\n", 1, 0.5f },
        { "  prop fullbright\n", 2, 1.0f },
    };
    for (auto c : cases) {
        chunk k = only(std::string("range 0 320\nmaterial m standard - two_sided\n") + triangle + "  material m\n" +
                           c.props + "select tri\n",
                       "SFXO");
        fields f{ file_, k.body };
        f.str();
        f.str();
        f.u8();
        EXPECT_EQ(f.u32(), 3u);
        ASSERT_EQ(f.u32(), c.records) << c.props;
        std::vector<std::vector<uint32_t>> corners;
        for (uint32_t r = 0; r < c.records; r++) {
            corners.push_back({ f.u32(), f.u32(), f.u32() });
            expect_floats(f.floats(9), std::vector<float>(9, c.colour), 0, "colours");
            expect_floats(f.floats(3), { 0, r == 0 ? 1.0f : -1.0f, 0 }, 1e-6f, "normal");
            f.at += 16;
            EXPECT_EQ(f.i32(), 0);  // material 0 of one material
            f.at += 16;
        }
        EXPECT_EQ(corners[0], (std::vector<uint32_t>{ 0, 1, 2 }));
        if (c.records == 2) {
            EXPECT_EQ(corners[1], (std::vector<uint32_t>{ 2, 1, 0 }));
        }
    }
}

// A mesh of n faces (all on three vertices) with a two-sided material: 2n records.
std::string two_sided_faces(int n)
{
    std::string scene = "range 0 320\nmaterial m standard - two_sided\nnode many\n  object mesh\n"
                        "  vertex 0 0 0\n  vertex 10 0 0\n  vertex 0 10 0\n";
    for (int i = 0; i < n; i++)
        scene += "  face 0 1 2\n";
    return scene + "  material m\nselect many\n";
}

// The face pool holds 10000 records: 5000 two-sided faces fill it exactly.
TEST_F(effectwright_exact, face_record_pool_takes_10000)
{
    ASSERT_EQ(run(two_sided_faces(5000)), 1);
    EXPECT_TRUE(boxes().empty()) << ::testing::PrintToString(boxes());
    file_ = bytes();
    fields h{ file_, 16 + 4 * 11 };
    EXPECT_EQ(h.u32(), 10000u);
}

// One face more (10002 records) refuses the node with the pool's limit in the
// message; the node was the only one, so nothing is written.
TEST_F(effectwright_exact, face_record_pool_refuses_past_10000)
{
    EXPECT_EQ(run(two_sided_faces(5001)), 0);
    ASSERT_GE(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Node Error!|many: Object has too many faces! (> 10000)");
    EXPECT_FALSE(tarn::file_exists(out_));
    // One record past the pool, the last face's back (5000 two-sided faces and a
    // one-sided one before them), is refused the same way.
    std::string scene = "range 0 320\nmaterial t standard - two_sided\nmaterial o standard -\n"
                        "material mm multi t o\nnode many\n  object mesh\n"
                        "  vertex 0 0 0\n  vertex 10 0 0\n  vertex 0 10 0\n  face 0 1 2 matid 1\n";
    for (int i = 0; i < 5000; i++)
        scene += "  face 0 1 2 matid 0\n";
    scene += "  material mm\nselect many\n";
    EXPECT_EQ(run(scene), 0);
    ASSERT_GE(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Node Error!|many: Object has too many faces! (> 10000)");
    EXPECT_FALSE(tarn::file_exists(out_));
}

// The pool's limit counts records, whichever face adds them: one-sided faces (a
// sub-material that is not two-sided) add one record, two-sided faces two. Exactly
// 10000 records are taken; the 10001st refuses the node, whether it is a face of its
// own or the back of a two-sided face.
TEST_F(effectwright_exact, face_record_pool_counts_records_at_and_past_10000)
{
    struct {
        int first;
        bool first_two_sided;
        int second;
        bool accepted;
    } cases[] = {
        { 10000, false, 0, true },  { 10001, false, 0, false },  // one-sided only
        { 4999, true, 2, true },    { 5000, true, 1, false },    // the 10001st a face of its own
        { 9998, false, 1, true },   { 9999, false, 1, false },   // the 10001st the back of the last face
    };
    for (auto c : cases) {
        int two = c.first_two_sided ? c.first : c.second;
        int one = c.first_two_sided ? c.second : c.first;
        std::string what = std::to_string(two) + " two-sided, " + std::to_string(one) + " one-sided";
        std::string scene = "range 0 320\nmaterial t standard - two_sided\nmaterial o standard -\n"
                            "material mm multi t o\nnode many\n  object mesh\n"
                            "  vertex 0 0 0\n  vertex 10 0 0\n  vertex 0 10 0\n";
        for (int i = 0; i < c.first; i++)
            scene += c.first_two_sided ? "  face 0 1 2 matid 0\n" : "  face 0 1 2 matid 1\n";
        for (int i = 0; i < c.second; i++)
            scene += c.first_two_sided ? "  face 0 1 2 matid 1\n" : "  face 0 1 2 matid 0\n";
        scene += "  material mm\nselect many\n";
        int records = 2 * two + one;
        if (c.accepted) {
            ASSERT_EQ(run(scene), 1) << what << ::testing::PrintToString(boxes());
            EXPECT_TRUE(boxes().empty()) << what << ::testing::PrintToString(boxes());
            file_ = bytes();
            fields h{ file_, 16 + 4 * 11 };
            EXPECT_EQ(h.u32(), static_cast<uint32_t>(records)) << what;
        } else {
            EXPECT_EQ(run(scene), 0) << what;
            ASSERT_GE(boxes().size(), 1u) << what;
            EXPECT_EQ(boxes()[0], "Node Error!|many: Object has too many faces! (> 10000)") << what;
            EXPECT_FALSE(tarn::file_exists(out_)) << what;
        }
    }
}

// The camera over a visible stretch from 3200: samples a = 3200 / 320 = 10 to b = 15,
// each relative to the pose at the stretch's start (identity first).
TEST_F(effectwright_exact, camera_chunk_relative_to_its_stretch_start)
{
    const char* scene = R"(range 0 4800
node cam
  object camera
  key position 0 0 0 0 types 1 1
  key position 3200 5 5 5 types 1 1
  key position 4800 15 5 5 types 1 1
  key visibility 0 0 in 0 out 0
  key visibility 2880 0 in 0 out 0
  key visibility 3200 1 in 0 out 0
  key visibility 4800 1 in 0 out 0
select cam
)";
    chunk k = only(scene, "CMRA");
    fields f{ file_, k.body };
    EXPECT_EQ(f.str(), "cam");
    f.str();
    EXPECT_EQ(f.u32(), 10u);
    EXPECT_EQ(f.u32(), 15u);
    expect_floats(f.floats(7), { 0, 0, 0, 0, 0, 0, 1 }, 1e-6f, "first sample");
    f.at += 4 * 28;
    expect_floats(f.floats(7), { -10 * inch, 0, 0, 0, 0, 0, 1 }, 1e-5f, "last sample");
    EXPECT_EQ(f.at, k.end);
}

// The material modifier: an 8-byte chunk with the file id of its material; a
// multi-material is refused.
TEST_F(effectwright_exact, material_modifier_chunk)
{
    const char* scene = R"(range 0 320
material a standard -
material b standard -
diffuse b 0 1 0
node tri
  object mesh
  vertex 0 0 0
  vertex 10 0 0
  vertex 0 10 0
  face 0 1 2
  material a
node $material_modifier
  object box 1 1 1
  material b
select tri $material_modifier
)";
    chunk k = only(scene, "MMOD");
    EXPECT_EQ(k.end - k.body, 4u);
    fields f{ file_, k.body - 4 };
    EXPECT_EQ(f.u32(), 8u);
    EXPECT_EQ(f.u32(), 1u);
    run("range 0 320\nmaterial a standard -\nmaterial mm multi a a\nnode $material_modifier\n  object box 1 1 1\n"
        "  material mm\nselect $material_modifier\n");
    ASSERT_GE(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Node Error!|$material_modifier: Material modifier has unhandled material type");
}

// Key tangents: the first key's in tangent and the last key's out tangent are zero; the
// out tangent of the first key by its type (linear a third of the way, fast two thirds,
// slow zero, smooth the host's tangent times the time gap / 3, step as the host holds
// it), in game space. The file holds each handle as the control point the engine
// evaluates: the key's value plus its tangent.
TEST_F(effectwright_exact, position_key_tangents_by_type)
{
    struct {
        int out_type;
        float out_y;  // game y of the first key's out tangent (host z)
    } cases[] = {
        { 1, 10 * inch }, { 3, 20 * inch }, { 4, 0 }, { 0, 0.01f * 1440 * inch }, { 2, 0.01f * inch },
    };
    for (auto c : cases) {
        std::string scene = "range 480 4800\nnode box\n  object box 1 1 1\n"
                            "  key position 480 0 0 0 out 0 0 0.01 types 0 " +
                            std::to_string(c.out_type) +
                            "\n  key position 4800 0 0 30 in 0.02 0 0 types 0 0\nselect box\n";
        chunk k = only(scene, "SFXO");
        // the transform part is the last thing of the chunk: three tracks of 40-byte keys
        // after the object offset; read back from the end (rotation and scale: 1 key)
        size_t position_keys = k.end - 40 - 4 - 40 - 4 - 2 * 40;
        fields f{ file_, position_keys - 4 };
        ASSERT_EQ(f.u32(), 2u);
        EXPECT_EQ(f.i32(), 0);  // 480 - 480
        expect_floats(f.floats(3), { 0, 0, 0 }, 1e-6f, "value 0");
        expect_floats(f.floats(3), { 0, 0, 0 }, 1e-6f, "in 0");
        expect_floats(f.floats(3), { 0, c.out_y, 0 }, 1e-5f, "out 0 type " + std::to_string(c.out_type));
        EXPECT_EQ(f.i32(), 4320);
        expect_floats(f.floats(3), { 0, 30 * inch, 0 }, 1e-6f, "value 1");
        // smooth in tangent: (0.02, 0, 0) x 4320 / 3 -> game -x, from the value
        expect_floats(f.floats(3), { -0.02f * 1440 * inch, 30 * inch, 0 }, 1e-5f, "in 1");
        expect_floats(f.floats(3), { 0, 30 * inch, 0 }, 1e-6f, "out 1");
        fields r{ file_, f.at };
        EXPECT_EQ(r.u32(), 1u);  // rotation: one key
        // keyed object, 2 position keys, 1 rotation, 1 scale
        fields h{ file_, 16 + 4 * 18 };
        EXPECT_EQ(h.u32(), 1u);
        EXPECT_EQ(h.u32(), 2u);
        EXPECT_EQ(h.u32(), 1u);
        EXPECT_EQ(h.u32(), 1u);
    }
}

// Rotation keys carry the host's tension, continuity and bias, and its eases (0 to 50)
// as 127ths; scale keys the scale with y and z exchanged.
TEST_F(effectwright_exact, rotation_and_scale_keys)
{
    const char* scene = R"(range 0 4800
node box
  object box 1 1 1
  key rotation 0 0 0 1 0 tcb 0.125 0.25 0.5 ease 10 20
  key rotation 4800 0 0 1 0 tcb 0.75 0.5 0.25 ease 30 40
  key scale 0 1 2 3
  key scale 4800 2 3 5
select box
)";
    chunk k = only(scene, "SFXO");
    fields f{ file_, k.end - 4 - 2 * 40 };
    ASSERT_EQ(f.u32(), 2u);
    std::vector<std::vector<float>> scales = { { 1, 3, 2 }, { 2, 5, 3 } };
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(f.i32(), 4800 * i);
        expect_floats(f.floats(3), scales[static_cast<size_t>(i)], 1e-5f, "scale");
        f.at += 24;
    }
    fields r{ file_, k.end - 4 - 2 * 40 - 4 - 2 * 40 };
    ASSERT_EQ(r.u32(), 2u);
    std::vector<std::vector<float>> tcb = { { 0.125f, 0.25f, 0.5f, 25.4f, 50.8f }, { 0.75f, 0.5f, 0.25f, 76.2f, 101.6f } };
    for (int i = 0; i < 2; i++) {
        EXPECT_EQ(r.i32(), 4800 * i);
        expect_floats(r.floats(4), { 0, 0, 0, 1 }, 1e-6f, "quaternion");
        expect_floats(r.floats(5), tcb[static_cast<size_t>(i)], 1e-4f, "tcb and eases");
    }
}

// A two-point chain over 0..4800: 16 records at the default rate (31 at 30 per second),
// the first with the vertex block, every record with its visibility byte.
TEST_F(effectwright_exact, chain_chunk_bytes)
{
    struct {
        const char* props;
        uint32_t fps, frames;
        uint8_t visible;
    } cases[] = {
        { "", 15, 16, 1 },
        { "  prop fps = 30\n", 30, 31, 1 },
        { "  key visibility 0 0.5\n", 15, 16, 0 },
    };
    for (auto c : cases) {
        std::string scene = std::string("range 0 4800\nnode trail\n  object shape\n  spline_point 0 0 0\n"
                                        "  spline_point 10 0 0\n  prop width = 0.5\n  prop glow = glow.tga\n"
                                        "  prop fire\n") +
                            c.props + "select trail\n";
        chunk k = only(scene, "CHNE");
        fields f{ file_, k.body };
        EXPECT_EQ(f.str(), "trail");
        f.str();
        EXPECT_EQ(f.u8(), 0);
        EXPECT_EQ(f.u32(), 2u);
        EXPECT_EQ(f.f32(), 0.5f);
        EXPECT_EQ(f.str(), "glow.tga");
        EXPECT_EQ(f.u32(), 0x8u);
        EXPECT_EQ(f.u32(), c.fps);
        EXPECT_EQ(f.f32(), 0.0f);
        EXPECT_EQ(f.f32(), 1.0f);
        ASSERT_EQ(f.u32(), c.frames);
        EXPECT_EQ(f.u8(), 1);  // keyed
        // vertices (0,0,0) and (-a,0,0) in game space: centre (-a/2,0,0), extents (a/2,.1,.1)
        const float a = 10 * inch;
        expect_floats(f.floats(3), { -a / 2, 0, 0 }, 1e-6f, "centre");
        std::vector<float> scale = f.floats(3);
        EXPECT_FLOAT_EQ(scale[0] / quantum(), a / 2);
        EXPECT_FLOAT_EQ(scale[1], 0.1f * quantum());
        EXPECT_FLOAT_EQ(scale[2], 0.1f * quantum());
        int16_t v[6];
        for (auto& s : v)
            s = f.s16();
        EXPECT_GE(v[0], 32766);
        EXPECT_LE(v[3], -32766);
        EXPECT_EQ(v[1], 0);
        EXPECT_EQ(v[2], 0);
        EXPECT_EQ(v[4], 0);
        EXPECT_EQ(v[5], 0);
        for (uint32_t r = 0; r < c.frames; r++)
            EXPECT_EQ(f.u8(), c.visible) << "record " << r;
        expect_floats(f.floats(10), { 0, 0, 0, 0, 0, 0, 1, 1, 1, 1 }, 0, "object offset");
        for (int track = 0; track < 3; track++) {
            ASSERT_EQ(f.u32(), 1u);
            f.at += 40;
        }
        EXPECT_EQ(f.at, k.end);
    }
}

// Warps and particle systems over 0..480: 2 samples (0 and 320); warp strengths in
// metres per second squared; the particle system's fixed part and per-sample values.
TEST_F(effectwright_exact, warp_and_particle_chunk_bytes)
{
    const char* scene = R"(range 0 480
material spark standard -
node wind
  object warp planar 1 0.0254 0.5 2 3
node sparks
  object particles
  bind wind
  iparam 0 30
  iparam 5 0
  iparam 6 640
  iparam 7 10
  iparam 12 1
  iparam 13 4
  iparam 14 1
  iparam 20 1
  fparam 15 0.2
  fparam 17 0.1
  fparam 18 0.9
  fparam 21 0.25
  fparam 22 1
  fparam 24 0.75
  fparam 8 100
  fparam 9 200
  fparam 2 1
  fparam 3 2
  fparam 4 3
  material spark
select sparks
)";
    ASSERT_EQ(run(scene), 1) << ::testing::PrintToString(boxes());
    file_ = bytes();
    std::vector<chunk> cs = chunks_of(file_);
    ASSERT_GE(cs.size(), 2u);
    ASSERT_EQ(cs[0].tag, "WARP");
    fields w{ file_, cs[0].body };
    EXPECT_EQ(w.str(), "wind");
    w.str();
    w.u32();  // kind
    ASSERT_EQ(w.u32(), 2u);
    for (int i = 0; i < 2; i++) {
        expect_floats(w.floats(7), { 0, 0, 0, 0, 0, 0, 1 }, 1e-6f, "warp transform");
        std::vector<float> p = w.floats(5);
        EXPECT_EQ(p[0], 585216.0f);  // 1 x 0.0254 x 4800 x 4800
        EXPECT_NEAR(p[1], 1.0f, 1e-6f);
        EXPECT_NEAR(p[2], 0.5f * inch * 4800 * 4800, 0.1f);
        EXPECT_EQ(p[3], 2.0f);
        EXPECT_EQ(p[4], 3.0f);
    }
    EXPECT_EQ(w.at, cs[0].end);
    ASSERT_EQ(cs[1].tag, "PART");
    fields p{ file_, cs[1].body };
    EXPECT_EQ(p.str(), "sparks");
    p.str();
    EXPECT_EQ(p.u8(), 0);
    EXPECT_EQ(p.u32(), 0x100u | 0x2u | 0x10u);
    ASSERT_EQ(p.u32(), 1u);
    EXPECT_EQ(p.str(), "wind");
    EXPECT_EQ(p.u32(), 0u);  // first sample
    ASSERT_EQ(p.u32(), 2u);  // samples
    EXPECT_EQ(p.u32(), 0u);  // material id
    EXPECT_EQ(p.u32(), 30u);
    EXPECT_EQ(p.u32(), 2u);  // 640 / 320
    EXPECT_EQ(p.u32(), 10u);
    EXPECT_FLOAT_EQ(p.f32(), 0.2f);
    EXPECT_EQ(p.u32(), 4u);
    expect_floats(p.floats(4), { 0.1f, 0.9f, 0.25f, 1 }, 0, "shrink and fade");
    EXPECT_FLOAT_EQ(p.f32(), 0.75f);  // parameter 24: parameter 5 is 0
    for (int i = 0; i < 2; i++) {
        expect_floats(p.floats(7), { 0, 0, 0, 0, 0, 0, 1 }, 1e-6f, "emitter transform");
        expect_floats(p.floats(6), { 100 * inch, 200 * inch, 1 * inch, 2 * inch, 3 * inch, 3.0f }, 1e-5f,
                      "sampled values");
    }
    EXPECT_EQ(p.at, cs[1].end);
}

// Material colours: each channel x 255 + 0.5, cut; constant lists hold one value, a
// changing one a value per export frame.
TEST_F(effectwright_exact, colour_material_chunk_bytes)
{
    struct {
        const char* diffuse;
        int32_t rgb[3];
    } cases[] = {
        { "1 0.5 0.25", { 255, 128, 64 } },
        { "0 0.2 0.998", { 0, 51, 254 } },
        { "0.003 0.001 0.9", { 1, 0, 230 } },
        // the scene's extremes are held to a byte
        { "1e30 -1e30 0.5", { 255, 0, 128 } },
        { "-0.002 1.002 3e9", { 0, 255, 255 } },
    };
    for (auto c : cases) {
        std::string scene = std::string("range 0 4800\nmaterial glow standard -\ndiffuse glow ") + c.diffuse +
                            "\nopacity_key glow 0 1\nopacity_key glow 4800 0\n" + triangle +
                            "  material glow\nselect tri\n";
        chunk k = only(scene, "MATL");
        fields f{ file_, k.body };
        EXPECT_EQ(f.u32(), 2u);
        EXPECT_EQ(f.u32(), 15u);
        EXPECT_EQ(f.u8(), 0);
        for (int ch = 0; ch < 3; ch++)
            EXPECT_EQ(f.i32(), c.rgb[ch]) << c.diffuse << " channel " << ch;
        ASSERT_EQ(f.u32(), 1u);  // self-illumination constant
        f.f32();
        ASSERT_EQ(f.u32(), 15u);  // opacity falls: 4800 / 320 samples at 0 .. 4480
        float first = f.f32();
        EXPECT_FLOAT_EQ(first, 1.0f);
        f.at += 4 * 14;
        EXPECT_EQ(f.at, k.end);
    }
}

// A bitmap's file name without extension may have 21 characters; 22 refuse the node
// with the name.
TEST_F(effectwright_exact, bitmap_name_length_limit)
{
    const std::string n21 = "abcdefghijklmnopqrstu", n22 = n21 + "v";
    chunk k = only("range 0 320\nmaterial m standard C:\\maps\\" + n21 + ".tga\n" + triangle +
                       "  material m\nselect tri\n",
                   "MATL");
    fields f{ file_, k.body };
    EXPECT_EQ(f.u32(), 0u);
    f.u32();
    f.u8();
    EXPECT_EQ(f.str(), n21 + ".tga");
    run("range 0 320\nmaterial m standard " + n22 + ".tga\n" + triangle + "  material m\nselect tri\n");
    ASSERT_GE(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], "Node Error!|tri: Material name is too long! (" + n22 + ")");
}

// Bitmap playback: the start frame is the start tick over the host's 160 ticks a
// frame, cut, times 15 over its 30 frames a second, cut; the rate and the end condition
// pass as they are; an end condition outside 0..2 makes the material unusable (no
// chunk, faces without material, no message).
TEST_F(effectwright_exact, bitmap_playback_fields)
{
    struct {
        const char* playback;
        int32_t start_frame;  // -1: refused
        float rate;
        uint32_t end;
    } cases[] = {
        { "480 1.5 1", 1, 1.5f, 1 },   // 3 frames -> 45 / 30
        { "960 2 2", 3, 2.0f, 2 },     // 6 frames -> 90 / 30
        { "320 1 0", 1, 1.0f, 0 },     // 2 frames -> 30 / 30
        { "159 1 0", 0, 1.0f, 0 },     // 0 frames
        { "4800 0.5 0", 15, 0.5f, 0 },
        { "0 1 3", -1, 0, 0 },
    };
    for (auto c : cases) {
        std::string scene = std::string("range 0 320\nmaterial m standard fire.tga\nplayback m ") + c.playback + "\n" +
                            triangle + "  material m\nselect tri\n";
        ASSERT_EQ(run(scene), 1) << c.playback;
        EXPECT_TRUE(boxes().empty()) << c.playback << ::testing::PrintToString(boxes());
        file_ = bytes();
        std::vector<chunk> cs = chunks_of(file_);
        if (c.start_frame < 0) {
            ASSERT_EQ(cs.size(), 1u);
            fields f{ file_, cs[0].body };
            f.str();
            f.str();
            f.u8();
            f.u32();
            f.u32();
            f.at += 76;
            EXPECT_EQ(f.i32(), -1);
            continue;
        }
        ASSERT_EQ(cs.size(), 2u);
        ASSERT_EQ(cs[1].tag, "MATL");
        fields f{ file_, cs[1].body };
        EXPECT_EQ(f.u32(), 0u);
        f.u32();
        f.u8();
        EXPECT_EQ(f.str(), "fire.tga");
        EXPECT_EQ(f.i32(), c.start_frame) << c.playback;
        EXPECT_EQ(f.f32(), c.rate) << c.playback;
        EXPECT_EQ(f.u32(), c.end) << c.playback;
    }
}

// A two-map texture: kind 1, both slots, the "$original_map" slot with zeros, then the
// blend list.
TEST_F(effectwright_exact, two_map_material_chunk)
{
    chunk k = only(std::string("range 0 640\nmaterial halo standard -\ntwo_map halo halo.tga $original_map 0.25\n") +
                       triangle + "  material halo\nselect tri\n",
                   "MATL");
    fields f{ file_, k.body };
    EXPECT_EQ(f.u32(), 1u);
    EXPECT_EQ(f.u32(), 15u);
    EXPECT_EQ(f.u8(), 0);
    EXPECT_EQ(f.str(), "halo.tga");
    f.at += 12;
    EXPECT_EQ(f.str(), "$original_map");
    EXPECT_EQ(f.i32(), 0);
    EXPECT_EQ(f.f32(), 0.0f);
    EXPECT_EQ(f.u32(), 0u);
    ASSERT_EQ(f.u32(), 1u);  // blend constant over 2 frames
    EXPECT_EQ(f.f32(), 0.25f);
    expect_floats(f.floats(3), { 0, 0, 0 }, 0, "shader values and reflection amount");
    EXPECT_EQ(f.str(), "");
    ASSERT_EQ(f.u32(), 1u);
    f.f32();
    ASSERT_EQ(f.u32(), 1u);
    f.f32();
    EXPECT_EQ(f.at, k.end);
    fields h{ file_, 16 + 4 * 8 };
    EXPECT_EQ(h.u32(), 1u);  // blend values
    EXPECT_EQ(h.u32(), 1u);
    EXPECT_EQ(h.u32(), 1u);
}

// Selection sets: only selected geometry, shapes and particle systems, in the set's
// order, with their kinds; a set with no such member writes no chunk.
TEST_F(effectwright_exact, selection_set_members_and_kinds)
{
    const char* scene = R"(range 0 320
material spark standard spark.tga
node sparks
  object particles
  iparam 5 1
  material spark
node lamp
  object light
  light omni 1 1 1 1 10
node ball
  object sphere 5
node other
  object sphere 5
node trail
  object shape
  spline_point 0 0 0
  spline_point 10 0 0
  prop width = 1
select ball sparks lamp trail
selset $fx lamp trail other sparks ball
selset $lights lamp
selset plain ball
)";
    chunk k = only(scene, "SELS");
    fields f{ file_, k.body };
    EXPECT_EQ(f.str(), "$fx");
    ASSERT_EQ(f.u32(), 3u);
    EXPECT_EQ(f.u32(), 0u);
    EXPECT_EQ(f.str(), "trail");
    EXPECT_EQ(f.u32(), 1u);
    EXPECT_EQ(f.str(), "sparks");
    EXPECT_EQ(f.u32(), 0u);
    EXPECT_EQ(f.str(), "ball");
    EXPECT_EQ(f.at, k.end);
    fields h{ file_, 16 + 4 * 6 };
    EXPECT_EQ(h.u32(), 1u);
    fields m{ file_, 16 + 4 * 27 };
    EXPECT_EQ(m.u32(), 3u);
}

} // namespace
