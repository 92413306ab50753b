// A test suite that loads one plug-in module as the host loads it, once for all of
// its tests, and starts and ends each test on an empty host scene.
#pragma once

#include "platform/maxsdk/maxsdk.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class plugin_suite : public ::testing::Test {
protected:
    // Called from the suite's SetUpTestSuite with the module's file name in the
    // programs' folder.
    static void load_plugin(const char* file)
    {
        plugin = new max_host::plugin_module();
        ASSERT_TRUE(plugin->load(program_path(file).c_str())) << plugin->error();
    }
    static void TearDownTestSuite()
    {
        delete plugin;
        plugin = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(plugin, nullptr);
        max_host::reset();
    }
    void TearDown() override { max_host::reset(); }

    // Runs the module's scene exporter on the host's scene into the file, the scripted
    // answers answering its message boxes; gives the exporter's answer (-1, with a
    // failure recorded, when the module has no scene exporter).
    static int export_scene(const std::string& file, const std::vector<int>& answers = {}, bool suppress = false)
    {
        max_host::set_answers(answers);
        ClassDesc* desc = plugin->find_class(SCENE_EXPORT_CLASS_ID);
        EXPECT_NE(desc, nullptr);
        if (!desc)
            return -1;
        std::unique_ptr<SceneExport> exporter(static_cast<SceneExport*>(desc->Create(FALSE)));
        ExpInterface ei;
        return exporter->DoExport(file.c_str(), &ei, GetCOREInterface(), suppress ? TRUE : FALSE);
    }
    // Every message box shown so far, as "caption|text".
    static std::vector<std::string> box_texts()
    {
        std::vector<std::string> r;
        for (const auto& b : max_host::message_boxes())
            r.push_back(b.caption + "|" + b.text);
        return r;
    }
    static std::vector<uint8_t> file_bytes(const std::string& path)
    {
        std::string text = read_file(path);
        return { text.begin(), text.end() };
    }

    static inline max_host::plugin_module* plugin = nullptr;
};

}  // namespace tarn
