/*
 * Encodes and decodes write-ahead log records. Each record is a header holding prev_lsn, txn_id, a
 * kind byte and a 32-bit payload length, all little-endian, followed by the payload and a CRC-32C
 * of everything before it in the last four bytes. serialize and encode_payload build buffers by
 * appending through put_payload, with payload_bound reserving room first. encode_row_change and
 * encode_clr size the buffer once through start_record, store fields in place, and let end_record
 * write the checksum. deserialize_into checks the size, checksum, kind and payload length, then
 * decodes the payload per kind; Insert and Delete are decoded in place.
 */
#include "wal/log_record.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "common/crc32c.h"

namespace marlix::wal {
namespace {

void put_u8(Bytes& out, uint8_t v) { out.push_back(v); }
void put_u16(Bytes& out, uint16_t v) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u32(Bytes& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(Bytes& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// A blob is its u32 length followed by its bytes, the form decode_blob reads back.
void put_blob(Bytes& out, const Bytes& b) {
  put_u32(out, static_cast<uint32_t>(b.size()));
  out.insert(out.end(), b.begin(), b.end());
}

// Little-endian reads; the caller has checked the bounds.
uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get_u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint64_t get_u64(const uint8_t* p) { return uint64_t{get_u32(p)} | uint64_t{get_u32(p + 4)} << 32; }

WalError corrupt(std::string text) { return WalError::corrupt_record(std::move(text)); }

// Insert and Delete share a layout: page_id, slot, one blob.
// Decoded into `body` in place, keeping the row buffer of the same kind.
template <class R>
Result<void, WalError> decode_row_change_into(std::span<const uint8_t> p, const char* too_short,
                                              bool rows, LogRecord::Body& body) {
  // Layout: page_id (4 bytes), slot (2), row length (4), row bytes. That puts 10 bytes before the
  // row, so a 3-byte row needs a payload of at least 13; bytes after the row are ignored.
  if (p.size() < 6) return err(corrupt(too_short));
  if (p.size() < 10) return err(corrupt("blob length prefix missing"));
  const uint32_t len = get_u32(p.data() + 6);
  if (len > p.size() - 10) return err(corrupt("blob data truncated"));
  // If body already holds R, its row vector is reused and assign keeps its capacity. Every check
  // that can fail comes before this line, so an error leaves body untouched.
  R* r = std::get_if<R>(&body);
  if (r == nullptr) r = &body.template emplace<R>();
  r->page_id = get_u32(p.data());
  r->slot = get_u16(p.data() + 4);
  // With rows false the row is emptied rather than copied, though its length has still been
  // bounds-checked above.
  if (rows)
    r->row.assign(p.begin() + 10, p.begin() + 10 + len);
  else
    r->row.clear();
  return {};
}

template <class R>
Result<LogRecord::Body, WalError> decode_row_change(std::span<const uint8_t> p,
                                                    const char* too_short, bool rows) {
  LogRecord::Body body;
  MARLIX_TRY(decode_row_change_into<R>(p, too_short, rows, body));
  return body;
}

Result<LogRecord::Body, WalError> decode_update(std::span<const uint8_t> p, bool rows) {
  if (p.size() < 6) return err(corrupt("update too short"));
  LogRecord::Update r;
  r.page_id = get_u32(p.data());
  r.slot = get_u16(p.data() + 4);
  // The before image starts at offset 6 and the after image is read from whatever follows it.
  // `rows` is passed as decode_blob's copy flag, so without it both images come back empty.
  MARLIX_ASSIGN_OR_RETURN(before, decode_blob(p.subspan(6), rows));
  MARLIX_ASSIGN_OR_RETURN(after, decode_blob(before.second, rows));
  r.before = std::move(before.first);
  r.after = std::move(after.first);
  return LogRecord::Body{std::move(r)};
}

Result<LogRecord::Body, WalError> decode_checkpoint(std::span<const uint8_t> p) {
  if (p.size() < 4) return err(corrupt("checkpoint too short"));
  const uint32_t n = get_u32(p.data());
  p = p.subspan(4);
  // Dividing rather than multiplying keeps the check free of overflow; n = 3 needs at least 24
  // bytes after the count.
  if (p.size() / 8 < n) return err(corrupt("checkpoint txn list truncated"));
  LogRecord::Checkpoint r;
  r.active_txns.reserve(n);
  for (uint32_t i = 0; i < n; ++i) r.active_txns.push_back(get_u64(p.data() + 8 * size_t{i}));
  p = p.subspan(8 * size_t{n});
  if (p.size() < 4) return err(corrupt("checkpoint dirty page count missing"));
  const uint32_t m = get_u32(p.data());
  p = p.subspan(4);
  // Each dirty-page entry is 12 bytes, page_id (4) then rec_lsn (8); the same bound as above
  // applies.
  if (p.size() / 12 < m) return err(corrupt("checkpoint dirty page truncated"));
  r.dirty_pages.reserve(m);
  for (uint32_t i = 0; i < m; ++i) {
    const uint8_t* e = p.data() + 12 * size_t{i};
    r.dirty_pages.push_back({get_u32(e), get_u64(e + 4)});
  }
  return LogRecord::Body{std::move(r)};
}

Result<LogRecord::Body, WalError> decode_clr(std::span<const uint8_t> p, bool rows) {
  // The fixed part is page_id (4), slot (2) and undo_next_lsn (8), 14 bytes in all. A payload of
  // exactly 14 bytes, with no action byte, decodes as delete_slot.
  if (p.size() <= 13) return err(corrupt("CLR too short"));
  LogRecord::Clr r;
  r.page_id = get_u32(p.data());
  r.slot = get_u16(p.data() + 4);
  r.undo_next_lsn = get_u64(p.data() + 6);
  if (p.size() == 14) {
    r.action = ClrAction::delete_slot();
    return LogRecord::Body{std::move(r)};
  }
  // The action byte sits at offset 14. Values 1 (reinsert) and 2 (restore) take a blob from offset
  // 15, 3 takes none, and any other value is an error. Bytes past these are not looked at.
  const uint8_t action = p[14];
  switch (action) {
    case 1:
    case 2: {
      MARLIX_ASSIGN_OR_RETURN(blob, decode_blob(p.subspan(15), rows));
      r.action = action == 1 ? ClrAction::reinsert(std::move(blob.first))
                             : ClrAction::restore(std::move(blob.first));
      break;
    }
    case 3:
      r.action = ClrAction::delete_slot();
      break;
    default:
      return err(corrupt("unknown CLR action " + std::to_string(action)));
  }
  return LogRecord::Body{std::move(r)};
}

Result<LogRecord::Body, WalError> decode_catalog(std::span<const uint8_t> p) {
  // Two length-prefixed blobs back to back, with no fixed fields before them.
  MARLIX_ASSIGN_OR_RETURN(before, decode_blob(p));
  MARLIX_ASSIGN_OR_RETURN(after, decode_blob(before.second));
  return LogRecord::Body{LogRecord::CatalogChange{std::move(before.first), std::move(after.first)}};
}

Result<LogRecord::Body, WalError> decode_page_link(std::span<const uint8_t> p) {
  if (p.size() < 8) return err(corrupt("page link too short"));
  LogRecord::PageLink r;
  r.page_id = get_u32(p.data());
  r.next_page_id = get_u32(p.data() + 4);
  MARLIX_ASSIGN_OR_RETURN(table, decode_blob(p.subspan(8)));
  r.table = std::move(table.first);
  return LogRecord::Body{std::move(r)};
}

Result<LogRecord::Body, WalError> decode_page_image(std::span<const uint8_t> p) {
  // Needs page_id (4), page_lsn (8) and crc (4); any bytes past 16 are ignored.
  if (p.size() < 16) return err(corrupt("page image too short"));
  return LogRecord::Body{
      LogRecord::PageImage{get_u32(p.data()), get_u64(p.data() + 4), get_u32(p.data() + 12)}};
}

// Accepts the bytes 1 through 9 plus PageLink and PageImage. deserialize_into rejects every other
// byte before any payload is decoded.
bool known_kind(uint8_t kind) {
  return (kind >= 1 && kind <= 9) || kind == static_cast<uint8_t>(LogKind::PageLink) ||
         kind == static_cast<uint8_t>(LogKind::PageImage);
}

}  // namespace

namespace {

// The payload's bytes, at most: room reserved once for the whole record.
size_t payload_bound(const LogRecord::Body& body) {
  // Only sizes a reservation. An Update with a 5-byte before image and a 7-byte after image gives
  // 14 + 12 = 26, exactly its payload: 6 fixed bytes plus two 4-byte prefixes. Clr counts a blob
  // prefix even for DeleteSlot, which writes none, so it can overshoot. Kinds not listed reserve
  // 64, and the vector grows past that when needed.
  return std::visit(
      [](const auto& r) -> size_t {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, LogRecord::Insert> ||
                      std::is_same_v<T, LogRecord::Delete>) {
          return 10 + r.row.size();
        } else if constexpr (std::is_same_v<T, LogRecord::Update>) {
          return 14 + r.before.size() + r.after.size();
        } else if constexpr (std::is_same_v<T, LogRecord::Clr>) {
          return 19 + r.action.data.size();
        } else if constexpr (std::is_same_v<T, LogRecord::CatalogChange>) {
          return 8 + r.before.size() + r.after.size();
        } else if constexpr (std::is_same_v<T, LogRecord::PageLink>) {
          return 12 + r.table.size();
        } else {
          return 64;  // grows as needed
        }
      },
      body);
}

// Appends the payload bytes of `body` to `out`.
void put_payload(Bytes& out, const LogRecord::Body& body) {
  // The field order here must match the decode_* functions and encode_row_change/encode_clr, since
  // one decoder reads what both write paths produce.
  std::visit(
      [&out](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, LogRecord::Insert> ||
                      std::is_same_v<T, LogRecord::Delete>) {
          put_u32(out, r.page_id);
          put_u16(out, r.slot);
          put_blob(out, r.row);
        } else if constexpr (std::is_same_v<T, LogRecord::Update>) {
          put_u32(out, r.page_id);
          put_u16(out, r.slot);
          put_blob(out, r.before);
          put_blob(out, r.after);
        } else if constexpr (std::is_same_v<T, LogRecord::Checkpoint>) {
          put_u32(out, static_cast<uint32_t>(r.active_txns.size()));
          for (TxnId t : r.active_txns) put_u64(out, t);
          put_u32(out, static_cast<uint32_t>(r.dirty_pages.size()));
          for (const auto& d : r.dirty_pages) {
            put_u32(out, d.page_id);
            put_u64(out, d.rec_lsn);
          }
        } else if constexpr (std::is_same_v<T, LogRecord::Clr>) {
          put_u32(out, r.page_id);
          put_u16(out, r.slot);
          put_u64(out, r.undo_next_lsn);
          put_u8(out, static_cast<uint8_t>(r.action.kind));
          // The action byte is the Kind value cast to a byte. DeleteSlot writes no blob, which
          // leaves a 15-byte payload.
          if (r.action.kind != ClrAction::Kind::DeleteSlot) put_blob(out, r.action.data);
        } else if constexpr (std::is_same_v<T, LogRecord::CatalogChange>) {
          put_blob(out, r.before);
          put_blob(out, r.after);
        } else if constexpr (std::is_same_v<T, LogRecord::PageLink>) {
          put_u32(out, r.page_id);
          put_u32(out, r.next_page_id);
          put_blob(out, r.table);
        } else if constexpr (std::is_same_v<T, LogRecord::PageImage>) {
          put_u32(out, r.page_id);
          put_u64(out, r.page_lsn);
          put_u32(out, r.crc);
        }
        // Begin, Commit and Abort carry no payload.
      },
      body);
}

}  // namespace

namespace {

// Little-endian stores at `p`, for records whose size is known before.
uint8_t* store_u16(uint8_t* p, uint16_t v) {
  for (int i = 0; i < 2; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 2;
}
uint8_t* store_u32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 4;
}
uint8_t* store_u64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return p + 8;
}

// The header of a record with `payload` bytes into `out`, sized for the
// whole record; gives where the payload goes.
uint8_t* start_record(Bytes& out, LogKind kind, Lsn prev_lsn, TxnId txn_id, size_t payload) {
  // The buffer is resized rather than reserved so that fields can be stored through raw pointers.
  // The caller must fill exactly `payload` bytes after the returned pointer, since end_record
  // checksums the buffer as it stands.
  out.resize(kRecordOverhead + payload);
  uint8_t* p = store_u64(out.data(), prev_lsn);
  p = store_u64(p, txn_id);
  *p++ = static_cast<uint8_t>(kind);
  return store_u32(p, static_cast<uint32_t>(payload));
}

// The checksum over everything before it, at the record's end.
void end_record(Bytes& out) {
  // For a buffer of n bytes, the CRC covers bytes [0, n - 4) and is stored in the last four.
  const size_t covered = out.size() - 4;
  store_u32(out.data() + covered, crc32c(std::span<const uint8_t>(out.data(), covered)));
}

uint8_t* store_blob(uint8_t* p, std::span<const uint8_t> b) {
  p = store_u32(p, static_cast<uint32_t>(b.size()));
  // The copy is skipped for an empty blob, whose data pointer may be null.
  if (!b.empty()) std::memcpy(p, b.data(), b.size());
  return p + b.size();
}

}  // namespace

