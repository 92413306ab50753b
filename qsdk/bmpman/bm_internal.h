// Private helpers shared by the image readers and writers of this folder: the byte
// cursor over untrusted file contents, little-endian fields, and the image files'
// road to the file system. Not part of the engine's interface.
#pragma once

#include "qsdk/math/math_util.h"
#include "qsdk/qfile/qfile.h"
#include "qsdk/os/byte_order.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Path id meaning every registered path.
constexpr int BM_ALL_PATHS = FILE_ALL_PATHS;

// Files ----------------------------------------------------------------------------
// Image files are found by name through the file system (file objects): an absolute
// name as given, a relative one in the registered paths' index, the packages and the
// CD-ROM.

// An image file open for reading through a file object.
class bm_file {
public:
    bm_file() = default;
    ~bm_file() { close(); }
    bm_file(const bm_file&) = delete;
    bm_file& operator=(const bm_file&) = delete;

    // Opens the file for reading; false when it is not found or does not open.
    bool open(const char* name, int path_id);
    bool is_open() const;
    void close();
    // The file's size in bytes (0 when closed).
    int64_t size() const { return size_; }
    // Reads exactly n bytes at `offset`; false (nothing promised about `out`) when
    // the file holds fewer.
    bool read_at(int64_t offset, void* out, size_t n);
    // Reads the whole file.
    bool read_all(std::vector<uint8_t>* out);

private:
    file_object file_;
    int64_t size_ = 0;
};

// True when the file system finds a file of this name.
bool bm_file_exists(const char* name, int path_id);

// The name (for win32_output_file) under which a file of this engine name is
// written on the given path: where the file system finds it, or where a new file of
// its name belongs (that path's directory is made).
std::string bm_output_name(const char* name, int path_id);

// Changing an extension: file_change_extension (qsdk/qfile/qfile.h, bounded form);
// checked float-to-integer conversions: math_float_to_int_checked (qsdk/math/math_util.h).

// Bitmap manager state shared by its source files ------------------------------------

struct bitmap_entry;
struct bitmap_play_slot;

// The slot table (null before bm_init) and the play slots.
extern bitmap_entry* bm_table;
extern bitmap_play_slot bm_play_slots[];
// The mip-chain flag and the texture resolution level.
extern bool bm_mip_chain_flag;
extern int bm_texture_level;

// The table slot of a handle with bit 30 clear, or -1 (also before bm_init).
int bm_handle_to_slot(int handle);
// The play slot of a bit-30 handle, or -1.
int bm_play_slot(int handle);
// The first slot of the animated bitmap that frame slot `slot` belongs to, or -1.
int bm_first_slot_of(int slot);
// How many top levels of a still bitmap's file chain are not handed out.
int bm_resolution_drop(const bitmap_entry& e);
// Pixels of a chain in 64 bits.
uint64_t bm_chain_pixels(int width, int height, int levels);
// The frame clock: the frame timer's millisecond total.
uint32_t bm_frame_clock();

// The counters and flags that live for a whole program (the handle generations and
// whether a placeholder was ever made) start over, as in a new process. Only while
// the manager is closed; for programs that run many cases in one process.
void bm_reset_program_state();
