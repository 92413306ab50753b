// JPEG writing through libjpeg.
#include "qsdk/bmpman/jpegwrite.h"

#include "platform/win32/win32_path.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

// The library's errors come back here instead of ending the program: the error
// manager jumps out of the failing call, and the half-written output is discarded.
struct jpeg_error_trap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void jpeg_error_jump(j_common_ptr info)
{
    jpeg_error_trap* trap = reinterpret_cast<jpeg_error_trap*>(info->err);
    std::longjmp(trap->jump, 1);
}

void jpeg_silent_message(j_common_ptr)
{
}

// Compresses into an open stream. No object with a destructor lives in this frame,
// so the jump out of the library leaves nothing behind but the compressor, which is
// destroyed on both roads.
bool compress_rows(FILE* stream, JSAMPARRAY rows, int width, int height)
{
    jpeg_compress_struct info;
    jpeg_error_trap trap;
    info.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jpeg_error_jump;
    trap.manager.output_message = jpeg_silent_message;
    if (setjmp(trap.jump)) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, stream);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    info.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&info, TRUE);
    jpeg_write_scanlines(&info, rows, static_cast<JDIMENSION>(height));
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

} // namespace

bool write_jpeg(const char* file_name, const uint8_t* pixels, int width, int height)
{
    if (!file_name || !pixels || width < 1 || height < 1 || width > JPEG_MAX_DIMENSION || height > JPEG_MAX_DIMENSION)
        return false;
    // One row pointer per row, however tall the image.
    std::vector<JSAMPROW> rows(static_cast<size_t>(height));
    for (int i = 0; i < height; i++)
        rows[static_cast<size_t>(i)] = const_cast<JSAMPROW>(pixels + static_cast<size_t>(i) * static_cast<size_t>(width) * 3);
    win32_output_file out;
    if (!out.open(file_name)) {
        errno = out.error();
        return false;
    }
    if (!compress_rows(out.stream(), rows.data(), width, height)) {
        out.discard();
        errno = out.error();
        return false;
    }
    if (std::ferror(out.stream()))
        out.fail(errno);
    if (out.commit())
        return true;
    errno = out.error();  // why, for the caller's message
    return false;
}
