/*
 * Gives tests their surroundings: scratch folders, file helpers, child processes with captured
 * output, and ready-made fixtures. run is the base for programs; it captures into a scratch folder
 * of its own, and run_shell_peak calls it inside a further process to measure memory. The scope
 * types change state that belongs to the whole process (working folder, fatal error hook, file
 * creation mask) and put it back in their destructors, so nested scopes must end in reverse order.
 * Most failures of the surroundings are thrown as std::runtime_error, while a program's own
 * failure comes back in its result.
 */
#include "tests/support/tarn_test.h"

#include "qsdk/os/os.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarn {

namespace {

// fatal_guard installs this as the hook, so a fatal error unwinds to the test as an exception
// instead of returning to the code that raised it.
void throw_fatal(const char* text)
{
    throw fatal_error(text);
}

} // namespace

namespace {

// A TMPDIR that is set but empty counts as unset; otherwise scratch folders would be made in the
// root folder.
std::string temporary_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

// Whether every user may pass through each folder of the path (the folder included).
bool others_may_pass(const std::string& folder)
{
    std::error_code ec;
    // Made absolute first, so that the walk upwards from a relative folder reaches the root.
    std::filesystem::path p = std::filesystem::absolute(folder, ec);
    if (ec)
        return false;
    for (std::filesystem::path at = p;; at = at.parent_path()) {
        struct stat st;
        // stat follows links, so it is the target's mode that counts. One folder without the
        // execute bit for others closes everything below it.
        if (stat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH))
            return false;
        // The root is its own parent, which ends the walk: /tmp/a, /tmp, / and then done.
        if (at == at.parent_path())
            return true;
    }
}

std::string make_scratch(const std::string& parent)
{
    std::string pattern = parent + "/tarn-test-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable copy with a closing zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data()))
        throw std::runtime_error("mkdtemp failed in " + parent + ": " + std::string(std::strerror(errno)));
    return buffer.data();
}

} // namespace

scratch_dir::scratch_dir() : path_(make_scratch(temporary_folder()))
{
}

scratch_dir::scratch_dir(reach)
{
    std::string parent = temporary_folder();
    // When some folder on the way to the usual place is closed to other users, the scratch folder
    // goes into /tmp instead.
    path_ = make_scratch(others_may_pass(parent) ? parent : "/tmp");
}

