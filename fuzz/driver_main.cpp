// Stand-in for libFuzzer where the compiler has none: replays every file of the
// corpus folder, then feeds seeded random mutations of them to the target until
// the time is up. Deterministic for a given corpus: the mutation generator has a
// fixed seed.
#include "fuzz/fuzz_support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <seconds> <corpus folder>\n", argv[0]);
        return 2;
    }
    double seconds = std::atof(argv[1]);
    std::vector<std::vector<uint8_t>> corpus;
    std::vector<std::filesystem::path> paths;
    for (auto& entry : std::filesystem::directory_iterator(argv[2]))
        if (entry.is_regular_file())
            paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (auto& p : paths) {
        std::ifstream in(p, std::ios::binary);
        corpus.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if (corpus.empty())
        corpus.emplace_back();

    for (auto& input : corpus)
        LLVMFuzzerTestOneInput(input.data(), input.size());

    std::mt19937 rng(12345);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<uint8_t> input = corpus[rng() % corpus.size()];
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < edits; i++) {
            switch (rng() % 5) {
            case 0:
                if (!input.empty())
                    input[rng() % input.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                if (!input.empty())
                    input[rng() % input.size()] = static_cast<uint8_t>(rng());
                break;
            case 2:
                if (!input.empty())
                    input.resize(rng() % input.size());
                break;
            case 3:
                input.insert(input.begin() + static_cast<long>(input.empty() ? 0 : rng() % input.size()),
                             static_cast<uint8_t>(rng()));
                break;
            default: {
                // interesting values into a 32-bit field
                static const uint32_t values[] = { 0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFFF, 0x10000, 2048 };
                if (input.size() >= 4) {
                    size_t at = rng() % (input.size() - 3);
                    uint32_t v = values[rng() % 8];
                    for (int b = 0; b < 4; b++)
                        input[at + b] = static_cast<uint8_t>(v >> (8 * b));
                }
                break;
            }
            }
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
        runs++;
    }
    std::printf("%ld mutated runs over %zu seeds\n", runs, corpus.size());
    return 0;
}
