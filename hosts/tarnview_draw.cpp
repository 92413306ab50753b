// tarnview: opens a converted static mesh (".q3m"), draws it with the renderer on the
// software device and saves a screenshot.
//
//   tarnview model.q3m [--size WxH] [--distance d] [--yaw degrees] [--shot out.tga|out.jpg]
//
// Paths are relative to the working directory (the file system's root); the model's
// textures are found beside it or anywhere below the root.
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/lod_mesh.h"
#include "qsdk/geom/mesh_bytes.h"
#include "qsdk/geom/mesh_format.h"
#include "qsdk/gr/directx/gr_direct3d.h"
#include "qsdk/qfile/qfile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: tarnview model.q3m [--size WxH] [--distance d] [--yaw degrees] "
                         "[--shot out.tga|out.jpg]\n");
    return 2;
}

// The LOD blocks of every SUBM section; false when the file is not a converted mesh.
bool read_q3m(const char* name, std::vector<lod_mesh*>* blocks)
{
    file_object file;
    if (file.open(name, FILE_MODE_READ, FILE_ALL_PATHS) != 0)
        return false;
    int size = file.size();
    std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 0));
    bool ok = size > 0 && file.read(bytes.data(), size) == size;
    file.close();
    if (!ok)
        return false;
    mesh_byte_reader in(bytes.data(), bytes.size());
    if (in.u32() != MESH_ID_TH3D)
        return false;
    in.u32();
    in.skip(4 * MESH_NUM_COUNTS);
    while (!in.failed() && in.remaining() >= 8) {
        uint32_t id = in.u32();
        uint32_t length = in.u32();
        if (id == MESH_ID_END || length > in.remaining())
            break;
        size_t end = in.position() + length;
        if (id == MESH_ID_SUBM) {
            mesh_byte_reader section(bytes.data() + in.position(), length);
            section.skip(2 * MESH_NAME_SIZE);
            if (lod_mesh* lod = lod_mesh_read(section))
                blocks->push_back(lod);
        }
        in.skip(end - in.position());
    }
    return !blocks->empty();
}

} // namespace

int main(int argc, char** argv)
{
    const char* model = nullptr;
    const char* shot = nullptr;
    int width = 640, height = 480;
    float distance = 3.0f, yaw = 0.0f;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--size" && has_value) {
            if (std::sscanf(argv[++i], "%dx%d", &width, &height) != 2 || width < 1 || height < 1 || width > 4096 ||
                height > 4096)
                return usage();
        } else if (a == "--distance" && has_value) {
            distance = std::strtof(argv[++i], nullptr);
        } else if (a == "--yaw" && has_value) {
            yaw = std::strtof(argv[++i], nullptr);
        } else if (a == "--shot" && has_value) {
            shot = argv[++i];
        } else if (!model && a[0] != '-') {
            model = argv[i];
        } else {
            return usage();
        }
    }
    if (!model || !std::isfinite(distance) || !std::isfinite(yaw))
        return usage();

    char cwd[FILE_PATH_SIZE];
    if (!getcwd(cwd, sizeof cwd))
        return 1;
    file_init(cwd, false);
    int root = file_add_path("", ".q3m .tga .pcx .qbm", 0);
    file_set_root_path_id(root);
    // The model's folder is registered too, and the model found in it by its name.
    std::string dir = model;
    std::string base = model;
    size_t slash = dir.find_last_of("/\\");
    if (slash != std::string::npos) {
        file_add_path(dir.substr(0, slash).c_str(), ".q3m .tga .pcx .qbm", 0);
        base = dir.substr(slash + 1);
    }
    bm_init();

    gr_direct3d_install();
    gr_init(width, height, 32, GR_DIRECT3D_REQUEST, GR_FULL_SCREEN, nullptr, 0, 0, -1, -1);
    std::vector<lod_mesh*> blocks;
    if (!read_q3m(base.c_str(), &blocks)) {
        std::fprintf(stderr, "tarnview: %s is not a converted mesh\n", model);
        gr_shutdown();
        return 1;
    }

    // The camera looks at the first block's centre from `distance`, turned by `yaw`
    // about the vertical axis.
    vector centre = blocks[0]->center;
    float a = yaw * 0.017453292f;
    vector eye = centre + vector(std::sin(a), 0.0f, -std::cos(a)) * distance;
    matrix view;
    view.set_from_direction(centre - eye);
    gr_set_draw_color(32, 36, 48, 255);
    gr_clear_screen();
    gr_set_far_clip(distance * 4.0f + 10.0f);
    gr_setup_view(&view, &eye, 70.0f, true, true);
    gr_direct3d_set_mesh_ambient(0.3f, 0.3f, 0.3f);
    vector origin(0.0f, 0.0f, 0.0f);
    matrix identity{ { 1, 0, 0 }, { 0, 1, 0 }, { 0, 0, 1 } };
    for (lod_mesh* lod : blocks) {
        mesh_render_info info;
        gr_direct3d_render_lod_mesh(lod, &origin, &identity, &info);
    }
    int status = 0;
    if (shot) {
        std::string name = shot;
        bool jpeg = name.size() > 4 && (name.substr(name.size() - 4) == ".jpg" || name.substr(name.size() - 4) == ".JPG");
        if (name.size() > 4 && name[name.size() - 4] == '.')
            name.resize(name.size() - 4);
        if (!gr_save_screenshot(name.c_str(), jpeg, 0)) {
            std::fprintf(stderr, "tarnview: could not write %s\n", shot);
            status = 1;
        }
    }
    std::printf("tarnview: %zu blocks, %d draw calls, %llu pixels\n", blocks.size(), d3d8_draw_calls(),
                static_cast<unsigned long long>(d3d8_pixels_drawn()));
    gr_shutdown();
    for (lod_mesh* lod : blocks)
        lod_mesh_free(lod);
    return status;
}
