// File objects: finding, the four open-file slots, buffered raw reads, writes, and
// whole-file operations.
#include "qsdk/qfile/qfile.h"

#include "platform/win32/win32_path.h"
#include "qsdk/parse/parse.h"
#include "qsdk/qfile/file_internal.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/scrambler.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/types.h>
#include <vector>

namespace {

// Bit in file_slot::flags: read and write pass their bytes through the slot's scrambler.
constexpr uint32_t SLOT_SCRAMBLED = 1;
constexpr int LAST_EXTENSION_SIZE = 8;  // at most 7 characters

// Per-open state, kept in a fixed table that all file objects share. A slot belongs to one object
// from open_slot until close; mode alone decides whether it is free, so the other fields may hold
// leftovers of the previous user.
struct file_slot {
    uint32_t mode;  // 0: free
    uint32_t flags;
    // Given by the caller through set_version; read compares it with its min_version.
    int32_t version;
    // The first error since the open. While it is set, read and write do nothing.
    int32_t error;
    // The position the caller sees. With a filled buffer the stream itself stands further on.
    int32_t position;
    // Counts calls of read and write, including those that are then refused.
    uint32_t operations;
    uint32_t transferred;
    // Length found when opening for reading; it bounds read and at_end. It starts at 0 for written
    // files, and writes do not change it.
    int32_t size;
    int32_t buffer_start;  // -1: the buffer holds nothing
    // Next byte to hand out. Between calls, position equals buffer_start + buffer_offset while the
    // buffer is in use.
    int32_t buffer_offset;
    int32_t buffer_fill;
    uint8_t buffer[FILE_BUFFER_SIZE];
    FILE* stream;              // disk file read or appended; the temporary of a written file
    win32_output_file output;  // a written file, renamed into place when closed without an error
    file_object* owner;
    // Moves on with the bytes processed; seek does not set it back.
    scrambler_state scrambler;
};

// Invariant of a slot open for reading: the stream (or the package entry's stream)
// stands at buffer_start + buffer_fill while the buffer holds data, else at position.
file_slot slots[FILE_NUM_SLOTS];

// Path and extension remembered by open for its shortcut, shared by all file objects; -1 means
// that no path is remembered.
int last_path_id = -1;
// The start value matches no file, since extension_of gives either an empty text or one that
// begins with a dot.
char last_extension[LAST_EXTENSION_SIZE] = "none";

// Keeps the first code, so the cause is not hidden by what follows from it: in read, a failed
// fread stores FILE_ERROR_IO and the FILE_ERROR_SHORT_READ after it is dropped.
void store_error(file_slot& slot, int code)
{
    if (slot.error == 0)
        slot.error = code;
}

// True for a leading slash or backslash and for a colon in second place, as in "c:\base". The test
// of name[0] keeps an empty name from being read past its zero.
bool is_absolute(const char* name)
{
    return name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
}

// The text from the last dot of the name (empty without one).
const char* extension_of(const char* name)
{
    const char* dot = std::strrchr(name, '.');
    return dot ? dot : "";
}

// Copies with the closing zero, or leaves `out` untouched when the text needs more than `size`
// bytes.
bool copy_fits(char* out, const char* text, size_t size)
{
    size_t n = std::strlen(text);
    if (n >= size)
        return false;
    std::memcpy(out, text, n + 1);
    return true;
}

// Whether the path's extension list holds the search extension (".tga " form).
bool path_accepts(int id, const char* search_extension)
{
    const char* list = file_get_path_extensions(id);
    // The blank at the end of the search text makes it match whole extensions: ".c " is not found
    // in ".cfg .tga ". For the same reason the last entry of the list needs a blank after it.
    return list && str_find_nocase(list, search_extension);
}

} // namespace

void file_close_all_open()
{
    for (file_slot& slot : slots)
        if (slot.mode && slot.owner)
            slot.owner->close();
}

file_object::file_object()
    : path_id_(-1), found_(false), on_cd_(false), package_entry_(nullptr), slot_(-1)
{
    name_[0] = 0;
}

