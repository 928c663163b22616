// Byte layout, checksum and decoder checks of single log records.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32c.h"
#include "wal/log_record.h"

namespace marlix::wal {
namespace {

// Copies each character of the string as one byte, so bytes_of("[]") gives {'[', ']'} with no
// length prefix or terminator.
Bytes bytes_of(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Overwrites four existing bytes at `at`, lowest byte first. The buffer must already hold at + 4
// bytes, since indexing does not grow it.
void put_u32_at(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Reads four bytes little-endian, so {0x78, 0x56, 0x34, 0x12} gives 0x12345678; it is the inverse
// of put_u32_at.
uint32_t u32_at(const Bytes& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
         uint32_t{b[at + 3]} << 24;
}

// A record frame with the given kind and payload and a correct checksum.
Bytes frame(uint8_t kind, const Bytes& payload, uint64_t prev = 0, uint64_t txn = 7) {
  // Builds the frame by hand rather than through serialize(), so the decoder tests can feed kinds
  // and payloads that no LogRecord would produce. The layout is 8 bytes prev, 8 bytes txn, 1 kind
  // byte at offset 16, and a 4-byte payload length at 17, then the payload. A CRC-32C over all of
  // these follows, so an empty payload gives 25 bytes.
  Bytes b;
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(prev >> (8 * i)));
  for (int i = 0; i < 8; ++i) b.push_back(static_cast<uint8_t>(txn >> (8 * i)));
  b.push_back(kind);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
  b.insert(b.end(), payload.begin(), payload.end());
  const uint32_t crc = crc32c(b);
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  return b;
}

// Leaves lsn unset, because the LSN is not part of the bytes; deserialize takes it as an argument
// instead.
LogRecord make(LogRecord::Body body, Lsn prev = 0, TxnId txn = 1) {
  LogRecord r;
  r.prev_lsn = prev;
  r.txn_id = txn;
  r.body = std::move(body);
  return r;
}

// With prev 0 and an empty payload, the txn id comes out reversed at offsets 8..15, and kind byte
// 1 sits at offset 16. The next four zero bytes are the payload length.
TEST(LogRecordBytes, BeginRecordLayout) {
  const Bytes b = make(LogRecord::Begin{}, 0, 0x0102030405060708ull).serialize();
  ASSERT_EQ(b.size(), 25u);
  const Bytes expect_head = {0, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 21), expect_head);
  // The checksum covers only the 21 head bytes, never its own four.
  EXPECT_EQ(u32_at(b, 21), crc32c(std::span<const uint8_t>(b).first(21)));
}

// Payload integers are little-endian and each blob is a u32 length followed by its bytes.
// Checkpoint is a u32 count of 8-byte ids, then a u32 count of (u32, u64) pairs. CLR is u32, u16,
// an 8-byte field and an action byte (3 delete slot, 1 reinsert, 2 restore), with a blob only for
// the last two. kNoPageLink encodes as four 0xFF bytes.
TEST(LogRecordBytes, PayloadLayouts) {
  struct Case {
    const char* name;
    LogRecord::Body body;
    Bytes payload;
  };
  const std::vector<Case> cases = {
      {"insert",
       LogRecord::Insert{0x11223344, 0x5566, {0xAA, 0xBB}},
       {0x44, 0x33, 0x22, 0x11, 0x66, 0x55, 2, 0, 0, 0, 0xAA, 0xBB}},
      {"delete", LogRecord::Delete{1, 2, {}}, {1, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
      {"update",
       LogRecord::Update{3, 4, {9}, {8}},
       {3, 0, 0, 0, 4, 0, 1, 0, 0, 0, 9, 1, 0, 0, 0, 8}},
      {"checkpoint",
       LogRecord::Checkpoint{{5}, {{6, 7}}},
       {1, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0}},
      {"clr delete slot",
       LogRecord::Clr{1, 2, 3, ClrAction::delete_slot()},
       {1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 3}},
      {"clr reinsert",
       LogRecord::Clr{1, 2, 3, ClrAction::reinsert({0xEE})},
       {1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0xEE}},
      {"clr restore",
       LogRecord::Clr{1, 2, 3, ClrAction::restore({})},
       {1, 0, 0, 0, 2, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}},
      {"catalog",
       LogRecord::CatalogChange{bytes_of("[]"), bytes_of("[1]")},
       {2, 0, 0, 0, '[', ']', 3, 0, 0, 0, '[', '1', ']'}},
      {"commit", LogRecord::Commit{}, {}},
      {"abort", LogRecord::Abort{}, {}},
      {"page link",
       LogRecord::PageLink{7, 0x01020304, bytes_of("t")},
       {7, 0, 0, 0, 4, 3, 2, 1, 1, 0, 0, 0, 't'}},
      {"chain start",
       LogRecord::PageLink{kNoPageLink, 9, {}},
       {0xFF, 0xFF, 0xFF, 0xFF, 9, 0, 0, 0, 0, 0, 0, 0}},
      {"page image",
       LogRecord::PageImage{12, 0x0102030405060708, 0xA1B2C3D4},
       {12, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0xD4, 0xC3, 0xB2, 0xA1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(encode_payload(c.body), c.payload);
    const LogRecord rec = make(c.body, 99, 5);
    const Bytes b = rec.serialize();
    // 25 is the fixed overhead: 21 head bytes plus the 4 checksum bytes, whatever the kind.
    ASSERT_EQ(b.size(), 25 + c.payload.size());
    EXPECT_EQ(b[16], static_cast<uint8_t>(rec.kind()));
    EXPECT_EQ(u32_at(b, 17), c.payload.size());
    EXPECT_EQ(Bytes(b.begin() + 21, b.end() - 4), c.payload);
    // Decoding gives the record back, with the LSN that was passed in.
    auto back = LogRecord::deserialize(4242, b);
    ASSERT_TRUE(back.ok()) << back.error().to_string();
    // Equality evidently covers lsn, so the expected record takes the LSN given to deserialize;
    // without it the comparison would fail.
    LogRecord want = rec;
    want.lsn = 4242;
    EXPECT_EQ(*back, want);
  }
}

// The per-row encoders write exactly what serialize() writes for the same
// record, into a buffer reused from a longer record before (so stale bytes
// past the new end would show).
TEST(LogRecordBytes, RowEncodersMatchSerialize) {
  // The 300 bytes are longer than any record built here, so an encoder that overwrote without
  // resizing would leave 0xAB bytes and fail the equality.
  const Bytes big(300, 0xAB);
  struct Case {
    const char* name;
    LogRecord record;
    std::function<void(Bytes&)> encode;
  };
  const Bytes row = bytes_of("a row image");
  const std::vector<Case> cases = {
      {"insert", make(LogRecord::Insert{12, 3, row}, 77, 9),
       [&](Bytes& o) { encode_row_change(o, LogKind::Insert, 77, 9, 12, 3, row); }},
      {"delete", make(LogRecord::Delete{0xFFFFFFFE, 0xFFFF, row}, ~Lsn{0}, ~TxnId{0}),
       [&](Bytes& o) {
         // All-ones values in every field check that no field is truncated or sign-extended.
         encode_row_change(o, LogKind::Delete, ~Lsn{0}, ~TxnId{0}, 0xFFFFFFFE, 0xFFFF, row);
       }},
      {"empty row", make(LogRecord::Delete{1, 0, {}}, 0, 1),
       [&](Bytes& o) { encode_row_change(o, LogKind::Delete, 0, 1, 1, 0, {}); }},
      {"reinsert", make(LogRecord::Clr{5, 6, 1234567, ClrAction::reinsert(row)}, 88, 2),
       [&](Bytes& o) { encode_clr(o, 88, 2, 5, 6, 1234567, ClrAction::Kind::Reinsert, row); }},
      {"restore", make(LogRecord::Clr{5, 6, 0, ClrAction::restore(row)}, 88, 2),
       [&](Bytes& o) { encode_clr(o, 88, 2, 5, 6, 0, ClrAction::Kind::Restore, row); }},
      // A slot deleted again carries no blob, whatever data is passed.
      {"delete slot", make(LogRecord::Clr{5, 6, 9, ClrAction::delete_slot()}, 88, 2),
       [&](Bytes& o) { encode_clr(o, 88, 2, 5, 6, 9, ClrAction::Kind::DeleteSlot, row); }},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh copy of the long buffer.
    Bytes out = big;
    c.encode(out);
    EXPECT_EQ(out, c.record.serialize()) << c.name;
    // LSN 0 is passed so the decoded record can equal the one make() built, whose lsn was never
    // set.
    auto back = LogRecord::deserialize(0, out);
    ASSERT_TRUE(back.ok()) << c.name << ": " << back.error().to_string();
    EXPECT_EQ(*back, c.record) << c.name;
  }
}

// Flipping the lowest bit, the highest bit or all bits of any byte, length, kind and checksum
// bytes included, must be reported as a checksum mismatch. This holds only because the checksum is
// checked before anything the header claims. "expected" is the CRC recomputed over the damaged
// bytes and "got" is the stored trailer.
TEST(LogRecordBytes, AnyChangedByteIsAChecksumMismatch) {
  const Bytes good = make(LogRecord::Update{12, 3, {1, 2, 3}, {4, 5, 6}}, 77, 9).serialize();
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xFF}}) {
      Bytes b = good;
      b[i] ^= flip;
      auto r = LogRecord::deserialize(100, b);
      ASSERT_FALSE(r.ok()) << "byte " << i;
      ASSERT_EQ(r.error().kind(), WalError::Kind::ChecksumMismatch) << "byte " << i;
      EXPECT_EQ(r.error().lsn(), 100u);
      EXPECT_EQ(r.error().expected(), crc32c(std::span<const uint8_t>(b).first(b.size() - 4)));
      EXPECT_EQ(r.error().got(), u32_at(b, b.size() - 4));
    }
  }
}

// Checksums print as 8 zero-padded hex digits, so 0xabcd shows as 0x0000abcd.
TEST(LogRecordBytes, ErrorDisplayTexts) {
  EXPECT_EQ(WalError::io("disk gone").to_string(), "WAL I/O: disk gone");
  EXPECT_EQ(WalError::corrupt_record("x").to_string(), "corrupt record: x");
  EXPECT_EQ(WalError::checksum_mismatch(25, 0xabcd, 0x12345678).to_string(),
            "CRC mismatch at LSN 25: expected 0x0000abcd got 0x12345678");
  EXPECT_EQ(WalError::unexpected_eof().to_string(), "unexpected EOF in WAL");
}

// The order of checks is: fewer than 25 bytes is an EOF, then the checksum, then the kind byte,
// then the payload length, then each kind's own shape.
TEST(LogRecordDecode, ChecksOrderAndTexts) {
  struct Case {
    const char* name;
    Bytes record;
    WalError want;
  };
  // An empty Commit frame rewritten to claim one payload byte, with its checksum recomputed,
  // passes the CRC and reaches the length check. Its 25 bytes leave room for 0 payload bytes.
  Bytes payload_overflow = frame(2, {});
  put_u32_at(payload_overflow, 17, 1);  // claims one payload byte that is not there
  put_u32_at(payload_overflow, 21, crc32c(std::span<const uint8_t>(payload_overflow).first(21)));
  Bytes bad_kind_and_crc = frame(0, {});
  // Kind 0 alone would be an unknown type, but the damaged checksum must win.
  bad_kind_and_crc[24] ^= 1;  // the checksum check comes before the kind check

  // Insert payload with page and slot, then a blob claiming 9 bytes where only 2 follow.
  const Bytes blob_too_long = {1, 0, 0, 0, 2, 0, 9, 0, 0, 0, 1, 2};
  // Fourteen bytes: u32, u16 and the 8-byte field, which is the shortest CLR that decodes.
  const Bytes clr_prefix = {1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes clr_bad_action = clr_prefix;
  // Action 4 is outside 1..3.
  clr_bad_action.push_back(4);
  Bytes clr_blob_missing = clr_prefix;
  // Action 1 (reinsert) needs a blob, and none follows.
  clr_blob_missing.push_back(1);

  // Known kinds here are 1..9, 11 and 12; 10 and 13 are rejected. Row records need at least 6
  // bytes (u32 + u16) before their blob, CLR needs 14, page link 8, page image 16 and checkpoint
  // 4. Checkpoint "m=1 short" gives 11 of the 12 bytes a (u32, u64) pair needs.
  const std::vector<Case> cases = {
      {"empty", {}, WalError::unexpected_eof()},
      {"24 bytes", Bytes(24, 0), WalError::unexpected_eof()},
      {"kind 0", frame(0, {}), WalError::corrupt_record("unknown type byte 0")},
      {"kind 10", frame(10, {}), WalError::corrupt_record("unknown type byte 10")},
      {"kind 255", frame(255, {1, 2}), WalError::corrupt_record("unknown type byte 255")},
      {"crc before kind", bad_kind_and_crc,
       WalError::checksum_mismatch(0, crc32c(std::span<const uint8_t>(bad_kind_and_crc).first(21)),
                                   u32_at(bad_kind_and_crc, 21))},
      {"payload overflow", payload_overflow,
       WalError::corrupt_record("payload_len overflows record")},
      {"insert 5 bytes", frame(4, Bytes(5, 0)), WalError::corrupt_record("insert too short")},
      {"update 5 bytes", frame(5, Bytes(5, 0)), WalError::corrupt_record("update too short")},
      {"delete 5 bytes", frame(6, Bytes(5, 0)), WalError::corrupt_record("delete too short")},
      {"insert 6 bytes", frame(4, Bytes(6, 0)),
       WalError::corrupt_record("blob length prefix missing")},
      {"insert blob too long", frame(4, blob_too_long),
       WalError::corrupt_record("blob data truncated")},
      {"update second blob missing", frame(5, {1, 0, 0, 0, 2, 0, 1, 0, 0, 0, 7}),
       WalError::corrupt_record("blob length prefix missing")},
      {"checkpoint 3 bytes", frame(7, Bytes(3, 0)),
       WalError::corrupt_record("checkpoint too short")},
      {"checkpoint n=2 one id", frame(7, {2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}),
       WalError::corrupt_record("checkpoint txn list truncated")},
      {"checkpoint huge n", frame(7, {0xFF, 0xFF, 0xFF, 0xFF}),
       WalError::corrupt_record("checkpoint txn list truncated")},
      {"checkpoint no m", frame(7, {0, 0, 0, 0}),
       WalError::corrupt_record("checkpoint dirty page count missing")},
      {"checkpoint m=1 short",
       frame(7, {0, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       WalError::corrupt_record("checkpoint dirty page truncated")},
      {"clr 13 bytes", frame(8, Bytes(13, 0)), WalError::corrupt_record("CLR too short")},
      {"clr action 4", frame(8, clr_bad_action), WalError::corrupt_record("unknown CLR action 4")},
      {"clr reinsert without blob", frame(8, clr_blob_missing),
       WalError::corrupt_record("blob length prefix missing")},
      {"catalog one blob", frame(9, {0, 0, 0, 0}),
       WalError::corrupt_record("blob length prefix missing")},
      {"page link 7 bytes", frame(11, Bytes(7, 0)),
       WalError::corrupt_record("page link too short")},
      {"page link without table", frame(11, Bytes(8, 0)),
       WalError::corrupt_record("blob length prefix missing")},
      {"page image 15 bytes", frame(12, Bytes(15, 0)),
       WalError::corrupt_record("page image too short")},
      {"kind 13", frame(13, {}), WalError::corrupt_record("unknown type byte 13")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LogRecord::deserialize(0, c.record);
    ASSERT_FALSE(r.ok());
    // The whole error is compared, so both kind and text must match.
    EXPECT_EQ(r.error(), c.want) << r.error().to_string();
  }
}

// Bytes past what a kind reads are ignored, and a 14-byte CLR with no action byte decodes as
// delete_slot. txn 7 comes from frame()'s default.
TEST(LogRecordDecode, LenientShapesThatDecode) {
  struct Case {
    const char* name;
    Bytes record;
    LogRecord::Body want;
  };
  const std::vector<Case> cases = {
      {"commit with 3 ignored bytes", frame(2, {1, 2, 3}), LogRecord::Commit{}},
      {"clr of 14 bytes", frame(8, {1, 0, 0, 0, 2, 0, 5, 0, 0, 0, 0, 0, 0, 0}),
       LogRecord::Clr{1, 2, 5, ClrAction::delete_slot()}},
      {"clr delete slot with trailing bytes",
       frame(8, {1, 0, 0, 0, 2, 0, 5, 0, 0, 0, 0, 0, 0, 0, 3, 9, 9}),
       LogRecord::Clr{1, 2, 5, ClrAction::delete_slot()}},
      {"checkpoint empty lists", frame(7, {0, 0, 0, 0, 0, 0, 0, 0}), LogRecord::Checkpoint{}},
      {"insert with trailing bytes", frame(4, {1, 0, 0, 0, 2, 0, 1, 0, 0, 0, 7, 8, 9}),
       LogRecord::Insert{1, 2, {7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = LogRecord::deserialize(33, c.record);
    ASSERT_TRUE(r.ok()) << r.error().to_string();
    EXPECT_EQ(r->body, c.want);
    EXPECT_EQ(r->lsn, 33u);
    EXPECT_EQ(r->txn_id, 7u);
  }
}

// decode_blob returns the blob and the bytes after it. {1, 0, 0} is too short for the length
// prefix, and 0xFFFFFFFF claims far more than the one byte present.
TEST(LogRecordDecode, BlobReader) {
  const Bytes in = {2, 0, 0, 0, 'a', 'b', 'c'};
  auto r = decode_blob(in);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->first, bytes_of("ab"));
  ASSERT_EQ(r->second.size(), 1u);
  EXPECT_EQ(r->second[0], 'c');
  EXPECT_FALSE(decode_blob(Bytes{1, 0, 0}).ok());
  EXPECT_FALSE(decode_blob(Bytes{0xFF, 0xFF, 0xFF, 0xFF, 1}).ok());
}

// Records decoded one after another into one record come out as each
// decoded alone, whatever kind the record held before, with or without
// their row images.
TEST(LogRecordDecode, IntoOneRecordAsAlone) {
  // Kinds and blob sizes vary from one record to the next, so an empty Insert row after a 3-byte
  // one, or a Commit after an Insert, would expose data left in the reused record.
  const std::vector<LogRecord> seq = {
      make(LogRecord::Insert{1, 2, {0xAA, 0xBB, 0xCC}}, 0, 3),
      make(LogRecord::Insert{4, 5, {}}, 7, 3),
      make(LogRecord::Delete{6, 7, {0x01}}, 9, 4),
      make(LogRecord::Update{8, 9, {1}, {2}}, 0, 5),
      make(LogRecord::Insert{10, 11, {0xDD}}, 0, 6),
      make(LogRecord::Commit{}, 3, 6),
      make(LogRecord::Delete{12, 13, {0x02, 0x03}}, 0, 7),
  };
  // With rows false the decoders leave row images empty, and both the reused and the fresh decode
  // must agree on that.
  for (const bool rows : {true, false}) {
    SCOPED_TRACE(rows ? "with rows" : "without rows");
    LogRecord into;
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const Bytes bytes = seq[i].serialize();
      auto alone = LogRecord::deserialize(100 + i, bytes, rows);
      ASSERT_TRUE(alone.ok());
      // `into` is never cleared between iterations; it must still equal the fresh decode of the
      // same bytes with the same LSN.
      ASSERT_TRUE(LogRecord::deserialize_into(into, 100 + i, bytes, rows, true).ok());
      EXPECT_EQ(into, *alone) << "record " << i;
    }
  }
}

}  // namespace
}  // namespace marlix::wal
