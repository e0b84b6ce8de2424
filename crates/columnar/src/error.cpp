/*
 * Renders an error as a prefix chosen by its kind followed by its message; any kind without its
 * own case gets "Error: ".
 */
#include "columnar/error.h"

namespace columnar {

namespace {

const char* prefix_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidArgument: return "Invalid argument error: ";
    case ErrorKind::Io: return "Io error: ";
    case ErrorKind::Ipc: return "Ipc error: ";
    case ErrorKind::NotYetImplemented: return "Not yet implemented: ";
    default: return "Error: ";
  }
}

}  // namespace

std::string Error::to_string() const { return prefix_of(kind_) + message_; }

}  // namespace columnar
