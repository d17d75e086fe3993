#pragma once
// Marks the declarations that libquarn exports. Everything else in the
// library is hidden, so applications see only the public headers' API.
#define QUARN_API __attribute__((visibility("default")))
