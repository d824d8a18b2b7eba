// smb.conf as the file-sharing service reads it: a realistic configuration
// in the dump's own form (reserved sections, shares of every access type,
// user and group lists) goes through a build and a dump unchanged, and
// Samba's own parser (testparm of Debian's samba-common-bin, run outside
// the appliance on the root's file and on nothing else) takes what the
// dump writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "appliance_root.h"
#include "inside.h"
#include "share_test_support.h"
#include "slib/share.h"

namespace {

using sharetest::HashOrder;
using sharetest::JoinComma;
using sharetest::Section;
using sharetest::Text;
using testsupport::ApplianceRoot;

// A configuration in the form the dump writes it.
std::string Canonical()
{
    std::string conf =
        "[global]\n"
        "\tworkgroup=WORKGROUP\n"
        "\tserver string=Brimbox\n"
        "\tsecurity=user\n"
        "\tsmb passwd file=/usr/vemo/etc/private/smbpasswd\n"
        "\tunix charset=UTF-8\n"
        "\t; the appliance's own settings follow\n"
        "\t\n"
        "\tlog file=/var/log/samba/log.%m\n"
        "\tmax log size=50\n"
        "[printers]\n"
        "\tcomment=All Printers\n"
        "\tpath=/var/spool/samba\n"
        "\tprintable=yes\n"
        "\tbrowseable=no\n";
    Section docs;
    docs.name = "docs";
    docs.comment = "Team documents";
    docs.path = "/volume1/docs";
    docs.invalidUsers = "guest";
    docs.readList = "alice,@staff";
    docs.writeList = "bob,@administrators";
    docs.validUsers = JoinComma(HashOrder({"alice", "@staff", "bob", "@administrators"}));
    docs.guestOk = "no";
    docs.ftpModify = "yes";
    Section media;
    media.name = "Media Library";
    media.comment = "Films & music, everybody's";
    media.path = "/volume1/Media Library";
    media.readList = "jos\xC3\xA9";
    media.validUsers = "jos\xC3\xA9";
    media.writeable = "yes";
    Section pub;
    pub.name = "Public";
    pub.path = "/volume1/Public";
    pub.writeList = "@users";
    pub.validUsers = "@users";
    pub.writeable = "yes";
    Section usb;
    usb.name = "usbshare1";
    usb.comment = "USB disk";
    usb.path = "/volumeUSB1/usbshare";
    usb.browseable = "no";
    usb.ftpList = "yes";
    usb.ftpDownload = "yes";
    return conf + Text(docs) + Text(media) + Text(pub) + Text(usb);
}

TEST(ShareDbRoundTrip, ARealisticConfigurationInTheDumpsFormGoesThroughUnchanged)
{
    ApplianceRoot root = sharetest::LocalRoot();
    const std::string conf = Canonical();
    sharetest::WriteConf(root, conf, 1500000200);
    ASSERT_EQ(testinside::Run(root,
                              [] {
                                  return sharetest::Locked(
                                      [](PVEMOBDB db) { return sharetest::Result(VEMOShareDBDump(db)); });
                              }),
              "0");
    EXPECT_EQ(sharetest::Conf(root), conf);
}

struct Testparm {
    int status = -1;
    std::string output;
};

// testparm on that file alone: it reads the file it is given instead of
// this machine's configuration, and -s leaves out its prompt.
Testparm RunTestparm(const std::string &file)
{
    Testparm t;
    const std::string command = "testparm -s '" + file + "' 2>&1";
    FILE *p = ::popen(command.c_str(), "r");
    if (p == nullptr) return t;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) t.output.append(buf, n);
    const int status = ::pclose(p);
    t.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return t;
}

// The keys testparm calls unknown.
std::set<std::string> UnknownKeys(const std::string &output)
{
    std::set<std::string> keys;
    const std::string marker = "Unknown parameter encountered: \"";
    for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1)) {
        const size_t start = at + marker.size();
        keys.insert(output.substr(start, output.find('"', start) - start));
    }
    return keys;
}

TEST(ShareDbTestparm, SambasParserTakesWhatTheDumpWrites)
{
    ApplianceRoot root = sharetest::LocalRoot();
    sharetest::WriteConf(root, Canonical(), 1500000200);
    // A change through the database, so that the file is the dump's.
    ASSERT_EQ(testinside::Run(root,
                              [] {
                                  return sharetest::Locked([](PVEMOBDB db) {
                                      sharetest::Share s;
                                      s.name = "new";
                                      s.comment = "added later";
                                      s.path = "/volume1/new";
                                      s.invalidUsers = "bob";
                                      s.readList = "alice";
                                      s.writeList = "alice,admin";
                                      s.fType = VEMO_SHARE_NO_GUEST;
                                      return sharetest::SetAndDump(db, nullptr, s);
                                  });
                              }),
              "set 0 dump 0");
    const Testparm t = RunTestparm(root.host(SZF_SMB_CONF));
    EXPECT_EQ(t.status, 0) << t.output;
    EXPECT_THAT(t.output, ::testing::HasSubstr("Loaded services file OK."));
    // The appliance's own FTP keys are its file-sharing service's
    // extension, which Debian's Samba does not know; every other key the
    // dump writes is Samba's.
    EXPECT_EQ(UnknownKeys(t.output),
              (std::set<std::string>{"ftp disable download", "ftp disable list", "ftp disable modify"}))
        << t.output;
    for (const char *section : {"[global]", "[printers]", "[docs]", "[Media Library]", "[Public]", "[usbshare1]",
                                "[new]"}) {
        EXPECT_THAT(t.output, ::testing::HasSubstr(std::string("\n") + section + "\n")) << section;
    }
    EXPECT_THAT(t.output, ::testing::HasSubstr("\tpath = /volume1/Media Library\n"));
    EXPECT_THAT(t.output, ::testing::HasSubstr("\tinvalid users = nobody bob nobody\n"));
}

}  // namespace