// Closing here gives the slot back and puts a written file in place. The result is lost, so a
// caller who needs it calls close first.
file_object::~file_object()
{
    if (slot_ >= 0)
        close();
}

const char* file_object::get_name() const
{
    // Only backslashes separate here: "c:\base\a.tga" gives "a.tga".
    const char* slash = std::strrchr(name_, '\\');
    return slash ? slash + 1 : name_;
}

// Tries an absolute name, then the index, the packages and the CD, and stops at the first hit. The
// result stays in name_, path_id_, found_ and package_entry_, where open_slot and the whole-file
// operations pick it up. As package_entry_ also steers read, seek and close of an open file, a
// search belongs before the open.
bool file_object::find(const char* name, int)
{
    if (!name || !*name)
        return false;
    package_entry_ = nullptr;
    found_ = false;
    on_cd_ = false;

    if (is_absolute(name)) {
        if (!copy_fits(name_, name, sizeof(name_)))
            return false;
        path_id_ = -1;
        const char* cd = file_get_cd_root();
        // on_cd_ compares just the first two characters without regard to case, so "D:\a.tga"
        // matches a CD root of "d:\". The length tests make sure both texts have them.
        if (file_find_cd_root(FILE_CD_PATH) >= 0 && cd[0] && cd[1] && name[1]) {
            char a[3] = { name[0], name[1], 0 };
            char b[3] = { cd[0], cd[1], 0 };
            on_cd_ = str_compare_nocase(a, b) == 0;
        }
        win32_file_status status;
        // An absolute name is looked for on the disk only, and a directory does not count as a
        // file.
        found_ = win32_stat(name_, &status) == 0 && !status.is_directory;
        return found_;
    }

    char lower[FILE_PATH_SIZE];
    if (!copy_fits(lower, name, sizeof(lower)))
        return false;
    str_to_lower(lower);
    // One byte larger than `lower`, because a blank is appended to an extension that could fill
    // the whole name.
    char search_extension[FILE_PATH_SIZE + 1] = "";
    if (const char* dot = std::strrchr(lower, '.')) {
        std::strcpy(search_extension, dot);
        std::strcat(search_extension, " ");
    }

    // The index comes before the packages, so a file registered on the disk hides one of the same
    // name in a package.
    if (file_find_in_index(name, this)) {
        // the index was filled at registration; whether the file is still there is
        // the open's business
        if (!file_make_full_path(path_id_, name, name_))
            return false;
        found_ = true;
        return true;
    }
    if (packfile_entry* entry = packfile_lookup(name)) {
        package_entry_ = entry;
        // A packaged file has no disk path of its own, so the name is kept as given.
        std::strcpy(name_, name);
        found_ = true;
        return true;
    }
    for (int id = 0; id < FILE_MAX_PATHS; id++) {
        if (!file_path_id_is_valid(id) || !path_accepts(id, search_extension))
            continue;
        char cd_path[FILE_PATH_SIZE];
        win32_file_status status;
        // Skips paths that may not use the CD or for which no CD path can be made; among the rest
        // the lowest id wins.
        if (!file_path_cd_flag(id) || !file_make_cd_path(id, name, cd_path))
            continue;
        if (win32_stat(cd_path, &status) == 0 && !status.is_directory) {
            path_id_ = id;
            std::strcpy(name_, cd_path);
            found_ = true;
            return true;
        }
    }
    // Not found: the place where a new file of that name will be created.
    path_id_ = 0;
    // The first valid path whose list accepts the extension takes the new file; path 0 stays when
    // none does.
    for (int id = 0; id < FILE_MAX_PATHS; id++) {
        if (file_path_id_is_valid(id) && path_accepts(id, search_extension)) {
            path_id_ = id;
            break;
        }
    }
    if (!file_make_full_path(path_id_, name, name_))
        name_[0] = 0;
    return false;
}

