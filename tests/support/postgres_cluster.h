// A throw-away PostgreSQL server for tests: a cluster made with initdb in a
// temporary directory, listening on a Unix socket in that directory only
// (no TCP port to collide with anything), stopped and removed afterwards.
// The server refuses to run as root, so under root it runs as the user the
// package made for it.
#pragma once

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_command.h"
#include "support/temp_dir.h"

namespace testing_support {

class PostgresCluster {
  public:
    PostgresCluster() = default;
    ~PostgresCluster() { stop(); }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Makes and starts the cluster; false with the reason (and the end of
    // the server's log) in `error` when it cannot.
    bool start(std::string& error) {
        bin_ = server_bin_dir();
        if (bin_.empty()) {
            error =
                "no PostgreSQL server under /usr/lib/postgresql/*/bin (apt-get install postgresql)";
            return false;
        }
        if (geteuid() == 0) {
            const passwd* pw = getpwnam("postgres");
            if (!pw) {
                error = "running as root, and there is no user 'postgres' to run the server as";
                return false;
            }
            if (chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0) {
                error = "cannot give " + dir_.path() + " to the user postgres";
                return false;
            }
            as_server_ = "runuser -u postgres -- ";
        }
        // UTF-8 whatever the environment's locale: a database in the C
        // locale would otherwise take SQL_ASCII and check no encoding at all.
        const CommandResult init =
            run_command(as_server_ + q(bin_ + "/initdb") + " -D " + q(data()) +
                        " -A trust -U postgres -E UTF8 --no-locale");
        if (init.exit != 0) {
            error =
                "initdb failed (exit " + std::to_string(init.exit) + "): " + init.err + init.out;
            return false;
        }
        // From here on there may be a server to stop, even when its start fails.
        running_ = true;
        watch_this_process();
        const CommandResult up =
            run_command(as_server_ + q(bin_ + "/pg_ctl") + " -D " + q(data()) + " -l " + q(log()) +
                        " -w -t 60 -o \"-k " + dir_.path() + " -c listen_addresses=''\" start");
        if (up.exit != 0) {
            error = "the server did not start (exit " + std::to_string(up.exit) + "): " + up.err +
                    "\nend of its log:\n" + log_tail();
            stop();
            return false;
        }
        return true;
    }

    void stop() {
        if (!running_ || bin_.empty()) return;
        run_command(as_server_ + q(bin_ + "/pg_ctl") + " -D " + q(data()) + " -m fast -w stop");
        running_ = false;
    }

    // psql on a database of the cluster, told to stop at the first error
    // unless `stop_at_error` is false.
    CommandResult psql(const std::string& database, const std::string& args,
                       bool stop_at_error = true) const {
        return run_command(q(bin_ + "/psql") + " -X -q -h " + q(dir_.path()) + " -U postgres " +
                           (stop_at_error ? "-v ON_ERROR_STOP=1 " : "") + "-d " + q(database) +
                           " " + args);
    }
    // Loads a script file into `database`.
    CommandResult load(const std::string& database, const std::string& script) const {
        return psql(database, "-f " + q(script));
    }
    // The rows of one query, unaligned: fields split by '|', rows by lines.
    CommandResult query(const std::string& database, const std::string& sql) const {
        return psql(database, "-At -c " + q(sql));
    }
    // An empty database of that name, dropped first when it exists.
    bool fresh_database(const std::string& name, std::string& error) const {
        const CommandResult r = psql("postgres", "-c " + q("DROP DATABASE IF EXISTS " + name) +
                                                     " -c " + q("CREATE DATABASE " + name));
        if (r.exit != 0) error = r.err;
        return r.exit == 0;
    }

    std::string log_tail() const {
        const CommandResult r = run_command("tail -n 20 " + q(log()));
        return r.out;
    }

  private:
    // A test that times out is killed, and its destructors never run: a
    // watchdog in the background then stops the server and removes the
    // directory once this process is gone.
    void watch_this_process() const {
        const std::string pid = std::to_string(getpid());
        const std::string watch = "while kill -0 " + pid + " 2>/dev/null; do sleep 1; done; " +
                                  as_server_ + q(bin_ + "/pg_ctl") + " -D " + q(data()) +
                                  " -m immediate stop; rm -rf " + q(dir_.path());
        run_command("sh -c " + q(watch) + " >/dev/null 2>&1 &");
    }

    std::string data() const { return dir_.path() + "/data"; }
    std::string log() const { return dir_.path() + "/server.log"; }

    static std::string q(const std::string& s) {
        std::string out = "'";
        for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    // The newest installed server version's programs.
    static std::string server_bin_dir() {
        std::vector<int> versions;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
            const std::string name = e.path().filename().string();
            if (!name.empty() &&
                std::all_of(name.begin(), name.end(),
                            [](char c) { return c >= '0' && c <= '9'; }) &&
                std::filesystem::exists(e.path() / "bin" / "initdb"))
                versions.push_back(std::stoi(name));
        }
        if (versions.empty()) return {};
        return "/usr/lib/postgresql/" +
               std::to_string(*std::max_element(versions.begin(), versions.end())) + "/bin";
    }

    TempDir dir_;
    std::string bin_;
    std::string as_server_;  // the prefix that runs a server program as its user
    bool running_ = false;
};

}  // namespace testing_support
