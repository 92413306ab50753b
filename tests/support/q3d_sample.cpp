// Writes a sample exported model and its textures for the main job to convert:
//   q3d_sample <folder>
// makes <folder>/sample.q3d (a hull with medium and low levels of detail, a turret
// with a texture seam and an additive glow, a dummy and two collision spheres) and
// the Targa textures it names.
#include "tests/support/q3d_writer.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    q3d::model m;

    q3d::submesh_desc hull = q3d::grid("hull", "hull.tga", 12, 8, 0.0f, true);
    hull.lods = { { "hull_med", 10.0f }, { "hull_low", 30.0f } };
    m.submeshes.push_back(hull);
    m.submeshes.push_back(q3d::grid("hull_med", "hull.tga", 6, 4, 0.0f, false));
    m.submeshes.push_back(q3d::grid("hull_low", "hull.tga", 2, 2, 0.0f, false));

    q3d::submesh_desc turret = q3d::cube("turret", "turret.tga", { 6.0f, 4.0f, 1.0f }, 2.0f, true);
    turret.parent = "hull";
    q3d::material_desc glow;
    glow.texture = "glow.tga";
    glow.flags = 2;  // additive
    glow.self_illumination = 1.0f;
    turret.materials.push_back(glow);
    for (size_t i = 0; i < 2; i++)
        turret.faces[i].material = 1;  // the -z side glows
    m.submeshes.push_back(turret);

    q3d::dummy_desc muzzle;
    muzzle.name = "muzzle";
    muzzle.position = { 7.0f, 4.0f, 1.0f };
    m.dummies.push_back(muzzle);
    q3d::sphere_desc body;
    body.name = "body";
    body.position = { 6.0f, 4.0f, 0.0f };
    body.radius = 7.5f;
    m.spheres.push_back(body);
    q3d::sphere_desc top;
    top.name = "turret";
    top.position = { 6.0f, 4.0f, 1.0f };
    top.radius = 1.8f;
    m.spheres.push_back(top);

    bool ok = q3d::save(dir + "/sample.q3d", q3d::write_model(m)) &&
              q3d::save(dir + "/hull.tga", q3d::write_tga(16, 16, false, 120, 130, 140, 255)) &&
              q3d::save(dir + "/turret.tga", q3d::write_tga(8, 8, false, 200, 60, 40, 255)) &&
              q3d::save(dir + "/glow.tga", q3d::write_tga(8, 8, true, 255, 240, 160, 128));
    if (!ok) {
        std::fprintf(stderr, "cannot write the sample into %s\n", dir.c_str());
        return 1;
    }
    return 0;
}
