// libmex of the stand-in host: the error routine and console printing.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "context.h"

extern "C" {

void mexErrMsgTxt(const char *text) {
  vxhost::CallContext *ctx = vxhost_context();
  if (!ctx) {
    std::fprintf(stderr, "mexErrMsgTxt outside a call: %s\n", text ? text : "");
    std::abort();
  }
  // The text is copied before the throw, since unwinding may destroy the buffer it points into.
  ctx->error = text ? text : "";
  throw vxhost::Abort{};
}

int mexPrintf(const char *format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the formatting pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return n;
  }
  // The extra byte takes the terminating NUL, which is not appended to the record.
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, again);
  va_end(again);
  if (vxhost::CallContext *ctx = vxhost_context())
    ctx->printed.append(buf.data(), static_cast<std::size_t>(n));
  else
    std::fputs(buf.data(), stdout);
  return n;
}

}  // extern "C"
