// Shared declarations of the fuzz targets.
//
// Every target defines LLVMFuzzerTestOneInput. Built with TARN_FUZZ_SEEDS it also
// defines tarn_fuzz_write_seeds, which writes a small seed corpus of well-formed
// inputs into a folder (fuzz_write_seed helps with one file each).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

#ifdef TARN_FUZZ_SEEDS
// Writes the target's seeds into `dir` (which exists); returns false on a write failure.
bool tarn_fuzz_write_seeds(const std::string& dir);
#endif

// Writes one seed file `dir/name`; returns false when the write fails.
bool fuzz_write_seed(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes);
