// Shared by the event log tests: running library code inside a virtual
// appliance and reading its result back, an independent reader of ring
// files that checks every record, and expected bytes built by hand.
#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appliance_root.h"

namespace logtest {

// Runs fn inside the appliance (error code cleared first) and returns the
// text it produced; "<sandbox failed: N>" when the child did not finish.
std::string RunIn(const testsupport::ApplianceRoot &root, const std::function<std::string()> &fn);

// "rc=<rc>", and for a failure " err=0x<code>" with the library error code.
std::string Outcome(int rc);

struct Record {
    std::int64_t offset = 0;
    unsigned length = 0;
    unsigned level = 0;
    std::uint32_t time = 0;
    std::uint32_t code = 0;
    std::string program;
    std::string user;
    std::array<std::string, 4> texts;
};

struct Ring {
    std::int64_t head = 0;
    std::int64_t tail = 0;
    std::int64_t size = 0;
    std::int64_t marker = -1;     // offset of the wrap marker the walk crossed
    std::vector<Record> records;  // oldest first
    std::string error;            // what is wrong with the file; empty when sound
};

// Walks the ring from head to tail and checks each step: the magic, head and
// tail inside the file, every record's length at least 24 and equal to 24 +
// its six field lengths, no record across the tail or the end of the file,
// a wrap marker only in a wrapped ring and at most once. With a limit, also
// that the file and every record with room for a marker after it stay
// within the limit.
Ring WalkRing(const std::string &bytes, std::int64_t limit = 0);
Ring WalkRingFile(const std::string &path, std::int64_t limit = 0);

std::string Be16(unsigned v);
std::string Be32(std::uint32_t v);
// The 16-byte header of a ring: magic, four zero bytes, head, tail.
std::string Header(std::uint32_t head, std::uint32_t tail);
// A record as stored (texts as they go into the file).
std::string RecordBytes(unsigned level, std::uint32_t time, std::uint32_t code, const std::string &program,
                        const std::string &user, const std::array<std::string, 4> &texts);
// A record of exactly length bytes (at least 24) naming itself in text 1.
std::string SizedRecord(unsigned length, const std::string &name);

// Name of a table-driven test: its case's title with the blanks and
// punctuation replaced.
template <typename Case>
std::string ByTitle(const ::testing::TestParamInfo<Case> &info)
{
    std::string name = info.param.title;
    for (char &ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// File mode bits (07777), or -1.
int ModeOf(const std::string &path);

}  // namespace logtest
