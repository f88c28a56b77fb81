// Conversion between the program's UTF-8 text and the GBK code page of its files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

// Bytes that are not valid GBK become U+FFFD; never fails.
std::string GbkToUtf8(std::string_view gbk);
// Characters GBK cannot hold become '?'; invalid UTF-8 bytes too. Never fails.
std::string Utf8ToGbk(std::string_view utf8);
// Exact conversions for text that is written back: nothing when a byte is not valid in the
// source or a character has no place in the target.
std::optional<std::string> GbkToUtf8Exact(std::string_view gbk);
std::optional<std::string> Utf8ToGbkExact(std::string_view utf8);
