// The caller-chosen line format of the key-value writers ("%s=%s\n",
// "%s=\"%s\"\n", ...): key first, value second.
//
// The format is never handed to printf. It is checked once and expanded
// here, so that a format with a stray conversion ("%d", a third "%s") is a
// refused argument instead of a read of arguments that were never passed.
// Accepted: text, "%%" for a percent sign, and exactly two "%s".
#ifndef SLIB_FILE_LINE_FORMAT_H
#define SLIB_FILE_LINE_FORMAT_H

#include <cstdio>
#include <string_view>

namespace slib_file {

class LineFormat {
public:
    static constexpr const char *kDefault = "%s=%s\n";

    // szFormat null means kDefault. false when the format is not accepted.
    bool Parse(const char *szFormat);

    // Writes one expanded line; false when the stream reports a failure.
    bool Write(FILE *fp, std::string_view key, std::string_view value) const;

private:
    // The format cut at its two conversions: text[0] key text[1] value text[2].
    std::string_view text_[3];
};

}  // namespace slib_file

#endif
