// Decoding 1024 x 1024 32-bit Targa files held in memory, raw and run-length, bottom
// row first (the format's usual order): the engine's decoder into the caller's
// block (its contract: a block the caller made once, before the timing) and into a
// fresh block per decode (as stb_image must), against stb_image on the same bytes,
// and memcpy of the pixel bytes into the caller's block as the limit; in
// alternating pairs (bench/paired.h), peer time / our time. A run is REPS decodes,
// each into its own block. Ours keeps the file's byte order (blue, green, red,
// alpha); stb_image also reorders every pixel to red, green, blue, alpha. Before the
// timing both decodes of each file must give the same picture, and after every run
// (every block wiped before it) each block of the side that same picture, or the
// program ends with exit code 1 naming the side. Each side keeps the block of each
// repetition's decode until the same repetition of its next run frees it, inside
// that run's clock: every decode of a fresh block makes and frees one block. The
// pairs rotate among INPUTS pictures (other noise and bands), both sides of a pair
// decoding the same file, each run held to its own file's picture, so a side
// giving its first run's blocks again is wrong.
#include "qsdk/bmpman/targautils.h"

#include <benchmark/benchmark.h>

#include "bench/paired.h"
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

constexpr int SIDE = 1024;
constexpr size_t PIXEL_BYTES = static_cast<size_t>(SIDE) * SIDE * 4;

// A texture-like picture: flat areas (a transparent background, bands of one colour)
// and noisy ones, so that run-length packets of both kinds appear.
// The runs' inputs: pictures of their own noise and band colour.
constexpr int INPUTS = 3;
int input = 0;

std::vector<uint8_t> make_picture(int k)
{
    std::vector<uint8_t> p(PIXEL_BYTES);
    uint32_t state = 12345 + 977u * static_cast<uint32_t>(k);
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++) {
            uint8_t* px = &p[4 * (static_cast<size_t>(y) * SIDE + x)];
            int dx = x - SIDE / 2;
            int dy = y - SIDE / 2;
            if (dx * dx + dy * dy > (SIDE / 2 - 8) * (SIDE / 2 - 8)) {
                std::memset(px, 0, 4);  // outside the disc: transparent
            } else if ((y / 32) % 3 == 0) {
                px[0] = static_cast<uint8_t>(y);
                px[1] = static_cast<uint8_t>(90 + 40 * k);
                px[2] = 200;
                px[3] = 255;
            } else {
                state = state * 1664525u + 1013904223u;
                px[0] = static_cast<uint8_t>(state >> 24);
                px[1] = static_cast<uint8_t>(state >> 16);
                px[2] = static_cast<uint8_t>((x + y) >> 3);
                px[3] = 255;
            }
        }
    }
    return p;
}

std::vector<uint8_t> make_file(bool rle, int k)
{
    const std::vector<uint8_t> picture = make_picture(k);
    std::vector<uint8_t> payload = picture;
    if (rle) {
        std::vector<uint8_t> packed(2 * PIXEL_BYTES);
        int64_t n = targa_rle_compress(packed.data(), packed.size(), picture.data(), 4, 4, PIXEL_BYTES);
        packed.resize(static_cast<size_t>(n));
        payload.swap(packed);
    }
    std::vector<uint8_t> f(TARGA_HEADER_SIZE + payload.size(), 0);
    f[2] = rle ? TARGA_RLE_TRUECOLOR : TARGA_TRUECOLOR;
    f[12] = SIDE & 0xFF;
    f[13] = SIDE >> 8;
    f[14] = SIDE & 0xFF;
    f[15] = SIDE >> 8;
    f[16] = 32;
    f[17] = 8;  // 8 alpha bits, bottom row first
    std::memcpy(f.data() + TARGA_HEADER_SIZE, payload.data(), payload.size());
    return f;
}

