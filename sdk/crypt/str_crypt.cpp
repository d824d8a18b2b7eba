// The reversible scrambling the account code applies to one stored value:
// the three-rotor machine of the classic Unix crypt(1) command. It keeps a
// value from being read at a glance; it is not encryption in any modern
// sense. The machine is its own inverse: scrambling the scrambled bytes at
// the same positions gives the original back, so one operation serves both
// ways.
#include <crypt.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "crypt_internal.h"
#include "slib/crypt.h"
#include "slib/file.h"
#include "slib_module.h"

namespace {

using slib_crypt::Wiped;

// Where the machine's key is configured. Every appliance that produces or
// reverses a scrambled value must use the same key; an appliance without
// the setting uses kDefaultKey. Only the first eight characters count
// (the traditional DES password hash below reads no more).
constexpr const char *kKeySetting = "strcrypt_key";
constexpr const char *kDefaultKey = "Brimb0x!";
// The salt and the start value of the seed fix the machine together with
// the key; changing either makes every stored value unreadable.
constexpr const char *kSalt = "vm";
constexpr std::uint32_t kSeedStart = 123;

constexpr int kRotorSize = 256;
constexpr int kSeedTextLength = 13;
// Room for the key setting's value and its terminating zero.
constexpr int kKeyBufferSize = 64;

using Rotor = std::array<unsigned char, kRotorSize>;

struct Machine {
    Rotor forward;    // the first rotor
    Rotor reflector;  // pairs every value with another one, never itself
    Rotor backward;   // the inverse of the first rotor
};

struct CryptDataWiper {
    void operator()(crypt_data *data) const noexcept
    {
        explicit_bzero(data, sizeof *data);
        delete data;
    }
};

// The configured key into key; false (with the reason logged) when the
// settings cannot be read. An absent or empty setting gives the default.
bool ReadKey(char (&key)[kKeyBufferSize])
{
    const int rc = SLIBFileGetKeyValue(SZF_VEMOINFO_CONF, kKeySetting, key, kKeyBufferSize, 0);
    if (rc < 0) {
        // The value itself is never logged.
        SLIB_LOG("SLIBFileGetKeyValue(%s, %s) failed. vemoerr=[0x%04X]", SZF_VEMOINFO_CONF, kKeySetting,
                 SLIBErrGet());
        return false;
    }
    if (rc <= 1) {
        std::strcpy(key, kDefaultKey);
    }
    return true;
}

// The 13 characters of the traditional password hash of the key.
bool SeedText(const char *key, char (&seedText)[kSeedTextLength])
{
    const std::unique_ptr<crypt_data, CryptDataWiper> data(new (std::nothrow) crypt_data{});
    if (!data) {
        SLIB_ERR_SET(SLIB_ERR_OUT_OF_MEMORY);
        return false;
    }
    const char *hashed = crypt_r(key, kSalt, data.get());
    // libcrypt reports a failure with null or a text starting with '*'.
    if (hashed == nullptr || hashed[0] == '*' || std::strlen(hashed) != kSeedTextLength) {
        SLIB_LOG("crypt_r failed to derive the scrambling rotors");
        SLIB_ERR_SET(SLIB_ERR_CONVERT);
        return false;
    }
    std::memcpy(seedText, hashed, kSeedTextLength);
    return true;
}

void BuildMachine(const char (&seedText)[kSeedTextLength], Machine &machine)
{
    std::uint32_t seed = kSeedStart;
    for (int i = 0; i < kSeedTextLength; ++i) {
        seed = seed * static_cast<unsigned char>(seedText[i]) + static_cast<std::uint32_t>(i);
    }
    std::array<bool, kRotorSize> paired{};
    for (int i = 0; i < kRotorSize; ++i) {
        machine.forward[i] = static_cast<unsigned char>(i);
    }
    for (int i = 0; i < kRotorSize; ++i) {
        seed = 5 * seed + static_cast<unsigned char>(seedText[i % kSeedTextLength]);
        std::uint32_t random = seed % 65521;
        const int k = kRotorSize - 1 - i;
        // Shuffle: position k swaps with a random one at or below it.
        int ic = static_cast<int>((random & 0xFF) % static_cast<std::uint32_t>(k + 1));
        random >>= 8;
        std::swap(machine.forward[k], machine.forward[ic]);
        // Reflector: an unpaired k is paired with a random unpaired value
        // below it. The values at or below k that are still unpaired are
        // always even in number, so one exists; by k == 0 all are paired.
        if (paired[k] || k == 0) {
            continue;
        }
        ic = static_cast<int>((random & 0xFF) % static_cast<std::uint32_t>(k));
        while (paired[ic]) {
            ic = (ic + 1) % k;
        }
        machine.reflector[k] = static_cast<unsigned char>(ic);
        machine.reflector[ic] = static_cast<unsigned char>(k);
        paired[k] = paired[ic] = true;
    }
    for (int i = 0; i < kRotorSize; ++i) {
        machine.backward[machine.forward[i]] = static_cast<unsigned char>(i);
    }
}

}  // namespace

extern "C" int VEMOStrCrypt(const char *szText, char *pOut, int cbOut)
{
    if (szText == nullptr || pOut == nullptr) {
        syslog(LOG_ERR, "%s %s(%d): wrong parameters", SLIB_MODULE, "VEMOStrCrypt", __LINE__);
        SLIB_ERR_SET(SLIB_ERR_BAD_PARAMETER);
        return -1;
    }
    const std::size_t length = std::strlen(szText);
    if (cbOut <= 0 || length >= static_cast<std::size_t>(cbOut)) {
        syslog(LOG_ERR, "%s %s(%d): iLen is not enough!!", SLIB_MODULE, "VEMOStrCrypt", __LINE__);
        if (cbOut > 0) {
            std::memset(pOut, 0, static_cast<std::size_t>(cbOut));
        }
        SLIB_ERR_SET(SLIB_ERR_BUF_TOO_SMALL);
        return -1;
    }
    std::memset(pOut, 0, static_cast<std::size_t>(cbOut));

    Wiped<char[kKeyBufferSize]> key;
    Wiped<char[kSeedTextLength]> seedText;
    if (!ReadKey(key.value) || !SeedText(key.value, seedText.value)) {
        return -1;
    }
    Wiped<Machine> machine;
    BuildMachine(seedText.value, machine.value);
    const Rotor &t1 = machine.value.forward;
    const Rotor &t3 = machine.value.reflector;
    const Rotor &t2 = machine.value.backward;

    unsigned fast = 0;
    unsigned slow = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned in = static_cast<unsigned char>(szText[i]);
        const unsigned out = t2[(t3[(t1[(in + fast) & 0xFF] + slow) & 0xFF] - slow) & 0xFF] - fast;
        pOut[i] = static_cast<char>(out & 0xFF);
        if (++fast == kRotorSize) {
            fast = 0;
            if (++slow == kRotorSize) {
                slow = 0;
            }
        }
    }
    return 0;
}
