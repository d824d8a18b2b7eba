// Bits shared by the password-hash and scrambling modules.
#ifndef SLIB_CRYPT_INTERNAL_H
#define SLIB_CRYPT_INTERNAL_H

#include <string.h>

namespace slib_crypt {

// A buffer of passwords, keys or hash state: wiped when it goes out of
// scope on every path, so no key material is left in freed stack or heap
// memory for a later reader.
template <typename T>
struct Wiped {
    T value{};
    Wiped() = default;
    Wiped(const Wiped &) = delete;
    Wiped &operator=(const Wiped &) = delete;
    ~Wiped() { explicit_bzero(&value, sizeof value); }
};

}  // namespace slib_crypt

#endif