// The raw or run-length file of the run's input.
const std::vector<uint8_t>& file_of(bool rle)
{
    static const std::vector<std::vector<uint8_t>> files = [] {
        std::vector<std::vector<uint8_t>> f;
        for (int k = 0; k < INPUTS; k++) {
            f.push_back(make_file(false, k));
            f.push_back(make_file(true, k));
        }
        return f;
    }();
    return files[static_cast<size_t>(2 * input + (rle ? 1 : 0))];
}

constexpr int REPS = 4;

// The blocks of each side, one a repetition, so that what every repetition of a run
// decoded is there to check after it: the caller's blocks of ours and the memcpy's,
// made once before the timing and kept (the caller's block is the decoder's
// contract); the fresh blocks of ours and of stb_image, each freed by the same
// repetition of the side's next run, inside that run's clock, before it makes a new
// one (each decode makes and frees one block, as it would freeing its own).
std::vector<uint8_t> caller_blocks[REPS], copy_blocks[REPS];
uint8_t* ours_fresh[REPS] = {};
stbi_uc* stb_blocks[REPS] = {};

void ours(bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    for (int rep = 0; rep < REPS; rep++) {
        std::vector<uint8_t>& pixels = caller_blocks[rep];
        if (targa_decode(file.data(), file.size(), pixels.data(), pixels.size(), nullptr, nullptr) != 0)
            fail("decode failed");
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

void ours_fresh_block(bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    for (int rep = 0; rep < REPS; rep++) {
        std::free(ours_fresh[rep]);
        ours_fresh[rep] = static_cast<uint8_t*>(std::malloc(PIXEL_BYTES));
        if (targa_decode(file.data(), file.size(), ours_fresh[rep], PIXEL_BYTES, nullptr, nullptr) != 0)
            fail("decode failed");
        benchmark::DoNotOptimize(ours_fresh[rep]);
        benchmark::ClobberMemory();
    }
}

void stb(bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    for (int rep = 0; rep < REPS; rep++) {
        stbi_image_free(stb_blocks[rep]);
        int w = 0, h = 0, comp = 0;
        stb_blocks[rep] = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 4);
        if (!stb_blocks[rep] || w != SIDE || h != SIDE)
            fail("stb_image failed");
        benchmark::DoNotOptimize(stb_blocks[rep]);
        benchmark::ClobberMemory();
    }
}

void copy()
{
    const std::vector<uint8_t>& file = file_of(false);
    for (int rep = 0; rep < REPS; rep++) {
        std::memcpy(copy_blocks[rep].data(), file.data() + TARGA_HEADER_SIZE, PIXEL_BYTES);
        benchmark::DoNotOptimize(copy_blocks[rep].data());
        benchmark::ClobberMemory();
    }
}

// The check of a side's decodes, one block a repetition (`block(rep)`): each wiped
// to a byte pattern before every run, then the same bytes as `want`.
template <class Block>
tarn_bench::run_check picture_check(Block block, const std::vector<uint8_t>* wants)
{
    return { [block] {
                for (int rep = 0; rep < REPS; rep++)
                    if (uint8_t* p = block(rep))
                        std::memset(p, 0xA5, PIXEL_BYTES);
            },
             [block, wants] {
                 const std::vector<uint8_t>* want = &wants[input];
                 for (int rep = 0; rep < REPS; rep++) {
                     const uint8_t* p = block(rep);
                     if (!p)
                         return tarn_bench::text_of("its repetition %d holds no picture", rep);
                     size_t apart = 0;
                     for (size_t i = 0; i < PIXEL_BYTES; i += 4)
                         apart += std::memcmp(p + i, want->data() + i, 4) != 0;
                     if (apart)
                         return tarn_bench::text_of("%zu pixels of its repetition %d differ from the file's picture",
                                                    apart, rep);
                 }
                 return std::string();
             } };
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = argc > 1 ? std::atoi(argv[1]) : 21;
    for (int rep = 0; rep < REPS; rep++) {
        caller_blocks[rep].resize(PIXEL_BYTES);
        copy_blocks[rep].resize(PIXEL_BYTES);
    }
    double per_mb = 1e3 / (REPS * (PIXEL_BYTES / 1048576.0));  // ms per MB of pixels
    // Each file's picture as ours decodes it (blue, green, red, alpha) and as stb_image
    // does (red, green, blue, alpha), and the raw file's pixel bytes as copied.
    // Of each input k: at [k] of each array.
    std::vector<uint8_t> ours_picture[2][INPUTS], stb_picture[2][INPUTS], copied[INPUTS];
    for (input = 0; input < INPUTS; input++)
    for (bool rle : { false, true }) {
        const std::vector<uint8_t>& raw = file_of(false);
        copied[input].assign(raw.begin() + TARGA_HEADER_SIZE, raw.begin() + TARGA_HEADER_SIZE + PIXEL_BYTES);
        const std::vector<uint8_t>& file = file_of(rle);
        std::vector<uint8_t>& pixels = ours_picture[rle][input];
        pixels.resize(PIXEL_BYTES);
        int w = 0, h = 0, comp = 0;
        stbi_uc* theirs = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 4);
        tarn_bench::require(theirs && w == SIDE && h == SIDE, "stb_image does not decode the file");
        tarn_bench::require(targa_decode(file.data(), file.size(), pixels.data(), pixels.size(), nullptr, nullptr) == 0,
                            "ours does not decode the file");
        size_t apart = 0;
        for (size_t i = 0; i < PIXEL_BYTES; i += 4)
            apart += pixels[i] != theirs[i + 2] || pixels[i + 1] != theirs[i + 1] || pixels[i + 2] != theirs[i] ||
                     pixels[i + 3] != theirs[i + 3];
        stb_picture[rle][input].assign(theirs, theirs + PIXEL_BYTES);
        stbi_image_free(theirs);
        tarn_bench::require(apart == 0, "%s file %d: %zu pixels differ from stb_image's", rle ? "run-length" : "raw",
                            input, apart);
        tarn_bench::require(input == 0 || pixels != ours_picture[rle][0], "picture %d is picture 0", input);
    }
    const tarn_bench::run_inputs inputs{ INPUTS, [](int k) { input = k; } };
    std::printf("%d alternating pairs; times per MB of decoded pixels; both decodes give the same pictures\n", pairs);
    auto caller = [](int rep) { return caller_blocks[rep].data(); };
    auto fresh = [](int rep) { return ours_fresh[rep]; };
    auto stb_block = [](int rep) { return static_cast<uint8_t*>(stb_blocks[rep]); };
    auto copied_block = [](int rep) { return copy_blocks[rep].data(); };
    for (bool rle : { false, true }) {
        const char* kind = rle ? "run-length" : "raw";
        std::string a = std::string("Targa ") + kind + ", caller's block";
        std::string b = std::string("Targa ") + kind + ", fresh block";
        tarn_bench::run_pairs_on(a.c_str(), "stb_image", pairs, inputs, [&] { ours(rle); }, [&] { stb(rle); },
                                 picture_check(caller, ours_picture[rle]), picture_check(stb_block, stb_picture[rle]),
                                 per_mb, "ms");
        tarn_bench::run_pairs_on(b.c_str(), "stb_image", pairs, inputs, [&] { ours_fresh_block(rle); },
                                 [&] { stb(rle); }, picture_check(fresh, ours_picture[rle]),
                                 picture_check(stb_block, stb_picture[rle]), per_mb, "ms");
    }
    tarn_bench::run_pairs_on("Targa raw, caller's block", "memcpy (the limit)", pairs, inputs, [&] { ours(false); },
                             [&] { copy(); }, picture_check(caller, ours_picture[0]),
                             picture_check(copied_block, copied), per_mb, "ms");
    for (int rep = 0; rep < REPS; rep++) {
        std::free(ours_fresh[rep]);
        stbi_image_free(stb_blocks[rep]);
    }
    return 0;
}