scratch_dir::~scratch_dir()
{
    // Leaves the folder before removing it, so the process is not left with a working folder that
    // no longer exists.
    if (!previous_cwd_.empty()) {
        if (chdir(previous_cwd_.c_str()) != 0) {
            // nothing sensible to do in a destructor; the folder is removed anyway
        }
    }
    // With an error code remove_all reports failure without throwing a filesystem error, which
    // would end the program if it left a destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void scratch_dir::enter()
{
    // Only the first call records the old folder. A second one would otherwise record the scratch
    // folder itself and the destructor would return there.
    if (previous_cwd_.empty())
        previous_cwd_ = std::filesystem::current_path().string();
    if (chdir(path_.c_str()) != 0)
        throw std::runtime_error("chdir failed: " + path_);
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers both steps: writing to a stream that did not open leaves it failed too.
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A closing newline adds no empty line, but empty lines inside stay: "a\n\nb\n" gives "a", "" and
// "b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Links are followed, so a link to nothing gives false, as does a path that cannot be examined.
bool file_exists(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string program_path(const std::string& name)
{
    const char* dir = std::getenv("TARN_BIN_DIR");
    return std::string(dir && *dir ? dir : TARN_DEFAULT_BIN_DIR) + "/" + name;
}

// Output goes to files, not pipes, so a program that prints a lot cannot block while this process
// only waits for it. The program is given as a path, since execv does not search PATH. Exit code
// 127 also stands for a failed start, and -1 for a program ended by a signal.
run_result run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd)
{
    scratch_dir capture;
    std::string out_path = capture / "stdout";
    std::string err_path = capture / "stderr";
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Opened before the change of folder, so that capture paths under a relative TMPDIR still
        // point to the right place.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
            _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffered output that the
        // child copied from the test process.
        _exit(127);
    }
    int status = 0;
    // A signal may interrupt the wait without the child having ended, so that case tries again.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }
    run_result result;
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

// The middle process sends back one text: exit code, peak and length of the standard output on a
// line each, then both outputs joined. "0\n5120\n3\nabcde" means exit code 0, a peak of 5120,
// output "abc" and errors "de".
run_result run_shell_peak(const std::string& command, const std::string& cwd, long* peak_kb)
{
    *peak_kb = 0;
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("pipe failed");
    // A fresh process runs the command and reads its own children's usage, so that
    // nothing this test process ran before counts.
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(fds[0]);
        run_result r = run("/bin/sh", { "-c", command }, cwd);
        rusage usage{};
        // Counts only children already waited for, which run has done. On Linux ru_maxrss is in
        // kilobytes and is the largest single process's, not a sum.
        getrusage(RUSAGE_CHILDREN, &usage);
        long peak = usage.ru_maxrss;
        std::string text = std::to_string(r.exit_code) + "\n" + std::to_string(peak) + "\n" +
                           std::to_string(r.out.size()) + "\n" + r.out + r.err;
        size_t done = 0;
        // A pipe may take only part of the text at a time, so the rest is offered again.
        while (done < text.size()) {
            ssize_t n = write(fds[1], text.data() + done, text.size() - done);
            if (n <= 0)
                _exit(1);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    // While this copy of the write end stayed open, the reading loop below would never see the end
    // of the data.
    close(fds[1]);
    std::string text;
    char buffer[65536];
    // Reads to the end before waiting: a child with more text than the pipe holds could not finish
    // until someone read it.
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    run_result result{ -1, "", "" };
    // A missing newline passes npos on to the later positions, so checking c alone covers all
    // three.
    size_t a = text.find('\n'), b = a == std::string::npos ? a : text.find('\n', a + 1),
           c = b == std::string::npos ? b : text.find('\n', b + 1);
    if (c == std::string::npos)
        throw std::runtime_error("no result from the command's process");
    result.exit_code = std::atoi(text.c_str());
    *peak_kb = std::atol(text.c_str() + a + 1);
    size_t out_size = std::strtoul(text.c_str() + b + 1, nullptr, 10);
    // The length separates the two outputs, since either may contain newlines of its own.
    result.out = text.substr(c + 1, out_size);
    result.err = text.substr(c + 1 + out_size);
    return result;
}

// Returns the command to start and the arguments to put first, or an empty program with the reason
// why it cannot be done. A test not run as the super-user gets its program back unchanged.
ordinary_user as_ordinary_user(const std::string& program, const std::string& dir)
{
    if (geteuid() != 0)
        return { program, {}, "" };
    const char* setpriv = "/usr/bin/setpriv";
    if (access(setpriv, X_OK) != 0)
        return { "", {}, "running as the super-user, and there is no setpriv to run the program as an ordinary user" };
    constexpr uid_t ordinary = 65534;
    // Asked as that user itself: a child takes its identity and tries.
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The groups go first, because after setuid the process may no longer change them. As
        // root, setuid changes the real user too, and that is the one access asks about.
        if (setgroups(0, nullptr) != 0 || setgid(ordinary) != 0 || setuid(ordinary) != 0)
            _exit(3);
        if (access(program.c_str(), X_OK) != 0)
            _exit(1);
        _exit(access(dir.c_str(), W_OK | X_OK) != 0 ? 2 : 0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    // A child ended by a signal is treated like exit code 3, a failed change of identity.
    int answer = WIFEXITED(status) ? WEXITSTATUS(status) : 3;
    std::string user = "the ordinary user " + std::to_string(ordinary);
    if (answer == 1)
        return { "", {}, user + " cannot run " + program + " (a folder of its path is closed to others)" };
    if (answer == 2)
        return { "", {}, user + " cannot write in " + dir + " (a folder of its path is closed to others)" };
    if (answer != 0)
        return { "", {}, "cannot take the identity of " + user };
    std::string id = std::to_string(ordinary);
    // The program is the last of the leading arguments, so the caller's own arguments can simply
    // follow it.
    return { setpriv, { "--reuid=" + id, "--regid=" + id, "--clear-groups", program }, "" };
}

fatal_guard::fatal_guard() : previous_(os_set_fatal_error_hook(throw_fatal))
{
}

fatal_guard::~fatal_guard()
{
    os_set_fatal_error_hook(previous_);
}

std::string find_tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path && path[0] ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string candidate = dirs.substr(start, end - start) + "/" + name;
        // An empty PATH entry, as in "/bin::/usr/bin", has end equal to start and is passed over
        // instead of searching the root folder.
        if (end > start && access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool oracles_required()
{
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" or "TRUE" does not.
    return ci && std::string(ci) == "true";
}

unsigned file_mode(const std::string& path)
{
    struct stat st;
    // The mask keeps the permission, set-id and sticky bits, at most 0xFFF, so 0xFFFF for a failed
    // stat cannot be mistaken for a mode.
    return stat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0xFFFFu;
}

// umask hands back the old mask only while setting a new one, so saving and changing are one step.
umask_scope::umask_scope(unsigned mask) : old_(umask(static_cast<mode_t>(mask))) {}

umask_scope::~umask_scope()
{
    umask(static_cast<mode_t>(old_));
}

// Three rings of four vertices at heights 0, 20 and 40, numbered 0 to 11. The lowest follows hips,
// the highest chest, and vertices 4 to 7 are shared equally.
std::string two_bone_skin_scene()
{
    std::string s = "material skin standard skin.tga\nnode body\n  object mesh\n";
    for (int z : { 0, 20, 40 })
        for (const char* xy : { "10 0", "0 10", "-10 0", "0 -10" })
            s += std::string("  vertex ") + xy + " " + std::to_string(z) + "\n";
    for (int r : { 0, 4 })
        for (int k = 0; k < 4; k++) {
            // b wraps round within the ring: for r = 4 and k = 3, a is 7 and b is 4, giving faces
            // 7 4 8 and 7 8 11.
            int a = r + k, b = r + (k + 1) % 4;
            s += "  face " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(b + 4) + " smooth 1\n";
            s += "  face " + std::to_string(a) + " " + std::to_string(b + 4) + " " + std::to_string(a + 4) +
                 " smooth 1\n";
        }
    return s + "  material skin\nnode hips\n  object point\nnode chest parent hips\n  object point\n"
               "  position 0 0 20\nrange 0 1600\nskin body\nbones hips chest\nhierarchy\nweight hips 100 0 1 2 3\n"
               "weight hips 50 4 5 6 7\nweight chest 50 4 5 6 7\nweight chest 100 8 9 10 11\n";
}

const std::vector<not_a_file>& not_a_file_cases()
{
    // Built on first use and kept, so the returned reference stays valid. Each maker expects
    // nothing at the path yet, as mkdir, mkfifo and symlink fail on an existing name.
    static const std::vector<not_a_file> cases = {
        { "folder", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }, "is not a regular file" },
        { "named pipe", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }, "is not a regular file" },
        { "dangling link", [](const std::string& p) { return symlink("nowhere.qcm", p.c_str()) == 0; },
          "is a symbolic link that names no file" },
        { "missing", [](const std::string&) { return true; }, "" },
    };
    return cases;
}

} // namespace tarn
