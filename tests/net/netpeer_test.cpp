// netpeer end to end on the loopback address: its own two ends, and a listener
// driven by hand through the wire format.
#include "tests/net/net_peer.h"
#include "tests/support/tarn_test.h"

#include "qsdk/os/byte_order.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>

extern char** environ;

using namespace tarn_net;

namespace {

// netpeer --listen PORT --once in the background, its output into files.
struct listener {
    pid_t pid = -1;
    std::string out, err;

    // `results`: where its standard output goes instead of listen.out.
    listener(const tarn::scratch_dir& dir, uint16_t port, const std::string& results = "")
        : out(results.empty() ? dir / "listen.out" : results), err(dir / "listen.err")
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string program = tarn::program_path("netpeer");
        std::string port_text = std::to_string(port);
        char* argv[] = { program.data(), const_cast<char*>("--listen"), port_text.data(), const_cast<char*>("--once"),
                         nullptr };
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        // it is up once it says so
        for (int i = 0; i < 5000 && tarn::read_file(err).find("listening") == std::string::npos; ++i)
            real_sleep_ms(1);
    }
    // Its exit code once it ended, or -1 (and it is killed) after ten seconds.
    int wait()
    {
        for (int i = 0; i < 10000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            real_sleep_ms(1);
        }
        return -1;
    }
    ~listener()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

TEST(netpeer, lines_sent_by_one_end_are_printed_by_the_other)
{
    tarn::scratch_dir dir;
    uint16_t port = free_udp_port();
    listener listen(dir, port);
    ASSERT_GT(listen.pid, 0);

    std::string long_line(650, 'L');
    tarn::write_file(dir / "input.txt", "first line\r\n\nsecond, with spaces\n" + long_line + "\nno newline at the end");
    tarn::run_result sent = tarn::run(
        "/bin/sh",
        { "-c", "\"$0\" --connect 127.0.0.1:" + std::to_string(port) + " --port " + std::to_string(free_udp_port()) +
                    " < input.txt",
          tarn::program_path("netpeer") },
        dir.path());
    EXPECT_EQ(sent.exit_code, 0) << sent.err;
    EXPECT_NE(sent.err.find("connected: IP: 127.0.0.1:" + std::to_string(port)), std::string::npos) << sent.err;
    EXPECT_EQ(listen.wait(), 0);
    EXPECT_EQ(tarn::read_file(listen.out), "first line\nsecond, with spaces\n" + std::string(600, 'L') + "\n" +
                                               std::string(50, 'L') + "\nno newline at the end\n");
    std::string err = tarn::read_file(listen.err);
    EXPECT_NE(err.find("connected: IP: 127.0.0.1:"), std::string::npos) << err;
    EXPECT_NE(err.find("closed: IP: 127.0.0.1:"), std::string::npos) << err;
}

TEST(netpeer, listener_speaks_the_wire_format_to_a_plain_udp_client)
{
    tarn::scratch_dir dir;
    uint16_t port = free_udp_port();
    listener listen(dir, port);
    ASSERT_GT(listen.pid, 0);
    raw_peer client;
    auto expect_ack = [&](uint32_t acknowledged) {
        auto p = client.receive_packet(3000);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->header.kind, NW_ACK);
        EXPECT_EQ(p->acknowledged(), acknowledged);
    };
    client.send_packet(port, nw_header{ NW_CONNECT, 0, NW_CONNECT_SEQUENCE, 0, 7 });
    expect_ack(NW_CONNECT_SEQUENCE);
    client.send_packet(port, nw_header{ NW_HEARTBEAT, 0, NW_HEARTBEAT_SEQUENCE, 0, 8 });
    expect_ack(NW_HEARTBEAT_SEQUENCE);
    // out of order: the second arrives first and waits for the first
    client.send_packet(port, nw_header{ NW_DATA, 0, 1, 5, 9 }, { 'w', 'o', 'r', 'l', 'd' });
    expect_ack(1);
    client.send_packet(port, nw_header{ NW_DATA, 0, 0, 5, 9 }, { 'h', 'e', 'l', 'l', 'o' });
    expect_ack(0);
    client.send_packet(port, nw_header{ NW_CLOSE, 0, NW_CONNECT_SEQUENCE, 0, 10 });
    EXPECT_EQ(listen.wait(), 0);
    EXPECT_EQ(tarn::read_file(listen.out), "hello\nworld\n");
}

