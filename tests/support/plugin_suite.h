// A test suite that loads one plug-in module as the host loads it, once for all of
// its tests, and starts and ends each test on an empty host scene.
#pragma once

#include "platform/maxsdk/maxsdk.h"
#include "tests/support/tarn_test.h"

#include <gtest/gtest.h>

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

    static inline max_host::plugin_module* plugin = nullptr;
};

}  // namespace tarn
