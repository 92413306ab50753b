// Writes RGB images as JPEG files (the renderer's screenshots).
#pragma once

#include <cstdint>

// Writes width x height pixels (rows from the top, 3 bytes each: red, green, blue)
// as a JPEG file with the library's default quality and the floating-point DCT.
// Answers true when the whole file was written; on any failure (the file cannot be
// created, an error inside the JPEG library) no file is left under the name, and
// errno holds the system's reason where there is one.
bool write_jpeg(const char* file_name, const uint8_t* pixels, int width, int height);
