// The FROM list: reading one source (a visible common table expression, else
// a table) and combining the FROM rows with each joined source in turn.
//
// Joins keep the order of nested loops: INNER, LEFT and CROSS go by left
// row, then right row; RIGHT by right row, then left row; FULL by left row,
// then the unmatched right rows. A side shorter than its width is padded with
// NULL. An ON condition that holds an equality of a left column and a right
// column (alone or as one term of an AND chain) is answered through a hash
// table of the inner side: only rows whose values are equal by that term are
// tried, which gives the same pairs in the same order as trying every pair.
// An error while evaluating ON counts as no match (a stop or the memory
// limit's refusal ends the statement instead).
//
// JoinStream gives the same rows in the same order with the FROM rows
// arriving one at a time: every joined source is read (and hashed) first,
// and only the joined rows in flight are held, so a large FROM table streams.
// A table joined by INNER or LEFT on a column with an exact index
// (index_lookup.h) is not read first: each arriving row with an Int key
// probes the index and reads only its matches, in scan order, until the
// probes have cost about what reading the table would (or a key the index
// cannot answer arrives); then the table is read and hashed after all.
// When the statement reads nothing of that table but the key, a probe
// counts the key's index entries and reads no row
// (count_entries_where_unread).
// It serves INNER, LEFT, FULL and CROSS joins (a RIGHT join goes by right
// row, so it needs the left rows whole).
//
// Both ways fail once their statement is told to stop (check_stop), asked
// every few hundred pairs tried.
#pragma once

#include <functional>
#include <memory>

#include <optional>
#include <string>
#include <vector>

#include "catalog/row_codec.h"
#include "catalog/schema.h"
#include "common/memory_charge.h"
#include "common/result.h"
#include "executor/scope.h"
#include "executor/select.h"
#include "executor/statement_stop.h"
#include "sql/ast.h"

namespace marlix::executor {

// Which values of a source's rows (by its number among the scope's sources)
// a statement may read (source_columns_read), asked with a scope that holds
// the source: none, every value.
using KeptColumns =
    std::function<std::optional<catalog::ValueMask>(const Scope& scope, std::size_t source)>;

// Joins `rows` (over the sources already in `scope`) with every join in
// order; each joined source is added to `scope`. The rows read and joined
// are counted in `memory`, which fails the join when the limit is reached.
// With `kept`, each source is read keeping only the values the statement
// may read and a joined row carries only those (the others are NULL).
Status apply_joins(const SelectRunner& runner, const QueryEnv& env,
                   const std::vector<sql::Join>& joins, Scope& scope,
                   std::vector<catalog::Row>& rows, MemoryCharge& memory,
                   const KeptColumns* kept = nullptr);

// The joins of a FROM list over rows that arrive one at a time.
class JoinStream {
 public:
  // Takes each joined row; it may change or move from the row.
  using Sink = std::function<Status(catalog::Row&)>;

  JoinStream(const SelectRunner& runner, const QueryEnv& env);
  ~JoinStream();
  JoinStream(const JoinStream&) = delete;
  JoinStream& operator=(const JoinStream&) = delete;

  // Whether these joins can stream (none is a RIGHT join).
  static bool can_stream(const std::vector<sql::Join>& joins);

  // Reads every joined source and binds each ON, in join order, adding each
  // source to `scope`: the failures of apply_joins, before any row is joined.
  // A failure is not noted as a name error: the caller reports it in its turn.
  // With `kept`, each source is read keeping only the values the statement
  // may read and a joined row carries only those (the others are NULL).
  Status prepare(const std::vector<sql::Join>& joins, Scope& scope,
                 const KeptColumns* kept = nullptr);
  // Joins one row of the FROM source; each joined row goes to `sink`.
  Status push(catalog::Row& row, const Sink& sink);
  // After the last FROM row: the unmatched right rows of FULL joins.
  Status finish(const Sink& sink);

  // The last joined source, once prepared: where its values start in a
  // joined row, how many there are, and how many rows it has.
  struct LastSource {
    std::size_t first_column = 0, width = 0, rows = 0;
  };
  LastSource last_source() const;

  // Lets a probed join (its source not yet read) whose source's rows the
  // statement reads nothing of but the probe's key count index entries in
  // place of reading rows: `reads(source, key)` tells whether the statement
  // may read a column of the source (its number among the scope's sources)
  // other than `key`, which is the probe's key column when every value there
  // is an Int or NULL (an entry's key is then its row's value), else none.
  // Such a probe yields one joined row per entry of its key, with the key
  // there and NULL in the source's other columns: the index holds exactly
  // one entry per row holding an Int, as counting by index relies on too.
  using ReadsColumns = std::function<bool(std::size_t source, std::optional<std::size_t> key)>;
  void count_entries_where_unread(const ReadsColumns& reads);

  // When the first join is an INNER join on an equality of a FROM column
  // with its source's column, and the source, read whole, holds there only
  // Ints and values that equal nothing (NULL): that FROM column and the
  // source's distinct Ints, at most `max_keys` of them. A FROM row whose
  // value is none of them joins no row, so only rows holding one need
  // arrive. None otherwise.
  struct FromKeys {
    std::size_t column;
    std::vector<std::int64_t> keys;  // ascending
  };
  std::optional<FromKeys> from_keys(std::size_t max_keys) const;
  // Lets a sink that reads the last joined source's values only now and
  // then (a grouping that finds the group by last_source_row()) write them
  // itself: once prepared, a joined row with a row of the last source
  // (last_source_row() set) reaches the sink with that source's values
  // unwritten, holding whatever an earlier row left, until
  // fill_last_source(row) writes them; a row NULL-padded for want of a
  // match arrives whole. Refused (false) when the last join's ON reads the
  // pair beyond the equality its hash answers.
  bool defer_last_source();
  void fill_last_source(catalog::Row& row) const;
  // While a joined row is in the sink: the row of the last joined source
  // whose values it holds, or none when they are NULL for want of a match.
  // The same row number always brings the same values.
  std::optional<std::size_t> last_source_row() const {
    return last_row_ != nullptr ? *last_row_ : std::nullopt;
  }

 private:
  struct Step;
  Status push_at(std::size_t level, catalog::Row& row, const Sink& sink);
  // A step's source (`name` as the join wrote it) read whole and hashed; it
  // is probed no more.
  Status read_whole(Step& s, const std::string& name) const;
  // The rows of a probed step's source whose key column equals the Int
  // `key`, in scan order.
  Result<std::vector<catalog::Row>> probe(Step& s, const catalog::Value& key) const;
  // The number of index entries of the Int `key` in a probed step whose rows
  // are not read; its entry row then holds the key.
  Result<std::size_t> count_probe(Step& s, const catalog::Value& key) const;

  const SelectRunner& runner_;
  const QueryEnv& env_;
  std::vector<std::unique_ptr<Step>> steps_;
  StopCounter stop_;  // the joins' work, counted per row and per pair tried
  const std::optional<std::size_t>* last_row_ = nullptr;  // the last step's row in flight
  bool defer_last_ = false;                               // defer_last_source() holds
};

}  // namespace marlix::executor
