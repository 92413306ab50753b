// An engine set up as the converter has it, inside a scratch folder: the file system
// rooted there with the root registered, and the bitmap manager. Files that the test
// wants found must be written (write()) before start().
#pragma once

#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/geom/mesh.h"
#include "qsdk/qfile/qfile.h"
#include "tests/support/q3d_writer.h"
#include "tests/support/tarn_test.h"

#include <string>
#include <vector>

namespace tarn {

class engine_env {
public:
    engine_env() { dir_.enter(); }
    ~engine_env()
    {
        mesh_free_all();
        bm_close();
        file_shutdown();
    }
    engine_env(const engine_env&) = delete;
    engine_env& operator=(const engine_env&) = delete;

    void write(const std::string& relative, const std::vector<uint8_t>& bytes) { write_file(dir_ / relative, bytes); }
    // Starts the file system (the root with the converter's extensions) and the
    // bitmap manager.
    void start()
    {
        char cwd[1024];
        _getcwd(cwd, sizeof(cwd));
        file_init(cwd, false);
        root_id_ = file_add_path("", ".q3d .qcm .tga .pcx .qbm .tbl", 0);
        file_set_root_path_id(root_id_);
        bm_init();
    }
    const scratch_dir& dir() const { return dir_; }

private:
    scratch_dir dir_;
    int root_id_ = -1;
};

} // namespace tarn
