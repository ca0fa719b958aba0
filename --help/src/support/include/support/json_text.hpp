#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace support {

// No whitespace, members in insertion order, non-ASCII written as UTF-8; only the quotation mark,
// the backslash and control characters are escaped (\b \t \n \f \r, the rest as lower-case \u00xx).
inline std::string compact_json(const nlohmann::ordered_json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/false);
}

}  // namespace support
