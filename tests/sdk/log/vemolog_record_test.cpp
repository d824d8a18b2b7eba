// What goes into an event record: the byte layout, how texts are stored,
// the length bound, and the acting user's name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "appliance_root.h"
#include "temp_dir.h"
#include "vemolog_internal.h"
#include "vemolog_test_support.h"

using logtest::RunIn;
using slib_vemolog::EncodeRecord;
using slib_vemolog::Event;
using testsupport::ApplianceRoot;
using testsupport::WriteFile;

namespace {

// Turns an encoded record into a string so that EXPECT_EQ can compare it with the bytes
// logtest::RecordBytes builds and print both readably when they differ.
std::string AsString(const std::vector<unsigned char> &bytes)
{
    return {bytes.begin(), bytes.end()};
}

TEST(VemologRecord, TextsAreStoredAsGivenEmptyAsOneSpaceNullAsNothing)
{
    // Each case pairs the four text pointers handed to the encoder with what the record must hold
    // for them.
    const struct {
        std::array<const char *, 4> given;
        std::array<std::string, 4> stored;
    } cases[] = {
        {{"one", "two", "three", "four"}, {"one", "two", "three", "four"}},
        {{nullptr, nullptr, nullptr, nullptr}, {"", "", "", ""}},
        {{"", "", "", ""}, {" ", " ", " ", " "}},
        {{"a", nullptr, "", " b\n"}, {"a", "", " ", " b\n"}},
    };
    for (const auto &c : cases) {
        Event event;
        event.level = 3;
        event.time = 0x01020304;
        event.code = 0xA0B0C0D0;
        event.program = "updater";
        event.user = "admin";
        // The same level, time, code, program and user are used in every case, so only the texts
        // can make the records differ.
        event.texts = c.given;
        const auto record = EncodeRecord(event);
        ASSERT_TRUE(record.has_value());
        // The expected record is built from the stored texts, not the given ones, so each case
        // checks the null and empty mapping through the whole byte layout.
        EXPECT_EQ(AsString(*record), logtest::RecordBytes(3, 0x01020304, 0xA0B0C0D0, "updater", "admin", c.stored));
    }
}

TEST(VemologRecord, LayoutIsBigEndianWithTheLengthsUpFront)
{
    Event event;
    event.level = 0x0102;
    event.time = 0x11223344;
    event.code = 0x55667788;
    event.program = "p";
    event.user = "uu";
    event.texts = {"a", "bb", "", nullptr};
    const auto record = EncodeRecord(event);
    ASSERT_TRUE(record.has_value());
    // Worked layout: 0x001F is the total length, 31 = 24 header bytes + 7 bytes "puuabb ". Then
    // come level 0x0102, time, the program and user lengths 1 and 2, and the code. The four text
    // lengths are 1, 2, 1 (the empty text stored as one space) and 0 (null). All fields are
    // big-endian.
    const std::string expected = std::string("\x00\x1F\x01\x02\x11\x22\x33\x44\x00\x01\x00\x02\x55\x66\x77\x88"
                                             "\x00\x01\x00\x02\x00\x01\x00\x00",
                                             24) +
                                 "puuabb ";
    EXPECT_EQ(AsString(*record), expected);
}

// The record's own length is 16 bits wide: a longer record would say a
// wrong length and break every walk of the ring.
TEST(VemologRecord, RecordLongerThanItsLengthFieldIsRefused)
{
    Event event;
    event.program = "prog";
    event.user = "user";
    // The largest single text: 0xFFFF minus the 24 header bytes minus the 8 bytes of "prog" and
    // "user", that is 65503 bytes, which gives a record of exactly 0xFFFF bytes.
    const std::size_t room = 0xFFFF - 24 - 8;
    // The text of room bytes must encode; one byte more makes the record 0x10000 bytes and must be
    // refused.
    for (const auto &[text, fits] : {std::pair{std::string(room, 'x'), true}, {std::string(room + 1, 'x'), false}}) {
        event.texts = {text.c_str(), nullptr, nullptr, nullptr};
        const auto record = EncodeRecord(event);
        EXPECT_EQ(record.has_value(), fits) << text.size();
        if (record) {
            EXPECT_EQ(record->size(), 0xFFFFu);
        }
    }
    // Empty texts count as their stored space.
    const std::string text(room - 2, 'x');
    event.texts = {text.c_str(), "", "", ""};
    // room - 2 bytes plus three empty texts, each stored as one space, come to room + 1 and so
    // exceed the limit by one byte.
    EXPECT_FALSE(EncodeRecord(event).has_value());
}

// The name comes from USERNAME when it is set, with "root" reported as "admin" and a long value
// cut to 255 characters. When USERNAME is unset, the passwd entry of the effective uid is used,
// uid 0 again as "admin", and an uid without an entry gives "".
TEST(VemologUserName, FromTheEnvironmentOrTheAccountOfTheEffectiveUser)
{
    const struct {
        const char *title;
        const char *username;  // null: unset
        uid_t euid;
        std::string name;
    } cases[] = {
        {"environment", "alice", 0, "alice"},
        {"environment root", "root", 0, "admin"},
        {"environment empty", "", 0, ""},
        {"environment long", nullptr, 0, ""},  // replaced below
        {"account root", nullptr, 0, "admin"},
        {"account of another user", nullptr, 1000, "bob"},
        {"no account", nullptr, 1234, ""},
    };
    ApplianceRoot root;
    // As on an appliance, every user may look up the account files.
    ::chmod(root.path().c_str(), 0755);
    // The account file holds only root (0) and bob (1000), so uid 1234 has no account.
    WriteFile(root.host("/etc/passwd"), "root:x:0:0:root:/root:/bin/sh\nbob:x:1000:100::/home/bob:/bin/sh\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        // This case is picked by its title because its 300-character value is built inside the
        // child rather than kept in the table.
        const bool longName = std::string(c.title) == "environment long";
        const std::string name = RunIn(root, [&] {
            if (longName) {
                ::setenv("USERNAME", std::string(300, 'u').c_str(), 1);
            } else if (c.username != nullptr) {
                ::setenv("USERNAME", c.username, 1);
            } else {
                ::unsetenv("USERNAME");
            }
            // The effective uid is switched only around the lookup and switched back to 0 before
            // returning.
            if (::seteuid(c.euid) != 0) return std::string("seteuid failed");
            std::string user = slib_vemolog::UserName();
            if (::seteuid(0) != 0) return std::string("seteuid back failed");
            return user;
        });
        EXPECT_EQ(name, longName ? std::string(255, 'u') : c.name);
    }
}

}  // namespace
