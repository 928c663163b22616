/*
 * Keeps the calling thread's innermost StopScope in a thread-local that each new scope saves and
 * restores, so scopes must end in the reverse of the order they began. note_work adds units to
 * that scope and calls check_stop once kWorkPerStopCheck have built up or a reason is already
 * held. check_stop resets the count, then asks the memory account and after it the StopCheck, and
 * keeps the first reason for the rest of the scope.
 */
#include "executor/statement_stop.h"

#include "common/allocation_account.h"

namespace marlix::executor {
namespace {

thread_local StopScope* t_scope = nullptr;

}  // namespace

StopScope::StopScope(StopCheck* check) : check_(check), outer_(t_scope) { t_scope = this; }

StopScope::~StopScope() { t_scope = outer_; }

Status check_stop() {
  StopScope* scope = t_scope;
  // A scope with no check never stops, not even for a memory refusal.
  if (scope == nullptr || scope->check_ == nullptr) return {};
  scope->work_ = 0;
  // A request that holds more memory than it was allowed stops as when told to.
  if (!scope->reason_) scope->reason_ = current_request_refusal();
  if (!scope->reason_) scope->reason_ = scope->check_->stop_reason();
  if (scope->reason_) return err(*scope->reason_);
  return {};
}

Status check_stop_before_commit() {
  StopScope* scope = t_scope;
  if (scope == nullptr || scope->check_ == nullptr) return {};
  scope->work_ = 0;
  if (!scope->reason_) scope->reason_ = scope->check_->stop_reason_now();
  if (scope->reason_) return err(*scope->reason_);
  return {};
}

Status note_work(std::size_t units) {
  StopScope* scope = t_scope;
  if (scope == nullptr || scope->check_ == nullptr) return {};
  // Once a reason is held, every call reaches check_stop and fails, whatever the count.
  if ((scope->work_ += units) < kWorkPerStopCheck && !scope->reason_) return {};
  return check_stop();
}

Status note_text_work(std::size_t bytes) {
  // 10000 bytes count 2 units and the remaining 1808 are dropped; under 4096 count nothing.
  return bytes < kTextBytesPerWork ? Status{} : note_work(bytes / kTextBytesPerWork);
}

Status must_end(const Error& failure) {
  // A memory-limit error ends the statement even without a scope.
  if (failure.kind() == Error::Kind::kMemoryLimit) return err(failure);
  if (auto why = stop_reason()) return err(*why);
  return {};
}

std::optional<std::string> stop_reason() {
  const StopScope* scope = t_scope;
  if (scope == nullptr) return std::nullopt;
  return scope->reason_;
}

}  // namespace marlix::executor
