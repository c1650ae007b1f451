// Small texts that several outputs share: counts with thousands separators,
// and text made safe to stand in HTML.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::trace {

// 200000 -> "200,000".
std::string Thousands(std::uint64_t n);

// Text as HTML character data or as a quoted attribute value: & < > " and '
// as their references, every other byte as it is.
std::string HtmlEscaped(std::string_view text);

}  // namespace qel::trace
