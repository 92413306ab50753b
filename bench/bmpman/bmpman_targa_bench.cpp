// Decoding 1024 x 1024 32-bit Targa files held in memory, raw and run-length, bottom
// row first (the format's usual order): the engine's decoder into the caller's
// block (its contract) and into a fresh block per decode (as stb_image must), stb_image
// on the same bytes, and memcpy of the pixel bytes. Throughput is reported in bytes
// of decoded pixels per second.
#include "qsdk/bmpman/targautils.h"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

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

void ours(benchmark::State& state, bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    std::vector<uint8_t> pixels(PIXEL_BYTES);
    for (auto _ : state) {
        if (targa_decode(file.data(), file.size(), pixels.data(), pixels.size(), nullptr, nullptr) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PIXEL_BYTES));
    state.counters["file_bytes"] = static_cast<double>(file.size());
}

void ours_fresh_block(benchmark::State& state, bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    for (auto _ : state) {
        uint8_t* pixels = static_cast<uint8_t*>(std::malloc(PIXEL_BYTES));
        if (targa_decode(file.data(), file.size(), pixels, PIXEL_BYTES, nullptr, nullptr) != 0)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        std::free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PIXEL_BYTES));
}

void stb(benchmark::State& state, bool rle)
{
    const std::vector<uint8_t>& file = file_of(rle);
    for (auto _ : state) {
        int w = 0, h = 0, comp = 0;
        stbi_uc* pixels = stbi_load_from_memory(file.data(), static_cast<int>(file.size()), &w, &h, &comp, 4);
        if (!pixels || w != SIDE || h != SIDE)
            state.SkipWithError("stb_image failed");
        benchmark::DoNotOptimize(pixels);
        benchmark::ClobberMemory();
        stbi_image_free(pixels);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PIXEL_BYTES));
}

void copy(benchmark::State& state)
{
    const std::vector<uint8_t>& file = file_of(false);
    std::vector<uint8_t> pixels(PIXEL_BYTES);
    for (auto _ : state) {
        std::memcpy(pixels.data(), file.data() + TARGA_HEADER_SIZE, PIXEL_BYTES);
        benchmark::DoNotOptimize(pixels.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(PIXEL_BYTES));
}

} // namespace

BENCHMARK_CAPTURE(ours, raw, false);
BENCHMARK_CAPTURE(ours_fresh_block, raw, false);
BENCHMARK_CAPTURE(stb, raw, false);
BENCHMARK_CAPTURE(ours, rle, true);
BENCHMARK_CAPTURE(ours_fresh_block, rle, true);
BENCHMARK_CAPTURE(stb, rle, true);
BENCHMARK(copy);

BENCHMARK_MAIN();
