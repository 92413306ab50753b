// Writes a sample exported character and its textures for the main job to convert:
//   qcm_sample <folder>
// makes <folder>/guard.qcm (a tube around a chain of 8 bones, two textures, weights
// shared between neighbouring bones, a sphere per bone and a head dummy), its second
// level guard_b.qcm and the Targa textures they name.
#include "tests/support/qcm_writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    qcm::character guard = qcm::tube("guard", 8, 1, "guard.tga", "armour.tga", true);
    qcm::character medium = qcm::tube("guard_b", 8, 2, "guard.tga", "", true);
    bool ok = q3d::save(dir + "/guard.qcm", qcm::write_character(guard)) &&
              q3d::save(dir + "/guard_b.qcm", qcm::write_character(medium)) &&
              q3d::save(dir + "/guard.tga", q3d::write_tga(16, 16, false, 150, 120, 90, 255)) &&
              q3d::save(dir + "/armour.tga", q3d::write_tga(8, 8, false, 90, 90, 110, 255));
    if (!ok) {
        std::fprintf(stderr, "cannot write the sample into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
