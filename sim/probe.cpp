// sim/probe: asks the appliance kernel's simulated pieces what the product
// asks them, and prints the answers one line each. Tests run it inside a
// root, where the preloaded library answers; outside a root this machine's
// kernel answers (ENOSYS, ENOTTY).
//
//   probe layout            system call 401: "rc=R errno=E word=W"
//   probe buffer ARG        system call 405 with ARG: "rc=R errno=E"
//   probe pid               system call getpid passed through: "same" or "differs"
//   probe md PATH           the md requests on PATH, one line each
//   probe uptime            the uptime sysinfo reports, through the C
//                           library and through syscall(): "sysinfo=S syscall=S"
//   probe boot-clock N      waits until the boot clock (CLOCK_BOOTTIME)
//                           reads N seconds or more
//   probe mtd DEV MODE OP.. opens DEV (MODE r, w or rw) once and runs the
//                           operations on that descriptor in order, one
//                           line each "OP rc=R errno=E ..." (see MtdUsage);
//                           the requests are built by the updater's own
//                           header, so they are what the updater sends
//   probe if NAME...        for each interface "NAME flags=master,slave,up
//                           speed=S duplex=D" (the interface requests
//                           SIOCGIFFLAGS and SIOCETHTOOL ETHTOOL_GSET; a
//                           failed request shows as "errno=E")
//   probe fs OP...          file operations in order, as a program that may
//                           or may not make its files durable does them
//                           (see FsUsage); silent, exit 1 at the first that
//                           fails, naming it
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/fs.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/socket.h>
#include <linux/major.h>
#include <linux/raid/md_u.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "owner/owner.h"
#include "vemo_mtd.h"

