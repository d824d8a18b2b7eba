// UNDER_ASAN is 1 in a build with AddressSanitizer, whose allocator does not
// fail the way the system's does under an address-space limit.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define UNDER_ASAN 1
#endif
#endif
