// The simulated NOR flash of a virtual appliance, from outside: made by
// `appliance create`, powered on by the runner before every run, read back
// by `appliance flash` and by tests. Inside the appliance the preloaded
// library serves it as "/dev/mtd0".."/dev/mtd7" (sim/shim/mtd_device.cpp);
// docs/appliance.md describes the geometry, the state file and the faults.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "root_layout.h"
#include "shim/flash_layout.h"

namespace sim {

// One 256-byte directory entry, decoded.
struct FisEntry {
    std::string name;
    uint32_t address = 0;
    uint32_t memAddress = 0;
    uint32_t length = 0;
    uint32_t entryPoint = 0;
    uint32_t dataLength = 0;
    bool operator==(const FisEntry &) const = default;
};

// The layout a model's flash leaves the factory with.
const vemosim::flash::Geometry &FlashGeometry(Model model);

// Writes the flash image, its state and the device nodes into a root
// (called by CreateRoot). Returns an empty string or an error message.
std::string CreateFlash(const std::string &root, Model model, int rootBuild, const FlashOptions &options);

// Power-on before a run: the device map comes from the flash (the directory,
// or the whole-flash unit table), every block is locked, the fault counters
// start again. Nothing happens to a root without a flash.
std::string PowerOnFlash(const std::string &root);

std::string FlashImagePath(const std::string &root);
std::string FlashStatePath(const std::string &root);

// A root's flash as it is now on disk.
class Flash {
public:
    // Throws std::runtime_error when the root has no readable flash.
    explicit Flash(const std::string &root);

    Model model() const;
    uint32_t base() const { return state_.base; }
    uint32_t size() const { return state_.size; }
    uint32_t eraseSize() const { return state_.eraseSize; }

    // The partitions as the flash describes them: the FIS directory's
    // entries up to its end marker, or the whole-flash unit table (names of
    // the standard layout, addresses from 0).
    std::vector<FisEntry> Directory() const;
    std::optional<FisEntry> Entry(std::string_view name) const;

    // Bytes at flash addresses; throws when the range leaves the flash.
    std::string Bytes(uint32_t address, uint32_t length) const;
    // A partition named in the directory: all of it, or its data.
    std::string Partition(std::string_view name) const;
    std::string Data(std::string_view name) const;

    // The kernel's device map of the last run (start is a flash address).
    std::vector<vemosim::flash::Device> Devices() const;
    bool Locked(uint32_t address) const;
    uint64_t BytesWritten() const { return state_.bytesWritten; }
    const vemosim::flash::FlashState &state() const { return state_; }

private:
    std::string image_;
    vemosim::flash::FlashState state_{};
};

// Writes bytes into the image as they are (no NOR rules): for tests that
// prepare a flash. Throws when the range leaves the flash.
void WriteFlashBytes(const std::string &root, uint32_t address, std::string_view bytes);

// Decodes a directory block: entries up to the first whose first byte is 0xFF.
std::vector<FisEntry> ParseFisDirectory(std::string_view block);
// Encodes one 256-byte entry (checksums and reserved bytes zero).
std::string EncodeFisEntry(const FisEntry &entry);

// CRC-32 (the zlib polynomial) of bytes.
uint32_t Crc32(std::string_view bytes);

// What `appliance flash ROOT` prints; empty with *error set when the root
// has no flash.
std::string FlashReport(const std::string &root, std::string *error);

// Faults of the next runs, as settings lines (docs/appliance.md, flash.*).
struct FlashFaults {
    // Partition name -> attempts ("0,2", "*").
    std::vector<std::pair<std::string, std::string>> eraseFail;
    // Partition name -> byte offset in the partition and attempts.
    std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>> writeFail;
    std::vector<std::pair<std::string, std::pair<uint32_t, std::string>>> flipBit;
    std::vector<std::pair<std::string, std::string>> fisFail;
    std::optional<uint64_t> powerCutAfter;
};
std::string FaultSettings(const FlashFaults &faults);
// Appends them to the root's settings (a later line of a key wins).
void AddFlashFaults(const std::string &root, const FlashFaults &faults);

}  // namespace sim
