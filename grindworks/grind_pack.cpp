// The package builder: expands the list file once into the files to pack, then
// writes the package under a temporary name (placeholder header and directory, the
// block-aligned data of each file, then the real directory and header) and puts it
// under its name only when every write succeeded.
#include "grindworks/grindworks.h"

#include "platform/win32/win32_path.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/packfile.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int LIST_LINE_SIZE = 512;   // a list line holds at most 511 characters
constexpr int PACK_PATH_MAX = 511;    // the working directory joined with a line, or a walked path
constexpr size_t NAME_WARNING = 40;   // names this long or longer are warned about
constexpr size_t COPY_SIZE = 1 << 20;
// Small files come one after the other and go out in pieces of this size; larger
// pieces pass straight through. Every page of it is touched once the package is
// that large, so it stays modest.
constexpr size_t OUTPUT_BUFFER_SIZE = 128 << 10;
constexpr uint64_t MAX_U32 = 0xFFFFFFFFu;

struct pack_item {
    std::string path;  // as logged: working directory, "\\", the list's own text
    std::string disk;  // the same file as the disk spells it, relative to the working directory
    std::string name;  // stored name: file name and extension only
    bool seen_regular;  // the list's look-up found a regular file under `disk`
};

struct pack_list {
    std::vector<pack_item> items;
    std::string output;  // the package's name as given
    bool output_exists;
    std::string logged_prefix;  // the working directory and a backslash
};

