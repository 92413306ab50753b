// Writes a sample motion for the sample character of the main job:
//   tha_sample <folder> <bones>
// makes <folder>/walk.tha: every bone one unit above its parent (the tube's rest
// pose), the bones above the first swaying a quarter turn about z and back over
// the motion's two seconds.
#include "tests/ca/tha_writer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv)
{
    int bones = argc == 3 ? std::atoi(argv[2]) : 0;
    if (bones < 1 || bones > 50) {
        std::fprintf(stderr, "usage: %s <folder> <bones 1..50>\n", argv[0]);
        return 2;
    }
    tha::motion_desc m;
    m.start = 0;
    m.end = 9600;
    m.tracks.resize(static_cast<size_t>(bones));
    for (int b = 1; b < bones; b++) {
        tha::track& t = m.tracks[static_cast<size_t>(b)];
        tha::position_key p;
        p.value[1] = p.in[1] = p.out[1] = 1.0f;
        t.positions.push_back(p);
        const float angles[3] = { 0.0f, 0.3f / static_cast<float>(bones), 0.0f };
        for (int k = 0; k < 3; k++) {
            tha::rotation_key r;
            r.time = k * 4800;
            float half = angles[k] * 3.1415927f;
            r.q[2] = std::sin(half);
            r.q[3] = std::cos(half);
            t.rotations.push_back(r);
        }
    }
    std::vector<uint8_t> bytes = tha::write_motion(m);
    std::ofstream out(std::string(argv[1]) + "/walk.tha", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        std::fprintf(stderr, "cannot write %s/walk.tha\n", argv[1]);
        return 1;
    }
    return 0;
}