int file_object::open(const char* name, uint32_t mode, int id)
{
    if (!name)
        return FILE_ERROR_NOT_FOUND;
    const char* extension = extension_of(name);
    auto remember_extension = [&]() {
        // Keeps at most 7 characters, dot included. A longer extension is stored cut, so it never
        // equals the full one and the shortcut in open stays unused for it.
        std::snprintf(last_extension, sizeof(last_extension), "%.*s", LAST_EXTENSION_SIZE - 1, extension);
    };
    if (id != FILE_ALL_PATHS && find(name, id)) {
        remember_extension();
        return open_slot(mode);
    }
    // Shortcut for runs of files of one kind: when the extension equals the remembered one, the
    // remembered path is tried first. The root path is left out of this.
    if (last_path_id >= 0 && file_path_id_is_valid(last_path_id) && last_path_id != file_get_root_path_id() &&
        str_compare_nocase(extension, last_extension) == 0 && find(name, last_path_id))
        return open_slot(mode);
    // The result is ignored on purpose. After a miss name_ holds the place for a new file, which a
    // write needs, while open_slot turns a read away because found_ is false.
    find(name, id);
    int result = open_slot(mode);
    if (result == 0) {
        // An absolute name stores -1 here, which switches the shortcut off until a later open
        // stores a path again.
        last_path_id = path_id_;
        remember_extension();
    }
    return result;
}

// Works on what the last find left behind. The slot's mode and owner are set only after the stream
// or package entry is open, so a failed open leaves the slot free.
int file_object::open_slot(uint32_t mode)
{
    if (slot_ >= 0)
        return FILE_ERROR_NO_SLOT;  // this object holds a slot already
    // Writing does not require found_, since the file may be a new one.
    if (mode & FILE_MODE_WRITE) {
        int free_slot = -1;
        for (int i = 0; i < FILE_NUM_SLOTS; i++)
            if (!slots[i].mode) {
                free_slot = i;
                break;
            }
        if (free_slot < 0)
            return FILE_ERROR_NO_SLOT;
        if (!name_[0])
            return FILE_ERROR_IO;
        // Path 0 and absolute names, which have path id -1, get no directory made for them.
        if (path_id_ > 0)
            file_create_path_dir(path_id_);
        package_entry_ = nullptr;  // written files go to the disk
        file_slot& slot = slots[free_slot];
        FILE* stream;
        // Forgets the failure of an earlier write, so that note_write_failure can record the first
        // one of this open.
        write_verdict_ = WIN32_OUTPUT_WRITABLE;
        write_errno_ = 0;
        // Appending works on the file itself. Other writes go through slot.output and reach their
        // final name only when close commits them.
        if (mode & FILE_MODE_APPEND) {
            win32_output_verdict verdict;
            stream = win32_fopen_output(name_, "ab", &verdict);
            if (!stream)
                note_write_failure(verdict, errno);
        } else {
            stream = slot.output.open(name_) ? slot.output.stream() : nullptr;
            if (!stream)
                note_write_failure(slot.output.verdict(), slot.output.error());
        }
        if (!stream)
            return FILE_ERROR_IO;
        slot.stream = stream;
        slot.mode = mode;
        slot.flags = 0;
        // position counts from this open, also when appending: after 10 bytes are added to an
        // existing file, tell gives 10.
        slot.version = slot.error = slot.position = slot.size = 0;
        slot.operations = slot.transferred = 0;
        slot.buffer_start = -1;
        slot.buffer_offset = slot.buffer_fill = 0;
        slot.owner = this;
        found_ = true;
        slot_ = free_slot;
        return FILE_OK;
    }

    if (!found_)
        return FILE_ERROR_NOT_FOUND;
    int free_slot = -1;
    for (int i = 0; i < FILE_NUM_SLOTS; i++)
        if (!slots[i].mode) {
            free_slot = i;
            break;
        }
    if (free_slot < 0)
        return FILE_ERROR_NO_SLOT;
    file_slot& slot = slots[free_slot];
    int32_t size;
    FILE* stream = nullptr;
    if (package_entry_) {
        if (!packfile_open_entry(package_entry_))
            return FILE_ERROR_IO;
        // Sizes and positions are 32-bit signed, so a larger entry is refused, and it must be
        // closed again because no slot will own it.
        if (package_entry_->size > static_cast<uint32_t>(INT32_MAX)) {
            packfile_close_entry(package_entry_);
            return FILE_ERROR_IO;
        }
        size = static_cast<int32_t>(package_entry_->size);
    } else {
        stream = win32_fopen(name_, "rb");
        if (!stream)
            return FILE_ERROR_IO;
        off_t end = -1;
        // `end` stays -1 when the seek fails, so the next test covers that case too.
        if (fseeko(stream, 0, SEEK_END) == 0)
            end = ftello(stream);
        if (end < 0 || end > INT32_MAX || fseeko(stream, 0, SEEK_SET) != 0) {
            // No slot holds the stream yet, so nothing else would close it.
            std::fclose(stream);
            return FILE_ERROR_IO;
        }
        size = static_cast<int32_t>(end);
        // reads come in 32 KB pieces into the slot's buffer: no second buffer
        std::setvbuf(stream, nullptr, _IONBF, 0);
    }
    slot.stream = stream;
    slot.mode = mode;
    slot.flags = 0;
    slot.version = slot.error = slot.position = 0;
    slot.operations = slot.transferred = 0;
    slot.size = size;
    // No data yet: the first read goes to the stream or the package entry.
    slot.buffer_start = -1;
    slot.buffer_offset = slot.buffer_fill = 0;
    slot.owner = this;
    slot_ = free_slot;
    return FILE_OK;
}

