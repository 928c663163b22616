// The decoder of one RPC parameter value, for every type code: the first
// input byte is the type code, the rest its TYPE_INFO and value. A value
// that decodes is valid UTF-8 text, no longer than the bytes it was read
// from allow (a few bytes of text per byte, plus what the widest number,
// date or decimal scale adds), and ends where the decoder stopped: the same
// bytes cut there decode to the same value.
#include <vector>

#include "common/utf8.h"
#include "fuzz_check.h"
#include "server/tds/codec/rpc_values.h"

using namespace marlix;

namespace {

// Text per value byte: three for a replaced byte, two for a hex digit pair;
// the constant covers a double written out in full and a decimal of scale 255.
constexpr size_t kTextPerByte = 3;
constexpr size_t kTextOverhead = 400;

std::string show(const tds::ParamText& v) { return v ? "'" + *v + "'" : "NULL"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t type = data[0];
  std::span<const uint8_t> rest = fuzz::as_bytes(data + 1, size - 1);
  tds::ByteReader in(rest);
  auto value = tds::read_param_value(in, type);
  if (!value.ok()) return 0;
  const size_t used = in.pos();
  if (const auto& text = value.value()) {
    FUZZ_CHECK(is_valid_utf8(*text), "value is not UTF-8");
    FUZZ_CHECK(
        text->size() <= kTextPerByte * used + kTextOverhead,
        "value text of " + std::to_string(text->size()) + " bytes from " + std::to_string(used));
  }

  // A copy of exactly the bytes read, so a read past them is caught.
  std::vector<uint8_t> cut(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(used));
  tds::ByteReader again_in(cut);
  auto again = tds::read_param_value(again_in, type);
  FUZZ_CHECK(again.ok(), "value cut where it ended fails: " + (again.ok() ? "" : again.error()));
  FUZZ_CHECK(again_in.pos() == used, "value cut where it ended reads differently");
  FUZZ_CHECK(again.value() == value.value(),
             "value changed: " + show(value.value()) + " -> " + show(again.value()));
  return 0;
}