void encode_row_change(Bytes& out, LogKind kind, Lsn prev_lsn, TxnId txn_id, PageId page_id,
                       SlotId slot, std::span<const uint8_t> row) {
  // The payload is page_id 4 + slot 2 + length 4 + row, so a 3-byte row gives 13 bytes.
  uint8_t* p = start_record(out, kind, prev_lsn, txn_id, 10 + row.size());
  p = store_u32(p, page_id);
  p = store_u16(p, slot);
  store_blob(p, row);
  end_record(out);
}

void encode_clr(Bytes& out, Lsn prev_lsn, TxnId txn_id, PageId page_id, SlotId slot,
                Lsn undo_next_lsn, ClrAction::Kind action, std::span<const uint8_t> data) {
  const bool blob = action != ClrAction::Kind::DeleteSlot;
  // The 15 bytes are page_id 4 + slot 2 + undo_next_lsn 8 + action byte 1. The 4-byte length and
  // data are added only for actions other than DeleteSlot, matching put_payload's Clr case.
  uint8_t* p = start_record(out, LogKind::Clr, prev_lsn, txn_id, 15 + (blob ? 4 + data.size() : 0));
  p = store_u32(p, page_id);
  p = store_u16(p, slot);
  p = store_u64(p, undo_next_lsn);
  *p++ = static_cast<uint8_t>(action);
  if (blob) store_blob(p, data);
  end_record(out);
}

