// Helpers shared by the tests: scratch folders, whole-file reads and writes,
// running the built programs, and catching the fatal error box.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarn {

// True when CI=true: a missing oracle tool (ImageMagick, netpbm, ffmpeg, djpeg; the
// setup script installs them) then fails the test instead of skipping it.
bool oracles_required();
// The full path of a program found on PATH (an oracle tool such as
// "convert-im6.q16"), or "" when it is not installed.
std::string find_tool(const std::string& name);


// A fresh folder under the system's temporary folder, removed with its contents
// when the object goes. `enter()` makes it the working directory until then.
// scratch_dir(scratch_dir::reachable) makes it where every user may reach it: under
// $TMPDIR when others may pass through every folder of its path, else under /tmp
// (a private $TMPDIR, as `mktemp -d` makes, is reached by its owner alone).
class scratch_dir {
public:
    enum reach { reachable };
    scratch_dir();
    explicit scratch_dir(reach);
    ~scratch_dir();
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + relative
    std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
    void enter();

private:
    std::string path_;
    std::string previous_cwd_;
};

// Writes a whole file (making its folders); throws on failure.
void write_file(const std::string& path, const std::string& bytes);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
// Reads a whole file; throws when it cannot be read.
std::string read_file(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
bool file_exists(const std::string& path);

// The path of a built program ("grindlor"): $TARN_BIN_DIR or the build's bin folder.
std::string program_path(const std::string& name);

// A scene for the modelling host: a mesh of twelve vertices skinned to two bones
// ("hips" and "chest"), every line up to the directive that writes it out, which the
// caller adds.
std::string two_bone_skin_scene();

struct run_result {
    int exit_code;  // -1 when the program was killed by a signal
    std::string out;
    std::string err;
};
// Runs a program with arguments in `cwd` and collects its output.
run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd);
// Runs `command` with /bin/sh in `cwd` as run does, and puts into `*peak_kb` the
// largest resident size, in kilobytes, that any process the command ran reached.
run_result run_shell_peak(const std::string& command, const std::string& cwd, long* peak_kb);

// The super-user writes into read-only files and folders: a test that a program
// refuses them runs the program as the ordinary user 65534 (through setpriv) when the
// tests run as the super-user, and as the current user otherwise. `command` and
// `args` then run `program` so; `why_not` says why it cannot run so here (no
// setpriv, or that user cannot run the program or write in `dir`), and is empty
// when it can.
struct ordinary_user {
    std::string command;
    std::vector<std::string> args;
    std::string why_not;
};
ordinary_user as_ordinary_user(const std::string& program, const std::string& dir);

// Thrown by the fatal error hook that fatal_guard installs.
struct fatal_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// While alive, the fatal error box throws tarn::fatal_error with its text instead of
// ending the program.
class fatal_guard {
public:
    fatal_guard();
    ~fatal_guard();
    fatal_guard(const fatal_guard&) = delete;
    fatal_guard& operator=(const fatal_guard&) = delete;

private:
    void (*previous_)(const char*);
};

// Runs f and returns the fatal error text it raised; throws std::logic_error when
// it returned normally.
template <typename F>
std::string expect_fatal(F&& f)
{
    fatal_guard guard;
    try {
        f();
    } catch (const fatal_error& e) {
        return e.what();
    }
    throw std::logic_error("expected a fatal error");
}

// The permission bits (07777) of a file, following a link; 0xFFFF when it does not
// exist.
unsigned file_mode(const std::string& path);

// Sets the process's umask for the life of the object (programs run meanwhile
// inherit it).
class umask_scope {
public:
    explicit umask_scope(unsigned mask);
    ~umask_scope();
    umask_scope(const umask_scope&) = delete;
    umask_scope& operator=(const umask_scope&) = delete;

private:
    unsigned old_;
};

// What can stand at a path without being a regular file, with the words a program
// uses for each: a folder, a named pipe, a link that names nothing; and nothing at
// all ("missing", said nothing).
struct not_a_file {
    const char* what;
    bool (*make)(const std::string& path);  // false when it could not be made
    const char* said;                       // empty for "missing"
};
const std::vector<not_a_file>& not_a_file_cases();

} // namespace tarn

// In a test: skips it for a missing oracle tool, or fails it under CI=true.
#define TARN_ORACLE_MISSING(what)                                                  \
    do {                                                                           \
        if (tarn::oracles_required())                                              \
            GTEST_FAIL() << what << " (CI=true: the oracle tools must be installed)"; \
        else                                                                       \
            GTEST_SKIP() << what;                                                  \
    } while (0)

