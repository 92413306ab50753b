// Fuzz target: the modelling-host stand-in's scene-file chunk loader and its saved
// modifiers, on any bytes. Whatever the bytes, nothing may crash, hang or read out of
// bounds. Walking the chunks: each chunk that opens lies inside the one around it,
// the id peeked is the id entered, and reads never pass a chunk's end. A modifier
// block that loads saves again, and that block loads to a modifier that saves to the
// same bytes.
#include "fuzz/fuzz_support.h"

#include "platform/maxsdk/maxsdk.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

max_host::plugin_module& module()
{
    static max_host::plugin_module m;
    static bool loaded = false;
    if (!loaded) {
        if (!m.load(TEST_MODIFIER_MODULE))
            std::abort();
        loaded = true;
    }
    return m;
}

// Opens every chunk below the current level (at most `depth` deep) and reads what
// is inside in small steps; answers the chunks entered.
int walk(ILoad* load, int depth, size_t size)
{
    int entered = 0;
    for (;;) {
        USHORT peeked = load->PeekNextChunkID();
        IOResult r = load->OpenChunk();
        if (r != IO_OK) {
            if (r == IO_END && peeked != 0)
                std::abort();  // a whole chunk was there to peek at
            return entered;
        }
        if (load->CurChunkID() != peeked)
            std::abort();
        entered++;
        if (depth > 0) {
            entered += walk(load, depth - 1, size);
        } else {
            uint8_t buffer[7];
            ULONG n = 0;
            size_t got = 0;
            while (load->Read(buffer, sizeof(buffer), &n) == IO_OK) {
                got += n;
                if (n != sizeof(buffer) || got > size)
                    std::abort();
            }
            CStr text;
            load->ReadCStringChunk(text);
        }
        if (load->CloseChunk() != IO_OK)
            std::abort();
    }
}

std::vector<uint8_t> saved(Modifier* mod)
{
    ISave save;
    if (!max_host::save_modifier(&save, mod))
        std::abort();
    return save.bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    module();
    {
        ILoad load(data, size);
        walk(&load, 4, size);
    }

    ILoad load(data, size);
    std::string error;
    Modifier* mod = max_host::load_modifier(&load, &error);
    if (!mod) {
        if (error.empty())
            std::abort();  // a refusal says why
    } else {
        std::vector<uint8_t> first = saved(mod);
        ILoad again(first.data(), first.size());
        Modifier* back = max_host::load_modifier(&again, &error);
        if (!back || again.OpenChunk() != IO_END)
            std::abort();  // the host's own block must load, all of it
        if (back->ClassID() != mod->ClassID() || back->GetName() != mod->GetName() || saved(back) != first)
            std::abort();
    }
    max_host::reset();  // the host deletes the modifiers it made
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
bool tarn_fuzz_write_seeds(const std::string& dir)
{
    ClassDesc* desc = module().find_class(OSM_CLASS_ID);
    if (!desc)
        return false;
    Modifier* mod = static_cast<Modifier*>(desc->Create(FALSE));
    mod->SetName("lifted");
    std::vector<uint8_t> block = saved(mod);
    mod->DeleteThis();
    ISave nested;
    ULONG n = 0;
    nested.BeginChunk(1);
    nested.BeginChunk(2);
    nested.Write("Bip01 Spine", 12, &n);
    nested.EndChunk();
    nested.BeginChunk(3);
    nested.EndChunk();
    nested.EndChunk();
    nested.BeginChunk(4);
    nested.Write("unended", 7, &n);
    nested.EndChunk();
    return fuzz_write_seed(dir, "modifier.bin", block) && fuzz_write_seed(dir, "nested.bin", nested.bytes());
}
#endif
