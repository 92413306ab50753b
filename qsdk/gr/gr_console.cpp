// The renderer's side of the console: the panel drawn over the 3D view, and the
// console handlers of the screen size and the w-far distance.
#include "qsdk/console/console.h"
#include "qsdk/gr/gr_device.h"
#include "qsdk/gr/gr_font.h"

#include <cstring>

namespace {

constexpr int LINE_SPACING = 10;
constexpr int TEXT_X = 4;
constexpr int PROMPT_LINES = 5;

// A piece of a line (length -1: all of it), cut to what the font draws in one line.
void draw_text(int y, const char* text, int length, const color& c)
{
    char line[GR_FONT_LINE_SIZE];
    int n = length < 0 ? static_cast<int>(std::strlen(text)) : length;
    if (n > GR_FONT_LINE_SIZE - 1)
        n = GR_FONT_LINE_SIZE - 1;
    std::memcpy(line, text, static_cast<size_t>(n));
    line[n] = 0;
    console_draw_line(TEXT_X, y, line, &c);
}

} // namespace

void console_draw_line(int x, int y, const char* text, const color* c)
{
    gr_set_draw_color_rec(c ? c : &CONSOLE_TEXT_COLOR);
    gr_draw_text(x, y, text, -1, gr_mode_text);
}

void console_draw_3d()
{
    if (console_is_animating())
        console_step_panel(math_float_to_int_checked(static_cast<double>(frametime) * 1000.0, 0, 1000000));
    if (!console_is_animating() && !console_is_visible())
        return;
    const int height = console_panel_height();
    gr_set_draw_color_rec(&CONSOLE_BACKGROUND_COLOR);
    gr_fill_rect(0, 0, gr_display_width(), height + 11, gr_mode_flat_alpha);

    // The prompt line, wrapped into at most five lines, the last at the panel height.
    const char* prompt = console_get_prompt();
    int lengths[PROMPT_LINES], starts[PROMPT_LINES];
    int n = gr_font_split_lines(lengths, starts, prompt, gr_display_width() - 20, PROMPT_LINES, 0, -1);
    int y = height - LINE_SPACING * (n > 0 ? n - 1 : 0);
    for (int i = 0; i < n; i++)
        draw_text(y + LINE_SPACING * i, prompt + starts[i], lengths[i], CONSOLE_TEXT_COLOR);
    if (console_update_cursor()) {
        int w = 0, h = 0;
        if (n > 0)
            gr_measure_text(&w, &h, prompt + starts[n - 1], lengths[n - 1], -1);
        gr_set_draw_color_rec(&CONSOLE_TEXT_COLOR);
        gr_draw_text(TEXT_X + w + 3, height, "_", -1, gr_mode_text);
    }

    // Above it the scroll-mode note and the ring lines, newest first.
    y = (n > 0 ? y : height) - LINE_SPACING;
    const int scroll = console_scroll_position();
    if (scroll >= 0 && y >= 0) {
        draw_text(y, "[in scroll mode - press END to leave scroll mode]", -1, CONSOLE_TEXT_COLOR);
        y -= LINE_SPACING;
    }
    const int start = scroll >= 0 ? scroll : console_write_index();
    for (int i = 1; i <= CONSOLE_NUM_LINES && y >= 0; i++) {
        const int index = (start - i + CONSOLE_NUM_LINES) % CONSOLE_NUM_LINES;
        const char* text = console_line_text(index);
        if (text[0])
            draw_text(y, text, -1, console_line_color(index));
        y -= LINE_SPACING;
    }
}

void gr_wfar_command()
{
    if (console_run) {
        console_get_arg(ARG_FLOAT);
        gr_wfar = console_arg_float;
        console_printf("W far set to %d\n", math_float_to_int_checked(gr_wfar));
    }
    if (console_help)
        console_printf("Usage: wfar <float>\n");
    gr_rebuild_view_planes();
}

void gr_screen_res_command()
{
    if (console_run) {
        console_get_arg(ARG_INT);
        const int w = console_arg_int;
        console_get_arg(ARG_INT);
        const int h = console_arg_int;
        console_get_arg(ARG_INT | ARG_NONE);
        const int depth = (console_arg_type & ARG_INT) ? console_arg_int : gr_display.bits_per_pixel;
        console_printf("Setting screen_res to %dx%d, %d bits per pixel\n", w, h, depth);
        // A screen of no pixels is refused.
        const bool ok = w > 0 && h > 0 && gr_set_screen_res(w, h, depth);
        console_printf("%s", ok ? "success!\n" : "failed.\n");
    }
    if (console_help)
        console_printf("Usage: screen_res w h [bits per pixel]\n");
}
