/*
 * Converts text between UTF-8 and GBK through iconv, in a lossy and an exact form. Convert puts a
 * replacement in place of each byte it cannot convert and carries on. ConvertExact returns nothing
 * at the first such byte. Both pass the input through a 512-byte buffer repeatedly and append each
 * filled part. The public functions hand back pure-ASCII text unchanged without opening iconv,
 * since those bytes are the same in both encodings.
 */
#include "GbkText.h"

#include <cerrno>
#include <iconv.h>

namespace {

// One iconv pass that replaces each unconvertible input byte by `replacement` and goes on.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view replacement) {
    std::string out;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        // When iconv has no such conversion, the input comes back unchanged.
        return std::string(in);
    }
    // A size guess: a two-byte GBK character usually becomes three UTF-8 bytes.
    out.reserve(in.size() * 3 / 2 + 4);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[512];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // What iconv wrote before any error is appended first, so output converted before a bad
        // byte is kept.
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc == static_cast<size_t>(-1)) {
            // E2BIG only means the buffer is full; the next pass starts with an empty buffer.
            if (errno == E2BIG) {
                continue;
            }
            // EILSEQ or EINVAL (truncated sequence at the end): skip one byte.
            out.append(replacement);
            ++src;
            --srcLeft;
            // Resets the conversion state after the skipped byte so the next pass starts clean.
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    // A final call with no input writes any sequence needed to end in the initial state.
    iconv(cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buf, static_cast<size_t>(dst - buf));
    iconv_close(cd);
    return out;
}

// One iconv pass that gives up at the first byte or character it cannot convert.
std::optional<std::string> ConvertExact(const char* to, const char* from, std::string_view in) {
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(in.size() * 3 / 2 + 4);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buf[512];
    bool ok = true;
    while (ok) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        // Once the input is used up, flush calls are made with no input until one writes nothing.
        const size_t rc = srcLeft > 0 ? iconv(cd, &src, &srcLeft, &dst, &dstLeft)
                                      : iconv(cd, nullptr, nullptr, &dst, &dstLeft);
        out.append(buf, static_cast<size_t>(dst - buf));
        if (rc == static_cast<size_t>(-1)) {
            // A full buffer keeps the loop going; any other error ends it with no result.
            ok = errno == E2BIG;
            continue;
        }
        if (srcLeft == 0 && dst == buf) {
            break;
        }
    }
    iconv_close(cd);
    return ok ? std::optional<std::string>(std::move(out)) : std::nullopt;
}

bool IsAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string GbkToUtf8(std::string_view gbk) {
    return IsAscii(gbk) ? std::string(gbk) : Convert("UTF-8", "GBK", gbk, "\xEF\xBF\xBD");
}

std::string Utf8ToGbk(std::string_view utf8) {
    // "//TRANSLIT" lets iconv put a close character in place of one GBK lacks, and "?" is used
    // only where it cannot.
    return IsAscii(utf8) ? std::string(utf8) : Convert("GBK//TRANSLIT", "UTF-8", utf8, "?");
}

std::optional<std::string> GbkToUtf8Exact(std::string_view gbk) {
    return IsAscii(gbk) ? std::optional<std::string>(gbk) : ConvertExact("UTF-8", "GBK", gbk);
}

std::optional<std::string> Utf8ToGbkExact(std::string_view utf8) {
    return IsAscii(utf8) ? std::optional<std::string>(utf8) : ConvertExact("GBK", "UTF-8", utf8);
}
