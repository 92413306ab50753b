// Fuzz target: the skeletal modifier's chunk loader. Whatever the bytes of its block
// in the scene file, loading never crashes, reads out of bounds or hangs; what it
// keeps stays inside its tables, and loading what it then saves changes nothing.
#include "fuzz/fuzz_support.h"

#include "plugins/skinwright/skelmod.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Skinwright* mod = nullptr;
    static int runs = 0;
    if (runs++ == 0)
        max_host::reset();
    // a fresh modifier now and then: the tables are large, and loading only adds to them
    if (runs % 256 == 1) {
        delete mod;
        max_host::reset();
        mod = new Skinwright();
    }
    ILoad iload(data, size);
    mod->Load(&iload);
    int bones = mod->get_num_bones();
    if (bones < 0 || bones > SKIN_MAX_BONES || mod->vertex_count < 0 || mod->vertex_count > SKIN_MAX_VERTICES ||
        mod->frame_rate < 1 || mod->frame_rate > 30)
        std::abort();
    for (int b = 0; b < SKIN_MAX_BONES; b++)
        if (mod->bones[b].parent < -1 || mod->bones[b].parent >= SKIN_MAX_BONES)
            std::abort();
    // what was saved holds all that saving reads: loading it again changes nothing
    ISave first;
    mod->Save(&first);
    ILoad back(first.bytes().data(), first.bytes().size());
    if (mod->Load(&back) != IO_OK)
        std::abort();
    ISave second;
    mod->Save(&second);
    if (second.bytes() != first.bytes())
        std::abort();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "tests/skinwright/skin_sample.h"

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    skin_sample::character tube = skin_sample::build(4, 5, 3, 10);
    std::vector<uint8_t> chunks = skin_sample::chunk_bytes(tube);
    // chunks of older versions: names as text, per-bone weights, parents, ramps
    ISave old;
    auto chunk = [&old](USHORT id, std::vector<uint8_t> payload) {
        ULONG n = 0;
        old.BeginChunk(id);
        old.Write(payload.data(), static_cast<ULONG>(payload.size()), &n);
        old.EndChunk();
    };
    chunk(SKIN_CHUNK_BONE_COUNT, { 2, 0, 0, 0 });
    chunk(SKIN_CHUNK_BONE_NAME, { 'h', 'i', 'p', 0 });
    chunk(SKIN_CHUNK_OLD_WEIGHTS + 1, { 2, 0, 0, 0, 16, 0, 0, 0, 8, 0, 0, 0 });
    chunk(SKIN_CHUNK_OLD_ANIM_WEIGHT + 1, { 7 });
    chunk(SKIN_CHUNK_OLD_PARENT + 1, { 0, 0, 0, 0 });
    chunk(SKIN_CHUNK_OLD_RAMPS, { 1, 0, 0, 0, 2, 0, 0, 0 });
    chunk(SKIN_CHUNK_OLD_FPS, { 15, 0, 0, 0, 0, 0, 0, 0 });
    max_host::reset();
    return fuzz_write_seed(dir, "tube.chunks", chunks) && fuzz_write_seed(dir, "old.chunks", old.bytes());
}
#endif
