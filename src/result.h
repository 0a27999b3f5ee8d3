// The one result convention of every step that can fail.
//
// A step returns Result::kOk when it produced its output and Result::kFailed
// when it did not. Steps whose failure has a reason (the port's calls) put
// that reason into a buffer the caller owns; translation steps have none to
// give: a line that is not a position report simply yields no element.
// Results cannot be ignored: the compiler warns when one is dropped.
#pragma once

enum class [[nodiscard]] Result{kOk, kFailed};