// Returns the first error of the whole time the file was open, or the one from closing itself.
// Without an open slot it returns FILE_OK, so a second call does no harm.
int file_object::close()
{
    if (slot_ < 0)
        return FILE_OK;
    file_slot& slot = slots[slot_];
    if (slot.mode & FILE_MODE_WRITE) {
        if (slot.mode & FILE_MODE_APPEND) {
            // Buffered bytes may reach the disk only now, so a full disk can show up first at this
            // call.
            if (std::fclose(slot.stream) != 0) {
                note_write_failure(WIN32_OUTPUT_WRITABLE, errno);
                store_error(slot, FILE_ERROR_IO);
            }
        } else if (slot.error == 0) {
            // The written file takes its name here, and only if no error was stored before.
            if (!slot.output.commit()) {
                note_write_failure(WIN32_OUTPUT_WRITABLE, slot.output.error());
                store_error(slot, FILE_ERROR_IO);
            }
        } else {
            // a failed write leaves whatever was under the name before
            slot.output.discard();
        }
    } else if (package_entry_) {
        packfile_close_entry(package_entry_);
    } else if (slot.stream && std::fclose(slot.stream) != 0) {
        store_error(slot, FILE_ERROR_IO);
    }
    // Taken out before the slot is given up, because error() returns 0 once slot_ is -1.
    int error = slot.error;
    package_entry_ = nullptr;
    slot.stream = nullptr;
    slot.mode = 0;
    slot.owner = nullptr;
    slot_ = -1;
    return error;
}

int file_object::flush()
{
    if (slot_ < 0)
        return FILE_OK;
    file_slot& slot = slots[slot_];
    // An open package entry has no stream in the slot and is passed over.
    if (slot.stream && std::fflush(slot.stream) != 0) {
        if (slot.mode & FILE_MODE_WRITE)
            note_write_failure(WIN32_OUTPUT_WRITABLE, errno);
        store_error(slot, FILE_ERROR_IO);
    }
    // Also reports an error stored earlier, not just one from this flush.
    return slot.error;
}

void file_object::note_write_failure(int verdict, int error)
{
    // Verdict and error number are kept as a pair from the first failure; later ones, often its
    // consequences, do not replace them.
    if (write_verdict_ == WIN32_OUTPUT_WRITABLE && write_errno_ == 0) {
        write_verdict_ = verdict;
        write_errno_ = error;
    }
}

// Still answers after close, as the pair lives in the object and not in the slot; the next open
// for writing resets it.
const char* file_object::write_failure() const
{
    return win32_output_reason(static_cast<win32_output_verdict>(write_verdict_), write_errno_);
}