// Payload bytes only, with no header or checksum.
Bytes encode_payload(const LogRecord::Body& body) {
  Bytes out;
  out.reserve(payload_bound(body));
  put_payload(out, body);
  return out;
}

Result<std::pair<Bytes, std::span<const uint8_t>>, WalError> decode_blob(
    std::span<const uint8_t> in, bool copy) {
  if (in.size() < 4) return err(corrupt("blob length prefix missing"));
  const uint32_t len = get_u32(in.data());
  // The length is compared with in.size() - 4 (the line above rules out a negative result) instead
  // of adding to it, so a huge length cannot wrap. With copy false the bytes are skipped, yet the
  // returned rest still begins past them.
  if (len > in.size() - 4) return err(corrupt("blob data truncated"));
  Bytes blob;
  if (copy) blob.assign(in.begin() + 4, in.begin() + 4 + len);
  return std::pair<Bytes, std::span<const uint8_t>>{std::move(blob), in.subspan(4 + size_t{len})};
}

Result<LogRecord::Body, WalError> decode_payload(uint8_t kind, std::span<const uint8_t> payload,
                                                 bool rows) {
  // Begin, Commit and Abort ignore any payload bytes. A kind byte matching no case drops out of
  // the switch to the error below.
  switch (static_cast<LogKind>(kind)) {
    case LogKind::Begin:
      return LogRecord::Body{LogRecord::Begin{}};
    case LogKind::Commit:
      return LogRecord::Body{LogRecord::Commit{}};
    case LogKind::Abort:
      return LogRecord::Body{LogRecord::Abort{}};
    case LogKind::Insert:
      return decode_row_change<LogRecord::Insert>(payload, "insert too short", rows);
    case LogKind::Update:
      return decode_update(payload, rows);
    case LogKind::Delete:
      return decode_row_change<LogRecord::Delete>(payload, "delete too short", rows);
    case LogKind::Checkpoint:
      return decode_checkpoint(payload);
    case LogKind::Clr:
      return decode_clr(payload, rows);
    case LogKind::CatalogChange:
      return decode_catalog(payload);
    case LogKind::PageLink:
      return decode_page_link(payload);
    case LogKind::PageImage:
      return decode_page_image(payload);
  }
  return err(corrupt("unknown type byte " + std::to_string(kind)));
}

