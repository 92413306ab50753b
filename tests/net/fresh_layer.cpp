// Test-wide set-up of the network tests.
#include "qsdk/net/net.h"
#include "qsdk/os/os.h"

#include "platform/win32/win32.h"

#include <gtest/gtest.h>

namespace {

// Every test starts from the same state, whatever ran before it in this process: the
// default layer shut down and cleared, the current layer the default one, the real
// clock and a timer not started, no sleep hook.
class fresh_layer_listener : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { reset(); }
    void OnTestEnd(const testing::TestInfo&) override { reset(); }
    static void reset()
    {
        win32_set_test_sleep_hook(nullptr, nullptr);
        net_layer_select(nullptr);
        net_shutdown();
        net_flush_buffers();
        net_reliable_init();
        net_stats_reset();
        win32_clear_test_clock();
        timer_close();  // the next start counts from its own clock
    }
};

const bool listener_added = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new fresh_layer_listener);
    return true;
}();

} // namespace
