// Printing through the system's print spooler: LPT1 mapped to
// "|lp -d Q -o raw" against a real print server of the test's own (its
// configuration, spool and socket in a temporary directory), whose raw
// queue sends each job to a listener of the test on the loopback
// interface. qdr_out and kav2fx print to LPT1; the bytes that arrive are
// compared with what was printed. A server that cannot start fails the test
// with its reason.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

std::string program(const std::string& name) {
    return e2e::binary_directory() + "/" + name;
}

// The printer at the far end of the queue: takes each connection to its
// end and keeps its bytes as one job.
class RawPrinter {
  public:
    RawPrinter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            problem_ = std::string("the test's printer cannot listen: ") + std::strerror(errno);
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RawPrinter() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    int port() const { return port_; }
    const std::string& problem() const { return problem_; }

    // The jobs received so far, once there are `count` or `timeout` passed.
    std::vector<std::string> jobs(std::size_t count, std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        arrived_.wait_for(lock, timeout, [&] { return jobs_.size() >= count; });
        return jobs_;
    }

  private:
    void serve() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string job;
            char buf[65536];
            for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;)
                job.append(buf, static_cast<std::size_t>(n));
            ::close(c);
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
            arrived_.notify_all();
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::string problem_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::string> jobs_;
};

// A print server in the foreground over a private configuration, with one
// raw queue "Q" on the test's printer.
class PrintServer {
  public:
    PrintServer(const TempDir& dir, int printer_port) : root_(dir.path()) {
        for (const char* sub : {"", "/run", "/spool", "/cache", "/state", "/log"}) {
            std::filesystem::create_directories(root_ + sub);
            // The server drops to the lp user for its helpers.
            ::chmod((root_ + sub).c_str(), 0777);
        }
        std::ofstream(root_ + "/cupsd.conf")
            << "Listen " << socket() << "\nLogLevel warn\nWebInterface No\n"
            << "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
            << "  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
            << "    Order allow,deny\n    Allow all\n  </Limit>\n</Policy>\n";
        std::ofstream(root_ + "/cups-files.conf")
            << "ServerRoot " << root_ << "\nRequestRoot " << root_ << "/spool\nCacheDir " << root_
            << "/cache\nStateDir " << root_ << "/state\nTempDir " << root_ << "/spool\nErrorLog "
            << root_ << "/log/error_log\nAccessLog " << root_ << "/log/access_log\nPageLog "
            << root_ << "/log/page_log\nSystemGroup root\nUser lp\nGroup lp\n";
        start();
        if (!problem_.empty()) return;
        const std::string uri = "socket://127.0.0.1:" + std::to_string(printer_port);
        ::setenv("CUPS_SERVER", socket().c_str(), 1);
        const e2e::RunResult added = e2e::run({"lpadmin", "-p", "Q", "-E", "-v", uri});
        if (added.status != 0)
            problem_ = "lpadmin could not add the queue: " + added.output + log();
    }
    ~PrintServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    std::string socket() const { return root_ + "/run/cups.sock"; }
    const std::string& problem() const { return problem_; }

  private:
    void start() {
        const std::string daemon = "/usr/sbin/cupsd";
        if (::access(daemon.c_str(), X_OK) != 0) {
            problem_ = daemon + " is not there: install the packages cups and cups-client";
            return;
        }
        const std::string out = root_ + "/log/cupsd.out";
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            const std::string conf = root_ + "/cupsd.conf";
            const std::string files = root_ + "/cups-files.conf";
            ::execl(daemon.c_str(), "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(),
                    nullptr);
            ::_exit(127);
        }
        if (pid_ < 0) {
            problem_ = "fork failed";
            return;
        }
        for (auto end = std::chrono::steady_clock::now() + 15s;
             std::chrono::steady_clock::now() < end;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                problem_ = "cupsd ended at start-up: " + log();
                return;
            }
            struct stat st {};
            if (::stat(socket().c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
            std::this_thread::sleep_for(50ms);
        }
        problem_ = "cupsd made no socket within 15 s: " + log();
    }
    std::string log() const {
        std::string text;
        for (const char* name : {"/log/cupsd.out", "/log/error_log"}) {
            std::ifstream in(root_ + name);
            text +=
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    std::string root_;
    pid_t pid_ = -1;
    std::string problem_;
};

class SpoolerE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(printer.problem(), "");
        server = std::make_unique<PrintServer>(spool_dir, printer.port());
        ASSERT_EQ(server->problem(), "") << "the print server could not be started";
    }
    e2e::PaneOptions options(const std::string& queue = "Q") const {
        e2e::PaneOptions o;
        o.directory = dir.path();
        o.environment["KAV_DEVICE_LPT1"] = "|lp -d " + queue + " -o raw";
        o.environment["CUPS_SERVER"] = server->socket();
        return o;
    }
    // kav2fx to LPT1 with every selection left empty, as an operator types it.
    std::unique_ptr<e2e::TmuxPane> export_to_printer(const std::string& queue) const {
        auto pane = std::make_unique<e2e::TmuxPane>(std::vector<std::string>{program("kav2fx")},
                                                    options(queue));
        EXPECT_TRUE(pane->wait_for_text("Enter name of output file:")) << pane->screen();
        pane->send_text("LPT1");
        pane->send_keys({"Enter"});
        for (const char* prompt :
             {"Beginning Zip Code:", "Ending Zip Code:", "Date Sent:", "Media Code:",
              "Circulation:", "Freq Code:", "User 4 Code:", "Follow Up Code:"}) {
            EXPECT_TRUE(pane->wait_for_text(std::string("Enter ") + prompt)) << pane->screen();
            pane->send_keys({"Enter"});
        }
        return pane;
    }
    void make_list() const {
        const auto made =
            e2e::run({program("mklist"), dir.path(), "--synthetic", "300", "--seed", "17"});
        ASSERT_EQ(made.status, 0) << made.output;
    }
    // qdr_out as its launcher starts it: source and destination joined by the byte 255.
    static std::vector<std::string> redirector(const std::string& source,
                                               const std::string& destination) {
        return {"/bin/sh",          "-c",   R"sh(exec "$0" "$(printf '%s\377%s' "$1" "$2")")sh",
                program("qdr_out"), source, destination};
    }

