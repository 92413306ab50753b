// Fuzz target: the ".qfx" reader, and playback of what it loads. Whatever the
// bytes, nothing may crash, hang, read out of bounds or leak; a file that loads is
// played for 60 steps, once and looping, and every draw item is asked for and drawn;
// light slots go back to the pool, frames stay in range, emitters within their room.
#include "fuzz/fuzz_support.h"

#include "qsdk/geom/anim_fx.h"
#include "qsdk/os/os.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

struct fatal_box : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void throw_fatal(const char* text)
{
    throw fatal_box(text);
}

// Large particle arrays play correctly but slowly; the reader is what is fuzzed
// there, the playback of smaller effects covers the rest.
constexpr int FUZZ_MAX_PLAYED_ITEMS = 4096;

// Plays the effect and checks what playing promises: every light holds a pool slot
// while the instance lives (as far as the 50 slots go) and gives it back when the
// instance goes; a looping effect's frame stays inside the effect; no emitter holds
// more particles than it has room for.
void play(anim_fx* fx, bool loop)
{
    const int slots_before = dynamic_light_count_used();
    {
        anim_fx_instance inst;
        inst.init(fx);
        const int free_slots = DYNAMIC_LIGHT_MAX - slots_before;
        const int lights = fx->num_lights < free_slots ? fx->num_lights : free_slots;
        if (dynamic_light_count_used() != slots_before + lights)
            std::abort();
        if (loop)
            inst.start_looping();
        else
            inst.start_once(true);
        vector at(1.0f, 2.0f, 3.0f);
        for (int step = 0; step < 60; step++) {
            inst.play(1.0f / 15.0f, step % 2 ? &at : nullptr, step % 3 ? &identity_matrix : nullptr);
            if (loop && fx->num_frames > 0 &&
                !(inst.time >= 0.0f && inst.frame >= 0.0f && inst.frame <= static_cast<float>(fx->num_frames)))
                std::abort();
            for (int32_t e = 0; e < fx->num_emitters; e++) {
                const int live = inst.emitters[e].num_live;
                if (live < 0 || live > fx->emitters[e].capacity)
                    std::abort();
            }
            int n = fx->get_draw_item_count();
            for (int i = 0; i < n; i++) {
                int kind, index, sub;
                fx->get_draw_item(i, &kind, &index, &sub);
                if (kind < 0 || kind > 4)
                    std::abort();
                inst.draw_item(i, &at, &identity_matrix);
            }
        }
    }
    if (dynamic_light_count_used() != slots_before)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        os_set_fatal_error_hook(throw_fatal);
        particle_system_init();
        started = true;
    }
    dynamic_light_free_all();
    try {
        anim_fx fx;
        if (fx.read_bytes("fuzz.qfx", data, size) && fx.get_draw_item_count() <= FUZZ_MAX_PLAYED_ITEMS) {
            play(&fx, false);
            play(&fx, true);
        }
    } catch (const fatal_box&) {
        // versions 0x40000 to 0x40004: the re-export message
    }
    dynamic_light_free_all();
    return 0;
}

#ifdef TARN_FUZZ_SEEDS
#include "platform/maxsdk/maxsdk.h"
#include "tests/effectwright/sample_effect.h"
#include "tests/geom/qfx_writer.h"
#include "tests/support/tarn_test.h"

namespace {

// A scene exported by the effects exporter, as the host runs it.
bool write_exported_seed(const std::string& dir, const char* name, const char* scene_text)
{
    max_host::plugin_module plugin;
    if (!plugin.load(tarn::program_path("effectwright.so").c_str()))
        return false;
    max_host::reset();
    std::string error;
    if (!max_host::load_scene_text(scene_text, nullptr, &error))
        return false;
    ClassDesc* desc = plugin.find_class(SCENE_EXPORT_CLASS_ID);
    auto* exporter = desc ? static_cast<SceneExport*>(desc->Create(FALSE)) : nullptr;
    if (!exporter)
        return false;
    std::string path = dir + "/" + name;
    ExpInterface ei;
    int result = exporter->DoExport(path.c_str(), &ei, GetCOREInterface(), TRUE);
    delete exporter;
    max_host::reset();
    return result == 1;
}

} // namespace

bool tarn_fuzz_write_seeds(const std::string& dir)
{
    for (int32_t version : { 0x30000, 0x3000a, 0x30012, 0x40006 }) {
        char name[32];
        std::snprintf(name, sizeof(name), "sample-%x.qfx", version);
        if (!fuzz_write_seed(dir, name, qfx::write(qfx::sample(version))))
            return false;
    }
    qfx::effect looped = qfx::sample(0x40006);
    looped.emitters[0].flags |= 0x10 | 0x8;
    looped.emitters[0].shape = 1;
    looped.warps[0].kind = 0;
    looped.warps[0].frames[0].noise_strength = 2.0f;
    looped.warps[0].frames[0].noise_scale = 0.5f;
    looped.warps[0].frames[0].noise_frequency = 1.0f;
    return fuzz_write_seed(dir, "noise.qfx", qfx::write(looped)) &&
           write_exported_seed(dir, "exported-sample.qfx", fx_sample::scene) &&
           write_exported_seed(dir, "exported-light.qfx",
                               "range 0 960\nnode l\n object light\n light omni 1 1 1 1 10\nselect l\n");
}
#endif
