// Decoding 1024 x 1024 32-bit Targa files held in memory, raw and run-length, bottom
// row first (the format's usual order): the engine's decoder into the caller's
// block (its contract) and into a fresh block per decode (as stb_image must), against
// stb_image on the same bytes, and memcpy of the pixel bytes as the limit; in
// alternating pairs (bench/paired.h), peer time / our time. Ours keeps the file's
// byte order (blue, green, red, alpha); stb_image also reorders every pixel to red,
// green, blue, alpha. Before the timing both decodes of each file must give the same
// picture, or the program ends with exit code 1.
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
std::vector<uint8_t> make_picture()
{
    std::vector<uint8_t> p(PIXEL_BYTES);
    uint32_t state = 12345;
    for (int y = 0; y < SIDE; y++) {
        for (int x = 0; x < SIDE; x++) {
            uint8_t* px = &p[4 * (static_cast<size_t>(y) * SIDE + x)];
            int dx = x - SIDE / 2;
            int dy = y - SIDE / 2;
            if (dx * dx + dy * dy > (SIDE / 2 - 8) * (SIDE / 2 - 8)) {
                std::memset(px, 0, 4);  // outside the disc: transparent
            } else if ((y / 32) % 3 == 0) {
                px[0] = static_cast<uint8_t>(y);
                px[1] = 90;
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

std::vector<uint8_t> make_file(bool rle)
{
    static const std::vector<uint8_t> picture = make_picture();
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

const std::vector<uint8_t>& file_of(bool rle)
{
    static const std::vector<uint8_t> raw = make_file(false);
    static const std::vector<uint8_t> packed = make_file(true);
    return rle ? packed : raw;
}

void ours(int reps, bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    std::vector<uint8_t> pixels(PIXEL_BYTES);
    for (int rep = 0; rep < reps; rep++) {
        if (targa_decode(file.data(), file.size(), pixels.data(), pixels.size(), nullptr, nullptr) != 0)
            fail("decode failed");
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

void ours_fresh_block(int reps, bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    for (int rep = 0; rep < reps; rep++) {
        uint8_t* pixels = static_cast<uint8_t*>(std::malloc(PIXEL_BYTES));
        if (targa_decode(file.data(), file.size(), pixels, PIXEL_BYTES, nullptr, nullptr) != 0)
            fail("decode failed");
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        std::free(pixels);
    }
}

void stb(int reps, bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    for (int rep = 0; rep < reps; rep++) {
        int w = 0, h = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 4);
        if (!pixels || w != SIDE || h != SIDE)
            fail("stb_image failed");
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        stbi_image_free(pixels);
    }
}

void copy(int reps)
{
    const std::vector<uint8_t>& file = file_of(false);
    std::vector<uint8_t> pixels(PIXEL_BYTES);
    for (int rep = 0; rep < reps; rep++) {
        std::memcpy(pixels.data(), file.data() + TARGA_HEADER_SIZE, PIXEL_BYTES);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    int pairs = argc > 1 ? std::atoi(argv[1]) : 21;
    constexpr int REPS = 4;
    double per_mb = 1e3 / (REPS * (PIXEL_BYTES / 1048576.0));  // ms per MB of pixels
    for (bool rle : { false, true }) {
        const std::vector<uint8_t>& file = file_of(rle);
        std::vector<uint8_t> pixels(PIXEL_BYTES);
        int w = 0, h = 0, comp = 0;
        stbi_uc* theirs = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 4);
        tarn_bench::require(theirs && w == SIDE && h == SIDE, "stb_image does not decode the file");
        tarn_bench::require(targa_decode(file.data(), file.size(), pixels.data(), pixels.size(), nullptr, nullptr) == 0,
                            "ours does not decode the file");
        size_t apart = 0;
        for (size_t i = 0; i < PIXEL_BYTES; i += 4)
            apart += pixels[i] != theirs[i + 2] || pixels[i + 1] != theirs[i + 1] || pixels[i + 2] != theirs[i] ||
                     pixels[i + 3] != theirs[i + 3];
        stbi_image_free(theirs);
        tarn_bench::require(apart == 0, "%s file: %zu pixels differ from stb_image's", rle ? "run-length" : "raw", apart);
    }
    std::printf("%d alternating pairs; times per MB of decoded pixels; both decodes give the same pictures\n", pairs);
    for (bool rle : { false, true }) {
        const char* kind = rle ? "run-length" : "raw";
        std::string a = std::string("Targa ") + kind + ", caller's block";
        std::string b = std::string("Targa ") + kind + ", fresh block";
        tarn_bench::run_pairs(a.c_str(), "stb_image", pairs, [&] { ours(REPS, rle); }, [&] { stb(REPS, rle); },
                              per_mb, "ms");
        tarn_bench::run_pairs(b.c_str(), "stb_image", pairs, [&] { ours_fresh_block(REPS, rle); },
                              [&] { stb(REPS, rle); }, per_mb, "ms");
    }
    tarn_bench::run_pairs("Targa raw, caller's block", "memcpy (the limit)", pairs, [&] { ours(REPS, false); },
                          [&] { copy(REPS); }, per_mb, "ms");
    return 0;
}
