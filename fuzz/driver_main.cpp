// Stand-in for libFuzzer where the compiler has none: replays every file of the
// corpus folder, then feeds seeded random mutations of them to the target until
// the time is up. Deterministic for a given corpus: the mutation generator has a
// fixed seed. An input that crashes the target is kept as "crash-input" in the
// working folder, as libFuzzer keeps its own.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace {

const uint8_t* g_input;
size_t g_input_size;

// Writes the input under way and lets the signal end the program as it would have.
void keep_crashing_input(int sig)
{
    int fd = open("crash-input", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
        for (size_t done = 0; done < g_input_size;) {
            ssize_t n = write(fd, g_input + done, g_input_size - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(fd);
    }
    static const char note[] = "the input that crashed the target is in crash-input\n";
    ssize_t ignored = write(2, note, sizeof note - 1);
    (void)ignored;
    signal(sig, SIG_DFL);
    raise(sig);
}

void run_one(const std::vector<uint8_t>& input)
{
    g_input = input.data();
    g_input_size = input.size();
    LLVMFuzzerTestOneInput(input.data(), input.size());
}

}  // namespace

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

    for (int sig : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT })
        signal(sig, keep_crashing_input);
    for (auto& input : corpus)
        run_one(input);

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
        run_one(input);
        runs++;
    }
    std::printf("%ld mutated runs over %zu seeds\n", runs, corpus.size());
    return 0;
}