namespace {

// The reply of the sync-status request: three signed 32-bit words, printed as active, value1 and
// value2. Md zero-fills it, so a request that writes nothing prints zeros.
struct SyncStatus {
    int32_t active;
    int32_t value1;
    int32_t value2;
};
// _IOR folds the read direction, md's request type MD_MAJOR, number 0x60 and sizeof(SyncStatus),
// 12 bytes, into one request number, so whatever answers it must agree on that size.
constexpr unsigned long kGetSyncStatus = _IOR(MD_MAJOR, 0x60, SyncStatus);

// Opens PATH read-only and sends four requests in a fixed order on the one descriptor, printing
// one line for each. Only a failed open returns 1. A failed request still prints its line, showing
// the fields as they were before the call, and the function still returns 0.
int Md(const char *path)
{
    const owner::UniqueFd dev(::open(path, O_RDONLY | O_CLOEXEC));
    if (!dev) {
        std::printf("open rc=-1 errno=%d\n", errno);
        return 1;
    }
    const int fd = dev.get();
    mdu_array_info_t info{};
    errno = 0;
    int rc = ::ioctl(fd, GET_ARRAY_INFO, &info);
    // errno is printed only for a nonzero rc, so a stale errno never shows beside a success.
    std::printf("GET_ARRAY_INFO rc=%d errno=%d level=%d size=%d nr_disks=%d raid_disks=%d md_minor=%d\n", rc,
                rc == 0 ? 0 : errno, info.level, info.size, info.nr_disks, info.raid_disks, info.md_minor);
    uint64_t bytes = 0;
    rc = ::ioctl(fd, BLKGETSIZE64, &bytes);
    std::printf("BLKGETSIZE64 rc=%d errno=%d bytes=%llu\n", rc, rc == 0 ? 0 : errno,
                static_cast<unsigned long long>(bytes));
    SyncStatus sync{};
    rc = ::ioctl(fd, kGetSyncStatus, &sync);
    std::printf("GET_SYNC_STATUS rc=%d errno=%d active=%d value1=%d value2=%d\n", rc, rc == 0 ? 0 : errno,
                sync.active, sync.value1, sync.value2);
    // A request the appliance's kernel does not add: this machine answers it.
    int pending = -1;
    // pending starts at -1, so a request that fails without writing the value prints value=-1.
    rc = ::ioctl(fd, FIONREAD, &pending);
    std::printf("FIONREAD rc=%d errno=%d value=%d\n", rc, rc == 0 ? 0 : errno, pending);
    return 0;
}

// Base 0 follows C literal rules: "4096" is decimal, "0x1000" hexadecimal and "010" octal 8. Text
// that is no number gives 0, and nothing reports it. A value above 32 bits is cut down by the
// callers' casts.
unsigned long Num(const char *text)
{
    return std::strtoul(text, nullptr, 0);
}

// Two lowercase hex digits per byte, in order: {0xAB, 0x01} gives "ab01", and n = 0 gives an empty
// string. two holds the two digits and the terminating NUL.
std::string Hex(const unsigned char *p, size_t n)
{
    std::string out;
    char two[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(two, sizeof two, "%02x", p[i]);
        out += two;
    }
    return out;
}

// Reads the text two characters at a time. The test on text[i] comes first, so an odd last digit
// is dropped without reading past the end: "abc" gives {0xab}. A pair strtoul cannot fully read
// yields what it could: "1z" gives 0x01, "zz" gives 0.
std::vector<unsigned char> Unhex(const char *text)
{
    std::vector<unsigned char> out;
    for (size_t i = 0; text[i] != '\0' && text[i + 1] != '\0'; i += 2) {
        const char two[3] = {text[i], text[i + 1], '\0'};
        out.push_back(static_cast<unsigned char>(std::strtoul(two, nullptr, 16)));
    }
    return out;
}

// errno is printed only for a negative rc, the failure value of every call made here. Callers that
// make another call before Line put errno back first.
void Line(const char *op, long rc, const std::string &extra = "")
{
    std::printf("%s rc=%ld errno=%d%s\n", op, rc, rc < 0 ? errno : 0, extra.c_str());
}

// Prints the operations Mtd knows and returns 2, the usage status main also uses.
int MtdUsage()
{
    std::fprintf(stderr,
                 "usage: probe mtd DEV r|w|rw OP...\n"
                 "  info | erase S L | lock S L | unlock S L | setpart START LEN\n"
                 "  fis NAME ADDR LEN DATALEN | parts | format UNITS | partition U0,U1,..,U7\n"
                 "  seek OFF | seekend OFF | read N | write HEX | pread OFF N | pwrite OFF HEX\n");
    return 2;
}

// argv[0] is the device and argv[1] the mode; any mode other than "r" or "w" opens read-write. All
// operations share one descriptor, so a seek sets where a later read or write starts. Each
// operation consumes its own arguments from argv.
int Mtd(int argc, char **argv)
{
    if (argc < 2) return MtdUsage();
    const std::string mode = argv[1];
    const int flags = mode == "r" ? O_RDONLY : mode == "w" ? O_WRONLY : O_RDWR;
    owner::UniqueFd dev(::open(argv[0], flags | O_CLOEXEC));
    if (!dev) {
        Line("open", -1);
        return 1;
    }
    const int fd = dev.get();
    for (int i = 2; i < argc; ++i) {
        const std::string op = argv[i];
        // True when n more words follow the operation: with i = 2 and argc = 5, need(2) tests 4 <
        // 5.
        const auto need = [&](int n) { return i + n < argc; };
        errno = 0;
        if (op == "info") {
            VEMO_MTD_INFO info{};
            const int rc = ::ioctl(fd, VEMO_MEMGETINFO, &info);
            Line("info", rc,
                 " type=" + std::to_string(info.type) + " size=" + std::to_string(info.size) +
                     " erasesize=" + std::to_string(info.erasesize));
        } else if ((op == "erase" || op == "lock" || op == "unlock" || op == "setpart") && need(2)) {
            // The two numbers fill the struct's first two fields in declaration order, each cut to
            // 32 bits.
            VEMO_ERASE_INFO range{static_cast<uint32_t>(Num(argv[i + 1])), static_cast<uint32_t>(Num(argv[i + 2]))};
            // Only the four names tested above reach here, so anything that is not erase, lock or
            // unlock is setpart.
            const unsigned long request = op == "erase"  ? VEMO_MEMERASE
                                          : op == "lock" ? VEMO_MEMLOCK
                                          : op == "unlock" ? VEMO_MEMUNLOCK
                                                           : VEMO_MEMSETPARTSIZE;
            Line(op.c_str(), ::ioctl(fd, request, &range));
            i += 2;
        } else if (op == "fis" && need(4)) {
            FIS_ENTRY_INFO entry{};
            // %.15s keeps at most 15 characters of the name, and snprintf also stops at the
            // field's size, so the name always ends with a NUL inside the field.
            std::snprintf(entry.name, sizeof entry.name, "%.15s", argv[i + 1]);
            entry.flashAddress = static_cast<uint32_t>(Num(argv[i + 2]));
            entry.length = static_cast<uint32_t>(Num(argv[i + 3]));
            entry.dataLength = static_cast<uint32_t>(Num(argv[i + 4]));
            Line("fis", ::ioctl(fd, VEMO_MEMSETFISENTRY, &entry));
            i += 4;
        } else if (op == "parts") {
            // Sixteen zeroed words, read back as eight pairs printed "first/second"; a failed
            // request prints eight "0/0".
            uint32_t table[16] = {};
            const int rc = ::ioctl(fd, VEMO_MEMMSYSGETPARTS, table);
            std::string extra;
            for (int k = 0; k < 8; ++k) {
                extra += " " + std::to_string(table[2 * k]) + "/" + std::to_string(table[2 * k + 1]);
            }
            Line("parts", rc, extra);
        } else if (op == "format" && need(1)) {
            // The unit count goes in as the request's argument value itself, not through a
            // pointer.
            Line("format", ::ioctl(fd, VEMO_MEMMSYSFORMAT, Num(argv[i + 1])));
            i += 1;
        } else if (op == "partition" && need(1)) {
            // Reads up to eight comma-separated numbers, so "4,4,8" gives 4,4,8,0,0,0,0,0 and
            // words past the eighth are ignored. A character that is neither a digit nor a comma
            // leaves p in place, so every remaining slot is set to zero.
            uint32_t units[8] = {};
            char *p = argv[i + 1];
            for (int k = 0; k < 8 && *p != '\0'; ++k) {
                units[k] = static_cast<uint32_t>(std::strtoul(p, &p, 0));
                if (*p == ',') ++p;
            }
            Line("partition", ::ioctl(fd, VEMO_MEMMSYSPARTITION, units));
            i += 1;
        } else if ((op == "seek" || op == "seekend") && need(1)) {
            // strtol, unlike Num, keeps a minus sign, so "seekend -16" sets the position 16 bytes
            // before the end. The line shows the new offset, or -1.
            const off_t rc = ::lseek(fd, static_cast<off_t>(std::strtol(argv[i + 1], nullptr, 0)),
                                     op == "seek" ? SEEK_SET : SEEK_END);
            Line(op.c_str(), static_cast<long>(rc));
            i += 1;
        } else if (op == "read" && need(1)) {
            std::vector<unsigned char> buf(Num(argv[i + 1]));
            const ssize_t rc = ::read(fd, buf.data(), buf.size());
            // The lseek that reports the position may overwrite errno, so the read's errno is kept
            // and put back for Line. pos is the position after the read, and data holds only the
            // bytes actually read.
            const int e = errno;
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            errno = e;
            Line("read", rc, " pos=" + std::to_string(at) + " data=" + Hex(buf.data(), rc > 0 ? static_cast<size_t>(rc) : 0));
            i += 1;
        } else if (op == "write" && need(1)) {
            // The HEX word becomes the bytes to write (see Unhex). errno is kept across the
            // position lseek, as for read.
            const std::vector<unsigned char> bytes = Unhex(argv[i + 1]);
            const ssize_t rc = ::write(fd, bytes.data(), bytes.size());
            const int e = errno;
            const off_t at = ::lseek(fd, 0, SEEK_CUR);
            errno = e;
            Line("write", rc, " pos=" + std::to_string(at));
            i += 1;
        } else if (op == "pread" && need(2)) {
            // OFF comes first and N second; pread leaves the descriptor's position where it was.
            std::vector<unsigned char> buf(Num(argv[i + 2]));
            const ssize_t rc = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(Num(argv[i + 1])));
            Line("pread", rc, " data=" + Hex(buf.data(), rc > 0 ? static_cast<size_t>(rc) : 0));
            i += 2;
        } else if (op == "pwrite" && need(2)) {
            // Writes at OFF without moving the descriptor's position, so a later read or write
            // starts where the last seek, read or write left it.
            const std::vector<unsigned char> bytes = Unhex(argv[i + 2]);
            Line("pwrite", ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(Num(argv[i + 1]))));
            i += 2;
        } else {
            // An unknown word, or an operation short of its arguments, ends the run with the usage
            // status; the operations before it have already run and printed.
            dev.reset();
            return MtdUsage();
        }
        // Flushing after each operation sends each line out before the next request. Output going
        // to a pipe or file is then not held in stdio's buffer if a later request blocks or the
        // process ends abruptly.
        std::fflush(stdout);
    }
    return 0;
}