Bytes LogRecord::serialize() const {
  // One buffer: the payload goes in place and its length is written after.
  Bytes out;
  out.reserve(kRecordOverhead + payload_bound(body));
  put_u64(out, prev_lsn);
  put_u64(out, txn_id);
  put_u8(out, static_cast<uint8_t>(kind()));
  // This placeholder length is patched once the payload size is known, in the four bytes that end
  // the header.
  put_u32(out, 0);
  put_payload(out, body);
  const auto payload_size = static_cast<uint32_t>(out.size() - kRecordHeaderSize);
  for (int i = 0; i < 4; ++i)
    out[kRecordHeaderSize - 4 + i] = static_cast<uint8_t>(payload_size >> (8 * i));
  // The CRC is appended over everything written so far, giving the same layout as start_record
  // plus end_record.
  put_u32(out, crc32c(out));
  return out;
}

bool is_known_kind(uint8_t kind) { return known_kind(kind); }

Result<LogRecord, WalError> LogRecord::deserialize(Lsn lsn, std::span<const uint8_t> bytes,
                                                   bool row_bytes) {
  LogRecord r;
  MARLIX_TRY(deserialize_into(r, lsn, bytes, row_bytes, true));
  return r;
}

// Identical to deserialize, except that the stored checksum is not compared.
Result<LogRecord, WalError> LogRecord::deserialize_checked(Lsn lsn, std::span<const uint8_t> bytes,
                                                           bool row_bytes) {
  LogRecord r;
  MARLIX_TRY(deserialize_into(r, lsn, bytes, row_bytes, false));
  return r;
}

