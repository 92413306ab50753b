// grindlor's entry: banner, start-up, command line and total time (the log is
// grind_log.cpp).
#include "grindworks/grindworks.h"
#include "grindworks/grind_log.h"

#include "platform/win32/win32.h"
#include "platform/win32/win32_path.h"
#include "qsdk/bmpman/bmpman.h"
#include "qsdk/ca/character.h"
#include "qsdk/geom/anim_fx.h"
#include "qsdk/os/os.h"
#include "qsdk/parse/text.h"
#include "qsdk/qfile/packfile.h"
#include "qsdk/qfile/qfile.h"

#include <cstdarg>
#include <cstring>
#include <ctime>

// Cleared at the start of each parse; a bit is set only once the command line is accepted, and
// grind_main picks the work from it.
int grind_mode_flags = 0;
// Rows are filled from 0 upwards, and grind_num_input_files is both the number in use and the
// index of the next free row.
char grind_input_files[GRIND_MAX_INPUT_FILES][GRIND_NAME_SIZE];
int grind_num_input_files = 0;
char grind_package_name[GRIND_NAME_SIZE];
char grind_list_file_name[GRIND_NAME_SIZE];
char grind_root_directory[GRIND_CWD_SIZE];

namespace {

// An 8.3 name has at most 8 + 1 + 3 = 12 characters, so a length of 13 is the first one refused.
constexpr int GRIND_MAX_PACKAGE_NAME = 13;  // the output package name must be shorter

// The comparison is strict because the terminating NUL needs the field's last byte; the strcpy
// calls below rely on this check.
bool fits_name_field(const char* name)
{
    return std::strlen(name) < static_cast<size_t>(GRIND_NAME_SIZE);
}

void illegal_parameters()
{
    grind_log_printf("Illegal input parameters.\n");
    grind_print_usage();
}

} // namespace

// Must run before the log is opened and before any look-up through the file system, since both
// start from the root directory stored here.
void grind_init_file_system()
{
    if (!_getcwd(grind_root_directory, sizeof(grind_root_directory)))
        FATAL_ERROR("Unable to read the working directory (it must be shorter than %d characters)",
                    GRIND_CWD_SIZE);
    timer_init();
    file_init(grind_root_directory, true);
    int root_id = file_add_path("", GRIND_KNOWN_EXTENSIONS, 0);
    file_set_root_path_id(root_id);
}

void grind_print_usage()
{
    grind_log_printf("\n");
    grind_log_printf("<usage>\n\n");
    grind_log_printf("grindlor <q3d or qcm model filename>\n");
    grind_log_printf("\tconverts a MAX exported model into TH format\n");
    grind_log_printf("\tthe input filename can include a relative path,\n");
    grind_log_printf("\tsuch as   data\\models\\whee.q3d\n");
    grind_log_printf("\n");
    grind_log_printf("grindlor <output QPP name> <input TXT file>\n");
    grind_log_printf("\tprocesses the input text file to generate the output \n");
    grind_log_printf("\tqpp file (output file must be in 8.3 format)\n");
    grind_log_printf("\tthe output file name must not include a path, but\n");
    grind_log_printf("\tthe input filename can include a relative path,\n");
    grind_log_printf("\tsuch as   data\\packfiles\\my_packfile.txt\n");
}

bool grind_is_model_file(const char* name)
{
    if (!name)
        return false;
    // The length test keeps the pointer below from landing before the start of the name. For
    // "a.q3d" n is 5, so the extension starts at index 1; a bare ".q3d" also counts as a model.
    size_t n = std::strlen(name);
    if (n < 4)
        return false;
    const char* extension = name + n - 4;
    return str_compare_nocase(extension, ".q3d") == 0 || str_compare_nocase(extension, ".qcm") == 0;
}

// Returns false both for a full table and for a name that does not fit, but logs only the first;
// the caller reports the failure in either case.
bool grind_add_input_file(const char* name)
{
    if (grind_num_input_files >= GRIND_MAX_INPUT_FILES) {
        grind_log_printf("Max commandline input files reached!\n");
        return false;
    }
    if (!fits_name_field(name))
        return false;
    std::strcpy(grind_input_files[grind_num_input_files++], name);
    return true;
}

