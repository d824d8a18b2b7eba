// Package-data migrations: the photo folders' "@eaDir" thumbnails opened,
// the packages' PostgreSQL databases updated, dumped and, once the
// configuration update succeeded, cleaned up, and the SqueezeCenter
// package's MySQL error messages linked to the system's.
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "migration_backup.h"
#include "run_state.h"
#include "slib/durable.h"
#include "slib/exec.h"
#include "updater.h"

namespace {

// The sections' lines carry the name of the configuration update.
constexpr char kConfig[] = "UPDTUpdateConfig";

constexpr char kPgsqlScript[] = "/usr/vemo/etc/rc.d/S20pgsql.sh";
constexpr char kPgDump[] = "/usr/vemo/pgsql/bin/pg_dump";
constexpr char kDumpFolder[] = "/.@pgsql_upgrade";

// Each command is run as it stands: the double quotes hand the psql or
// dropdb command to su as one argument.
constexpr const char *kPhotoSchemaBit0[] = {
    "su -l admin -c \"/usr/vemo/pgsql/bin/psql photo -c 'ALTER TABLE photo_image ALTER timetaken TYPE "
    "varchar(64)'\"",
    "su -l admin -c \"/usr/vemo/pgsql/bin/psql photo -c 'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT "
    "false'\"",
};
constexpr const char *kPhotoSchemaBit1[] = {
    "su -l admin -c \"/usr/vemo/pgsql/bin/psql photo -c 'CREATE TABLE video_comment(id serial NOT NULL,path text "
    "NOT NULL,name varchar(100),email varchar(128),\"comment\" text,date timestamp,updated char(1),CONSTRAINT "
    "video_comment_pkey PRIMARY KEY (id)) WITH OIDS;ALTER TABLE video_comment OWNER TO admin;'\"",
    "su -l admin -c \"/usr/vemo/pgsql/bin/psql photo -c 'CREATE TABLE video_desc(id serial NOT NULL,path text NOT "
    "NULL, title text, description text,updated char(1),CONSTRAINT video_pkey PRIMARY KEY (id),CONSTRAINT "
    "video_path_key UNIQUE (path)) WITH OIDS;ALTER TABLE video_desc OWNER TO admin;'\"",
};
constexpr char kDropMediaServer[] = "su -l admin -c \"/usr/vemo/pgsql/bin/dropdb mediaserver\"";
constexpr char kReindex[] = "/usr/vemo/bin/vemoindex -R all";
constexpr const char *kDumpedDatabases[] = {"photo", "download", "surveillance", "roundcubemail"};

// The commands were written for a 512-byte buffer; they still fit one.
constexpr bool FitsCommandBuffer(const char *command)
{
    size_t n = 0;
    while (command[n] != '\0') ++n;
    return n < 512;
}
static_assert(FitsCommandBuffer(kPhotoSchemaBit1[0]) && FitsCommandBuffer(kPhotoSchemaBit1[1]));

// Dumps one database into the dump folder as "<database>.sql". The dump is
// written to a new file of its own, which takes the final name only once
// pg_dump succeeded and the bytes are synced: a failed dump leaves no file
// behind, and a second run never finds a half dump under that name.
void DumpDatabase(const std::string &folder, const char *database)
{
    const std::string target = folder + "/" + database + ".sql";
    const std::string shown =
        std::string(kPgDump) + " -C -o -U admin " + database + " > " + target;
    std::string temp = target + ".XXXXXX";
    // Inherited by the command, which writes the dump into it.
    const int fd = ::mkostemp(temp.data(), 0);
    if (fd < 0) {
        UPDT_LOG("fail to create [%s], errno = %d", temp.c_str(), errno);
        return;
    }
    // Readable as a dump made by the shell's redirection was: the new
    // firmware's database server loads it as its own user.
    ::fchmod(fd, 0644);
    // The process runner hands a program no descriptor of ours as its
    // output. This fixed shell line takes no text of ours: it only points
    // the output of the words after the descriptor's number at it.
    const std::string fdText = std::to_string(fd);
    const char *const argv[] = {"/bin/sh", "-c",     "fd=$1; shift; exec \"$@\" >&\"$fd\"",
                                "sh",      fdText.c_str(), kPgDump,
                                "-C",      "-o",     "-U",
                                "admin",   database, nullptr};
    bool done = UPDTExecuteArgvAs("UpdatePackageDatabases", __LINE__, shown.c_str(), argv) == 0;
    done = slib::SyncDescriptor(fd) && done;
    done = ::close(fd) == 0 && done;
    if (done && slib::RenameDurably(temp.c_str(), target.c_str()) == slib::RenameOutcome::kNotRenamed) {
        UPDT_LOG("fail to rename [%s] to [%s], errno = %d", temp.c_str(), target.c_str(), errno);
        done = false;
    }
    if (!done) ::unlink(temp.c_str());
}

struct PackageLink {
    const char *path;     // the package's file
    const char *system;   // the system's file it is to link to
    const char *removed;  // what the failed replacement is logged as
    const char *linked;   // what the failed link is logged as
};

constexpr PackageLink kSqueezeCenterLinks[] = {
    {"/var/packages/SqueezeCenter/target/MySQL/errmsg.sys", "/usr/vemo/mysql/share/mysql/english/errmsg.sys",
     "Failed to remove errmsg.sys in Squeeze Center.", "Failed to link errmsg.sys in Squeeze Center from system."},
    {"/var/packages/SqueezeCenter/target/MySQL/errmsg.txt", "/usr/vemo/mysql/share/mysql/errmsg.txt",
     "Failed to remove errmsg.txt in Squeeze Center.", "Failed to link errmsg.txt in Squeeze Center from system."},
};

// Replaces the file at link.path by a symbolic link to link.system. The link
// is made under a name of its own beside the file and renamed over it, so
// that the package never finds neither of the two, not even after a power
// cut in between.
void RelinkToSystem(const PackageLink &link)
{
    const std::string path = link.path;
    std::string temp;
    bool made = false;
    for (int attempt = 0; attempt < 100 && !made; ++attempt) {
        temp = path + "." + std::to_string(::getpid()) + "." + std::to_string(attempt);
        made = ::symlink(link.system, temp.c_str()) == 0;
        if (!made && errno != EEXIST) break;
    }
    if (!made) {
        syslog(LOG_ERR, "%s(%d) %s", kConfig, __LINE__, link.linked);
        return;
    }
    // A folder at the path stays: rename does not replace one by a link.
    const slib::RenameOutcome outcome = slib::RenameDurably(temp.c_str(), link.path);
    if (outcome == slib::RenameOutcome::kNotRenamed) {
        syslog(LOG_ERR, "%s(%d) %s", kConfig, __LINE__, link.removed);
        ::unlink(temp.c_str());
    }
}

}  // namespace

