// The LM and NT hashes an account created with a known password gets in
// "/usr/vemo/etc/private/smbpasswd" once the files are written: published
// vectors, or ones worked out independently (openssl's DES of "KGS!@#$%"
// under the upper-cased password, openssl's MD4 of its UTF-16LE form),
// never with the code under test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "appliance_root.h"
#include "inside.h"
#include "slib/user.h"
#include "user_test_support.h"

namespace {

struct Vector {
    std::string password;
    std::string lm;
    std::string nt;
};

TEST(UserDBSetSmbHashes, TheWrittenLineCarriesTheHashesOfThePassword)
{
    const std::vector<Vector> vectors = {
        {"password", "E52CAC67419A9A224A3B108F3FA6CB6D", "8846F7EAEE8FB117AD06BDD830B7586C"},
        {"", "AAD3B435B51404EEAAD3B435B51404EE", "31D6CFE0D16AE931B73C59D7E0C089C0"},
        {"123456", "44EFCE164AB921CAAAD3B435B51404EE", "32ED87BDB5FDC5E9CBA88547376818D4"},
        {"Secret1!", "8D16F4BADD1DA493695109AB020E401C", "2B0FD3FACA9A8ACD5FDFFF6ECAE2C207"},
    };
    testsupport::ApplianceRoot root = usertest::RootWith(sim::Accounts::kLocal);
    const std::string out = testinside::Run(root, [&] {
        PVEMOUSERDB db = VEMOUserDBOpen();
        if (db == nullptr) return "open " + usertest::ErrText();
        std::string s;
        for (size_t i = 0; i < vectors.size(); ++i) {
            const std::string name = "user" + std::to_string(i);
            usertest::Record r;
            if (VEMOUserAlloc(&r.p, name.c_str(), vectors[i].password.c_str(), 1040 + static_cast<int>(i), 100,
                              nullptr, nullptr, nullptr, -1, 0, nullptr, 0) != 0) {
                s += "alloc " + usertest::ErrText() + " ";
                continue;
            }
            s += usertest::Result(VEMOUserDBSet(db, nullptr, 0, r.p)) + " ";
        }
        s += usertest::Result(VEMOUserDBDump(db));
        VEMOUserDBClose(db);
        return s;
    });
    ASSERT_EQ(out, "0 0 0 0 0");
    const std::vector<std::string> lines = testsupport::Lines(testsupport::ReadFile(root.host(SZF_SMBPASSWD)));
    for (size_t i = 0; i < vectors.size(); ++i) {
        const std::string head = "user" + std::to_string(i) + ":" + std::to_string(1040 + i) + ":";
        std::string line;
        for (const std::string &l : lines) {
            if (l.compare(0, head.size(), head) == 0) line = l;
        }
        EXPECT_EQ(line.substr(0, head.size() + 66), head + vectors[i].lm + ":" + vectors[i].nt + ":")
            << "password \"" << vectors[i].password << "\"";
    }
}

}  // namespace
