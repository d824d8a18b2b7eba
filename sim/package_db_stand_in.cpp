// The stand-in for the programs the update runs on the packages' databases,
// installed under each of their names (sim/package_db_stand_in.h). What it
// does depends on the name it was installed under:
//
// - "S20pgsql.sh start|stop": starts or stops the pretend database server
//   (the file /.vemosim/pgsql.running); the setting "pgsql.fail.<action>"
//   (an exit status, 1 to 255) makes that action fail without doing it.
// - "psql", "dropdb", "pg_dump": fail with status 2 unless the server runs.
//   pg_dump writes a dump of the database its last argument names to its
//   output; the setting "pg_dump.fail.<database>" makes it stop half-way
//   with that status, as a dump cut off by an error.
// - "su -l USER -c COMMAND": fails with status 1 when USER is not in
//   /etc/passwd, otherwise runs COMMAND with /bin/sh (as the caller: the
//   appliance's users own nothing here) and ends with its status.
// - "vemoindex": nothing more.
//
// Every call is first appended to /.vemosim/package_db.calls: argv[0] as
// the caller gave it, then each argument in double quotes (a double quote
// or backslash inside written with a backslash before it, a newline as
// "\n").
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "package_db_stand_in.h"
#include "shim/config.h"
#include "stand_in_script.h"

namespace {

std::string Quoted(const char *arg)
{
    std::string text = "\"";
    for (const char *p = arg; *p != '\0'; ++p) {
        if (*p == '"' || *p == '\\') text += '\\';
        if (*p == '\n') {
            text += "\\n";
            continue;
        }
        text += *p;
    }
    return text + '"';
}

bool Record(int argc, char **argv)
{
    std::string line = argv[0];
    for (int i = 1; i < argc; ++i) line += " " + Quoted(argv[i]);
    line += '\n';
    // One write of the whole line, appended: calls never interleave.
    const int fd = ::open(sim::kPackageDbCallsPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && written;
}

// The name the program was installed under: its file, not argv[0].
std::string InstalledName()
{
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    path[n] = '\0';
    const char *slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool ServerRuns()
{
    return ::access(sim::kPgsqlRunningPath, F_OK) == 0;
}

int PgsqlScript(const vemosim::Config &settings, const std::string &action)
{
    if (const int failure = sim::ScriptFailure(settings, "pgsql", action); failure != 0) return failure;
    if (action == "start" || action == "restart") {
        const int fd = ::open(sim::kPgsqlRunningPath, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        return fd >= 0 && ::close(fd) == 0 ? 0 : 1;
    }
    if (action == "stop") return ::unlink(sim::kPgsqlRunningPath) == 0 || errno == ENOENT ? 0 : 1;
    std::fprintf(stderr, "usage: S20pgsql.sh start|stop|restart\n");
    return 2;
}

int Dump(const vemosim::Config &settings, const char *database)
{
    const std::string head = std::string("--\n-- PostgreSQL database dump of ") + database + "\n--\n\n";
    const std::string body = std::string("CREATE DATABASE ") + database + " WITH OWNER = admin;\n\\connect " +
                             database + "\n";
    long long failure = 0;
    if (settings.Integer((std::string("pg_dump.fail.") + database).c_str(), &failure) && failure > 0 &&
        failure < 256) {
        std::fwrite(head.data(), 1, head.size(), stdout);
        std::fflush(stdout);
        std::fprintf(stderr, "pg_dump: error: query failed\n");
        return static_cast<int>(failure);
    }
    const std::string all = head + body;
    return std::fwrite(all.data(), 1, all.size(), stdout) == all.size() && std::fflush(stdout) == 0 ? 0 : 1;
}

bool UserExists(const char *user)
{
    std::ifstream passwd("/etc/passwd");
    const std::string prefix = std::string(user) + ":";
    std::string line;
    while (std::getline(passwd, line)) {
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

int Su(int argc, char **argv)
{
    if (argc != 5 || std::strcmp(argv[1], "-l") != 0 || std::strcmp(argv[3], "-c") != 0) {
        std::fprintf(stderr, "usage: su -l USER -c COMMAND\n");
        return 2;
    }
    if (!UserExists(argv[2])) {
        std::fprintf(stderr, "su: user %s does not exist\n", argv[2]);
        return 1;
    }
    ::execl("/bin/sh", "sh", "-c", argv[4], static_cast<char *>(nullptr));
    return 127;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!Record(argc, argv)) return 1;
    vemosim::Config settings;
    settings.Load(vemosim::kConfigPath);
    const std::string name = InstalledName();
    if (name == "S20pgsql.sh") return PgsqlScript(settings, argc > 1 ? argv[1] : "");
    if (name == "su") return Su(argc, argv);
    if (name == "vemoindex") return 0;
    if (name == "psql" || name == "dropdb" || name == "pg_dump") {
        if (!ServerRuns()) {
            std::fprintf(stderr, "%s: could not connect to server: No such file or directory\n", name.c_str());
            return 2;
        }
        if (name == "pg_dump") return argc > 1 ? Dump(settings, argv[argc - 1]) : 1;
        return 0;
    }
    std::fprintf(stderr, "package_db_stand_in: installed under an unknown name [%s]\n", name.c_str());
    return 2;
}
