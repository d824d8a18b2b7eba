// Expansion of the writers' line formats; see file_line_format.h.
#include "file_line_format.h"

namespace slib_file {

namespace {

// Writes literal format text, "%%" becoming "%".
bool PutText(FILE *fp, std::string_view text)
{
    // Each pass writes up to and including the first '%' of a pair and then drops both, so "a%%b"
    // writes "a%" and then "b".
    while (!text.empty()) {
        const size_t pct = text.find('%');
        const std::string_view chunk = text.substr(0, pct == std::string_view::npos ? text.size() : pct + 1);
        if (std::fwrite(chunk.data(), 1, chunk.size(), fp) != chunk.size()) {
            return false;
        }
        // Skip the second '%' of the pair (Parse guarantees it is there).
        text.remove_prefix(pct == std::string_view::npos ? text.size() : pct + 2);
    }
    return true;
}

bool PutBytes(FILE *fp, std::string_view bytes)
{
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
}

}  // namespace

bool LineFormat::Parse(const char *szFormat)
{
    // A null format falls back to kDefault.
    const std::string_view format = szFormat != nullptr ? szFormat : kDefault;
    size_t start = 0;
    int conversions = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            ++i;
            continue;
        }
        // The only accepted conversion is "%s", exactly twice; a lone trailing '%', any other
        // letter or a third "%s" rejects the format.
        if (i + 1 >= format.size() || format[i + 1] != 's' || conversions == 2) {
            return false;
        }
        // For "[%s] %s\n" this gives text_[0] "[", text_[1] "] " and, after the loop, text_[2]
        // "\n".
        text_[conversions++] = format.substr(start, i - start);
        start = i + 2;
        ++i;
    }
    if (conversions != 2) {
        return false;
    }
    text_[2] = format.substr(start);
    return true;
}

bool LineFormat::Write(FILE *fp, std::string_view key, std::string_view value) const
{
    // Stops at the first failed piece, so fp may already hold the start of the line.
    return PutText(fp, text_[0]) && PutBytes(fp, key) && PutText(fp, text_[1]) && PutBytes(fp, value) &&
           PutText(fp, text_[2]);
}

}  // namespace slib_file
