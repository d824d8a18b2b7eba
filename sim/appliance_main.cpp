// sim/appliance: create virtual appliance roots and update packages, and run
// programs inside the roots. Every option is described in docs/appliance.md.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "flash.h"
#include "package.h"
#include "root_layout.h"
#include "sandbox.h"
#include "shim/config.h"

namespace {

constexpr char kCreateUsage[] =
    "usage: appliance create ROOT [--model standard|junior|msys] [--unique ID] [--build N] [--major N]\n"
    "           [--hw-version TEXT] [--ramdisk] [--whole-flash] [--driver-buffer ok|enosys|errno:N]\n"
    "           [--eth0-mtu N] [--eth-speed N] [--bond none|802.3ad|balance-alb|active-backup]\n"
    "           [--raid] [--raid-level N] [--raid-disks N] [--raid-size-kib N]\n"
    "           [--raid-stopped] [--part1-sectors N] [--part3-start N] [--disk-sectors N]\n"
    "           [--no-flash] [--flash-build N] [--flash-data NAME=SIZE]...\n"
    "           [--fis-directory good|build284|erased] [--accounts none|local|domain] [--old-config]\n"
    "  makes a fresh appliance root at ROOT (which must not exist or be empty)\n";
constexpr char kPackageUsage[] =
    "usage: appliance package DIR --unique ID --build N [--model standard|junior|msys] [--major N]\n"
    "           [--extractsize KIB] [--image NAME=SIZE]...\n"
    "  writes an update package into DIR; NAME is a partition of the model's flash (zImage, rd.gz,\n"
    "  \"RedBoot Config\", ...) or its image file (rd.bin, RedBoot.msys, ...); SIZE in bytes, k or m after\n"
    "  it for KiB or MiB; the model defaults to junior for an ID ending in _junior, else standard\n";
constexpr char kRunUsage[] =
    "usage: appliance run ROOT [--uptime SECONDS] [--net] [--env NAME=VALUE]... -- PROGRAM [ARGS...]\n"
    "  runs PROGRAM inside ROOT and passes its exit status through (125: the sandbox failed)\n";
constexpr char kFlashUsage[] =
    "usage: appliance flash ROOT\n"
    "  prints the root's flash directory with the CRC-32 of every partition\n";

// A usage error: the command's usage on standard error.
int Usage(const char *usage)
{
    std::fputs(usage, stderr);
    // Every usage error exits with 2, which keeps it apart from Report's 1 for a failed operation
    // and from Run's 125 for a failed sandbox.
    return 2;
}

// Prints the usage of all four commands. The exit status depends on the stream: 0 when help was
// asked for on standard output, 2 when the usage is written to standard error because the command
// line was wrong.
int UsageOfAll(FILE *out)
{
    for (const char *usage : {kCreateUsage, kPackageUsage, kRunUsage, kFlashUsage}) std::fputs(usage, out);
    std::fputs("  (docs/appliance.md describes every option)\n", out);
    return out == stdout ? 0 : 2;
}

// "--help" or "-h" among the command's own words (those of run stop at
// "--": what follows belongs to the program).
bool AsksForHelp(const std::vector<std::string> &args)
{
    // For run, the search stops at "--", so in "run ROOT -- prog --help" the "--help" goes to the
    // program. In the other commands, "--" also ends the search. The ROOT position is checked too,
    // so "create --help" counts as a request for help.
    for (const std::string &a : args) {
        if (a == "--") return false;
        if (a == "--help" || a == "-h") return true;
    }
    return false;
}

// Walks the options after the command's first argument.
class Options {
public:
    // Holds a reference to the argument vector, so that vector must outlive the walker. Next does
    // no bounds check: every caller tests More, or that args is not empty, before calling it.
    explicit Options(const std::vector<std::string> &args) : args_(args) {}
    bool More() const { return at_ < args_.size(); }
    const std::string &Next() { return args_[at_++]; }
    // The value of the option just taken; false when there is none.
    bool Value(std::string *out)
    {
        // Fails when the option is the last word. For example, a trailing "--model" with no value
        // makes the option invalid.
        if (!More()) return false;
        *out = Next();
        return true;
    }
    bool Number(long long *out, long long min, long long max)
    {
        std::string text;
        // Both bounds are inclusive. With min 68 and max 65535, "--eth0-mtu 67" fails the range
        // check and becomes a usage error.
        return Value(&text) && vemosim::ParseInteger(text.c_str(), out) && *out >= min && *out <= max;
    }
    template <typename T>
    bool Number(T *out, long long min, long long max)
    {
        // The range is checked on the long long before the cast, so the value stored in T is
        // always one the caller accepted. A long long target picks the non-template overload
        // instead.
        long long n = 0;
        if (!Number(&n, min, max)) return false;
        *out = static_cast<T>(n);
        return true;
    }
    // The index of the next unread word. After Run's loop breaks on "--", position() - 1 is the
    // index of that "--".
    size_t position() const { return at_; }

private:
    const std::vector<std::string> &args_;
    size_t at_ = 0;
};

// The largest 32-bit signed value, used as the upper bound for build numbers, versions, uptime and
// flash builds.
constexpr long long kMaxInt = 2147483647LL;
// The largest 32-bit unsigned value, used as the upper bound for disk sector counts.
constexpr long long kMaxSectors = 0xFFFFFFFFLL;

// Operations report success as an empty error text. That becomes 0; any other text is printed with
// an "appliance: " prefix and becomes 1.
int Report(const std::string &error)
{
    if (error.empty()) return 0;
    std::fprintf(stderr, "appliance: %s\n", error.c_str());
    return 1;
}

// Leaves *model unchanged and returns false for any other word. The match is case-sensitive.
bool ParseModel(const std::string &text, sim::Model *model)
{
    if (text == "standard") {
        *model = sim::Model::kStandard;
    } else if (text == "junior") {
        *model = sim::Model::kJunior;
    } else if (text == "msys") {
        *model = sim::Model::kMSys;
    } else {
        return false;
    }
    return true;
}

// Declared here because Create uses it before its definition below.
bool ParseImage(const std::string &text, std::pair<std::string, uint64_t> *out);

int Create(const std::vector<std::string> &args)
{
    // args[0] is ROOT and is never read as an option. Flash is on by default and is turned off
    // only by --no-flash. The loop stops at the first invalid or unknown option.
    if (args.empty()) return Usage(kCreateUsage);
    Options opt(args);
    const std::string root = opt.Next();
    sim::CreateOptions o;
    o.fixtures = sim::DefaultFixtures();
    o.flash.enabled = true;
    bool ok = true;
    while (ok && opt.More()) {
        const std::string name = opt.Next();
        std::string text;
        if (name == "--model") {
            ok = opt.Value(&text) && ParseModel(text, &o.model);
        } else if (name == "--unique") {
            ok = opt.Value(&o.unique) && !o.unique.empty();
        } else if (name == "--build") {
            ok = opt.Number(&o.buildNumber, 0, kMaxInt);
        } else if (name == "--major") {
            ok = opt.Number(&o.majorVersion, 0, kMaxInt);
        } else if (name == "--hw-version") {
            // An empty value is accepted as the hardware version text.
            ok = opt.Value(&text);
            o.hwVersion = text;
        } else if (name == "--ramdisk") {
            o.ramdisk = true;
        } else if (name == "--whole-flash") {
            o.wholeFlash = true;
        } else if (name == "--driver-buffer") {
            ok = opt.Value(&text) && vemosim::ParseOutcome(text.c_str(), &o.driverBufferErrno);
        } else if (name == "--eth0-mtu") {
            int mtu = 0;
            ok = opt.Number(&mtu, 68, 65535);
            // If the range check fails, the 0 stored here is never used: the loop ends and the
            // command returns its usage.
            o.eth0Mtu = mtu;
        } else if (name == "--eth-speed") {
            int speed = 0;
            ok = opt.Number(&speed, 1, 1000000);
            o.ethSpeed = speed;
        } else if (name == "--bond") {
            ok = opt.Value(&text);
            if (text == "none") {
                o.bond = sim::Bond::kNone;
            } else if (text == "802.3ad") {
                o.bond = sim::Bond::k8023ad;
            } else if (text == "balance-alb") {
                o.bond = sim::Bond::kAlb;
            } else if (text == "active-backup") {
                o.bond = sim::Bond::kActiveBackup;
            } else {
                ok = false;
            }
        } else if (name == "--raid") {
            o.raid.enabled = true;
        } else if (name == "--raid-level") {
            // The lowest accepted level is -1.
            ok = opt.Number(&o.raid.level, -1, 10);
        } else if (name == "--raid-disks") {
            ok = opt.Number(&o.raid.disks, 1, 26);
        } else if (name == "--raid-size-kib") {
            uint64_t kib = 0;
            // Caps the size at 1 << 40 KiB.
            ok = opt.Number(&kib, 0, 1LL << 40);
            o.raid.sizeKib = kib;
        } else if (name == "--raid-stopped") {
            o.raid.stopped = true;
        } else if (name == "--part1-sectors") {
            ok = opt.Number(&o.disk.part1Sectors, 1, kMaxSectors);
        } else if (name == "--part3-start") {
            ok = opt.Number(&o.disk.part3Start, 1, kMaxSectors);
        } else if (name == "--disk-sectors") {
            ok = opt.Number(&o.disk.diskSectors, 1, kMaxSectors);
        } else if (name == "--no-flash") {
            o.flash.enabled = false;
        } else if (name == "--flash-build") {
            int build = 0;
            ok = opt.Number(&build, 0, kMaxInt);
            o.flash.buildNumber = build;
        } else if (name == "--flash-data") {
            std::pair<std::string, uint64_t> data;
            // ParseImage allows up to 2^32 units, so this check narrows the result to 32 bits.
            // "x=4m" passes as 4194304, but "x=4294967296" fails.
            ok = opt.Value(&text) && ParseImage(text, &data) && data.second <= 0xFFFFFFFFu;
            o.flash.dataLengths.emplace_back(data.first, static_cast<uint32_t>(data.second));
        } else if (name == "--fis-directory") {
            ok = opt.Value(&text);
            if (text == "good") {
                o.flash.directory = sim::FisDirectory::kGood;
            } else if (text == "build284") {
                o.flash.directory = sim::FisDirectory::kBuild284;
            } else if (text == "erased") {
                o.flash.directory = sim::FisDirectory::kErased;
            } else {
                ok = false;
            }
        } else if (name == "--old-config") {
            o.oldConfig = true;
        } else if (name == "--accounts") {
            ok = opt.Value(&text);
            if (text == "none") {
                o.accounts = sim::Accounts::kNone;
            } else if (text == "local") {
                o.accounts = sim::Accounts::kLocal;
            } else if (text == "domain") {
                o.accounts = sim::Accounts::kDomainMember;
            } else {
                ok = false;
            }
        } else {
            ok = false;
        }
    }
    if (!ok) return Usage(kCreateUsage);
    // Only a complete, valid option list reaches CreateRoot; its error text decides whether the
    // exit status is 0 or 1.
    return Report(sim::CreateRoot(root, o));
}

// "NAME=SIZE": SIZE in bytes, or KiB/MiB with a k or m after it.
bool ParseImage(const std::string &text, std::pair<std::string, uint64_t> *out)
{
    // rfind splits at the last '=', so the name may contain '='. For "RedBoot Config=64k", the
    // name is "RedBoot Config" and the size is 64 * 1024 = 65536. An empty name (eq == 0) is
    // rejected.
    const size_t eq = text.rfind('=');
    if (eq == std::string::npos || eq == 0) return false;
    std::string size = text.substr(eq + 1);
    uint64_t unit = 1;
    if (!size.empty() && (size.back() == 'k' || size.back() == 'K')) unit = 1024;
    if (!size.empty() && (size.back() == 'm' || size.back() == 'M')) unit = 1024 * 1024;
    // Only one trailing suffix letter is removed. Whatever is left must parse as a plain integer.
    if (unit != 1) size.pop_back();
    long long n = 0;
    // n is at most 2^32, so even with the MiB unit the product stays below 2^53 and fits in
    // uint64_t.
    if (!vemosim::ParseInteger(size.c_str(), &n) || n < 0 || n > (1LL << 32)) return false;
    *out = {text.substr(0, eq), static_cast<uint64_t>(n) * unit};
    return true;
}

const char *ModelName(sim::Model model)
{
    // Any model other than junior or msys is named "standard".
    return model == sim::Model::kJunior ? "junior" : model == sim::Model::kMSys ? "msys" : "standard";
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

int Package(const std::vector<std::string> &args)
{
    // args[0] is DIR. --unique and --build are required; their presence is checked after the loop,
    // at the usage test.
    if (args.empty()) return Usage(kPackageUsage);
    Options opt(args);
    const std::string dir = opt.Next();
    sim::PackageOptions o;
    std::optional<sim::Model> model;
    bool ok = true;
    bool haveBuild = false;
    while (ok && opt.More()) {
        const std::string name = opt.Next();
        std::string text;
        if (name == "--unique") {
            ok = opt.Value(&o.unique) && !o.unique.empty();
        } else if (name == "--build") {
            // haveBuild records whether a valid --build was seen, for the check after the loop.
            ok = haveBuild = opt.Number(&o.buildNumber, 0, kMaxInt);
        } else if (name == "--model") {
            sim::Model m{};
            ok = opt.Value(&text) && ParseModel(text, &m);
            model = m;
        } else if (name == "--major") {
            ok = opt.Number(&o.majorVersion, 0, kMaxInt);
        } else if (name == "--extractsize") {
            ok = opt.Number(&o.extractSizeKib, 0, 1LL << 40);
        } else if (name == "--image") {
            std::pair<std::string, uint64_t> image;
            ok = opt.Value(&text) && ParseImage(text, &image);
            o.images.push_back(image);
        } else {
            ok = false;
        }
    }
    if (!ok || o.unique.empty() || !haveBuild) return Usage(kPackageUsage);
    // The updater looks for image files by their own names: a partition
    // name stands for its file, anything else would be a file it never reads.
    const sim::Model layout =
        model.value_or(EndsWith(o.unique, "_junior") ? sim::Model::kJunior : sim::Model::kStandard);
    // Each image name is replaced in place by the file name it maps to. If any name does not map,
    // the command fails with exit 2 and lists the valid names for the layout, before anything is
    // written.
    for (auto &image : o.images) {
        const std::string file = sim::PackageFileName(layout, image.first);
        if (file.empty()) {
            std::fprintf(stderr,
                         "appliance: package: --image %s: not a partition or image file of the %s layout (%s)\n",
                         image.first.c_str(), ModelName(layout), sim::PackageNames(layout).c_str());
            return 2;
        }
        image.first = file;
    }
    return Report(sim::CreatePackage(dir, o));
}

int FlashCommand(const std::vector<std::string> &args)
{
    // Accepts exactly one word, ROOT. The report is printed only when FlashReport set no error.
    if (args.size() != 1) return Usage(kFlashUsage);
    std::string error;
    const std::string report = sim::FlashReport(args[0], &error);
    if (!error.empty()) return Report(error);
    std::fputs(report.c_str(), stdout);
    return 0;
}

int Run(const std::vector<std::string> &args)
{
    if (args.empty()) return Usage(kRunUsage);
    Options opt(args);
    const std::string root = opt.Next();
    sim::RunOptions options;
    bool ok = true;
    while (ok && opt.More()) {
        const std::string name = opt.Next();
        // Breaking here leaves the cursor just after "--", so everything from there on is the
        // program and its arguments.
        if (name == "--") break;
        if (name == "--uptime") {
            long uptime = 0;
            ok = opt.Number(&uptime, 0, kMaxInt);
            options.uptimeSeconds = uptime;
        } else if (name == "--env") {
            std::string text;
            // A variable without '=' is a usage error.
            ok = opt.Value(&text) && text.find('=') != std::string::npos;
            options.environment.push_back(text);
        } else if (name == "--net") {
            options.privateNetwork = true;
        } else {
            ok = false;
        }
    }
    // The loop must have ended on "--" and at least one word must follow it. For "run R --net --
    // /bin/sh -c x", position() is 3 and the program is args[3..]. If the options run out without
    // a "--", args[position() - 1] is the last option and the command returns its usage.
    if (!ok || !opt.More() || args[opt.position() - 1] != "--") return Usage(kRunUsage);
    const std::vector<std::string> program(args.begin() + static_cast<long>(opt.position()), args.end());
    const int rc = sim::RunProgram(root, program, options);
    // A negative result from RunProgram means the sandbox failed and is reported as 125. Any other
    // result is the program's own exit status.
    return rc < 0 ? 125 : rc;
}

}  // namespace

int main(int argc, char **argv)
{
    // With no command at all, every usage is printed to standard error with exit 2.
    if (argc < 2) return UsageOfAll(stderr);
    const std::string command = argv[1];
    const std::vector<std::string> args(argv + 2, argv + argc);
    // Each entry pairs a command word with its usage text, which is printed for --help, and its
    // handler.
    const struct {
        const char *name;
        const char *usage;
        int (*run)(const std::vector<std::string> &);
    } commands[] = {
        {"create", kCreateUsage, Create},
        {"package", kPackageUsage, Package},
        {"run", kRunUsage, Run},
        {"flash", kFlashUsage, FlashCommand},
    };
    for (const auto &c : commands) {
        if (command != c.name) continue;
        // Help is checked before the handler runs. "create --help" prints only create's usage to
        // standard output and exits with 0.
        if (AsksForHelp(args)) {
            std::fputs(c.usage, stdout);
            return 0;
        }
        return c.run(args);
    }
    // The help words print every usage to standard output with exit 0. An unknown command prints
    // the same text to standard error with exit 2.
    if (command == "--help" || command == "-h" || command == "help") return UsageOfAll(stdout);
    return UsageOfAll(stderr);
}