// Input without line ends (zero bytes) goes out as messages while it comes: the
// sender does not grow with it, and the other end prints each full message.
TEST(netpeer, an_endless_line_is_sent_in_bounded_memory)
{
    tarn::scratch_dir dir;
    std::string connect = "'" + tarn::program_path("netpeer") + "' --connect 127.0.0.1:";
    long small = 0, endless = 0;
    {
        uint16_t port = free_udp_port();
        listener listen(dir, port);
        ASSERT_GT(listen.pid, 0);
        tarn::run_result r = tarn::run_shell_peak("printf 'a\\n' | " + connect + std::to_string(port), dir.path(),
                                                  &small);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(listen.wait(), 0);
    }
    uint16_t port = free_udp_port();
    listener listen(dir, port);
    ASSERT_GT(listen.pid, 0);
    // 1,000 messages' worth of zero bytes: the whole of it is sent however busy the
    // machine, with no clock deciding when the sender stops.
    tarn::run_result r = tarn::run_shell_peak(
        "head -c " + std::to_string(1000 * NW_MAX_DATA) + " /dev/zero | " + connect + std::to_string(port), dir.path(),
        &endless);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_GT(small, 0);
    EXPECT_LT(endless, small + 4 * 1024) << small;
    std::string received = tarn::read_file(listen.out);
    std::string message = std::string(NW_MAX_DATA, '\0') + "\n";
    ASSERT_GE(received.size(), 4 * message.size());
    EXPECT_EQ(received.substr(0, 4 * message.size()), message + message + message + message);
}

// The listener's results that cannot be written end it with one line, exit code 1.
TEST(netpeer, a_listener_whose_results_cannot_be_written_fails)
{
    tarn::scratch_dir dir;
    uint16_t port = free_udp_port();
    listener listen(dir, port, "/dev/full");
    ASSERT_GT(listen.pid, 0);
    tarn::run_result r = tarn::run(
        "/bin/sh", { "-c", "printf 'hello\\n' | \"$0\" --connect 127.0.0.1:" + std::to_string(port),
                     tarn::program_path("netpeer") },
        dir.path());
    EXPECT_EQ(listen.wait(), 1);
    EXPECT_TRUE(tarn::read_file(listen.err).ends_with(
        "netpeer: cannot write the results to standard output (No space left on device)\n"))
        << tarn::read_file(listen.err);
}

TEST(netpeer, refuses_a_bad_command_line)
{
    tarn::scratch_dir dir;
    // without arguments the usage; a mistake is one line naming the option
    tarn::run_result u = tarn::run(tarn::program_path("netpeer"), {}, dir.path());
    EXPECT_EQ(u.exit_code, 2);
    EXPECT_TRUE(u.err.starts_with("usage: netpeer")) << u.err;
    struct case_ {
        std::vector<std::string> args;
        const char* said;
    } cases[] = {
        { { "--listen" }, "netpeer: --listen: a value must follow\n" },
        { { "--listen", "99999" }, "netpeer: --listen 99999: a port from 1024 to 65534\n" },
        { { "--listen", "5000", "--twice" }, "netpeer: --twice: unknown option after --listen\n" },
        { { "--connect", "nohost" }, "netpeer: --connect nohost: HOST:PORT, the port from 1 to 65535\n" },
        { { "--connect", "h:0" }, "netpeer: --connect h:0: HOST:PORT, the port from 1 to 65535\n" },
        { { "--connect", "127.0.0.1:5000", "--port" }, "netpeer: --port: a value must follow\n" },
        { { "--connect", "127.0.0.1:5000", "--port", "x" }, "netpeer: --port x: a port from 1024 to 65534\n" },
        { { "--connect", "127.0.0.1:5000", "extra" }, "netpeer: extra: unknown option after --connect\n" },
        { { "--send" }, "netpeer: --send: unknown option (--listen or --connect)\n" },
    };
    for (const case_& c : cases) {
        tarn::run_result r = tarn::run(tarn::program_path("netpeer"), c.args, dir.path());
        EXPECT_EQ(r.exit_code, 2) << c.args[0];
        EXPECT_EQ(r.err, c.said);
    }
    // a local port outside the range is refused by either end alike
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             { "--listen", "80" }, { "--connect", "127.0.0.1:5000", "--port", "80" },
             { "--connect", "127.0.0.1:5000", "--port", "65535" } }) {
        tarn::run_result r = tarn::run(tarn::program_path("netpeer"), args, dir.path());
        EXPECT_EQ(r.exit_code, 2) << args.back();
        EXPECT_NE(r.err.find("the port must lie from 1024 to 65534\n"), std::string::npos) << r.err;
    }
}

TEST(netpeer, a_busy_port_is_named_as_a_udp_port_on_one_line)
{
    tarn::scratch_dir dir;
    raw_peer holder;  // holds a UDP port of its own
    std::string port = std::to_string(holder.port());
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             { "--listen", port }, { "--connect", "127.0.0.1:5000", "--port", port } }) {
        tarn::run_result r = tarn::run(tarn::program_path("netpeer"), args, dir.path());
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_NE(r.err.find("netpeer: cannot open UDP port " + port), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("TCP"), std::string::npos) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
    }
}

} // namespace
