// tarnview: opens a static mesh (".q3d", ".q3m"), a character (".q3c", ".qcm") or an
// animated effect (".qfx") through a mesh handle, plays it for a given time in given
// steps and, with --stats, prints per step the counts of elements, vertices, live
// particles and lights with a hash of all positions, so that runs can be compared
// from outside.
//
// Usage: tarnview [--time seconds] [--step seconds] [--loop] [--stats] file
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/geom/qmesh.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int TARNVIEW_MAX_STEPS = 1000000;

struct step_stats {
    int elements = 0, vertices = 0, particles = 0, lights = 0;
    uint32_t hash = 2166136261u;  // FNV-1a over the bits of every position

    void add(const vector& v)
    {
        for (float f : { v.x, v.y, v.z }) {
            uint32_t bits;
            std::memcpy(&bits, &f, 4);
            for (int i = 0; i < 4; i++) {
                hash ^= (bits >> (8 * i)) & 0xFF;
                hash *= 16777619u;
            }
        }
    }
};

step_stats gather(qmesh* h)
{
    step_stats s;
    if (anim_fx_instance* inst = qmesh_get_effect_instance(h)) {
        const anim_fx* fx = inst->fx;
        bool drawn = !(inst->flags & FX_PLAY_FINISHED);
        for (int i = 0; drawn && i < fx->num_meshes; i++) {
            const fx_mesh_instance& m = inst->meshes[i];
            if (!m.visible || (m.attach & FX_ATTACH_HIDDEN))
                continue;
            s.elements++;
            s.vertices += fx->meshes[i].num_vertices;
            for (int v = 0; v < fx->meshes[i].num_vertices; v++)
                s.add(m.vertices[v]);
        }
        for (int e = 0; e < fx->num_emitters; e++) {
            const fx_particle_emitter_instance& em = inst->emitters[e];
            for (int p = 0; p < fx->emitters[e].capacity; p++) {
                if (em.particles[p].age >= 0.0f) {
                    s.particles++;
                    s.add(em.particles[p].position);
                }
            }
        }
        for (int l = 0; drawn && l < fx->num_lights; l++) {
            const fx_light_instance& li = inst->lights[l];
            if ((li.placement & FX_LIGHT_ON) && !(li.placement & FX_LIGHT_HIDDEN)) {
                s.lights++;
                s.add(li.slot >= 0 ? dynamic_lights[li.slot].position : li.local_position);
            }
        }
    } else if (mesh_file* m = qmesh_get_mesh_file(h)) {
        s.elements = m->num_submeshes;
        s.vertices = static_cast<int>(m->pool_vertices);
        for (uint32_t v = 0; v < m->pool_vertices; v++)
            s.add(m->vertices[v]);
    }
    return s;
}

int usage()
{
    std::fprintf(stderr, "usage: tarnview [--time seconds] [--step seconds] [--loop] [--stats] file\n"
                         "  file: .q3d or .q3m (static mesh), .q3c or .qcm (character), .qfx (effect)\n");
    return 2;
}

bool parse_seconds(const char* text, float* out)
{
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (!end || *end || !(v > 0.0) || v > 1.0e6)
        return false;
    *out = static_cast<float>(v);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    float total = 1.0f, step = 1.0f / 15.0f;
    bool stats = false, loop = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--time") == 0 && i + 1 < argc) {
            if (!parse_seconds(argv[++i], &total))
                return usage();
        } else if (std::strcmp(argv[i], "--step") == 0 && i + 1 < argc) {
            if (!parse_seconds(argv[++i], &step))
                return usage();
        } else if (std::strcmp(argv[i], "--stats") == 0) {
            stats = true;
        } else if (std::strcmp(argv[i], "--loop") == 0) {
            loop = true;
        } else if (argv[i][0] == '-' || file) {
            return usage();
        } else {
            file = argv[i];
        }
    }
    if (!file)
        return usage();
    double steps_wanted = std::ceil(static_cast<double>(total) / step - 1e-6);
    if (steps_wanted > TARNVIEW_MAX_STEPS) {
        std::fprintf(stderr, "tarnview: more than %d steps\n", TARNVIEW_MAX_STEPS);
        return 2;
    }
    int steps = static_cast<int>(steps_wanted);

    // The file's own directory becomes the root, so that its textures are found.
    std::string path = file;
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (slash != std::string::npos && _chdir(path.substr(0, slash + 1).c_str()) != 0) {
        std::fprintf(stderr, "tarnview: no folder %s\n", path.substr(0, slash + 1).c_str());
        return 1;
    }
    char cwd[FILE_PATH_SIZE];
    if (!_getcwd(cwd, sizeof(cwd))) {
        std::fprintf(stderr, "tarnview: the working folder's name is too long\n");
        return 1;
    }
    timer_init();
    file_init(cwd, false);
    file_add_path("", ".qfx .q3d .q3m .q3c .qcm .tga .pcx .qbm", 0);
    bm_init();
    particle_system_init();

    const char* ext = file_get_extension(name.c_str());
    qmesh* h = nullptr;
    if (str_compare_nocase(ext, ".qfx") == 0)
        h = qmesh_create_effect(name.c_str(), -1, true);
    else if (str_compare_nocase(ext, ".q3d") == 0 || str_compare_nocase(ext, ".q3m") == 0)
        h = qmesh_create_static(name.c_str(), 1, -1);
    else if (str_compare_nocase(ext, ".q3c") == 0 || str_compare_nocase(ext, ".qcm") == 0)
        h = qmesh_create_character(name.c_str(), -1, true);
    else
        return usage();
    if (!h) {
        std::fprintf(stderr, "tarnview: cannot open %s\n", file);
        return 1;
    }
    if (loop)
        qmesh_play_looping(h, 0, 1);
    else
        qmesh_play_once(h, 0, 1, 0);
    std::printf("%s: kind %d, %d sub-objects, length %.4f s\n", name.c_str(), qmesh_get_kind(h),
        qmesh_get_num_subobjects(h), static_cast<double>(qmesh_get_length(h)));
    for (int i = 1; i <= steps; i++) {
        qmesh_process(h, step, &zero_vector, &identity_matrix);
        qmesh_render(h, -1, &zero_vector, &identity_matrix, nullptr);
        if (stats) {
            step_stats s = gather(h);
            std::printf("step %d time %.4f elements %d vertices %d particles %d lights %d hash %08x\n", i,
                static_cast<double>(step) * i, s.elements, s.vertices, s.particles, s.lights, s.hash);
        }
    }
    qmesh_free_all_handles();
    qmesh_free_everything();
    bm_close();
    file_shutdown();
    return 0;
}
