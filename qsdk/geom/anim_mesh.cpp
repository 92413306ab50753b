// The effect cache: every loaded effect, in load order, so that a file is read once.
#include "qsdk/geom/anim_fx.h"

#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"

#include <cstring>
#include <memory>

namespace {

anim_fx* cache[ANIM_MESH_MAX];
int cache_used = 0;

void remove_at(int index)
{
    delete cache[index];
    for (int i = index; i + 1 < cache_used; i++)
        cache[i] = cache[i + 1];
    cache_used--;
    cache[cache_used] = nullptr;
}

} // namespace

anim_fx* anim_mesh_load(const char* name, int path_id)
{
    for (int i = 0; name && i < cache_used; i++) {
        if (str_compare_nocase(cache[i]->name, name) == 0)
            return cache[i];
    }
    // the cache keeps effects by name: a longer one is named as what failed
    if (name && std::strlen(name) >= static_cast<size_t>(FX_FILE_NAME_SIZE))
        FATAL_ERROR("Unable to load animated effect %s.  Its name is longer than the %d characters an effect name "
                    "may have.",
                    name, FX_FILE_NAME_SIZE - 1);
    // a full cache has no slot for the effect: the same stop as a failed load
    if (cache_used >= ANIM_MESH_MAX)
        FATAL_ERROR("Unable to load animated effect %s.  File doesn't exist or is corrupt.", name ? name : "");
    auto fx = std::make_unique<anim_fx>();
    load_hook_begin();
    bool ok = fx->read(name, path_id);
    load_hook_end();
    if (!ok)
        FATAL_ERROR("Unable to load animated effect %s.  File doesn't exist or is corrupt.", name ? name : "");
    cache[cache_used++] = fx.get();
    return fx.release();
}

void anim_mesh_free(anim_fx* fx)
{
    for (int i = 0; i < cache_used; i++) {
        if (cache[i] == fx) {
            remove_at(i);
            return;
        }
    }
}

void anim_mesh_free_all()
{
    while (cache_used > 0)
        remove_at(cache_used - 1);
}

void anim_mesh_keep(anim_fx* fx)
{
    if (fx)
        fx->keep();
}

void anim_mesh_keep_all()
{
    for (int i = 0; i < cache_used; i++)
        cache[i]->keep();
}

void anim_mesh_purge()
{
    int kept = 0;
    for (int i = 0; i < cache_used; i++) {
        if (cache[i]->is_kept())
            cache[kept++] = cache[i];
        else
            delete cache[i];
    }
    for (int i = kept; i < cache_used; i++)
        cache[i] = nullptr;
    cache_used = kept;
}

int anim_mesh_count()
{
    return cache_used;
}

anim_fx* anim_mesh_get(int index)
{
    return index >= 0 && index < cache_used ? cache[index] : nullptr;
}
