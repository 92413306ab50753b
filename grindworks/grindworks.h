// The converter grindlor: start-up, command line, log, entity table, model mode
// and package mode. Program-wide state, cleared at start.
#pragma once

#include "grindworks/grind_log.h"

#include <cstdio>

constexpr const char* GRIND_VERSION = "2.16";

// Exit codes: success, a failed conversion or package, a refused command line.
constexpr int GRIND_EXIT_OK = 0;
constexpr int GRIND_EXIT_FAILED = 1;
constexpr int GRIND_EXIT_USAGE = 2;

constexpr int GRIND_MODE_MODEL = 1;
constexpr int GRIND_MODE_PACKAGE = 2;

// The extensions of the files the converter registers its folders for (the root and
// each model's folder): the one list.
constexpr const char* GRIND_KNOWN_EXTENSIONS = ".q3d .qcm .tga .pcx .qbm .tbl .qfx .qim .thm .thc .txt";

constexpr int GRIND_MAX_INPUT_FILES = 1000;
constexpr int GRIND_NAME_SIZE = 256;  // every name field, with its terminating zero

extern int grind_mode_flags;
extern char grind_input_files[GRIND_MAX_INPUT_FILES][GRIND_NAME_SIZE];
extern int grind_num_input_files;
extern char grind_package_name[GRIND_NAME_SIZE];
extern char grind_list_file_name[GRIND_NAME_SIZE];
// The working directory in the engine's form, read at start-up.
extern char grind_root_directory[GRIND_CWD_SIZE];

// The whole run: banner, start-up, command line, mode, total time. Returns the exit
// code.
int grind_main(int argc, char** argv);

// Reads the working directory and starts the timer and the file system.
void grind_init_file_system();

// Results of grind_parse_command_line.
constexpr int GRIND_PARSE_REFUSED = 0;
constexpr int GRIND_PARSE_GO = 1;
constexpr int GRIND_PARSE_HELP = 2;  // the usage was asked for and printed
int grind_parse_command_line(int argc, char** argv);
void grind_print_usage();
// True when the name ends in ".q3d" or ".qcm", without regard to case.
bool grind_is_model_file(const char* name);
// Appends a name to the input list; false when the list is full (logged) or the
// name does not fit its field.
bool grind_add_input_file(const char* name);

// Package mode: checks the output name and builds the package. True on success.
bool grind_package_mode();
// Builds the package grind_package_name from grind_list_file_name. True on success.
bool grind_pack_build();
// Model mode: converts every input of the list. True when all converted.
bool grind_convert_models();

// Entity table ----------------------------------------------------------------------

constexpr int GRIND_MAX_ENTITIES = 512;
constexpr const char* GRIND_ENTITY_TABLE = "data\\tables\\entity.tbl";

struct grind_entity {
    char name[GRIND_NAME_SIZE];  // lower case
    int num_distances;           // 0 to 2
    float distances[2];          // 0 when not given
};

extern grind_entity grind_entities[GRIND_MAX_ENTITIES];
extern int grind_num_entities;

// Reads the entity table; a missing file leaves it empty.
void grind_read_entity_table();
// The first entry whose name equals `file_name` without regard to case, or null.
const grind_entity* grind_find_entity(const char* file_name);