// One datagram socket carries both requests for every name, and each name gets one line. A failed
// flags request still goes on to the ethtool request. The function returns 1 only when the socket
// cannot be opened.
int Interfaces(int argc, char **argv)
{
    const owner::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) return 1;
    for (int i = 0; i < argc; ++i) {
        std::string line = argv[i];
        ifreq req{};
        // The name is cut to fit ifr_name and always ends with a NUL.
        std::snprintf(req.ifr_name, sizeof req.ifr_name, "%s", argv[i]);
        if (::ioctl(sock.get(), SIOCGIFFLAGS, &req) != 0) {
            line += " flags errno=" + std::to_string(errno);
        } else {
            std::string flags;
            // Only the set bits are named, in this order: a port that is up and enslaved shows
            // "flags=slave,up", and one with none of them shows "flags=".
            const std::pair<int, const char *> names[] = {{IFF_MASTER, "master"}, {IFF_SLAVE, "slave"}, {IFF_UP, "up"}};
            for (const auto &[bit, name] : names) {
                if (req.ifr_flags & bit) flags += (flags.empty() ? "" : ",") + std::string(name);
            }
            line += " flags=" + flags;
        }
        // ETHTOOL_GSET goes through ifr_data, which points at cmd. ifr_name still holds the name
        // from the flags request, so the same ifreq names the same interface.
        ethtool_cmd cmd{};
        cmd.cmd = ETHTOOL_GSET;
        req.ifr_data = reinterpret_cast<char *>(&cmd);
        if (::ioctl(sock.get(), SIOCETHTOOL, &req) != 0) {
            line += " ethtool errno=" + std::to_string(errno);
        } else {
            // ethtool_cmd_speed joins the speed and speed_hi halves into one value in Mbit/s.
            line += " speed=" + std::to_string(ethtool_cmd_speed(&cmd)) + " duplex=" + std::to_string(cmd.duplex);
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

// Printed when the first word after "fs" is not an operation name.
constexpr char FsUsage[] =
    "fs operations (each its own open and close):\n"
    "  write PATH TEXT      create or truncate, write TEXT\n"
    "  pwrite PATH OFF TEXT write TEXT at OFF of an existing file, in place\n"
    "  osync PATH TEXT      create or truncate with O_SYNC, write TEXT\n"
    "  fsync PATH           fsync of the file or folder\n"
    "  fdatasync PATH       fdatasync of the file or folder\n"
    "  rename FROM TO | link FROM TO | symlink TARGET PATH | unlink PATH\n"
    "  mkdir PATH | rmdir PATH | chmod PATH OCTAL | sync\n";

// op[0] is the name and the rest are its words; the count n includes the name. On failure it
// returns false with errno from the failing call, or EINVAL for an unknown name or a wrong word
// count.
bool FsOp(const std::vector<std::string> &op)
{
    const std::string &name = op[0];
    const size_t n = op.size();
    if ((name == "write" || name == "osync") && n == 3) {
        const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (name == "osync" ? O_SYNC : 0);
        owner::UniqueFd fd(::open(op[1].c_str(), flags, 0644));
        // A short write counts as failure. close is checked because it can report a write error of
        // its own; release hands the descriptor to close so UniqueFd does not close it a second
        // time.
        if (!fd || ::write(fd.get(), op[2].data(), op[2].size()) != static_cast<ssize_t>(op[2].size())) return false;
        return ::close(fd.release()) == 0;
    }
    if (name == "pwrite" && n == 4) {
        const owner::UniqueFd fd(::open(op[1].c_str(), O_WRONLY | O_CLOEXEC));
        // Opened without O_CREAT or O_TRUNC: the file must exist, and every byte outside the
        // written range stays. The offset is read with atol, in decimal.
        return fd && ::pwrite(fd.get(), op[3].data(), op[3].size(), std::atol(op[2].c_str())) ==
                         static_cast<ssize_t>(op[3].size());
    }
    if ((name == "fsync" || name == "fdatasync") && n == 2) {
        // A folder opens read-only too, so the same code syncs a folder as well as a file.
        const owner::UniqueFd fd(::open(op[1].c_str(), O_RDONLY | O_CLOEXEC));
        return fd && (name == "fsync" ? ::fsync(fd.get()) : ::fdatasync(fd.get())) == 0;
    }
    if (name == "rename" && n == 3) return ::rename(op[1].c_str(), op[2].c_str()) == 0;
    if (name == "link" && n == 3) return ::link(op[1].c_str(), op[2].c_str()) == 0;
    if (name == "symlink" && n == 3) return ::symlink(op[1].c_str(), op[2].c_str()) == 0;
    if (name == "unlink" && n == 2) return ::unlink(op[1].c_str()) == 0;
    if (name == "mkdir" && n == 2) return ::mkdir(op[1].c_str(), 0755) == 0;
    if (name == "rmdir" && n == 2) return ::rmdir(op[1].c_str()) == 0;
    // The mode is read in base 8: "644" gives 0644.
    if (name == "chmod" && n == 3) return ::chmod(op[1].c_str(), static_cast<mode_t>(std::strtol(op[2].c_str(), nullptr, 8))) == 0;
    if (name == "sync" && n == 1) {
        ::sync();
        // sync returns nothing, so this operation never fails.
        return true;
    }
    // Reached for an unknown name, or a known one with the wrong number of words; EINVAL gives the
    // caller's message a reason.
    errno = EINVAL;
    return false;
}

// The words of argv, split into operations at each operation name.
int Fs(int argc, char **argv)
{
    // An operation's own words may be any text: a name only starts an
    // operation where the last one has all its words.
    static const std::pair<const char *, size_t> kWords[] = {
        {"write", 3}, {"pwrite", 4}, {"osync", 3}, {"fsync", 2}, {"fdatasync", 2}, {"rename", 3}, {"link", 3},
        {"symlink", 3}, {"unlink", 2}, {"mkdir", 2}, {"rmdir", 2}, {"chmod", 3}, {"sync", 1}};
    // Each entry is an operation name followed by its words. All are built before any runs, so a
    // usage error runs nothing.
    std::vector<std::vector<std::string>> ops;
    for (int i = 0; i < argc; ++i) {
        bool isName = false;
        // The counts in kWords include the name itself.
        for (const auto &[k, words] : kWords) isName = isName || std::strcmp(argv[i], k) == 0;
        // An operation is complete once it has at least its count of words. Example: in "write a
        // write fsync a", "a" joins the first write. The second "write" joins it as its text,
        // because that operation has two words of its three. "fsync" then starts a new operation,
        // because the first now has three.
        bool lastComplete = ops.empty();
        if (!ops.empty()) {
            for (const auto &[k, words] : kWords) {
                if (ops.back()[0] == k && ops.back().size() >= words) lastComplete = true;
            }
        }
        if (isName && lastComplete) {
            ops.push_back({argv[i]});
        } else if (!ops.empty()) {
            // A word that is not a name joins the last operation even past its count; FsOp then
            // rejects it with EINVAL, as for "sync now".
            ops.back().push_back(argv[i]);
        } else {
            // The first word is not an operation name.
            std::fputs(FsUsage, stderr);
            return 2;
        }
    }
    for (const auto &op : ops) {
        // Operations run in order and stop at the first failure; nothing is printed on success.
        if (!FsOp(op)) {
            std::fprintf(stderr, "probe fs: %s %s: %s\n", op[0].c_str(), op.size() > 1 ? op[1].c_str() : "",
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Each command needs its exact word count, and anything else falls through to the usage line and
// status 2. mtd checks its own count.
int main(int argc, char **argv)
{
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "layout" && argc == 2) {
        // The word is preset, so a call that never writes it shows the preset value.
        uint32_t word = 0xdeadbeef;
        const long rc = ::syscall(401, &word);
        std::printf("rc=%ld errno=%d word=%u\n", rc, rc == 0 ? 0 : errno, word);
        return 0;
    }
    if (what == "buffer" && argc == 3) {
        // The argument goes in as a number, read in decimal.
        const long rc = ::syscall(405, std::atol(argv[2]));
        std::printf("rc=%ld errno=%d\n", rc, rc == 0 ? 0 : errno);
        return 0;
    }
    if (what == "pid" && argc == 2) {
        // Compares the raw system call's answer with the C library's getpid.
        std::printf("%s\n", ::syscall(SYS_getpid) == ::getpid() ? "same" : "differs");
        return 0;
    }
    if (what == "uptime" && argc == 2) {
        struct sysinfo viaLibrary {};
        struct sysinfo viaSyscall {};
        // Each path fills its own struct; if either fails, the probe prints errno and returns 1.
        if (::sysinfo(&viaLibrary) != 0 || ::syscall(SYS_sysinfo, &viaSyscall) != 0) {
            std::printf("rc=-1 errno=%d\n", errno);
            return 1;
        }
        std::printf("sysinfo=%ld syscall=%ld\n", viaLibrary.uptime, viaSyscall.uptime);
        return 0;
    }
    if (what == "boot-clock" && argc == 3) {
        // An absolute boot-clock time of N whole seconds.
        const timespec until{std::atol(argv[2]), 0};
        int rc = 0;
        // clock_nanosleep returns its error number instead of setting errno. With TIMER_ABSTIME, a
        // retry after a signal waits for the same moment, not longer, and a time already past
        // returns at once.
        while ((rc = ::clock_nanosleep(CLOCK_BOOTTIME, TIMER_ABSTIME, &until, nullptr)) == EINTR) {
        }
        return rc == 0 ? 0 : 1;
    }
    if (what == "md" && argc == 3) return Md(argv[2]);
    // Passes the words after "mtd"; Mtd itself rejects fewer than two.
    if (what == "mtd") return Mtd(argc - 2, argv + 2);
    if (what == "if" && argc > 2) return Interfaces(argc - 2, argv + 2);
    if (what == "fs" && argc > 2) return Fs(argc - 2, argv + 2);
    std::fprintf(stderr,
                 "usage: probe layout | buffer ARG | pid | uptime | boot-clock N | md PATH | mtd DEV MODE OP...\n"
                 "       | if NAME... | fs OP...\n");
    return 2;
}
