// Writes a sample effect for the main job to play:
//   qfx_sample <folder>
// makes <folder>/fountain.qfx: a morphing blob, a rigid billboard, a keyed element,
// a chain, a light, a dummy, a camera and a fountain of particles under gravity
// bound to a spherical warp.
#include "tests/geom/qfx_writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    qfx::effect fx = qfx::sample(0x40006);
    fx.frame_count = 30;
    qfx::emitter& e = fx.emitters[0];
    e.capacity = 200;
    e.life = 4800 * 2;
    e.life_variation = 0.25f;
    e.flags = 0x2 | 0x10;
    for (qfx::particle_frame& f : e.frames) {
        f.speed = 4.0f;
        f.speed_variation = 1.0f;
        f.birth_rate = 0.05f;  // 16 particles a frame
    }
    e.frames.resize(30, e.frames.back());
    fx.warps[0].frames[0].strength = 8000.0f;
    std::vector<uint8_t> bytes = qfx::write(fx);
    std::string path = std::string(argv[1]) + "/fountain.qfx";
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
        return 1;
    }
    return 0;
}