// The part after the last directory separator or drive colon.
std::string bare_name(const std::string& path)
{
    size_t cut = path.find_last_of("\\/:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Whether `path` names the package being written. Only names equal to the
// package's are asked of the disk, so a long list costs no extra look-ups.
bool is_output(const pack_list& list, const std::string& disk)
{
    return list.output_exists && str_compare_nocase(bare_name(disk).c_str(), bare_name(list.output).c_str()) == 0 &&
           win32_same_file(disk.c_str(), list.output.c_str());
}

bool add_item(pack_list* list, const std::string& path, const std::string& disk, const std::string& name,
              bool seen_regular)
{
    if (name.size() >= static_cast<size_t>(PACKFILE_NAME_SIZE)) {
        grind_log_printf("FILENAME : (%s) is too long for a package (at most %d characters)!\n", name.c_str(),
                         PACKFILE_NAME_SIZE - 1);
        return false;
    }
    list->items.push_back({ path, disk, name, seen_regular });
    return true;
}

// Every entry of a directory search, in the search's sorted order.
std::vector<_finddata_t> search_entries(const std::string& search)
{
    std::vector<_finddata_t> entries;
    _finddata_t data;
    intptr_t handle = _findfirst(search.c_str(), &data);
    if (handle == -1)
        return entries;
    do
        entries.push_back(data);
    while (_findnext(handle, &data) == 0);
    _findclose(handle);
    return entries;
}

// `directory` is relative to the working directory ("" or ending with a backslash).
bool grind_pack_add_wildcard(pack_list* list, const std::string& directory, const std::string& pattern,
                             bool recurse, std::vector<std::string>* walked)
{
    grind_log_printf(".");
    // With recursion one search of the whole directory serves both the files that
    // match and the subdirectories; both come in the same sorted order.
    std::vector<_finddata_t> entries;
    if (recurse)
        entries = search_entries(directory + "*");
    else if (!pattern.empty())
        entries = search_entries(directory + pattern);

    // the search gives the names as the disk spells them: the folder is looked up once
    std::string disk_directory = entries.empty() ? std::string() : win32_disk_path(directory.c_str());
    std::vector<std::string> subdirectories;
    for (const _finddata_t& data : entries) {
        if (data.attrib & _A_SUBDIR) {
            subdirectories.push_back(data.name);
            continue;
        }
        if (recurse && !win32_match_wildcard(pattern.c_str(), data.name))
            continue;
        std::string path = list->logged_prefix + directory + data.name;
        if (path.size() > static_cast<size_t>(PACK_PATH_MAX)) {
            grind_log_printf("Path too long (at most %d characters): %s\n", PACK_PATH_MAX, path.c_str());
            return false;
        }
        std::string disk = disk_directory + data.name;
        if (is_output(*list, disk))
            continue;  // an earlier build of this package is never packed into the new one
        if (!add_item(list, path, disk, data.name, false))
            return false;
    }
    if (!recurse)
        return true;
    // a directory's own files come before those of its subdirectories
    walked->push_back(directory.empty() ? std::string(".") : directory);
    for (const std::string& sub : subdirectories) {
        std::string below = directory + sub + "\\";
        if (list->logged_prefix.size() + below.size() > static_cast<size_t>(PACK_PATH_MAX)) {
            grind_log_printf("Path too long (at most %d characters): %s%s\n", PACK_PATH_MAX,
                             list->logged_prefix.c_str(), below.c_str());
            return false;
        }
        // a directory link back to a directory being walked would go round for ever
        for (const std::string& above : *walked) {
            if (win32_same_file(above.c_str(), below.c_str())) {
                grind_log_printf("Directory loop: %s%s is %s\n", list->logged_prefix.c_str(), below.c_str(),
                                 above.c_str());
                return false;
            }
        }
        if (!grind_pack_add_wildcard(list, below, pattern, recurse, walked))
            return false;
    }
    walked->pop_back();
    return true;
}

bool grind_pack_process_line(pack_list* list, const char* line)
{
    // tokens separated by blanks: the path, then options ("-r" walks subdirectories)
    std::vector<std::string> tokens;
    std::string token;
    for (const char* p = line;; p++) {
        if (*p == ' ' || *p == '\t' || *p == 0) {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
            if (*p == 0)
                break;
        } else {
            token += *p;
        }
    }
    bool recurse = false;
    for (size_t i = 1; i < tokens.size(); i++)
        if (str_compare_nocase(tokens[i].c_str(), "-r") == 0)
            recurse = true;

    // Joined to the working directory, where a leading separator adds nothing.
    std::string relative = tokens.empty() ? std::string() : tokens[0];
    for (char& c : relative)
        if (c == '/')
            c = '\\';
    std::string path = list->logged_prefix + relative;
    if (path.size() > static_cast<size_t>(PACK_PATH_MAX)) {
        grind_log_printf("Path too long (at most %d characters): %s\n", PACK_PATH_MAX, path.c_str());
        return false;
    }
    relative.erase(0, relative.find_first_not_of('\\') == std::string::npos ? relative.size()
                                                                             : relative.find_first_not_of('\\'));

    if (!relative.empty()) {
        // the boundary finds the disk's spelling once (an exact one costs no search)
        std::string disk;
        win32_file_status st;
        if (win32_stat_path(relative.c_str(), &disk, &st) != 0)
            st.is_directory = true;  // nothing there: taken as a pattern below
        if (!st.is_directory) {
            if (is_output(*list, disk)) {
                grind_log_printf("Output packfile (%s) is named in the list file; it cannot pack itself\n",
                                 list->output.c_str());
                return false;
            }
            return add_item(list, path, disk, bare_name(relative), st.is_file);
        }
    }
    size_t cut = relative.find_last_of('\\');
    std::string directory = cut == std::string::npos ? std::string() : relative.substr(0, cut + 1);
    std::string pattern = cut == std::string::npos ? relative : relative.substr(cut + 1);
    std::vector<std::string> walked;
    return grind_pack_add_wildcard(list, directory, pattern, recurse, &walked);
}

// Reads the list file once and expands every line into the files to pack.
bool grind_pack_process_list(pack_list* list)
{
    if (list->output_exists && win32_same_file(grind_list_file_name, list->output.c_str())) {
        grind_log_printf("Output packfile (%s) is the list file\n", list->output.c_str());
        return false;
    }
    FILE* fp = win32_fopen(grind_list_file_name, "r");
    if (!fp) {
        grind_log_printf("Unable to open the list file (%s)%s\n", grind_list_file_name,
                         errno == WIN32_NOT_A_FILE ? ": not a regular file" : "");
        return false;
    }
    // A list names about one file per line: room for that many is made at once (the
    // pages are touched only as items come), so a long list is not copied as it grows.
    win32_file_status list_status;
    if (win32_fstat(fp, &list_status) == 0)
        list->items.reserve(static_cast<size_t>(std::min<uint64_t>(list_status.size / 8, 1u << 20)));
    char cwd[LIST_LINE_SIZE];
    if (!_getcwd(cwd, sizeof(cwd))) {
        grind_log_printf("The working directory is too long (at most %d characters)\n", LIST_LINE_SIZE - 1);
        std::fclose(fp);
        return false;
    }
    list->logged_prefix = cwd;
    if (list->logged_prefix.empty() || list->logged_prefix.back() != '\\')
        list->logged_prefix += '\\';
    bool ok = true;
    char line[LIST_LINE_SIZE + 1];
    int number = 0;
    size_t n = 0;
    while (ok && win32_fgets_text(line, sizeof(line), fp, &n)) {
        number++;
        if (std::memchr(line, 0, n)) {
            // a name ends at its first NUL byte: the rest of the line would be lost
            grind_log_printf("Line %d of the list file holds a NUL byte: not a text file\n", number);
            ok = false;
            break;
        }
        if (n == sizeof(line) - 1 && line[n - 1] != '\n') {
            // refused whole: a cut line would name another file
            grind_log_printf("Line %d of the list file is too long (at most %d characters)\n", number,
                             LIST_LINE_SIZE - 1);
            ok = false;
            break;
        }
        // trimmed of blanks, tabs and line ends at both ends
        char* start = line;
        while (*start && is_blank(*start))
            start++;
        char* end = start + std::strlen(start);
        while (end > start && is_blank(end[-1]))
            *--end = 0;
        size_t before = list->items.size();
        ok = grind_pack_process_line(list, start);
        if (ok && *start && list->items.size() == before)
            grind_log_printf("\nWarning: line %d of the list file (%s) names no file to pack\n", number, start);
    }
    if (ok && std::ferror(fp)) {
        grind_log_printf("Error reading the list file (%s)\n", grind_list_file_name);
        ok = false;
    }
    std::fclose(fp);
    return ok;
}

// The package stores files by bare name: a file listed twice, or two files of one
// bare name, are packed as listed (each takes its place), and said.
void warn_repeated_names(const pack_list& list)
{
    std::unordered_map<std::string, size_t> first;
    for (size_t i = 0; i < list.items.size(); i++) {
        std::string key = list.items[i].name;
        for (char& c : key)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto [at, fresh] = first.emplace(key, i);
        if (fresh)
            continue;
        const pack_item& earlier = list.items[at->second];
        if (win32_same_file(earlier.disk.c_str(), list.items[i].disk.c_str()))
            grind_log_printf("\nWarning: %s is listed more than once and packed each time\n", list.items[i].path.c_str());
        else
            grind_log_printf("\nWarning: %s and %s have the same name; the engine opens files by name\n",
                             earlier.path.c_str(), list.items[i].path.c_str());
    }
}

// Copies one file into the package, padded with zeros to the next block; stores its
// size as read now, so the directory always agrees with the data.
bool grind_pack_add_file(win32_output_file* output, const pack_item& item, uint8_t* buffer, uint32_t* size_out)
{
    // the disk's spelling was found when the list was expanded; the open hands back
    // the status of the file it opened (always a regular one). A file found regular
    // is read through its bare descriptor: the pieces are large, no stream is needed.
    win32_file_status st;
    int fd = item.seen_regular ? win32_open_found(item.disk.c_str(), &st) : -1;
    FILE* fp = item.seen_regular ? nullptr : win32_fopen_disk(item.disk.c_str(), "rb", &st);
    if (fd < 0 && !fp) {
        grind_log_printf("Unable to open %s%s\n", item.path.c_str(),
                         errno == WIN32_NOT_A_FILE ? ": not a regular file" : "");
        return false;
    }
    auto close_input = [&] {
        if (fp)
            std::fclose(fp);
        else
            win32_close_fd(fd);
    };
    if (st.size > MAX_U32) {
        grind_log_printf("%s is too large for a package (at most 4 GB)\n", item.path.c_str());
        close_input();
        return false;
    }
    if (fp)
        std::setvbuf(fp, nullptr, _IONBF, 0);  // read straight into the copy buffer
    uint64_t size = st.size;
    uint64_t remaining = size;
    bool ok = true;
    // a large file is copied by the system, file to file; what it leaves goes below
    if (fd >= 0 && remaining >= COPY_SIZE) {
        remaining -= output->copy_from(fd, remaining);
        ok = !output->failed();
    }
    while (ok && remaining > 0) {
        size_t piece = remaining < COPY_SIZE ? static_cast<size_t>(remaining) : COPY_SIZE;
        size_t got = 0;
        if (fp) {
            got = std::fread(buffer, 1, piece, fp);
        } else {
            long n = win32_read_fd(fd, buffer, piece);
            got = n > 0 ? static_cast<size_t>(n) : 0;
        }
        if (got == 0) {
            // the file shrank since it was measured, or cannot be read
            grind_log_printf("Unable to read %s\n", item.path.c_str());
            ok = false;
            break;
        }
        ok = output->write(buffer, got);
        remaining -= got;
    }
    close_input();
    size_t tail = static_cast<size_t>(size % PACKFILE_BLOCK_SIZE);
    if (ok && tail) {
        static const uint8_t zeros[PACKFILE_BLOCK_SIZE] = {};
        ok = output->write(zeros, PACKFILE_BLOCK_SIZE - tail);
    }
    *size_out = static_cast<uint32_t>(size);
    return ok;
}

// Fills in the header block (file count and total size) over the placeholders at
// the start of the package and writes it there with the directory blocks behind it.
bool grind_pack_write_header(win32_output_file* output, std::vector<uint8_t>* head, size_t count, uint64_t total)
{
    packfile_put_header(head->data(), static_cast<uint32_t>(count), static_cast<uint32_t>(total));
    if (!output->seek(0) || !output->write(head->data(), head->size())) {
        grind_log_printf("Error writing packfile header!\n");
        return false;
    }
    return true;
}

} // namespace

bool grind_pack_build()
{
    pack_list list;
    list.output = grind_package_name;
    if (list.output.empty() || list.output.find_first_of("\\/:") != std::string::npos) {
        grind_log_printf("Output packfile (%s) must not include a path\n", grind_package_name);
        return false;
    }
    win32_file_status status;
    // the file that will be written: exactly the name given (a package of that name in
    // another case is another file, and may be packed)
    list.output_exists = win32_stat_disk(win32_output_path(grind_package_name).c_str(), &status) == 0;
    if (list.output_exists && status.is_directory) {
        grind_log_printf("Error opening .qpp file (%s) for output...\n", grind_package_name);
        grind_log_printf("%s: %s\n", grind_package_name, win32_output_reason(WIN32_OUTPUT_NOT_A_FILE, 0));
        return false;
    }
    // the package is replaced by renaming, which a file's mode does not stop: a
    // read-only package is refused as the program would fail to open it for writing
    if (list.output_exists && status.read_only) {
        grind_log_printf("Error opening .qpp file (%s) for output. Make sure file is not read-only!\n",
                         grind_package_name);
        return false;
    }

    grind_log_printf("WRITING PACKFILE HEADER...\n");
    if (!grind_pack_process_list(&list)) {
        grind_log_printf("\nError processing the list file: nothing written\n");
        return false;
    }
    warn_repeated_names(list);
    size_t count = list.items.size();
    if (count == 0) {
        // a package without files is one the engine refuses: nothing is written
        grind_log_printf("\nNo file to pack: the list file (%s) names none. Nothing written.\n",
                         grind_list_file_name);
        return false;
    }
    if (count > MAX_U32 / PACKFILE_RECORD_SIZE) {
        grind_log_printf("\nToo many files for one package\n");
        return false;
    }

    win32_output_file output;
    // a failure to write says the package's name and why on the line after its message
    auto say_why = [&output] { grind_log_printf("%s: %s\n", grind_package_name, output.reason()); };
    if (!output.open(grind_package_name, OUTPUT_BUFFER_SIZE)) {
        grind_log_printf("\nError opening .qpp file (%s) for output...\n", grind_package_name);
        say_why();
        return false;
    }
    // Header and directory first as zeros: the real ones are written when the data
    // is in and every size is known.
    size_t directory_blocks = (count + PACKFILE_RECORDS_PER_BLOCK - 1) / PACKFILE_RECORDS_PER_BLOCK;
    std::vector<uint8_t> head((1 + directory_blocks) * PACKFILE_BLOCK_SIZE, 0);
    grind_log_printf("\n");
    grind_log_printf("WRITING PACKFILE DIRECTORY BLOCK...\n");
    if (!output.write(head.data(), head.size())) {
        grind_log_printf("Error writing packfile directory block!\n");
        say_why();
        return false;
    }
    for (const pack_item& item : list.items)
        if (item.name.size() >= NAME_WARNING)
            grind_log_printf("FILENAME : (%s) is too long!\n", item.name.c_str());

    // left uninitialised: most files are small, and only the pages a file reaches
    // into are ever touched
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[COPY_SIZE]);
    uint64_t total = head.size();
    for (size_t i = 0; i < count; i++) {
        const pack_item& item = list.items[i];
        grind_log_printf("%s...\n", item.path.c_str());
        uint32_t size = 0;
        if (!grind_pack_add_file(&output, item, buffer.get(), &size)) {
            grind_log_printf("Error writing packfile data!\n");
            if (output.failed())
                say_why();  // not an input that could not be read
            return false;
        }
        total += (static_cast<uint64_t>(size) + PACKFILE_BLOCK_SIZE - 1) / PACKFILE_BLOCK_SIZE * PACKFILE_BLOCK_SIZE;
        if (total > MAX_U32) {
            grind_log_printf("Error writing packfile data: the package would exceed 4 GB\n");
            return false;
        }
        uint8_t* record = head.data() + PACKFILE_BLOCK_SIZE + i * PACKFILE_RECORD_SIZE;
        packfile_put_record(record, item.name.c_str(), item.name.size(), size);  // the rest stays zero
    }

    // the data still buffered goes out first, so that a failure is reported as what it is
    if (std::fflush(output.stream()) != 0) {
        output.fail(errno);
        grind_log_printf("Error writing packfile data!\n");
        say_why();
        return false;
    }
    if (!grind_pack_write_header(&output, &head, count, total)) {
        say_why();
        return false;
    }
    if (!output.commit()) {
        grind_log_printf("Error writing packfile (%s)!\n", grind_package_name);
        say_why();
        return false;
    }
    return true;
}
