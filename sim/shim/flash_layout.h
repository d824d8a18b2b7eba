// The simulated NOR flash of a virtual appliance, as both sides see it: the
// preloaded library (which answers the MTD devices inside the appliance) and
// the host side (sim/flash.h: creating the flash, powering it on before a
// run, reading it back in tests). Header-only and free of the C++ runtime,
// because the preloaded library may not pull it in.
//
// A root's flash is two files:
//   .vemosim/flash.img    the flash's bytes, byte 0 at the flash's base address
//   .vemosim/flash.state  a FlashState record: what the kernel keeps in memory
//                         (the device map, the block lock bits, the fault
//                         counters of the run) plus the whole-flash unit
//                         table, which that kernel keeps on the flash itself
// Every program of the appliance works on these files under an exclusive
// flock of the state file, so the updater and the dd it starts see one flash.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vemosim::flash {

// Seen from inside the appliance; the host side prefixes the root.
inline constexpr char kImagePath[] = "/.vemosim/flash.img";
inline constexpr char kStatePath[] = "/.vemosim/flash.state";

inline constexpr int kMaxDevices = 8;
inline constexpr uint32_t kMaxBlocks = 1024;
inline constexpr uint32_t kFisEntrySize = 256;
inline constexpr uint32_t kFisNameSize = 16;
// The whole-flash layout: 967 units of 16 KiB, eight partitions back to back.
inline constexpr uint32_t kUnitSize = 16384;
inline constexpr uint32_t kUnits = 967;

enum Model : uint32_t {
    kStandard = 0,
    kJunior = 1,
    kMSys = 2,
};

// Where a partition lies when the flash leaves the factory: its name (as in
// the FIS directory), flash address, length and the data length of the image
// the factory writes. Row i is device "/dev/mtd<i>".
struct Place {
    const char *name;
    uint32_t address;
    uint32_t length;
    uint32_t dataLength;
};

struct Geometry {
    uint32_t base;       // flash address of the image's first byte
    uint32_t size;       // bytes
    uint32_t eraseSize;  // erase block
    int count;           // partitions (= device nodes)
    Place rows[kMaxDevices];
};

// 2 MiB at the top of the address space, where the junior boot loader's
// directory puts its six partitions. The block between "RedBoot Config"
// and "RedBoot" belongs to no partition.
inline constexpr Geometry kJuniorGeometry = {
    0xFFE00000u,
    0x200000u,
    0x10000u,
    6,
    {
        {"RedBoot", 0xFFF00000u, 0x40000u, 0x3A448u},
        {"zImage", 0xFFE00000u, 0xD0000u, 0xC5EDAu},
        {"rd.gz", 0xFFF40000u, 0xB0000u, 0xAEE2Cu},
        {"vendor", 0xFFED0000u, 0x10000u, 0x10000u},
        {"RedBoot Config", 0xFFEE0000u, 0x10000u, 0x10000u},
        {"FIS Directory", 0xFFFF0000u, 0x10000u, 0x600u},
    },
};

// 16 MiB. The four partitions the patch plan may grow, shrink and shift
// (RedBoot, zImage, rd.gz, AllLib.tgz) lie back to back in that order from
// the bottom, so that shifting in table order moves each into the space its
// neighbour gave up; the four fixed ones follow, the directory in the last
// block as the boot loader expects it.
inline constexpr Geometry kStandardGeometry = {
    0xFF000000u,
    0x1000000u,
    0x10000u,
    8,
    {
        {"RedBoot", 0xFF000000u, 0x40000u, 0x3A448u},
        {"zImage", 0xFF040000u, 0x200000u, 0x15D2A4u},
        {"rd.gz", 0xFF240000u, 0x400000u, 0x2E0F10u},
        {"AllLib.tgz", 0xFF640000u, 0x980000u, 0x7B2C40u},
        {"vendor", 0xFFFC0000u, 0x10000u, 0x10000u},
        {"vemocfg", 0xFFFD0000u, 0x10000u, 0x6000u},
        {"RedBoot Config", 0xFFFE0000u, 0x10000u, 0x1000u},
        {"FIS Directory", 0xFFFF0000u, 0x10000u, 0x800u},
    },
};

// 967 units; addresses count from 0. Unit counts 16, 128, 256, 551, 4, 4, 4, 4.
inline constexpr Geometry kMSysGeometry = {
    0u,
    kUnits * kUnitSize,
    kUnitSize,
    8,
    {
        {"RedBoot", 0x0u, 16 * kUnitSize, 0x3A448u},
        {"zImage", 0x40000u, 128 * kUnitSize, 0x15D2A4u},
        {"rd.gz", 0x240000u, 256 * kUnitSize, 0x2E0F10u},
        {"AllLib.tgz", 0x640000u, 551 * kUnitSize, 0x7B2C40u},
        {"vendor", 0xEDC000u, 4 * kUnitSize, 0x10000u},
        {"vemocfg", 0xEEC000u, 4 * kUnitSize, 0x6000u},
        {"RedBoot Config", 0xEFC000u, 4 * kUnitSize, 0x1000u},
        {"FIS Directory", 0xF0C000u, 4 * kUnitSize, 0x800u},
    },
};

constexpr const Geometry &GeometryOf(uint32_t model)
{
    return model == kJunior ? kJuniorGeometry : model == kMSys ? kMSysGeometry : kStandardGeometry;
}

// One device node's current place (start is a flash address).
struct Device {
    char name[kFisNameSize];
    uint32_t start;
    uint32_t length;
};

inline constexpr char kStateMagic[8] = {'V', 'E', 'M', 'O', 'F', 'L', 'S', 'H'};
inline constexpr uint32_t kStateVersion = 1;

// The state file's record, in this machine's byte order. Fields marked
// "run" are reset when the appliance is powered on (before every run).
struct FlashState {
    char magic[8];
    uint32_t version;
    uint32_t model;
    uint32_t base;
    uint32_t size;
    uint32_t eraseSize;
    uint32_t count;
    // run: the device map, rebuilt from the flash at power-on.
    Device devices[kMaxDevices];
    // Whole-flash layout only, kept across runs: units per partition and
    // the bytes of each up to the end of the last write into it.
    uint32_t units[kMaxDevices];
    uint32_t dataLength[kMaxDevices];
    // run: counters of the fault injection and the power cut.
    uint64_t bytesWritten;
    uint32_t erases[kMaxDevices];
    uint32_t writeFaultHits[kMaxDevices];
    uint32_t flipHits[kMaxDevices];
    uint32_t fisUpdates[kMaxDevices];
    // run: 1 = the erase block is locked. The appliance's boot loader
    // leaves every block locked, so power-on locks them all.
    uint8_t locked[kMaxBlocks];
};

static_assert(sizeof(FlashState) % 8 == 0, "no tail padding that differs between compilers");

inline uint32_t GetBE32(const unsigned char *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline void PutBE32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

// Offsets within a 256-byte big-endian RedBoot directory entry.
inline constexpr uint32_t kFisFlash = 16;
inline constexpr uint32_t kFisMem = 20;
inline constexpr uint32_t kFisLength = 24;
inline constexpr uint32_t kFisEntry = 28;
inline constexpr uint32_t kFisDataLength = 32;

}  // namespace vemosim::flash