// Works between a find that hit a package and the close, which clears package_entry_. Either
// output may be null; package_path must have room for the package's whole path.
bool file_object::get_package_location(char* package_path, uint32_t* offset) const
{
    if (!package_entry_ || !package_entry_->owner)
        return false;
    if (package_path)
        std::strcpy(package_path, package_entry_->owner->path);
    if (offset)
        *offset = package_entry_->start_block * PACKFILE_BLOCK_SIZE;
    return true;
}

// Without a name it uses the file found or opened last. A length above INT32_MAX gives
// FILE_ERROR_IO, because the result is an int.
int file_object::size(const char* name, int id)
{
    if (name && !find(name, id))
        return FILE_ERROR_NOT_FOUND;
    if (package_entry_)
        return package_entry_->size > static_cast<uint32_t>(INT32_MAX) ? FILE_ERROR_IO
                                                                       : static_cast<int>(package_entry_->size);
    if (slot_ >= 0)
        return slots[slot_].size;
    win32_file_status status;
    if (!found_ || win32_stat(name_, &status) != 0 || status.is_directory)
        return FILE_ERROR_NOT_FOUND;
    return status.size > static_cast<uint64_t>(INT32_MAX) ? FILE_ERROR_IO : static_cast<int>(status.size);
}

int file_object::seek(int offset, int origin)
{
    if (slot_ < 0)
        return FILE_ERROR_IO;
    file_slot& slot = slots[slot_];
    // Origin 1 counts from the position, 2 from the size, and other values from the start:
    // position 100 with offset -20 and origin 1 gives 80. The sum is made in 64 bits so that it
    // cannot overflow before the range test.
    int64_t target = origin == 1 ? static_cast<int64_t>(slot.position) + offset
                     : origin == 2 ? static_cast<int64_t>(size()) + offset
                                   : offset;
    if (target < 0 || target > INT32_MAX)
        return FILE_ERROR_IO;
    // A target inside the buffer moves only the offset, and the stream stays at the buffer's end
    // as the slot invariant wants. With buffer_start 32768 and a full 32 KB buffer, target 40000
    // gives offset 7232.
    if ((slot.mode & FILE_MODE_READ) && slot.buffer_start >= 0 && target >= slot.buffer_start &&
        target < static_cast<int64_t>(slot.buffer_start) + slot.buffer_fill) {
        slot.position = static_cast<int32_t>(target);
        slot.buffer_offset = static_cast<int32_t>(target - slot.buffer_start);
        return FILE_OK;
    }
    slot.position = static_cast<int32_t>(target);
    // The stream is about to move, so the buffered bytes would no longer lie just before it.
    slot.buffer_start = -1;
    slot.buffer_offset = slot.buffer_fill = 0;
    if (package_entry_ && !(slot.mode & FILE_MODE_WRITE))
        return packfile_seek_entry(package_entry_, static_cast<int>(target), 0) ? FILE_OK : FILE_ERROR_IO;
    return fseeko(slot.stream, static_cast<off_t>(target), SEEK_SET) == 0 ? FILE_OK : FILE_ERROR_IO;
}

int file_object::tell() const
{
    return slot_ >= 0 ? slots[slot_].position : 0;
}

bool file_object::at_end() const
{
    // Judged by the caller's position and not by the stream, which may have read ahead. An object
    // without a slot counts as at its end, so read loops stop.
    return slot_ < 0 || slots[slot_].position >= slots[slot_].size;
}

int file_object::error() const
{
    // Gives 0 after close; the stored error is then available only as the result of close.
    return slot_ >= 0 ? slots[slot_].error : 0;
}

uint32_t file_object::has_mode(uint32_t bits) const
{
    // Returns the bits that are set, so a question for several bits is answered with non-zero when
    // one of them matches.
    return slot_ >= 0 ? (slots[slot_].mode & bits) : 0;
}

void file_object::set_version(int version)
{
    if (slot_ >= 0)
        slots[slot_].version = version;
}

int file_object::get_version() const
{
    return slot_ >= 0 ? slots[slot_].version : 0;
}

