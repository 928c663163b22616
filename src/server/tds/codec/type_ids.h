// The TDS data type ids: the byte that opens a value's type information, in
// the column metadata the server writes and in the RPC parameters it reads.
// Each id is named here and nowhere else.
#pragma once

#include <cstdint>

namespace marlix::tds {

// Fixed-length types: the id alone says the width.
inline constexpr uint8_t kTypeNull = 0x1F;
inline constexpr uint8_t kTypeTinyInt = 0x30;
inline constexpr uint8_t kTypeBit = 0x32;
inline constexpr uint8_t kTypeSmallInt = 0x34;
inline constexpr uint8_t kTypeInt = 0x38;
inline constexpr uint8_t kTypeBigInt = 0x7F;
inline constexpr uint8_t kTypeReal = 0x3B;
inline constexpr uint8_t kTypeFloat = 0x3E;
inline constexpr uint8_t kTypeSmallMoney = 0x7A;
inline constexpr uint8_t kTypeMoney = 0x3C;
inline constexpr uint8_t kTypeDateTime = 0x3D;
inline constexpr uint8_t kTypeSmallDateTime = 0x3A;

// Nullable types with a one-byte length.
inline constexpr uint8_t kTypeGuidN = 0x24;
inline constexpr uint8_t kTypeIntN = 0x26;
inline constexpr uint8_t kTypeBitN = 0x68;
inline constexpr uint8_t kTypeDecimalN = 0x6A;
inline constexpr uint8_t kTypeNumericN = 0x6C;
inline constexpr uint8_t kTypeFltN = 0x6D;
inline constexpr uint8_t kTypeMoneyN = 0x6E;
inline constexpr uint8_t kTypeDateTimeN = 0x6F;
inline constexpr uint8_t kTypeDateN = 0x28;
inline constexpr uint8_t kTypeTimeN = 0x29;
inline constexpr uint8_t kTypeDateTime2N = 0x2A;
inline constexpr uint8_t kTypeDateTimeOffsetN = 0x2B;
inline constexpr uint8_t kTypeVarBinary = 0x25;
inline constexpr uint8_t kTypeBinary = 0x2D;
inline constexpr uint8_t kTypeVarChar = 0x27;
inline constexpr uint8_t kTypeChar = 0x2F;

// Types with a two-byte length (or, for the MAX forms, a PLP value).
inline constexpr uint8_t kTypeBigVarBinary = 0xA5;
inline constexpr uint8_t kTypeBigBinary = 0xAD;
inline constexpr uint8_t kTypeBigVarChar = 0xA7;
inline constexpr uint8_t kTypeBigChar = 0xAF;
inline constexpr uint8_t kTypeNVarChar = 0xE7;
inline constexpr uint8_t kTypeNChar = 0xEF;

// Types with a four-byte length.
inline constexpr uint8_t kTypeImage = 0x22;
inline constexpr uint8_t kTypeText = 0x23;
inline constexpr uint8_t kTypeNText = 0x63;
inline constexpr uint8_t kTypeXml = 0xF1;

}  // namespace marlix::tds
