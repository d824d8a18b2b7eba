// The record files as an independent reader sees them: Berkeley DB's own
// db5.3_dump, run on a file from outside the appliance.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

extern char **environ;

namespace testsupport {

// What db5.3_dump made of a file.
struct DbDump {
    int exitStatus = -1;
    std::map<std::string, std::string> header;                 // "type" -> "btree", "duplicates" -> "1"
    std::vector<std::pair<std::string, std::string>> records;  // in file order, bytes as stored

    // The records under key.
    std::vector<std::string> values(const std::string &key) const
    {
        std::vector<std::string> out;
        for (const auto &r : records) {
            if (r.first == key) out.push_back(r.second);
        }
        return out;
    }
    // The data records (keys not beginning with "#").
    std::vector<std::pair<std::string, std::string>> data() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto &r : records) {
            if (r.first.empty() || r.first[0] != '#') out.push_back(r);
        }
        return out;
    }
};

inline std::string Unhex(const std::string &line)
{
    std::string out;
    for (size_t i = 0; i + 1 < line.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Runs "db5.3_dump path" and parses its default (bytevalue) output: header
// lines up to HEADER=END, then one line per key and one per value, each a
// space followed by the bytes in hex, up to DATA=END.
inline DbDump ReadDbFile(const std::string &path)
{
    DbDump d;
    int fds[2];
    if (pipe(fds) != 0) return d;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    char arg0[] = "db5.3_dump";
    std::string p = path;
    char *argv[] = {arg0, p.data(), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "db5.3_dump", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    if (spawned != 0) return d;
    int status = 0;
    waitpid(pid, &status, 0);
    d.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    bool inData = false;
    std::vector<std::string> data;
    size_t at = 0;
    while (at < out.size()) {
        size_t nl = out.find('\n', at);
        if (nl == std::string::npos) nl = out.size();
        const std::string line = out.substr(at, nl - at);
        at = nl + 1;
        if (!inData) {
            if (line == "HEADER=END") {
                inData = true;
            } else if (const size_t eq = line.find('='); eq != std::string::npos) {
                d.header[line.substr(0, eq)] = line.substr(eq + 1);
            }
        } else if (line == "DATA=END") {
            break;
        } else if (!line.empty() && line[0] == ' ') {
            data.push_back(Unhex(line.substr(1)));
        }
    }
    for (size_t i = 0; i + 1 < data.size(); i += 2) d.records.emplace_back(data[i], data[i + 1]);
    return d;
}

}  // namespace testsupport
