// LogRecord: one record of a database's log file, its in-memory form and its
// bytes. The file is records laid end to end from byte 0; a record's LSN is
// its byte offset and is not stored in its bytes.
//
// Bytes of one record (little-endian):
//   u64 prev_lsn | u64 txn_id | u8 kind | u32 payload length P | P bytes | u32 CRC-32C
// The CRC covers everything before it. A record is 25 + P bytes long.
//
// Guarantees: serialize never fails; deserialize never reads outside the span
// it is given and reports the first failed check in a fixed order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "wal/wal_error.h"

namespace marlix::wal {

using Lsn = uint64_t;  // byte offset of a record; 0 also means "none" in links
using TxnId = uint64_t;
using PageId = uint32_t;
using SlotId = uint16_t;
using Bytes = std::vector<uint8_t>;

// "No page": the end of a page chain, and the source of a chain's first link.
inline constexpr PageId kNoPageLink = 0xFFFFFFFF;

// Fixed sizes of the record frame.
inline constexpr size_t kRecordHeaderSize = 21;  // prev_lsn, txn_id, kind, payload length
inline constexpr size_t kRecordOverhead = 25;    // header plus trailing checksum

// Kind byte of each record kind.
enum class LogKind : uint8_t {
  Begin = 1,
  Commit = 2,
  Abort = 3,
  Insert = 4,
  Update = 5,
  Delete = 6,
  Checkpoint = 7,
  Clr = 8,
  CatalogChange = 9,
  // 10 is left unused so that logs of the nine original kinds read the same.
  PageLink = 11,
  PageImage = 12,
};

// A set of record kinds, one bit per kind byte, for scans that read only
// some kinds.
using KindSet = uint32_t;
inline constexpr KindSet kAllKinds = ~KindSet{0};
constexpr KindSet kind_set(std::initializer_list<LogKind> kinds) {
  KindSet s = 0;
  for (LogKind k : kinds) s |= KindSet{1} << static_cast<uint8_t>(k);
  return s;
}
// The kinds that change a page when redone.
inline constexpr KindSet kPageChangeKinds =
    kind_set({LogKind::Insert, LogKind::Update, LogKind::Delete, LogKind::Clr, LogKind::PageLink});
// Whether `kind` is one of the kind bytes above.
bool is_known_kind(uint8_t kind);

// How a scan reads a stretch of the log that opening has already checked
// record by record (WalManager::open reads every record before the log is
// used): records of kinds outside `kinds` are stepped over by their length,
// undecoded, and with `trust_checksums` the records read are decoded without
// computing their checksums again.
// With `row_bytes` false, the row images of row changes and compensations
// come back empty (for readers that need only where a change went).
struct CheckedRead {
  KindSet kinds = kAllKinds;
  bool trust_checksums = false;
  bool row_bytes = true;

  // Whether a record of kind byte `kind` is stepped over unread.
  bool steps_over(uint8_t kind) const {
    return kinds != kAllKinds && kind < 32 && !(kinds >> kind & 1) && is_known_kind(kind);
  }
};

// What a compensation record did to its slot. `data` is the row put back
// (Reinsert) or the image written back (Restore); empty for DeleteSlot.
struct ClrAction {
  enum class Kind : uint8_t { Reinsert = 1, Restore = 2, DeleteSlot = 3 };

  Kind kind = Kind::DeleteSlot;
  Bytes data;

  static ClrAction reinsert(Bytes row) { return {Kind::Reinsert, std::move(row)}; }
  static ClrAction restore(Bytes image) { return {Kind::Restore, std::move(image)}; }
  static ClrAction delete_slot() { return {Kind::DeleteSlot, {}}; }

  bool operator==(const ClrAction&) const = default;
};

struct LogRecord {
  struct Begin {
    bool operator==(const Begin&) const = default;
  };
  struct Commit {
    bool operator==(const Commit&) const = default;
  };
  struct Abort {
    bool operator==(const Abort&) const = default;
  };
  // The encoded row placed at (page_id, slot).
  struct Insert {
    PageId page_id = 0;
    SlotId slot = 0;
    Bytes row;
    bool operator==(const Insert&) const = default;
  };
  // An in-place overwrite of equal length.
  struct Update {
    PageId page_id = 0;
    SlotId slot = 0;
    Bytes before;
    Bytes after;
    bool operator==(const Update&) const = default;
  };
  // The row the slot held before it was deleted.
  struct Delete {
    PageId page_id = 0;
    SlotId slot = 0;
    Bytes row;
    bool operator==(const Delete&) const = default;
  };
  struct DirtyPage {
    PageId page_id = 0;
    Lsn rec_lsn = 0;
    bool operator==(const DirtyPage&) const = default;
  };
  // Readable but never written by this system.
  struct Checkpoint {
    std::vector<TxnId> active_txns;
    std::vector<DirtyPage> dirty_pages;
    bool operator==(const Checkpoint&) const = default;
  };
  // A compensation record: the undo of one change. `undo_next_lsn` is the
  // prev_lsn of the undone record, i.e. the next record left to undo (0: none).
  struct Clr {
    PageId page_id = 0;
    SlotId slot = 0;
    Lsn undo_next_lsn = 0;
    ClrAction action;
    bool operator==(const Clr&) const = default;
  };
  // Whole-catalog snapshots (compact JSON arrays of table schemas).
  struct CatalogChange {
    Bytes before;
    Bytes after;
    bool operator==(const CatalogChange&) const = default;
  };

