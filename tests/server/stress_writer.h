// One writer of the concurrency workloads: a session of either protocol that
// works only on its own ids of table t (id INT PRIMARY KEY, w INT, payload
// VARCHAR(200)) with a seeded random mix of steps, and keeps a model of what
// the server acknowledged. Every answer is checked (errors, affected
// counts), and after each step the writer reads its own rows back: no other
// session touches them, so they must equal the model.
//
// A Reporter hears of each change before its request goes out and of the
// answer after, so that a crash test can tell acknowledged commits from the
// one in flight.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/session_clients.h"

namespace marlix::server::testing {

struct Row {
  int64_t w = 0;
  std::string payload;
  bool operator==(const Row&) const = default;
};
using Model = std::map<int64_t, Row>;

// Rows as "SELECT id, w, payload ... ORDER BY id" answers them.
inline std::vector<std::vector<std::string>> as_rows(const Model& m) {
  std::vector<std::vector<std::string>> out;
  for (const auto& [id, r] : m) out.push_back({std::to_string(id), std::to_string(r.w), r.payload});
  return out;
}

inline Model model_of(const std::vector<std::vector<std::string>>& rows) {
  Model m;
  for (const auto& r : rows)
    if (r.size() == 3) m[std::stoll(r[0])] = Row{std::stoll(r[1]), r[2]};
  return m;
}

inline std::string describe(const Answer& a) {
  std::ostringstream out;
  for (const auto& e : a.errors) out << "error: " << e << "; ";
  out << a.rows.size() << " rows";
  return out.str();
}

class Reporter {
 public:
  virtual ~Reporter() = default;
  // The request about to go out changes the writer's rows from `from` to `to`
  // as one transaction when it is acknowledged.
  virtual void pending(int writer, const Model& from, const Model& to) = 0;
  virtual void answered(int writer, bool acknowledged) = 0;
};

class Writer {
 public:
  using Connect = std::function<std::unique_ptr<SqlSession>()>;
  using ConnectTds = std::function<std::unique_ptr<TdsSession>()>;

  // Ids from index * 1000 to index * 1000 + 999; `model` is what the table
  // holds of them now.
  Writer(int index, uint32_t seed, bool over_tds, Connect connect, ConnectTds connect_tds,
         Model model = {}, Reporter* reporter = nullptr)
      : index_(index),
        rng_(seed),
        tds_(over_tds),
        connect_(std::move(connect)),
        connect_tds_(std::move(connect_tds)),
        model_(std::move(model)),
        reporter_(reporter) {
    session_ = connect_();
  }

  const Model& model() const { return model_; }
  const std::string& failure() const { return failure_; }
  int64_t lo() const { return int64_t{index_} * 1000; }
  int64_t hi() const { return lo() + 1000; }

  // `ops` steps, or until the first failure.
  void run(int ops) {
    for (int i = 0; i < ops && failure_.empty(); ++i) {
      step();
      if (failure_.empty()) check_own_rows("after step " + std::to_string(i));
    }
  }

 private:
  std::string text(size_t n) {
    std::string s(n, 'a');
    for (auto& c : s) c = static_cast<char>('a' + rng_() % 26);
    return s;
  }
  // From empty to the column's 200, so that updates both grow and shrink
  // rows (moving them when they no longer fit in place).
  std::string payload() { return text(rng_() % 4 == 0 ? 0 : 1 + rng_() % 200); }

  // An id in neither the model nor `pending`.
  int64_t fresh_id(const Model& pending) {
    for (;;) {
      int64_t id = lo() + static_cast<int64_t>(rng_() % 1000);
      if (!model_.count(id) && !pending.count(id)) return id;
    }
  }
  // An id of `m`, or a fresh one when it is empty.
  int64_t some_id(const Model& m) {
    if (m.empty()) return fresh_id(m);
    auto it = m.begin();
    std::advance(it, static_cast<long>(rng_() % m.size()));
    return it->first;
  }

  // Statement texts; each applies its change to `m`.
  std::string insert(Model& m) {
    const int64_t id = fresh_id(m);
    Row r{static_cast<int64_t>(rng_() % 100), payload()};
    m[id] = r;
    return "INSERT INTO t (id, w, payload) VALUES (" + std::to_string(id) + ", " +
           std::to_string(r.w) + ", '" + r.payload + "')";
  }
  std::string update(Model& m, int64_t id) {
    const std::string p = payload();
    if (auto it = m.find(id); it != m.end()) {
      it->second.w += 1;
      it->second.payload = p;
    }
    return "UPDATE t SET w = w + 1, payload = '" + p + "' WHERE id = " + std::to_string(id);
  }
  std::string remove(Model& m, int64_t id) {
    m.erase(id);
    return "DELETE FROM t WHERE id = " + std::to_string(id);
  }

  void fail(const std::string& what, const Answer& a) {
    if (failure_.empty())
      failure_ = "writer " + std::to_string(index_) + (tds_ ? " (TDS)" : " (JSON)") + ": " + what +
                 ": " + describe(a);
  }

  void check_own_rows(const std::string& when, const Model* expected = nullptr) {
    const std::string sql = "SELECT id, w, payload FROM t WHERE id >= " + std::to_string(lo()) +
                            " AND id < " + std::to_string(hi()) + " ORDER BY id";
    Answer a = session_->run(sql);
    if (!a.ok()) return fail(when + ": " + sql, a);
    if (a.rows != as_rows(expected ? *expected : model_))
      fail(when + ": own rows differ from the model", a);
  }

