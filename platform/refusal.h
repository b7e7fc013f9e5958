#ifndef SECTORMAP_PLATFORM_REFUSAL_H_
#define SECTORMAP_PLATFORM_REFUSAL_H_

// How the file readers and writers turn down what they cannot do: the
// reason goes to `err` and the status is -1.

#include <cstdint>
#include <string>
#include <utility>

#include "platform/messages.h"

/// Puts `reason` into `*err`. Returns -1.
inline int refuse(std::string* err, std::string reason) {
  *err = std::move(reason);
  return -1;
}

#endif  // SECTORMAP_PLATFORM_REFUSAL_H_