  // A change to a table's chain of heap pages, redone at recovery whatever
  // becomes of its transaction and never undone (the chain is shared by all
  // transactions writing the table). With `page_id` a page, that page's
  // next_page_id becomes `next_page_id`; with `page_id` kNoPageLink,
  // `next_page_id` becomes the first page of the table whose catalog key is
  // `table`. `table` is informative for a link between pages.
  struct PageLink {
    PageId page_id = 0;
    PageId next_page_id = 0;
    Bytes table;
    bool operator==(const PageLink&) const = default;
  };

  // The buffer pool is about to write the image of heap page `page_id` whose
  // page LSN is `page_lsn` and whose 8192 bytes have CRC-32C `crc`. Written
  // with transaction id 0 and prev_lsn 0, not part of any transaction; at
  // the next opening an image in the page file is trusted only when such a
  // record names it (see recovery/page_check.h).
  struct PageImage {
    PageId page_id = 0;
    Lsn page_lsn = 0;
    uint32_t crc = 0;
    bool operator==(const PageImage&) const = default;
  };

  // Alternatives in kind-byte order: index + 1 is the kind byte up to
  // CatalogChange; PageLink has byte 11, PageImage 12.
  using Body = std::variant<Begin, Commit, Abort, Insert, Update, Delete, Checkpoint, Clr,
                            CatalogChange, PageLink, PageImage>;

  Lsn lsn = 0;       // assigned by the log manager, not serialised
  Lsn prev_lsn = 0;  // same transaction's previous change; 0 for none
  TxnId txn_id = 0;
  Body body;

  LogKind kind() const {
    if (std::holds_alternative<PageLink>(body)) return LogKind::PageLink;
    if (std::holds_alternative<PageImage>(body)) return LogKind::PageImage;
    return static_cast<LogKind>(body.index() + 1);
  }

  // The record's full bytes: header, payload and CRC-32C.
  Bytes serialize() const;

  // Decodes exactly one record (25 + P bytes) and sets its lsn to `lsn`.
  // Checks, first failure wins: length, checksum, kind byte, payload length,
  // payload by kind.
  static Result<LogRecord, WalError> deserialize(Lsn lsn, std::span<const uint8_t> bytes,
                                                 bool row_bytes = true);
  // The same without the checksum test, for bytes already checked whole;
  // without `row_bytes` the row images are left empty (see decode_payload).
  static Result<LogRecord, WalError> deserialize_checked(Lsn lsn, std::span<const uint8_t> bytes,
                                                         bool row_bytes = true);
  // deserialize (with `checksum`) or deserialize_checked into `out`, whose
  // row buffers are reused: a scan decodes record after record into one.
  // `out` is unspecified after an error.
  static Result<void, WalError> deserialize_into(LogRecord& out, Lsn lsn,
                                                 std::span<const uint8_t> bytes, bool row_bytes,
                                                 bool checksum);

  // Whether a record's bytes (25 + P of them) end with the checksum of
  // the bytes before it.
  static bool checksum_matches(std::span<const uint8_t> bytes);

  bool operator==(const LogRecord&) const = default;
};

// The payload bytes of a record body.
Bytes encode_payload(const LogRecord::Body& body);

// The bytes LogRecord::serialize gives for an Insert or Delete (`kind`) of
// `row`, and for a compensation record doing `action` with `data`, written
// into `out` (resized, its room kept) without building the record: a
// statement logs one such record per row.
void encode_row_change(Bytes& out, LogKind kind, Lsn prev_lsn, TxnId txn_id, PageId page_id,
                       SlotId slot, std::span<const uint8_t> row);
void encode_clr(Bytes& out, Lsn prev_lsn, TxnId txn_id, PageId page_id, SlotId slot,
                Lsn undo_next_lsn, ClrAction::Kind action, std::span<const uint8_t> data);

// Reads a payload of the given kind byte; trailing bytes after the last field are ignored.
// Without `rows`, the row images of row changes and compensations are
// checked but left empty.
Result<LogRecord::Body, WalError> decode_payload(uint8_t kind, std::span<const uint8_t> payload,
                                                 bool rows = true);

// Reads one blob (u32 length, then that many bytes); returns it (empty
// without `copy`) and the bytes after it.
Result<std::pair<Bytes, std::span<const uint8_t>>, WalError> decode_blob(
    std::span<const uint8_t> in, bool copy = true);

}  // namespace marlix::wal