  static std::string batch(const std::vector<std::string>& statements) {
    std::string out;
    for (const auto& s : statements) out += s + ";\n";
    return out;
  }

  // Sends a request that makes `next` the model when acknowledged.
  Answer send_change(const std::string& sql, const Model& next, SqlSession& session) {
    if (reporter_) reporter_->pending(index_, model_, next);
    Answer a = session.run(sql);
    if (reporter_) reporter_->answered(index_, a.ok());
    if (a.ok()) model_ = next;
    return a;
  }

  void expect_count(const std::string& sql, const Answer& a, uint64_t n) {
    if (!a.ok() || a.counts.empty() || a.counts.front() != n)
      fail(sql + " (expected " + std::to_string(n) + " rows affected, got " +
               (a.counts.empty() ? std::string("none") : std::to_string(a.counts.front())) + ")",
           a);
  }

  void step() {
    const int kind = static_cast<int>(rng_() % (tds_ ? 11 : 9));
    Model next = model_;
    switch (kind) {
      case 0:
      case 1: {
        const std::string sql = insert(next);
        expect_count(sql, send_change(sql, next, *session_), 1);
        break;
      }
      case 2:
      case 3: {
        const int64_t id = some_id(model_);
        const uint64_t n = model_.count(id);
        const std::string sql = kind == 2 ? update(next, id) : remove(next, id);
        expect_count(sql, send_change(sql, next, *session_), n);
        break;
      }
      case 4: {  // two ids, one of which does not exist
        const int64_t a = some_id(model_), b = fresh_id(model_);
        const uint64_t n = model_.count(a);
        if (n) next[a].w += 1;
        const std::string sql = "UPDATE t SET w = w + 1 WHERE id IN (" + std::to_string(a) + ", " +
                                std::to_string(b) + ")";
        expect_count(sql, send_change(sql, next, *session_), n);
        break;
      }
      case 5: {  // committed
        std::vector<std::string> s{"BEGIN TRANSACTION"};
        s.push_back(update(next, some_id(next)));
        s.push_back(insert(next));
        s.push_back(remove(next, some_id(next)));
        s.push_back("COMMIT");
        const std::string sql = batch(s);
        Answer a = send_change(sql, next, *session_);
        if (!a.ok()) fail(sql, a);
        break;
      }
      case 6:    // rolled back
      case 7:    // a statement fails after others changed rows
      case 8: {  // left open at the end of the batch
        std::vector<std::string> s{"BEGIN TRANSACTION"};
        s.push_back(update(next, some_id(next)));
        s.push_back(insert(next));
        s.push_back(remove(next, some_id(next)));
        std::vector<std::string> errors;
        if (kind == 6) {
          s.push_back("ROLLBACK");
        } else if (kind == 7) {
          s.push_back("INSERT INTO t (id, w, payload) VALUES (" + std::to_string(fresh_id(next)) +
                      ", 1 / 0, 'x')");
          s.push_back("COMMIT");
          // JSON stops at the failure; TDS goes on, and COMMIT finds no transaction.
          errors.push_back("division by zero");
          if (tds_) errors.push_back("COMMIT without active transaction");
        } else {
          errors.push_back("open transaction rolled back at end of batch");
        }
        const std::string sql = batch(s);
        Answer a = session_->run(sql);
        if (a.errors != errors) fail(sql + " (unexpected errors)", a);
        break;
      }
      case 9: {  // a transaction of the transaction manager, across requests
        auto& t = static_cast<TdsSession&>(*session_);
        Answer begun = t.transaction(tds::kTmBegin);
        if (!begun.ok()) return fail("transaction begin", begun);
        std::vector<std::string> s;
        s.push_back(update(next, some_id(next)));
        s.push_back(insert(next));
        s.push_back(remove(next, some_id(next)));
        s.push_back(update(next, some_id(next)));
        for (const std::string& sql : s)
          if (Answer a = t.run(sql); !a.ok()) return fail(sql, a);
        check_own_rows("inside its transaction", &next);
        if (rng_() % 2 == 0) {
          Answer a = t.transaction(tds::kTmRollback);
          if (!a.ok()) fail("transaction rollback", a);
          break;
        }
        if (reporter_) reporter_->pending(index_, model_, next);
        Answer a = t.transaction(tds::kTmCommit);
        if (reporter_) reporter_->answered(index_, a.ok());
        if (a.ok()) model_ = next;
        if (!a.ok()) fail("transaction commit", a);
        break;
      }
      case 10: {  // the connection goes away inside a transaction
        auto& t = static_cast<TdsSession&>(*session_);
        Answer begun = t.transaction(tds::kTmBegin);
        if (!begun.ok()) return fail("transaction begin", begun);
        for (const std::string& sql : {insert(next), update(next, some_id(next))})
          if (Answer a = t.run(sql); !a.ok()) return fail(sql, a);
        t.drop();
        session_ = connect_tds_();
        break;
      }
      default:
        break;
    }
  }

  const int index_;
  std::mt19937 rng_;
  const bool tds_;
  Connect connect_;
  ConnectTds connect_tds_;
  std::unique_ptr<SqlSession> session_;
  Model model_;
  Reporter* reporter_;
  std::string failure_;
};

}  // namespace marlix::server::testing
