// The window layer: its thread and window, messages and listeners, the keyboard
// hook, the single running copy and shutdown.
#include "qsdk/os/os_window.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Runs the window layer for real: a test calls os_start, posts messages or injects keys, checks
// what the window thread made of them, and ends with os_shutdown. Messages are handled on that
// other thread, so their effects are polled for with eventually instead of being checked at once.
// For the same reason the counter below is atomic: the handler raises it while the test reads it.
std::atomic<int> seen_user_messages{ 0 };

// Counts WM_USER alone, so that other messages reaching the window cannot disturb the total, which
// the test expects to be exactly 1.
void count_user_messages(uint32_t message, uintptr_t, intptr_t)
{
    if (message == WM_USER)
        seen_user_messages++;
}

// Tries the condition up to 400 times, 5 ms apart, so a wait that fails takes about 2 seconds. The
// call after the loop catches a change made during the last sleep.
template <typename F>
bool eventually(F&& condition)
{
    for (int i = 0; i < 400; i++) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

TEST(os_window, start_listen_activate_and_quit)
{
    std::string long_title(300, 't');
    os_start("tarn_window_test", long_title.c_str(), true, true);
    ASSERT_TRUE(os_is_started());
    HWND window = os_get_window();
    ASSERT_NE(window, nullptr);
    char text[256];
    GetWindowTextA(window, text, sizeof(text));
    EXPECT_EQ(std::string(text), std::string(OS_NAME_SIZE - 1, 't'));  // cut at 127
    // The window class is named after the first argument of os_start, and class names match
    // without regard to case.
    EXPECT_EQ(FindWindowA("TARN_WINDOW_TEST", nullptr), window);

    EXPECT_TRUE(os_add_message_handler(count_user_messages));
    PostMessageA(window, WM_USER, 0, 0);
    EXPECT_TRUE(eventually([] { return seen_user_messages == 1; }));

    PostMessageA(window, WM_ACTIVATEAPP, 1, 0);
    EXPECT_TRUE(eventually([] { return os_is_active() && os_window_thread_priority() == THREAD_PRIORITY_HIGHEST; }));
    PostMessageA(window, WM_ACTIVATE, WA_INACTIVE, 0);
    EXPECT_TRUE(eventually([] { return !os_is_active() && os_window_thread_priority() == THREAD_PRIORITY_NORMAL; }));

    // Called directly on this thread instead of posted, because the return value is what matters
    // here.
    EXPECT_EQ(os_window_proc(window, WM_SYSCOMMAND, SC_SCREENSAVE, 0), 0);  // refused
    EXPECT_EQ(os_window_proc(window, WM_QUERYNEWPALETTE, 0, 0), 1);

    os_set_title("renamed");
    GetWindowTextA(window, text, sizeof(text));
    EXPECT_STREQ(text, "renamed");

    EXPECT_FALSE(os_is_quit());
    // This only asks for the end; the quit state follows once the window thread gets to it, hence
    // the wait.
    os_post_quit();
    EXPECT_TRUE(eventually([] { return os_is_quit(); }));
    os_lock_window();  // the section outlives the thread that held it
    os_unlock_window();
    os_shutdown();  // joins the ended thread
    EXPECT_FALSE(os_is_started());
}

TEST(os_window, hook_keeps_task_switching_keys_from_the_system)
{
    os_start("tarn_hook_test", "hook", true, true);
    ASSERT_TRUE(os_is_started());
    EXPECT_TRUE(win32_inject_key(VK_TAB, 15, false, true));  // Tab alone reaches it
    EXPECT_TRUE(win32_inject_key(VK_TAB, 15, false, false));
    EXPECT_TRUE(win32_inject_key(VK_MENU, 56, false, true));
    // A false result means that the hook kept the key. Tab passed above while Alt was up, so it is
    // the held Alt that decides.
    EXPECT_FALSE(win32_inject_key(VK_TAB, 15, false, true));  // Alt+Tab
    EXPECT_FALSE(win32_inject_key(VK_ESCAPE, 1, false, true));  // Alt+Esc
    EXPECT_TRUE(win32_inject_key(VK_MENU, 56, false, false));
    EXPECT_TRUE(win32_inject_key(VK_CONTROL, 29, false, true));
    EXPECT_FALSE(win32_inject_key(VK_ESCAPE, 1, false, true));  // Ctrl+Esc
    EXPECT_TRUE(win32_inject_key(VK_CONTROL, 29, false, false));
    EXPECT_TRUE(win32_inject_key(VK_ESCAPE, 1, false, true));
    EXPECT_TRUE(win32_inject_key(VK_ESCAPE, 1, false, false));
    os_shutdown();
    EXPECT_TRUE(win32_inject_key(VK_MENU, 56, false, true));  // the hook is gone
    EXPECT_TRUE(win32_inject_key(VK_TAB, 15, false, true));
    win32_inject_key(VK_TAB, 15, false, false);
    win32_inject_key(VK_MENU, 56, false, false);
}

TEST(os_window, second_full_screen_copy_exits)
{
    // another copy of the program holds the name
    HANDLE first = CreateMutexA(nullptr, 1, "tarn_single_copy_test");
    ASSERT_EQ(GetLastError(), 0u);
    // EXPECT_EXIT runs os_start in a child process, so the exit ends that child and this process
    // can go on to check the lock.
    EXPECT_EXIT(os_start("tarn_single_copy_test", "single", false, false), testing::ExitedWithCode(1), "");
    CloseHandle(first);
    HANDLE again = CreateMutexA(nullptr, 1, "tarn_single_copy_test");
    EXPECT_EQ(GetLastError(), 0u);  // the lock went with the handle
    CloseHandle(again);
}

} // namespace
