/*
 * Simulates the appliance's flash as two files under a root: a raw image of the whole chip and a
 * fixed-size binary FlashState with geometry, device map, block locks and counters. CreateFlash
 * builds both from a model's geometry, fills the partitions and, except on the whole-flash layout,
 * a FIS directory in the last row's block, then derives the boot device map and creates empty mtd
 * device nodes. PowerOnFlash recomputes that map and resets counters and locks, and Flash loads
 * both files for read-only queries, so each needs a prior CreateFlash. FlashReport,
 * WriteFlashBytes and AddFlashFaults read, patch or configure an existing flash.
 */
#include "flash.h"

#include <strings.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "package.h"
#include "shim/config.h"

namespace fs = std::filesystem;
using namespace vemosim::flash;

namespace sim {
namespace {

// Maps the enum onto the numeric code stored in FlashState; kStandard and any value outside the
// enum fall through to kStandard.
uint32_t ModelCode(Model model)
{
    switch (model) {
    case Model::kJunior:
        return kJunior;
    case Model::kMSys:
        return kMSys;
    case Model::kStandard:
        break;
    }
    return kStandard;
}

bool ReadWhole(const std::string &path, std::string *out)
{
    // Binary mode and a copy through rdbuf keep every byte; false comes only from a file that
    // cannot be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

bool WriteWhole(const std::string &path, std::string_view bytes)
{
    // Truncates any previous content; the state after close turns a failed open or write into
    // false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

std::string ReadState(const std::string &root, FlashState *state)
{
    std::string bytes;
    if (!ReadWhole(FlashStatePath(root), &bytes)) return "cannot read " + FlashStatePath(root);
    // The state file is the raw struct, so its size must equal sizeof(FlashState) before the bytes
    // are copied in.
    if (bytes.size() != sizeof(FlashState)) return FlashStatePath(root) + " is not a flash state";
    std::memcpy(state, bytes.data(), sizeof *state);
    // Errors come back as text, success as an empty string; a nonzero erase size matters because
    // Locked and Mappable divide by it, and count bounds what Devices copies.
    if (std::memcmp(state->magic, kStateMagic, sizeof state->magic) != 0 || state->version != kStateVersion ||
        state->count > static_cast<uint32_t>(kMaxDevices) || state->eraseSize == 0) {
        return FlashStatePath(root) + " is not a flash state";
    }
    return {};
}

std::string WriteState(const std::string &root, const FlashState &state)
{
    // The struct's in-memory bytes are the file format, so ReadState accepts the file only while
    // FlashState keeps the same size.
    const std::string bytes(reinterpret_cast<const char *>(&state), sizeof state);
    return WriteWhole(FlashStatePath(root), bytes) ? std::string() : "cannot write " + FlashStatePath(root);
}

void SetName(Device &d, const char *name)
{
    // Zero-fills first and copies at most sizeof name - 1 bytes, so a long name is cut and the
    // field always ends in a NUL.
    std::memset(d.name, 0, sizeof d.name);
    std::memcpy(d.name, name, std::min(std::strlen(name), sizeof d.name - 1));
}

// A range the kernel can map a device onto: whole blocks inside the flash.
bool Mappable(const FlashState &s, uint32_t address, uint32_t length)
{
    // With base 0x10000000 and erase size 0x20000, 0x10020000+0x40000 passes while a length of
    // 0x30000 or an address of 0x10010000 fails; the 64-bit sum keeps a range near 4 GiB from
    // wrapping past the end check.
    return length > 0 && address % s.eraseSize == 0 && length % s.eraseSize == 0 && address >= s.base &&
           uint64_t{address} + length <= uint64_t{s.base} + s.size;
}

// The kernel's device map at boot. On the RedBoot layouts each device is the
// directory entry of its partition's name, as the boot loader left it; a
// partition the directory lacks (or places outside the flash) keeps the
// built-in place. The whole-flash kernel lays its unit table out.
void BootMap(FlashState &s, const std::string &image)
{
    // Every device starts at its geometry row's built-in place; the steps below move only devices
    // whose place they can determine.
    const Geometry &g = GeometryOf(s.model);
    for (int i = 0; i < g.count; ++i) {
        SetName(s.devices[i], g.rows[i].name);
        s.devices[i].start = g.rows[i].address;
        s.devices[i].length = g.rows[i].length;
    }
    if (s.model == kMSys) {
        // Whole-flash layout, over all kMaxDevices slots: devices follow one another from 0, each
        // units times kUnitSize long; units 2 and 3 put device 1 at 2 * kUnitSize.
        uint32_t next = 0;
        for (int i = 0; i < kMaxDevices; ++i) {
            s.devices[i].start = next;
            s.devices[i].length = s.units[i] * kUnitSize;
            next += s.devices[i].length;
        }
        return;
    }
    const Place &dir = g.rows[g.count - 1];
    // The directory is the first erase block of the last geometry row, taken from the image at its
    // offset from base.
    const std::string_view block(image.data() + (dir.address - s.base), s.eraseSize);
    for (const FisEntry &e : ParseFisDirectory(block)) {
        for (int i = 0; i < g.count; ++i) {
            // Names match regardless of case; an entry failing Mappable is ignored, and a later
            // entry with the same name overrides an earlier one.
            if (strcasecmp(e.name.c_str(), g.rows[i].name) == 0 && Mappable(s, e.address, e.length)) {
                s.devices[i].start = e.address;
                s.devices[i].length = e.length;
            }
        }
    }
}

void Put(std::string &image, uint32_t offset, std::string_view bytes)
{
    // Overwrites bytes.size() bytes at offset, so the image keeps its length when the bytes fit
    // inside it.
    image.replace(offset, bytes.size(), bytes);
}

}  // namespace

const Geometry &FlashGeometry(Model model)
{
    return GeometryOf(ModelCode(model));
}

std::string FlashImagePath(const std::string &root)
{
    return root + kImagePath;
}

std::string FlashStatePath(const std::string &root)
{
    return root + kStatePath;
}

uint32_t Crc32(std::string_view bytes)
{
    // The table is built once, on the first call.
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    // Reflected, byte-at-a-time update from all ones, inverted at the end; an empty input gives 0.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

std::vector<FisEntry> ParseFisDirectory(std::string_view block)
{
    std::vector<FisEntry> entries;
    // Fixed-size entries are read until one starts with 0xFF, the erased value, or the block has
    // no room for a full entry; a partial entry at the end is ignored.
    for (size_t off = 0; off + kFisEntrySize <= block.size(); off += kFisEntrySize) {
        const auto *e = reinterpret_cast<const unsigned char *>(block.data() + off);
        if (e[0] == 0xFF) break;
        FisEntry entry;
        // The name ends at its first NUL or after kFisNameSize bytes; all numbers are stored
        // big-endian.
        entry.name.assign(reinterpret_cast<const char *>(e), strnlen(reinterpret_cast<const char *>(e), kFisNameSize));
        entry.address = GetBE32(e + kFisFlash);
        entry.memAddress = GetBE32(e + kFisMem);
        entry.length = GetBE32(e + kFisLength);
        entry.entryPoint = GetBE32(e + kFisEntry);
        entry.dataLength = GetBE32(e + kFisDataLength);
        entries.push_back(entry);
    }
    return entries;
}

std::string EncodeFisEntry(const FisEntry &entry)
{
    // Starts from zeros, so unused name bytes are NUL; a name of kFisNameSize bytes or more is cut
    // and then has no NUL, which ParseFisDirectory's strnlen handles.
    std::string bytes(kFisEntrySize, '\0');
    auto *e = reinterpret_cast<unsigned char *>(bytes.data());
    std::memcpy(e, entry.name.data(), std::min<size_t>(entry.name.size(), kFisNameSize));
    PutBE32(e + kFisFlash, entry.address);
    PutBE32(e + kFisMem, entry.memAddress);
    PutBE32(e + kFisLength, entry.length);
    PutBE32(e + kFisEntry, entry.entryPoint);
    PutBE32(e + kFisDataLength, entry.dataLength);
    return bytes;
}

std::string CreateFlash(const std::string &root, Model model, int rootBuild, const FlashOptions &options)
{
    const Geometry &g = FlashGeometry(model);
    const bool msys = model == Model::kMSys;
    std::vector<uint32_t> dataLength;
    // Data lengths default to the geometry's and are overridden by name; if the geometry listed a
    // name twice, its last row would be taken.
    for (int i = 0; i < g.count; ++i) dataLength.push_back(g.rows[i].dataLength);
    for (const auto &[name, length] : options.dataLengths) {
        int row = -1;
        for (int i = 0; i < g.count; ++i) {
            if (name == g.rows[i].name) row = i;
        }
        if (row < 0) return "no flash partition '" + name + "' on this model";
        // Every check comes before the first write, so a rejected call leaves the root untouched.
        if (length > g.rows[row].length) {
            return "the data of '" + name + "' (" + std::to_string(length) + " bytes) exceeds its partition (" +
                   std::to_string(g.rows[row].length) + " bytes)";
        }
        dataLength[static_cast<size_t>(row)] = length;
    }
    if (options.directory == FisDirectory::kBuild284 && model != Model::kJunior) {
        return "the build 284 directory exists only on the junior flash";
    }
    if (msys && options.directory != FisDirectory::kGood) return "the whole-flash layout has no FIS directory";

    const int build = options.buildNumber.value_or(rootBuild);
    // 0xFF is what erased flash reads, so untouched space and an erased directory both look blank.
    std::string image(g.size, '\xFF');
    const int dirRow = g.count - 1;
    for (int i = 0; i < g.count; ++i) {
        // On the directory layouts the last row is the directory block, filled below instead of
        // with image bytes.
        if (!msys && i == dirRow) continue;
        Put(image, g.rows[i].address - g.base, ImageBytes(g.rows[i].name, build, dataLength[static_cast<size_t>(i)]));
    }
    if (!msys) {
        std::string dir;
        for (int i = 0; i < g.count; ++i) {
            // Flash and memory address are both the partition's address; the entry point is 0.
            FisEntry e{g.rows[i].name, g.rows[i].address, g.rows[i].address, g.rows[i].length, 0,
                       dataLength[static_cast<size_t>(i)]};
            if (options.directory == FisDirectory::kBuild284) {
                // Build 284 lost "RedBoot Config" and let zImage reach one
                // block into vendor.
                if (e.name == "RedBoot Config") continue;
                if (e.name == "zImage") e.length += g.eraseSize;
            }
            dir += EncodeFisEntry(e);
        }
        // kErased leaves the directory block all 0xFF, so ParseFisDirectory finds no entries and
        // BootMap keeps the built-in places.
        if (options.directory != FisDirectory::kErased) Put(image, g.rows[dirRow].address - g.base, dir);
    }

    FlashState s{};
    std::memcpy(s.magic, kStateMagic, sizeof s.magic);
    s.version = kStateVersion;
    s.model = ModelCode(model);
    s.base = g.base;
    s.size = g.size;
    s.eraseSize = g.eraseSize;
    s.count = static_cast<uint32_t>(g.count);
    // Without a directory, unit counts and data lengths live in the state; a row of 4 * kUnitSize
    // bytes gets 4 units.
    if (msys) {
        for (int i = 0; i < g.count; ++i) {
            s.units[i] = g.rows[i].length / kUnitSize;
            s.dataLength[i] = dataLength[static_cast<size_t>(i)];
        }
    }
    BootMap(s, image);

    const fs::path dev = fs::path(root) / "dev";
    // Image, then state, then device nodes; a failure stops there and leaves earlier files
    // written.
    if (!WriteWhole(FlashImagePath(root), image)) return "cannot write " + FlashImagePath(root);
    if (std::string error = WriteState(root, s); !error.empty()) return error;
    for (int i = 0; i < g.count; ++i) {
        // The device nodes are empty files; the preloaded library knows them
        // by their inode.
        if (!WriteWhole((dev / ("mtd" + std::to_string(i))).string(), "")) {
            return "cannot create " + (dev / ("mtd" + std::to_string(i))).string();
        }
    }
    return {};
}

std::string PowerOnFlash(const std::string &root)
{
    std::error_code ec;
    // A root without a flash image is no error; the empty string reports success.
    if (!fs::exists(FlashImagePath(root), ec)) return {};
    FlashState s{};
    if (std::string error = ReadState(root, &s); !error.empty()) return error;
    std::string image;
    if (!ReadWhole(FlashImagePath(root), &image) || image.size() != s.size) {
        return FlashImagePath(root) + " does not hold the flash's " + std::to_string(s.size) + " bytes";
    }
    // Recomputed from the image, so directory changes made since the last boot take effect.
    BootMap(s, image);
    s.bytesWritten = 0;
    std::memset(s.erases, 0, sizeof s.erases);
    std::memset(s.writeFaultHits, 0, sizeof s.writeFaultHits);
    std::memset(s.flipHits, 0, sizeof s.flipHits);
    std::memset(s.fisUpdates, 0, sizeof s.fisUpdates);
    // Every byte of locked becomes 1 on the directory layouts, so all blocks start locked; the
    // whole-flash layout starts unlocked.
    std::memset(s.locked, s.model == kMSys ? 0 : 1, sizeof s.locked);
    return WriteState(root, s);
}

Flash::Flash(const std::string &root)
{
    // Both files are read once; later changes on disk, e.g. by WriteFlashBytes, are not seen by
    // this object.
    if (std::string error = ReadState(root, &state_); !error.empty()) throw std::runtime_error(error);
    if (!ReadWhole(FlashImagePath(root), &image_) || image_.size() != state_.size) {
        throw std::runtime_error("cannot read the flash image of " + root);
    }
}

Model Flash::model() const
{
    // An unknown code is taken as kStandard.
    return state_.model == kJunior ? Model::kJunior : state_.model == kMSys ? Model::kMSys : Model::kStandard;
}

std::vector<FisEntry> Flash::Directory() const
{
    const Geometry &g = GeometryOf(state_.model);
    // The whole-flash table is rebuilt from the unit counts: consecutive addresses from 0, memory
    // address and entry point 0.
    if (state_.model == kMSys) {
        std::vector<FisEntry> table;
        uint32_t next = 0;
        for (int i = 0; i < g.count; ++i) {
            const uint32_t length = state_.units[i] * kUnitSize;
            table.push_back({g.rows[i].name, next, 0, length, 0, state_.dataLength[i]});
            next += length;
        }
        return table;
    }
    const Place &dir = g.rows[g.count - 1];
    // substr throws std::out_of_range when the directory offset lies past the image.
    return ParseFisDirectory(std::string_view(image_).substr(dir.address - state_.base, state_.eraseSize));
}

std::optional<FisEntry> Flash::Entry(std::string_view name) const
{
    for (const FisEntry &e : Directory()) {
        // Names must match exactly, case included, unlike BootMap's case-blind match; the first
        // match wins.
        if (e.name == name) return e;
    }
    return std::nullopt;
}

std::string Flash::Bytes(uint32_t address, uint32_t length) const
{
    // With base 0x10000000 and size 0x1000000, 0x10FFFFF0+0x20 ends 0x10 past the flash and
    // throws; 64-bit sums keep a large length from wrapping.
    if (address < state_.base || uint64_t{address} + length > uint64_t{state_.base} + state_.size) {
        char text[80];
        std::snprintf(text, sizeof text, "0x%08X+0x%X is not on the flash", address, length);
        throw std::out_of_range(text);
    }
    return image_.substr(address - state_.base, length);
}

std::string Flash::Partition(std::string_view name) const
{
    const auto e = Entry(name);
    if (!e) throw std::out_of_range("no partition " + std::string(name));
    // Partition returns the whole reserved length; Data below returns only the first dataLength
    // bytes of it.
    return Bytes(e->address, e->length);
}

std::string Flash::Data(std::string_view name) const
{
    const auto e = Entry(name);
    if (!e) throw std::out_of_range("no partition " + std::string(name));
    return Bytes(e->address, e->dataLength);
}

std::vector<Device> Flash::Devices() const
{
    // Only the first count entries are in use; ReadState bounded count by kMaxDevices.
    return std::vector<Device>(state_.devices, state_.devices + state_.count);
}

bool Flash::Locked(uint32_t address) const
{
    // With erase size 0x20000, base + 0x45000 lies in block 2; blocks from kMaxBlocks on read as
    // unlocked.
    const uint32_t block = (address - state_.base) / state_.eraseSize;
    return block < kMaxBlocks && state_.locked[block] != 0;
}

void WriteFlashBytes(const std::string &root, uint32_t address, std::string_view bytes)
{
    // Loading a Flash checks state and image and gives the bounds; the write goes straight to the
    // file and consults neither locks nor counters.
    const Flash flash(root);
    if (address < flash.base() || uint64_t{address} + bytes.size() > uint64_t{flash.base()} + flash.size()) {
        throw std::out_of_range("not on the flash");
    }
    // in|out opens without truncating, so only the given bytes change.
    std::fstream f(FlashImagePath(root), std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(address - flash.base());
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + FlashImagePath(root));
}

std::string FlashReport(const std::string &root, std::string *error)
{
    std::error_code ec;
    if (!fs::exists(FlashImagePath(root), ec)) {
        *error = root + " has no flash";
        return {};
    }
    try {
        const Flash flash(root);
        const bool msys = flash.model() == Model::kMSys;
        std::ostringstream out;
        char line[200];
        if (msys) {
            std::snprintf(line, sizeof line, "whole-flash layout: %u units of 0x%X bytes; partition table:\n",
                          kUnits, kUnitSize);
        } else {
            std::snprintf(line, sizeof line, "%s flash: 0x%X bytes at 0x%08X, erase block 0x%X; FIS directory:\n",
                          flash.model() == Model::kJunior ? "junior" : "standard", flash.size(), flash.base(),
                          flash.eraseSize());
        }
        out << line;
        std::snprintf(line, sizeof line, "%-16s %-10s %-10s %-10s %-8s %-8s\n", "name", "address", "length", "data",
                      "data-crc", "part-crc");
        out << line;
        for (const FisEntry &e : flash.Directory()) {
            // An entry outside the flash or with more data than room is listed without CRCs, since
            // Bytes would throw for it.
            const bool inside = uint64_t{e.address} + e.length <= uint64_t{flash.base()} + flash.size() &&
                                e.address >= flash.base() && e.dataLength <= e.length;
            // Quotes show names with spaces, such as "RedBoot Config".
            std::string quoted = "\"" + e.name + "\"";
            std::snprintf(line, sizeof line, "%-16s 0x%08X 0x%08X 0x%08X ", quoted.c_str(), e.address, e.length,
                          e.dataLength);
            out << line;
            if (inside) {
                // data-crc covers the first dataLength bytes, part-crc the whole partition.
                std::snprintf(line, sizeof line, "%08x %08x\n", Crc32(flash.Bytes(e.address, e.dataLength)),
                              Crc32(flash.Bytes(e.address, e.length)));
                out << line;
            } else {
                out << "(not on the flash)\n";
            }
        }
        return out.str();
    } catch (const std::exception &e) {
        *error = e.what();
        return {};
    }
}

std::string FaultSettings(const FlashFaults &f)
{
    std::string lines;
    // One setting line per entry, in the containers' order; a writeFail entry "zImage" with {3,
    // "1,2"} gives "flash.write_fail.zImage=3@1,2".
    for (const auto &[name, list] : f.eraseFail) lines += "flash.erase_fail." + name + "=" + list + "\n";
    for (const auto &[name, at] : f.writeFail) {
        lines += "flash.write_fail." + name + "=" + std::to_string(at.first) + "@" + at.second + "\n";
    }
    for (const auto &[name, at] : f.flipBit) {
        lines += "flash.flip_bit." + name + "=" + std::to_string(at.first) + "@" + at.second + "\n";
    }
    for (const auto &[name, list] : f.fisFail) lines += "flash.fis_fail." + name + "=" + list + "\n";
    // Written only when a power-cut count is set.
    if (f.powerCutAfter) lines += "flash.power_cut_after=" + std::to_string(*f.powerCutAfter) + "\n";
    return lines;
}

void AddFlashFaults(const std::string &root, const FlashFaults &faults)
{
    // Opened for appending, so earlier settings stay and a repeated call adds its lines after
    // them.
    std::ofstream out(root + vemosim::kConfigPath, std::ios::app);
    out << FaultSettings(faults);
    if (!out) throw std::runtime_error("cannot append to the settings of " + root);
}

}  // namespace sim