bool LogRecord::checksum_matches(std::span<const uint8_t> bytes) {
  // A buffer too short for a header and checksum counts as not matching, instead of being read out
  // of bounds.
  if (bytes.size() < kRecordOverhead) return false;
  const size_t body_end = bytes.size() - 4;
  return crc32c(bytes.first(body_end)) == get_u32(bytes.data() + body_end);
}

Result<void, WalError> LogRecord::deserialize_into(LogRecord& out, Lsn lsn,
                                                   std::span<const uint8_t> bytes, bool row_bytes,
                                                   bool checksum) {
  // The checks run in order: size, checksum (only when asked), kind, payload length, then the
  // payload itself.
  if (bytes.size() < kRecordOverhead) return err(WalError::unexpected_eof());
  const size_t body_end = bytes.size() - 4;
  if (checksum) {
    const uint32_t computed = crc32c(bytes.first(body_end));
    const uint32_t stored = get_u32(bytes.data() + body_end);
    if (computed != stored) return err(WalError::checksum_mismatch(lsn, computed, stored));
  }
  const uint8_t kind = bytes[16];
  if (!known_kind(kind)) return err(corrupt("unknown type byte " + std::to_string(kind)));
  // The length is widened to 64 bits so that adding the header size cannot wrap. A payload may end
  // before the checksum, and any bytes in between are ignored.
  const uint64_t payload_len = get_u32(bytes.data() + 17);
  if (kRecordHeaderSize + payload_len > body_end)
    return err(corrupt("payload_len overflows record"));
  const std::span<const uint8_t> payload = bytes.subspan(kRecordHeaderSize, payload_len);
  // Row inserts and deletes, most of a log, reuse the body they find.
  if (kind == static_cast<uint8_t>(LogKind::Insert)) {
    // Insert and Delete decode straight into out.body to keep its row buffer; every other kind
    // builds a new body and moves it in.
    MARLIX_TRY(decode_row_change_into<Insert>(payload, "insert too short", row_bytes, out.body));
  } else if (kind == static_cast<uint8_t>(LogKind::Delete)) {
    MARLIX_TRY(decode_row_change_into<Delete>(payload, "delete too short", row_bytes, out.body));
  } else {
    MARLIX_ASSIGN_OR_RETURN(decoded, decode_payload(kind, payload, row_bytes));
    out.body = std::move(decoded);
  }
  // The header fields are assigned only after the payload has decoded, so on any error `out` is
  // left as it was.
  out.lsn = lsn;
  out.prev_lsn = get_u64(bytes.data());
  out.txn_id = get_u64(bytes.data() + 8);
  return {};
}

}  // namespace marlix::wal