    TempDir dir;
    TempDir spool_dir;
    RawPrinter printer;
    std::unique_ptr<PrintServer> server;
};

std::string every_byte(std::size_t size) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 256) & 0xFF);
    return s;
}

TEST_F(SpoolerE2E, RedirectorPrintsTheFileAsOneJob) {
    const std::string print = every_byte(3000) + "\x0c";
    dir.write("REPORT.PRN", print);
    e2e::TmuxPane pane(redirector("REPORT.PRN", "LPT1"), options());
    EXPECT_EQ(pane.wait_for_exit(60s), 0) << pane.screen();
    const auto jobs = printer.jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], print);
}

TEST_F(SpoolerE2E, ExportToLpt1ArrivesAsKav2csvWritesIt) {
    make_list();
    const auto batch = e2e::run(
        {program("kav2csv"), "fax", "--quiet", "-C", dir.path(), "-o", dir.file("FAX.CSV")});
    ASSERT_EQ(batch.status, 0) << batch.output;
    const std::string expected = dir.read("FAX.CSV");
    ASSERT_FALSE(expected.empty());

    auto pane = export_to_printer("Q");
    ASSERT_TRUE(pane->wait_for_text("mail merge file created: LPT1", 30s)) << pane->screen();
    pane->send_keys({"Enter"});
    EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
    const auto jobs = printer.jobs(1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0], expected);
}

// A queue that does not exist: lp refuses at once, so the device refuses,
// and qdr_out shows its not-ready prompt; Y cancels with exit code 1.
TEST_F(SpoolerE2E, RefusingQueueBringsTheNotReadyPrompt) {
    dir.write("REPORT.PRN", every_byte(200000));
    e2e::TmuxPane pane(redirector("REPORT.PRN", "LPT1"), options("NO-SUCH-QUEUE"));
    ASSERT_TRUE(pane.wait_for_text("Printer is not accepting characters . . . . Quit?", 30s))
        << pane.screen();
    pane.send_keys({"Y"});
    ASSERT_TRUE(pane.wait_for_text("Output has been cancelled . . .")) << pane.screen();
    EXPECT_EQ(pane.wait_for_exit(), 1) << pane.screen();
    EXPECT_TRUE(printer.jobs(1, 500ms).empty());
}

// The same queue for kav2fx: the device prompt names LPT1; Abort ends the
// program with exit code 0, as the device prompt's Abort always does.
TEST_F(SpoolerE2E, RefusingQueueBringsTheDevicePromptToTheExport) {
    make_list();
    auto pane = export_to_printer("NO-SUCH-QUEUE");
    ASSERT_TRUE(pane->wait_for_text("Error on LPT1", 30s)) << pane->screen();
    EXPECT_TRUE(pane->wait_for_text("Device not ready")) << pane->screen();
    pane->send_keys({"a"});
    EXPECT_EQ(pane->wait_for_exit(), 0) << pane->screen();
    EXPECT_TRUE(printer.jobs(1, 500ms).empty());
}

// A print command that never finishes: closing the device waits for it,
// Ctrl-C ends that wait at once with the device prompt, Fail ends the
// command, and the export goes on to its end and says the output was not
// made. The command does not outlive the run.
TEST_F(SpoolerE2E, CtrlCEndsTheWaitForACommandThatNeverFinishes) {
    make_list();
    e2e::PaneOptions o = options();
    o.environment["KAV_DEVICE_LPT1"] = "|echo $$ >" + dir.file("COMMAND.PID") + "; exec sleep 600";
    e2e::TmuxPane pane({program("kav2fx")}, o);
    ASSERT_TRUE(pane.wait_for_text("Enter name of output file:")) << pane.screen();
    pane.send_text("LPT1");
    pane.send_keys({"Enter"});
    for (const char* prompt :
         {"Beginning Zip Code:", "Ending Zip Code:", "Date Sent:", "Media Code:", "Circulation:",
          "Freq Code:", "User 4 Code:", "Follow Up Code:"}) {
        ASSERT_TRUE(pane.wait_for_text(std::string("Enter ") + prompt)) << pane.screen();
        pane.send_keys({"Enter"});
    }
    ASSERT_TRUE(pane.wait_for_text("Converting to a comma delimited ascii file")) << pane.screen();
    std::this_thread::sleep_for(300ms);
    pane.send_keys({"C-c"});
    ASSERT_TRUE(pane.wait_for_text("Error on LPT1", 5s)) << pane.screen();
    pane.send_keys({"f"});
    // The failed output and the break still pending each bring a stop
    // screen; Enter goes on past them to the completion screen, which says
    // that the print did not come about.
    bool completed = false;
    for (int screens = 0; screens < 4 && !completed; ++screens) {
        completed = pane.wait_for_text("mail merge file NOT created: LPT1", 2s);
        if (!completed && pane.screen().find("Program Stop") != std::string::npos)
            pane.send_keys({"Enter"});
    }
    ASSERT_TRUE(completed) << pane.screen();
    pane.send_keys({"Enter"});
    EXPECT_EQ(pane.wait_for_exit(), 0) << pane.screen();
    const std::string pid = dir.read("COMMAND.PID");
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(std::stoi(pid))))
        << "the command outlived the run";
}

}  // namespace
