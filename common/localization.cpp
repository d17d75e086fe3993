// Placeholder until the message-template module lands.
#include "common/localization.h"
