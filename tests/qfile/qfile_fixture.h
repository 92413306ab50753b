// A scratch folder with the file system started on it.
#pragma once

#include "platform/win32/win32_path.h"
#include "qsdk/qfile/qfile.h"
#include "tests/qfile/qpp_writer.h"
#include "tests/support/tarn_test.h"

#include <string>

struct qfile_fixture {
    tarn::scratch_dir dir;

    // The root in the engine's form (backslashes).
    std::string root() const { return win32_engine_path(dir.path().c_str()) + "\\"; }
    void start(bool packages = false) { file_init(root().c_str(), packages); }
    void write(const std::string& relative, const std::string& bytes) { tarn::write_file(dir / relative, bytes); }
    void write_package(const std::string& name, const std::vector<qpp_test::file>& files)
    {
        tarn::write_file(dir / name, qpp_test::build(files));
    }
    ~qfile_fixture() { file_shutdown(); }
};
