// The copyright line the tools print when they start. The texts are kept
// shifted by a small constant, not as plain strings, so that the program
// image does not carry the line in readable form.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "slib/exec.h"
#include "slib_module.h"

namespace {

template <std::size_t N>
constexpr std::array<std::uint32_t, N - 1> Shifted(const char (&text)[N], std::uint32_t shift)
{
    std::array<std::uint32_t, N - 1> codes{};
    for (std::size_t i = 0; i + 1 < N; ++i) {
        codes[i] = static_cast<unsigned char>(text[i]) - shift;
    }
    return codes;
}

constexpr std::uint32_t kLeadShift = 1;
constexpr std::uint32_t kTailShift = 3;
constexpr auto kLead = Shifted("Copyright (c) 2000-", kLeadShift);
constexpr auto kTail = Shifted(" Brimbox Corp., All rights reserved.", kTailShift);
static_assert(kLead.size() == 19 && kTail.size() == 36, "the banner's layout is fixed");

template <std::size_t N>
void PutShifted(const std::array<std::uint32_t, N> &codes, std::uint32_t shift)
{
    for (const std::uint32_t code : codes) {
        std::putchar(static_cast<unsigned char>((code + shift) & 0xFF));
    }
}

}  // namespace

extern "C" void SLIBPrintBanner(int year)
{
    PutShifted(kLead, kLeadShift);
    std::printf("%d", year);
    PutShifted(kTail, kTailShift);
    std::putchar('\n');
}
