// Every program's edges: its standard output checked as an output, a broken pipe and
// a file-size limit taken as write failures, and memory that runs out said in one
// line. See win32_program.h.
#include "platform/win32/win32_program.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <new>
#include <unistd.h>

namespace {

char program_name[64] = "program";
std::atomic<bool> failing{ false };
bool wrote_results = false;  // a byte of standard output went to its descriptor
bool results_closed = false;  // standard output was closed when the program started
std::terminate_handler previous_terminate = nullptr;

void say_results_failed(int error)
{
    char what[160];
    std::snprintf(what, sizeof what, "cannot write the results to standard output (%s)", std::strerror(error));
    win32_program_fail(what);
}

// The stream that stands for standard output: every byte goes to descriptor 1 and
// every failure there ends the run. Once the run is failing, what is left is dropped.
ssize_t write_results(void*, const char* data, size_t size)
{
    if (failing.load())
        return static_cast<ssize_t>(size);
    if (results_closed)
        say_results_failed(EBADF);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(STDOUT_FILENO, data + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            say_results_failed(n < 0 ? errno : EIO);
        done += static_cast<size_t>(n);
        wrote_results = true;
    }
    return static_cast<ssize_t>(size);
}

// At exit (after main returned or exit was called): the last flush, then a close
// of a second descriptor of standard output, which reports a failure the file
// system kept for the close (a network file system's full disk, say) while the
// descriptor itself stays for whatever the runtime still writes.
void check_results_at_exit()
{
    if (std::fflush(stdout) != 0 && !failing.load())
        say_results_failed(errno);
    if (!wrote_results || results_closed)
        return;
    int copy = ::dup(STDOUT_FILENO);
    if (copy >= 0 && ::close(copy) != 0 && errno != EINTR)
        say_results_failed(errno);
}

void ignore_unless_set(int sig)
{
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_DFL && !(action.sa_flags & SA_SIGINFO))
        std::signal(sig, SIG_IGN);
}

[[noreturn]] void on_terminate()
{
    if (std::exception_ptr e = std::current_exception()) {
        try {
            std::rethrow_exception(e);
        } catch (const std::bad_alloc&) {
            win32_program_fail("out of memory");
        } catch (...) {
        }
    }
    if (previous_terminate)
        previous_terminate();
    std::abort();
}

} // namespace

void win32_program_start(const char* name)
{
    static bool started = false;
    if (started)
        return;
    started = true;
    std::snprintf(program_name, sizeof program_name, "%s", name ? name : "program");
    ignore_unless_set(SIGPIPE);
    ignore_unless_set(SIGXFSZ);
    previous_terminate = std::set_terminate(on_terminate);

    // A standard descriptor closed by the caller is held by /dev/null, so that no
    // file the program opens takes its number (and its results or messages): standard
    // output closed this way still fails its first write.
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
        if (fd == STDOUT_FILENO)
            results_closed = true;
    }
    std::fflush(stdout);
    cookie_io_functions_t io{};
    io.write = write_results;
    if (FILE* results = fopencookie(nullptr, "w", io)) {
        std::setvbuf(results, nullptr, _IOLBF, BUFSIZ);
        stdout = results;
    }
    std::atexit(check_results_at_exit);
}

void win32_program_fail(const char* what)
{
    if (failing.exchange(true))
        _exit(1);
    std::fprintf(stderr, "%s: %s\n", program_name, what);
    std::fflush(nullptr);
    // every boundary in the process removes its temporaries (see win32_path.cpp)
    std::quick_exit(1);
}