bool file_object::version_at_least(int version) const
{
    // Without an open slot the version is 0.
    return get_version() >= version;
}

// Takes what the buffer still holds, then fetches the rest directly or through a new buffer.
// Returns the bytes delivered; fewer than n also stores an error, which blocks later reads until
// the file is closed.
int file_object::read(void* buffer, int n, int min_version)
{
    if (slot_ < 0)
        return 0;
    file_slot& slot = slots[slot_];
    slot.operations++;
    // Data newer than the file is skipped without an error and the caller's memory stays as it
    // was: with version 3 and min_version 4 nothing is read, so a default set beforehand survives.
    if (slot.version < min_version || slot.error != 0 || n <= 0)
        return 0;
    if (!(slot.mode & FILE_MODE_READ)) {
        store_error(slot, FILE_ERROR_SHORT_READ);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(buffer);
    int copied = 0;
    if (slot.buffer_start >= 0) {
        int available = slot.buffer_fill - slot.buffer_offset;
        int take = available < n ? available : n;
        if (take > 0) {
            std::memcpy(out, slot.buffer + slot.buffer_offset, static_cast<size_t>(take));
            slot.buffer_offset += take;
            copied = take;
        }
    }
    int rest = n - copied;
    if (rest > 0) {
        // reads stop at the end of the file, and of a package entry
        int64_t remaining = static_cast<int64_t>(slot.size) - slot.position - copied;
        // A seek may have put the position beyond the end.
        if (remaining < 0)
            remaining = 0;
        // Large requests go straight into the caller's memory. The stream then moves past the
        // buffered range, so the buffer is dropped first.
        if (rest >= FILE_BUFFER_SIZE) {
            slot.buffer_start = -1;
            slot.buffer_offset = slot.buffer_fill = 0;
            int want = static_cast<int>(rest < remaining ? rest : remaining);
            int got = 0;
            if (want > 0) {
                got = package_entry_ ? packfile_read_entry(out + copied, 1, want, package_entry_)
                                     : static_cast<int>(std::fread(out + copied, 1, static_cast<size_t>(want), slot.stream));
                // `want` never exceeds what the size promises, so fewer bytes mean a failed read
                // and not the end of the file.
                if (got < want)
                    store_error(slot, FILE_ERROR_IO);
            }
            copied += got;
        } else {
            // Small requests fetch a full buffer, or what is left of the file, so the following
            // ones need no stream access.
            int want = static_cast<int>(remaining < FILE_BUFFER_SIZE ? remaining : FILE_BUFFER_SIZE);
            int got = 0;
            if (want > 0) {
                got = package_entry_ ? packfile_read_entry(slot.buffer, 1, want, package_entry_)
                                     : static_cast<int>(std::fread(slot.buffer, 1, static_cast<size_t>(want), slot.stream));
                if (got < want)
                    store_error(slot, FILE_ERROR_IO);
            }
            // position is not advanced until the end of the call, so the bytes already copied are
            // added: position 32700 with 68 copied gives a buffer that starts at 32768.
            slot.buffer_start = slot.position + copied;
            slot.buffer_fill = got;
            int take = got < rest ? got : rest;
            std::memcpy(out + copied, slot.buffer, static_cast<size_t>(take));
            slot.buffer_offset = take;
            copied += take;
        }
    }
    // Only the delivered bytes are processed and the buffer keeps them raw. The scrambler
    // therefore moves with what the caller received and not with what was read ahead.
    if (slot.flags & SLOT_SCRAMBLED)
        scrambler_process(&slot.scrambler, out, copied);
    slot.position += copied;
    slot.transferred += static_cast<uint32_t>(copied);
    // Asking for 10 bytes with 4 left delivers those 4, returns 4 and stores the error; the next
    // read returns 0.
    if (copied != n)
        store_error(slot, FILE_ERROR_SHORT_READ);
    return copied;
}

// Returns the total written since the open, not n: writes of 10 and 5 bytes return 10 and 15. The
// write that fails returns 0, and later ones return the stored error.
int file_object::write(const void* buffer, int n)
{
    if (slot_ < 0)
        return FILE_ERROR_IO;
    file_slot& slot = slots[slot_];
    slot.operations++;
    if (slot.error != 0)
        return slot.error;
    if (n <= 0)
        return 0;
    if (!(slot.mode & FILE_MODE_WRITE)) {
        store_error(slot, FILE_ERROR_WRITE);
        return 0;
    }
    const void* data = buffer;
    std::vector<uint8_t> scrambled;
    if (slot.flags & SLOT_SCRAMBLED) {
        // the caller's bytes stay as they are; the registers move on as for one pass
        scrambled.assign(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + n);
        scrambler_process(&slot.scrambler, scrambled.data(), n);
        data = scrambled.data();
    }
    // Written as one element of n bytes, so a partial write also gives 0 and counts as failed.
    if (std::fwrite(data, static_cast<size_t>(n), 1, slot.stream) != 1) {
        note_write_failure(WIN32_OUTPUT_WRITABLE, errno);
        store_error(slot, FILE_ERROR_WRITE);
        return 0;
    }
    slot.position += n;
    slot.transferred += static_cast<uint32_t>(n);
    return static_cast<int>(slot.transferred);
}

void file_object::write_line(const char* text, int length)
{
    if (slot_ < 0)
        return;
    file_slot& slot = slots[slot_];
    if (slot.error != 0 || !(slot.mode & FILE_MODE_WRITE))
        return;
    const char* t = text ? text : "";
    // A negative length means the text ends at its zero; otherwise exactly `length` characters are
    // written.
    size_t n = length < 0 ? std::strlen(t) : static_cast<size_t>(length);
    // The test of n lets empty lines through: fwrite returns 0 for an empty element, which would
    // look like a failure.
    if ((n && std::fwrite(t, n, 1, slot.stream) != 1) || std::fputc('\n', slot.stream) == EOF) {
        note_write_failure(WIN32_OUTPUT_WRITABLE, errno);
        store_error(slot, FILE_ERROR_WRITE);
        return;
    }
    // The added one is the line feed.
    slot.position += static_cast<int32_t>(n + 1);
    slot.transferred += static_cast<uint32_t>(n + 1);
}

// Has to follow the open, which clears the flag. Key 0 switches scrambling off; another key seeds
// the state anew, even if it is the same as before.
void file_object::set_scrambler_key(uint32_t key)
{
    if (slot_ < 0)
        return;
    file_slot& slot = slots[slot_];
    if (key == 0) {
        slot.flags &= ~SLOT_SCRAMBLED;
        return;
    }
    uint32_t words[3] = { key, 0, 0 };
    scrambler_seed(&slot.scrambler, words);
    slot.flags |= SLOT_SCRAMBLED;
}

// Whole-file operations --------------------------------------------------------------------

int file_object::remove(const char* name, int id)
{
    if (name && !find(name, id))
        return FILE_ERROR_NOT_FOUND;
    if (!found_)
        return FILE_ERROR_NOT_FOUND;
    if (package_entry_)
        return FILE_ERROR_IN_PACKAGE;
    // Cleared whether or not the removal works, so a further call without a name needs a new find.
    found_ = false;
    return win32_remove(name_) == 0 ? FILE_OK : FILE_ERROR_IO;
}

int file_object::rename(const char* new_name, const char* name, int id)
{
    if (name && !find(name, id))
        return FILE_ERROR_NOT_FOUND;
    if (!found_)
        return FILE_ERROR_NOT_FOUND;
    if (package_entry_)
        return FILE_ERROR_IN_PACKAGE;
    if (!new_name)
        return FILE_ERROR_IO;
    char target[FILE_PATH_SIZE];
    const char* slash = std::strrchr(name_, '\\');
    // new_name carries no directory, as that of the old name is put before it: "c:\base\a.tga"
    // renamed to "b.tga" becomes "c:\base\b.tga".
    int n = slash ? std::snprintf(target, sizeof(target), "%.*s\\%s", static_cast<int>(slash - name_), name_, new_name)
                  : std::snprintf(target, sizeof(target), "%s", new_name);
    // A cut target would be the name of some other file.
    if (n < 0 || n >= static_cast<int>(sizeof(target)))
        return FILE_ERROR_IO;
    if (win32_rename(name_, target) != 0)
        return FILE_ERROR_IO;
    // Later calls without a name then work on the renamed file.
    std::strcpy(name_, target);
    return FILE_OK;
}

int file_object::get_attributes(const char* name, int id)
{
    if (name && !find(name, id))
        return FILE_ERROR_NOT_FOUND;
    if (!found_)
        return FILE_ERROR_NOT_FOUND;
    // Packaged files are reported as read-only without asking the disk.
    if (package_entry_)
        return static_cast<int>(FILE_ATTR_READ_ONLY | 1);
    uint32_t attributes = GetFileAttributesA(name_);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FILE_ERROR_IO;
    int flags = 0;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        flags |= static_cast<int>(FILE_ATTR_READ_ONLY);
    if (attributes & FILE_ATTRIBUTE_ARCHIVE)
        flags |= static_cast<int>(FILE_ATTR_ARCHIVE);
    return flags;
}

namespace {

// Reads the current attributes first and changes only the requested bits, so others, such as
// hidden, are kept.
int change_attributes(const char* path, uint32_t flags, bool set)
{
    uint32_t attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FILE_ERROR_IO;
    uint32_t bits = 0;
    if (flags & FILE_ATTR_READ_ONLY)
        bits |= FILE_ATTRIBUTE_READONLY;
    if (flags & FILE_ATTR_ARCHIVE)
        bits |= FILE_ATTRIBUTE_ARCHIVE;
    attributes = set ? (attributes | bits) : (attributes & ~bits);
    return SetFileAttributesA(path, attributes) ? FILE_OK : FILE_ERROR_IO;
}

} // namespace

int file_object::set_attributes(uint32_t flags, const char* name, int id)
{
    if (name && !find(name, id))
        return FILE_ERROR_NOT_FOUND;
    if (!found_)
        return FILE_ERROR_NOT_FOUND;
    if (package_entry_)
        return FILE_ERROR_IN_PACKAGE;
    return change_attributes(name_, flags, true);
}

int file_object::clear_attributes(uint32_t flags, const char* name, int id)
{
    if (name && !find(name, id))
        return FILE_ERROR_NOT_FOUND;
    if (!found_)
        return FILE_ERROR_NOT_FOUND;
    if (package_entry_)
        return FILE_ERROR_IN_PACKAGE;
    return change_attributes(name_, flags, false);
}

// Opens the file for the time of the call when it is not open. An open file is read from the start
// and then put back to its old position, but must have been opened for reading.
int file_object::compute_crc(uint32_t* crc, const char* name, int id)
{
    if (name && !find(name, id))
        return FILE_ERROR_NOT_FOUND;
    bool opened_here = false;
    int saved_position = 0;
    if (slot_ < 0) {
        int result = open_slot(FILE_MODE_READ);
        if (result != FILE_OK)
            return result;
        opened_here = true;
    } else {
        if (!has_mode(FILE_MODE_READ))
            return FILE_ERROR_SHORT_READ;
        saved_position = tell();
        seek(0, 0);
    }
    crc32_state state;
    // An empty file leaves this value, since the loop below does not run.
    if (crc)
        *crc = 0;
    uint8_t piece[1024];
    while (!at_end() && error() == 0) {
        // Asks for no more than is left, so the last piece does not count as a short read: 2500
        // bytes are read as 1024, 1024 and 452.
        int want = size() - tell();
        if (want > static_cast<int>(sizeof(piece)))
            want = sizeof(piece);
        int got = read(piece, want);
        if (error() != 0)
            break;
        // The state carries on from piece to piece, so the value after the last piece covers the
        // whole file.
        uint32_t value = state.update(piece, got);
        if (crc)
            *crc = value;
    }
    if (opened_here)
        return close();
    seek(saved_position, 0);
    return error();
}