int UPDTOpenPhotoEaDir(UPDTRun &)
{
    UPDTExecute("/usr/bin/find /var/services/photo/ -type d -name @eaDir -exec /bin/chmod -R 777 \"{}\" \\;");
    return 0;
}

int UPDTDatabaseStep(UPDTRun &run)
{
    if (SLIBCExec(kPgsqlScript, "start", nullptr, nullptr, nullptr) != 0) {
        syslog(LOG_ERR, "%s: %d: failed to start postgre database.", run.driverName, __LINE__);
    }
    return UpdatePackageDatabases(run);
}

int UpdatePackageDatabases(UPDTRun &run)
{
    if ((run.PhotoDbUpdateBits & 1) != 0) {
        for (const char *command : kPhotoSchemaBit0) UPDTExecute(command);
    }
    if ((run.PhotoDbUpdateBits & 2) != 0) {
        UPDT_LOG_TEXT("Update photo db to add video tables");
        for (const char *command : kPhotoSchemaBit1) UPDTExecute(command);
    }
    if (run.gblDropMediaServerDb) UPDTExecute(kDropMediaServer);
    if (run.gblDumpPackageDbs) {
        // The volume's path comes from the command line: it reaches the
        // commands as an argument, never through a shell.
        const std::string folder = std::string(run.gszVolume) + kDumpFolder;
        const std::string shown = "mkdir " + folder;
        const char *const argv[] = {"/bin/mkdir", folder.c_str(), nullptr};
        UPDTExecuteArgvAs(__func__, __LINE__, shown.c_str(), argv);
        slib::SyncDirectory(run.gszVolume);
        for (const char *database : kDumpedDatabases) DumpDatabase(folder, database);
    }
    UPDTExecute(kReindex);
    return 0;
}

int UPDTRelinkSqueezeCenter(UPDTRun &)
{
    for (const PackageLink &link : kSqueezeCenterLinks) {
        char target[2048];
        // Only a file that exists and is not a link yet is replaced.
        if (::readlink(link.path, target, sizeof target) >= 0 || errno != EINVAL) continue;
        RelinkToSystem(link);
    }
    return 0;
}
