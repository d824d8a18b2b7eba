/*
 * Runs code inside the appliance sandbox and checks event log ring files byte by byte. RunIn runs
 * a function in the sandbox and brings its string result back through a file under the root's
 * /tmp, and Outcome turns a return code, plus the SLIB error code after a failure, into the text
 * the tests compare. WalkRing parses the layout that Header, RecordBytes and SizedRecord build: a
 * 16-byte header starting "VEMO", a big-endian head at byte 8 and tail at byte 12, then
 * length-prefixed records from head to tail. A zero length is the wrap marker that sends the walk
 * back to offset 16.
 */
#include "vemolog_test_support.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "sandbox.h"
#include "slib/err.h"
#include "temp_dir.h"

namespace logtest {

namespace {

// Written inside the sandbox and read on the host through root.host().
constexpr const char *kOutcomeFile = "/tmp/.logtest-outcome";

// Big-endian reads with no bounds check; WalkRing checks each range before it reads.
unsigned U16(const std::string &b, std::int64_t at)
{
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}

std::uint32_t U32(const std::string &b, std::int64_t at)
{
    return (std::uint32_t{U16(b, at)} << 16) | U16(b, at + 2);
}

}  // namespace

std::string RunIn(const testsupport::ApplianceRoot &root, const std::function<std::string()> &fn)
{
    const std::string hostFile = root.host(kOutcomeFile);
    // A stale file is removed so that a failed run cannot return an earlier run's text.
    std::filesystem::remove(hostFile);
    const int rc = sim::RunFunction(root.path(), [&] {
        // The error code is cleared first so that Outcome reports only what fn's own calls set.
        SLIBErrSetCode(SLIB_ERR_NONE);
        const std::string text = fn();
        std::ofstream(kOutcomeFile, std::ios::binary | std::ios::trunc) << text;
        return 0;
    });
    if (rc != 0) return "<sandbox failed: " + std::to_string(rc) + ">";
    std::string text = testsupport::ReadFile(hostFile);
    std::filesystem::remove(hostFile);
    return text;
}

std::string Outcome(int rc)
{
    // The code means something only after a failure.
    if (rc >= 0) return "rc=" + std::to_string(rc);
    char buf[64];
    std::snprintf(buf, sizeof buf, "rc=%d err=0x%04X", rc, SLIBErrGet());
    return buf;
}

Ring WalkRing(const std::string &b, std::int64_t limit)
{
    Ring ring;
    ring.size = static_cast<std::int64_t>(b.size());
    // The partial ring goes back with the error, holding the records read up to that point.
    auto fail = [&](const std::string &what, std::int64_t at) {
        ring.error = what + " at offset " + std::to_string(at);
        return ring;
    };
    if (ring.size < 16) return fail("file shorter than its header", 0);
    if (b.compare(0, 4, "VEMO") != 0) return fail("no magic", 0);
    ring.head = U32(b, 8);
    ring.tail = U32(b, 12);
    if (ring.head < 16 || ring.head > ring.size) return fail("head outside the file", 8);
    if (ring.tail < 16 || ring.tail > ring.size) return fail("tail outside the file", 12);
    if (limit > 0 && ring.size > limit) return fail("file larger than the limit " + std::to_string(limit), 0);

    // A tail below the head means the records run to a marker and then continue from 16 up to the
    // tail.
    const bool wrappedRing = ring.tail < ring.head;
    std::int64_t pos = ring.head;
    for (std::size_t steps = 0; pos != ring.tail; ++steps) {
        // Every step moves forward at least 24 bytes or jumps back to 16 once, so more steps than
        // bytes means the walk is looping.
        if (steps > b.size()) return fail("walk does not reach the tail", pos);
        if (pos + 2 > ring.size) return fail("record length beyond the end of the file", pos);
        const unsigned length = U16(b, pos);
        // A zero length is accepted only once and only in a wrapped ring. The walk then resumes at
        // 16.
        if (length == 0) {
            if (!wrappedRing) return fail("wrap marker in a ring that is not wrapped", pos);
            if (ring.marker >= 0) return fail("second wrap marker", pos);
            ring.marker = pos;
            pos = 16;
            continue;
        }
        const bool beforeMarker = wrappedRing && ring.marker < 0;
        // Before the marker a record may reach the end of the file; after it, a record may reach
        // only the tail.
        const std::int64_t bound = beforeMarker ? ring.size : ring.tail;
        if (length < 24) return fail("record shorter than its header", pos);
        if (pos + length > bound) return fail("record runs past the tail or the end of the file", pos);
        // Mirrors the room an append needs, since a record must leave 2 bytes for a later wrap
        // marker within the limit.
        if (limit > 0 && pos + length + 2 > limit) return fail("record leaves no room for a wrap marker", pos);
        Record r;
        r.offset = pos;
        r.length = length;
        r.level = U16(b, pos + 2);
        r.time = U32(b, pos + 4);
        r.code = U32(b, pos + 12);
        // The 24-byte record header holds the program and user lengths at bytes 8 and 10, and the
        // four text lengths at bytes 16 to 22.
        const unsigned lengths[6] = {U16(b, pos + 8),  U16(b, pos + 10), U16(b, pos + 16),
                                     U16(b, pos + 18), U16(b, pos + 20), U16(b, pos + 22)};
        unsigned sum = 24;
        for (unsigned l : lengths) sum += l;
        if (sum != length) return fail("field lengths do not add up to the record length", pos);
        std::int64_t at = pos + 24;
        std::string *fields[6] = {&r.program, &r.user, &r.texts[0], &r.texts[1], &r.texts[2], &r.texts[3]};
        for (int i = 0; i < 6; ++i) {
            *fields[i] = b.substr(at, lengths[i]);
            at += lengths[i];
        }
        ring.records.push_back(std::move(r));
        pos += length;
    }
    if (wrappedRing && ring.marker < 0) return fail("wrapped ring without a wrap marker", ring.head);
    return ring;
}

Ring WalkRingFile(const std::string &path, std::int64_t limit)
{
    return WalkRing(testsupport::ReadFile(path), limit);
}

std::string Be16(unsigned v)
{
    // Only the low 16 bits are kept; higher bits are dropped by the char casts.
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string Be32(std::uint32_t v)
{
    return Be16(v >> 16) + Be16(v & 0xFFFF);
}

std::string Header(std::uint32_t head, std::uint32_t tail)
{
    // Bytes 4 to 7 are zero and are not checked by WalkRing.
    return std::string("VEMO") + std::string(4, '\0') + Be32(head) + Be32(tail);
}

std::string RecordBytes(unsigned level, std::uint32_t time, std::uint32_t code, const std::string &program,
                        const std::string &user, const std::array<std::string, 4> &texts)
{
    std::size_t length = 24 + program.size() + user.size();
    for (const auto &t : texts) length += t.size();
    // The record is laid out in the order WalkRing reads it: length, level, time, program and user
    // lengths, code, text lengths, then the data.
    std::string r = Be16(static_cast<unsigned>(length)) + Be16(level) + Be32(time) + Be16(program.size()) +
                    Be16(user.size()) + Be32(code);
    for (const auto &t : texts) r += Be16(t.size());
    r += program + user;
    for (const auto &t : texts) r += t;
    return r;
}

std::string SizedRecord(unsigned length, const std::string &name)
{
    std::string text = name;
    // Pads the text with dots up to the requested length. For example, SizedRecord(40, "A") is 24
    // + 16 bytes, while a name longer than length − 24 makes a longer record.
    if (24 + text.size() < length) text += std::string(length - 24 - text.size(), '.');
    return RecordBytes(1, 0, 0, "", "", {text, "", "", ""});
}

int ModeOf(const std::string &path)
{
    struct stat st{};
    // Includes the setuid, setgid and sticky bits; the result is -1 when stat fails.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

}  // namespace logtest
