// The stand-ins for the programs the update runs on the packages'
// databases: "su", the PostgreSQL tools, the database server's script and
// the media indexer (sim/package_db_stand_in.cpp; docs/appliance.md). One
// program, installed under each name; every call is recorded in one file,
// so that a test sees the order of all of them.
#pragma once

#include <string>

namespace sim {

// Inside the root, each a copy of the stand-in.
inline constexpr const char *kPackageDbStandInPaths[] = {
    "/bin/su",
    "/usr/bin/su",  // found first on the PATH of a shell inside
    "/usr/vemo/pgsql/bin/psql",
    "/usr/vemo/pgsql/bin/dropdb",
    "/usr/vemo/pgsql/bin/pg_dump",
    "/usr/vemo/etc/rc.d/S20pgsql.sh",
    "/usr/vemo/bin/vemoindex",
};
// Each call: the program as it was called (argv[0]), then every argument in
// double quotes, one line.
inline constexpr char kPackageDbCallsPath[] = "/.vemosim/package_db.calls";
// There while the database server runs (between "S20pgsql.sh start" and
// "stop"); the database tools fail without it, as without a server.
inline constexpr char kPgsqlRunningPath[] = "/.vemosim/pgsql.running";

// Copies the stand-in into the root under every name. Empty, or what failed.
std::string InstallPackageDbStandIns(const std::string &root);

}  // namespace sim
