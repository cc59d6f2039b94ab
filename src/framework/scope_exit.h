// An action that runs when the scope it stands in ends, however it ends (a
// return, a thrown code): a value lent for the scope is put back, a file
// begun is removed unless it was completed.
#pragma once

#include <utility>

namespace velmo {

template <typename Action>
class scope_exit {
 public:
  explicit scope_exit(Action action) : action_(std::move(action)) {}
  ~scope_exit() {
    if (armed_) action_();
  }
  scope_exit(const scope_exit&) = delete;
  scope_exit& operator=(const scope_exit&) = delete;

  // The action no longer runs: what it would undo stays.
  void release() { armed_ = false; }

 private:
  Action action_;
  bool armed_ = true;
};

}  // namespace velmo
