// Message boxes, headless: the caption and the text go to standard error.
#include "platform/win32/win32.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Prints a message box's caption and text to standard error and answers IDOK without waiting,
// unless an installed hook takes the call and supplies the answer.
std::atomic<win32_message_box_hook> box_hook{ nullptr };

} // namespace

int MessageBoxA(HWND, const char* text, const char* caption, UINT type)
{
    if (!text)
        text = "";
    if (!caption)
        caption = "Error";
    if (win32_message_box_hook hook = box_hook.load())
        return hook(text, caption, type);
    size_t n = std::strlen(text);
    // An empty text has no last character, so n is tested before the index.
    std::fprintf(stderr, "%s\n%s%s", caption, text, (n && text[n - 1] == '\n') ? "" : "\n");
    std::fflush(stderr);
    return IDOK;
}

win32_message_box_hook win32_set_message_box_hook(win32_message_box_hook hook)
{
    return box_hook.exchange(hook);
}
