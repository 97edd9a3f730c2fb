/*
 * Moving a Child hands over its process and pipe and leaves the source with -1 and marked reaped,
 * so the source's destructor has nothing to close, kill or wait for.
 */
#include "batch/child.h"

#include <utility>

namespace tp::batch {

Child::Child(Child&& o) noexcept
    : id_(std::exchange(o.id_, -1)),
      err_fd_(std::exchange(o.err_fd_, -1)),
      reaped_(std::exchange(o.reaped_, true)),
      err_(std::move(o.err_)) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    CloseErr();
    id_ = std::exchange(o.id_, -1);
    err_fd_ = std::exchange(o.err_fd_, -1);
    reaped_ = std::exchange(o.reaped_, true);
    err_ = std::move(o.err_);
  }
  return *this;
}

}  // namespace tp::batch