// argc counts the program's own name: 2 means one model file, 3 a package and its list file. The
// globals are filled only after the checks pass, and the result tells grind_main whether to work,
// or to leave with a usage or a help exit.
int grind_parse_command_line(int argc, char** argv)
{
    grind_mode_flags = 0;
    grind_num_input_files = 0;

    if (argc < 2) {
        grind_log_printf("No input file or operation specified.\n");
        grind_print_usage();
        return GRIND_PARSE_REFUSED;
    }
    if (str_compare_nocase(argv[1], "/h") == 0) {
        grind_print_usage();
        return GRIND_PARSE_HELP;
    }
    // Every name goes into a fixed field; a longer one is refused, never cut.
    for (int i = 1; i < argc; i++) {
        // Runs before any copy, so the unchecked strcpy calls further down cannot overrun their
        // fields.
        if (!fits_name_field(argv[i])) {
            illegal_parameters();
            return GRIND_PARSE_REFUSED;
        }
    }
    // The first argument alone decides the mode: "a.q3d list.txt" is refused as a model with an
    // extra argument, not taken as a package named a.q3d.
    if (grind_is_model_file(argv[1])) {
        if (argc > 2) {
            illegal_parameters();
            return GRIND_PARSE_REFUSED;
        }
        if (!grind_add_input_file(argv[1])) {
            grind_log_printf("grindlor encountered an internal error trying to add the file (%s)\n", argv[1]);
            return GRIND_PARSE_REFUSED;
        }
        grind_mode_flags |= GRIND_MODE_MODEL;
        return GRIND_PARSE_GO;
    }
    if (argc != 3) {
        illegal_parameters();
        return GRIND_PARSE_REFUSED;
    }
    std::strcpy(grind_package_name, argv[1]);
    std::strcpy(grind_list_file_name, argv[2]);
    grind_mode_flags |= GRIND_MODE_PACKAGE;
    grind_log_printf("RUNNING IN PACKFILE MODE\n");
    return GRIND_PARSE_GO;
}

bool grind_package_mode()
{
    // Tested here rather than in the parser, so a long name ends as a failed run, not as a usage
    // error.
    if (std::strlen(grind_package_name) >= static_cast<size_t>(GRIND_MAX_PACKAGE_NAME)) {
        grind_log_printf("Output packfile (%s) does not conform to 8.3 filespec\n", grind_package_name);
        return false;
    }
    return grind_pack_build();
}

int grind_main(int argc, char** argv)
{
    std::printf("Grindlor PC v%s\n", GRIND_VERSION);
    grind_init_file_system();
    // Needs the root directory that grind_init_file_system has just stored; messages that belong
    // in the log have to come after this.
    grind_log_open(grind_root_directory);
    // the start-up packages that are not files were passed over before the log opened
    for (int i = 0; i < packfile_num_refused(); i++)
        grind_log_printf("%s is not a regular file: package not opened\n", packfile_refused_name(i));
    grind_read_entity_table();
    bm_init();
    character_system_start();
    particle_system_init();

    // Parsing follows the whole start-up, so its messages and the usage text go through the open
    // log, which must then be closed on this early way out too.
    int parsed = grind_parse_command_line(argc, argv);
    if (parsed != GRIND_PARSE_GO) {
        grind_log_close();
        return parsed == GRIND_PARSE_HELP ? GRIND_EXIT_OK : GRIND_EXIT_USAGE;
    }

    time_t start = std::time(nullptr);
    bool ok = true;
    if (grind_mode_flags & GRIND_MODE_PACKAGE)
        ok = grind_package_mode();
    else if (grind_num_input_files > 0)
        ok = grind_convert_models();
    time_t end = std::time(nullptr);

    char elapsed[256];
    // The difference is in whole seconds, and the total is logged for a failed run as well.
    format_elapsed_time(static_cast<int>(end - start), elapsed);
    grind_log_printf("*****\n*****\nTotal time : %s\n", elapsed);

    std::fflush(stdout);
    // A log that fails to close turns an otherwise good run into GRIND_EXIT_FAILED, so the result
    // is kept and tested together with ok.
    int closed = grind_log_close();
    if (!ok || closed != 0)
        return GRIND_EXIT_FAILED;
    return GRIND_EXIT_OK;
}
